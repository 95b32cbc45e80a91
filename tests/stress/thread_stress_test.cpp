// Threads on the library at once: several threads sharing one reader,
// readers of their own on other threads, and connects and disconnects of
// further readers all the while.  Every thread sends APDUs with its own
// payload to an echoing card, so a reply handed to the wrong caller shows.
// Then a handle disconnected while other threads use it: callers held
// between their look-up and the reader's lock, callers waiting on that lock
// behind a slow transaction, callers polling at full speed; and two threads
// connecting to one port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "q8api.h"
#include "q8api_results.h"
#include "reader/registry.h"
#include "reader_model.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 500;

std::unique_ptr<q8emu::Emulator> ReaderWithEchoCard() {
    auto emu = std::make_unique<q8emu::Emulator>();
    emu->OpenPty();
    q8emu::InstallReaderModel(*emu);
    emu->Start();
    const std::string answer = emu->Execute("insert cpu contact");
    EXPECT_TRUE(q8emu::AnswerSucceeded(answer)) << answer;
    return emu;
}

Q8_HANDLE ConnectAndPower(q8emu::Emulator& emu) {
    Q8_HANDLE h = nullptr;
    EXPECT_EQ(Q8_Connect(emu.PortNumber(), 115200, 0, &h), Q8_OK);
    uint8_t code = 0;
    EXPECT_EQ(Q8_CpuActivate(h, &code, nullptr, nullptr, 0), Q8_OK);
    return h;
}

// One echo exchange; false when the answer is not this caller's payload.
bool Echo(Q8_HANDLE h, int who, int round, std::string& why) {
    uint8_t apdu[5 + 32];
    apdu[0] = 0x00;
    apdu[1] = 0xEE;
    apdu[2] = static_cast<uint8_t>(who);
    apdu[3] = static_cast<uint8_t>(round);
    apdu[4] = 32;
    for (int i = 0; i < 32; ++i) apdu[5 + i] = static_cast<uint8_t>(who * 31 + round * 7 + i);
    uint8_t response[64];
    uint32_t len = sizeof response;
    const Q8_RESULT r = Q8_CpuTransmit(h, '3', apdu, sizeof apdu, response, &len);
    if (r != Q8_OK) {
        why = "result " + std::to_string(r);
        return false;
    }
    if (len != 34 || std::memcmp(response, apdu + 5, 32) != 0 || response[32] != 0x90 ||
        response[33] != 0x00) {
        why = "reply of another caller, or damaged (" + std::to_string(len) + " bytes)";
        return false;
    }
    return true;
}

TEST(ThreadStress, SharedReaderOwnReadersAndConnectChurn) {
    auto shared = ReaderWithEchoCard();
    std::vector<std::unique_ptr<q8emu::Emulator>> own;
    for (int i = 0; i < 3; ++i) own.push_back(ReaderWithEchoCard());
    auto churnA = ReaderWithEchoCard(), churnB = ReaderWithEchoCard();

    Q8_HANDLE sharedHandle = ConnectAndPower(*shared);
    std::vector<Q8_HANDLE> ownHandles;
    for (auto& emu : own) ownHandles.push_back(ConnectAndPower(*emu));

    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::string firstFailure;
    std::atomic<bool> recorded{false};
    auto fail = [&](const std::string& why) {
        if (!recorded.exchange(true)) firstFailure = why;
        ++failures;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::string why;
            for (int round = 0; round < kRounds; ++round)
                if (!Echo(sharedHandle, t, round, why))
                    fail("shared reader, thread " + std::to_string(t) + ": " + why);
        });
    }
    for (size_t i = 0; i < ownHandles.size(); ++i) {
        threads.emplace_back([&, i] {
            std::string why;
            const int who = 10 + static_cast<int>(i);
            for (int round = 0; round < kRounds; ++round)
                if (!Echo(ownHandles[i], who, round, why))
                    fail("own reader " + std::to_string(i) + ": " + why);
        });
    }
    // Readers coming and going beside the others, with a look-up of a stale
    // handle now and then.
    std::vector<std::thread> churn;
    for (q8emu::Emulator* emu : {churnA.get(), churnB.get()}) {
        churn.emplace_back([&, emu] {
            while (!done) {
                Q8_HANDLE h = nullptr;
                if (Q8_Connect(emu->PortNumber(), 115200, 0, &h) != Q8_OK) {
                    fail("churn connect");
                    return;
                }
                uint8_t address;
                if (Q8_GetCRAddress(h, &address) != Q8_OK) fail("churn look-up");
                if (Q8_Disconnect(h) != Q8_OK) fail("churn disconnect");
                if (Q8_GetCRAddress(h, &address) != Q8_E_INVALID_HANDLE)
                    fail("stale handle accepted");
            }
        });
    }
    for (auto& t : threads) t.join();
    done = true;
    for (auto& t : churn) t.join();

    EXPECT_EQ(failures.load(), 0) << firstFailure;
    EXPECT_EQ(Q8_Disconnect(sharedHandle), Q8_OK);
    for (Q8_HANDLE h : ownHandles) EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
}

