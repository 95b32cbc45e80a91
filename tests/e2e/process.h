// The built programs (q8ctl, q8emu) run as children of the end-to-end suite,
// and scratch files of this test process.  POSIX only: the tests that run
// under Wine do not include it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Whether what a program printed holds a piece of text, with the whole
// text shown when it does not (or does).
#define EXPECT_HAS(text, part) \
    EXPECT_NE((text).find(part), std::string::npos) << "missing: " << (part) << "\nin:\n" << (text)
#define EXPECT_LACKS(text, part) \
    EXPECT_EQ((text).find(part), std::string::npos) << "shown: " << (part) << "\nin:\n" << (text)

namespace q8e2e {

// A program running as a child of the test, its standard input and output on
// pipes; standard error on a pipe of its own, or merged into standard output
// as a terminal would show them.
class ChildProcess {
public:
    ChildProcess(const std::string& path, const std::vector<std::string>& args,
                 bool mergeErrors = false);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Writes to its standard input; false when it is closed or the child has gone.
    bool Send(const std::string& text);
    void CloseInput();
    // Appends to `into` what it prints on standard output within `bound`;
    // false once that output has ended.
    bool ReadOutput(std::string& into, std::chrono::milliseconds bound);
    // Reads both outputs until the child closes them; past `bound` it is
    // killed.  Returns its exit status, or -1 when it did not exit by itself.
    int Finish(std::string& out, std::string& err, std::chrono::milliseconds bound);
    // Waits up to `bound` for the child to exit: its exit status, -1 when a
    // signal ended it, -2 when it still runs.
    int Wait(std::chrono::milliseconds bound);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_ = -1, out_ = -1, err_ = -1;
};

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit by itself
    std::string out;  // standard output (with standard error when merged)
    std::string err;
};

// Runs the program to its end with `input` on its standard input; gives up
// (and kills it) after a generous bound.
Outcome RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& input = "", bool mergeErrors = false);

#ifdef Q8CTL_PATH
// q8ctl with these arguments, its standard error apart.
inline Outcome RunQ8ctl(const std::vector<std::string>& args) {
    return RunProgram(Q8CTL_PATH, args);
}
// q8ctl with the words of `line` ("..." keeps blanks inside a word), its
// standard error in `out` with the rest, as a person at a terminal reads it.
Outcome Q8ctlLine(const std::string& line);
// q8ctl run as user 65534 (setpriv, no groups) with the NAME=VALUE words of
// `environment` and the arguments.  That user may not enter the build tree
// (a clone in a private temporary directory), so q8ctl and the library run
// from a copy in a directory anyone may enter.  Status 126 or 127: it could
// not be run so here.
Outcome RunQ8ctlAsNobody(const std::vector<std::string>& environment,
                         const std::vector<std::string>& args);
#endif

// File names in the test's scratch directory, of this process alone; the
// files go when the object does.
class ScratchFiles {
public:
    ScratchFiles() = default;
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    std::string Path(const std::string& name);

private:
    std::vector<std::string> paths_;
};

}  // namespace q8e2e
