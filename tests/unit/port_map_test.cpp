// The port map of POSIX systems: which device a port number opens when the
// environment, the ports file and the default table all may name one; what
// is skipped and said; which ports files are not trusted.  The map reads the
// real environment and a real file, in a directory of the test's own.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "link/posix/port_map.h"
#include "link/serial_port.h"
#include "link/trace.h"
#include "support/scratch_dir.h"
#include "support/trace_lines.h"

using namespace q8;
using q8test::ScopedVariable;
using q8test::ScratchDir;

namespace {

struct Notes final : PortMapNotes {
    void Note(const char* text) override { lines.push_back(text); }
    std::string All() const {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
    std::vector<std::string> lines;
};

// Q8_PORT_7 and Q8_PORTS_FILE as a row gives them; every other Q8_PORT_n the
// rows use starts unset.
struct Setting {
    std::optional<std::string> port7;  // Q8_PORT_7
    std::optional<std::string> file;   // the ports file's text; nullopt: Q8_PORTS_FILE empty
    mode_t mode = 0600;
};

struct Resolved {
    PortSource source;
    std::string path;
    Notes notes;
};

class PortMap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Made()); }

    Resolved Resolve(const Setting& s, int32_t port = 7) {
        const std::string file = s.file ? dir.Write("ports" + std::to_string(++files), *s.file,
                                                    s.mode)
                                        : std::string();  // none at all
        ScopedVariable fileVariable(kPortsFileVariable, file);
        ScopedVariable variable("Q8_PORT_7", s.port7);
        Resolved r;
        char path[kMappedPathSize] = "untouched";
        r.source = ResolvePort(port, path, r.notes);
        r.path = path;
        return r;
    }

    ScratchDir dir;
    ScopedVariable clear8{"Q8_PORT_8", std::nullopt};
    int files = 0;
};

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Each row: what is set, where port 7 leads, and the mapping it took as the
// notes say ("Q8_PORT_7", "line 2"; null for the default table, when nothing
// is said).
TEST_F(PortMap, EnvironmentOverFileOverDefaultTable) {
    const struct {
        const char* what;
        Setting setting;
        PortSource source;
        const char* path;
        const char* from;
    } rows[] = {
        // clang-format off
        {"nothing mapped", {std::nullopt, ""}, PortSource::Default, "/dev/ttyS6", nullptr},
        {"no file at all", {std::nullopt, std::nullopt}, PortSource::Default, "/dev/ttyS6", nullptr},
        {"the file", {std::nullopt, "7 /dev/serial/by-id/usb-a-if00-port0\n"},
         PortSource::File, "/dev/serial/by-id/usb-a-if00-port0", "line 1"},
        {"the environment over the file", {"/dev/ttyUSB3", "7 /dev/ttyUSB9\n"},
         PortSource::Environment, "/dev/ttyUSB3", "Q8_PORT_7"},
        {"the environment alone", {"/dev/ttyACM0", std::nullopt},
         PortSource::Environment, "/dev/ttyACM0", "Q8_PORT_7"},
        {"an empty variable un-maps", {"", "7 /dev/ttyUSB9\n"},
         PortSource::File, "/dev/ttyUSB9", "line 1"},
        {"another number's line", {std::nullopt, "8 /dev/ttyUSB9\n70 /dev/x\n"},
         PortSource::Default, "/dev/ttyS6", nullptr},
        {"the last line for a number holds", {std::nullopt, "7 /dev/a\n7 /dev/b\n8 /dev/c\n"},
         PortSource::File, "/dev/b", "line 2"},
        {"comments, blanks, tabs, CRLF",
         {std::nullopt, "# the readers\n\n   \n\t7\t/dev/a   # left\r\n#7 /dev/b\n"},
         PortSource::File, "/dev/a", "line 4"},
        {"a last line without newline", {std::nullopt, "# one\n7 /dev/last"},
         PortSource::File, "/dev/last", "line 2"},
        // clang-format on
    };
    for (const auto& row : rows) {
        const Resolved r = Resolve(row.setting);
        EXPECT_EQ(r.source, row.source) << row.what;
        EXPECT_EQ(r.path, row.path) << row.what;
        if (row.from == nullptr) {
            EXPECT_TRUE(r.notes.lines.empty()) << row.what << ":\n" << r.notes.All();
            continue;
        }
        ASSERT_EQ(r.notes.lines.size(), 1u) << row.what << ":\n" << r.notes.All();
        const std::string& note = r.notes.lines[0];
        EXPECT_EQ(note.rfind(std::string("port 7 is ") + row.path + " from ", 0), 0u) << note;
        EXPECT_TRUE(EndsWith(note, row.from)) << row.what << ": " << note;
    }
}

