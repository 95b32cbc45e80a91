// SLE4442 model: PSC and error counter, protection memory, and the card
// commands as the reader passes them on.
#include <gtest/gtest.h>

#include <string>

#include "cards/card_image.h"
#include "cards/sle4442.h"
#include "unit/cards_contact_helpers.h"

using cards_test::Bytes;
using cards_test::Command;
using cards_test::Hex;
using cards_test::ToHex;
using cards_test::WireStep;
using q8emu::Sle4442Card;
namespace sw = q8emu::sw;

namespace {

// A fresh card accepts this PSC, so each test that starts from a new card presents it to unlock
// writing.
const Bytes kDefaultPsc = {0xFF, 0xFF, 0xFF};
const Bytes kWrongPsc = {0x12, 0x34, 0x56};

// Copies straight from the card's memory, without a command, a status or a range check. The caller
// must keep addr + len within the 256 bytes of main memory.
Bytes Main(const Sle4442Card& card, unsigned addr, unsigned len) {
    return Bytes(card.Main() + addr, card.Main() + addr + len);
}

// The member pointer lets one helper serve the const read methods that share this signature. The
// status is checked with EXPECT because ASSERT cannot be used in a function that returns a value,
// so after a failed read the caller still gets a buffer of len bytes.
Bytes Read(std::uint16_t (Sle4442Card::*read)(unsigned, unsigned, std::uint8_t*) const,
           const Sle4442Card& card, unsigned addr, unsigned len) {
    Bytes out(len);
    EXPECT_EQ((card.*read)(addr, len, out.data()), sw::kOk);
    return out;
}

// Tests that start from this card write at once, with no PowerOn or VerifyPsc of their own.
Sle4442Card Unlocked() { return cards_test::Unlocked<Sle4442Card>(kDefaultPsc); }

TEST(Sle4442, FreshCardHeaderAndAnswer) {
    Sle4442Card card;
    std::uint8_t answer[4];
    // The answer is available before PowerOn, and its four bytes equal the first four bytes of
    // main memory.
    EXPECT_EQ(card.Answer(answer, sizeof answer), 4u);
    EXPECT_EQ(ToHex(answer, 4), "A2 13 10 91");
    card.PowerOn();
    // A cleared bit means protected: 00 covers bytes 0..7, and the three FF bytes leave 8..31
    // open.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadProtection, card, 0, 4)), "00 FF FF FF");
    // Byte 0 is the error counter, with one set bit per attempt left (07 is three). The PSC bytes
    // behind it read as 00 until the PSC has been presented, although they hold FF FF FF.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadSecurity, card, 0, 4)), "07 00 00 00");
    EXPECT_EQ(card.AttemptsLeft(), 3);
}

TEST(Sle4442, ThreeWrongPscsLockTheCard) {
    Sle4442Card card;
    card.PowerOn();
    // The low digit of 63Cx is the number of attempts left after this failure.
    EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 3), 0x63C2);
    EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 3), 0x63C1);
    EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 3), 0x63C0);
    EXPECT_EQ(card.AttemptsLeft(), 0);
    // Locked: the right PSC is refused as well, and nothing can be written.
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 3), sw::kCardLocked);
    EXPECT_FALSE(card.PscPresented());
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadSecurity, card, 0, 4)), "00 00 00 00");
    // Address 0x40 lies above the 32 protectable bytes, so the refusal below can only come from
    // the missing PSC.
    const std::uint8_t data = 0x55;
    EXPECT_EQ(card.UpdateMain(0x40, &data, 1), sw::kPscNotPresented);
    // If this write were let through, a locked card could be given its attempts back.
    EXPECT_EQ(card.WriteErrorCounter(0x07), sw::kPscNotPresented);
    EXPECT_EQ(card.Main()[0x40], 0xFF);
    // A power cycle does not unlock it.
    card.PowerOff();
    card.PowerOn();
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 3), sw::kCardLocked);
}

TEST(Sle4442, CorrectPscGivesTheAttemptsBack) {
    Sle4442Card card;
    card.PowerOn();
    EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 3), 0x63C2);
    EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 3), 0x63C1);
    // Each failure clears one counter bit: 07, 03, 01.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadSecurity, card, 0, 1)), "01");
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 3), sw::kOk);
    // Success refills the counter and unmasks the PSC, so FF FF FF is now the stored value.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadSecurity, card, 0, 4)), "07 FF FF FF");
    EXPECT_EQ(card.AttemptsLeft(), 3);
}

