// Contact memory card with an I2C-bus EEPROM of the 24Cxx family. The reader
// learns the chip from the card-type byte of the activation, and the card
// model takes its geometry (size, page) from it. Pure: no I/O, no allocation.
//
// Card-type byte -> chip:
//   01 24C01 128 B page 8     02 24C02 256 B page 8     03 24C04 512 B page 16
//   04 24C08 1 KiB page 16    05 24C16 2 KiB page 16    06 24C32 4 KiB page 32
//   07 24C64 8 KiB page 32    08 24C128 16 KiB page 64  09 24C256 32 KiB page 64
//   0A 24C512 64 KiB page 128
// Any other byte: activation refused.
// Behaviour kept from the real chips: a write is one page write, its bytes
// wrap round within the page of the start address. Our choice: a read must
// lie wholly inside the memory (6B 00 otherwise; a chip would wrap round).
// Status byte: '0' no card (the wiring), '1' not activated, '2' activated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cards/card_command.h"

namespace q8emu {

struct I2cChip {
    std::uint8_t cardType;
    const char* name;
    std::size_t size;
    std::size_t pageSize;
};

class I2cCard {
public:
    static constexpr std::size_t kMaxSize = 65536;
    static constexpr std::uint8_t kParameterCode = '3';

    // The chip a card-type byte names, or nullptr.
    static const I2cChip* FindChip(std::uint8_t cardType);

    // A card erased to FF, taking the geometry of `cardType` (24C16 when the
    // byte names no chip) until an activation names another.
    explicit I2cCard(std::uint8_t cardType = 0x05);

    // Activation with the reader's card-type byte. An unknown byte is refused
    // (false) and nothing changes. Memory contents survive activations.
    bool Activate(std::uint8_t cardType);
    void Deactivate() { powered_ = false; }
    bool IsPowered() const { return powered_; }
    std::uint8_t StatusByte() const { return powered_ ? kStatusPowered : kStatusPoweredOff; }

    const I2cChip& Chip() const { return *chip_; }
    std::size_t Size() const { return chip_->size; }
    std::size_t PageSize() const { return chip_->pageSize; }

    // Status words, sw::kNotPowered while not activated.
    std::uint16_t Read(std::size_t addr, std::size_t len, std::uint8_t* out) const;
    std::uint16_t Write(std::size_t addr, const std::uint8_t* data, std::size_t len);

    // One card command as the reader carries it after its parameter code '3'
    // (CLA INS P1 P2 [length [data]]; address P1 << 8 | P2); response data +
    // SW1 SW2 into `out`, cap at least kMaxCardResponse. Returns the response
    // length, 0 when not activated.
    //   B0 [Le]     read; no Le: up to 256 bytes, to the end of the memory
    //   D0 Lc data  page write
    std::size_t Command(const std::uint8_t* cmd, std::size_t len, std::uint8_t* out,
                        std::size_t cap);

    const std::uint8_t* Memory() const { return memory_.data(); }

    // Image: the Size() bytes of the current chip, raw. Files: SaveCardImage /
    // LoadCardImage (card_image.h).
    std::size_t ImageSize() const { return Size(); }
    void SaveImage(std::uint8_t* image) const;
    bool LoadImage(const std::uint8_t* image, std::size_t size);  // size must be Size()

private:
    std::array<std::uint8_t, kMaxSize> memory_{};
    const I2cChip* chip_;
    bool powered_ = false;
};

}  // namespace q8emu
