// Connections over a pseudo-terminal: the connect frame, the address, the
// exclusive port, the failure paths, the registry, unload.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <ostream>

#include "fixture.h"

using namespace q8e2e;

namespace {

TEST_F(EmulatorTest, ConnectSendsTheConnectFrameWithTheAddress) {
    const struct { uint32_t address; Bytes frame; } rows[] = {
        {0x00, {0xF2, 0x00, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xB2}},
        {0x15, {0xF2, 0x15, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xA7}},
        {0x1A5, {0xF2, 0xA5, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0x17}},
    };
    for (const auto& row : rows) {
        emu->ClearLog();
        Q8_HANDLE h = nullptr;
        ASSERT_EQ(Q8_Connect(emu->PortNumber(), 9600, row.address, &h), Q8_OK);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Commands().size(), 1u);
        EXPECT_EQ(Commands()[0], row.frame);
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
    std::this_thread::sleep_for(50ms);  // anything sent would have arrived by now
    EXPECT_EQ(emu->Stats().bytesSent, 0u);
    EXPECT_TRUE(emu->Log().empty());
    ReaderStatus status;
    Q8_GetCRStatus(handle, &status);  // the reply does not matter, the frame does
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0][1], 0xA5);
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
    EXPECT_EQ(emu->Stats().goodFrames, 0u);
    Connect();  // the null-handle connect left the port free
}

TEST_F(EmulatorTest, PortIsExclusiveInThisProcessAndInAnother) {
    Connect();
    Q8_HANDLE second = reinterpret_cast<Q8_HANDLE>(0x1234);
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, &second), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(second, reinterpret_cast<Q8_HANDLE>(0x1234));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Q8_HANDLE h = nullptr;
        _exit(Q8_Connect(emu->PortNumber(), 9600, 0, &h) == Q8_E_PORT_UNAVAILABLE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(Q8_Disconnect(handle), Q8_OK);
    handle = nullptr;
    Connect();  // free again after the disconnect
}

TEST(Connection, PortsThatNameNoDevice) {
    for (int32_t port : {0, -1, -3000, INT32_MIN, 3000 + 999999, 999, Q8_PORT_TTYUSB(987), Q8_PORT_TTYACM(987)}) {
        Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
        EXPECT_EQ(Q8_Connect(port, 9600, 0, &h), Q8_E_PORT_UNAVAILABLE) << port;
        EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55));
    }
}

TEST_F(EmulatorTest, LineSpeeds) {
    for (uint32_t baud : {9600u, 19200u, 115200u, 250000u}) {
        Q8_HANDLE h = nullptr;
        EXPECT_EQ(Q8_Connect(emu->PortNumber(), baud, 0, &h), Q8_OK) << baud;
        EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
    }
    Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 0, 0, &h), Q8_E_COMM_FAILURE);
    EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55));
    Connect();  // nothing stayed open
}

TEST_F(EmulatorTest, SilentReaderFailsTheConnectAndLeavesThePortFree) {
    Control("fault silent always");
    Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, &h), Q8_E_CONNECT_FAILED);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55));
    EXPECT_EQ(emu->Stats().goodFrames, 2u);  // sent twice
    EXPECT_EQ(emu->Stats().enqs, 0u);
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

TEST(Connection, ThreeConnectionsDisconnectedInAnotherOrder) {
    auto a = StartEmulator(), b = StartEmulator(), c = StartEmulator();
    Q8_HANDLE ha = nullptr, hb = nullptr, hc = nullptr;
    ASSERT_EQ(Q8_Connect(a->PortNumber(), 9600, 1, &ha), Q8_OK);
    ASSERT_EQ(Q8_Connect(b->PortNumber(), 9600, 2, &hb), Q8_OK);
    ASSERT_EQ(Q8_Connect(c->PortNumber(), 9600, 3, &hc), Q8_OK);
    auto valid = [](Q8_HANDLE h) { uint8_t x; return Q8_GetCRAddress(h, &x) == Q8_OK; };
    EXPECT_EQ(Q8_Disconnect(hb), Q8_OK);
    EXPECT_TRUE(valid(ha)); EXPECT_FALSE(valid(hb)); EXPECT_TRUE(valid(hc));
    EXPECT_EQ(Q8_Disconnect(hc), Q8_OK);
    EXPECT_TRUE(valid(ha)); EXPECT_FALSE(valid(hb)); EXPECT_FALSE(valid(hc));
    EXPECT_EQ(Q8_Disconnect(ha), Q8_OK);
    EXPECT_FALSE(valid(ha));
    EXPECT_EQ(Q8_Disconnect(ha), Q8_E_INVALID_HANDLE);
    uint8_t x;
    EXPECT_EQ(Q8_GetCRAddress(ha, &x), Q8_E_INVALID_HANDLE);
}

