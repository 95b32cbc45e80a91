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

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame_secrets.h"
#include "q8api.h"
#include "trace_sink.h"

namespace q8 {

// The version of the line format, in the first line of every trace
// ("format=2"), so that a program reading traces (a replayer) can refuse
// those it does not know.  1: traces without the field.  2: rx lines say
// when their bytes arrived (first=, last=) and every discarded byte is
// shown, so that q8emu --replay can play the reader back.
constexpr unsigned kTraceFormat = 2;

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
    TraceLine(bool hasHandle, const void* handle, const char* event);
    explicit TraceLine(const char* event) : TraceLine(false, nullptr, event) {}  // about no reader
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    // Appended as they are.
    TraceLine& Text(const char* text);  // control characters become '?'
    TraceLine& Decimal(uint64_t value);
    TraceLine& SignedDecimal(int64_t value);
    TraceLine& Code(uint32_t value);        // "0x3011"
    TraceLine& Pointer(const void* value);  // "0x55d0c0a1b2c0"
    // Bytes run together, as a field's value: "F200**", "**" for a byte
    // whose secret[i] is true; secret may be null.
    TraceLine& Packed(const uint8_t* bytes, size_t count, const bool* secret = nullptr);

    // Each after a space.
    TraceLine& Space();
    TraceLine& Word(const char* word);
    TraceLine& Number(uint64_t value);
    TraceLine& Field(const char* name);  // " name=", its value follows
    TraceLine& Bytes(const uint8_t* bytes, size_t count,
                     const bool* secret = nullptr);  // " F2 00 **"

    void Write();
    // The finished line, for a writer that holds the lock itself.
    const char* Sealed(size_t& size);

