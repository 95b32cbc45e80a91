// Connections over a pseudo-terminal, where they need Linux: the exclusive
// port across processes, the device names of port numbers, line speeds, the
// other end going away, unload.  The rest, which runs under Wine as well, is
// in connection_portable_test.cpp and link_portable_test.cpp.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "fixture.h"

using namespace q8e2e;

namespace {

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
    for (int32_t port :
         {0, -1, -3000, INT32_MIN, 3000 + 999999, 999, Q8_PORT_TTYUSB(987), Q8_PORT_TTYACM(987)}) {
        Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
        EXPECT_EQ(Q8_Connect(port, 9600, 0, &h), Q8_E_PORT_UNAVAILABLE) << port;
        EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55));
    }
}

// A node with nothing behind it opens with EIO, as /dev/ttyS1..3 do on most
// PCs: that port is not there.  The slave side of a pseudo-terminal that is
// still locked (no unlockpt yet) opens the same way, so it stands in for
// such a node.
TEST(Connection, NodeThatOpensWithEioIsUnavailable) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    char name[64];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    int number = -1;
    ASSERT_EQ(std::sscanf(name, "/dev/pts/%d", &number), 1) << name;
    const int probe = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int openError = errno;
    if (probe >= 0) close(probe);
    ASSERT_LT(probe, 0) << name << " opened while locked";
    ASSERT_EQ(openError, EIO) << std::strerror(openError);

    Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
    EXPECT_EQ(Q8_Connect(Q8_PORT_PTS(number), 9600, 0, &h), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55));
    close(master);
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

TEST_F(EmulatorTest, ReaderThatGoesAwayIsAHardFailureAtOnce) {
    Connect();
    emu.reset();  // the other end of the line closes
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Q8_Initialize(handle, '3', 0, nullptr, nullptr), Q8_E_COMM_FAILURE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(Q8_Disconnect(handle), Q8_OK);
    handle = nullptr;
}

// The descriptors of this process open on `path`; the last one found in `fd`.
int OpenDescriptorsTo(const std::string& path, int* fd = nullptr) {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == path) {
            ++n;
            if (fd != nullptr) *fd = atoi(e->d_name);
        }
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
    emu->WaitFor([](const q8emu::LinkStats& s) { return s.replies >= 1; }, 2s);
    emu->ClearLog();
    const int before = OpenDescriptorsTo(emu->DevicePath());
    EXPECT_EQ(dlclose(lib), 0);
    unlink(copy.c_str());
    int fd = -1;
    EXPECT_EQ(OpenDescriptorsTo(emu->DevicePath(), &fd), before);  // the port stays open
    // A marker byte after the unload: whatever the unload had sent would
    // reach the emulator before it, so a log holding the marker alone means
    // nothing was sent.
    const uint8_t marker = 0x00;
    ASSERT_EQ(write(fd, &marker, 1), 1);
    ASSERT_TRUE(emu->WaitFor([](const q8emu::LinkStats& s) { return s.noiseBytes >= 1; }, 2s));
    const auto log = emu->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, q8emu::LogKind::Noise);
    EXPECT_EQ(log[0].bytes, Bytes{0x00});
}

}  // namespace
