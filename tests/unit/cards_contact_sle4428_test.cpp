// SLE4428 model: protection bit per byte, the three write modes, PSC with
// eight attempts, and the card commands as the reader passes them on.
#include <gtest/gtest.h>

#include <string>

#include "cards/card_image.h"
#include "cards/sle4428.h"
#include "unit/cards_contact_helpers.h"

using cards_test::Bytes;
using cards_test::Command;
using cards_test::Hex;
using cards_test::ToHex;
using cards_test::WireStep;
using q8emu::Sle4428Card;
namespace sw = q8emu::sw;

namespace {

// The PSC of a fresh card. Tests that need write access present it first.
const Bytes kDefaultPsc = {0xFF, 0xFF};
const Bytes kWrongPsc = {0x12, 0x34};

// Gives the bytes as hex, or "status" and the decimal status word, so a refused read shows up as a
// mismatch in the caller's comparison instead of passing as zeros.
std::string ReadMain(const Sle4428Card& card, unsigned addr, unsigned len) {
    Bytes out(len);
    const std::uint16_t status = card.ReadMain(addr, len, out.data());
    return status == sw::kOk ? ToHex(out) : "status " + std::to_string(status);
}

// The card gives one byte for each protection bit: 01 while the byte can still be changed, 00 once
// it is protected.
std::string ReadBits(const Sle4428Card& card, unsigned addr, unsigned len) {
    Bytes out(len);
    const std::uint16_t status = card.ReadProtectionBits(addr, len, out.data());
    return status == sw::kOk ? ToHex(out) : "status " + std::to_string(status);
}

Sle4428Card Unlocked() { return cards_test::Unlocked<Sle4428Card>(kDefaultPsc); }

TEST(Sle4428, FreshCard) {
    Sle4428Card card;
    card.PowerOn();
    EXPECT_EQ(ReadMain(card, 0, 8), "92 23 10 91 51 38 32 38");
    // Addresses 6 and 7 are the end of the protected header, 8 and 9 the first free bytes.
    EXPECT_EQ(ReadBits(card, 6, 4), "00 00 01 01");      // header protected
    // 0x3FD is the attempt counter and 0x3FE and 0x3FF hold the PSC. The PSC is really FF FF but
    // reads as zeros until it has been presented.
    EXPECT_EQ(ReadMain(card, 0x3FC, 4), "FF FF 00 00");  // counter readable, PSC hidden
    EXPECT_EQ(card.AttemptsLeft(), 8);
    std::uint8_t answer[4];
    ASSERT_EQ(card.Answer(answer, 4), 4u);
    EXPECT_EQ(ToHex(answer, 4), "92 23 10 91");
}

TEST(Sle4428, EightWrongPscsLockTheCard) {
    Sle4428Card card;
    card.PowerOn();
    // The low digit of the status word is the number of attempts left, so the eight tries answer
    // 0x63C7 down to 0x63C0.
    for (int left = 7; left >= 0; --left) {
        EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 2), 0x63C0 | left);
    }
    EXPECT_EQ(ReadMain(card, 0x3FD, 1), "00");
    // With no attempts left even the correct PSC is refused, and the card stays closed to writes.
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 2), sw::kCardLocked);
    EXPECT_FALSE(card.PscPresented());
    const std::uint8_t data = 0x55;
    EXPECT_EQ(card.WriteWithoutPB(0x100, &data, 1), sw::kPscNotPresented);
    EXPECT_EQ(card.Main()[0x100], 0xFF);
}

TEST(Sle4428, CorrectPscRestoresTheCounterAndShowsThePsc) {
    Sle4428Card card;
    card.PowerOn();
    EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 2), 0x63C7);
    EXPECT_EQ(card.VerifyPsc(kWrongPsc.data(), 2), 0x63C6);
    // The counter has one bit for each attempt, cleared from the top: FF, then 7F, then 3F after
    // two wrong tries.
    EXPECT_EQ(ReadMain(card, 0x3FD, 1), "3F");
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 2), sw::kOk);
    EXPECT_EQ(ReadMain(card, 0x3FD, 3), "FF FF FF");
    // A new PSC is written like any byte, and is the one that counts after a power cycle.
    const Bytes psc = {0x42, 0x43};
    // This needs the PSC presented above. The power cycle that follows drops that access, so the
    // stored 42 43 reads as zeros again.
    ASSERT_EQ(card.WriteWithoutPB(Sle4428Card::kPscAddress, psc.data(), 2), sw::kOk);
    card.PowerOff();
    card.PowerOn();
    EXPECT_EQ(ReadMain(card, 0x3FE, 2), "00 00");
    // The old PSC now counts as a wrong try and costs an attempt.
    EXPECT_EQ(card.VerifyPsc(kDefaultPsc.data(), 2), 0x63C7);
    EXPECT_EQ(card.VerifyPsc(psc.data(), 2), sw::kOk);
    EXPECT_EQ(ReadMain(card, 0x3FE, 2), "42 43");
}

