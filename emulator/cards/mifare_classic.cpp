/*
 * Models the memory, keys and access rules of a Mifare Classic 1K or 4K card. Authenticate
 * compares a key with the one stored in a sector's trailer and opens a session for that sector
 * alone. Later operations check the address, then the session, then the rights, which come from
 * decoding the trailer's access bytes and looking the condition up in two tables. The trailer is
 * read afresh on each call, so a change to it governs the next operation. Value blocks are
 * ordinary data blocks with a redundant layout, checked before their number is used.
 */
#include "cards/mifare_classic.h"

#include <algorithm>
#include <cstring>

namespace q8emu {
namespace {

// Which keys a right belongs to, as bits: the tables below say "key A",
// "key B", "either" or "never" for each operation and condition.
constexpr std::uint8_t kNever = 0;
// Single bits, so a right is tested by ANDing a table entry with the session's key. A session key
// of kNever therefore matches no entry, not even kEither.
constexpr std::uint8_t kKeyA = 1;
constexpr std::uint8_t kKeyB = 2;
constexpr std::uint8_t kEither = kKeyA | kKeyB;

// Data block rights by condition C1C2C3 (index 0b000 .. 0b111), in the order
// read, write, increment, decrement (decrement, transfer and restore share
// one right on the card).
constexpr std::uint8_t kDataRights[8][4] = {
    {kEither, kEither, kEither, kEither},  // 000 transport
    {kEither, kNever, kNever, kEither},    // 001 value block, decrement only
    {kEither, kNever, kNever, kNever},     // 010 read only
    {kKeyB, kKeyB, kNever, kNever},        // 011
    {kEither, kKeyB, kNever, kNever},      // 100
    {kKeyB, kNever, kNever, kNever},       // 101
    {kEither, kKeyB, kKeyB, kEither},      // 110 value block
    {kNever, kNever, kNever, kNever},      // 111
};

// Trailer rights by condition: write key A, read access bits, write access
// bits, read key B, write key B. Key A itself is never readable.
enum TrailerRight { kWriteKeyA, kReadAccess, kWriteAccess, kReadKeyB, kWriteKeyB };
// Columns follow the order of TrailerRight. Rows 000, 001 and 010 let key A read key B, and
// SessionKey uses that column to decide whether key B counts as a key.
constexpr std::uint8_t kTrailerRights[8][5] = {
    {kKeyA, kKeyA, kNever, kKeyA, kKeyA},       // 000
    {kKeyA, kKeyA, kKeyA, kKeyA, kKeyA},        // 001 transport
    {kNever, kKeyA, kNever, kKeyA, kNever},     // 010
    {kKeyB, kEither, kKeyB, kNever, kKeyB},     // 011
    {kKeyB, kEither, kNever, kNever, kKeyB},    // 100
    {kNever, kEither, kKeyB, kNever, kNever},   // 101
    {kNever, kEither, kNever, kNever, kNever},  // 110
    {kNever, kEither, kNever, kNever, kNever},  // 111
};

constexpr std::size_t kKeyAOffset = 0;
constexpr std::size_t kAccessOffset = 6;  // three access bytes and the general purpose byte
constexpr std::size_t kAccessPartSize = 4;
constexpr std::size_t kKeyBOffset = 10;
constexpr std::size_t kKeySize = 6;
constexpr std::size_t kTrailerGroup = 3;
constexpr std::uint8_t kSmallSectors = 32;  // sectors of 4 blocks; a 4K card adds 8 of 16
constexpr std::size_t kSmallSectorBlocks = 4;
constexpr std::size_t kLargeSectorBlocks = 16;
// The 15 data blocks of a large sector form three groups: blocks 0..4, 5..9 and 10..14. Block 7,
// for example, gives 7 / 5 = group 1.
constexpr std::size_t kLargeGroupBlocks = 5;

// Each byte is widened before its shift: a plain uint8_t would be promoted to int, and a top byte
// of 0x80 or more shifted by 24 would reach the sign bit.
std::uint32_t GetLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A value block holds the number three times, the middle copy inverted, and then an address byte
// four times, alternately plain and inverted. All copies must agree. The value 5 with address 4 is
// 05 00 00 00, FA FF FF FF, 05 00 00 00, 04 FB 04 FB.
bool IsValueBlock(const std::uint8_t* b) {
    const std::uint32_t value = GetLe32(b);
    return GetLe32(b + 4) == static_cast<std::uint32_t>(~value) && GetLe32(b + 8) == value &&
           b[12] == b[14] && b[13] == b[15] && b[13] == static_cast<std::uint8_t>(~b[12]);
}

void PutValueBlock(std::uint8_t* b, std::uint32_t value, std::uint8_t address) {
    PutLe32(b, value);
    PutLe32(b + 4, ~value);
    PutLe32(b + 8, value);
    b[12] = address;
    b[13] = static_cast<std::uint8_t>(~address);
    b[14] = address;
    b[15] = static_cast<std::uint8_t>(~address);
}

bool IsTrailer(std::size_t blocksInSector, std::uint8_t block) {
    return block == blocksInSector - 1;
}

// The access group a block falls in: one block each in a small sector,
// five blocks each in a large one; the trailer is always group 3.
std::size_t GroupOf(std::size_t blocksInSector, std::uint8_t block) {
    if (IsTrailer(blocksInSector, block)) return kTrailerGroup;
    return blocksInSector == kSmallSectorBlocks ? block : block / kLargeGroupBlocks;
}

bool IsManufacturerBlock(std::uint8_t sector, std::uint8_t block) {
    return sector == 0 && block == 0;
}

}  // namespace

// Each condition bit is stored once plain and once inverted across the three bytes, and a single
// pair that does not differ makes the whole set invalid. FF 07 80 decodes to 000 for the three
// data groups; for group 3, C1 and C2 are 0 and bit 7 of the last byte gives C3 = 1, so the
// trailer has condition 001.
std::optional<MifareAccessConditions> DecodeMifareAccess(const std::uint8_t* bytes) {
    const std::uint8_t b6 = bytes[0], b7 = bytes[1], b8 = bytes[2];
    MifareAccessConditions conditions{};
    for (unsigned group = 0; group < 4; ++group) {
        const unsigned c1 = (b7 >> (4 + group)) & 1U, notC1 = (b6 >> group) & 1U;
        const unsigned c2 = (b8 >> group) & 1U, notC2 = (b6 >> (4 + group)) & 1U;
        const unsigned c3 = (b8 >> (4 + group)) & 1U, notC3 = (b7 >> group) & 1U;
        if (c1 == notC1 || c2 == notC2 || c3 == notC3) return std::nullopt;
        conditions[group] = static_cast<std::uint8_t>(c1 << 2 | c2 << 1 | c3);
    }
    return conditions;
}

// The inverse of DecodeMifareAccess, writing every bit with its complement so that the result
// always decodes. Only the low three bits of a condition are used. Conditions 0, 0, 0, 1 give FF
// 07 80.
std::array<std::uint8_t, 3> EncodeMifareAccess(const MifareAccessConditions& conditions) {
    unsigned b6 = 0, b7 = 0, b8 = 0;
    for (unsigned group = 0; group < 4; ++group) {
        const unsigned c1 = (conditions[group] >> 2) & 1U;
        const unsigned c2 = (conditions[group] >> 1) & 1U;
        const unsigned c3 = conditions[group] & 1U;
        b6 |= (c1 ^ 1U) << group | (c2 ^ 1U) << (4 + group);
        b7 |= (c3 ^ 1U) << group | c1 << (4 + group);
        b8 |= c2 << group | c3 << (4 + group);
    }
    return {static_cast<std::uint8_t>(b6), static_cast<std::uint8_t>(b7),
            static_cast<std::uint8_t>(b8)};
}

MifareClassicCard::MifareClassicCard(MifareCardSize size, const MifareUid& uid)
    : size_(size), uid_(uid) {
    // Every sector starts with the transport key as both key A and key B, and with the transport
    // access bytes. SectorCount and TrailerOf depend on size_, which the initialiser list has
    // already set.
    for (std::uint8_t sector = 0; sector < SectorCount(); ++sector) {
        std::uint8_t* trailer = TrailerOf(sector);
        std::copy(kMifareTransportKey.begin(), kMifareTransportKey.end(), trailer + kKeyAOffset);
        std::copy(kMifareTransportAccess.begin(), kMifareTransportAccess.end(),
                  trailer + kAccessOffset);
        std::copy(kMifareTransportKey.begin(), kMifareTransportKey.end(), trailer + kKeyBOffset);
    }
    // Block 0: UID, its check byte, SAK, ATQA least significant byte first;
    // the eight maker bytes stay zero.
    std::uint8_t* block0 = BlockAt(0, 0);
    std::copy(uid.begin(), uid.end(), block0);
    // FromDump tests this same XOR, so a dump of a new card can be loaded again. UID 01 02 03 04
    // gives 04.
    block0[4] = static_cast<std::uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
    block0[5] = Sak();
    // Atqa() returns the most significant byte first, hence the swap: a 1K card stores 04 00.
    block0[6] = Atqa()[1];
    block0[7] = Atqa()[0];
}

// Builds a card from a raw image whose length selects the model. Of the contents only the UID
// check byte is tested; a sector with invalid access bytes still loads, but its blocks can then be
// neither read nor written, even with the right key.
std::optional<MifareClassicCard> MifareClassicCard::FromDump(const std::uint8_t* bytes,
                                                             std::size_t size, std::string* error) {
    auto fail = [error](const char* why) -> std::optional<MifareClassicCard> {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    if (bytes == nullptr) return fail("no dump data");
    MifareCardSize cardSize;
    if (size == kDump1KSize) {
        cardSize = MifareCardSize::Classic1K;
    } else if (size == kDump4KSize) {
        cardSize = MifareCardSize::Classic4K;
    } else {
        return fail("a Mifare Classic dump is 1024 bytes (1K) or 4096 bytes (4K)");
    }
    if ((bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3]) != bytes[4]) {
        return fail("block 0: the UID check byte (byte 4) is not the XOR of bytes 0..3");
    }
    // The constructor's transport contents are overwritten by the copy that follows. Block 0 then
    // holds the dump's own SAK and ATQA bytes, while Sak() and Atqa() go on answering from the
    // card size.
    MifareClassicCard card(cardSize, {bytes[0], bytes[1], bytes[2], bytes[3]});
    std::memcpy(card.memory_.data(), bytes, size);
    return card;
}

// A raw copy, keys included: no session is needed, and nothing is blanked as it is in ReadBlocks.
std::vector<std::uint8_t> MifareClassicCard::Dump() const {
    const std::size_t size = size_ == MifareCardSize::Classic1K ? kDump1KSize : kDump4KSize;
    return std::vector<std::uint8_t>(memory_.begin(), memory_.begin() + static_cast<long>(size));
}

std::size_t MifareClassicCard::SectorCount() const {
    // 16 sectors of 4 blocks make 64 blocks, or 1024 bytes. 32 sectors of 4 and 8 of 16 make 256
    // blocks, or 4096 bytes.
    return size_ == MifareCardSize::Classic1K ? 16 : 40;
}

std::size_t MifareClassicCard::BlocksInSector(std::uint8_t sector) const {
    // Zero blocks for a sector the card lacks lets CheckAddress refuse it with the same comparison
    // that refuses a block number too high.
    if (sector >= SectorCount()) return 0;
    return sector < kSmallSectors ? kSmallSectorBlocks : kLargeSectorBlocks;
}

// Makes no range check; callers must have tested the address. Sector 33, block 2 of a 4K card is
// 128 + 1 * 16 + 2 = 146.
std::size_t MifareClassicCard::AbsoluteBlock(std::uint8_t sector, std::uint8_t block) const {
    if (sector < kSmallSectors) return sector * kSmallSectorBlocks + block;
    return kSmallSectors * kSmallSectorBlocks + (sector - kSmallSectors) * kLargeSectorBlocks +
           block;
}

std::uint8_t MifareClassicCard::Sak() const {
    return size_ == MifareCardSize::Classic1K ? 0x08 : 0x18;
}

std::array<std::uint8_t, 2> MifareClassicCard::Atqa() const {
    if (size_ == MifareCardSize::Classic1K) return {0x00, 0x04};
    return {0x00, 0x02};
}

std::optional<std::uint8_t> MifareClassicCard::AuthenticatedSector() const {
    // authSector_ keeps its old value after a session ends, so it means something only while
    // authenticated_ is set.
    if (!authenticated_) return std::nullopt;
    return authSector_;
}

std::optional<MifareKeyType> MifareClassicCard::AuthenticatedKey() const {
    if (!authenticated_) return std::nullopt;
    return authKey_;
}

std::uint8_t* MifareClassicCard::BlockAt(std::uint8_t sector, std::uint8_t block) {
    return memory_.data() + AbsoluteBlock(sector, block) * kBlockSize;
}

const std::uint8_t* MifareClassicCard::BlockAt(std::uint8_t sector, std::uint8_t block) const {
    return memory_.data() + AbsoluteBlock(sector, block) * kBlockSize;
}

MifareStatus MifareClassicCard::CheckAddress(std::uint8_t sector, std::uint8_t block) const {
    return block < BlocksInSector(sector) ? MifareStatus::Ok : MifareStatus::OutOfRange;
}

MifareStatus MifareClassicCard::CheckSession(std::uint8_t sector) const {
    return authenticated_ && authSector_ == sector ? MifareStatus::Ok
                                                   : MifareStatus::NotAuthenticated;
}

// Gives no value when the stored access bytes contradict themselves, and callers take that as
// access denied. The sector must exist, since TrailerOf subtracts one from its block count.
std::optional<MifareAccessConditions> MifareClassicCard::SectorAccess(std::uint8_t sector) const {
    const std::uint8_t* trailer = TrailerOf(sector);
    return DecodeMifareAccess(trailer + kAccessOffset);
}

std::uint8_t* MifareClassicCard::TrailerOf(std::uint8_t sector) {
    return BlockAt(sector, static_cast<std::uint8_t>(BlocksInSector(sector) - 1));
}

const std::uint8_t* MifareClassicCard::TrailerOf(std::uint8_t sector) const {
    return BlockAt(sector, static_cast<std::uint8_t>(BlocksInSector(sector) - 1));
}

// A key B that the trailer lets be read is data, not a key: a session opened
// with it gets no access at all, as on the card.
std::uint8_t MifareClassicCard::SessionKey(const MifareAccessConditions& access) const {
    if (authKey_ == MifareKeyType::A) return kKeyA;
    // Testing the key A bit is enough, because no row gives the right to read key B to key B
    // alone. Under trailer condition 001, Authenticate with key B succeeds, yet the operations
    // that follow are denied.
    const bool keyBReadable = (kTrailerRights[access[kTrailerGroup]][kReadKeyB] & kKeyA) != 0;
    return keyBReadable ? kNever : kKeyB;
}

// Decides one operation on one data block. Trailers are refused here whatever the key, which keeps
// value operations off them; ReadBlocks and WriteBlocks judge trailers themselves. The address
// must already be checked.
MifareStatus MifareClassicCard::DataAllowed(std::uint8_t sector, std::uint8_t block,
                                            DataOp op) const {
    const std::size_t blocks = BlocksInSector(sector);
    if (IsTrailer(blocks, block)) return MifareStatus::AccessDenied;
    if (op != DataOp::Read && IsManufacturerBlock(sector, block)) return MifareStatus::AccessDenied;
    const auto access = SectorAccess(sector);
    if (!access) return MifareStatus::AccessDenied;
    // The operation is used as the column number, so DataOp must keep the table's order: read,
    // write, increment, decrement. Under condition 110, increment yields kKeyB: a key A session
    // gets 2 & 1 = 0 and is denied, while a usable key B passes.
    const std::uint8_t rights =
        kDataRights[(*access)[GroupOf(blocks, block)]][static_cast<std::size_t>(op)];
    return (rights & SessionKey(*access)) != 0 ? MifareStatus::Ok : MifareStatus::AccessDenied;
}

MifareStatus MifareClassicCard::Authenticate(std::uint8_t sector, MifareKeyType type,
                                             const MifareKey& key) {
    // Cleared before any check, so a failed attempt also ends a session that was open, even one
    // for another sector.
    authenticated_ = false;
    if (sector >= SectorCount()) return MifareStatus::OutOfRange;
    const std::uint8_t* trailer = TrailerOf(sector);
    const std::uint8_t* stored = trailer + (type == MifareKeyType::A ? kKeyAOffset : kKeyBOffset);
    if (!std::equal(key.begin(), key.end(), stored)) return MifareStatus::NotAuthenticated;
    authenticated_ = true;
    authSector_ = sector;
    authKey_ = type;
    return MifareStatus::Ok;
}

MifareStatus MifareClassicCard::ReadBlocks(std::uint8_t sector, std::uint8_t block,
                                           std::size_t length, std::uint8_t* out,
                                           std::size_t capacity, std::size_t* written) const {
    MifareStatus status = CheckAddress(sector, block);
    if (status != MifareStatus::Ok) return status;
    const std::size_t blocks = BlocksInSector(sector);
    // Rounded up, because a read may end inside a block: 20 bytes touch two blocks. The range test
    // below keeps the run within one sector, since a session covers no more than that.
    const std::size_t count = (length + kBlockSize - 1) / kBlockSize;
    if (length == 0 || length > kMaxReadLength || block + count > blocks || out == nullptr ||
        capacity < length) {
        return MifareStatus::WrongLength;
    }
    if ((status = CheckSession(sector)) != MifareStatus::Ok) return status;

    // Check every block before copying anything: a refused read returns nothing.
    const auto access = SectorAccess(sector);
    if (!access) return MifareStatus::AccessDenied;
    const std::uint8_t key = SessionKey(*access);
    for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(block + i);
        if (IsTrailer(blocks, b)) {
            // Any usable key may read a trailer. The parts it has no right to see are blanked in
            // the copy below instead of failing the read.
            if (key == kNever) return MifareStatus::AccessDenied;
        } else if ((status = DataAllowed(sector, b, DataOp::Read)) != MifareStatus::Ok) {
            return status;
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(block + i);
        // Blanking is done on a local copy, so the stored keys are not touched.
        std::array<std::uint8_t, kBlockSize> image{};
        std::memcpy(image.data(), BlockAt(sector, b), kBlockSize);
        if (IsTrailer(blocks, b)) {
            const std::uint8_t* rights = kTrailerRights[(*access)[kTrailerGroup]];
            // Key A is blanked whatever the rights. Under condition 011, a key A session sees the
            // access bytes but gets zeros for key B as well.
            std::fill_n(image.begin() + kKeyAOffset, kKeySize, 0);
            if ((rights[kReadAccess] & key) == 0) {
                std::fill_n(image.begin() + kAccessOffset, kAccessPartSize, 0);
            }
            if ((rights[kReadKeyB] & key) == 0)
                std::fill_n(image.begin() + kKeyBOffset, kKeySize, 0);
        }
        // The last block may be cut short: for 20 bytes, the first pass copies 16 and the second
        // 4. This keeps the copy within the caller's length.
        const std::size_t n = std::min(kBlockSize, length - i * kBlockSize);
        std::memcpy(out + i * kBlockSize, image.data(), n);
    }
    if (written != nullptr) *written = length;
    return MifareStatus::Ok;
}

MifareStatus MifareClassicCard::WriteBlocks(std::uint8_t sector, std::uint8_t block,
                                            const std::uint8_t* data, std::size_t length) {
    MifareStatus status = CheckAddress(sector, block);
    if (status != MifareStatus::Ok) return status;
    const std::size_t blocks = BlocksInSector(sector);
    // Unlike reads, writes take whole blocks only: 20 bytes leave a remainder of 4 and are
    // refused.
    const std::size_t count = length / kBlockSize;
    if (data == nullptr || length == 0 || length % kBlockSize != 0 || block + count > blocks) {
        return MifareStatus::WrongLength;
    }
    if ((status = CheckSession(sector)) != MifareStatus::Ok) return status;

    const auto access = SectorAccess(sector);
    if (!access) return MifareStatus::AccessDenied;
    const std::uint8_t key = SessionKey(*access);
    // The trailer's three parts have separate write rights, worked out once here. Both loops use
    // the same answers, so new access bytes in this write cannot affect it.
    const std::uint8_t* rights = kTrailerRights[(*access)[kTrailerGroup]];
    const bool keyA = (rights[kWriteKeyA] & key) != 0;
    const bool accessBits = (rights[kWriteAccess] & key) != 0;
    const bool keyB = (rights[kWriteKeyB] & key) != 0;

    // Every block is judged by the conditions in force before the write, and
    // nothing is written unless all of them may be.
    for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(block + i);
        const std::uint8_t* src = data + i * kBlockSize;
        if (!IsTrailer(blocks, b)) {
            if ((status = DataAllowed(sector, b, DataOp::Write)) != MifareStatus::Ok) return status;
        } else if (!keyA && !accessBits && !keyB) {
            // Refused only when no part of the trailer may be written. With at least one right the
            // write goes ahead, and new access bytes are validated only if they would be stored.
            return MifareStatus::AccessDenied;
        } else if (accessBits && !DecodeMifareAccess(src + kAccessOffset)) {
            // The card would take these bytes and lock the sector for good; a
            // model that does so only hides a mistake in the caller's trailer.
            return MifareStatus::InvalidAccessBits;
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(block + i);
        const std::uint8_t* src = data + i * kBlockSize;
        std::uint8_t* dst = BlockAt(sector, b);
        if (!IsTrailer(blocks, b)) {
            std::memcpy(dst, src, kBlockSize);
            continue;
        }
        // Parts without a right keep their old bytes and the call still returns Ok. Under
        // condition 000, key A replaces both keys but not the access bytes. Zeros that ReadBlocks
        // put in place of a key are stored like any other bytes, so a trailer read and written
        // back can set key A to zeros.
        if (keyA) std::memcpy(dst + kKeyAOffset, src + kKeyAOffset, kKeySize);
        if (accessBits) std::memcpy(dst + kAccessOffset, src + kAccessOffset, kAccessPartSize);
        if (keyB) std::memcpy(dst + kKeyBOffset, src + kKeyBOffset, kKeySize);
    }
    return MifareStatus::Ok;
}

MifareStatus MifareClassicCard::InitializeValue(std::uint8_t sector, std::uint8_t block,
                                                std::uint32_t value) {
    // Each check runs only if the one before it passed. The order matters: DataAllowed looks up
    // the sector's trailer and needs an address known to exist.
    MifareStatus status = CheckAddress(sector, block);
    if (status == MifareStatus::Ok) status = CheckSession(sector);
    if (status == MifareStatus::Ok) status = DataAllowed(sector, block, DataOp::Write);
    if (status != MifareStatus::Ok) return status;
    // Needs the write right and replaces whatever the block held. The address byte is the block's
    // absolute number, which fits because a 4K card ends at block 255; sector 1, block 0 stores
    // 04.
    PutValueBlock(BlockAt(sector, block), value,
                  static_cast<std::uint8_t>(AbsoluteBlock(sector, block)));
    return MifareStatus::Ok;
}

MifareStatus MifareClassicCard::ReadValue(std::uint8_t sector, std::uint8_t block,
                                          std::uint32_t* value) const {
    MifareStatus status = CheckAddress(sector, block);
    if (status == MifareStatus::Ok) status = CheckSession(sector);
    if (status == MifareStatus::Ok) status = DataAllowed(sector, block, DataOp::Read);
    if (status != MifareStatus::Ok) return status;
    const std::uint8_t* b = BlockAt(sector, block);
    // The right to read comes first, so a caller without it is not told whether the block holds a
    // value.
    if (!IsValueBlock(b)) return MifareStatus::NotValueBlock;
    if (value != nullptr) *value = GetLe32(b);
    return MifareStatus::Ok;
}

// Shared by increment and decrement, which differ in the right they need and in the sign. The
// write right is not consulted: under condition 001 a block can be decremented though it cannot be
// written or incremented.
MifareStatus MifareClassicCard::ChangeValue(std::uint8_t sector, std::uint8_t block,
                                            std::uint32_t amount, bool increment) {
    MifareStatus status = CheckAddress(sector, block);
    if (status == MifareStatus::Ok) status = CheckSession(sector);
    if (status == MifareStatus::Ok) {
        status = DataAllowed(sector, block, increment ? DataOp::Increment : DataOp::Decrement);
    }
    if (status != MifareStatus::Ok) return status;
    std::uint8_t* b = BlockAt(sector, block);
    if (!IsValueBlock(b)) return MifareStatus::NotValueBlock;
    // Unsigned arithmetic: the card's 32-bit register wraps, and so does this.
    const std::uint32_t old = GetLe32(b);
    // Adding 1 to FFFFFFFF gives 0, and taking 1 from 0 gives FFFFFFFF. The address byte already
    // in the block is kept, even if it names another block.
    PutValueBlock(b, increment ? old + amount : old - amount, b[12]);
    return MifareStatus::Ok;
}

MifareStatus MifareClassicCard::IncrementValue(std::uint8_t sector, std::uint8_t block,
                                               std::uint32_t amount) {
    return ChangeValue(sector, block, amount, true);
}

MifareStatus MifareClassicCard::DecrementValue(std::uint8_t sector, std::uint8_t block,
                                               std::uint32_t amount) {
    return ChangeValue(sector, block, amount, false);
}

// Replaces the key the session was opened with, A or B; the other key can be changed only through
// WriteBlocks. The trailer condition still decides: under 001 key A may replace itself, while
// under 011 a key A session is denied because only key B may write key A.
MifareStatus MifareClassicCard::ChangeKey(std::uint8_t sector, const MifareKey& key) {
    MifareStatus status = sector < SectorCount() ? MifareStatus::Ok : MifareStatus::OutOfRange;
    if (status == MifareStatus::Ok) status = CheckSession(sector);
    if (status != MifareStatus::Ok) return status;
    const auto access = SectorAccess(sector);
    if (!access) return MifareStatus::AccessDenied;
    const std::uint8_t* rights = kTrailerRights[(*access)[kTrailerGroup]];
    const bool isA = authKey_ == MifareKeyType::A;
    const std::uint8_t right = rights[isA ? kWriteKeyA : kWriteKeyB];
    if ((right & SessionKey(*access)) == 0) {
        return MifareStatus::AccessDenied;
    }
    std::uint8_t* trailer = TrailerOf(sector);
    // The session stays open after the change. The new key is first needed at the next
    // Authenticate.
    std::copy(key.begin(), key.end(), trailer + (isA ? kKeyAOffset : kKeyBOffset));
    return MifareStatus::Ok;
}

}  // namespace q8emu