// ---- A handle disconnected under its callers ------------------------------

// The calls a thread may be in when the handle goes, one of each way an
// exported function reaches its reader: a plain query, a command with data,
// the address (no transaction), a query of exact size, an activation, a card
// command.
struct Call {
    const char* name;
    std::function<Q8_RESULT(Q8_HANDLE)> run;
};

const std::vector<Call>& Calls() {
    static const std::vector<Call> calls = {
        {"Q8_GetCRStatus",
         [](Q8_HANDLE h) {
             ReaderStatus status;
             return Q8_GetCRStatus(h, &status);
         }},
        {"Q8_CpuTransmit",
         [](Q8_HANDLE h) {
             const uint8_t apdu[] = {0x00, 0xEE, 0x00, 0x00, 0x04, 1, 2, 3, 4};
             uint8_t response[16];
             uint32_t len = sizeof response;
             return Q8_CpuTransmit(h, '3', apdu, sizeof apdu, response, &len);
         }},
        {"Q8_GetCRAddress",
         [](Q8_HANDLE h) {
             uint8_t address;
             return Q8_GetCRAddress(h, &address);
         }},
        {"Q8_SetCRAddress", [](Q8_HANDLE h) { return Q8_SetCRAddress(h, 0); }},
        {"Q8_DetectIccType",
         [](Q8_HANDLE h) {
             uint8_t type;
             return Q8_DetectIccType(h, &type);
         }},
        {"Q8_CpuActivate",
         [](Q8_HANDLE h) {
             uint8_t code;
             return Q8_CpuActivate(h, &code, nullptr, nullptr, 0);
         }},
        {"Q8_MfReadSector",  // a card command; only ever refused here (no Mifare card inside)
         [](Q8_HANDLE h) {
             uint8_t block[16];
             uint32_t len = sizeof block;
             return Q8_MfReadSector(h, 1, 0, 16, block, &len);
         }},
    };
    return calls;
}

std::string Describe(const char* call, Q8_RESULT r) {
    return std::string(call) + " gave " + q8_result_name(r);
}

// Holds the callers that pass FindReader's seam (after the look-up, before
// the reader's lock), as many as armed for, until released.
class LookupGate {
public:
    explicit LookupGate(int callers) : toHold_(callers) {
        active_ = this;
        q8::SetLookupHook(&LookupGate::Seam);
    }
    ~LookupGate() {
        q8::SetLookupHook(nullptr);
        Release();
        active_ = nullptr;
    }

    bool WaitUntilHeld(int callers, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_ >= callers; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static void Seam() { active_->Hold(); }
    void Hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (toHold_ == 0) return;
        --toHold_;
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }

    static inline LookupGate* active_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    int toHold_;
    int held_ = 0;
    bool released_ = false;
};

// Every caller has found the reader and stands just before its lock when the
// handle is disconnected: the disconnect returns at once, and each caller
// then gets Q8_E_INVALID_HANDLE without a byte sent.  Without a reference
// held from the look-up on, each of them would take a lock in freed memory.
TEST(DisconnectUnderUse, CallersBetweenLookUpAndLock) {
    auto emu = ReaderWithEchoCard();
    for (int round = 0; round < 10; ++round) {
        Q8_HANDLE h = ConnectAndPower(*emu);
        ASSERT_NE(h, nullptr);
        const std::vector<Call>& calls = Calls();
        std::vector<Q8_RESULT> results(calls.size(), Q8_OK);
        LookupGate gate(static_cast<int>(calls.size()));
        std::vector<std::thread> callers;
        for (size_t i = 0; i < calls.size(); ++i)
            callers.emplace_back([&, i] { results[i] = calls[i].run(h); });
        const bool allHeld = gate.WaitUntilHeld(static_cast<int>(calls.size()), 10s);
        const uint64_t commandsBefore = emu->Stats().commands;
        const Q8_RESULT disconnected = Q8_Disconnect(h);
        gate.Release();
        for (auto& t : callers) t.join();
        ASSERT_TRUE(allHeld) << "not every caller reached the seam";
        EXPECT_EQ(disconnected, Q8_OK);
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(results[i], Q8_E_INVALID_HANDLE) << Describe(calls[i].name, results[i]);
        // A command that went out was acknowledged, so counted, before its
        // caller returned.
        EXPECT_EQ(emu->Stats().commands, commandsBefore) << "a caller sent after the disconnect";
    }
}

