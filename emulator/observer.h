// What the link saw and did, for tests and the "stats" command: counters, a
// bounded log of received frames and sent answers, waits with a bound, and
// the trace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host_parser.h"

namespace q8emu {

struct LinkStats {
    uint64_t goodFrames = 0;     // every good sending, repeated ones included
    uint64_t commands = 0;       // good frames that started a new command
    uint64_t repeats = 0;        // good frames that were the same command sent again
    uint64_t damagedFrames = 0;  // frames dropped for LEN, BCC, ETX, type or a pause
    uint64_t enqs = 0;           // ENQ bytes received outside a frame
    uint64_t idleEnqs = 0;       // of those, ENQs with no reply to give
    uint64_t noiseBytes = 0;     // other bytes outside a frame
    uint64_t acks = 0;           // ACK bytes sent
    uint64_t replies = 0;        // reply frames (or what stood for them) sent
    uint64_t bytesSent = 0;
};

enum class LogKind : uint8_t {
    Command,  // a good frame that started a command
    Repeat,   // a good frame repeating the current command
    Damaged,  // a damaged frame; damage says why
    Enq,
    Noise,  // a run of noise bytes
    Sent,   // an answer queued for sending (ACK, reply, fault bytes)
};

struct LogEntry {
    LogKind kind = LogKind::Noise;
    Damage damage = Damage::None;
    std::chrono::steady_clock::time_point time{};
    std::vector<uint8_t> bytes;  // exactly what was received or sent
    std::vector<bool> secret;    // which of them carry a PSC or a key; empty: none
};

const char* LogKindName(LogKind kind);

using TraceSink = std::function<void(const std::string& line)>;

class Observer {
public:
    static constexpr size_t kMaxEntries = 4096;  // older entries are dropped

    LinkStats Stats() const;
    std::vector<LogEntry> Log() const;
    // Forgets the log and sets every counter to zero.
    void Clear();

    // Waits until pred(stats) holds or the timeout passes; the result is the
    // last value of pred.
    bool WaitFor(const std::function<bool(const LinkStats&)>& pred,
                 std::chrono::milliseconds timeout) const;

    // Trace lines for every frame both ways; empty sink: none.
    void SetTrace(TraceSink sink);
    bool Tracing() const;

    // Whether the trace and the log text show PSCs and keys; masked as "**"
    // by the library's rule (link/frame_secrets.h) unless this is set.  Log()
    // holds the bytes as they were either way.
    void ShowSecrets(bool show) { showSecrets_.store(show, std::memory_order_relaxed); }
    bool SecretsShown() const { return showSecrets_.load(std::memory_order_relaxed); }
    // The bytes of a log entry as text, masked unless secrets are shown.
    std::string EntryHex(const LogEntry& e) const;

    // Used by the link engine.  update changes the counters under the lock;
    // the waiters are woken afterwards.  secret: which bytes carry a PSC or
    // a key, or null for none.
    void Record(LogKind kind, Damage damage, const uint8_t* bytes, size_t n,
                const std::function<void(LinkStats&)>& update, const bool* secret = nullptr);
    void Count(const std::function<void(LinkStats&)>& update);
    void Trace(const std::string& line) const;
    // The one place bytes on the line become trace text: "WHAT HEX", or
    // "WHAT (NOTE) HEX".
    void TraceBytes(const char* what, const uint8_t* bytes, size_t n, const char* note = nullptr,
                    const bool* secret = nullptr) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    LinkStats stats_{};
    std::deque<LogEntry> log_;
    TraceSink trace_;
    std::atomic<bool> showSecrets_{false};
};

}  // namespace q8emu
