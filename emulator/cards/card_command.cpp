/*
 * Holds the steps a memory card model strings together to answer a command, with no state of its
 * own: memory and error counter belong to the caller. A read is decoded, gets its length from
 * ReadRequest, is copied by ReadRange and closed by FinishResponse. Each step reports a status
 * word, which the last one appends.
 */
#include "cards/card_command.h"

#include <cstring>

namespace q8emu {

std::uint16_t DecodeMemoryCardCommand(const std::uint8_t* bytes, std::size_t len,
                                      MemoryCardCommand* out) {
    if (bytes == nullptr || len < 4) return sw::kWrongLength;
    MemoryCardCommand cmd;
    cmd.cla = bytes[0];
    cmd.ins = bytes[1];
    cmd.p1 = bytes[2];
    cmd.p2 = bytes[3];
    if (len > 4) {
        cmd.hasLength = true;
        cmd.length = bytes[4];
        // For 00 D6 00 10 02 AA BB, len is 7 and rest is 2, equal to the length byte. With five
        // bytes rest is 0 and the length stands alone.
        const std::size_t rest = len - 5;
        if (rest != 0) {
            // Data present: there must be exactly as many as the length byte says.
            if (rest != cmd.length) return sw::kWrongLength;
            // This points into the caller's bytes, which must outlive the command.
            cmd.data = bytes + 5;
            cmd.dataLen = rest;
        }
    }
    *out = cmd;
    // A wrong class still fills *out; a wrong length leaves it untouched.
    return cmd.cla == 0x00 ? sw::kOk : sw::kWrongClass;
}

std::size_t FinishResponse(std::uint8_t* out, std::size_t dataLen, std::uint16_t status) {
    if (status == sw::kNotPowered) return 0;
    if (!sw::CarriesData(status)) dataLen = 0;
    out[dataLen] = static_cast<std::uint8_t>(status >> 8);
    out[dataLen + 1] = static_cast<std::uint8_t>(status & 0xFF);
    return dataLen + 2;
}

std::uint16_t ReadRange(const std::uint8_t* mem, std::size_t size, std::size_t addr,
                        std::size_t len, std::uint8_t* out) {
    if (len == 0) return sw::kWrongLength;
    // Testing addr first keeps size - addr from wrapping, and no sum addr + len can overflow.
    if (addr >= size || len > size - addr) return sw::kOutOfRange;
    std::memcpy(out, mem + addr, len);
    return sw::kOk;
}

std::uint16_t ReadRequest(const MemoryCardCommand& cmd, std::size_t addr, std::size_t zoneSize,
                          std::size_t cap, std::size_t* len) {
    std::size_t n = 1;  // beyond the zone any length will do: the range check answers 6B 00
    if (cmd.hasLength) {
        // A length of 0 passes through here and is refused by ReadRange.
        n = cmd.length;
    } else if (addr < zoneSize) {
        n = zoneSize - addr < 256 ? zoneSize - addr : 256;
    }
    if (cmd.dataLen != 0 || n + 2 > cap) return sw::kWrongLength;
    *len = n;
    return sw::kOk;
}

int AttemptsLeft(std::uint8_t counter) {
    int n = 0;
    // Each round clears the lowest set bit: 0x07, 0x06, 0x04, 0 gives 3.
    for (; counter != 0; counter = static_cast<std::uint8_t>(counter & (counter - 1))) ++n;
    return n;
}

std::uint16_t PresentPsc(std::uint8_t* counter, std::uint8_t full, bool match, bool* presented) {
    // This test also guarantees that the bit search below ends; with no bit of full set it would
    // loop forever.
    if ((*counter & full) == 0) {
        *presented = false;
        return sw::kCardLocked;
    }
    // Clear the highest attempt bit still set.
    std::uint8_t bit = 0x80;
    while ((*counter & full & bit) == 0) bit = static_cast<std::uint8_t>(bit >> 1);
    *counter = static_cast<std::uint8_t>(*counter & ~bit);
    if (match) {
        *counter = static_cast<std::uint8_t>(*counter | full);
        *presented = true;
        return sw::kOk;
    }
    *presented = false;
    // With full 0x07, a first miss leaves 0x03 and returns 63C2. The last miss returns 63C0; the
    // next try gets 6F02.
    return static_cast<std::uint16_t>(sw::kWrongPscBase | AttemptsLeft(*counter & full));
}

}  // namespace q8emu
