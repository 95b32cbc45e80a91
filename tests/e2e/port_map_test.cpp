// Port numbers given a device of the user's choosing: Q8_PORT_<n> and the
// ports file reach the emulator's pseudo-terminal through links, a device
// that is not there is unavailable, and the device behind two names is
// still held by one connection only, in this process and in another.
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/scratch_dir.h"

using namespace q8e2e;
using q8test::ScopedVariable;
using q8test::ScratchDir;

namespace {

// The emulator, and a directory of this test's own for links and ports
// files.  No ports file is read unless a test writes one: the machine's
// own must not change what a test sees.
class PortMapTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        ASSERT_TRUE(dir.Made());
    }

    // Connects to `port` in a child process; its result.
    static Q8_RESULT ConnectElsewhere(int32_t port) {
        const pid_t child = fork();
        if (child == 0) {
            Q8_HANDLE h = nullptr;
            const Q8_RESULT r = Q8_Connect(port, 9600, 0, &h);
            _exit(r == Q8_OK ? 0 : r == Q8_E_PORT_UNAVAILABLE ? 1 : 2);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ~0u;
        const int code = WEXITSTATUS(status);
        return code == 0 ? Q8_OK : code == 1 ? Q8_E_PORT_UNAVAILABLE : ~0u;
    }

    ScratchDir dir;
    ScopedVariable noFile{"Q8_PORTS_FILE", ""};
    ScopedVariable port7{"Q8_PORT_7", std::nullopt};
};

// A stable name given to port 7 reaches the reader, and the terminal's own
// name is then refused, here and in another process; the other way round
// after the disconnect.
TEST_F(PortMapTest, ALinkReachesTheReaderAndTheTerminalsOwnNameIsRefused) {
    const std::string link = dir.Link("reader", emu->DevicePath());
    ScopedVariable mapped("Q8_PORT_7", link);

    ASSERT_EQ(Q8_Connect(7, 115200, 0, &handle), Q8_OK);
    ReaderStatus status{};
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK);
    EXPECT_EQ(Commands().size(), 2u);  // the connect and the status reached this emulator

    Q8_HANDLE second = reinterpret_cast<Q8_HANDLE>(0x77);
    EXPECT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, &second), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(Q8_Connect(7, 9600, 0, &second), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(second, reinterpret_cast<Q8_HANDLE>(0x77));
    EXPECT_EQ(ConnectElsewhere(emu->PortNumber()), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(ConnectElsewhere(7), Q8_E_PORT_UNAVAILABLE);

    ASSERT_EQ(Q8_Disconnect(handle), Q8_OK);
    handle = nullptr;
    ASSERT_EQ(Q8_Connect(emu->PortNumber(), 9600, 0, &handle), Q8_OK);
    EXPECT_EQ(Q8_Connect(7, 9600, 0, &second), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(ConnectElsewhere(7), Q8_E_PORT_UNAVAILABLE);
}

// Two links to one device, one of them through another link: one
// connection.  A mapped number whose default device is another one.
TEST_F(PortMapTest, TwoLinksToOneDeviceAreOneDevice) {
    const std::string first = dir.Link("by-id-reader", emu->DevicePath());
    const std::string second = dir.Link("by-path-reader", first);
    const std::string file = dir.Write("ports", "7 " + first + "\n1000 " + second + "\n");
    ScopedVariable ports("Q8_PORTS_FILE", file);

    ASSERT_EQ(Q8_Connect(1000, 9600, 0, &handle), Q8_OK);
    Q8_HANDLE other = nullptr;
    EXPECT_EQ(Q8_Connect(7, 9600, 0, &other), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(ConnectElsewhere(7), Q8_E_PORT_UNAVAILABLE);
}

// What each way of mapping gives at connect, and that a failure leaves the
// handle as it was.  Port 1987 is /dev/ttyUSB987 by the table, which no
// machine has.
TEST_F(PortMapTest, PrecedenceAndErrorsAtConnect) {
    const std::string link = dir.Link("reader", emu->DevicePath());
    const std::string dangling = dir.Link("gone", dir.Path() + "/nothing-here");
    const std::string loop = dir.Link("loop", dir.Path() + "/loop");
    const std::string plain = dir.Write("plain", "not a device\n");
    const struct {
        const char* what;
        std::optional<std::string> variable;  // Q8_PORT_1987
        std::optional<std::string> file;      // the ports file's text
        Q8_RESULT result;
    } rows[] = {
        {"the environment", link, std::nullopt, Q8_OK},
        {"the file", std::nullopt, "# readers\n1987 " + link + "  # front\n", Q8_OK},
        {"the environment over the file", link, "1987 /dev/q8-no-such-device\n", Q8_OK},
        {"the environment over the file, the other way", "/dev/q8-no-such-device",
         "1987 " + link + "\n", Q8_E_PORT_UNAVAILABLE},
        {"a malformed line is passed over", std::nullopt,
         "1987 relative/" + link + "\n1987\n01987 /dev/null\n1987 " + link + "\n", Q8_OK},
        {"a device that is not there", "/dev/q8-no-such-device", std::nullopt,
         Q8_E_PORT_UNAVAILABLE},
        {"a link to nothing", dangling, std::nullopt, Q8_E_PORT_UNAVAILABLE},
        {"links in a loop", loop, std::nullopt, Q8_E_PORT_UNAVAILABLE},
        {"a path through a file", plain + "/ttyUSB0", std::nullopt, Q8_E_PORT_UNAVAILABLE},
        {"a relative path in the variable", "reader", "1987 " + link + "\n", Q8_E_PORT_UNAVAILABLE},
        {"a file, not a terminal", plain, std::nullopt, Q8_E_COMM_FAILURE},
        {"unmapped: the default device /dev/ttyUSB987", std::nullopt, "1988 " + link + "\n",
         Q8_E_PORT_UNAVAILABLE},
    };
    int files = 0;
    for (const auto& row : rows) {
        ScopedVariable variable("Q8_PORT_1987", row.variable);
        ScopedVariable ports(
            "Q8_PORTS_FILE",
            row.file ? dir.Write("ports" + std::to_string(++files), *row.file) : std::string());
        Q8_HANDLE h = reinterpret_cast<Q8_HANDLE>(0x55);
        EXPECT_EQ(Q8_Connect(Q8_PORT_TTYUSB(987), 9600, 0, &h), row.result) << row.what;
        if (row.result == Q8_OK) {
            EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
        } else {
            EXPECT_EQ(h, reinterpret_cast<Q8_HANDLE>(0x55)) << row.what;
        }
    }
}

// A mapping is read at each connect: the link moved to another device is
// followed by the next connect, without restarting anything.
TEST_F(PortMapTest, EachConnectReadsTheMapAfresh) {
    const std::string file = dir.Write("ports", "7 /dev/q8-not-yet\n");
    ScopedVariable ports("Q8_PORTS_FILE", file);
    Q8_HANDLE h = nullptr;
    EXPECT_EQ(Q8_Connect(7, 9600, 0, &h), Q8_E_PORT_UNAVAILABLE);
    // The adapter comes back under a new name, and the file says so.
    const std::string rewritten = dir.Write("ports", "7 " + emu->DevicePath() + "\n");
    ASSERT_EQ(rewritten, file);
    EXPECT_EQ(Q8_Connect(7, 9600, 0, &h), Q8_OK);
    EXPECT_EQ(Q8_Disconnect(h), Q8_OK);
}

}  // namespace