TEST(Sle4428, WritesNeedThePsc) {
    Sle4428Card card;
    card.PowerOn();
    const Bytes data = {0x11, 0x22};
    EXPECT_EQ(card.WriteWithoutPB(0x200, data.data(), 2), sw::kPscNotPresented);
    EXPECT_EQ(card.WriteWithPB(0x200, data.data(), 2), sw::kPscNotPresented);
    // FF FF matches the memory, so with access this call would protect both bytes. The bits read
    // below must still be 01.
    EXPECT_EQ(card.WriteWithDataComparison(0x200, Bytes{0xFF, 0xFF}.data(), 2),
              sw::kPscNotPresented);
    EXPECT_EQ(ReadMain(card, 0x200, 2), "FF FF");
    EXPECT_EQ(ReadBits(card, 0x200, 2), "01 01");
}

TEST(Sle4428, DataComparisonProtectsOnlyMatchingBytesAndWritesNothing) {
    Sle4428Card card = Unlocked();
    const Bytes content = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(card.WriteWithoutPB(0x100, content.data(), 4), sw::kOk);
    const Bytes compare = {0x11, 0x00, 0x33, 0x00};
    // Bytes that differ are no error: the call answers kOk, and only the protection bits show
    // which ones matched.
    EXPECT_EQ(card.WriteWithDataComparison(0x100, compare.data(), 4), sw::kOk);
    // The read starts one byte early and ends one byte late, so it also shows that 0xFF and 0x104
    // kept their bits.
    EXPECT_EQ(ReadBits(card, 0xFF, 6), "01 00 01 00 01 01");
    EXPECT_EQ(ReadMain(card, 0x100, 4), "11 22 33 44");
    // The protected ones now refuse changes; the others take them.
    const Bytes next = {0xA1, 0xA2, 0xA3, 0xA4};
    // kProtectedByte does not mean that nothing was written. 0x100 and 0x102 keep 11 and 33, while
    // 0x101 and 0x103 take A2 and A4.
    EXPECT_EQ(card.WriteWithoutPB(0x100, next.data(), 4), sw::kProtectedByte);
    EXPECT_EQ(ReadMain(card, 0x100, 4), "11 A2 33 A4");
}

TEST(Sle4428, WriteWithProtectionBitWritesThenProtects) {
    Sle4428Card card = Unlocked();
    const Bytes data = {0x5A, 0xA5};
    EXPECT_EQ(card.WriteWithPB(0x3F0, data.data(), 2), sw::kOk);
    EXPECT_EQ(ReadMain(card, 0x3F0, 2), "5A A5");
    EXPECT_EQ(ReadBits(card, 0x3F0, 3), "00 00 01");
    const Bytes other = {0x00, 0x00};
    // Both bytes are protected and differ from the new data, so neither changes.
    EXPECT_EQ(card.WriteWithPB(0x3F0, other.data(), 2), sw::kProtectedByte);
    EXPECT_EQ(card.WriteWithoutPB(0x3F1, other.data(), 1), sw::kProtectedByte);
    EXPECT_EQ(ReadMain(card, 0x3F0, 2), "5A A5");
    EXPECT_EQ(card.WriteWithPB(0x3F0, data.data(), 2), sw::kOk);  // same data: no conflict
    // A protected header byte inside a longer write stays; the rest is written.
    const Bytes span = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(card.WriteWithoutPB(6, span.data(), 4), sw::kProtectedByte);
    EXPECT_EQ(ReadMain(card, 6, 4), "32 38 03 04");
}

using RangeCase = cards_test::RangeCase<Sle4428Card>;
// The table stores plain function pointers, so its lambdas cannot capture. A buffer at namespace
// scope can be used without a capture.
std::uint8_t* const g_buf = cards_test::g_scratch;