// Transaction faults with a connected reader.  The initialise command with
// mode '3' is the connect command, which the bare emulator answers.
struct FaultRow {
    const char* fault;
    Q8_RESULT result;
    uint64_t frames;  // sendings of the frame
    uint64_t enqs;
};

// Test names show the row, not its bytes.
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.fault; }

class LinkFaults : public EmulatorTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(LinkFaults, ResultSendingsAndRecovery) {
    const FaultRow& row = GetParam();
    Connect();
    Control(std::string("fault ") + row.fault + " once");
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), row.result) << row.fault;
    // The line is asynchronous: the emulator may take the last sending a
    // moment after the library has given up.
    emu->WaitFor([&](const q8emu::LinkStats& s) { return s.goodFrames >= row.frames && s.enqs >= row.enqs; }, 2s);
    EXPECT_EQ(emu->Stats().goodFrames, row.frames) << row.fault;
    EXPECT_EQ(emu->Stats().enqs, row.enqs) << row.fault;
    // Nothing carries over: the next command on the same reader succeeds.
    ReaderStatus status;
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK) << row.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkFaults,
    ::testing::Values(FaultRow{"ack-second", Q8_OK, 2, 1},
                      FaultRow{"silent", Q8_E_TIMEOUT, 2, 0},
                      FaultRow{"wrong-ack 15", Q8_E_TIMEOUT, 2, 0},
                      FaultRow{"noise-ack 00FF15", Q8_OK, 1, 1},
                      FaultRow{"noise-stx 00FF", Q8_OK, 1, 1},
                      FaultRow{"torn", Q8_OK, 1, 2},
                      FaultRow{"bad-bcc", Q8_E_BAD_REPLY, 1, 1},
                      FaultRow{"len1019", Q8_E_DATA_TOO_LONG, 1, 1},
                      FaultRow{"short-len 4", Q8_E_BAD_REPLY, 1, 1},
                      FaultRow{"bad-type 51", Q8_E_BAD_REPLY, 1, 1},
                      FaultRow{"negative 62", 0x4E03, 1, 1},
                      FaultRow{"negative A1", 0x4EA2, 1, 1},
                      FaultRow{"negative 06", Q8_E_COMM_FAILURE, 1, 1},
                      FaultRow{"delay 200", Q8_OK, 1, 1},
                      FaultRow{"babble 3000", Q8_E_TIMEOUT, 2, 0}),
    [](const auto& info) {
        std::string name = info.param.fault;
        for (char& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(EmulatorTest, ReaderThatGoesAwayIsAHardFailureAtOnce) {
    Connect();
    emu.reset();  // the other end of the line closes
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), Q8_E_COMM_FAILURE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(Q8_Disconnect(handle), Q8_OK);
    handle = nullptr;
}

int OpenDescriptorsTo(const std::string& path) {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == path) ++n;
    }
    closedir(dir);
    return n;
}

TEST_F(EmulatorTest, UnloadWithOpenConnectionsWritesNothingAndClosesNothing) {
    // A private copy of the library, so that unloading it really unloads it.
    const std::string copy = "/tmp/q8api-unload-" + std::to_string(getpid()) + ".so";
    {
        std::ifstream in(Q8API_SO_PATH, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using ConnectFn = Q8_RESULT (*)(int32_t, uint32_t, uint32_t, Q8_HANDLE*);
    auto connect = reinterpret_cast<ConnectFn>(dlsym(lib, "Q8_Connect"));
    ASSERT_NE(connect, nullptr);
    Q8_HANDLE h = nullptr;
    ASSERT_EQ(connect(emu->PortNumber(), 9600, 0, &h), Q8_OK);
    emu->ClearLog();
    const int before = OpenDescriptorsTo(emu->DevicePath());
    EXPECT_EQ(dlclose(lib), 0);
    unlink(copy.c_str());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(OpenDescriptorsTo(emu->DevicePath()), before);  // the port stays open
    EXPECT_TRUE(emu->Log().empty());                           // and nothing was sent
}

}  // namespace
