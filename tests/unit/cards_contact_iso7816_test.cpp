// The ISO/IEC 7816-4 card model, through its APDU interface: every command is
// bytes in, response bytes out, as the wiring will pass them on.
#include <gtest/gtest.h>

#include <string>

#include "cards/card_image.h"
#include "cards/iso7816_card.h"
#include "unit/cards_contact_helpers.h"

using cards_test::Bytes;
using cards_test::Hex;
using cards_test::ToHex;
using q8emu::Iso7816Card;

namespace {

std::string Send(Iso7816Card& card, const Bytes& apdu,
                 std::size_t cap = Iso7816Card::kMaxResponse) {
    std::uint8_t out[Iso7816Card::kMaxResponse + 8];
    const std::size_t n = card.Transmit(apdu.data(), apdu.size(), out, cap);
    return ToHex(out, n);
}

std::string Send(Iso7816Card& card, const std::string& apdu) { return Send(card, Hex(apdu)); }

Iso7816Card::Options Seeded(std::uint64_t seed) {
    Iso7816Card::Options o;
    o.challengeSeed = seed;
    return o;
}

// One step of a dialogue: a command and the whole response expected.
struct Step {
    const char* command;
    const char* response;
};

struct Dialogue {
    const char* name;
    std::vector<Step> steps;
};

const char kSelectApp[] = "00 A4 04 0C 07 F0 51 38 45 4D 55 01";
const char kSelectData[] = "00 A4 02 0C 02 10 01";
const char kSelectSecret[] = "00 A4 02 0C 02 10 02";
const char kVerifyGood[] = "00 20 00 01 04 31 32 33 34";
const char kVerifyBad[] = "00 20 00 01 04 31 32 33 35";

class Iso7816Dialogue : public testing::TestWithParam<Dialogue> {};

TEST_P(Iso7816Dialogue, AnswersEachCommandAsExpected) {
    Iso7816Card card(Seeded(1));
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(Send(card, step.command), ToHex(Hex(step.response)))
            << "command " << step.command;
    }
}