// The limit is start plus length against 0x400: 0x3F0 + 17 and 0x3FE + 3 both give 0x401 and are
// refused. A length of zero is a wrong length even at a valid address. The cases run with the PSC
// presented, so a refused write reports its range or length and not the missing PSC.
const RangeCase kRangeCases[] = {
    {"ReadLastByte", [](Sle4428Card& c) { return c.ReadMain(0x3FF, 1, g_buf); }, sw::kOk},
    {"ReadPastEnd", [](Sle4428Card& c) { return c.ReadMain(0x3FF, 2, g_buf); }, sw::kOutOfRange},
    {"ReadAt1024", [](Sle4428Card& c) { return c.ReadMain(0x400, 1, g_buf); }, sw::kOutOfRange},
    {"ReadZero", [](Sle4428Card& c) { return c.ReadMain(0, 0, g_buf); }, sw::kWrongLength},
    {"BitsPastEnd", [](Sle4428Card& c) { return c.ReadProtectionBits(0x3F0, 17, g_buf); },
     sw::kOutOfRange},
    {"WritePastEnd", [](Sle4428Card& c) { return c.WriteWithoutPB(0x3FE, g_buf, 3); },
     sw::kOutOfRange},
    {"WritePbPastEnd", [](Sle4428Card& c) { return c.WriteWithPB(0x400, g_buf, 1); },
     sw::kOutOfRange},
    {"CompareNoData", [](Sle4428Card& c) { return c.WriteWithDataComparison(0, g_buf, 0); },
     sw::kWrongLength},
    {"VerifyThreeBytes", [](Sle4428Card& c) { return c.VerifyPsc(g_buf, 3); }, sw::kWrongLength},
};

class Sle4428Range : public testing::TestWithParam<RangeCase> {};

// Eight is the full count, so the three-byte PSC must be refused without costing an attempt.
TEST_P(Sle4428Range, Answers) { cards_test::ExpectRangeCase(GetParam(), kDefaultPsc, 8); }

INSTANTIATE_TEST_SUITE_P(Cases, Sle4428Range, testing::ValuesIn(kRangeCases),
                         cards_test::CaseName());

// The frames the library sends: P1 carries address bits 8..11, and bits 12
// and 13 of the caller's address pick the write mode.
TEST(Sle4428, CardCommandsOnTheWire) {
    // The order matters, as each step builds on the card left by the ones before. P1 11 sets bit
    // 12 and compares at 0x123: 55 matches and is protected, 00 against 66 is not. P1 21 sets bit
    // 13, so 77 at 0x125 is written and protected. The later plain write of three zeros then
    // changes only 0x124 and answers 69 82, and the read gives 55 00 77.
    const WireStep steps[] = {
        {'3', "00 B0 00 00 04", "92 23 10 91 90 00"},
        {'3', "00 B0 03 FC", "FF FF 00 00 90 00"},  // no Le: to the end
        {'4', "00 B0 00 06 03", "00 00 01 90 00"},
        {'4', "00 B0 10 06 01", "00 90 00"},  // bit 4 of a protection read is ignored
        {'3', "00 B0 04 00 01", "6B 00"},     // address 0x400
        {'3', "00 B0 10 00 01", "6A 86"},
        {'4', "00 B0 20 00 01", "6A 86"},
        {'4', "00 D0 01 23 01 55", "6F 01"},
        {'4', "00 20 00 00 02 FF FF", "90 00"},
        {'4', "00 20 00 01 02 FF FF", "6A 86"},
        {'4', "00 20 00 00 02", "67 00"},
        {'4', "00 D0 01 23 02 55 66", "90 00"},  // plain write at 0x123
        {'4', "00 D0 11 23 02 55 00", "90 00"},  // comparison: 0x123 matches, 0x124 not
        {'4', "00 B0 01 23 03", "00 01 01 90 00"},
        {'4', "00 D0 21 25 01 77", "90 00"},  // with protection bit at 0x125
        {'4', "00 B0 01 23 03", "00 01 00 90 00"},
        {'3', "00 B0 01 23 03", "55 66 77 90 00"},
        {'4', "00 D0 01 23 03 00 00 00", "69 82"},
        {'3', "00 B0 01 23 03", "55 00 77 90 00"},
        {'4', "00 D0 31 23 01 00", "6A 86"},  // both mode bits
        {'4', "00 D0 03 FF 02 00 00", "6B 00"},
        {'4', "00 D0 01 00", "67 00"},
        {'3', "00 D0 01 00 01 00", "6A 81"},  // an SLE4442 write
        {'3', "00 20 03 01 03 FF FF FF", "6A 81"},
        {'5', "00 B0 00 00 01", "6A 81"},
        {'4', "00 A4 00 00", "6D 00"},
        {'4', "80 B0 00 00 01", "6E 00"},
    };
    Sle4428Card card;
    card.PowerOn();
    cards_test::ExpectWireSteps(card, steps);
}

