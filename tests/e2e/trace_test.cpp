// The library's trace from outside, as a user turns it on: q8ctl run with
// Q8_TRACE (or --trace) against an emulated reader on a pseudo-terminal.
// The frames the trace shows are the ones the emulator received, the
// connect among them; a PSC shows only when asked for; a trace file is its
// owner's alone.
#ifdef Q8CTL_PATH

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <chrono>

#include "fixture.h"
#include "process.h"
#include "support/trace_lines.h"

using namespace q8e2e;
using q8trace::Line;
using q8trace::Spaced;

namespace {

// Runs q8ctl as a separate process against the fixture's emulator and reads back the trace the
// library wrote, from standard error or from a file. The Q8ctl helper sets the environment and the
// port, and TraceLines turns the text into parsed lines. The tests then compare those lines with
// the frames the emulator recorded, follow the handle from connect to disconnect, and look for a
// PSC that should be hidden. The last two cover the trace file: its mode, appending, and a path
// that cannot be opened.
class TraceEndToEnd : public EmulatorTest {
protected:
    // q8ctl with `environment` (NAME=VALUE words) and the arguments, on the
    // fixture's reader.
    Outcome Q8ctl(const std::vector<std::string>& environment,
                  const std::vector<std::string>& args) {
        // env takes NAME=VALUE words first, then the program and its arguments, so this order
        // matters. The variables reach q8ctl alone and leave the test process's own environment
        // untouched.
        std::vector<std::string> words = environment;
        words.push_back(Q8CTL_PATH);
        words.push_back("--port");
        words.push_back(std::to_string(emu->PortNumber()));
        words.insert(words.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/env", words);
    }

    // The trace's lines among what q8ctl wrote on standard error.
    static std::vector<Line> TraceLines(const std::string& err) {
        std::vector<Line> lines;
        // Lines that do not parse as trace are dropped, since q8ctl's own messages share standard
        // error with the trace.
        for (const Line& l : q8trace::ParseText(err))
            if (l.wellFormed) lines.push_back(l);
        return lines;
    }

    ScratchFiles files;
};

TEST_F(TraceEndToEnd, StatusShowsTheFramesTheEmulatorReceived) {
    const Outcome o = Q8ctl({"Q8_TRACE=stderr"}, {"status"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::vector<Line> lines = TraceLines(o.err);
    std::vector<std::string> sent;
    // For "tx frame 1 F2 00 ...", field 0 is "frame", and Rest(2) skips it and the number to leave
    // the bytes alone. The other tx lines, such as "tx enq", are not commands and are left out.
    for (const Line& l : lines)
        if (l.event == "tx" && l.Field(0) == "frame") sent.push_back(l.Rest(2));
    std::vector<std::string> received;
    for (const Bytes& frame : Commands()) received.push_back(Spaced(frame));
    // Compares order and number as well as content: a frame traced but never received, or the
    // reverse, fails.
    EXPECT_EQ(sent, received) << o.err;
    ASSERT_EQ(received.size(), 2u);  // the connect command and the status
    EXPECT_EQ(received[0], "F2 00 00 03 43 30 33 03 B2");
    EXPECT_EQ(received[1], "F2 00 00 03 43 31 30 03 B0");
}

// The connect: its call has no reader yet; the bytes and the result name
// the reader it made, and every later call uses that handle.
TEST_F(TraceEndToEnd, TheConnectNamesTheHandleItGaveOut) {
    const Outcome o = Q8ctl({"Q8_TRACE=stderr"}, {"--baud", "19200", "--address", "0", "status"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::vector<Line> lines = TraceLines(o.err);
    // The checks below index up to lines[7], so fewer lines must stop the test here.
    ASSERT_GE(lines.size(), 8u) << o.err;
    EXPECT_EQ(lines[0].event, "trace");
    EXPECT_EQ(lines[1].handle, "-");
    EXPECT_EQ(lines[1].Rest(0), "Q8_Connect port=" + std::to_string(emu->PortNumber()) +
                                    " baudRate=19200 address=0 outHandle=out");
    const std::string handle = lines[2].handle;
    EXPECT_NE(handle, "-");
    std::vector<std::string> connect;
    for (size_t i = 2; i < 7; ++i) {
        EXPECT_EQ(lines[i].handle, handle);
        connect.push_back(lines[i].event + " " + lines[i].Rest(0));
    }
    EXPECT_EQ(connect[0], "purge ok");
    EXPECT_EQ(connect[1], "tx frame 1 F2 00 00 03 43 30 33 03 B2");
    EXPECT_EQ(connect[2], "rx ack 06");
    EXPECT_EQ(connect[3], "tx enq 1 05");
    // Compares just the first 12 characters, "rx reply F2 ", leaving the content of the reply
    // open.
    EXPECT_EQ(connect[4].compare(0, 12, "rx reply F2 "), 0) << connect[4];
    EXPECT_EQ(lines[7].handle, handle);
    EXPECT_EQ(lines[7].Rest(0), "Q8_Connect Q8_OK 0x0000 outHandle=" + handle);
    for (size_t i = 8; i < lines.size(); ++i) EXPECT_EQ(lines[i].handle, handle) << lines[i].text;
    EXPECT_EQ(lines.back().Rest(0), "Q8_Disconnect Q8_OK 0x0000");
}

TEST_F(TraceEndToEnd, TraceOptionOnARealPortIsTheLibrarysTrace) {
    const Outcome o = Q8ctl({}, {"--trace", "status"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::vector<Line> lines = TraceLines(o.err);
    ASSERT_FALSE(lines.empty()) << o.err;
    EXPECT_EQ(lines[0].event, "trace");
    EXPECT_NE(o.err.find("tx frame 1 F2 00 00 03 43 31 30 03 B0"), std::string::npos) << o.err;
    // Without it the library says nothing.
    const Outcome quiet = Q8ctl({}, {"status"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(TraceEndToEnd, APscNeverAppearsUnlessAsked) {
    Control("insert sle4442 inside");
    // The PSC is a value that can be searched for in both forms it could take: A75CE1 as an
    // argument and A7 5C E1 as bytes on the line.
    const std::vector<std::string> verify = {"sle4442", "verify", "A75CE1", "--activate"};
    // Each way of turning the trace on, by variable and by option, is tried with secrets hidden
    // and with them shown.
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> options;
        bool shown;
    } rows[] = {
        {{"Q8_TRACE=stderr"}, {}, false},
        {{}, {"--trace"}, false},
        {{"Q8_TRACE=stderr", "Q8_TRACE_SECRETS=1"}, {}, true},
        {{}, {"--trace", "--show-secrets"}, true},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = row.options;
        args.insert(args.end(), verify.begin(), verify.end());
        const Outcome o = Q8ctl(row.environment, args);
        // Both streams are searched, as a PSC printed on standard output would be just as much of
        // a leak.
        const std::string all = o.out + o.err;
        // Shows that the call was traced at all; with no trace, the PSC would be absent for the
        // wrong reason.
        ASSERT_NE(o.err.find("call Q8_Sle4442VerifyPSC"), std::string::npos) << all;
        if (row.shown) {
            EXPECT_NE(o.err.find("psc=A75CE1"), std::string::npos) << all;
            EXPECT_NE(o.err.find("A7 5C E1"), std::string::npos) << all;
        } else {
            EXPECT_EQ(all.find("A75CE1"), std::string::npos) << all;
            EXPECT_EQ(all.find("A7 5C E1"), std::string::npos) << all;
            EXPECT_NE(o.err.find("psc=******"), std::string::npos) << all;
            // The check byte after 03 is masked along with the three PSC bytes: it is an XOR over
            // the frame, so it would tell something about them.
            EXPECT_NE(o.err.find("03 01 03 ** ** ** 03 **"), std::string::npos) << all;
        }
    }
}

TEST_F(TraceEndToEnd, AFileIsAppendedToAndItsOwnersAlone) {
    const std::string path = files.Path("q8.trace");
    // With no umask bits set, the file's mode can come only from what the library asks for, not
    // from the user's settings.
    const mode_t saved = umask(0);
    const Outcome first = Q8ctl({"Q8_TRACE=" + path}, {"status"});
    const Outcome second = Q8ctl({"Q8_TRACE=" + path}, {"status"});
    // Put back before the first ASSERT, which would leave the function early and let the cleared
    // umask reach later tests.
    umask(saved);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.err + second.err, "");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<Line> lines = q8trace::ReadLines(path);
    // Each run writes one opening "trace" line, so two of them show that the second run appended
    // and did not overwrite.
    EXPECT_EQ(q8trace::Events(lines, "trace").size(), 2u);
    EXPECT_EQ(q8trace::Events(lines, "call").size(), 6u);  // connect, status, disconnect, twice
    for (const Line& l : lines) EXPECT_TRUE(l.wellFormed) << l.text;
}

TEST_F(TraceEndToEnd, ATraceThatCannotBeOpenedIsSaidOnceAndTheCallsRunOn) {
    // The scratch directory exists but this one inside it is never made, so opening the file fails
    // with "No such file or directory".
    const std::string path = files.Path("no-such-directory") + "/q8.trace";
    const Outcome o = Q8ctl({"Q8_TRACE=" + path}, {"status"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Equality with the whole text proves the notice comes once, although the run makes three
    // calls: connect, status and disconnect.
    EXPECT_EQ(o.err,
              "q8api: no trace: cannot open Q8_TRACE=" + path + ": No such file or directory\n");
}

// A target that is no regular file of the caller's is refused with the one
// line, at once: a FIFO would block the first call (and hand the trace to
// whoever reads it), a dangling link would create its target, another
// user's file would give the trace away.  The calls run on either way.
TEST_F(TraceEndToEnd, ATargetThatIsNoFileOfTheCallersIsRefusedAtOnce) {
    const std::string dir = files.Path("targets");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string target = dir + "/q8.trace";
    int reader = -1;  // a FIFO's reader, held while q8ctl runs
    const struct {
        const char* name;
        std::function<void()> make;
        std::string why;
        const char* path;  // the target, when it is not the scratch one
    } rows[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(target.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file", nullptr},
        {"fifo_with_a_reader",
         [&] {
             ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
             reader = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         },
         "it is a FIFO, not a regular file", nullptr},
        {"dangling_link",
         [&] { ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), target.c_str()), 0); },
         "it is a symbolic link, which the trace does not follow", nullptr},
        {"link_to_a_file",
         [&] {
             const int fd =
                 open((dir + "/elsewhere").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             close(fd);
             ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), target.c_str()), 0);
         },
         "it is a symbolic link, which the trace does not follow", nullptr},
        {"device", [] {}, "it is a device, not a regular file", "/dev/null"},
        {"another_users_file",
         [&] {
             const int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             close(fd);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
             }
         },
         "the file belongs to another user", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        unlink(target.c_str());
        unlink((dir + "/elsewhere").c_str());
        row.make();
        if (std::string(row.name) == "another_users_file" && geteuid() != 0) continue;
        const auto start = std::chrono::steady_clock::now();
        const std::string path = row.path != nullptr ? row.path : target;
        const Outcome o = Q8ctl({"Q8_TRACE=" + path}, {"status"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "q8api: no trace: cannot open Q8_TRACE=" + path + ": " + row.why + "\n");
        struct stat st {};
        EXPECT_NE(lstat((dir + "/elsewhere").c_str(), &st) == 0 && st.st_size != 0, true)
            << "written through the link";
        if (reader >= 0) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO's reader got the trace";
            close(reader);
            reader = -1;
        }
    }
    unlink(target.c_str());
    unlink((dir + "/elsewhere").c_str());
    rmdir(dir.c_str());
}

// A reader that answers late shows so in the trace: each rx line says when
// its first and last bytes came, which is what a replay plays back.
TEST_F(TraceEndToEnd, EachReceivedLineSaysWhenItsBytesCame) {
    Control("fault delay 120 always");
    const Outcome o = Q8ctl({"Q8_TRACE=stderr"}, {"status"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<Line> lines = TraceLines(o.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].Value("format"), "2");
    uint64_t sent = 0;  // the time of the last tx line
    size_t received = 0;
    for (const Line& l : lines) {
        if (l.event == "tx") sent = l.time;
        if (l.event != "rx") continue;
        ++received;
        EXPECT_GE(l.first, sent + 120000) << l.text;  // the reader waited 120 ms
        EXPECT_LT(l.first, sent + 5000000) << l.text;
        EXPECT_LE(l.first, l.last) << l.text;
        EXPECT_LE(l.last, l.time) << l.text;
    }
    EXPECT_EQ(received, 4u) << o.err;  // ACK and reply, of the connect and of the status
}

// A port that does not open says why in the trace; the result code is the
// one it always was.
TEST_F(TraceEndToEnd, APortThatDoesNotOpenIsExplained) {
    const Outcome o = RunProgram(
        "/usr/bin/env",
        {"Q8_TRACE=stderr", "Q8_PORT_7=/dev/q8-no-such-tty", Q8CTL_PATH, "--port", "7", "status"});
    EXPECT_NE(o.status, 0);
    EXPECT_HAS(o.err, "port failed port=7 device=/dev/q8-no-such-tty step=open error=ENOENT");
    EXPECT_HAS(o.err, "result Q8_Connect Q8_E_PORT_UNAVAILABLE");
}

}  // namespace

#endif  // Q8CTL_PATH
