// The Windows tests' side of q8emu: the emulator runs on Linux (started by
// scripts/windows-tests.sh on a pseudo-terminal that the Wine prefix maps as
// a COM port) and is steered over its loopback control port, one command a
// line, each answer ending with "ok" or "error: ...".
//
// The runner names the lines in Q8_WINDOWS_LINES: "COM:CONTROLPORT:SECRETFILE"
// items separated by commas, e.g. "5:40125:Z:\tmp\q8emu-5\control-secret,...".
// A client proves it runs as the user who started q8emu by sending the
// secret in that file first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace q8win {

using Bytes = std::vector<uint8_t>;

struct LinkStats {
    uint64_t goodFrames = 0;  // every good sending of a frame, repeats included
    uint64_t commands = 0;
    uint64_t repeats = 0;
    uint64_t damagedFrames = 0;
    uint64_t enqs = 0;
    uint64_t noiseBytes = 0;
    uint64_t acks = 0;
    uint64_t replies = 0;
    uint64_t bytesSent = 0;
};

struct LogLine {
    std::string kind;  // command, repeat, damaged, enq, noise, sent
    Bytes bytes;
};

struct Line {
    int32_t com = 0;           // the COM port number to give Q8_Connect
    uint16_t controlPort = 0;  // q8emu's control port on 127.0.0.1
    std::string secretFile;    // the file that holds its secret
};

// Whether a control answer succeeded: its last line is "ok".
bool AnswerSucceeded(const std::string& answer);

// The lines the runner prepared; empty (with `problem` set) when the
// variable is missing or malformed.
std::vector<Line> RunnerLines(std::string& problem);

class EmulatorClient {
public:
    EmulatorClient() = default;
    ~EmulatorClient();
    EmulatorClient(const EmulatorClient&) = delete;
    EmulatorClient& operator=(const EmulatorClient&) = delete;

    // Connects to the control port and gives the secret read from
    // `secretFile`; false with a reason in Problem().
    bool Open(uint16_t controlPort, const std::string& secretFile);
    const std::string& Problem() const { return problem_; }

    // One command; the whole answer, last line included.  An answer that does
    // not come within 10 s gives "error: no answer".
    std::string Execute(const std::string& line);
    // A command that must answer "ok"; false (and the answer in Problem()) if not.
    bool Control(const std::string& line);

    LinkStats Stats();
    std::vector<LogLine> Log();
    std::vector<Bytes> Commands();  // the frames that started a command, in order
    // Forgets the log and the counters, disarms every fault, answers at once.
    bool Reset();

    // Polls the counters until pred holds or the bound passes.
    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (pred(Stats())) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            Pause();
        }
    }

private:
    static void Pause();  // a short pause between two polls of the counters
    bool ReadLine(std::string& line);

    uintptr_t socket_ = ~uintptr_t{0};
    std::string pending_;
    std::string problem_;
};

}  // namespace q8win
