// The Windows side of the end-to-end fixture (tests/e2e/fixture.h, which
// includes this file when built for Windows): an emulator with the interface
// of the Linux suite's, so that the tests written against it compile for
// either.  Here the emulator is not in the process: the runner
// (scripts/windows-tests.sh) starts q8emu processes on Linux, maps their
// pseudo-terminals as COM ports of the Wine prefix, and names them in
// Q8_WINDOWS_LINES; a RemoteEmulator claims one of those lines and steers it
// over its control port.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emulator_client.h"

// What the Linux suite reads from the emulator, under the same names.
namespace q8emu {
using LinkStats = q8win::LinkStats;
enum class LogKind { Command, Repeat, Damaged, Enq, Noise, Sent, Other };
struct LogEntry {
    LogKind kind = LogKind::Other;
    std::vector<uint8_t> bytes;
};
}  // namespace q8emu

namespace q8e2e {

class RemoteEmulator {
public:
    // Claims the first line no other RemoteEmulator holds; Problem() tells
    // why when there is none or its control port does not answer.
    RemoteEmulator();
    ~RemoteEmulator();
    RemoteEmulator(const RemoteEmulator&) = delete;
    RemoteEmulator& operator=(const RemoteEmulator&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Problem() const { return problem_; }

    int PortNumber() const { return com_; }  // the COM port number
    std::string Execute(const std::string& line) { return client_.Execute(line); }
    q8emu::LinkStats Stats() { return client_.Stats(); }
    // Polls the counters until pred holds or the bound passes.
    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds bound) {
        return client_.WaitFor(pred, bound);
    }
    std::vector<q8emu::LogEntry> Log();
    void ClearLog() { client_.Control("stats reset"); }

private:
    q8win::EmulatorClient client_;
    int slot_ = -1;
    int com_ = 0;
    bool ready_ = false;
    std::string problem_;
};

// A line with no faults armed and empty counters, or null (the test then
// fails with the reason).
std::unique_ptr<RemoteEmulator> StartEmulator();

// True under Wine, where a COM port is not exclusive.
bool RunningUnderWine();

}  // namespace q8e2e
