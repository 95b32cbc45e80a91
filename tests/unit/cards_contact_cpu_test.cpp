// Contact CPU card and SAM bank models: ATRs, power state, warm reset and
// the refusal of APDUs to an unpowered card.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cards/cpu_card.h"
#include "unit/cards_contact_helpers.h"

using cards_test::Bytes;
using cards_test::Hex;
using cards_test::ToHex;
using q8emu::CardProtocol;
using q8emu::ContactCpuCard;
using q8emu::SamBank;

namespace {

// Transmit's result is used directly as the response length, so the card must be powered; tests of
// the refusal call Transmit themselves and compare with kNotPowered.
std::string Send(ContactCpuCard& card, const std::string& apdu) {
    const Bytes a = Hex(apdu);
    std::uint8_t out[q8emu::kMaxCardResponse];
    return ToHex(out, card.Transmit(a.data(), a.size(), out, sizeof out));
}

// What a terminal derives from an ATR by the rules of ISO/IEC 7816-3: the
// length the interface bytes and historical bytes add up to, the first
// protocol offered, and whether the check byte (present unless only T=0 is
// offered) makes the XOR of T0..TCK zero.
struct AtrShape {
    std::size_t length = 0;
    int firstProtocol = 0;
    bool checkOk = true;
};

// Walks the ATR by its own presence bits and never uses len to find the end, so a missing or
// surplus byte shows as a length mismatch. For 3B 81 01 41 C1, T0 announces a TD and one
// historical byte, TD names T=1, and the check byte brings the length to 5.
AtrShape ParseAtr(const std::uint8_t* atr, std::size_t len) {
    AtrShape shape;
    // A refused ATR keeps length 0 as well as a failed check, so the caller's length comparison
    // fails too.
    if (len < 2 || atr[0] != 0x3B) {
        shape.checkOk = false;
        return shape;
    }
    std::size_t i = 1;
    // The high half of T0 says which of TA, TB, TC and TD follow; the low half counts the
    // historical bytes.
    std::uint8_t y = atr[1] >> 4;
    const std::size_t historical = atr[1] & 0x0F;
    bool firstTd = true;
    bool needsTck = false;
    ++i;
    while (true) {
        for (int bit = 0; bit < 3; ++bit) {
            if (y & (1 << bit)) ++i;  // TA, TB, TC
        }
        // Without a TD the chain of interface bytes ends; with one, its high half becomes the
        // presence bits of the next group.
        if ((y & 0x8) == 0) break;
        const std::uint8_t td = atr[i++];
        if (firstTd) shape.firstProtocol = td & 0x0F;
        firstTd = false;
        if ((td & 0x0F) != 0) needsTck = true;
        y = td >> 4;
    }
    i += historical;
    if (needsTck) {
        std::uint8_t x = 0;
        // At this point i is the index of TCK, so the XOR includes it and leaves out TS at index
        // 0. The test against len keeps a truncated ATR from being read past its end.
        for (std::size_t k = 1; k <= i && k < len; ++k) x ^= atr[k];
        shape.checkOk = x == 0;
        ++i;
    }
    shape.length = i;
    return shape;
}

// A failed ASSERT leaves only this helper, so the calling test goes on to its next card.
void ExpectWellFormed(const ContactCpuCard& card, const std::string& what) {
    ASSERT_GE(card.AtrLength(), 2u) << what;
    ASSERT_LE(card.AtrLength(), ContactCpuCard::kMaxAtrLength) << what;
    const AtrShape shape = ParseAtr(card.Atr(), card.AtrLength());
    EXPECT_EQ(shape.length, card.AtrLength())
        << what << ": " << ToHex(card.Atr(), card.AtrLength());
    EXPECT_TRUE(shape.checkOk) << what << ": TCK";
    EXPECT_EQ(shape.firstProtocol, card.Protocol() == CardProtocol::kT1 ? 1 : 0) << what;
    EXPECT_EQ(card.ProtocolDigit(), card.Protocol() == CardProtocol::kT1 ? '1' : '0') << what;
}

TEST(ContactCpuCard, BuiltInAtrsAreWellFormedForTheirProtocol) {
    ExpectWellFormed(ContactCpuCard(CardProtocol::kT0), "T=0 card");
    ExpectWellFormed(ContactCpuCard(CardProtocol::kT1), "T=1 card");
    SamBank bank;
    for (std::uint8_t n = 1; n <= SamBank::kSlotCount; ++n) {
        ExpectWellFormed(*bank.Slot(n), "SAM " + std::to_string(n));
    }
}

TEST(ContactCpuCard, ActivationDataIsProtocolDigitThenAtr) {
    for (CardProtocol p : {CardProtocol::kT0, CardProtocol::kT1}) {
        ContactCpuCard card(p);
        std::uint8_t out[ContactCpuCard::kMaxActivationData];
        const std::size_t n = card.ActivationData(out, sizeof out);
        // The comparisons below build ranges from n, so a wrong length has to stop the test here.
        ASSERT_EQ(n, 1 + card.AtrLength());
        EXPECT_EQ(out[0], p == CardProtocol::kT1 ? '1' : '0');
        EXPECT_EQ(Bytes(out + 1, out + n), Bytes(card.Atr(), card.Atr() + card.AtrLength()));
        EXPECT_EQ(card.ActivationData(out, n - 1), 0u);  // too small: nothing
    }
}

TEST(ContactCpuCard, CustomAtrIsCappedAt32Bytes) {
    // Only the first byte matters to this test; the other 39 are filler to exceed the cap. The
    // activation data is then 33 bytes: the protocol digit and 32 of ATR.
    Bytes atr(40, 0x11);
    atr[0] = 0x3B;
    ContactCpuCard card(CardProtocol::kT0, atr.data(), atr.size());
    EXPECT_EQ(card.AtrLength(), 32u);
    std::uint8_t out[ContactCpuCard::kMaxActivationData];
    EXPECT_EQ(card.ActivationData(out, sizeof out), 33u);
}

TEST(ContactCpuCard, PowerStateGovernsStatusWarmResetAndTransmit) {
    ContactCpuCard card;
    EXPECT_EQ(card.StatusByte(), '1');
    // A warm reset needs a powered card: here it is refused, and after PowerOn it succeeds and
    // leaves the power on.
    EXPECT_FALSE(card.WarmReset());
    std::uint8_t out[q8emu::kMaxCardResponse];
    // The command carries one data byte, 42, which a powered card returns ahead of 90 00.
    const Bytes echo = Hex("00 EE 00 00 01 42");
    EXPECT_EQ(card.Transmit(echo.data(), echo.size(), out, sizeof out),
              ContactCpuCard::kNotPowered);

    card.PowerOn();
    EXPECT_EQ(card.StatusByte(), '2');
    EXPECT_EQ(Send(card, "00 EE 00 00 01 42"), "42 90 00");
    EXPECT_TRUE(card.WarmReset());
    EXPECT_EQ(card.StatusByte(), '2');

    card.PowerOff();
    EXPECT_EQ(card.StatusByte(), '1');
    EXPECT_EQ(card.Transmit(echo.data(), echo.size(), out, sizeof out),
              ContactCpuCard::kNotPowered);
}

TEST(ContactCpuCard, WarmResetAndPowerCycleDropTheVerifiedPin) {
    ContactCpuCard card;
    card.PowerOn();
    // Selects the application and then the file on every call, so the outcome of the read depends
    // on the PIN and not on a selection left from before. The checks inside are EXPECT because
    // ASSERT cannot be used in a lambda that returns a value.
    const auto readSecret = [&card] {
        EXPECT_EQ(Send(card, "00 A4 04 0C 07 F0 51 38 45 4D 55 01"), "90 00");
        EXPECT_EQ(Send(card, "00 A4 02 0C 02 10 02"), "90 00");
        return Send(card, "00 B0 00 00 02");
    };
    // VERIFY with the PIN 1234 in ASCII; the right it gives survives the two selections in
    // readSecret.
    ASSERT_EQ(Send(card, "00 20 00 01 04 31 32 33 34"), "90 00");
    EXPECT_EQ(readSecret(), "51 38 90 00");
    ASSERT_TRUE(card.WarmReset());
    // 69 82 means the security status is not satisfied: the selections still work, but the read is
    // refused.
    EXPECT_EQ(readSecret(), "69 82");

    // Verified again first, as otherwise the power cycle would have no PIN state to drop.
    ASSERT_EQ(Send(card, "00 20 00 01 04 31 32 33 34"), "90 00");
    card.PowerOff();
    card.PowerOn();
    EXPECT_EQ(readSecret(), "69 82");
}

TEST(SamBank, SelectsOneToFourOnly) {
    SamBank bank;
    EXPECT_EQ(bank.SelectedNumber(), 1);
    EXPECT_EQ(bank.SelectedDigit(), '0');
    for (int refused : {0, 5, 0x2F, 0xFF}) {
        EXPECT_FALSE(bank.Select(static_cast<std::uint8_t>(refused))) << refused;
        // A refused number must leave the earlier selection in place, here the initial SAM 1.
        EXPECT_EQ(bank.SelectedNumber(), 1);
    }
    for (std::uint8_t n = 1; n <= 4; ++n) {
        ASSERT_TRUE(bank.Select(n));
        EXPECT_EQ(bank.SelectedNumber(), n);
        // The digit counts from zero while the number counts from one: SAM 3 reports '2'.
        EXPECT_EQ(bank.SelectedDigit(), '0' + n - 1);
        EXPECT_EQ(bank.Selected(), bank.Slot(n));
    }
    EXPECT_EQ(bank.Slot(0), nullptr);
    EXPECT_EQ(bank.Slot(5), nullptr);
}

TEST(SamBank, EachSamHasItsOwnAtrAndState) {
    SamBank bank;
    std::set<Bytes> atrs;
    for (std::uint8_t n = 1; n <= 4; ++n) {
        const ContactCpuCard* sam = bank.Slot(n);
        atrs.insert(Bytes(sam->Atr(), sam->Atr() + sam->AtrLength()));
    }
    // Equal ATRs would collapse in the set, so four entries prove that all four differ.
    EXPECT_EQ(atrs.size(), 4u);

    // Power and PIN state stay with their SAM across selections.
    bank.Slot(1)->PowerOn();
    bank.Slot(2)->PowerOn();
    ASSERT_EQ(Send(*bank.Slot(1), "00 20 00 01 04 31 32 33 34"), "90 00");
    // The wrong PIN, 9999, costs SAM 2 one try: 63 C2 says two are left. SAM 1 stays verified.
    ASSERT_EQ(Send(*bank.Slot(2), "00 20 00 01 04 39 39 39 39"), "63 C2");
    ASSERT_TRUE(bank.Select(3));
    // SAM 3 was never powered, so its status differs from that of SAM 2, selected next.
    EXPECT_EQ(bank.StatusByte(), '1');
    ASSERT_TRUE(bank.Select(2));
    EXPECT_EQ(bank.StatusByte(), '2');
    // VERIFY without data asks for the state and spends no try: SAM 1 answers verified and SAM 2
    // still has two tries left.
    EXPECT_EQ(Send(*bank.Slot(1), "00 20 00 01"), "90 00");
    EXPECT_EQ(Send(*bank.Slot(2), "00 20 00 01"), "63 C2");

    // The identity file tells the SAMs apart too.
    bank.Slot(4)->PowerOn();
    ASSERT_EQ(Send(*bank.Slot(4), "00 A4 02 0C 02 2F 01"), "90 00");
    // Reads 8 bytes at offset 16: "SAM" in ASCII, zeros, and the SAM's number in the last byte.
    EXPECT_EQ(Send(*bank.Slot(4), "00 B0 00 10 08"), "53 41 4D 00 00 00 00 04 90 00");
}

TEST(SamBank, EmptySlotReportsNoCard) {
    SamBank bank;
    // Powered before removal, so the last check can tell lost power from power that was never on.
    bank.Slot(2)->PowerOn();
    bank.SetInstalled(2, false);
    // An empty slot can still be selected; its absence shows only in the null card and the status
    // '0'.
    ASSERT_TRUE(bank.Select(2));
    EXPECT_EQ(bank.Selected(), nullptr);
    EXPECT_EQ(bank.StatusByte(), '0');
    bank.SetInstalled(2, true);
    ASSERT_NE(bank.Selected(), nullptr);
    EXPECT_EQ(bank.StatusByte(), '1');  // taking it out cut its power
}

}  // namespace
