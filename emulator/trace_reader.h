// Reads a trace that the library wrote (Q8_TRACE; docs/trace.md) back into
// its lines, and the device side of it into a recording that q8emu can play
// (replay.h) and q8ctl can show (q8ctl replay).
//
// A trace is taken at a site and read at a desk: it is outside input, so
// every field is checked and a line that does not parse is named by its
// number rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace q8emu {

// One line: TIME THREAD HANDLE EVENT FIELD...
struct TraceRecord {
    size_t line = 0;  // its number in the file, from 1
    int64_t us = 0;   // the library's monotonic clock, microseconds
    uint64_t thread = 0;
    std::string handle;  // "0x..." or "-"
    std::string event;
    std::vector<std::string> fields;
};

// A byte of the line as the trace shows it: masked ("**") or known.
struct TracedByte {
    uint8_t value = 0;
    bool masked = false;
};

// The bytes of fields[from..]: "F2", "**"; a field "..." (a line cut short)
// ends them and sets *cut.  False when a field is neither.
bool ParseTracedBytes(const std::vector<std::string>& fields, size_t from,
                      std::vector<TracedByte>& out, bool* cut = nullptr);

// The lines of a trace.  Reads all of it; false with `error` ("line 12:
// ...") at the first line that is not a trace line.
bool ReadTraceRecords(std::istream& in, std::vector<TraceRecord>& out, std::string& error);

// What the reader did after one thing the host sent.
struct ReplayAnswer {
    enum class Kind : uint8_t {
        Skip,  // noise before an ACK or a reply's STX
        Ack,
        Reply,  // a whole reply frame
        Torn,   // the start of a reply that stopped short
        Head,   // the header of a reply announcing more than a frame holds
    };
    Kind kind = Kind::Ack;
    int64_t delayUs = 0;  // after the host's bytes, as the library saw it
    std::vector<TracedByte> bytes;
    size_t line = 0;
};

// One thing the host sent (a command frame or an ENQ) and the reader's
// answers to it, in their order; none when the reader stayed silent.
struct ReplayStep {
    bool enq = false;
    std::vector<TracedByte> host;  // the frame (or the ENQ) as the library sent it
    std::vector<ReplayAnswer> answers;
    // The reply was refused for its BCC ("reject bcc"): a replay whose BCC
    // had to be made anew (masked bytes) makes it wrong again.
    bool badBcc = false;
    size_t line = 0;
};

// The device side of one line in a trace: every step, in order.
struct Recording {
    std::string version;  // the library's release that wrote it
    bool secretsShown = false;
    int32_t port = 0;        // Q8_Connect's port of the line played
    size_t maskedBytes = 0;  // answer bytes the trace masked
    std::vector<ReplayStep> steps;
};

// The trace format a recording needs: traces of older releases do not hold
// every byte the reader sent, and are refused.
inline constexpr int kReplayTraceFormat = 2;

// A site's trace of a day is some megabytes; a larger file is refused unread.
inline constexpr size_t kMaxTraceFile = size_t{64} << 20;

// Reads the trace file at `path` (a regular file of at most 64 MiB) and
// builds its recording of the first port it connects to.
bool ReadRecording(const std::string& path, Recording& out, std::string& error);

// Builds the recording of the first port the trace connects to (or of
// `port`, when not 0), following every handle connected to it.  False with
// `error` for a trace of an older format, one without a connect, or a line
// that does not parse.
bool BuildRecording(const std::vector<TraceRecord>& records, int32_t port, Recording& out,
                    std::string& error);

}  // namespace q8emu
