// Connections on Linux and, through tests/e2e/fixture.h, under Wine: the
// connect frame, the address, the argument checks, a reader that does not
// answer or refuses, disconnecting, three readers at once.  Nothing here
// needs the platform: tests/windows/CMakeLists.txt builds every
// *_portable_test.cpp for Windows too.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

using namespace q8e2e;
using namespace std::chrono_literals;

namespace {

TEST_F(EmulatorTest, ConnectSendsTheConnectFrameWithTheAddress) {
    const struct {
        uint32_t address;
        Bytes frame;
    } rows[] = {
        {0x00, {0xF2, 0x00, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xB2}},
        {0x15, {0xF2, 0x15, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xA7}},
        {0x1A5, {0xF2, 0xA5, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0x17}},
    };
    for (const auto& row : rows) {
        emu->ClearLog();
        Q8_HANDLE h = nullptr;
        ASSERT_EQ(Q8_Connect(emu->PortNumber(), 9600, row.address, &h), Q8_OK) << row.address;
        ASSERT_NE(h, nullptr);
        const std::vector<Bytes> commands = Commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0], row.frame);
        EXPECT_EQ(emu->Stats().enqs, 1u);
        uint8_t address = 0;
        EXPECT_EQ(Q8_GetCRAddress(h, &address), Q8_OK);
        EXPECT_EQ(address, static_cast<uint8_t>(row.address));
        EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
    }
}

TEST_F(EmulatorTest, AddressIsKeptInTheLibraryAndCarriedByTheNextFrame) {
    Connect(0x01);
    EXPECT_EQ(Q8_SetCRAddress(handle, 0x1A5), Q8_OK);
    uint8_t address = 0;
    EXPECT_EQ(Q8_GetCRAddress(handle, &address), Q8_OK);
    EXPECT_EQ(address, 0xA5);
    EXPECT_EQ(emu->Stats().bytesSent, 0u);
    EXPECT_TRUE(emu->Log().empty());
    // The next command reaches the emulator only after anything the two
    // calls might have sent, so a log that starts with it means nothing was.
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), Q8_OK);
    const std::vector<q8emu::LogEntry> log = emu->Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].kind, q8emu::LogKind::Command);
    ASSERT_GE(log[0].bytes.size(), 2u);
    EXPECT_EQ(log[0].bytes[1], 0xA5);
    EXPECT_EQ(Commands().size(), 1u);
    EXPECT_EQ(emu->Stats().commands, 1u);
}

TEST_F(EmulatorTest, ArgumentChecksComeBeforeAnything) {
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, nullptr), Q8_E_INVALID_PARAMETER);
    EXPECT_EQ(Q8_GetCRAddress(nullptr, nullptr), Q8_E_INVALID_PARAMETER);
    int local = 0;
    EXPECT_EQ(Q8_GetCRAddress(&local, nullptr), Q8_E_INVALID_PARAMETER);
    uint8_t untouched = 0x77;
    EXPECT_EQ(Q8_GetCRAddress(&local, &untouched), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(untouched, 0x77);
    EXPECT_EQ(Q8_SetCRAddress(nullptr, 1), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(Q8_Disconnect(&local), Q8_E_INVALID_HANDLE);
    ReaderStatus status;
    EXPECT_EQ(Q8_GetCRStatus(&local, &status), Q8_E_INVALID_HANDLE);
    EXPECT_EQ(emu->Stats().goodFrames, 0u);
    Connect();  // the refused connect left the port free
}

TEST_F(EmulatorTest, SilentReaderFailsTheConnectAndLeavesThePortFree) {
    Control("fault silent always");
    Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, &h), Q8_E_CONNECT_FAILED);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55));
    const q8emu::LinkStats stats = emu->Stats();
    EXPECT_EQ(stats.goodFrames, 2u);  // sent twice
    EXPECT_EQ(stats.enqs, 0u);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    Control("clear");
    Connect();
}

TEST_F(EmulatorTest, NegativeReplyToConnectIsConnectFailed) {
    Control("fault negative 10 once");
    Q8_HANDLE h = nullptr;
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, &h), Q8_E_CONNECT_FAILED);
    EXPECT_EQ(h, nullptr);
    Connect();
}

