// The emulator's pseudo-terminal outlives its clients: one that is killed
// while connected leaves the terminal's exclusive flag set, and the emulator
// clears it once the line has no client, so the next one (not root: root
// passes the flag anyway) can connect.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fixture.h"
#include "process.h"
#include "support/scratch_dir.h"

using namespace q8e2e;

namespace {

// The exclusive flag of the terminal at `path`, read through a descriptor
// of our own: 1 set, 0 clear, -1 when it cannot be read.  (The open itself
// fails with EBUSY for a user other than root while the flag is set.)
int ExclusiveFlag(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int flag = -1;
    if (ioctl(fd, TIOCGEXCL, &flag) != 0) flag = -1;
    close(fd);
    return flag;
}

// Polls the flag until it is `want`, within a generous bound.
bool FlagBecomes(const std::string& path, int want) {
    for (int i = 0; i < 500; ++i) {
        if (ExclusiveFlag(path) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The processes that have `path` open, "PID (NAME)" each: what a failure
// should name, since any process may open a terminal.
std::string Holders(const std::string& path) {
    std::string holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return "?";
    while (const dirent* p = readdir(proc)) {
        if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + p->d_name;
        DIR* fds = opendir((dir + "/fd").c_str());
        if (fds == nullptr) continue;
        while (const dirent* f = readdir(fds)) {
            char target[256];
            const ssize_t n =
                readlink((dir + "/fd/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0 || path != std::string(target, static_cast<size_t>(n))) continue;
            std::ifstream comm(dir + "/comm");
            std::string name;
            std::getline(comm, name);
            holders += std::string(holders.empty() ? "" : ", ") + p->d_name + " (" + name + ")";
            break;
        }
        closedir(fds);
    }
    closedir(proc);
    return holders.empty() ? "none" : holders;
}

#ifdef Q8CTL_PATH
TEST(EmulatorPty, AClientKilledWhileConnectedDoesNotLockOutTheNext) {
    auto emu = StartEmulator();
    const std::string port = std::to_string(emu->PortNumber());
    // The reader takes the command and never answers: q8ctl holds the line
    // open, waiting many seconds for the reply, until it is killed.
    ASSERT_EQ(emu->Execute("fault no-reply always"), "ok");
    ChildProcess client(Q8CTL_PATH, {"--port", port, "status"});
    ASSERT_TRUE(client.Started());
    // Past its ENQ: the next client's connect frame, byte for byte the same,
    // is then a new command and not this one's second sending.
    ASSERT_TRUE(emu->WaitForEnqs(1, std::chrono::seconds(10)));
    EXPECT_EQ(ExclusiveFlag(emu->DevicePath()), 1) << "the connected client's flag stays";
    kill(client.Pid(), SIGKILL);
    EXPECT_EQ(client.Wait(std::chrono::seconds(10)), -1);

    EXPECT_TRUE(FlagBecomes(emu->DevicePath(), 0))
        << "held by " << Holders(emu->DevicePath()) << " (this test is " << getpid() << ")";
    ASSERT_EQ(emu->Execute("clear"), "ok");
    // The next client, as a user other than root when the test can be one.
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
        ASSERT_EQ(chmod(emu->DevicePath().c_str(), 0666), 0);
        const Outcome nobody = RunQ8ctlAsNobody({}, {"--port", port, "status"});
        if (nobody.status == 126 || nobody.status == 127) {
            GTEST_SKIP() << "q8ctl cannot run as user 65534 here: " << nobody.err;
        }
        EXPECT_EQ(nobody.status, 0) << nobody.out << nobody.err;
    } else {
        EXPECT_EQ(RunQ8ctl({"--port", port, "status"}).status, 0);
    }
}
#endif

}  // namespace
