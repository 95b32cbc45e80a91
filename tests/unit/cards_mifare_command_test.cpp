// The Mifare card commands as the reader receives them: INS, P1, P2 and the
// bytes after P2, answered with a status word and data.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cards/mifare_command.h"

namespace q8emu {
namespace {

// Sends raw Mifare commands to ExecuteMifareCommand and checks the status and the data that come
// back. Run and RunOn build the call and pack the outcome into a Reply, and VerifyTransport opens
// a sector with the all-0xFF key. The fixture's card and key store keep their state from one
// command to the next, so the order inside a test matters: a sector is authenticated before it is
// read, written or given a new key. The last test needs none of this and checks only how a status
// splits into two bytes.
struct Reply {
    MifareStatus status;
    std::vector<std::uint8_t> data;
};

class MifareCommandTest : public ::testing::Test {
protected:
    // `body`: the length byte and data exactly as they follow P2 in the frame.
    Reply Run(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
              std::initializer_list<std::uint8_t> body = {}) {
        return RunOn(&card_, ins, p1, p2, std::vector<std::uint8_t>(body));
    }
    // Takes the card as a pointer so that a test can pass a second card or null; the key store is
    // the fixture's in either case, as one reader would have it.
    Reply RunOn(MifareClassicCard* card, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                const std::vector<std::uint8_t>& body) {
        std::array<std::uint8_t, kMifareMaxReplyData> out{};
        // Starts nonzero so that a refusal which left the count unset would show up as data
        // instead of passing for an empty reply.
        std::size_t n = 99;
        const MifareStatus s = ExecuteMifareCommand(card, keys_, ins, p1, p2, body.data(),
                                                    body.size(), out.data(), out.size(), &n);
        return {s, std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(n))};
    }
    // Succeeds only while the chosen key of the sector is still six 0xFF bytes, so tests also use
    // it to show that a key has changed.
    Reply VerifyTransport(std::uint8_t p1, std::uint8_t sector) {
        return Run(kMifareVerifyKey, p1, sector, {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    }

    // A 1K card has sectors 0 to 15 with four blocks each; the limits tested below follow from
    // that.
    MifareClassicCard card_{MifareCardSize::Classic1K, {0x01, 0x02, 0x03, 0x04}};
    MifareKeyStore keys_;
};

// Tries each key under both selectors, so a swapped mapping of P1 to key A and key B could not
// pass.
TEST_F(MifareCommandTest, SelectorOneIsKeyAAndZeroIsKeyB) {
    // Give sector 1 distinct keys: A = A0.., B = B0.. (key B kept secret).
    ASSERT_EQ(VerifyTransport(0x01, 1).status, MifareStatus::Ok);
    ASSERT_EQ(card_.AuthenticatedKey(), std::optional<MifareKeyType>(MifareKeyType::A));
    // P1 is the sector and P2 the block within it. Block 3 is the sector trailer: six bytes of key
    // A, four access bytes, six bytes of key B. On Mifare Classic a key B that the access bits
    // leave readable cannot authenticate, so these bits must hide it for the checks below to work.
    ASSERT_EQ(Run(kMifareWriteBlocks, 1, 3,
                  {16, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x08, 0x77, 0x8F, 0x69, 0xB0, 0xB1, 0xB2,
                   0xB3, 0xB4, 0xB5})
                  .status,
              MifareStatus::Ok);

    const std::initializer_list<std::uint8_t> a = {6, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const std::initializer_list<std::uint8_t> b = {6, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    EXPECT_EQ(Run(kMifareVerifyKey, 0x01, 1, a).status, MifareStatus::Ok);
    EXPECT_EQ(card_.AuthenticatedKey(), std::optional<MifareKeyType>(MifareKeyType::A));
    EXPECT_EQ(Run(kMifareVerifyKey, 0x00, 1, a).status, MifareStatus::NotAuthenticated);
    EXPECT_EQ(Run(kMifareVerifyKey, 0x00, 1, b).status, MifareStatus::Ok);
    EXPECT_EQ(card_.AuthenticatedKey(), std::optional<MifareKeyType>(MifareKeyType::B));
    EXPECT_EQ(Run(kMifareVerifyKey, 0x01, 1, b).status, MifareStatus::NotAuthenticated);
    // The key bytes are right for key A, so only the selector can cause this refusal.
    EXPECT_EQ(Run(kMifareVerifyKey, 0x02, 1, a).status, MifareStatus::WrongSelector);
}

// A verify that fails for its length, its selector or its key also drops the authentication that
// was there before.
TEST_F(MifareCommandTest, VerifyThatCannotRunLeavesNothingAuthenticated) {
    struct Case {
        std::vector<std::uint8_t> body;
        std::uint8_t p1;
        MifareStatus status;
    };
    const Case cases[] = {
        {{6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x01, MifareStatus::WrongLength},  // 5 key bytes
        {{6}, 0x01, MifareStatus::WrongLength},                                // length byte only
        {{}, 0x01, MifareStatus::WrongLength},
        {{6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x07, MifareStatus::WrongSelector},
        {{6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0x01, MifareStatus::NotAuthenticated},
    };
    for (const Case& c : cases) {
        // Authenticates anew in each round; otherwise the later rows would have nothing to lose
        // and would prove nothing.
        ASSERT_EQ(VerifyTransport(0x01, 2).status, MifareStatus::Ok);
        EXPECT_EQ(RunOn(&card_, kMifareVerifyKey, c.p1, 2, c.body).status, c.status);
        EXPECT_FALSE(card_.AuthenticatedSector().has_value());
        EXPECT_EQ(Run(kMifareReadBlocks, 2, 0).status, MifareStatus::NotAuthenticated);
    }
    // Sector 16 is the first one past the end of a 1K card.
    EXPECT_EQ(VerifyTransport(0x01, 16).status, MifareStatus::OutOfRange);
}

TEST_F(MifareCommandTest, ReadLengthByteSelectsBytesFromTheBlockOn) {
    ASSERT_EQ(VerifyTransport(0x01, 4).status, MifareStatus::Ok);
    // The body is the length byte 32, then 0x40 to 0x5F. Written from block 1 on, it fills blocks
    // 1 and 2.
    std::vector<std::uint8_t> write = {32};
    for (std::uint8_t i = 0; i < 32; ++i) write.push_back(static_cast<std::uint8_t>(0x40 + i));
    ASSERT_EQ(RunOn(&card_, kMifareWriteBlocks, 4, 1, write).status, MifareStatus::Ok);

    const Reply one = Run(kMifareReadBlocks, 4, 1);  // no length byte: one block
    ASSERT_EQ(one.status, MifareStatus::Ok);
    // Skips the length byte at index 0, leaving the 16 bytes of block 1.
    EXPECT_EQ(one.data, std::vector<std::uint8_t>(write.begin() + 1, write.begin() + 17));
    // A length of zero means the same as no length byte: one whole block.
    EXPECT_EQ(Run(kMifareReadBlocks, 4, 1, {0}).data, one.data);
    const Reply two = Run(kMifareReadBlocks, 4, 1, {32});
    ASSERT_EQ(two.status, MifareStatus::Ok);
    EXPECT_EQ(two.data, std::vector<std::uint8_t>(write.begin() + 1, write.end()));
    // A read may end inside a block. Block 2 begins with the 17th byte written, 0x40 + 16 = 0x50.
    const Reply part = Run(kMifareReadBlocks, 4, 2, {3});
    EXPECT_EQ(part.data, (std::vector<std::uint8_t>{0x50, 0x51, 0x52}));

    // 48 bytes would end exactly with block 3; the 49th falls into a block the sector does not
    // have.
    const Reply past = Run(kMifareReadBlocks, 4, 1, {49});  // blocks 1..4: one too many
    EXPECT_EQ(past.status, MifareStatus::WrongLength);
    EXPECT_TRUE(past.data.empty());
    EXPECT_EQ(Run(kMifareReadBlocks, 4, 1, {16, 0}).status, MifareStatus::WrongLength);
    // Here the starting block itself does not exist, which gives a different status from a valid
    // start with too long a read.
    EXPECT_EQ(Run(kMifareReadBlocks, 4, 4).status, MifareStatus::OutOfRange);
}

TEST_F(MifareCommandTest, WriteNeedsALengthByteMatchingWholeBlocks) {
    ASSERT_EQ(VerifyTransport(0x01, 4).status, MifareStatus::Ok);
    std::vector<std::uint8_t> block(16, 0x77);
    // Takes the length byte and the number of data bytes separately so that the two can disagree.
    auto with = [&](std::uint8_t lengthByte, std::size_t count) {
        std::vector<std::uint8_t> body = {lengthByte};
        body.insert(body.end(), block.begin(), block.begin() + static_cast<long>(count));
        return RunOn(&card_, kMifareWriteBlocks, 4, 0, body).status;
    };
    EXPECT_EQ(with(16, 15), MifareStatus::WrongLength);
    EXPECT_EQ(with(15, 16), MifareStatus::WrongLength);
    // Length byte and data agree here, but 15 bytes are not a whole block.
    EXPECT_EQ(with(15, 15), MifareStatus::WrongLength);
    EXPECT_EQ(Run(kMifareWriteBlocks, 4, 0).status, MifareStatus::WrongLength);
    // The block still reads as zeros, so none of the refused writes stored a part of its data.
    EXPECT_EQ(Run(kMifareReadBlocks, 4, 0).data, std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(with(16, 16), MifareStatus::Ok);
    EXPECT_EQ(Run(kMifareReadBlocks, 4, 0).data, block);
}

TEST_F(MifareCommandTest, ValuesTravelLeastSignificantByteFirst) {
    ASSERT_EQ(VerifyTransport(0x01, 1).status, MifareStatus::Ok);
    ASSERT_EQ(Run(kMifareInitValue, 1, 2, {4, 0x78, 0x56, 0x34, 0x12}).status, MifareStatus::Ok);
    // A value block holds the value, its complement, the value again, then the block address
    // alternating with its complement. The address counts from the start of the card: sector 1,
    // block 2 is 1 * 4 + 2 = 6, and the complement of 0x06 is 0xF9.
    EXPECT_EQ(Run(kMifareReadBlocks, 1, 2).data,
              (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED, 0x78, 0x56,
                                         0x34, 0x12, 0x06, 0xF9, 0x06, 0xF9}));
    // 0x12345678 + 0x01000010 = 0x13345688, and taking away 8 leaves 0x13345680, which is read
    // back as 80 56 34 13.
    ASSERT_EQ(Run(kMifareIncrement, 1, 2, {4, 0x10, 0x00, 0x00, 0x01}).status, MifareStatus::Ok);
    ASSERT_EQ(Run(kMifareDecrement, 1, 2, {4, 0x08, 0x00, 0x00, 0x00}).status, MifareStatus::Ok);
    const Reply value = Run(kMifareReadValue, 1, 2);
    ASSERT_EQ(value.status, MifareStatus::Ok);
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{0x80, 0x56, 0x34, 0x13}));
    EXPECT_EQ(Run(kMifareReadValue, 1, 2, {4}).data, value.data);

    EXPECT_EQ(Run(kMifareIncrement, 1, 2, {4, 1, 0, 0}).status, MifareStatus::WrongLength);
    // The length byte matches the data this time, but an amount must be four bytes.
    EXPECT_EQ(Run(kMifareIncrement, 1, 2, {3, 1, 0, 0}).status, MifareStatus::WrongLength);
    EXPECT_EQ(Run(kMifareReadValue, 1, 2, {16}).status, MifareStatus::WrongLength);
    // Block 0 was never initialised as a value, so it lacks the complement that a value block
    // needs.
    const Reply notValue = Run(kMifareReadValue, 1, 0);
    EXPECT_EQ(notValue.status, MifareStatus::NotValueBlock);
    EXPECT_TRUE(notValue.data.empty());
}

TEST_F(MifareCommandTest, LoadAuthenticatesWithTheDownloadedKeyWhichOutlivesTheCard) {
    EXPECT_EQ(Run(kMifareLoadKey, 0x01, 3).status, MifareStatus::KeyNotLoaded);
    ASSERT_EQ(Run(kMifareDownloadKey, 0x01, 3, {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).status,
              MifareStatus::Ok);
    // Deliberately not the card's key B: a download is stored without being tried on the card, and
    // the mismatch shows only when the key is loaded.
    ASSERT_EQ(Run(kMifareDownloadKey, 0x00, 3, {6, 1, 2, 3, 4, 5, 6}).status, MifareStatus::Ok);
    EXPECT_EQ(keys_.Find(3, MifareKeyType::B),
              std::optional<MifareKey>(MifareKey{1, 2, 3, 4, 5, 6}));

    EXPECT_EQ(Run(kMifareLoadKey, 0x01, 3).status, MifareStatus::Ok);
    EXPECT_EQ(card_.AuthenticatedSector(), std::optional<std::uint8_t>(3));
    EXPECT_EQ(Run(kMifareLoadKey, 0x00, 3).status, MifareStatus::NotAuthenticated);  // wrong B
    EXPECT_FALSE(card_.AuthenticatedSector().has_value());
    // Authenticates again so that the next refusal, for a sector without a stored key, has
    // something to drop.
    ASSERT_EQ(Run(kMifareLoadKey, 0x01, 3).status, MifareStatus::Ok);
    EXPECT_EQ(Run(kMifareLoadKey, 0x01, 4).status, MifareStatus::KeyNotLoaded);
    EXPECT_FALSE(card_.AuthenticatedSector().has_value());
    EXPECT_EQ(Run(kMifareLoadKey, 0x01, 3, {6}).status, MifareStatus::WrongLength);

    // Another card in the field, same reader: the stored key still serves.
    MifareClassicCard other(MifareCardSize::Classic4K, {9, 9, 9, 9});
    EXPECT_EQ(RunOn(&other, kMifareLoadKey, 0x01, 3, {}).status, MifareStatus::Ok);
    EXPECT_EQ(other.AuthenticatedSector(), std::optional<std::uint8_t>(3));

    EXPECT_EQ(Run(kMifareDownloadKey, 0x01, 40, {6, 1, 2, 3, 4, 5, 6}).status,
              MifareStatus::OutOfRange);
    EXPECT_EQ(Run(kMifareDownloadKey, 0x01, 39, {5, 1, 2, 3, 4, 5}).status,
              MifareStatus::WrongLength);
    EXPECT_EQ(Run(kMifareDownloadKey, 0x05, 39, {6, 1, 2, 3, 4, 5, 6}).status,
              MifareStatus::WrongSelector);
    // Neither of the refused downloads for sector 39 may leave a key behind.
    EXPECT_FALSE(keys_.Find(39, MifareKeyType::A).has_value());
}

// The new key replaces key A only. The three refusals at the start do not end the authentication,
// since the update that follows succeeds without another verify.
TEST_F(MifareCommandTest, UpdateKeyChangesTheAuthenticatingKey) {
    ASSERT_EQ(VerifyTransport(0x01, 6).status, MifareStatus::Ok);
    // Selector 1, which means key A elsewhere, is refused here; the accepted call passes 0.
    EXPECT_EQ(Run(kMifareUpdateKey, 0x01, 6, {6, 1, 2, 3, 4, 5, 6}).status,
              MifareStatus::WrongSelector);
    EXPECT_EQ(Run(kMifareUpdateKey, 0x00, 6, {6, 1, 2, 3, 4, 5}).status, MifareStatus::WrongLength);
    // Sector 7 is refused because the authentication covers sector 6 alone.
    EXPECT_EQ(Run(kMifareUpdateKey, 0x00, 7, {6, 1, 2, 3, 4, 5, 6}).status,
              MifareStatus::NotAuthenticated);
    ASSERT_EQ(Run(kMifareUpdateKey, 0x00, 6, {6, 1, 2, 3, 4, 5, 6}).status, MifareStatus::Ok);
    EXPECT_EQ(VerifyTransport(0x01, 6).status, MifareStatus::NotAuthenticated);
    EXPECT_EQ(Run(kMifareVerifyKey, 0x01, 6, {6, 1, 2, 3, 4, 5, 6}).status, MifareStatus::Ok);
    EXPECT_EQ(VerifyTransport(0x00, 6).status, MifareStatus::Ok);  // key B untouched
}

TEST_F(MifareCommandTest, WithoutACardOnlyTheKeyStoreAnswers) {
    EXPECT_EQ(RunOn(nullptr, kMifareReadBlocks, 1, 0, {}).status, MifareStatus::NoCard);
    EXPECT_EQ(
        RunOn(nullptr, kMifareVerifyKey, 0x01, 1, {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).status,
        MifareStatus::NoCard);
    // Downloading a key touches only the reader's store, so it works with no card present.
    EXPECT_EQ(
        RunOn(nullptr, kMifareDownloadKey, 0x01, 1, {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).status,
        MifareStatus::Ok);
    EXPECT_TRUE(keys_.Find(1, MifareKeyType::A).has_value());
    // An unknown instruction is reported as such even without a card, so that check wins over
    // NoCard.
    EXPECT_EQ(RunOn(nullptr, 0xA4, 0, 0, {}).status, MifareStatus::UnknownInstruction);
    EXPECT_EQ(Run(0xA4, 0, 0).status, MifareStatus::UnknownInstruction);
}

// Sw1 is the high byte of the status and Sw2 the low one: AccessDenied is 6F 02 on the wire.
TEST(MifareStatusWords, SplitIntoTheBytesOnTheWire) {
    EXPECT_EQ(Sw1(MifareStatus::Ok), 0x90);
    EXPECT_EQ(Sw2(MifareStatus::Ok), 0x00);
    EXPECT_EQ(Sw1(MifareStatus::AccessDenied), 0x6F);
    EXPECT_EQ(Sw2(MifareStatus::AccessDenied), 0x02);
    EXPECT_EQ(Sw1(MifareStatus::NotValueBlock), 0x69);
    EXPECT_EQ(Sw2(MifareStatus::NotValueBlock), 0x81);
}

}  // namespace
}  // namespace q8emu
