// Hex text for the control language and the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q8emu {

// Accepts pairs of hex digits, optionally separated by spaces, commas, colons
// or dashes, each pair optionally prefixed with 0x ("F2 00", "f200",
// "0xF2,0x00").  Returns false (out untouched) on anything else, including an
// odd digit count.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out);

// Upper-case pairs separated by single spaces: "F2 00 00 03".
std::string ToHex(const uint8_t* p, size_t n);
// The same with "**" for each byte whose secret[i] is set (secret may be null).
std::string ToHex(const uint8_t* p, size_t n, const bool* secret);

// One byte given as hex ("15", "0x15"); false when it is not exactly one byte.
bool ParseHexByte(const std::string& text, uint8_t& out);

// A code byte as the state and fault lists show it: the character itself
// when it is printable and not a blank ('P', '0'), else "\x" and its hex.
std::string PrintableByte(uint8_t c);

}  // namespace q8emu