TEST(Sle4428, ReadWithoutLengthStopsAt256Bytes) {
    Sle4428Card card;
    card.PowerOn();
    const Bytes cmd = Hex("00 B0 00 00");
    std::uint8_t out[q8emu::kMaxCardResponse];
    // The memory has 1024 bytes, but a reply carries at most 256 of them and the two status bytes.
    ASSERT_EQ(card.Command('3', cmd.data(), cmd.size(), out, sizeof out), 258u);
    EXPECT_EQ(ToHex(out + 256, 2), "90 00");
    // The reply still needs 258 bytes, so with room for 100 the card sends a status word alone and
    // no part of the data.
    EXPECT_EQ(card.Command('3', cmd.data(), cmd.size(), out, 100), 2u);  // 67 00: does not fit
    EXPECT_EQ(ToHex(out, 2), "67 00");
}

TEST(Sle4428, StatusAndPower) {
    Sle4428Card card;
    // '0' stands for no power here, where the I2C card answers '1'. Both answer '2' once powered.
    EXPECT_EQ(card.StatusByte(), '0');
    EXPECT_EQ(Command(card, '3', "00 B0 00 00 01"), "");
    card.PowerOn();
    EXPECT_EQ(card.StatusByte(), '2');
}

TEST(Sle4428, ImageRoundTripKeepsProtectionBits) {
    Sle4428Card card = Unlocked();
    const Bytes data = {0xC0, 0xC1};
    // 0x20F and 0x210 lie on either side of a multiple of eight, so their protection bits fall in
    // two different bytes of the image.
    ASSERT_EQ(card.WriteWithPB(0x20F, data.data(), 2), sw::kOk);
    // The wrong try comes after the write and leaves the counter at 7F, a value a fresh card would
    // not have, so the copy can show that it was carried over.
    ASSERT_EQ(card.VerifyPsc(kWrongPsc.data(), 2), 0x63C7);

    std::uint8_t image[Sle4428Card::kImageSize];
    card.SaveImage(image);
    EXPECT_EQ(ToHex(image + 0x3FD, 3), "7F FF FF");  // the real PSC, not the hidden read-out
    // 0x20F is bit 7 of bits byte 0x41, 0x210 bit 0 of byte 0x42; byte 0 covers the header.
    EXPECT_EQ(ToHex(image + 1024, 1), "00");
    // A cleared bit means protected: 7F has bit 7 clear and FE has bit 0 clear.
    EXPECT_EQ(ToHex(image + 1024 + 0x41, 2), "7F FE");

    cards_test::ScratchFile file("sle4428");
    std::string error;
    ASSERT_TRUE(q8emu::SaveCardImage(card, file.path(), &error)) << error;
    Sle4428Card copy;
    ASSERT_TRUE(q8emu::LoadCardImage(copy, file.path(), &error)) << error;
    // The image was loaded without power, but reads through the card need it.
    copy.PowerOn();
    EXPECT_EQ(ReadBits(copy, 0x20E, 4), "01 00 00 01");
    EXPECT_EQ(ReadMain(copy, 0x20F, 2), "C0 C1");
    EXPECT_EQ(copy.AttemptsLeft(), 7);

    // These 1024 bytes cover the contents but not the protection bits after them, so the size is
    // wrong. Had they been taken, 0x20F would read FF FF and not C0 C1.
    file.Write(Bytes(1024, 0xFF));
    EXPECT_FALSE(q8emu::LoadCardImage(copy, file.path(), &error));
    EXPECT_EQ(ReadMain(copy, 0x20F, 2), "C0 C1");
}

}  // namespace
