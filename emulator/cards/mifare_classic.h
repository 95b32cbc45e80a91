// Mifare Classic 1K / 4K card model: memory, sector trailers, access
// conditions, authentication state and value blocks. Pure: no I/O, no clock,
// no allocation in the card operations. The wire-level decoding of the
// reader's card commands is in mifare_command.h; the reader's own key store in
// mifare_keystore.h. Choices are explained in docs/emulator/mifare.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q8emu {

// Card status word of a Mifare card command, SW1 in the high byte. The
// library keeps 6F01, 6F02, 6B00 and 6700 apart and folds every other word
// into one code, so the failures a caller must tell apart use those four.
enum class MifareStatus : std::uint16_t {
    Ok = 0x9000,
    NotAuthenticated = 0x6F01,   // wrong key, or the sector is not the authenticated one
    AccessDenied = 0x6F02,       // access conditions forbid it, locked sector, manufacturer block
    OutOfRange = 0x6B00,         // sector or block beyond the card (or the key store)
    WrongLength = 0x6700,        // length byte or data count not acceptable
    NotValueBlock = 0x6981,      // value operation on a block not in value format
    InvalidAccessBits = 0x6A80,  // trailer write whose access bytes contradict their copies
    WrongSelector = 0x6A86,      // P1 of a key command neither 0x00 nor 0x01, or P1 of D5 not 0
    KeyNotLoaded = 0x6A88,       // load from a key-store slot nothing was downloaded to
    UnknownInstruction = 0x6D00,
    // Not a status word: no Mifare Classic card is in the field, so no card
    // answers. The wiring turns it into a negative reply, as it does for the
    // contact card models' sw::kNotPowered.
    NoCard = 0x0000,
};

constexpr std::uint8_t Sw1(MifareStatus status) {
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(status) >> 8);
}
constexpr std::uint8_t Sw2(MifareStatus status) {
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(status) & 0xFF);
}

enum class MifareKeyType : std::uint8_t { A, B };
enum class MifareCardSize : std::uint8_t { Classic1K, Classic4K };

using MifareKey = std::array<std::uint8_t, 6>;
using MifareUid = std::array<std::uint8_t, 4>;

inline constexpr MifareKey kMifareTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Access bytes 6..8 and the general purpose byte of a fresh card: data blocks
// condition 000, trailer condition 001 (key A does everything, key B readable).
inline constexpr std::array<std::uint8_t, 4> kMifareTransportAccess = {0xFF, 0x07, 0x80, 0x69};

// Access condition of one block group, C1 C2 C3 packed as C1<<2 | C2<<1 | C3.
// Index 0..2: the data block groups, index 3: the sector trailer.
using MifareAccessConditions = std::array<std::uint8_t, 4>;

// Decodes trailer bytes 6..8. Returns nothing when a bit and its inverted copy
// agree, which the card treats as a format violation.
std::optional<MifareAccessConditions> DecodeMifareAccess(const std::uint8_t* bytes);
// The three access bytes (with their inverted copies) for the given conditions.
std::array<std::uint8_t, 3> EncodeMifareAccess(const MifareAccessConditions& conditions);

class MifareClassicCard {
public:
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kDump1KSize = 1024;
    static constexpr std::size_t kDump4KSize = 4096;
    // A read returns at most this much: the length byte of the command is 8 bits.
    static constexpr std::size_t kMaxReadLength = 255;

    // A card in transport configuration: zero data blocks, every trailer
    // FF..FF / FF 07 80 69 / FF..FF, block 0 built from the UID.
    MifareClassicCard(MifareCardSize size, const MifareUid& uid);

    // A card from a raw dump (1024 or 4096 bytes, blocks in order, trailers with
    // both keys in the clear). The UID comes from block 0, whose check byte
    // must match it. On failure returns nothing and says why in `error`.
    static std::optional<MifareClassicCard> FromDump(const std::uint8_t* bytes, std::size_t size,
                                                     std::string* error = nullptr);
    // The raw dump, keys in the clear, in the format FromDump reads.
    std::vector<std::uint8_t> Dump() const;

