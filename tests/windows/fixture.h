// End to end under Wine, with the interface of the Linux suite's fixture
// (tests/e2e/fixture.h), so that a test written against that interface
// compiles for either.  Here the emulator is not in the process: the runner
// (scripts/windows-tests.sh) starts q8emu processes on Linux, maps their
// pseudo-terminals as COM ports of the Wine prefix, and names them in
// Q8_WINDOWS_LINES; a RemoteEmulator claims one of those lines and steers it
// over its control port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator_client.h"
#include "q8api.h"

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

using Bytes = std::vector<uint8_t>;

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

// A fixture with one emulator and, after Connect(), one connected reader.
class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        emu = std::make_unique<RemoteEmulator>();
        ASSERT_TRUE(emu->Ready()) << emu->Problem();
    }
    void TearDown() override {
        if (handle != nullptr) Q8_Disconnect(handle);
        emu.reset();
    }

    void Connect(uint32_t address = 0, uint32_t baud = 115200) {
        ASSERT_EQ(Q8_Connect(emu->PortNumber(), baud, address, &handle), Q8_OK);
        emu->ClearLog();
    }

    // Runs a control command; it must succeed.
    void Control(const std::string& line) {
        const std::string answer = emu->Execute(line);
        ASSERT_NE(answer.find("ok"), std::string::npos) << line << ": " << answer;
    }

    // The frames of every new command the emulator received, in order.
    std::vector<Bytes> Commands() const {
        std::vector<Bytes> frames;
        for (const auto& e : emu->Log())
            if (e.kind == q8emu::LogKind::Command) frames.push_back(e.bytes);
        return frames;
    }

    std::unique_ptr<RemoteEmulator> emu;
    Q8_HANDLE handle = nullptr;
};

// True under Wine, where a COM port is not exclusive.
bool RunningUnderWine();

}  // namespace q8e2e
