/*
 * Keeps the reader's keys by sector and key type and authenticates a card sector with one of them,
 * dropping the card's authentication itself when the sector is out of range or no key is stored.
 */
#include "cards/mifare_keystore.h"

namespace q8emu {

MifareStatus MifareKeyStore::Store(std::uint8_t sector, MifareKeyType type, const MifareKey& key) {
    if (sector >= kSectors) return MifareStatus::OutOfRange;
    slots_[sector][static_cast<std::size_t>(type)] = Slot{true, key};
    return MifareStatus::Ok;
}

std::optional<MifareKey> MifareKeyStore::Find(std::uint8_t sector, MifareKeyType type) const {
    if (sector >= kSectors) return std::nullopt;
    const Slot& slot = slots_[sector][static_cast<std::size_t>(type)];
    if (!slot.loaded) return std::nullopt;
    return slot.key;
}

void MifareKeyStore::Clear() { slots_ = {}; }

MifareStatus AuthenticateWithStoredKey(MifareClassicCard& card, const MifareKeyStore& keys,
                                       std::uint8_t sector, MifareKeyType type) {
    // The card's own size decides here, not the store's 40 sectors: on a card reporting 16
    // sectors, sector 20 is refused even if its slot is loaded.
    if (sector >= card.SectorCount()) {
        card.Deauthenticate();
        return MifareStatus::OutOfRange;
    }
    const auto key = keys.Find(sector, type);
    if (!key) {
        card.Deauthenticate();
        return MifareStatus::KeyNotLoaded;
    }
    return card.Authenticate(sector, type, *key);
}

}  // namespace q8emu