TEST_F(EmulatorTest, DisconnectTwice) {
    Connect();
    EXPECT_EQ(Q8_Disconnect(handle), Q8_OK);
    EXPECT_EQ(Q8_Disconnect(handle), Q8_E_INVALID_HANDLE);
    uint8_t address = 0;
    EXPECT_EQ(Q8_GetCRAddress(handle, &address), Q8_E_INVALID_HANDLE);
    handle = nullptr;
    EXPECT_EQ(emu->Stats().bytesSent, 0u);  // nothing was sent to close it
    Connect();                              // and the port is free again
}

// Three readers on three lines (under Wine one of them above COM9, which only
// the \\.\COMn form of the name reaches), disconnected in an order other than
// that of connecting: each time exactly the others stay valid.
TEST(Connection, ThreeConnectionsDisconnectedInAnotherOrder) {
    auto a = StartEmulator(), b = StartEmulator(), c = StartEmulator();
    ASSERT_TRUE(a && b && c);
    const int32_t ports[3] = {a->PortNumber(), b->PortNumber(), c->PortNumber()};
    Q8_HANDLE h[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Q8_Connect(ports[i], 9600, static_cast<uint32_t>(i + 1), &h[i]), Q8_OK)
            << "port " << ports[i];
    auto valid = [](Q8_HANDLE x) {
        uint8_t address = 0;
        return Q8_GetCRAddress(x, &address) == Q8_OK;
    };
    for (int i = 0; i < 3; ++i) {
        uint8_t address = 0;
        EXPECT_EQ(Q8_GetCRAddress(h[i], &address), Q8_OK);
        EXPECT_EQ(address, i + 1);
    }
    EXPECT_EQ(Q8_Disconnect(h[1]), Q8_OK);
    EXPECT_TRUE(valid(h[0]));
    EXPECT_FALSE(valid(h[1]));
    EXPECT_TRUE(valid(h[2]));
    EXPECT_EQ(Q8_Disconnect(h[2]), Q8_OK);
    EXPECT_TRUE(valid(h[0]));
    EXPECT_FALSE(valid(h[1]));
    EXPECT_FALSE(valid(h[2]));
    EXPECT_EQ(Q8_Disconnect(h[0]), Q8_OK);
    EXPECT_FALSE(valid(h[0]));
    EXPECT_EQ(Q8_Disconnect(h[0]), Q8_E_INVALID_HANDLE);
    uint8_t address = 0;
    EXPECT_EQ(Q8_GetCRAddress(h[0], &address), Q8_E_INVALID_HANDLE);
}

// A handle kept past its disconnect never names a later connection: with
// reuse, a thread still holding A would drive reader B and be told Q8_OK.
// Many rounds, so that a freed object's memory coming back (the allocator's
// habit) would show.
TEST(Connection, StaleHandleNeverReachesTheNextReader) {
    auto a = StartEmulator(), b = StartEmulator();
    ASSERT_TRUE(a && b);
    std::vector<Q8_HANDLE> seen;
    for (int round = 0; round < 20; ++round) {
        Q8_HANDLE first = nullptr, second = nullptr;
        ASSERT_EQ(Q8_Connect(a->PortNumber(), 9600, 0x11, &first), Q8_OK);
        ASSERT_EQ(Q8_Disconnect(first), Q8_OK);
        ASSERT_EQ(Q8_Connect(b->PortNumber(), 9600, 0x22, &second), Q8_OK);
        EXPECT_NE(second, first);
        const uint64_t before = b->Stats().commands;
        uint8_t address = 0;
        EXPECT_EQ(Q8_GetCRAddress(first, &address), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(address, 0);
        ReaderStatus status{};
        EXPECT_EQ(Q8_GetCRStatus(first, &status), Q8_E_INVALID_HANDLE);
        EXPECT_EQ(b->Stats().commands, before);  // nothing reached reader B
        EXPECT_EQ(Q8_GetCRAddress(second, &address), Q8_OK);
        EXPECT_EQ(address, 0x22);
        ASSERT_EQ(Q8_Disconnect(second), Q8_OK);
        seen.push_back(first);
        seen.push_back(second);
    }
    // Every value handed out is new.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
