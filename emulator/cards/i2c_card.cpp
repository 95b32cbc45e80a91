/*
 * Models a contact card's serial EEPROM as a byte array whose limits come from the chip table.
 * Activation looks the card-type byte up in that table and sets the power flag that reads, writes
 * and commands test first. A command is decoded, its address built from P1 and P2, and the work
 * passed to Read or Write; the status word then closes the response. Images cover just the bytes
 * of the current chip.
 */
#include "cards/i2c_card.h"

#include <cstring>

namespace q8emu {

namespace {

constexpr std::uint8_t kInsRead = 0xB0;
constexpr std::uint8_t kInsWrite = 0xD0;

constexpr I2cChip kChips[] = {
    {0x01, "24C01", 128, 8},      {0x02, "24C02", 256, 8},     {0x03, "24C04", 512, 16},
    {0x04, "24C08", 1024, 16},    {0x05, "24C16", 2048, 16},   {0x06, "24C32", 4096, 32},
    {0x07, "24C64", 8192, 32},    {0x08, "24C128", 16384, 64}, {0x09, "24C256", 32768, 64},
    {0x0A, "24C512", 65536, 128},
};

constexpr std::size_t kDefaultChip = 4;  // 24C16

}  // namespace

const I2cChip* I2cCard::FindChip(std::uint8_t cardType) {
    for (const I2cChip& chip : kChips) {
        if (chip.cardType == cardType) return &chip;
    }
    return nullptr;
}

I2cCard::I2cCard(std::uint8_t cardType) {
    const I2cChip* chip = FindChip(cardType);
    chip_ = chip != nullptr ? chip : &kChips[kDefaultChip];
    memory_.fill(0xFF);
}

bool I2cCard::Activate(std::uint8_t cardType) {
    const I2cChip* chip = FindChip(cardType);
    if (chip == nullptr) return false;
    // The array holds kMaxSize bytes whatever the chip, so a new chip moves only the limits. Bytes
    // beyond a smaller chip's size stay and reappear when a larger one is activated.
    chip_ = chip;
    powered_ = true;
    return true;
}

std::uint16_t I2cCard::Read(std::size_t addr, std::size_t len, std::uint8_t* out) const {
    if (!powered_) return sw::kNotPowered;
    return ReadRange(memory_.data(), Size(), addr, len, out);
}

std::uint16_t I2cCard::Write(std::size_t addr, const std::uint8_t* data, std::size_t len) {
    if (!powered_) return sw::kNotPowered;
    if (len == 0 || data == nullptr) return sw::kWrongLength;
    if (addr >= Size()) return sw::kOutOfRange;
    // The chip's address counter runs within the page only: bytes past the
    // page's end land at its start, and more bytes than a page overwrite the first.
    const std::size_t page = PageSize();
    // On a 24C02 (page 8), four bytes written at 0x0E have base 0x08 and land at 0x0E, 0x0F, 0x08
    // and 0x09. Chip sizes are multiples of their page, so checking the start address is enough to
    // keep the write in bounds.
    const std::size_t base = addr - addr % page;
    for (std::size_t i = 0; i < len; ++i) memory_[base + (addr - base + i) % page] = data[i];
    return sw::kOk;
}

std::size_t I2cCard::Command(const std::uint8_t* bytes, std::size_t len, std::uint8_t* out,
                             std::size_t cap) {
    if (!powered_ || out == nullptr || cap < 2) return 0;
    MemoryCardCommand cmd;
    std::size_t n = 0;
    std::uint16_t status = DecodeMemoryCardCommand(bytes, len, &cmd);
    if (status != sw::kOk) return FinishResponse(out, 0, status);
    const std::size_t addr = static_cast<std::size_t>(cmd.p1) << 8 | cmd.p2;
    if (cmd.ins == kInsRead) {
        status = ReadRequest(cmd, addr, Size(), cap, &n);
        if (status == sw::kOk) status = Read(addr, n, out);
    } else if (cmd.ins == kInsWrite) {
        status = Write(addr, cmd.data, cmd.dataLen);
    } else {
        status = sw::kUnknownInstruction;
    }
    return FinishResponse(out, n, status);
}

void I2cCard::SaveImage(std::uint8_t* image) const { std::memcpy(image, memory_.data(), Size()); }

bool I2cCard::LoadImage(const std::uint8_t* image, std::size_t size) {
    // The size is compared before copying, so a refused image leaves the memory as it was.
    if (image == nullptr || size != Size()) return false;
    std::memcpy(memory_.data(), image, size);
    return true;
}

}  // namespace q8emu
