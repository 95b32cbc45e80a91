// A reader destroyed on one thread while other threads use copies of its
// handle: each of their calls completes or is refused with
// Q8_E_INVALID_HANDLE, and none reaches freed memory (the sanitizer stage
// runs this under AddressSanitizer).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fixture.h"
#include "q8api.hpp"

using namespace q8e2e;

namespace {

class CppLifetime : public EmulatorTest {};

TEST_F(CppLifetime, ADestroyedReaderRefusesTheCallsOfItsCopiesCleanly) {
    constexpr int kRounds = 20;
    constexpr int kThreads = 3;
    std::mutex lock;
    std::set<std::string> unexpected;
    for (int round = 0; round < kRounds; ++round) {
        auto owner = std::make_unique<q8::reader>(emu->PortNumber(), 115200);
        const q8::reader_ref copy = *owner;
        std::atomic<int> answered{0};
        std::atomic<int> ended{0};
        std::vector<std::thread> users;
        for (int t = 0; t < kThreads; ++t) {
            users.emplace_back([&, t] {
                q8::reader_ref mine = copy;
                for (int i = 0;; ++i) {
                    std::error_code ec;
                    // A transaction, a call that sends nothing, a card command.
                    switch ((t + i) % 3) {
                        case 0: mine.status(ec); break;
                        case 1: mine.address(ec); break;
                        default: mine.cpu().status(ec); break;
                    }
                    if (ec == q8::errc{Q8_E_INVALID_HANDLE}) break;
                    // No card: the CPU status is the reader's own answer.
                    if (!ec || ec.value() >> 8 == 0x4E) {
                        ++answered;
                        continue;
                    }
                    std::lock_guard<std::mutex> hold(lock);
                    unexpected.insert(ec.message());
                    break;
                }
                ++ended;
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (answered < 3 * kThreads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        owner.reset();  // disconnects while the copies are in use
        for (std::thread& u : users) u.join();
        EXPECT_EQ(ended, kThreads) << "round " << round;
        EXPECT_GE(answered, 3 * kThreads) << "round " << round;
    }
    EXPECT_TRUE(unexpected.empty()) << *unexpected.begin();
    // The port was let go each time.
    q8::reader after(emu->PortNumber(), 115200);
    EXPECT_EQ(after.status().st0, '0');
}

}  // namespace
