// The device side of the line: turns the bytes the host sends into frames,
// enquiries and noise.  Pure (no I/O, no clock of its own: every byte comes
// with its time) and allocation-free, so it can be fed anything.  Like
// wire.h it is the reader's side, kept apart from the library's codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire.h"

namespace q8emu {

enum class HostEventKind : uint8_t {
    None,          // the byte was taken into an unfinished frame
    GoodFrame,     // a complete command frame with a correct LEN, BCC, type and ETX
    DamagedFrame,  // a frame that cannot be taken; see Damage
    Enq,           // ENQ outside a frame
    Noise,         // any other byte outside a frame
};

enum class Damage : uint8_t {
    None,
    BadLength,   // LEN below 3 or above 1018: the frame ends after its header
    BadBcc,      // last byte differs from the XOR of the others
    BadEtx,      // the byte before BCC is not ETX
    BadType,     // the type byte is not 'C'
    Incomplete,  // the host paused too long in the middle of the frame
};

const char* DamageName(Damage d);

// A view of what the parser recognised.  Frame pointers point into the
// parser's buffer and stay valid until the next Feed, Expire or Reset.
struct HostEvent {
    HostEventKind kind = HostEventKind::None;
    Damage damage = Damage::None;
    uint8_t byte = 0;                // the byte of an Enq or Noise event
    const uint8_t* frame = nullptr;  // GoodFrame, DamagedFrame: every byte received
    size_t frameSize = 0;
    // GoodFrame only: the fields of the command.
    uint8_t addr = 0;
    uint8_t cm = 0;
    uint8_t pm = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
};

class HostByteParser {
public:
    // A frame whose bytes stop for longer than this is dropped.  The host's
    // own gap limit while reading is 50 ms; twice that never cuts a frame
    // that a working host sends in one write.
    static constexpr int64_t kGapLimitUs = 100000;

    // Takes one byte received at nowUs (any monotonic microsecond clock).
    // An unfinished frame older than the gap limit is dropped first, silently:
    // call Expire before Feed to hear about it.
    HostEvent Feed(uint8_t byte, int64_t nowUs);

    // Drops an unfinished frame whose last byte came more than the gap limit
    // before nowUs; returns it as a DamagedFrame (Incomplete), else None.
    HostEvent Expire(int64_t nowUs);

    // The time at which an unfinished frame will be dropped; valid when
    // InFrame().
    bool InFrame() const { return length_ != 0; }
    int64_t Deadline() const { return lastUs_ + kGapLimitUs; }

    void Reset() { length_ = 0; }

private:
    HostEvent Finish();
    HostEvent Damaged(Damage d);

    std::array<uint8_t, kMaxFrame> buffer_{};
    size_t length_ = 0;  // bytes of the unfinished frame; 0 outside a frame
    size_t total_ = 0;   // expected total once LEN is known, else 0
    int64_t lastUs_ = 0;
};

}  // namespace q8emu