    MifareCardSize Size() const { return size_; }
    std::size_t SectorCount() const;
    // 4 or 16; 0 for a sector the card does not have.
    std::size_t BlocksInSector(std::uint8_t sector) const;
    // Card-wide block number, as the address bytes of a value block carry it.
    std::size_t AbsoluteBlock(std::uint8_t sector, std::uint8_t block) const;

    // Activation answer: 1K SAK 08 ATQA 00 04, 4K SAK 18 ATQA 00 02 (ATQA
    // most significant byte first here; block 0 stores it least significant first).
    const MifareUid& Uid() const { return uid_; }
    std::uint8_t Sak() const;
    std::array<std::uint8_t, 2> Atqa() const;

    // Authenticates `sector` with key A or B. Success makes it the one
    // authenticated sector; any failure leaves no sector authenticated.
    MifareStatus Authenticate(std::uint8_t sector, MifareKeyType type, const MifareKey& key);
    // Forgets the authentication (field switched off, card halted, a failed
    // attempt the reader made on its own side).
    void Deauthenticate() { authenticated_ = false; }
    // The authenticated sector and the key that did it, if any.
    std::optional<std::uint8_t> AuthenticatedSector() const;
    std::optional<MifareKeyType> AuthenticatedKey() const;

    // Reads `length` bytes (1..255) from the start of `block`, continuing into
    // the following blocks of the same sector. Trailer bytes the access bits do
    // not let this key read come back as zeros (key A always does).
    MifareStatus ReadBlocks(std::uint8_t sector, std::uint8_t block, std::size_t length,
                            std::uint8_t* out, std::size_t capacity, std::size_t* written) const;
    // Writes whole blocks (length a non-zero multiple of 16) from `block` on,
    // within the sector; all or nothing. A trailer takes the parts the access
    // bits let this key write and keeps the others.
    MifareStatus WriteBlocks(std::uint8_t sector, std::uint8_t block, const std::uint8_t* data,
                             std::size_t length);

    // Value blocks: value, ~value, value (4 bytes each, least significant first),
    // then address, ~address, address, ~address.
    MifareStatus InitializeValue(std::uint8_t sector, std::uint8_t block, std::uint32_t value);
    MifareStatus ReadValue(std::uint8_t sector, std::uint8_t block, std::uint32_t* value) const;
    // Add or subtract modulo 2^32 and transfer the result back to the block.
    MifareStatus IncrementValue(std::uint8_t sector, std::uint8_t block, std::uint32_t amount);
    MifareStatus DecrementValue(std::uint8_t sector, std::uint8_t block, std::uint32_t amount);

    // Replaces the key that authenticated `sector` (A after A, B after B) in
    // its trailer, if the access bits let that key write itself.
    MifareStatus ChangeKey(std::uint8_t sector, const MifareKey& key);

private:
    enum class DataOp : std::uint8_t { Read, Write, Increment, Decrement };

    MifareStatus CheckAddress(std::uint8_t sector, std::uint8_t block) const;
    MifareStatus CheckSession(std::uint8_t sector) const;
    std::uint8_t* BlockAt(std::uint8_t sector, std::uint8_t block);
    const std::uint8_t* BlockAt(std::uint8_t sector, std::uint8_t block) const;
    std::uint8_t* TrailerOf(std::uint8_t sector);
    const std::uint8_t* TrailerOf(std::uint8_t sector) const;
    // Conditions of a sector; nothing when its access bytes are broken.
    std::optional<MifareAccessConditions> SectorAccess(std::uint8_t sector) const;
    // The rights bit of the authenticated key under these conditions.
    std::uint8_t SessionKey(const MifareAccessConditions& access) const;
    // May the authenticated key do `op` on this data block?
    MifareStatus DataAllowed(std::uint8_t sector, std::uint8_t block, DataOp op) const;
    MifareStatus ChangeValue(std::uint8_t sector, std::uint8_t block, std::uint32_t amount,
                             bool increment);

    MifareCardSize size_;
    MifareUid uid_;
    std::array<std::uint8_t, kDump4KSize> memory_{};
    bool authenticated_ = false;
    std::uint8_t authSector_ = 0;
    MifareKeyType authKey_ = MifareKeyType::A;
};

}  // namespace q8emu
