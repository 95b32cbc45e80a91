// What the end-to-end tests share beside the fixture: caller buffers fenced by
// guard bytes, frames as they go on the line, hex text for the emulator's
// control commands, and a handle no connection gave out.  Nothing here knows
// the platform, so the tests that run under Wine use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "q8api.h"

namespace q8e2e {

using Bytes = std::vector<uint8_t>;

// What a guarded buffer holds before the call.
constexpr uint8_t kFill = 0xA5;

// A caller's buffer of `size` bytes between two guards, all filled with
// kFill: a write past either end, or into a buffer that must stay as it was,
// shows.
class Guarded {
public:
    explicit Guarded(size_t size) : bytes_(size + 2 * kGuard, kFill) {}
    uint8_t* data() { return bytes_.data() + kGuard; }
    size_t size() const { return bytes_.size() - 2 * kGuard; }
    Bytes First(size_t n) const {
        return Bytes(bytes_.begin() + kGuard, bytes_.begin() + static_cast<long>(kGuard + n));
    }
    // The guards still hold kFill (the buffer itself may have been written).
    bool GuardsIntact() const {
        return Holds(0, kGuard) && Holds(bytes_.size() - kGuard, bytes_.size());
    }
    // The bytes past the first n, and the guards, still hold kFill.
    bool RestUntouched(size_t n) const {
        return Holds(0, kGuard) && Holds(kGuard + n, bytes_.size());
    }
    bool Untouched() const { return RestUntouched(0); }

private:
    static constexpr size_t kGuard = 16;
    bool Holds(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (bytes_[i] != kFill) return false;
        return true;
    }
    Bytes bytes_;
};

// "F20003", as the emulator's control commands take bytes; "-" for none.
inline std::string HexOf(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out.empty() ? "-" : out;
}

// `a` followed by `b`.  The room is made before the copy: GCC 12 at -O3 takes
// an insert into a vector built to its exact size for a copy out of bounds (a
// false -Warray-bounds).
inline Bytes Concat(Bytes a, const Bytes& b) {
    a.reserve(a.size() + b.size());
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A frame as it goes on the line: F2, address, LEN (two bytes), the body,
// ETX, BCC over everything before it.
inline Bytes Frame(const Bytes& body, uint8_t address = 0x00) {
    Bytes frame = Concat({0xF2, address, static_cast<uint8_t>(body.size() >> 8),
                          static_cast<uint8_t>(body.size() & 0xFF)},
                         body);
    frame.push_back(0x03);
    uint8_t bcc = 0;
    for (uint8_t b : frame) bcc ^= b;
    frame.push_back(bcc);
    return frame;
}

// The command frame 'C' CM PM data, address 00.
inline Bytes CommandFrame(uint8_t cm, uint8_t pm, const Bytes& data = {}) {
    return Frame(Concat({'C', cm, pm}, data));
}

// Any handle the library did not hand out.
inline Q8_HANDLE NotAHandle() {
    static int local = 0;
    return &local;
}

// A file's bytes (none when it cannot be read).
inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Writes the bytes as the whole file; false when it cannot be written.
inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace q8e2e
