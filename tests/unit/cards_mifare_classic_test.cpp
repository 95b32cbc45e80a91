// The Mifare Classic card model through its own API: access conditions,
// authentication, value blocks, the 4K layout and dumps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cards/mifare_classic.h"

namespace q8emu {
namespace {

using Block = std::array<std::uint8_t, 16>;

// The two keys differ from each other and from the transport key in all bytes, so a successful
// authentication shows which key a sector really holds.
constexpr MifareKey kKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr MifareKey kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
constexpr MifareUid kUid = {0x11, 0x22, 0x33, 0x44};

// Builds the 16 trailer bytes: key A in 0..5, access bytes in 6..8, the general purpose byte in 9
// and key B in 10..15. The first three conditions are for the data block groups, the fourth for
// the trailer itself.
Block Trailer(const MifareKey& a, const MifareAccessConditions& conditions, std::uint8_t gpb,
              const MifareKey& b) {
    Block t{};
    const auto access = EncodeMifareAccess(conditions);
    for (std::size_t i = 0; i < 6; ++i) t[i] = a[i];
    for (std::size_t i = 0; i < 3; ++i) t[6 + i] = access[i];
    t[9] = gpb;
    for (std::size_t i = 0; i < 6; ++i) t[10 + i] = b[i];
    return t;
}

// Raw 16 bytes of a block from the dump, whatever the access bits say.
Block Raw(const MifareClassicCard& card, std::uint8_t sector, std::uint8_t block) {
    const auto dump = card.Dump();
    Block b{};
    // A block is 16 bytes, so its card-wide number times 16 is its offset in the dump. The checked
    // at() below throws if a test asks for a block that the card does not have.
    const std::size_t at = card.AbsoluteBlock(sector, block) * 16;
    for (std::size_t i = 0; i < 16; ++i) b[i] = dump.at(at + i);
    return b;
}

// Gives a sector in transport configuration new keys and conditions.
void Configure(MifareClassicCard& card, std::uint8_t sector,
               const MifareAccessConditions& conditions) {
    // The sector must still have its transport key. ASSERT only leaves this helper, so after a
    // failure here the calling test runs on with an unconfigured sector.
    ASSERT_EQ(card.Authenticate(sector, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    const Block t = Trailer(kKeyA, conditions, 0x69, kKeyB);
    // The trailer is the last block of its sector: 3 in a small sector, 15 in a large one.
    const auto trailerBlock = static_cast<std::uint8_t>(card.BlocksInSector(sector) - 1);
    ASSERT_EQ(card.WriteBlocks(sector, trailerBlock, t.data(), t.size()), MifareStatus::Ok);
    // The session was opened with the old key. Ending it makes each caller authenticate with the
    // new keys and so test the new conditions.
    card.Deauthenticate();
}

const MifareKey& KeyOf(MifareKeyType type) { return type == MifareKeyType::A ? kKeyA : kKeyB; }

// The rights tables name the permitted keys by letter. "-" contains neither letter and so allows
// nobody.
bool Allows(const char* who, MifareKeyType type) {
    return std::string(who).find(type == MifareKeyType::A ? 'A' : 'B') != std::string::npos;
}

// Fits operations where missing rights are the only possible reason for a refusal.
MifareStatus Expect(const char* who, MifareKeyType type) {
    return Allows(who, type) ? MifareStatus::Ok : MifareStatus::AccessDenied;
}

// ---------------------------------------------------------------- access bytes

TEST(MifareAccessBytes, TransportBytesGiveDataBlocks000AndTrailer001) {
    const auto c = DecodeMifareAccess(kMifareTransportAccess.data());
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, (MifareAccessConditions{0, 0, 0, 1}));
}

TEST(MifareAccessBytes, KnownLayoutsEncodeAsOnTheCard) {
    // Value-block sector (110 for the data, 011 for the trailer) and a sector
    // with every group on a different condition.
    EXPECT_EQ(EncodeMifareAccess({6, 6, 6, 3}), (std::array<std::uint8_t, 3>{0x08, 0x77, 0x8F}));
    // Byte 6 holds inverted C2 and C1, byte 7 holds C1 and inverted C3, byte 8 holds C3 and C2,
    // high nibble first. Here only C3 of the trailer is set, so the C3 nibble is 8: FF, 07, 80.
    EXPECT_EQ(EncodeMifareAccess({0, 0, 0, 1}), (std::array<std::uint8_t, 3>{0xFF, 0x07, 0x80}));
    // 4, 2 and 1 set C1, C2 and C3 for one data group each, and 7 sets all three for the trailer.
    // The nibbles are C1 = 9, C2 = A and C3 = C, with inverses 6, 5 and 3, which gives 56 93 CA.
    EXPECT_EQ(EncodeMifareAccess({4, 2, 1, 7}), (std::array<std::uint8_t, 3>{0x56, 0x93, 0xCA}));
}

TEST(MifareAccessBytes, EveryConditionSetRoundTripsAndAnyFlippedBitIsRefused) {
    // Four groups of three bits make 8 * 8 * 8 * 8 = 4096 combinations, so the loop is exhaustive.
    for (unsigned n = 0; n < 4096; ++n) {
        const MifareAccessConditions c = {
            static_cast<std::uint8_t>(n & 7), static_cast<std::uint8_t>(n >> 3 & 7),
            static_cast<std::uint8_t>(n >> 6 & 7), static_cast<std::uint8_t>(n >> 9 & 7)};
        auto bytes = EncodeMifareAccess(c);
        ASSERT_EQ(DecodeMifareAccess(bytes.data()), c) << n;
        // Each condition bit is stored once plain and once inverted, so a single flip always
        // breaks one pair.
        for (unsigned bit = 0; bit < 24; ++bit) {
            auto broken = bytes;
            broken[bit / 8] = static_cast<std::uint8_t>(broken[bit / 8] ^ (1U << (bit % 8)));
            ASSERT_FALSE(DecodeMifareAccess(broken.data()).has_value()) << n << " bit " << bit;
        }
    }
}

// ------------------------------------------------------------ data block rights

struct DataRow {
    // The condition is C1 C2 C3 read as a binary number, C1 highest. The strings list the keys
    // that may do each operation.
    std::uint8_t condition;
    const char* read;
    const char* write;
    const char* increment;
    const char* decrement;
};

// The card's data block table ("-" never).
constexpr DataRow kDataRows[] = {
    {0b000, "AB", "AB", "AB", "AB"}, {0b010, "AB", "-", "-", "-"},  {0b100, "AB", "B", "-", "-"},
    {0b110, "AB", "B", "B", "AB"},   {0b001, "AB", "-", "-", "AB"}, {0b011, "B", "B", "-", "-"},
    {0b101, "B", "-", "-", "-"},     {0b111, "-", "-", "-", "-"},
};

// Each row is tried with both keys. The operations are spread over the sector so that they do not
// disturb each other: block 1 takes the plain write, block 2 the increment, and block 0 the reads
// and the decrement.
TEST(MifareDataAccess, EachConditionAllowsExactlyItsOperations) {
    for (const DataRow& row : kDataRows) {
        for (MifareKeyType type : {MifareKeyType::A, MifareKeyType::B}) {
            SCOPED_TRACE("condition " + std::to_string(row.condition) +
                         (type == MifareKeyType::A ? " key A" : " key B"));
            // A new card for each key, because Configure needs a sector that still has the
            // transport key.
            MifareClassicCard card(MifareCardSize::Classic1K, kUid);
            ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kMifareTransportKey),
                      MifareStatus::Ok);
            // The value blocks must be set up before Configure. Afterwards the conditions may
            // forbid it, as 111 does for both keys.
            for (std::uint8_t b = 0; b < 3; ++b)
                ASSERT_EQ(card.InitializeValue(1, b, 100), MifareStatus::Ok);
            // Trailer 011 keeps key B secret, so key B is a real key here.
            Configure(card, 1, {row.condition, row.condition, row.condition, 0b011});
            ASSERT_EQ(card.Authenticate(1, type, KeyOf(type)), MifareStatus::Ok);

            std::array<std::uint8_t, 16> out{};
            std::size_t n = 0;
            EXPECT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n),
                      Expect(row.read, type));

