// The device side of a recorded session: answers each frame and ENQ the host
// sends with what the reader sent then (ACKs, silence, replies whole or
// torn, noise), in their order and, as recorded, after their delays.  Where
// the host sends something the recording did not expect, the replay stops
// and says where; the emulator's own models (or silence) take over from the
// byte that parted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host_parser.h"
#include "trace_reader.h"

namespace q8emu {

struct ReplayOptions {
    bool asRecorded = true;  // the recorded delays; false: every answer at once
    bool thenModel = true;   // after parting: the models answer; false: silence
};

// What a masked byte is played as.  A reply frame that held one gets its BCC
// made anew, so that it is taken (or refused) as the original was.
inline constexpr uint8_t kReplayFiller = 0x00;

class ReplayEngine {
public:
    // onParted is told once, on the thread that runs the replay, where the
    // host parted from the recording (StateText's words).
    ReplayEngine(Recording recording, ReplayOptions options,
                 std::function<void(const std::string&)> onParted = {});
    ReplayEngine(const ReplayEngine&) = delete;
    ReplayEngine& operator=(const ReplayEngine&) = delete;

    // Serves fd (non-blocking, raw) until stopFd turns readable (returns ""),
    // the line fails (returns what happened) or the host parts from the
    // recording (returns "", Parted() true and Pending() the bytes of what
    // parted, not yet answered).  After parting with thenModel false it
    // stays, reading and answering nothing, until the stop.
    std::string Run(int fd, int stopFd);

    bool Parted() const;
    const std::vector<uint8_t>& Pending() const { return pending_; }
    const ReplayOptions& Options() const { return options_; }

    // "replay: step 3 of 12" or "replay: parted at frame 4 (trace line 31):
    // expected F2 ..., received F2 ...", for the state command and the log.
    std::string StateText() const;

    // The answer bytes as played: masked bytes filled, a reply's BCC mended.
    static std::vector<uint8_t> Played(const ReplayAnswer& answer, bool badBcc);

private:
    struct Out {
        int64_t dueNs;
        std::vector<uint8_t> bytes;
        size_t sent;
    };

    bool Matches(const ReplayStep& step, const uint8_t* p, size_t n) const;
    // Takes one unit the host sent; false once the host has parted.
    bool Take(const uint8_t* p, size_t n, int64_t nowNs);
    void Part(const uint8_t* p, size_t n);
    int64_t Flush(int fd, int64_t nowNs, std::string& failure);

    const Recording recording_;
    const ReplayOptions options_;
    const std::function<void(const std::string&)> onParted_;
    HostByteParser parser_;
    std::vector<Out> out_;
    std::vector<uint8_t> pending_;

    mutable std::mutex mutex_;  // what StateText reads
    size_t next_ = 0;
    bool parted_ = false;
    std::string partedText_;
};

}  // namespace q8emu
