// The reader's own Mifare key store: a key A and a key B slot per sector,
// filled by the download command and used by the load command. It belongs
// to the reader, so it outlives any card in the field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cards/mifare_classic.h"

namespace q8emu {

class MifareKeyStore {
public:
    // Enough for the largest card (4K: 40 sectors).
    static constexpr std::size_t kSectors = 40;

    // Stores a key; OutOfRange for a sector beyond the store.
    MifareStatus Store(std::uint8_t sector, MifareKeyType type, const MifareKey& key);
    // The stored key, or nothing for an empty slot or a sector beyond the store.
    std::optional<MifareKey> Find(std::uint8_t sector, MifareKeyType type) const;
    // Empties every slot (a fresh reader starts this way).
    void Clear();

private:
    struct Slot {
        bool loaded = false;
        MifareKey key{};
    };
    std::array<std::array<Slot, 2>, kSectors> slots_{};
};

// Authenticates the card's sector with the key the store holds for it.
// An empty slot gives KeyNotLoaded; like every failed authentication it
// leaves no sector of the card authenticated.
MifareStatus AuthenticateWithStoredKey(MifareClassicCard& card, const MifareKeyStore& keys,
                                       std::uint8_t sector, MifareKeyType type);

}  // namespace q8emu