            Block other{};
            other.fill(0x5A);
            const Block before1 = Raw(card, 1, 1);
            EXPECT_EQ(card.WriteBlocks(1, 1, other.data(), 16), Expect(row.write, type));
            // The dump is compared as well as the status, so a write that is refused but still
            // changes the block would be caught.
            EXPECT_EQ(Raw(card, 1, 1), Allows(row.write, type) ? other : before1);

            EXPECT_EQ(card.IncrementValue(1, 2, 5), Expect(row.increment, type));
            // Byte 0 is the lowest byte of the value. 100 + 5 stays below 256, so this one byte
            // shows the whole change.
            EXPECT_EQ(Raw(card, 1, 2)[0], Allows(row.increment, type) ? 105 : 100);
            EXPECT_EQ(card.DecrementValue(1, 0, 7), Expect(row.decrement, type));
            EXPECT_EQ(Raw(card, 1, 0)[0], Allows(row.decrement, type) ? 93 : 100);
            std::uint32_t value = 0;
            // This read follows the decrement, so it sees 100 - 7 = 93 where that was allowed and
            // 100 where it was not. A refused read must leave value at its initial 0.
            EXPECT_EQ(card.ReadValue(1, 0, &value), Expect(row.read, type));
            EXPECT_EQ(value,
                      Allows(row.read, type) ? (Allows(row.decrement, type) ? 93U : 100U) : 0U);
        }
    }
}

// --------------------------------------------------------------- trailer rights

struct TrailerRow {
    // There is no column for reading key A, since no condition permits it. The access columns also
    // govern the general purpose byte.
    std::uint8_t condition;
    const char* writeKeyA;
    const char* readAccess;
    const char* writeAccess;
    const char* readKeyB;
    const char* writeKeyB;
};

// In the rows where key B can be read (000, 010 and 001) no column names B: a readable key B has
// no rights of its own.
constexpr TrailerRow kTrailerRows[] = {
    {0b000, "A", "A", "-", "A", "A"},  {0b010, "-", "A", "-", "A", "-"},
    {0b100, "B", "AB", "-", "-", "B"}, {0b110, "-", "AB", "-", "-", "-"},
    {0b001, "A", "A", "A", "A", "A"},  {0b011, "B", "AB", "B", "-", "B"},
    {0b101, "-", "AB", "B", "-", "-"}, {0b111, "-", "AB", "-", "-", "-"},
};

