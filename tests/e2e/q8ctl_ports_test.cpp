// q8ctl and the port map: `q8ctl ports` lists the devices, the numbers that
// reach them, their names and the mappings in force; --device takes any
// path, links included, and reaches the library through a port number.
#ifdef Q8CTL_PATH

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "process.h"
#include "support/scratch_dir.h"

using namespace q8e2e;
using q8test::ScratchDir;

namespace {

#define EXPECT_HAS(text, part) \
    EXPECT_NE((text).find(part), std::string::npos) << "missing: " << (part) << "\nin:\n" << (text)

// The emulator and a directory of the test's own for links and ports files.
class Q8ctlPorts : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        ASSERT_TRUE(dir.Made());
    }
    ScratchDir dir;
};

// q8ctl run with variables of its own: through env(1), so that this
// process's environment stays as it is.
Outcome Q8ctlWith(const std::vector<std::string>& variables, const std::vector<std::string>& args,
                  const std::string& chdir = "") {
    std::vector<std::string> words;
    if (!chdir.empty()) words = {"-C", chdir};
    words.insert(words.end(), variables.begin(), variables.end());
    words.push_back(Q8CTL_PATH);
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", words);
}

TEST_F(Q8ctlPorts, ListsTheDeviceItsNumbersItsNamesAndTheMappings) {
    const std::string link = dir.Link("reader", emu->DevicePath());
    const std::string file =
        dir.Write("ports", "# the site's readers\n8 " + link + "\n9 /dev/q8-gone\n9x /dev/a\n");
    const std::string own = std::to_string(emu->PortNumber());
    const Outcome o = Q8ctlWith({"Q8_PORTS_FILE=" + file, "Q8_PORT_7=" + link}, {"ports"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // The device's line: its own number and both mapped ones, and the link.
    const std::string device = "  " + emu->DevicePath();
    const size_t at = o.out.find(device + " ");
    ASSERT_NE(at, std::string::npos) << o.out;
    const std::string line = o.out.substr(at, o.out.find('\n', at) - at);
    EXPECT_HAS(line, "port " + own);
    EXPECT_HAS(line, "port 7");
    EXPECT_HAS(line, "port 8");
    EXPECT_HAS(o.out, "mapped   " + link + "\n");
    // The mappings, each with where it comes from and where it leads.
    EXPECT_HAS(o.out, "Mappings in force (the environment over the ports file " + file + "):");
    EXPECT_HAS(o.out, "port 7      " + link + " (Q8_PORT_7) -> " + emu->DevicePath() + "\n");
    EXPECT_HAS(o.out,
               "port 8      " + link + " (" + file + " line 2) -> " + emu->DevicePath() + "\n");
    EXPECT_HAS(o.out, "port 9      /dev/q8-gone (" + file +
                          " line 3): missing, so port 9 gives Q8_E_PORT_UNAVAILABLE\n");
    EXPECT_HAS(o.out, "Not in force:\n  ports file " + file + ": line 4 ignored: ");
}

TEST_F(Q8ctlPorts, SaysWhatToDoWithoutMappings) {
    const Outcome o = Q8ctlWith({"Q8_PORTS_FILE="}, {"ports"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_HAS(o.out, "  " + emu->DevicePath() + " ");
    EXPECT_HAS(o.out, "port " + std::to_string(emu->PortNumber()));
    EXPECT_HAS(o.out, "No mappings");
    EXPECT_HAS(o.out, "Q8_PORT_N=DEVICE in the environment");
    EXPECT_EQ(o.out.find("Not in force"), std::string::npos);
}

// A number mapped away from its default device leaves that device without
// it, and q8ctl says so.
TEST_F(Q8ctlPorts, ShowsADeviceWhoseNumberIsMappedAway) {
    const std::string own = std::to_string(emu->PortNumber());
    const Outcome o = Q8ctlWith({"Q8_PORTS_FILE=", "Q8_PORT_" + own + "=/dev/q8-gone"}, {"ports"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_HAS(o.out, "  " + emu->DevicePath() + " ");
    EXPECT_HAS(o.out, "no port: " + own + " is mapped to /dev/q8-gone");
}

// --device takes a link, absolute or relative to the working directory, and
// the library opens that path through a port number of its own.
TEST_F(Q8ctlPorts, ConnectsByALink) {
    const std::string link = dir.Link("reader", emu->DevicePath());
    for (const auto& [path, cwd] : {std::pair<std::string, std::string>{link, ""},
                                    std::pair<std::string, std::string>{"reader", dir.Path()},
                                    std::pair<std::string, std::string>{"./reader", dir.Path()}}) {
        emu->ClearLog();
        // A mapping in force for the same number must not take the path's place.
        const Outcome o = Q8ctlWith(
            {"Q8_PORTS_FILE=", "Q8_PORT_" + std::to_string(emu->PortNumber()) + "=/dev/x"},
            {"--device", path, "status"}, cwd);
        ASSERT_EQ(o.status, 0) << path << "\n" << o.out << o.err;
        EXPECT_HAS(o.out, "Q8_GetCRStatus");
        EXPECT_EQ(Commands().size(), 2u) << path;
    }
}

TEST_F(Q8ctlPorts, ByALinkToABusyDeviceSaysItIsBusy) {
    const std::string link = dir.Link("reader", emu->DevicePath());
    Connect();  // through the terminal's own name
    const Outcome o = Q8ctlWith({"Q8_PORTS_FILE="}, {"--device", link, "status"});
    EXPECT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_HAS(o.err, link + " is busy");
    EXPECT_HAS(o.err, "(fuser -v " + link + " names it)");
    EXPECT_HAS(o.err, "Q8_E_PORT_UNAVAILABLE");
    EXPECT_HAS(o.err, "q8ctl: next: docs/troubleshooting.md");
    EXPECT_EQ(emu->Stats().goodFrames, 0u);
}

// A path outside the default table is still a path q8ctl takes: what is at
// its end decides the result.
TEST_F(Q8ctlPorts, ByAPathOutsideTheTable) {
    const struct {
        std::string path;
        const char* says;
        const char* result;
    } rows[] = {
        {"/dev/null", "could not be set up", "Q8_E_COMM_FAILURE"},
        {dir.Path() + "/nothing-here", "does not exist", "Q8_E_PORT_UNAVAILABLE"},
    };
    for (const auto& row : rows) {
        const Outcome o = Q8ctlWith({"Q8_PORTS_FILE="}, {"--device", row.path, "status"});
        EXPECT_EQ(o.status, 3) << row.path << "\n" << o.err;
        EXPECT_HAS(o.err, "(" + row.path + ")");
        EXPECT_HAS(o.err, row.says);
        EXPECT_HAS(o.err, row.result);
        EXPECT_HAS(o.err, "q8ctl: next: docs/troubleshooting.md");
    }
}

// A device this user may not open: the message names the group to join, as
// the device has it, and the page that explains the rest.  Run as nobody on
// a node of the emulator's line owned by root:dialout, mode 0660.
TEST_F(Q8ctlPorts, ADeviceThisUserMayNotOpenNamesItsGroup) {
    struct stat line {};
    ASSERT_EQ(stat(emu->DevicePath().c_str(), &line), 0);
    ScratchFiles files;
    const std::string node = files.Path("reader-node");
    const group* dialout = getgrnam("dialout");
    if (geteuid() != 0 || dialout == nullptr || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, a dialout group and setpriv";
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0660, line.st_rdev), 0);
    ASSERT_EQ(chown(node.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);
    const Outcome o = RunQ8ctlAsNobody({"Q8_PORTS_FILE="}, {"--device", node, "status"});
    if (o.status == 126 || o.status == 127)
        GTEST_SKIP() << "q8ctl cannot run as user 65534 here: " << o.err;
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_HAS(o.err, node +
                          " may not be opened by this user: join its group 'dialout' "
                          "(sudo usermod -aG dialout $USER, then log in again)");
    EXPECT_HAS(o.err, "Q8_E_PORT_UNAVAILABLE");
    EXPECT_HAS(o.err, "q8ctl: next: docs/troubleshooting.md");
    EXPECT_EQ(emu->Stats().goodFrames, 0u);
}

// --virtual connects to its own emulator's line, even where a mapping gives
// the number of that pseudo-terminal another device.
TEST_F(Q8ctlPorts, TheVirtualReaderIsReachedWhateverMapsItsNumber) {
    std::string lines;
    for (int n = 0; n < 2000; ++n) lines += std::to_string(3000 + n) + " /dev/q8-gone\n";
    const std::string file = dir.Write("ports", lines);
    const Outcome o = Q8ctlWith({"Q8_PORTS_FILE=" + file}, {"--virtual", "status"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_HAS(o.out, "Q8_GetCRStatus");
}

// A newline in a mapping or a path is shown as \n, never as a line of its
// own: a variable could otherwise forge a mapping in `q8ctl ports` or a
// message of q8ctl's.
TEST_F(Q8ctlPorts, ControlCharactersInPathsAndMappingsAreEscaped) {
    const std::string forged = "port 8     /dev/ttyS0 (Q8_PORT_8)";
    const std::string value = "/dev/q8-none\n  " + forged + "\x1B[2K\t";
    const std::string shown = "/dev/q8-none\\n  " + forged + "\\x1B[2K\\t";
    const auto noForgedLine = [&](const std::string& text) {
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            EXPECT_NE(line.rfind("  " + forged, 0), 0u) << text;
            EXPECT_NE(line.rfind("q8ctl: forged", 0), 0u) << text;
            EXPECT_EQ(line.find('\x1B'), std::string::npos) << text;
            at = end + 1;
        }
    };
    Outcome o = Q8ctlWith({"Q8_PORTS_FILE=", "Q8_PORT_7=" + value}, {"ports"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_HAS(o.out, "port 7      " + shown);
    noForgedLine(o.out);

    o = Q8ctlWith({"Q8_PORTS_FILE=", "Q8_PORT_7=" + value}, {"--port", "7", "status"});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_HAS(o.err, shown);
    noForgedLine(o.err);

    const std::string path = dir.Path() + "/none\nq8ctl: forged";
    o = Q8ctlWith({"Q8_PORTS_FILE="}, {"--device", path, "status"});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_HAS(o.err, dir.Path() + "/none\\nq8ctl: forged");
    noForgedLine(o.err);
}

}  // namespace

#endif  // Q8CTL_PATH
