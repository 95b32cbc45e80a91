// What a command handler sees and fills in: the command as received and the
// reply the reader will give.  Fixed storage, no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "mechanism_codes.h"
#include "wire.h"

namespace q8emu {

// Error digits the emulator itself gives in a negative reply.
constexpr uint8_t kUnsupportedE1 = '0';  // no handler for the command code,
constexpr uint8_t kUnsupportedE0 = '0';  // or a handler that failed

struct StatusBytes {
    uint8_t st0 = '0';
    uint8_t st1 = '0';
    uint8_t st2 = '0';
};

// A command frame taken from the host.  data points into the received frame
// and is valid for the duration of the handler call.
struct Command {
    uint8_t addr = 0;
    uint8_t cm = 0;
    uint8_t pm = 0;
    const uint8_t* data = nullptr;  // bytes after 'C' CM PM, before ETX
    size_t size = 0;

    // Byte i of the data, or 0 past the end: lets handlers read optional
    // fields without a bounds check at every use.
    uint8_t at(size_t i) const { return i < size ? data[i] : 0; }
};

class Reply {
public:
    // 'P' CM PM St0 St1 St2 + data must fit LEN 1018.
    static constexpr size_t kMaxData = kMaxLen - 6;

    // A fresh reply is positive, with no data and no status bytes of its own
    // (the device supplies them).
    void Reset();

    void SetNegative(uint8_t e1, uint8_t e0);
    void SetPositive() { positive_ = true; }
    bool positive() const { return positive_; }
    uint8_t e1() const { return e1_; }
    uint8_t e0() const { return e0_; }

    // Status bytes for this reply only; without them the device's status
    // hook fills them in after the handler returns.
    void SetStatus(uint8_t st0, uint8_t st1, uint8_t st2);
    void SetStatus(const StatusBytes& s) { SetStatus(s.st0, s.st1, s.st2); }
    bool hasStatus() const { return hasStatus_; }
    const StatusBytes& status() const { return status_; }

    // Appends and returns true, or appends nothing and returns false when the
    // bytes do not fit; the reply then counts as overflowed and the device
    // answers negatively instead of sending a cut reply.
    bool Append(const uint8_t* p, size_t n);
    bool Append(uint8_t b) { return Append(&b, 1); }
    bool Append(std::initializer_list<uint8_t> bytes) {
        return Append(bytes.begin(), bytes.size());
    }
    bool AppendStatusWord(uint8_t sw1, uint8_t sw2) { return Append({sw1, sw2}); }
    void ClearData() { size_ = 0; }

    const uint8_t* data() const { return data_.data(); }
    size_t size() const { return size_; }
    bool overflowed() const { return overflowed_; }

    // LEN body of the reply frame: 'P' CM PM St0 St1 St2 data, or 'N' CM PM
    // E1 E0.  out has room for kMaxLen bytes; returns the body length.
    size_t EncodeBody(uint8_t cm, uint8_t pm, uint8_t* out) const;

private:
    bool positive_ = true;
    bool hasStatus_ = false;
    bool overflowed_ = false;
    uint8_t e1_ = 0;
    uint8_t e0_ = 0;
    StatusBytes status_{};
    size_t size_ = 0;
    std::array<uint8_t, kMaxData> data_{};
};

// Makes the reply negative with the digits of one of the reader's errors
// (mechanism_codes.h and the families' code tables).
inline void Fail(Reply& reply, const MechanismError& error) {
    reply.SetNegative(error.e1, error.e0);
}

}  // namespace q8emu
