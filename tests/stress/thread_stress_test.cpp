// Threads on the library at once: several threads sharing one reader,
// readers of their own on other threads, and connects and disconnects of
// further readers all the while.  Every thread sends APDUs with its own
// payload to an echoing card, so a reply handed to the wrong caller shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "q8api.h"
#include "reader_model.h"

namespace {

constexpr int kRounds = 500;

std::unique_ptr<q8emu::Emulator> ReaderWithEchoCard() {
    auto emu = std::make_unique<q8emu::Emulator>();
    emu->OpenPty();
    q8emu::InstallReaderModel(*emu);
    emu->Start();
    const std::string answer = emu->Execute("insert cpu contact");
    EXPECT_NE(answer.find("ok"), std::string::npos) << answer;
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

}  // namespace
