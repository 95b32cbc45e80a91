// One Mifare card command as the reader receives it (INS, P1, P2 and the
// bytes after them), carried out on the card in the field and the reader's
// key store. This is the only place that knows the wire shape of the
// commands; the contactless handler passes the fields through and sends back
// the status word and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cards/mifare_classic.h"
#include "cards/mifare_keystore.h"

namespace q8emu {

enum MifareInstruction : std::uint8_t {
    kMifareVerifyKey = 0x20,    // P1 selector, P2 sector, 6 key bytes
    kMifareLoadKey = 0x21,      // P1 selector, P2 sector: authenticate with the stored key
    kMifareDownloadKey = 0xD0,  // P1 selector, P2 sector, 6 key bytes into the key store
    kMifareUpdateKey = 0xD5,    // P1 0x00, P2 sector, 6 key bytes
    kMifareReadBlocks = 0xB0,   // P1 sector, P2 block, optional Le
    kMifareReadValue = 0xB1,    // P1 sector, P2 block
    kMifareWriteBlocks = 0xD1,  // P1 sector, P2 block, Lc and data
    kMifareInitValue = 0xD2,    // P1 sector, P2 block, 4 value bytes
    kMifareIncrement = 0xD3,    // P1 sector, P2 block, 4 amount bytes
    kMifareDecrement = 0xD4,    // P1 sector, P2 block, 4 amount bytes
};

// The most data one command answers with (a read of 255 bytes).
inline constexpr std::size_t kMifareMaxReplyData = MifareClassicCard::kMaxReadLength;

// The key a selector byte names: 0x01 key A, 0x00 key B (the library sends
// 0x01 for a selector argument of 0). Nothing for any other byte.
std::optional<MifareKeyType> MifareKeyFromSelector(std::uint8_t p1);

// Carries out one command. `body` holds the bytes after P2: nothing, or the
// length byte followed by the data. `card` is null when no Mifare Classic card
// is in the field (only the key download works then). On success the reply
// data (if any) are in `out` and their count in `*outLength`; on failure the
// count is 0. `out` needs room for kMifareMaxReplyData bytes.
MifareStatus ExecuteMifareCommand(MifareClassicCard* card, MifareKeyStore& keys, std::uint8_t ins,
                                  std::uint8_t p1, std::uint8_t p2, const std::uint8_t* body,
                                  std::size_t bodyLength, std::uint8_t* out, std::size_t capacity,
                                  std::size_t* outLength);

}  // namespace q8emu