    // Room for a whole frame (1024 bytes as "XX ") and the fields before it.
    static constexpr size_t kCapacity = 3 * 1024 + 256;

private:
    void Put(char c);
    void PutByte(uint8_t byte, bool secret);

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

// Why a port did not open, among the connect's lines: "port failed
// port=N [device=PATH] step=STEP [error=NAME]", where STEP is what failed
// (lookup: no device for the number; open, terminal, lock, configure) and
// NAME the system's name for the error (EACCES, EBUSY, ERROR_ACCESS_DENIED).
// The result code stays the one the connect returns.
void TracePortFailure(const void* id, int32_t port, const char* device, const char* step,
                      const char* error);

// ---- An exported call -----------------------------------------------------------

// An argument as the call line shows it: "name=value".  Made by the
// functions below, which read nothing; what a pointer points to is read only
// when the line is written, and only as far as the call itself reads it.
struct TraceArg {
    enum class Kind : uint8_t {
        Unsigned,  // 123
        Signed,    // -5
        Output,    // a pointer the call writes through: "out" or "null"
        Count,     // a buffer's count: its capacity, "ptr" where the call does not read it, "null"
        Bytes,     // input bytes: "00A40400", "ptr" when more than a frame holds, "null"
        Secret,    // a PSC or a key: "******" unless secrets are shown
        Sle4428Memory,  // bytes written at `at`: the PSC's bytes masked
        MifareBlock,    // bytes written from block `at2` of sector `at`: the keys masked
        HandleOut,      // where Q8_Connect puts the handle: "out" or "null"; the result shows it
        Absent,         // not shown: a parameter one of two callers of a helper lacks
    };
    const char* name;
    Kind kind;
    const void* pointer;
    uint64_t value;  // the number, the byte count behind pointer, or whether a count is read
    uint32_t at, at2;
};

inline TraceArg TraceUnsigned(const char* name, uint32_t v) {
    return {name, TraceArg::Kind::Unsigned, nullptr, v, 0, 0};
}
inline TraceArg TraceSigned(const char* name, int32_t v) {
    return {name,    TraceArg::Kind::Signed,
            nullptr, static_cast<uint64_t>(static_cast<int64_t>(v)),
            0,       0};
}
inline TraceArg TraceOutput(const char* name, const void* p) {
    return {name, TraceArg::Kind::Output, p, 0, 0, 0};
}
// `read`: whether the call reads the capacity (both pointers of the pair given).
inline TraceArg TraceCount(const char* name, const uint32_t* count, bool read) {
    return {name, TraceArg::Kind::Count, count, read ? 1u : 0u, 0, 0};
}
inline TraceArg TraceBytes(const char* name, const uint8_t* p, uint32_t n) {
    return {name, TraceArg::Kind::Bytes, p, n, 0, 0};
}
inline TraceArg TraceSecret(const char* name, const uint8_t* p, uint32_t n) {
    return {name, TraceArg::Kind::Secret, p, n, 0, 0};
}
inline TraceArg TraceSle4428Data(const char* name, const uint8_t* p, uint32_t n, uint32_t address) {
    return {name, TraceArg::Kind::Sle4428Memory, p, n, address, 0};
}
inline TraceArg TraceMifareData(const char* name, const uint8_t* p, uint32_t n, uint32_t sector,
                                uint32_t block) {
    return {name, TraceArg::Kind::MifareBlock, p, n, sector, block};
}
inline TraceArg TraceHandleOut(const char* name, Q8_HANDLE* out) {
    return {name, TraceArg::Kind::HandleOut, out, 0, 0, 0};
}
inline TraceArg TraceAbsent() { return {"", TraceArg::Kind::Absent, nullptr, 0, 0, 0}; }

// The arguments of a call line, as TraceCall's `args` returns them.
template <typename... Args>
std::array<TraceArg, sizeof...(Args)> TraceArgs(const Args&... args) {
    return {args...};
}

// The call line and the result line of an exported function, made at its
// top and given every result it returns:
//
//   const TraceCall trace(__func__, hReader, [&] {
//       return TraceArgs(TraceUnsigned("sector", sector), ...);
//   });
//   ...
//   return trace.Return(r);
//
// "call NAME ARG..." and "result NAME CODE-NAME 0xCODE [OUTPUT...]", where
// the outputs are a count's new value and Q8_Connect's handle, on Q8_OK.
// `args` runs only while the trace is on, so that a call made with it off
// builds no argument list: the flag is all it looks at.
class TraceCall {
public:
    template <typename Args>
    TraceCall(const char* function, const void* handle, Args args)
        : function_(function), handle_(handle), hasHandle_(true) {
        if (TraceOn()) Begin(args());
    }
    // A call without arguments.
    TraceCall(const char* function, const void* handle)
        : function_(function), handle_(handle), hasHandle_(true) {
        if (TraceOn()) Begin(nullptr, 0);
    }
    // A call that has no reader yet (Q8_Connect); not to be taken for the
    // one above when given a handle.
    template <typename Args, std::enable_if_t<std::is_invocable_v<Args&>, int> = 0>
    TraceCall(const char* function, Args args) : function_(function) {
        if (TraceOn()) Begin(args());
    }
    TraceCall(const TraceCall&) = delete;
    TraceCall& operator=(const TraceCall&) = delete;

    // The reader the rest of the call is about, once there is one.
    void SetHandle(const void* handle) {
        handle_ = handle;
        hasHandle_ = true;
    }
    Q8_RESULT Return(Q8_RESULT result) const {
        if (on_) End(result);
        return result;
    }

private:
    template <size_t N>
    void Begin(const std::array<TraceArg, N>& args) {
        Begin(args.data(), N);
    }
    void Begin(const TraceArg* args, size_t count);
    void End(Q8_RESULT result) const;

    const char* function_;
    const void* handle_ = nullptr;
    bool hasHandle_ = false;
    bool on_ = false;
    const char* countName_ = nullptr;  // an output count, shown again on Q8_OK
    const uint32_t* count_ = nullptr;
    const char* handleName_ = nullptr;  // Q8_Connect's handle, shown on Q8_OK
    Q8_HANDLE* outHandle_ = nullptr;
};

// ---- The bytes on the line ---------------------------------------------------

// The lines of one transaction, in the order things happen: the purge, every
// frame and ENQ sent (with the number of its sending), the ACK and the bytes
// discarded before it or before the reply's STX, the reply (whole, torn or
// refused), each time-out and hard failure.  PSCs and keys are masked by the
// FrameSecretRule unless secrets are shown: while the command sent bears a
// secret, whatever comes back that is no sound reply to it is masked whole.
// While the trace is off each method is one branch.
class LinkTrace {
public:
    explicit LinkTrace(const void* id) : id_(id), on_(TraceOn()) {}
    LinkTrace(const LinkTrace&) = delete;
    LinkTrace& operator=(const LinkTrace&) = delete;

