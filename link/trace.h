// The library's own trace: one line per event (an exported call and its
// result, every byte on the line, time-outs, retries, purges) for whoever
// has to find out in the field why a reader does not answer.
//
// Off unless the environment turns it on; it is read once, at the first
// call: Q8_TRACE=stderr, or Q8_TRACE=PATH (appended to; created readable
// and writable by its owner alone).  Q8_TRACE_SECRETS=1 shows PSCs and keys,
// which are masked otherwise.  While it is off every hook costs one load and
// one branch, and nothing is allocated.
//
// A line, written with one write under a lock so that threads never
// interleave within a line:
//
//   TIME THREAD HANDLE EVENT [FIELD ...]
//
// TIME is a monotonic clock in microseconds, THREAD the system's number of
// the calling thread, HANDLE the reader's handle as 0x and lowercase hex, or
// "-" for a line about no reader.  The events and their fields are listed in
// docs/trace.md.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace q8 {

namespace trace_detail {
enum State : int { kUnread = 0, kOff = 1, kOn = 2 };
extern std::atomic<int> state;
bool Start();  // the first call: reads the environment, opens the target
}  // namespace trace_detail

// True while the trace is on.  The first call anywhere reads the environment.
inline bool TraceOn() {
    const int s = trace_detail::state.load(std::memory_order_acquire);
    if (s == trace_detail::kOn) return true;
    return s == trace_detail::kUnread && trace_detail::Start();
}

// Whether PSCs and keys are shown (Q8_TRACE_SECRETS=1) rather than masked.
bool TraceSecretsShown();

// One line being put together on the caller's stack; Write() hands it to
// the target in one piece.  A line too long for the buffer ends in "..."
// (only data fields get that long; a frame always fits).
class TraceLine {
public:
    explicit TraceLine(const char* event);             // a line about no reader
    TraceLine(const void* handle, const char* event);  // a line about a reader
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    TraceLine& Word(const char* word);      // " word"
    TraceLine& Number(uint64_t value);      // " 123"
    TraceLine& Signed(int64_t value);       // " -5"
    TraceLine& Code(uint32_t value);        // " 0x3011"
    TraceLine& Pointer(const void* value);  // " 0x55d0c0a1b2c0"
    TraceLine& Field(const char* name);     // " name=" (the value follows unspaced)
    // Bytes as the line carries them: " F2 00 03", or "**" for a byte whose
    // secret[i] is true.  secret may be null.
    TraceLine& Bytes(const uint8_t* bytes, size_t count, const bool* secret = nullptr);
    // Bytes run together, as a field's value: "F200**".
    TraceLine& Packed(const uint8_t* bytes, size_t count, const bool* secret = nullptr);
    TraceLine& Text(const char* text);  // appended as it is, unspaced
    void Write();

    // Room for a whole frame (1024 bytes as "XX ") and the fields before it.
    static constexpr size_t kCapacity = 3 * 1024 + 256;

private:
    void Put(char c);
    void PutDecimal(uint64_t value);
    void PutByte(uint8_t byte, bool secret);
    void Begin(const void* handle, bool hasHandle, const char* event);

    char text_[kCapacity];
    size_t used_ = 0;
    bool truncated_ = false;
};

// A line about no reader: "note" and the text, printf-style.  For what the
// library notices outside any call's handshake (a configuration line it
// skipped, say).  Costs one branch while the trace is off.
void TraceNote(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A test seam, never called by the library: turns the trace on to `target`
// ("stderr" or a path) as the environment would, whatever it was before, or
// off with a null target.  Not exported.
bool TraceRestart(const char* target, bool showSecrets);

}  // namespace q8
