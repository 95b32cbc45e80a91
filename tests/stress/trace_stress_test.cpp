// The trace on while threads use the library at once: transactions on a
// shared reader and on readers of their own, connects and disconnects, and
// notes beside them; the trace turned on as the first calls run.  Every line
// must come out whole, and (under ThreadSanitizer) without a race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "emulator.h"
#include "link/trace.h"
#include "q8api.h"
#include "reader_model.h"
#include "tests/support/trace_file.h"

namespace {

constexpr int kRounds = 150;

std::unique_ptr<q8emu::Emulator> Reader() {
    auto emu = std::make_unique<q8emu::Emulator>();
    emu->OpenPty();
    q8emu::InstallReaderModel(*emu);
    emu->Start();
    return emu;
}

using TraceStress = q8trace::TraceFile;

TEST_F(TraceStress, EveryLineWholeWhileThreadsCallConnectAndDisconnect) {
    auto shared = Reader(), own = Reader(), churn = Reader();
    Q8_HANDLE sharedHandle = nullptr, ownHandle = nullptr;
    ASSERT_EQ(Q8_Connect(shared->PortNumber(), 115200, 0, &sharedHandle), Q8_OK);
    ASSERT_EQ(Q8_Connect(own->PortNumber(), 115200, 0, &ownHandle), Q8_OK);

    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (Q8_HANDLE h : {sharedHandle, sharedHandle, ownHandle}) {
        threads.emplace_back([&, h] {
            ReaderStatus status;
            for (int i = 0; i < kRounds; ++i)
                if (Q8_GetCRStatus(h, &status) != Q8_OK) ++failures;
        });
    }
    std::thread connects([&] {
        while (!done) {
            Q8_HANDLE h = nullptr;
            if (Q8_Connect(churn->PortNumber(), 115200, 0, &h) != Q8_OK ||
                Q8_Disconnect(h) != Q8_OK)
                ++failures;
        }
    });
    std::thread notes([&] {
        for (int i = 0; !done; ++i) {
            q8::TraceNote("note %d", i);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Turned on while the calls run, as at a first call racing others.
    Start();
    for (std::thread& t : threads) t.join();
    done = true;
    connects.join();
    notes.join();
    const std::vector<q8trace::Line> lines = Stop();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Q8_Disconnect(sharedHandle), Q8_OK);
    EXPECT_EQ(Q8_Disconnect(ownHandle), Q8_OK);

    ASSERT_GT(lines.size(), 100u);
    for (const q8trace::Line& l : lines) ASSERT_TRUE(l.wellFormed) << l.text;
    EXPECT_GT(q8trace::Events(lines, "note").size(), 0u);
    EXPECT_GT(q8trace::Events(lines, "tx").size(), 0u);
}

}  // namespace