TEST(Sle4442, PscHiddenUntilPresentedAndForgottenAtPowerOff) {
    Sle4442Card card = Unlocked();
    const Bytes psc = {0x01, 0x02, 0x03};
    ASSERT_EQ(card.UpdatePsc(psc.data()), sw::kOk);
    // Changing the PSC keeps the session open, so the new bytes can be read back at once from
    // addresses 1..3.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadSecurity, card, 1, 3)), "01 02 03");
    card.PowerOff();
    card.PowerOn();
    EXPECT_FALSE(card.PscPresented());
    // The stored PSC is 01 02 03 here; zeros show that the mask is back.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadSecurity, card, 0, 4)), "07 00 00 00");
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 3), 0x63C2);  // the old PSC no longer works
    EXPECT_EQ(card.VerifyPsc(psc.data(), 3), sw::kOk);
}

TEST(Sle4442, WritesNeedThePsc) {
    Sle4442Card card;
    card.PowerOn();
    const Bytes data = {0xAA, 0xBB};
    EXPECT_EQ(card.UpdateMain(0x40, data.data(), 2), sw::kPscNotPresented);
    // The compare data is the card's own content, so a mismatch cannot explain the refusal.
    EXPECT_EQ(card.WriteProtection(0x10, Main(card, 0x10, 2).data(), 2), sw::kPscNotPresented);
    EXPECT_EQ(card.UpdatePsc(kWrongPsc.data()), sw::kPscNotPresented);
    EXPECT_EQ(ToHex(Main(card, 0x40, 2)), "FF FF");
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadProtection, card, 0, 4)), "00 FF FF FF");
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 3), sw::kOk);  // PSC unchanged
}

TEST(Sle4442, ProtectedBytesStayAsTheyWere) {
    Sle4442Card card = Unlocked();
    const Bytes before = Main(card, 0, 8);
    // Bytes 6..9: 6 and 7 are protected, 8 and 9 are not.
    const Bytes data = {0x11, 0x22, 0x33, 0x44};
    // The status reports a conflict, yet the write is partly done: 11 22 is dropped at bytes 6 and
    // 7, while 33 44 is stored at 8 and 9.
    EXPECT_EQ(card.UpdateMain(6, data.data(), 4), sw::kProtectedByte);
    EXPECT_EQ(Main(card, 0, 8), before);
    EXPECT_EQ(ToHex(Main(card, 8, 2)), "33 44");
    // Writing what a protected byte already holds is no conflict.
    EXPECT_EQ(card.UpdateMain(0, before.data(), 8), sw::kOk);
    // Byte 32 and above can never be protected.
    EXPECT_EQ(card.UpdateMain(32, data.data(), 1), sw::kOk);
    // Address 32 has no protection bit. It must not wrap round to bit 0, which is cleared on this
    // card.
    EXPECT_FALSE(card.IsProtected(32));
}

TEST(Sle4442, ProtectionWriteClearsOnlyBitsWhoseDataMatch) {
    Sle4442Card card = Unlocked();
    const Bytes content = {0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_EQ(card.UpdateMain(10, content.data(), 4), sw::kOk);
    const Bytes compare = {0xAA, 0x00, 0xCC, 0x00};
    // A mismatch is not an error: bytes 11 and 13 differ, their bits stay set and the status is
    // still kOk.
    EXPECT_EQ(card.WriteProtection(10, compare.data(), 4), sw::kOk);
    // Byte n's bit is bit n % 8 of protection byte n / 8: bytes 10 and 12 -> bits 2 and 4 of
    // byte 1.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadProtection, card, 0, 4)), "00 EB FF FF");
    EXPECT_EQ(Main(card, 10, 4), content);  // comparison changes no data

    const Bytes next = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(card.UpdateMain(10, next.data(), 4), sw::kProtectedByte);
    EXPECT_EQ(ToHex(Main(card, 10, 4)), "AA 02 CC 04");
    // A protection bit can be cleared but never set again.
    EXPECT_EQ(card.WriteProtection(10, Main(card, 10, 4).data(), 4), sw::kOk);
    // With the real content all four bytes match, so bits 3 and 5 are cleared too: EB becomes C3.
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadProtection, card, 1, 1)), "C3");
}