// Each command is held up by the reader (ACK and reply 250 ms late), so at
// any moment one thread is in a transaction and the others wait on the
// reader's lock.  The disconnect comes then: it waits for the transaction
// under way, and every waiting caller gets Q8_E_INVALID_HANDLE without
// sending its command.
TEST(DisconnectUnderUse, CallersWaitingOnTheReadersLock) {
    auto emu = ReaderWithEchoCard();
    const int kDisconnects = 5;
    const size_t kThreads = 4;  // the calls that succeed with a CPU card inside
    int waitingAtDisconnect = 0;
    for (int round = 0; round < kDisconnects; ++round) {
        Q8_HANDLE h = ConnectAndPower(*emu);
        ASSERT_NE(h, nullptr);
        const uint64_t armedAt = emu->Stats().commands;
        ASSERT_TRUE(q8emu::AnswerSucceeded(emu->Execute("fault delay 250 always")));

        std::atomic<int> started{0}, inCall{0};
        std::mutex m;
        std::string failure;
        std::vector<std::thread> callers;
        for (size_t i = 0; i < kThreads; ++i) {
            callers.emplace_back([&, i] {
                const Call& call = Calls()[i];
                ++started;
                for (;;) {
                    ++inCall;
                    const Q8_RESULT r = call.run(h);
                    --inCall;
                    if (r == Q8_E_INVALID_HANDLE) return;
                    if (r != Q8_OK) {
                        std::lock_guard<std::mutex> lock(m);
                        if (failure.empty()) failure = Describe(call.name, r);
                        return;
                    }
                }
            });
        }
        while (started < static_cast<int>(kThreads)) std::this_thread::yield();
        // A command under way, held up by the reader; the others pile up.
        ASSERT_TRUE(emu->WaitForCommands(armedAt + 1, 5s));
        std::this_thread::sleep_for(20ms);
        waitingAtDisconnect += inCall.load();
        const uint64_t commandsBefore = emu->Stats().commands;
        EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
        for (auto& t : callers) t.join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(emu->Stats().commands, commandsBefore) << "a waiting caller sent its command";
        ASSERT_TRUE(q8emu::AnswerSucceeded(emu->Execute("fault delay off")));
    }
    // The window was open: callers were inside their calls when the handle
    // went (the one in the transaction and those waiting on its lock).
    EXPECT_GE(waitingAtDisconnect, 2 * kDisconnects);
}

// Four threads poll the status (and the address) as fast as they can while
// a fifth disconnects the handle, connection after connection.
TEST(DisconnectUnderUse, PollingThreadsAndADisconnect) {
    auto emu = ReaderWithEchoCard();
    for (int round = 0; round < 100; ++round) {
        Q8_HANDLE h = nullptr;
        ASSERT_EQ(Q8_Connect(emu->PortNumber(), 115200, 0, &h), Q8_OK);
        const uint64_t connectedAt = emu->Stats().commands;
        std::atomic<int> unexpected{0};
        std::atomic<Q8_RESULT> first{Q8_OK};
        std::vector<std::thread> pollers;
        for (int t = 0; t < 4; ++t) {
            pollers.emplace_back([&, t] {
                for (int n = 0;; ++n) {
                    const Call& call = Calls()[(t + n) % 2 == 0 ? 0 : 2];
                    const Q8_RESULT r = call.run(h);
                    if (r == Q8_E_INVALID_HANDLE) return;
                    if (r != Q8_OK && unexpected++ == 0) first = r;
                }
            });
        }
        // Disconnect in the middle of the polling, a little later each round.
        emu->WaitForCommands(connectedAt + 1 + round % 8, 5s);
        EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
        for (auto& t : pollers) t.join();
        ASSERT_EQ(unexpected.load(), 0) << "first: " << q8_result_name(first.load());
    }
}

// Two threads connecting to one port at once: exactly one gets it.
TEST(DisconnectUnderUse, TwoConnectsToOnePortGiveOneWinner) {
    auto emu = ReaderWithEchoCard();
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ready{0};
        Q8_HANDLE handles[2] = {nullptr, nullptr};
        Q8_RESULT results[2] = {Q8_OK, Q8_OK};
        std::vector<std::thread> connectors;
        for (int i = 0; i < 2; ++i) {
            connectors.emplace_back([&, i] {
                ++ready;
                while (ready < 2) std::this_thread::yield();
                results[i] = Q8_Connect(emu->PortNumber(), 115200, 0, &handles[i]);
            });
        }
        for (auto& t : connectors) t.join();
        const int winners = (results[0] == Q8_OK) + (results[1] == Q8_OK);
        ASSERT_EQ(winners, 1) << q8_result_name(results[0]) << ", " << q8_result_name(results[1]);
        const int loser = results[0] == Q8_OK ? 1 : 0;
        EXPECT_EQ(results[loser], Q8_E_PORT_UNAVAILABLE) << q8_result_name(results[loser]);
        EXPECT_EQ(handles[loser], nullptr);
        EXPECT_EQ(Q8_Disconnect(handles[1 - loser]), Q8_OK);
    }
}

}  // namespace
