// The library's trace: where its lines go, what they look like, and that
// threads never mix within a line.  The trace is turned on through its test
// seam, as the environment would at the first call, into a file of a
// private directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <string>

#include "link/trace.h"
#include "link/trace_sink.h"
#include "q8api.h"
#include "support/trace_file.h"

using namespace q8;
using q8trace::Line;
using q8trace::TraceFile;

namespace {

TEST_F(TraceFile, StartsWithWhatWroteItThenOneLinePerNote) {
    ASSERT_TRUE(TraceRestart(path_.c_str(), false));
    TraceNote("port map line %u ignored: %s", 3u, "no device");
    TraceRestart(nullptr, false);
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const Line& l : lines) EXPECT_TRUE(l.wellFormed) << l.text;
    EXPECT_EQ(lines[0].event, "trace");
    // The format number lets a program that reads traces refuse older ones.
    EXPECT_EQ(lines[0].Rest(0),
              std::string("q8api ") + Q8API_VERSION_STRING + " secrets=masked format=2");
    EXPECT_EQ(lines[1].handle, "-");
    EXPECT_EQ(lines[1].event, "note");
    EXPECT_EQ(lines[1].Rest(0), "port map line 3 ignored: no device");
    EXPECT_EQ(lines[1].thread, ThreadNumber());
    EXPECT_LE(lines[0].time, lines[1].time);
}

TEST_F(TraceFile, IsAppendedTo) {
    ASSERT_TRUE(TraceRestart(path_.c_str(), false));
    TraceNote("first");
    // Opening the same path again adds a second header, which makes four lines: header, first,
    // header, second. Each header tells the masking mode of the lines after it.
    ASSERT_TRUE(TraceRestart(path_.c_str(), true));
    TraceNote("second");
    TraceRestart(nullptr, false);
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].Rest(0), "first");
    EXPECT_EQ(lines[2].Value("secrets"), "shown");
    EXPECT_EQ(lines[3].Rest(0), "second");
}

#ifndef _WIN32
TEST_F(TraceFile, IsCreatedForItsOwnerAloneWhateverTheUmask) {
    // With a umask of 0 the permissions come from the mode the library asks for and nothing else.
    // The umask belongs to the whole process, so it is put back before the checks.
    const mode_t old = umask(0);
    ASSERT_TRUE(TraceRestart(path_.c_str(), false));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFile, AnotherUsersFileIsRefusedAndSaidSoOnStandardError) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    {
        std::ofstream keep(path_);
        keep << "theirs\n";
    }
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(TraceRestart(path_.c_str(), false));
    // A note written after the refusal has to vanish: the file must still hold just the other
    // user's line.
    TraceNote("lost");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("q8api: no trace: cannot open Q8_TRACE=" + path_), std::string::npos) << err;
    EXPECT_NE(err.find("another user"), std::string::npos) << err;
    EXPECT_EQ(q8trace::ReadFile(path_), "theirs\n");
    EXPECT_FALSE(TraceOn());
}
#endif

TEST_F(TraceFile, ControlCharactersCannotBreakALine) {
    ASSERT_TRUE(TraceRestart(path_.c_str(), false));
    // The newline, the carriage return and the escape byte each become a question mark, while the
    // printable rest of the escape sequence stays.
    TraceNote("two\nlines\r\x1b[0m");
    TraceRestart(nullptr, false);
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].Rest(0), "two?lines??[0m");
}

// An exported call made with the trace off builds no argument list: the
// arguments are made only for a call line that is written.
TEST_F(TraceFile, ACallMakesItsArgumentsOnlyWhileOn) {
    int made = 0;
    const int handle = 0;
    // Counts how often the arguments are built. It is passed as a callable and not as a finished
    // list, which is what allows the work to be skipped.
    const auto args = [&] {
        ++made;
        return TraceArgs(TraceUnsigned("sector", 7));
    };
    TraceRestart(nullptr, false);
    // Return hands back the code it is given whether the trace is on or off, so wrapping a call
    // does not alter its result.
    EXPECT_EQ(TraceCall("Q8_Probe", &handle, args).Return(Q8_OK), Q8_OK);
    EXPECT_EQ(made, 0);
    Start();
    EXPECT_EQ(TraceCall("Q8_Probe", &handle, args).Return(Q8_E_TIMEOUT), Q8_E_TIMEOUT);
    const std::vector<Line> lines = Stop();
    EXPECT_EQ(made, 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].event + " " + lines[1].Rest(0), "call Q8_Probe sector=7");
    EXPECT_EQ(lines[2].event + " " + lines[2].Rest(0), "result Q8_Probe Q8_E_TIMEOUT 0x3011");
}

TEST_F(TraceFile, OffWritesNothing) {
    ASSERT_TRUE(TraceRestart(path_.c_str(), false));
    // The one line left in the file is the header from the moment the trace was on; the note after
    // this adds nothing.
    TraceRestart(nullptr, false);
    TraceNote("not seen");
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_FALSE(TraceOn());
}

}  // namespace