const Dialogue kDialogues[] = {
    {"MalformedCommands",
     {{"00 A4 04", "67 00"},                    // shorter than a header
      {"00 A4 00 0C 02 3F", "67 00"},           // Lc 2 with one data byte
      {"00 A4 00 0C 02 3F 00 00 00", "67 00"},  // more than Lc + Le
      {"00 B0 00 00 00 01 00", "67 00"},        // extended length
      {"80 B0 00 00 04", "6E 00"},
      {"FF A4 00 00", "6E 00"},
      {"00 12 00 00", "6D 00"},
      {"00 CA 00 00 00", "6D 00"}}},
    // P2 00 answers the FCI template (6F), P2 04 the FCP template (62), P2 0C
    // nothing; the parameters inside are the same.
    {"SelectAnswersFciFcpOrNothingByP2",
     {{"00 A4 04 00 07 F0 51 38 45 4D 55 01",
       "6F 10 82 01 38 83 02 10 00 84 07 F0 51 38 45 4D 55 01 90 00"},
      {"00 A4 04 04 07 F0 51 38 45 4D 55 01",
       "62 10 82 01 38 83 02 10 00 84 07 F0 51 38 45 4D 55 01 90 00"},
      {"00 A4 02 04 02 10 01", "62 0B 82 01 01 83 02 10 01 80 02 02 00 90 00"},
      {"00 A4 02 00 02 10 01", "6F 0B 82 01 01 83 02 10 01 80 02 02 00 90 00"},
      {"00 A4 02 0C 02 10 01", "90 00"},
      {"00 A4 00 00 02 3F 00", "6F 07 82 01 38 83 02 3F 00 90 00"},
      {"00 A4 00 04 02 2F 01", "62 0B 82 01 01 83 02 2F 01 80 02 00 18 90 00"},
      {"00 A4 00 0C 02 3F 00", "90 00"}}},
    // By identifier (P1 00) from DF 1000: its own EFs, itself, its parent the
    // MF and the MF's children; from the MF, not the EFs of DF 1000.
    {"SelectByIdentifierReachesTheParentsChildren",
     {{kSelectApp, "90 00"},
      {kSelectData, "90 00"},
      {"00 A4 00 0C 02 2F 01", "90 00"},  // an EF of the MF, from the DF
      {"00 B0 00 00 02", "51 38 90 00"},  // "Q8": the identity file it selected
      {"00 A4 00 0C 02 10 02", "6A 82"},  // the MF is current now: a grandchild
      {"00 A4 00 0C 02 10 00", "90 00"},
      {"00 A4 00 0C 02 10 02", "90 00"},
      {"00 A4 02 0C 02 2F 01", "6A 82"},  // P1 02: the current DF's EFs only
      {"00 A4 00 0C 02 10 00", "90 00"},  // the current DF itself
      {"00 A4 00 0C 02 3F 00", "90 00"}}},
    {"SelectRefusals",
     {{"00 A4 00 0C 02 12 34", "6A 82"},
      {"00 A4 00 0C 02 10 01", "6A 82"},  // an EF of the DF, not of the MF
      {"00 A4 02 0C 02 10 00", "6A 82"},  // P1 02 takes EFs only
      {"00 A4 04 0C 07 F0 51 38 45 4D 55 02", "6A 82"},
      {"00 A4 04 0C 04 F0 51 38 45", "67 00"},  // under five bytes of AID
      {"00 A4 00 0C 03 3F 00 00", "67 00"},
      {"00 A4 02 0C", "67 00"},
      {"00 A4 08 0C 02 3F 00", "6A 86"},
      {"00 A4 00 01 02 3F 00", "6A 86"},
      {"00 A4 00 08 02 3F 00", "6A 86"},  // no file management data alone
      {kSelectApp, "90 00"},
      {"00 A4 00 0C 02 12 34", "6A 82"},
      {kSelectData, "90 00"}}},  // a failed SELECT changed nothing
    {"ReadBinaryOffsetsAndLengths",
     {{"00 B0 00 00 04", "69 86"},                 // no EF selected yet
      {"00 A4 04 0C 05 F0 51 38 45 4D", "90 00"},  // leading part of the AID
      {"00 B0 00 00 04", "69 86"},
      {kSelectData, "90 00"},
      {"00 B0 00 00 04", "00 01 02 03 90 00"},
      {"00 B0 01 00 03", "01 02 03 90 00"},  // byte i holds i + i/256
      {"00 B0 01 FE 00", "FF 00 90 00"},     // Le 00: as much as there is
      // Le beyond the end: the bytes up to the end, and 62 82 says the end came first.
      {"00 B0 01 F0 20", "F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF 00 62 82"},
      {"00 B0 01 FF 02", "00 62 82"},
      {"00 B0 01 FF 01", "00 90 00"},
      {"00 B0 02 00 01", "6B 00"},  // an offset at or beyond the end
      {"00 B0 7F FF 01", "6B 00"},
      {"00 B0 00 00", "67 00"},        // no Le
      {"00 B0 00 00 01 00", "67 00"},  // data with READ BINARY
      {"00 B0 81 00 01", "6A 86"}}},   // short EF identifier
    {"UpdateBinary",
     {{"00 A4 00 0C 02 2F 01", "90 00"},
      {"00 D6 00 00 01 00", "69 82"},  // identity file is never written
      {kSelectApp, "90 00"},
      {kSelectData, "90 00"},
      {"00 D6 01 FE 02 AA 55", "90 00"},
      {"00 B0 01 FC 00", "FD FE AA 55 90 00"},
      {"00 D6 01 FF 02 AA 55", "6A 84"},  // runs past the end: nothing written
      {"00 D6 02 00 01 AA", "6B 00"},
      {"00 D6 00 00", "67 00"},
      {"00 B0 01 FC 00", "FD FE AA 55 90 00"}}},
    {"SecretFileNeedsThePin",
     {{kSelectApp, "90 00"},
      {kSelectSecret, "90 00"},
      {"00 B0 00 00 02", "69 82"},
      {"00 D6 00 00 01 00", "69 82"},
      {kVerifyGood, "90 00"},
      {"00 B0 00 00 09", "51 38 20 53 45 43 52 45 54 90 00"},  // "Q8 SECRET"
      {"00 D6 00 00 01 58", "90 00"},
      {"00 B0 00 00 02", "58 38 90 00"},
      {kVerifyBad, "63 C2"},  // a failed VERIFY drops the access again
      {"00 B0 00 00 02", "69 82"}}},
    {"GetChallengeChecks",
     {{"00 84 00 01 08", "6A 86"}, {"00 84 00 00", "67 00"}, {"00 84 00 00 01 00 08", "67 00"}}},
    {"EchoReturnsTheData",
     {{"00 EE 00 00 05 01 02 03 04 05", "01 02 03 04 05 90 00"},
      {"00 EE 12 34 01 7F 00", "7F 90 00"},
      {"00 EE 00 00", "90 00"}}},
};