TEST(Sle4442, ErrorCounterWriteKeepsThreeBits) {
    Sle4442Card card = Unlocked();
    // Only the low three bits are kept: FB & 07 is 03, two set bits and so two attempts.
    EXPECT_EQ(card.WriteErrorCounter(0xFB), sw::kOk);
    EXPECT_EQ(ToHex(Read(&Sle4442Card::ReadSecurity, card, 0, 1)), "03");
    EXPECT_EQ(card.AttemptsLeft(), 2);
}

using RangeCase = cards_test::RangeCase<Sle4442Card>;
// The lambdas in the table capture nothing, so their buffer has to live at namespace scope.
std::uint8_t* const g_buf = cards_test::g_scratch;

// The pairs sit on the edges: 250 + 7 is 257 and runs past the 256 bytes, 250 + 6 just fits. The
// protection and security zones end at 4 bytes, and protection writes end at byte 32, so 30 + 3 is
// refused. A zero length gives kWrongLength, not kOutOfRange.
const RangeCase kRangeCases[] = {
    {"MainRunsPastEnd", [](Sle4442Card& c) { return c.ReadMain(250, 7, g_buf); }, sw::kOutOfRange},
    {"MainToTheLastByte", [](Sle4442Card& c) { return c.ReadMain(250, 6, g_buf); }, sw::kOk},
    {"MainLengthZero", [](Sle4442Card& c) { return c.ReadMain(0, 0, g_buf); }, sw::kWrongLength},
    {"ProtectionPastEnd", [](Sle4442Card& c) { return c.ReadProtection(3, 2, g_buf); },
     sw::kOutOfRange},
    {"SecurityPastEnd", [](Sle4442Card& c) { return c.ReadSecurity(0, 5, g_buf); },
     sw::kOutOfRange},
    {"UpdateMainPastEnd", [](Sle4442Card& c) { return c.UpdateMain(255, g_buf, 2); },
     sw::kOutOfRange},
    {"UpdateMainNoData", [](Sle4442Card& c) { return c.UpdateMain(0, g_buf, 0); },
     sw::kWrongLength},
    {"ProtectionBeyond32", [](Sle4442Card& c) { return c.WriteProtection(30, g_buf, 3); },
     sw::kOutOfRange},
    {"SecurityWritePastEnd", [](Sle4442Card& c) { return c.UpdateSecurity(2, g_buf, 3); },
     sw::kOutOfRange},
    {"VerifyTwoBytes", [](Sle4442Card& c) { return c.VerifyPsc(g_buf, 2); }, sw::kWrongLength},
};

class Sle4442Range : public testing::TestWithParam<RangeCase> {};

TEST_P(Sle4442Range, Answers) { cards_test::ExpectRangeCase(GetParam(), kDefaultPsc, 3); }

// Each table row becomes a test of its own, so one failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Cases, Sle4442Range, testing::ValuesIn(kRangeCases),
                         cards_test::CaseName());

TEST(Sle4442, CardCommandsOnTheWire) {
    // The steps share one card and their order matters: the same write to 0x40 gives 6F 01 before
    // the verify and 90 00 after it. P1 picks the zone (00 main, 01 protection, 02 security) and
    // P2 the address. Writing FF to protection address 08 matches the stored byte and clears bit 0
    // of protection byte 1, which then reads FE.
    const WireStep steps[] = {
        {'3', "00 B0 00 00 04", "A2 13 10 91 90 00"},
        {'3', "00 B0 00 FC", "FF FF FF FF 90 00"},  // no Le: to the end of the zone
        {'3', "00 B0 01 00 04", "00 FF FF FF 90 00"},
        {'3', "00 B0 01 02", "FF FF 90 00"},
        {'3', "00 B0 02 00 04", "07 00 00 00 90 00"},
        {'3', "00 B0 00 FD 04", "6B 00"},
        {'3', "00 B0 01 04", "6B 00"},
        {'3', "00 B0 03 00 01", "6A 86"},
        {'3', "00 B0 00 00 01 00", "67 00"},
        {'3', "00 D0 00 40 02 AA BB", "6F 01"},
        {'3', "00 D0 00 40", "67 00"},           // no data
        {'3', "00 D0 00 40 03 AA BB", "67 00"},  // fewer data than Lc
        {'3', "00 20 03 01 03", "67 00"},        // verify without the PSC bytes
        {'3', "00 20 03 02 03 FF FF FF", "6A 86"},
        {'3', "00 20 03 01 03 FF FF FE", "63 C2"},
        {'3', "00 20 03 01 03 FF FF FF", "90 00"},
        {'3', "00 B0 02 00", "07 FF FF FF 90 00"},
        {'3', "00 D0 00 40 02 AA BB", "90 00"},
        {'3', "00 B0 00 3F 04", "FF AA BB FF 90 00"},
        {'3', "00 D0 00 02 02 00 00", "69 82"},
        {'3', "00 D0 01 40 01 AA", "6B 00"},  // protection covers bytes 0..31 only
        {'3', "00 D0 01 08 01 FF", "90 00"},
        {'3', "00 B0 01 01 01", "FE 90 00"},
        {'3', "00 D0 02 01 03 11 22 33", "90 00"},  // new PSC
        {'3', "00 D0 02 00 01 03", "90 00"},        // error counter
        {'3', "00 B0 02 00 04", "03 11 22 33 90 00"},
        {'3', "00 D0 03 00 01 00", "6A 86"},
        {'4', "00 B0 00 00 01", "6A 81"},  // an SLE4428 command
        {'3', "80 B0 00 00 01", "6E 00"},
        {'3', "00 A4 00 00", "6D 00"},
        {'3', "00 B0 00", "67 00"},
    };
    Sle4442Card card;
    card.PowerOn();
    cards_test::ExpectWireSteps(card, steps);
}