TEST(MifareTrailerAccess, EachConditionShowsAndChangesExactlyItsParts) {
    constexpr MifareKey kNewA = {1, 2, 3, 4, 5, 6};
    constexpr MifareKey kNewB = {7, 8, 9, 10, 11, 12};
    for (const TrailerRow& row : kTrailerRows) {
        for (MifareKeyType type : {MifareKeyType::A, MifareKeyType::B}) {
            SCOPED_TRACE("condition " + std::to_string(row.condition) +
                         (type == MifareKeyType::A ? " key A" : " key B"));
            MifareClassicCard card(MifareCardSize::Classic1K, kUid);
            // The data blocks stay at 000, so only the trailer condition changes from row to row.
            const MifareAccessConditions conditions = {0, 0, 0, row.condition};
            Configure(card, 1, conditions);
            const Block stored = Trailer(kKeyA, conditions, 0x69, kKeyB);
            ASSERT_EQ(card.Authenticate(1, type, KeyOf(type)), MifareStatus::Ok);

            // Reading: key A always reads as zeros; a part this key may not read too.
            const bool anyRead = Allows(row.readAccess, type) || Allows(row.readKeyB, type);
            Block seen{};
            // The pattern tells a hidden part, which must come back as zeros, from bytes that the
            // read never filled in.
            seen.fill(0xEE);
            std::size_t n = 0;
            ASSERT_EQ(card.ReadBlocks(1, 3, 16, seen.data(), seen.size(), &n),
                      anyRead ? MifareStatus::Ok : MifareStatus::AccessDenied);
            if (anyRead) {
                // Bytes 0..5 stay zero in the expectation because key A is hidden from both keys.
                Block expected{};
                for (std::size_t i = 6; i < 10; ++i)
                    expected[i] = Allows(row.readAccess, type) ? stored[i] : 0;
                for (std::size_t i = 10; i < 16; ++i)
                    expected[i] = Allows(row.readKeyB, type) ? stored[i] : 0;
                EXPECT_EQ(seen, expected);
            }

            // Writing: each part is taken only where this key may write it.
            const Block fresh = Trailer(kNewA, conditions, 0x42, kNewB);
            const bool anyWrite = Allows(row.writeKeyA, type) || Allows(row.writeAccess, type) ||
                                  Allows(row.writeKeyB, type);
            // One writable part is enough for Ok, so Ok does not mean that the whole trailer was
            // taken. Under 000 key A replaces both keys, while the new byte 9 is silently ignored.
            EXPECT_EQ(card.WriteBlocks(1, 3, fresh.data(), 16),
                      anyWrite ? MifareStatus::Ok : MifareStatus::AccessDenied);
            const Block after = Raw(card, 1, 3);
            Block expected = stored;
            if (Allows(row.writeKeyA, type))
                for (std::size_t i = 0; i < 6; ++i) expected[i] = fresh[i];
            // The new trailer carries the same conditions, so bytes 6..8 are equal either way and
            // only byte 9 can show that the access part was written.
            if (Allows(row.writeAccess, type)) expected[9] = 0x42;
            if (Allows(row.writeKeyB, type))
                for (std::size_t i = 10; i < 16; ++i) expected[i] = fresh[i];
            EXPECT_EQ(after, expected);
        }
    }
}

TEST(MifareTrailerAccess, ReadableKeyBAuthenticatesButOpensNothing) {
    // These are the three trailer conditions under which key A can read key B.
    for (std::uint8_t condition : {0b000, 0b010, 0b001}) {
        SCOPED_TRACE(std::to_string(condition));
        MifareClassicCard card(MifareCardSize::Classic1K, kUid);
        Configure(card, 1, {0, 0, 0, condition});
        // Authentication itself succeeds; the refusals come later, operation by operation, even
        // though data condition 000 lists both keys.
        ASSERT_EQ(card.Authenticate(1, MifareKeyType::B, kKeyB), MifareStatus::Ok);
        std::array<std::uint8_t, 16> out{};
        std::size_t n = 0;
        EXPECT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n),
                  MifareStatus::AccessDenied);
        EXPECT_EQ(card.WriteBlocks(1, 0, out.data(), 16), MifareStatus::AccessDenied);
        EXPECT_EQ(card.InitializeValue(1, 1, 1), MifareStatus::AccessDenied);
        EXPECT_EQ(card.ChangeKey(1, kKeyA), MifareStatus::AccessDenied);
        // Key A still opens the same blocks (data condition 000).
        ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kKeyA), MifareStatus::Ok);
        EXPECT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n), MifareStatus::Ok);
    }
}

