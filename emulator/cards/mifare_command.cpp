/*
 * Turns the raw fields of one reader command into a call on the card model or the key store.
 * ExecuteMifareCommand splits the trailing bytes, rejects unknown instructions, serves the key
 * download without a card, then passes verify and load to Authentication, key update to ChangeKey
 * and the rest to BlockCommand. Only the command's shape is checked here; sector, block and access
 * rules are left to the objects called. No state is kept between calls: the authenticated sector
 * lives in the card, so a verify or load has to succeed before block commands can.
 */
#include "cards/mifare_command.h"

namespace q8emu {
namespace {

constexpr std::size_t kKeyLength = 6;
constexpr std::size_t kValueLength = 4;

// The bytes after P2, split into the optional length byte and the data.
struct Body {
    // Kept apart from `length` because an absent length byte and a byte of 0 differ: a key load
    // accepts the first and refuses the second.
    bool hasLength = false;
    std::uint8_t length = 0;
    // Points into the caller's buffer, so it is valid only as long as that is; null when nothing
    // followed P2.
    const std::uint8_t* data = nullptr;
    std::size_t dataLength = 0;
};

Body Split(const std::uint8_t* bytes, std::size_t count) {
    Body body;
    if (bytes == nullptr || count == 0) return body;
    body.hasLength = true;
    body.length = bytes[0];
    body.data = bytes + 1;
    body.dataLength = count - 1;
    return body;
}

// A command that must carry exactly n data bytes, announced by its length byte.
bool Carries(const Body& body, std::size_t n) {
    // Both counts must agree, so a length byte of 6 followed by 5 bytes fails. KeyFrom and Le32
    // index without checks and rely on this having passed.
    return body.hasLength && body.length == n && body.dataLength == n;
}

MifareKey KeyFrom(const std::uint8_t* p) { return {p[0], p[1], p[2], p[3], p[4], p[5]}; }

std::uint32_t Le32(const std::uint8_t* p) {
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
    // Bytes 10 27 00 00 give 0x2710, which is 10000.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool IsKnown(std::uint8_t ins) {
    // A new instruction needs its own branch further down as well: BlockCommand treats whatever it
    // does not recognise as a decrement.
    switch (ins) {
        case kMifareVerifyKey:
        case kMifareLoadKey:
        case kMifareDownloadKey:
        case kMifareUpdateKey:
        case kMifareReadBlocks:
        case kMifareReadValue:
        case kMifareWriteBlocks:
        case kMifareInitValue:
        case kMifareIncrement:
        case kMifareDecrement: return true;
        default: return false;
    }
}

// Verify and load are authentications: whatever stops them, the card is left
// with no sector authenticated.
MifareStatus Authentication(MifareClassicCard& card, const MifareKeyStore& keys, std::uint8_t ins,
                            std::uint8_t p1, std::uint8_t sector, const Body& body) {
    const auto type = MifareKeyFromSelector(p1);
    MifareStatus status = MifareStatus::Ok;
    if (!type) {
        status = MifareStatus::WrongSelector;
    } else if (ins == kMifareVerifyKey ? !Carries(body, kKeyLength) : body.hasLength) {
        status = MifareStatus::WrongLength;
    }
    // These errors never reach the card's own Authenticate, so the old session has to be dropped
    // here.
    if (status != MifareStatus::Ok) {
        card.Deauthenticate();
        return status;
    }
    if (ins == kMifareVerifyKey) return card.Authenticate(sector, *type, KeyFrom(body.data));
    return AuthenticateWithStoredKey(card, keys, sector, *type);
}

MifareStatus BlockCommand(MifareClassicCard& card, std::uint8_t ins, std::uint8_t sector,
                          std::uint8_t block, const Body& body, std::uint8_t* out,
                          std::size_t capacity, std::size_t* outLength) {
    switch (ins) {
        case kMifareReadBlocks: {
            // No length byte, or a length byte of 0, asks for one block.
            if (body.dataLength != 0) return MifareStatus::WrongLength;
            // A length byte of 0x30 reads 48 bytes, three blocks; 0 or none reads 16.
            const std::size_t length =
                body.hasLength && body.length != 0 ? body.length : MifareClassicCard::kBlockSize;
            return card.ReadBlocks(sector, block, length, out, capacity, outLength);
        }
        case kMifareWriteBlocks:
            if (!body.hasLength || body.length != body.dataLength) return MifareStatus::WrongLength;
            return card.WriteBlocks(sector, block, body.data, body.dataLength);
        case kMifareReadValue: {
            // Unlike a block read, a length byte of 0 is refused here. A reply buffer that is too
            // small gets the same status.
            if (body.dataLength != 0 || (body.hasLength && body.length != kValueLength) ||
                out == nullptr || capacity < kValueLength) {
                return MifareStatus::WrongLength;
            }
            std::uint32_t value = 0;
            const MifareStatus status = card.ReadValue(sector, block, &value);
            if (status != MifareStatus::Ok) return status;
            for (std::size_t i = 0; i < kValueLength; ++i) {
                // Least significant byte first, the order Le32 reads.
                out[i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
            *outLength = kValueLength;
            return status;
        }
        default: break;
    }
    if (!Carries(body, kValueLength)) return MifareStatus::WrongLength;
    const std::uint32_t value = Le32(body.data);
    if (ins == kMifareInitValue) return card.InitializeValue(sector, block, value);
    if (ins == kMifareIncrement) return card.IncrementValue(sector, block, value);
    return card.DecrementValue(sector, block, value);
}

}  // namespace

std::optional<MifareKeyType> MifareKeyFromSelector(std::uint8_t p1) {
    if (p1 == 0x01) return MifareKeyType::A;
    if (p1 == 0x00) return MifareKeyType::B;
    return std::nullopt;
}

MifareStatus ExecuteMifareCommand(MifareClassicCard* card, MifareKeyStore& keys, std::uint8_t ins,
                                  std::uint8_t p1, std::uint8_t p2, const std::uint8_t* body,
                                  std::size_t bodyLength, std::uint8_t* out, std::size_t capacity,
                                  std::size_t* outLength) {
    std::size_t ignored = 0;
    // Lets the code below write the count without testing for null.
    if (outLength == nullptr) outLength = &ignored;
    *outLength = 0;
    const Body parts = Split(body, bodyLength);
    if (!IsKnown(ins)) return MifareStatus::UnknownInstruction;

    if (ins == kMifareDownloadKey) {
        // The key store is the reader's: no card needed.
        const auto type = MifareKeyFromSelector(p1);
        if (!type) return MifareStatus::WrongSelector;
        if (!Carries(parts, kKeyLength)) return MifareStatus::WrongLength;
        return keys.Store(p2, *type, KeyFrom(parts.data));
    }
    // Comes after the instruction check, so an unknown instruction gets 6D00 even with no card
    // present.
    if (card == nullptr) return MifareStatus::NoCard;

    MifareStatus status;
    switch (ins) {
        case kMifareVerifyKey:
        case kMifareLoadKey: return Authentication(*card, keys, ins, p1, p2, parts);
        case kMifareUpdateKey:
            // P1 is no key selector here, since the card replaces whichever key authenticated the
            // sector. A refusal at this point leaves the session as it was.
            if (p1 != 0x00) return MifareStatus::WrongSelector;
            if (!Carries(parts, kKeyLength)) return MifareStatus::WrongLength;
            return card->ChangeKey(p2, KeyFrom(parts.data));
        // For block commands P1 is the sector and P2 the block, whereas key commands carry the
        // sector in P2.
        default: status = BlockCommand(*card, ins, p1, p2, parts, out, capacity, outLength); break;
    }
    if (status != MifareStatus::Ok) *outLength = 0;
    return status;
}

}  // namespace q8emu