TEST(Sle4442, NoAnswerWhileNotPowered) {
    Sle4442Card card;
    EXPECT_EQ(card.StatusByte(), '0');
    // Without power there is no reply at all, not even a status word.
    EXPECT_EQ(Command(card, '3', "00 B0 00 00 04"), "");
    card.PowerOn();
    EXPECT_EQ(card.StatusByte(), '1');
    EXPECT_EQ(Command(card, '3', "00 B0 00 00 01"), "A2 90 00");
}

TEST(Sle4442, ImageRoundTrip) {
    Sle4442Card card = Unlocked();
    const Bytes data = {0x10, 0x20, 0x30};
    const Bytes psc = {0x0A, 0x0B, 0x0C};
    ASSERT_EQ(card.UpdateMain(0x14, data.data(), 3), sw::kOk);
    // Bytes 20 and 21 are bits 4 and 5 of protection byte 2, which turns FF into the CF seen in
    // the image.
    ASSERT_EQ(card.WriteProtection(0x14, data.data(), 2), sw::kOk);
    ASSERT_EQ(card.UpdatePsc(psc.data()), sw::kOk);
    // This failure leaves the counter at 03, a value that a fresh card would not show after
    // loading.
    ASSERT_EQ(card.VerifyPsc(kWrongPsc.data(), 3), 0x63C2);

    std::uint8_t image[Sle4442Card::kImageSize];
    card.SaveImage(image);
    // The image holds the PSC in the clear, although reads of the security zone mask it.
    EXPECT_EQ(ToHex(image + 256, 8),
              "00 FF CF FF 03 0A 0B 0C");  // layout: protection, counter, PSC

    cards_test::ScratchFile file("sle4442");
    std::string error;
    ASSERT_TRUE(q8emu::SaveCardImage(card, file.path(), &error)) << error;
    Sle4442Card copy;
    ASSERT_TRUE(q8emu::LoadCardImage(copy, file.path(), &error)) << error;
    std::uint8_t again[Sle4442Card::kImageSize];
    copy.SaveImage(again);
    EXPECT_EQ(Bytes(image, image + sizeof image), Bytes(again, again + sizeof again));
    copy.PowerOn();
    EXPECT_EQ(copy.AttemptsLeft(), 2);
    EXPECT_EQ(copy.VerifyPsc(psc.data(), 3), sw::kOk);

    // A file of the wrong size is refused and leaves the card as it was.
    file.Write(Bytes(256, 0x00));
    Sle4442Card fresh;
    EXPECT_FALSE(q8emu::LoadCardImage(fresh, file.path(), &error));
    // The message must name the size that was found.
    EXPECT_NE(error.find("256"), std::string::npos) << error;
    // The refused file was all zeros, so A2 shows that nothing was copied from it.
    EXPECT_EQ(fresh.Main()[0], 0xA2);
    EXPECT_FALSE(q8emu::LoadCardImage(fresh, file.path() + ".missing", &error));
}

}  // namespace