TEST(MifareTrailerAccess, AccessBytesThatContradictTheirCopiesAreNotWritten) {
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    ASSERT_EQ(card.Authenticate(2, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    // Kept to show that a rejected trailer is rejected as a whole, not just its access bytes.
    const Block before = Raw(card, 2, 3);
    Block bad = Trailer(kKeyA, {0, 0, 0, 1}, 0x69, kKeyB);
    bad[7] ^= 0x10;  // C1 of block 0 now equals its inverted copy
    EXPECT_EQ(card.WriteBlocks(2, 3, bad.data(), 16), MifareStatus::InvalidAccessBits);
    // The bad trailer also carried new keys that this session may write. They must not be stored
    // before the access bytes have been checked.
    EXPECT_EQ(Raw(card, 2, 3), before);  // keys untouched as well

    // Where the access bits may not be written, their bytes are ignored.
    Configure(card, 2, {0, 0, 0, 0b000});
    ASSERT_EQ(card.Authenticate(2, MifareKeyType::A, kKeyA), MifareStatus::Ok);
    // The keys change places here, so the final comparison shows that both were really written.
    Block ignored = Trailer(kKeyB, {0, 0, 0, 1}, 0x69, kKeyA);
    // With zeros the plain and inverted copies agree, which is invalid. The write can only succeed
    // if these three bytes are not examined.
    ignored[6] = ignored[7] = ignored[8] = 0;
    EXPECT_EQ(card.WriteBlocks(2, 3, ignored.data(), 16), MifareStatus::Ok);
    // Condition 000 lets key A write both keys but not the access part, so the old access bytes
    // remain.
    EXPECT_EQ(Raw(card, 2, 3), Trailer(kKeyB, {0, 0, 0, 0b000}, 0x69, kKeyA));
}

TEST(MifareTrailerAccess, SectorWithBrokenAccessBytesIsLocked) {
    std::vector<std::uint8_t> dump = MifareClassicCard(MifareCardSize::Classic1K, kUid).Dump();
    // The offset is block 11 * 16 + 8 = 184. The flip turns 80 into 81, which sets C2 of block 0
    // while its inverted copy in byte 6 still says 0.
    dump[(2 * 4 + 3) * 16 + 8] ^= 0x01;  // sector 2 trailer, byte 8
    auto card = MifareClassicCard::FromDump(dump.data(), dump.size());
    // Loading does not reject contradictory access bytes. The damage only shows when the sector is
    // used.
    ASSERT_TRUE(card.has_value());
    // The keys still authenticate, but no operation on the sector is granted afterwards.
    ASSERT_EQ(card->Authenticate(2, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    std::array<std::uint8_t, 16> out{};
    std::size_t n = 0;
    EXPECT_EQ(card->ReadBlocks(2, 0, 16, out.data(), out.size(), &n), MifareStatus::AccessDenied);
    EXPECT_EQ(card->ReadBlocks(2, 3, 16, out.data(), out.size(), &n), MifareStatus::AccessDenied);
    EXPECT_EQ(card->WriteBlocks(2, 0, out.data(), 16), MifareStatus::AccessDenied);
    EXPECT_EQ(card->ChangeKey(2, kKeyA), MifareStatus::AccessDenied);
    // The lock concerns the damaged sector alone; its neighbour works as before.
    ASSERT_EQ(card->Authenticate(1, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    EXPECT_EQ(card->ReadBlocks(1, 0, 16, out.data(), out.size(), &n), MifareStatus::Ok);
}

TEST(MifareManufacturerBlock, ReadableButNeverWritten) {
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    ASSERT_EQ(card.Authenticate(0, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    const Block before = Raw(card, 0, 0);
    Block data{};
    // The transport conditions would allow this write, so the refusal comes from a separate rule
    // for block 0 of sector 0.
    EXPECT_EQ(card.WriteBlocks(0, 0, data.data(), 16), MifareStatus::AccessDenied);
    std::array<std::uint8_t, 32> two{};
    EXPECT_EQ(card.WriteBlocks(0, 0, two.data(), 32), MifareStatus::AccessDenied);
    EXPECT_EQ(card.InitializeValue(0, 0, 5), MifareStatus::AccessDenied);
    // The block is not in value format either, but the answer is AccessDenied: rights are judged
    // before the format.
    EXPECT_EQ(card.IncrementValue(0, 0, 5), MifareStatus::AccessDenied);
    EXPECT_EQ(Raw(card, 0, 0), before);
    // Block 1 is writable by itself, so a multi-block write has to check all its blocks before it
    // stores the first one.
    EXPECT_EQ(Raw(card, 0, 1), Block{});  // the refused two-block write left block 1 alone
    std::size_t n = 0;
    ASSERT_EQ(card.ReadBlocks(0, 0, 16, data.data(), data.size(), &n), MifareStatus::Ok);
    EXPECT_EQ(data, before);
}

// --------------------------------------------------------------- authentication

TEST(MifareAuthentication, WrongKeyFailsAndClearsTheSession) {
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    std::array<std::uint8_t, 16> out{};
    std::size_t n = 0;
    ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    ASSERT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n), MifareStatus::Ok);

    // A failed attempt also ends the session that was open before it, even for the same sector.
    EXPECT_EQ(card.Authenticate(1, MifareKeyType::A, kKeyA), MifareStatus::NotAuthenticated);
    EXPECT_FALSE(card.AuthenticatedSector().has_value());
    EXPECT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n),
              MifareStatus::NotAuthenticated);

    // The session is opened again so that the next failure has something to clear.
    ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    // A 1K card has sectors 0..15. An attempt on a missing sector drops the open session just as a
    // wrong key does.
    EXPECT_EQ(card.Authenticate(16, MifareKeyType::A, kMifareTransportKey),
              MifareStatus::OutOfRange);
    EXPECT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n),
              MifareStatus::NotAuthenticated);
}

TEST(MifareAuthentication, OnlyTheAuthenticatedSectorIsOpen) {
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    std::array<std::uint8_t, 16> out{};
    std::size_t n = 0;
    EXPECT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n),
              MifareStatus::NotAuthenticated);
    ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    // Only one sector can be open at a time, so this success closes sector 1. It also shows that
    // key B starts out as the transport key.
    ASSERT_EQ(card.Authenticate(2, MifareKeyType::B, kMifareTransportKey), MifareStatus::Ok);
    EXPECT_EQ(card.AuthenticatedSector(), std::optional<std::uint8_t>(2));
    EXPECT_EQ(card.ReadBlocks(1, 0, 16, out.data(), out.size(), &n),
              MifareStatus::NotAuthenticated);
    EXPECT_EQ(card.WriteBlocks(1, 0, out.data(), 16), MifareStatus::NotAuthenticated);
    EXPECT_EQ(card.InitializeValue(1, 0, 1), MifareStatus::NotAuthenticated);
    // The missing session is reported even though there is no place to store a value.
    EXPECT_EQ(card.ReadValue(1, 0, nullptr), MifareStatus::NotAuthenticated);
    EXPECT_EQ(card.DecrementValue(1, 0, 1), MifareStatus::NotAuthenticated);
    EXPECT_EQ(card.ChangeKey(1, kKeyA), MifareStatus::NotAuthenticated);
    card.Deauthenticate();
    EXPECT_EQ(card.ReadBlocks(2, 0, 16, out.data(), out.size(), &n),
              MifareStatus::NotAuthenticated);
}