    void Purged(bool ok) {
        if (on_) Event("purge", ok ? "ok" : "failed", 0);
    }
    void SentFrame(int sending, const uint8_t* frame, uint32_t total) {
        if (on_) WriteSent("frame", sending, frame, total);
    }
    void SentEnq(int enquiry, const uint8_t* enq) {
        if (on_) WriteSent("enq", enquiry, enq, 1);
    }
    void Discarded(uint8_t byte) {
        if (!on_) return;
        if (discarded_ == sizeof shown_) WriteSkipped();
        skipLast_ = MonotonicMicroseconds();
        if (discarded_ == 0) skipFirst_ = skipLast_;
        shown_[discarded_++] = byte;
    }
    // The reply's STX has just come: the time its bytes began to arrive.
    void ReplyStarted() {
        if (on_) replyFirst_ = MonotonicMicroseconds();
    }
    // A scan for ACK or STX ended; `ack` is the ACK it found, or null.
    void Scanned(const uint8_t* ack) {
        if (on_) WriteScanned(ack);
    }
    void Reply(const uint8_t* frame, uint32_t count, bool whole) {
        if (on_) WriteReply(whole ? "reply" : "torn", frame, count);
    }
    // A whole reply refused: "short" (LEN below 5) or "bcc".
    Q8_RESULT Rejected(const char* why, Q8_RESULT r) {
        if (on_) Event("reject", why, 0);
        return r;
    }
    // A reply whose header announces more than a frame holds.
    Q8_RESULT Overlong(const uint8_t* header, uint32_t len) {
        if (on_) WriteOverlong(header, len);
        return Q8_E_DATA_TOO_LONG;
    }
    // A time-out or hard failure of `what` ("frame", "enq": writing it;
    // "ack", "reply": waiting for it) after its n-th sending.  Other results
    // have their lines already.
    Q8_RESULT Failed(const char* what, int n, Q8_RESULT r) {
        if (on_ && (r == Q8_E_TIMEOUT || r == Q8_E_COMM_FAILURE))
            Event(r == Q8_E_TIMEOUT ? "timeout" : "error", what, static_cast<uint32_t>(n));
        return r;
    }

private:
    void Event(const char* event, const char* what, uint32_t n);
    void WriteSent(const char* what, int n, const uint8_t* bytes, uint32_t count);
    void WriteScanned(const uint8_t* ack);
    void WriteSkipped();
    bool Masking() const;  // received bytes that are no sound reply are masked whole
    void WriteReply(const char* what, const uint8_t* frame, uint32_t count);
    void WriteOverlong(const uint8_t* header, uint32_t len);

    const void* id_;
    bool on_;
    FrameSecretRule rule_;
    // The bytes discarded by the scan under way, not yet shown: every one is
    // shown, a line for each kSkipLine of them, so that a replay can send
    // them again.
    static constexpr uint32_t kSkipLine = 256;
    uint32_t discarded_ = 0;
    uint8_t shown_[kSkipLine];
    // When bytes arrived, on the clock of the TIME column: the first and the
    // last discarded by the scan under way (or the part of it not yet
    // shown), and the reply's STX.
    uint64_t skipFirst_ = 0, skipLast_ = 0, replyFirst_ = 0;
};

// A test seam, never called by the library: turns the trace on to `target`
// ("stderr" or a path) as the environment would, whatever it was before, or
// off with a null target.  Not exported.
bool TraceRestart(const char* target, bool showSecrets);

}  // namespace q8