INSTANTIATE_TEST_SUITE_P(Commands, Iso7816Dialogue, testing::ValuesIn(kDialogues),
                         cards_test::CaseName());

TEST(Iso7816Card, ReadWholeFileInTwoReadsOf256) {
    Iso7816Card card;
    ASSERT_EQ(Send(card, kSelectApp), "90 00");
    ASSERT_EQ(Send(card, kSelectData), "90 00");
    std::uint8_t out[Iso7816Card::kMaxResponse];
    for (unsigned half = 0; half < 2; ++half) {
        const Bytes apdu = {0x00, 0xB0, static_cast<std::uint8_t>(half), 0x00, 0x00};
        ASSERT_EQ(card.Transmit(apdu.data(), apdu.size(), out, sizeof out), 258u);
        for (unsigned i = 0; i < 256; ++i) {
            ASSERT_EQ(out[i], static_cast<std::uint8_t>(i + half)) << "offset " << half * 256 + i;
        }
        EXPECT_EQ(ToHex(out + 256, 2), "90 00");
    }
}

TEST(Iso7816Card, VerifyCountsDownBlocksAndCorrectPinRestores) {
    Iso7816Card card;
    EXPECT_EQ(Send(card, "00 20 00 01"), "63 C3");  // no data: tries left
    EXPECT_EQ(Send(card, kVerifyBad), "63 C2");
    EXPECT_EQ(Send(card, "00 20 00 01 02 31 32"), "63 C1");  // too short is a wrong PIN too
    EXPECT_EQ(Send(card, kVerifyGood), "90 00");
    EXPECT_EQ(card.PinTriesLeft(), 3);
    EXPECT_EQ(Send(card, "00 20 00 01"), "90 00");  // verified

    EXPECT_EQ(Send(card, kVerifyBad), "63 C2");
    EXPECT_EQ(Send(card, kVerifyBad), "63 C1");
    EXPECT_EQ(Send(card, kVerifyBad), "63 C0");
    EXPECT_EQ(Send(card, kVerifyGood), "69 83");
    EXPECT_EQ(Send(card, "00 20 00 01"), "69 83");
    card.Reset();  // blocking is persistent, unlike the security state
    EXPECT_EQ(Send(card, kVerifyGood), "69 83");
    EXPECT_EQ(Send(card, kSelectApp), "90 00");
    EXPECT_EQ(Send(card, kSelectSecret), "90 00");
    EXPECT_EQ(Send(card, "00 B0 00 00 01"), "69 82");
}

TEST(Iso7816Card, VerifyRefusesBadParametersWithoutUsingATry) {
    Iso7816Card card;
    EXPECT_EQ(Send(card, "00 20 00 02 04 31 32 33 34"), "6A 86");
    EXPECT_EQ(Send(card, "00 20 01 01 04 31 32 33 34"), "6A 86");
    EXPECT_EQ(Send(card, "00 20 00 01 09 31 32 33 34 35 36 37 38 39"), "67 00");
    EXPECT_EQ(Send(card, "00 20 00 01 04 31 32 33 34 00"), "67 00");
    EXPECT_EQ(card.PinTriesLeft(), 3);
}

TEST(Iso7816Card, ConfiguredPinAndTries) {
    Iso7816Card::Options o;
    o.pin = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    o.pinLength = 6;
    o.pinTries = 5;
    Iso7816Card card(o);
    EXPECT_EQ(Send(card, kVerifyGood), "63 C4");
    EXPECT_EQ(Send(card, "00 20 00 01 06 00 11 22 33 44 55"), "90 00");
    EXPECT_EQ(card.PinTriesLeft(), 5);
}

TEST(Iso7816Card, ResetClearsSecurityAndSelection) {
    Iso7816Card card;
    ASSERT_EQ(Send(card, kVerifyGood), "90 00");
    ASSERT_EQ(Send(card, kSelectApp), "90 00");
    ASSERT_EQ(Send(card, kSelectSecret), "90 00");
    ASSERT_EQ(Send(card, "00 B0 00 00 01"), "51 90 00");
    card.Reset();
    EXPECT_FALSE(card.PinVerified());
    EXPECT_EQ(Send(card, "00 B0 00 00 01"), "69 86");  // nothing selected after a reset
    EXPECT_EQ(Send(card, kSelectSecret), "6A 82");     // and the MF is the current DF
    EXPECT_EQ(Send(card, kSelectApp), "90 00");
    EXPECT_EQ(Send(card, kSelectSecret), "90 00");
    EXPECT_EQ(Send(card, "00 B0 00 00 01"), "69 82");
}