TEST(MifareAuthentication, KeyChangeReplacesTheKeyThatAuthenticated) {
    constexpr MifareKey kNew = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    std::array<std::uint8_t, 16> out{};
    std::size_t n = 0;

    ASSERT_EQ(card.Authenticate(3, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    // ChangeKey takes no key type: it replaces the key that opened the session, key A here.
    ASSERT_EQ(card.ChangeKey(3, kNew), MifareStatus::Ok);
    EXPECT_EQ(card.ReadBlocks(3, 0, 16, out.data(), out.size(), &n),
              MifareStatus::Ok);  // session kept
    EXPECT_EQ(card.Authenticate(3, MifareKeyType::A, kMifareTransportKey),
              MifareStatus::NotAuthenticated);
    EXPECT_EQ(card.Authenticate(3, MifareKeyType::A, kNew), MifareStatus::Ok);
    // Key B still has its old value, so the change touched one key only.
    EXPECT_EQ(card.Authenticate(3, MifareKeyType::B, kMifareTransportKey), MifareStatus::Ok);

    // Key B changes key B where it is a real key and may write itself.
    Configure(card, 4, {0, 0, 0, 0b011});
    ASSERT_EQ(card.Authenticate(4, MifareKeyType::B, kKeyB), MifareStatus::Ok);
    ASSERT_EQ(card.ChangeKey(4, kNew), MifareStatus::Ok);
    // The session was opened with key B, so key A must be as Configure left it.
    EXPECT_EQ(card.Authenticate(4, MifareKeyType::A, kKeyA), MifareStatus::Ok);
    EXPECT_EQ(card.Authenticate(4, MifareKeyType::B, kNew), MifareStatus::Ok);

    // Under 011 key A may not write key A.
    ASSERT_EQ(card.Authenticate(4, MifareKeyType::A, kKeyA), MifareStatus::Ok);
    // The trailer table gives the right to write key A to key B alone under 011.
    EXPECT_EQ(card.ChangeKey(4, kNew), MifareStatus::AccessDenied);
    // The refused change has left the old key in place.
    EXPECT_EQ(card.Authenticate(4, MifareKeyType::A, kKeyA), MifareStatus::Ok);
}

// ----------------------------------------------------------------- value blocks

TEST(MifareValueBlock, SurvivesIncrementAndDecrementWithComplementsIntact) {
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    ASSERT_EQ(card.InitializeValue(1, 2, 100), MifareStatus::Ok);
    // The value is stored low byte first, then inverted, then plain again: 100 is 64, its inverse
    // 9B FF FF FF. The last four bytes are the block number and its inverse, twice: sector 1,
    // block 2 is block 6, so 06 F9 06 F9.
    EXPECT_EQ(Raw(card, 1, 2), (Block{0x64, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF, 0x64, 0, 0, 0, 0x06,
                                      0xF9, 0x06, 0xF9}));
    ASSERT_EQ(card.IncrementValue(1, 2, 0x1234), MifareStatus::Ok);
    ASSERT_EQ(card.DecrementValue(1, 2, 0x30), MifareStatus::Ok);
    // 0x64 + 0x1234 - 0x30 is 0x1268. Both plain copies and the inverted one must follow each
    // change, while the address bytes stay as they were.
    EXPECT_EQ(Raw(card, 1, 2), (Block{0x68, 0x12, 0, 0, 0x97, 0xED, 0xFF, 0xFF, 0x68, 0x12, 0, 0,
                                      0x06, 0xF9, 0x06, 0xF9}));
    std::uint32_t value = 0;
    ASSERT_EQ(card.ReadValue(1, 2, &value), MifareStatus::Ok);
    EXPECT_EQ(value, 0x1268U);
}

TEST(MifareValueBlock, ArithmeticWrapsAtThirtyTwoBits) {
    MifareClassicCard card(MifareCardSize::Classic4K, kUid);
    // Sector 35 is one of the large sectors, so block 14 is a data block here.
    ASSERT_EQ(card.Authenticate(35, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    ASSERT_EQ(card.InitializeValue(35, 14, 0xFFFFFFFFU), MifareStatus::Ok);
    // The 32 small sectors take 128 blocks and three large ones come before this sector, which
    // gives block 190. A number counted within the sector would be 14.
    EXPECT_EQ(Raw(card, 35, 14)[12], 128 + 3 * 16 + 14);  // card-wide block number
    // Starts at 1 so that the expected 0 must have been written by ReadValue.
    std::uint32_t value = 1;
    // Overflow is not an error: FFFFFFFF + 1 becomes 0, and the decrement below takes 0 - 2 to
    // FFFFFFFE.
    ASSERT_EQ(card.IncrementValue(35, 14, 1), MifareStatus::Ok);
    ASSERT_EQ(card.ReadValue(35, 14, &value), MifareStatus::Ok);
    EXPECT_EQ(value, 0U);
    ASSERT_EQ(card.DecrementValue(35, 14, 2), MifareStatus::Ok);
    ASSERT_EQ(card.ReadValue(35, 14, &value), MifareStatus::Ok);
    EXPECT_EQ(value, 0xFFFFFFFEU);
}

TEST(MifareValueBlock, RefusedOnceItsFormatIsBroken) {
    // The positions cover the plain value, its inverse, the second copy and all four address
    // bytes, so each kind of disagreement is tried.
    for (std::size_t byte : {0u, 3u, 4u, 7u, 9u, 12u, 13u, 14u, 15u}) {
        SCOPED_TRACE("byte " + std::to_string(byte));
        MifareClassicCard card(MifareCardSize::Classic1K, kUid);
        ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
        ASSERT_EQ(card.InitializeValue(1, 1, 500), MifareStatus::Ok);
        Block b = Raw(card, 1, 1);
        b[byte] ^= 0x01;
        // A plain write accepts any content. The value format is checked only when a value
        // operation uses the block.
        ASSERT_EQ(card.WriteBlocks(1, 1, b.data(), 16), MifareStatus::Ok);
        std::uint32_t value = 7;
        EXPECT_EQ(card.ReadValue(1, 1, &value), MifareStatus::NotValueBlock);
        // A failed read must not touch the caller's variable.
        EXPECT_EQ(value, 7U);
        EXPECT_EQ(card.IncrementValue(1, 1, 1), MifareStatus::NotValueBlock);
        EXPECT_EQ(card.DecrementValue(1, 1, 1), MifareStatus::NotValueBlock);
        // The refused increment and decrement must not repair or alter the damaged block.
        EXPECT_EQ(Raw(card, 1, 1), b);
    }
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    ASSERT_EQ(card.Authenticate(1, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    // An all-zero block is not the value 0, since the inverted copy would have to be FF FF FF FF.
    EXPECT_EQ(card.ReadValue(1, 0, nullptr), MifareStatus::NotValueBlock);  // all zeros
    // The transport key may write this trailer, yet value operations on a trailer are refused.
    // Otherwise the sector's keys would be overwritten with a value.
    EXPECT_EQ(card.InitializeValue(1, 3, 1), MifareStatus::AccessDenied);   // trailer
    EXPECT_EQ(card.IncrementValue(1, 3, 1), MifareStatus::AccessDenied);
}

// ------------------------------------------------------------ reads and writes

TEST(MifareBlocks, ReadsAndWritesSpanTheSectorButNotBeyond) {
    MifareClassicCard card(MifareCardSize::Classic1K, kUid);
    ASSERT_EQ(card.Authenticate(5, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    std::array<std::uint8_t, 48> data{};
    // Each byte is its own offset plus one, so a read that starts in the wrong place is noticed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(card.WriteBlocks(5, 0, data.data(), 48), MifareStatus::Ok);

    std::array<std::uint8_t, 64> out{};
    out.fill(0xEE);
    std::size_t n = 0;
    // Reads need not end on a block boundary: 20 bytes are all of block 1 and the first four of
    // block 2, offsets 16..35 of the data.
    ASSERT_EQ(card.ReadBlocks(5, 1, 20, out.data(), out.size(), &n), MifareStatus::Ok);
    EXPECT_EQ(n, 20U);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 20),
              std::vector<std::uint8_t>(data.begin() + 16, data.begin() + 36));
    // Byte 20 still has the fill pattern, so the read did not round up to a whole block.
    EXPECT_EQ(out[20], 0xEE);

    // The whole sector, trailer included with key A hidden.
    ASSERT_EQ(card.ReadBlocks(5, 0, 64, out.data(), out.size(), &n), MifareStatus::Ok);
    // The stored key A is FF FF FF FF FF FF but shows as zeros. Key B appears in the clear because
    // transport condition 001 lets key A read it.
    const std::array<std::uint8_t, 16> shownTrailer = {
        0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(shownTrailer.begin(), shownTrailer.end(), out.begin() + 48));

    // A valid first block with an unusable length is WrongLength: 65 exceeds the 64 bytes of the
    // sector, and from block 3 only 16 remain. A first block or sector that does not exist is
    // OutOfRange.
    EXPECT_EQ(card.ReadBlocks(5, 0, 65, out.data(), out.size(), &n), MifareStatus::WrongLength);
    EXPECT_EQ(card.ReadBlocks(5, 3, 17, out.data(), out.size(), &n), MifareStatus::WrongLength);
    EXPECT_EQ(card.ReadBlocks(5, 0, 0, out.data(), out.size(), &n), MifareStatus::WrongLength);
    EXPECT_EQ(card.ReadBlocks(5, 4, 16, out.data(), out.size(), &n), MifareStatus::OutOfRange);
    EXPECT_EQ(card.ReadBlocks(16, 0, 16, out.data(), out.size(), &n), MifareStatus::OutOfRange);
    EXPECT_EQ(card.WriteBlocks(5, 2, data.data(), 48), MifareStatus::WrongLength);
    // Unlike reads, writes must consist of whole 16-byte blocks.
    EXPECT_EQ(card.WriteBlocks(5, 0, data.data(), 15), MifareStatus::WrongLength);
    EXPECT_EQ(card.WriteBlocks(5, 4, data.data(), 16), MifareStatus::OutOfRange);
}

// -------------------------------------------------------------------- 4K layout

TEST(MifareLayout4K, LargeSectorsHaveSixteenBlocksInGroupsOfFive) {
    MifareClassicCard card(MifareCardSize::Classic4K, kUid);
    EXPECT_EQ(card.SectorCount(), 40U);
    EXPECT_EQ(card.BlocksInSector(31), 4U);
    EXPECT_EQ(card.BlocksInSector(32), 16U);
    EXPECT_EQ(card.BlocksInSector(39), 16U);
    // A sector that does not exist has zero blocks, so callers can ask without checking the number
    // first.
    EXPECT_EQ(card.BlocksInSector(40), 0U);
    // 32 small sectors of 4 blocks and 8 large ones of 16 make 256 blocks of 16 bytes.
    EXPECT_EQ(card.Dump().size(), 4096U);

    // Fresh trailers of large sectors sit at blocks 15 of each.
    const auto fresh = card.Dump();
    for (std::size_t sector = 32; sector < 40; ++sector) {
        // For sector 32 this is block 128 + 15 = 143, at offset 2288.
        const std::size_t at = (128 + (sector - 32) * 16 + 15) * 16;
        EXPECT_EQ(fresh[at + 6], 0xFF);
        EXPECT_EQ(fresh[at + 7], 0x07);
        EXPECT_EQ(fresh[at + 8], 0x80);
    }

    Block marker{};
    marker.fill(0x3C);
    ASSERT_EQ(card.Authenticate(33, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
    // The marker must go in before Configure, which makes blocks 0..4 read only.
    ASSERT_EQ(card.WriteBlocks(33, 4, marker.data(), 16), MifareStatus::Ok);
    EXPECT_EQ(card.Dump()[(128 + 16 + 4) * 16], 0x3C);
    // Blocks 0-4 read only, 5-9 free, 10-14 closed.
    Configure(card, 33, {0b010, 0b000, 0b111, 0b001});
    ASSERT_EQ(card.Authenticate(33, MifareKeyType::A, kKeyA), MifareStatus::Ok);

    struct Probe {
        std::uint8_t block;
        MifareStatus read;
        MifareStatus write;
    };
    // The probes sit on both sides of each group border, 4/5 and 9/10, where a wrong grouping
    // would show.
    const Probe probes[] = {
        {0, MifareStatus::Ok, MifareStatus::AccessDenied},
        {4, MifareStatus::Ok, MifareStatus::AccessDenied},
        {5, MifareStatus::Ok, MifareStatus::Ok},
        {9, MifareStatus::Ok, MifareStatus::Ok},
        {10, MifareStatus::AccessDenied, MifareStatus::AccessDenied},
        {14, MifareStatus::AccessDenied, MifareStatus::AccessDenied},
    };
    std::array<std::uint8_t, 32> out{};
    std::size_t n = 0;
    for (const Probe& p : probes) {
        SCOPED_TRACE("block " + std::to_string(p.block));
        EXPECT_EQ(card.ReadBlocks(33, p.block, 16, out.data(), out.size(), &n), p.read);
        EXPECT_EQ(card.WriteBlocks(33, p.block, marker.data(), 16), p.write);
    }
    EXPECT_EQ(card.ReadBlocks(33, 3, 32, out.data(), out.size(), &n), MifareStatus::Ok);
    // Byte 16 is the start of block 4, so the read crossed from block 3 into the marker written
    // earlier.
    EXPECT_EQ(out[16], 0x3C);
    // Block 9 is readable but block 10 is not, and one closed block refuses the whole read.
    EXPECT_EQ(card.ReadBlocks(33, 9, 32, out.data(), out.size(), &n), MifareStatus::AccessDenied);
    EXPECT_EQ(card.ReadBlocks(33, 16, 16, out.data(), out.size(), &n), MifareStatus::OutOfRange);
    EXPECT_EQ(card.Authenticate(40, MifareKeyType::A, kMifareTransportKey),
              MifareStatus::OutOfRange);
}

// ------------------------------------------------------------------------ dumps

TEST(MifareDump, FreshCardHasManufacturerBlockAndTransportTrailers) {
    const MifareClassicCard k1(MifareCardSize::Classic1K, {0xDE, 0xAD, 0xBE, 0xEF});
    const auto dump = k1.Dump();
    ASSERT_EQ(dump.size(), 1024U);
    // The fifth byte is the XOR of the UID bytes: DE ^ AD ^ BE ^ EF = 22. The SAK 08 follows, then
    // the ATQA with its bytes swapped, 04 00.
    EXPECT_EQ(std::vector<std::uint8_t>(dump.begin(), dump.begin() + 8),
              (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x22, 0x08, 0x04, 0x00}));
    const std::vector<std::uint8_t> transport = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                                 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (std::size_t sector = 0; sector < 16; ++sector) {
        const auto at = dump.begin() + static_cast<long>((sector * 4 + 3) * 16);
        EXPECT_EQ(std::vector<std::uint8_t>(at, at + 16), transport) << sector;
    }
    EXPECT_EQ(k1.Sak(), 0x08);
    // Atqa() returns the high byte first, the reverse of the order in block 0.
    EXPECT_EQ(k1.Atqa(), (std::array<std::uint8_t, 2>{0x00, 0x04}));
    const MifareClassicCard k4(MifareCardSize::Classic4K, kUid);
    EXPECT_EQ(k4.Sak(), 0x18);
    EXPECT_EQ(k4.Atqa(), (std::array<std::uint8_t, 2>{0x00, 0x02}));
    EXPECT_EQ(k4.Dump()[5], 0x18);
    EXPECT_EQ(k4.Dump()[6], 0x02);
}

TEST(MifareDump, SaveLoadRoundTripKeepsDataKeysAndUid) {
    for (MifareCardSize size : {MifareCardSize::Classic1K, MifareCardSize::Classic4K}) {
        MifareClassicCard card(size, kUid);
        // The last sector is 15 on the 1K card and 39 on the 4K card, so the loop covers a small
        // and a large sector.
        const std::uint8_t last = static_cast<std::uint8_t>(card.SectorCount() - 1);
        ASSERT_EQ(card.Authenticate(last, MifareKeyType::A, kMifareTransportKey), MifareStatus::Ok);
        // The value has to be stored while the transport conditions hold, because the 110 set
        // below leaves writing to key B.
        ASSERT_EQ(card.InitializeValue(last, 1, 0xCAFE), MifareStatus::Ok);
        card.Deauthenticate();
        Configure(card, last, {0b110, 0b110, 0b110, 0b011});

        const auto dump = card.Dump();
        // Keys are in the clear in the dump.
        const std::size_t trailer =
            card.AbsoluteBlock(last, static_cast<std::uint8_t>(card.BlocksInSector(last) - 1)) * 16;
        // An ordinary read would show zeros here, and without the real key a loaded card could not
        // authenticate.
        EXPECT_EQ(std::vector<std::uint8_t>(dump.begin() + static_cast<long>(trailer),
                                            dump.begin() + static_cast<long>(trailer + 6)),
                  std::vector<std::uint8_t>(kKeyA.begin(), kKeyA.end()));

        std::string error;
        auto loaded = MifareClassicCard::FromDump(dump.data(), dump.size(), &error);
        ASSERT_TRUE(loaded.has_value()) << error;
        EXPECT_EQ(loaded->Size(), size);
        EXPECT_EQ(loaded->Dump(), dump);
        EXPECT_EQ(loaded->Uid(), kUid);
        // The session is not part of the dump, so a loaded card starts with no sector open.
        EXPECT_FALSE(loaded->AuthenticatedSector().has_value());
        ASSERT_EQ(loaded->Authenticate(last, MifareKeyType::B, kKeyB), MifareStatus::Ok);
        std::uint32_t value = 0;
        ASSERT_EQ(loaded->ReadValue(last, 1, &value), MifareStatus::Ok);
        EXPECT_EQ(value, 0xCAFEU);
    }
}

TEST(MifareDump, LoadTakesTheUidFromBlockZeroAndRefusesBadImages) {
    std::vector<std::uint8_t> dump(1024, 0);
    dump[0] = 0x01;
    dump[1] = 0x02;
    dump[2] = 0x03;
    dump[3] = 0x04;
    // The check byte must be the XOR of the UID: 1 ^ 2 ^ 3 ^ 4 = 4.
    dump[4] = 0x04;
    std::string error;
    auto card = MifareClassicCard::FromDump(dump.data(), dump.size(), &error);
    ASSERT_TRUE(card.has_value()) << error;
    EXPECT_EQ(card->Uid(), (MifareUid{1, 2, 3, 4}));
    // All-zero trailers are broken access bytes: keys open, sector locked.
    ASSERT_EQ(card->Authenticate(0, MifareKeyType::A, MifareKey{}), MifareStatus::Ok);
    std::array<std::uint8_t, 16> out{};
    std::size_t n = 0;
    // Zero access bytes contradict their inverted copies, so even the right key opens nothing.
    EXPECT_EQ(card->ReadBlocks(0, 0, 16, out.data(), out.size(), &n), MifareStatus::AccessDenied);

    // One wrong bit in the check byte rejects the whole dump, and the message has to say why.
    dump[4] = 0x05;
    EXPECT_FALSE(MifareClassicCard::FromDump(dump.data(), dump.size(), &error).has_value());
    EXPECT_NE(error.find("check byte"), std::string::npos);
    // Puts the valid byte back, so that the loop below can fail only because of the size.
    dump[4] = 0x04;
    // The buffer holds 1024 bytes, so for the larger sizes FromDump has to refuse the size before
    // it reads the data.
    for (std::size_t size : {0u, 1023u, 1025u, 2048u, 4095u}) {
        // Cleared each time, so that an old message cannot pass for a new one.
        error.clear();
        EXPECT_FALSE(MifareClassicCard::FromDump(dump.data(), size, &error).has_value()) << size;
        EXPECT_FALSE(error.empty());
    }
    // An all-zero 4K image is accepted: the UID is 0 and so is its XOR. The error argument may be
    // left out.
    std::vector<std::uint8_t> big(4096, 0);
    EXPECT_TRUE(MifareClassicCard::FromDump(big.data(), big.size()).has_value());
}

}  // namespace
}  // namespace q8emu
