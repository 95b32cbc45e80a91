// I2C EEPROM card model: geometry by card-type byte, page writes that wrap
// within their page, range checks, card commands and images.
#include <gtest/gtest.h>

#include <string>

#include "cards/card_image.h"
#include "cards/i2c_card.h"
#include "unit/cards_contact_helpers.h"

using cards_test::Bytes;
using cards_test::Hex;
using cards_test::ToHex;
using q8emu::I2cCard;
namespace sw = q8emu::sw;

namespace {

// Each row becomes one test run: cardType goes to Activate, and the other fields are what the card
// must then report. The name also ends the test's name through CaseName, so it has to be unique
// and made of letters and digits.
struct ChipCase {
    std::uint8_t cardType;
    const char* name;
    std::size_t size;
    std::size_t page;
};

// A page must have at least five bytes here, because the wrap test expects two wrapped bytes, an
// untouched FF and the two bytes at the page's end to be separate places.
const ChipCase kChipCases[] = {
    {0x01, "24C01", 128, 8},      {0x02, "24C02", 256, 8},     {0x03, "24C04", 512, 16},
    {0x04, "24C08", 1024, 16},    {0x05, "24C16", 2048, 16},   {0x06, "24C32", 4096, 32},
    {0x07, "24C64", 8192, 32},    {0x08, "24C128", 16384, 64}, {0x09, "24C256", 32768, 64},
    {0x0A, "24C512", 65536, 128},
};

class I2cGeometry : public testing::TestWithParam<ChipCase> {};

// Each chip: its size bounds reads and writes, and a write that starts two
// bytes before a page's end carries on at that page's start.
TEST_P(I2cGeometry, SizeAndPageFollowTheCardType) {
    const ChipCase& c = GetParam();
    I2cCard card;
    ASSERT_TRUE(card.Activate(c.cardType));
    EXPECT_STREQ(card.Chip().name, c.name);
    EXPECT_EQ(card.Size(), c.size);
    EXPECT_EQ(card.PageSize(), c.page);

    // The buffer holds four bytes, so the five-byte read must be refused before anything is
    // copied.
    std::uint8_t out[4];
    EXPECT_EQ(card.Read(c.size - 4, 4, out), sw::kOk);
    EXPECT_EQ(card.Read(c.size - 4, 5, out), sw::kOutOfRange);
    EXPECT_EQ(card.Read(c.size, 1, out), sw::kOutOfRange);
    EXPECT_EQ(card.Write(c.size, out, 1), sw::kOutOfRange);

    // For the 24C02 this is 256 - 8 = 0xF8. The write at 0xFE puts D0 D1 at 0xFE and 0xFF, then D2
    // D3 at 0xF8 and 0xF9. It succeeds although start plus length is 258: only the start address
    // of a write has to lie inside the memory.
    const std::size_t lastPage = c.size - c.page;
    const Bytes data = {0xD0, 0xD1, 0xD2, 0xD3};
    ASSERT_EQ(card.Write(c.size - 2, data.data(), 4), sw::kOk);
    const std::uint8_t* m = card.Memory();
    EXPECT_EQ(ToHex(m + c.size - 2, 2), "D0 D1");
    EXPECT_EQ(ToHex(m + lastPage, 3), "D2 D3 FF");
    EXPECT_EQ(m[lastPage - 1], 0xFF);  // the page before is untouched
}

INSTANTIATE_TEST_SUITE_P(Chips, I2cGeometry, testing::ValuesIn(kChipCases), cards_test::CaseName());

TEST(I2cCard, UnknownCardTypeIsRefused) {
    // The card starts as a 24C02, so the size of 256 checked below shows that a refused type
    // leaves the earlier geometry in place.
    I2cCard card(0x02);
    // 0x00 and 0x0B lie just outside the known types 0x01 to 0x0A. The loop uses int so that a
    // failure prints a number and not a character.
    for (int type : {0x00, 0x0B, 0x10, 0x30, 0xFF}) {
        EXPECT_FALSE(card.Activate(static_cast<std::uint8_t>(type))) << type;
        EXPECT_FALSE(card.IsPowered());
        EXPECT_EQ(card.Size(), 256u);
    }
    EXPECT_EQ(I2cCard::FindChip(0x0B), nullptr);
}

TEST(I2cCard, PageWriteWrapsWithinItsPage) {
    I2cCard card;
    ASSERT_TRUE(card.Activate(0x02));  // page 8
    const Bytes five = {1, 2, 3, 4, 5};
    // 1 and 2 land at 0x0E and 0x0F, then 3, 4 and 5 go to 0x08, 0x09 and 0x0A.
    ASSERT_EQ(card.Write(0x0E, five.data(), 5), sw::kOk);  // page 0x08..0x0F
    EXPECT_EQ(ToHex(card.Memory() + 0x08, 8), "03 04 05 FF FF FF 01 02");
    EXPECT_EQ(card.Memory()[0x10], 0xFF);
    // More bytes than a page: the later ones overwrite the first.
    Bytes ten;
    // The bytes are A0 to A9; the ninth and tenth, A8 and A9, come round to 0x20 and 0x21 and
    // replace A0 and A1.
    for (std::uint8_t i = 0; i < 10; ++i) ten.push_back(0xA0 + i);
    ASSERT_EQ(card.Write(0x20, ten.data(), 10), sw::kOk);
    EXPECT_EQ(ToHex(card.Memory() + 0x20, 8), "A8 A9 A2 A3 A4 A5 A6 A7");
    EXPECT_EQ(card.Memory()[0x28], 0xFF);
}

TEST(I2cCard, NotActivatedAnswersNothing) {
    I2cCard card;
    EXPECT_EQ(card.StatusByte(), '1');
    std::uint8_t out[q8emu::kMaxCardResponse];
    EXPECT_EQ(card.Read(0, 1, out), sw::kNotPowered);
    EXPECT_EQ(card.Write(0, out, 1), sw::kNotPowered);
    const Bytes cmd = Hex("00 B0 00 00 01");
    // Without power a card command gets no reply at all, not even a status word, while the direct
    // calls above return kNotPowered.
    EXPECT_EQ(card.Command(cmd.data(), cmd.size(), out, sizeof out), 0u);
    ASSERT_TRUE(card.Activate(0x05));
    EXPECT_EQ(card.StatusByte(), '2');
    card.Deactivate();
    EXPECT_EQ(card.StatusByte(), '1');
    EXPECT_EQ(card.Command(cmd.data(), cmd.size(), out, sizeof out), 0u);
}

TEST(I2cCard, ContentsSurviveAReactivationWithAnotherType) {
    I2cCard card;
    ASSERT_TRUE(card.Activate(0x02));
    std::uint8_t out[1];
    // 0x1FF is outside the 256 bytes of a 24C02 but is the last byte of a 24C04, so the same read
    // tells which geometry is in force.
    EXPECT_EQ(card.Read(0x1FF, 1, out), sw::kOutOfRange);
    const Bytes data = {0x42};
    ASSERT_EQ(card.Write(0xFF, data.data(), 1), sw::kOk);
    card.Deactivate();
    // Activating with another type moves the limits and keeps the bytes, so 0x42 at 0xFF can still
    // be read.
    ASSERT_TRUE(card.Activate(0x03));
    EXPECT_EQ(card.Read(0x1FF, 1, out), sw::kOk);
    EXPECT_EQ(card.Read(0xFF, 1, out), sw::kOk);
    EXPECT_EQ(out[0], 0x42);
}

// This card's Command takes no parameter code, so the shared helper of the same name does not fit
// it.
std::string Command(I2cCard& card, const std::string& hex) {
    const Bytes cmd = Hex(hex);
    std::uint8_t out[q8emu::kMaxCardResponse];
    return ToHex(out, card.Command(cmd.data(), cmd.size(), out, sizeof out));
}

TEST(I2cCard, CardCommandsOnTheWire) {
    // The steps run in order on one card and later ones read what earlier ones wrote. The offset
    // is P1 then P2, so 07 FE is 0x7FE: 01 02 fill 0x7FE and 0x7FF, and 03 04 wrap to 0x7F0. A
    // read does not wrap: two bytes from 0x7FF give 6B 00.
    const std::pair<const char*, const char*> steps[] = {
        {"00 D0 00 10 02 AA 55", "90 00"},
        {"00 B0 00 0F 04", "FF AA 55 FF 90 00"},
        {"00 D0 07 FE 04 01 02 03 04", "90 00"},  // 24C16: wraps to 0x7F0
        {"00 B0 07 F0 02", "03 04 90 00"},
        {"00 B0 07 FC", "FF FF 01 02 90 00"},  // no Le: to the end
        {"00 B0 07 FF 02", "6B 00"},
        {"00 B0 08 00 01", "6B 00"},
        {"00 B0 08 00", "6B 00"},
        {"00 D0 08 00 01 00", "6B 00"},
        {"00 D0 00 00", "67 00"},
        {"00 D0 00 00 02 01", "67 00"},
        {"00 B0 00 00 01 00", "67 00"},
        {"80 B0 00 00 01", "6E 00"},
        {"00 A4 00 00", "6D 00"},
    };
    I2cCard card;
    ASSERT_TRUE(card.Activate(0x05));
    for (const auto& [command, response] : steps) {
        EXPECT_EQ(Command(card, command), ToHex(Hex(response))) << "command " << command;
    }
    // Without Le a read from the start gives 256 bytes, as much as one reply can carry.
    const Bytes cmd = Hex("00 B0 00 00");
    std::uint8_t out[q8emu::kMaxCardResponse];
    EXPECT_EQ(card.Command(cmd.data(), cmd.size(), out, sizeof out), 258u);
}

TEST(I2cCard, ImageRoundTrip) {
    I2cCard card(0x06);
    ASSERT_TRUE(card.Activate(0x06));
    const Bytes data = {0x10, 0x20, 0x30};
    // 0xFFD to 0xFFF are the last three bytes of the 4096, so this write fills the end of the
    // image without wrapping.
    ASSERT_EQ(card.Write(0xFFD, data.data(), 3), sw::kOk);
    cards_test::ScratchFile file("i2c");
    std::string error;
    ASSERT_TRUE(q8emu::SaveCardImage(card, file.path(), &error)) << error;

    I2cCard copy(0x06);
    // The copy is never activated: an image loads into a card without power, and the type given at
    // construction sets the size it accepts.
    ASSERT_TRUE(q8emu::LoadCardImage(copy, file.path(), &error)) << error;
    EXPECT_EQ(Bytes(copy.Memory(), copy.Memory() + 4096),
              Bytes(card.Memory(), card.Memory() + 4096));
    // The image of a 24C32 does not fit a card taken as a 24C64.
    I2cCard other(0x07);
    EXPECT_FALSE(q8emu::LoadCardImage(other, file.path(), &error));
    // The image holds 0x10 at this address, so FF shows that the refused load copied nothing here.
    EXPECT_EQ(other.Memory()[0xFFD], 0xFF);
}

}  // namespace