// A malformed line is skipped, said with its number, and the lines around it
// still count.
TEST_F(PortMap, MalformedLinesAreSkippedAndSaid) {
    const struct {
        std::string line;
        const char* says;
    } rows[] = {
        {"07 /dev/a", "does not begin with a port number"},
        {"0 /dev/a", "does not begin with a port number"},
        {"-7 /dev/a", "does not begin with a port number"},
        {"+7 /dev/a", "does not begin with a port number"},
        {"2147483648 /dev/a", "does not begin with a port number"},
        {"seven /dev/a", "does not begin with a port number"},
        {"7/dev/a", "does not begin with a port number"},
        {"7", "a device path must follow"},
        {"7   # nothing", "a device path must follow"},
        {"7 dev/a", "not an absolute path"},
        {"7 /dev/a /dev/b", "more than one word"},
        {"7 /dev/my reader", "more than one word"},
        {std::string("7 /dev/a\0/dev/b", 15), "holds a zero byte"},
    };
    for (const auto& row : rows) {
        const Resolved r = Resolve({std::nullopt, "8 /dev/first\n" + row.line + "\n7 /dev/good\n"});
        EXPECT_EQ(r.source, PortSource::File) << row.line;
        EXPECT_EQ(r.path, "/dev/good") << row.line;
        ASSERT_EQ(r.notes.lines.size(), 2u) << row.line << ":\n" << r.notes.All();
        EXPECT_TRUE(EndsWith(r.notes.lines[1], "line 3")) << r.notes.lines[1];
        EXPECT_NE(r.notes.lines[0].find(": line 2 ignored: "), std::string::npos)
            << r.notes.lines[0];
        EXPECT_NE(r.notes.lines[0].find(row.says), std::string::npos) << r.notes.lines[0];
    }
    // A line longer than a path can be is skipped whole, not cut into pieces.
    const std::string longLine = "7 /" + std::string(kMappedPathSize + 100, 'x');
    const Resolved r = Resolve({std::nullopt, longLine + "\n8 /dev/eight\n"});
    EXPECT_EQ(r.source, PortSource::Default);
    EXPECT_EQ(r.path, "/dev/ttyS6");
    ASSERT_EQ(r.notes.lines.size(), 1u) << r.notes.All();
    EXPECT_NE(r.notes.lines[0].find("line 1 ignored: it is too long"), std::string::npos);
    EXPECT_EQ(Resolve({std::nullopt, longLine + "\n8 /dev/eight\n"}, 8).path, "/dev/eight");
}

// A variable set to what cannot be a device closes its port rather than
// letting the default device stand in for the one the user named.
TEST_F(PortMap, AVariableThatNamesNoDeviceClosesItsPort) {
    for (const std::string& value : {std::string("ttyUSB0"), std::string("./reader"),
                                     "/" + std::string(kMappedPathSize, 'x')}) {
        const Resolved r = Resolve({value, "7 /dev/from-file\n"});
        EXPECT_EQ(r.source, PortSource::None) << value;
        EXPECT_EQ(r.path, "untouched") << value;
        ASSERT_EQ(r.notes.lines.size(), 1u) << r.notes.All();
        EXPECT_NE(r.notes.lines[0].find("Q8_PORT_7 names no device"), std::string::npos);
    }
}

// Whoever may write the file could send the user's port anywhere: such a
// file is not read, and the trace hears why.
TEST_F(PortMap, AFileOthersMayWriteIsNotRead) {
    const struct {
        mode_t mode;
        const char* says;
    } rows[] = {
        {0620, "its group or other users may write it"},
        {0602, "its group or other users may write it"},
        {0666, "its group or other users may write it"},
    };
    for (const auto& row : rows) {
        Setting s{std::nullopt, "7 /dev/elsewhere\n", row.mode};
        const Resolved r = Resolve(s);
        EXPECT_EQ(r.source, PortSource::Default) << std::oct << row.mode;
        EXPECT_EQ(r.path, "/dev/ttyS6");
        ASSERT_EQ(r.notes.lines.size(), 1u) << r.notes.All();
        EXPECT_NE(r.notes.lines[0].find("not read: "), std::string::npos) << r.notes.lines[0];
        EXPECT_NE(r.notes.lines[0].find(row.says), std::string::npos) << r.notes.lines[0];
    }
    // Readable by all is fine: it holds no secret.
    EXPECT_EQ(Resolve({std::nullopt, "7 /dev/elsewhere\n", 0644}).source, PortSource::File);
}

TEST_F(PortMap, AFileOfAnotherUserIsNotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    const std::string file = dir.Write("theirs", "7 /dev/elsewhere\n", 0600);
    ASSERT_EQ(chown(file.c_str(), 4242, 4242), 0);
    ScopedVariable fileVariable(kPortsFileVariable, file);
    ScopedVariable variable("Q8_PORT_7", std::nullopt);
    Notes notes;
    char path[kMappedPathSize];
    EXPECT_EQ(ResolvePort(7, path, notes), PortSource::Default);
    EXPECT_STREQ(path, "/dev/ttyS6");
    ASSERT_EQ(notes.lines.size(), 1u) << notes.All();
    EXPECT_NE(notes.lines[0].find("belongs to another user"), std::string::npos);
}