TEST(Iso7816Card, ChallengeIsReproducibleFromItsSeedAndChanges) {
    Iso7816Card a(Seeded(42)), b(Seeded(42)), c(Seeded(43));
    const std::string first = Send(a, "00 84 00 00 08");
    ASSERT_EQ(first.size(), std::string("00 00 00 00 00 00 00 00 90 00").size());
    EXPECT_EQ(first.substr(first.size() - 5), "90 00");
    EXPECT_EQ(Send(b, "00 84 00 00 08"), first);
    EXPECT_NE(Send(c, "00 84 00 00 08"), first);
    EXPECT_NE(Send(a, "00 84 00 00 08"), first);
    // Le 00 asks for 256 bytes.
    std::uint8_t out[Iso7816Card::kMaxResponse];
    const Bytes apdu = Hex("00 84 00 00 00");
    EXPECT_EQ(a.Transmit(apdu.data(), apdu.size(), out, sizeof out), 258u);
}

TEST(Iso7816Card, UnseededChallengesDifferBetweenCards) {
    Iso7816Card a, b;
    EXPECT_NE(Send(a, "00 84 00 00 10"), Send(b, "00 84 00 00 10"));
}

TEST(Iso7816Card, EchoCarriesTheLongestShortCommand) {
    Iso7816Card card;
    Bytes apdu = {0x00, Iso7816Card::kEchoInstruction, 0x00, 0x00, 0xFF};
    for (int i = 0; i < 255; ++i) apdu.push_back(static_cast<std::uint8_t>(255 - i));
    std::uint8_t out[Iso7816Card::kMaxResponse];
    ASSERT_EQ(card.Transmit(apdu.data(), apdu.size(), out, sizeof out), 257u);
    EXPECT_EQ(Bytes(out, out + 255), Bytes(apdu.begin() + 5, apdu.end()));
    EXPECT_EQ(ToHex(out + 255, 2), "90 00");
}

TEST(Iso7816Card, ResponseThatDoesNotFitBecomesAPlainStatusWord) {
    Iso7816Card card;
    const Bytes echo = Hex("00 EE 00 00 04 01 02 03 04");
    EXPECT_EQ(Send(card, echo, 6), "01 02 03 04 90 00");
    EXPECT_EQ(Send(card, echo, 5), "6F 00");
    EXPECT_EQ(Send(card, echo, 1), "");
}

TEST(Iso7816Card, ImageRoundTripKeepsContentsAndTries) {
    Iso7816Card card;
    ASSERT_EQ(Send(card, kSelectApp), "90 00");
    ASSERT_EQ(Send(card, kSelectData), "90 00");
    ASSERT_EQ(Send(card, "00 D6 01 00 03 C0 FF EE"), "90 00");
    ASSERT_EQ(Send(card, kVerifyBad), "63 C2");
    cards_test::ScratchFile file("iso");
    std::string error;
    ASSERT_TRUE(q8emu::SaveCardImage(card, file.path(), &error)) << error;

    Iso7816Card copy;
    ASSERT_TRUE(q8emu::LoadCardImage(copy, file.path(), &error)) << error;
    EXPECT_EQ(copy.PinTriesLeft(), 2);
    EXPECT_EQ(Send(copy, kSelectApp), "90 00");
    EXPECT_EQ(Send(copy, kSelectData), "90 00");
    EXPECT_EQ(Send(copy, "00 B0 00 FF 05"), "FF C0 FF EE 04 90 00");

    // A file of another size, or with more tries than the card allows, is refused.
    file.Write(Bytes(Iso7816Card::kImageSize - 1, 0));
    EXPECT_FALSE(q8emu::LoadCardImage(copy, file.path(), &error));
    Bytes image(Iso7816Card::kImageSize, 0);
    image.back() = 4;
    EXPECT_FALSE(copy.LoadImage(image.data(), image.size()));
    EXPECT_EQ(copy.PinTriesLeft(), 2);
}

}  // namespace
