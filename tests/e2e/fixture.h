// End to end: the library against an emulated reader.  On Linux the emulator
// runs on a thread of this process behind a real pseudo-terminal; built for
// Windows, the emulators are q8emu processes on COM ports that the runner
// prepared, steered over their control ports (tests/windows/fixture.h).  The
// fixture below is the same on both, so a test that needs nothing else of
// the platform runs on both.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "helpers.h"
#include "q8api.h"

#ifdef _WIN32
#include "windows/fixture.h"  // RemoteEmulator, StartEmulator()

namespace q8e2e {
using q8win::AnswerSucceeded;
}  // namespace q8e2e
#else
#include "emulator.h"
#include "reader_model.h"

namespace q8e2e {

inline std::unique_ptr<q8emu::Emulator> StartEmulator() {
    auto emu = std::make_unique<q8emu::Emulator>();
    emu->OpenPty();
    q8emu::InstallReaderModel(*emu);
    emu->Start();
    return emu;
}

using q8emu::AnswerSucceeded;

}  // namespace q8e2e
#endif

namespace q8e2e {

using namespace std::chrono_literals;

// A fixture with one emulator and, after Connect(), one connected reader.
class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        emu = StartEmulator();
        ASSERT_NE(emu, nullptr);
    }
    void TearDown() override {
        if (handle != nullptr) Q8_Disconnect(handle);
        emu.reset();
    }

    void Connect(uint32_t address = 0, uint32_t baud = 115200) {
        ASSERT_EQ(Q8_Connect(emu->PortNumber(), baud, address, &handle), Q8_OK);
        // The emulator counts a reply when it queues it and its bytes once they
        // are written, so the library may have the reply before either count:
        // let both land before the log starts afresh, or a late count would
        // show up as bytes sent by the test's own calls.
        emu->WaitFor([](const q8emu::LinkStats& s) { return s.replies >= 1; },
                     std::chrono::seconds(2));
        uint64_t queued = 0;
        for (const auto& entry : emu->Log())
            if (entry.kind == q8emu::LogKind::Sent) queued += entry.bytes.size();
        emu->WaitFor([queued](const q8emu::LinkStats& s) { return s.bytesSent >= queued; },
                     std::chrono::seconds(2));
        emu->ClearLog();
    }

    // Runs a control command; it must succeed (an error's text may well hold
    // the letters "ok": only the last line counts).
    void Control(const std::string& line) {
        const std::string answer = emu->Execute(line);
        ASSERT_TRUE(AnswerSucceeded(answer)) << line << ": " << answer;
    }

    // The frames of every new command the emulator received, in order.
    std::vector<Bytes> Commands() const {
        std::vector<Bytes> frames;
        for (const auto& e : emu->Log())
            if (e.kind == q8emu::LogKind::Command) frames.push_back(e.bytes);
        return frames;
    }

    decltype(StartEmulator()) emu;
    Q8_HANDLE handle = nullptr;
};

}  // namespace q8e2e