// A file named by the variable that is not there, or no file at all, or a
// FIFO that would hold the connect: the default table, and a word for each
// but the empty variable.
TEST_F(PortMap, PortsFileThatCannotBeRead) {
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string file;
        const char* says;  // null: nothing said
    } rows[] = {
        {dir.File("missing"), "not read: it does not exist"},
        {fifo, "not read: it is not a regular file"},
        {dir.Path(), "not read: it is not a regular file"},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        ScopedVariable fileVariable(kPortsFileVariable, row.file);
        ScopedVariable variable("Q8_PORT_7", std::nullopt);
        Notes notes;
        char path[kMappedPathSize];
        EXPECT_EQ(ResolvePort(7, path, notes), PortSource::Default) << row.file;
        EXPECT_STREQ(path, "/dev/ttyS6");
        if (row.says == nullptr) {
            EXPECT_TRUE(notes.lines.empty()) << notes.All();
        } else {
            ASSERT_EQ(notes.lines.size(), 1u) << notes.All();
            EXPECT_NE(notes.lines[0].find(row.says), std::string::npos) << notes.lines[0];
        }
    }
    ScopedVariable fileVariable(kPortsFileVariable, "");
    EXPECT_EQ(PortsFilePath(), nullptr);
}

// With the trace on, a connect says what the map passed over and which
// mapping it took, in notes about no reader.
TEST_F(PortMap, TheTraceSaysWhatTheMapPassedOverAndWhatItTook) {
    const std::string trace = dir.File("trace");
    const std::string file = dir.Write("ports", "7 relative\n7 /dev/q8-no-such-device\n");
    ScopedVariable ports(kPortsFileVariable, file);
    ScopedVariable variable("Q8_PORT_7", std::nullopt);
    struct TraceOff {
        ~TraceOff() { TraceRestart(nullptr, false); }
    } off;
    ASSERT_TRUE(TraceRestart(trace.c_str(), false));
    SerialPort* opened = nullptr;
    EXPECT_EQ(OpenPort(7, 9600, opened), Q8_E_PORT_UNAVAILABLE);
    EXPECT_EQ(opened, nullptr);
    TraceRestart(nullptr, false);

    const std::vector<q8trace::Line> lines = q8trace::ReadLines(trace);
    ASSERT_EQ(lines.size(), 4u);  // the trace's first line, the two notes, why it did not open
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(lines[i].wellFormed) << lines[i].text;
        EXPECT_EQ(lines[i].event, "note");
        EXPECT_EQ(lines[i].handle, "-");
    }
    EXPECT_EQ(lines[1].Rest(0), "ports file " + file +
                                    ": line 1 ignored: the device is not an absolute path (it "
                                    "must begin with /)");
    EXPECT_EQ(lines[2].Rest(0),
              "port 7 is /dev/q8-no-such-device from ports file " + file + " line 2");
    // The result code says only that the port is unavailable; the trace
    // names the device and the system's reason.
    EXPECT_EQ(lines[3].event + " " + lines[3].Rest(0),
              "port failed port=7 device=/dev/q8-no-such-device step=open error=ENOENT");
}

TEST(PortMapDefaults, TheFileAndItsVariable) {
    ScopedVariable fileVariable(kPortsFileVariable, std::nullopt);
    EXPECT_STREQ(PortsFilePath(), "/etc/q8api/ports");
    ScopedVariable other(kPortsFileVariable, "/srv/q8/ports");
    EXPECT_STREQ(PortsFilePath(), "/srv/q8/ports");
}

// Numbers that name no device stay so: no variable or line makes them one.
TEST_F(PortMap, NumbersBelowOneAreNeverMapped) {
    ScopedVariable zero("Q8_PORT_0", "/dev/ttyUSB0");
    ScopedVariable minus("Q8_PORT_-1", "/dev/ttyUSB0");
    for (int32_t port : {0, -1}) {
        const Resolved r = Resolve({std::nullopt, "0 /dev/ttyUSB0\n"}, port);
        EXPECT_EQ(r.source, PortSource::None) << port;
        EXPECT_EQ(r.path, "untouched");
    }
}

TEST(PortMapNumbers, OneWritingOfEachNumber) {
    const struct {
        const char* text;
        bool ok;
        int32_t port;
    } rows[] = {
        {"1", true, 1},           {"7", true, 7},
        {"3005", true, 3005},     {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"0", false, 0},
        {"01", false, 0},         {"", false, 0},
        {"-1", false, 0},         {"+1", false, 0},
        {"1a", false, 0},         {"99999999999999999999", false, 0},
    };
    for (const auto& row : rows) {
        int32_t port = -5;
        const char* end = row.text + std::string(row.text).size();
        EXPECT_EQ(ParsePortNumber(row.text, end, port), row.ok) << row.text;
        EXPECT_EQ(port, row.ok ? row.port : -5) << row.text;
    }
}

}  // namespace

#endif  // _WIN32
