/*
 * Runs other programs for the tests, feeding their standard input through a pipe and collecting
 * their output and exit status. A child is started by the constructor, may be written to and read
 * from while it runs, and is then ended by Finish or Wait, which reap it and leave the destructor
 * only descriptors to close. The helpers after the class wrap that sequence into one call, and the
 * q8ctl ones build their argument lists on top of it. A descriptor of -1 means closed or never
 * opened throughout.
 */
#include "process.h"

#include "support/scratch_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace q8e2e {

namespace {

using namespace std::chrono_literals;

// Resetting to -1 makes a second close harmless, so CloseInput, the reading methods and the
// destructor need not know of each other.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what is there on fd into `into`; false at the end of the output.
bool Drain(int fd, std::string& into) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // A read error counts as the end too, so the callers close the descriptor in both cases.
    if (n <= 0) return false;
    into.append(chunk, static_cast<size_t>(n));
    return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           bool mergeErrors) {
    // A child that ends before it reads its input must not take the test
    // with it: the write then fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    // With mergeErrors the err pair stays at -1, which CloseFd and poll both pass over.
    int in[2], out[2], err[2] = {-1, -1};
    // Without O_CLOEXEC the program would inherit the write end of its own input and never see it
    // end. The copies dup2 makes do not carry the flag, so 0, 1 and 2 survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0 || (!mergeErrors && pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return;
    }
    // Everything the child needs is made before the fork: the test process
    // has other threads, so the child does no more than redirect and exec.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(mergeErrors ? out[1] : err[1], 2);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves alone the stdio buffers and exit handlers
        // copied from the test process.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end of the output open, reading
    // would never reach the end.
    close(in[0]);
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (pid_ < 0) {
        CloseFd(in_);
        CloseFd(out_);
        CloseFd(err_);
    }
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CloseFd(in_);
    CloseFd(out_);
    CloseFd(err_);
}

bool ChildProcess::Send(const std::string& text) {
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseInput() { CloseFd(in_); }

bool ChildProcess::ReadOutput(std::string& into, std::chrono::milliseconds bound) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    // A bound that passes without output also returns true: true means the output is still open,
    // not that text was added.
    if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return true;
    if (Drain(out_, into)) return true;
    CloseFd(out_);
    return false;
}

int ChildProcess::Finish(std::string& out, std::string& err, std::chrono::milliseconds bound) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};  // a negative fd is passed over
        if (poll(p, 2, 1000) <= 0) continue;
        // Any event leads to a read, since a hang-up may come without POLLIN; the read then
        // reports the end.
        if (p[0].revents != 0 && !Drain(out_, out)) CloseFd(out_);
        if (p[1].revents != 0 && !Drain(err_, err)) CloseFd(err_);
    }
    // Output still open here means the deadline passed. A child killed by this signal did not exit
    // by itself, so the result is -1.
    if (out_ >= 0 || err_ >= 0) kill(pid_, SIGKILL);
    int ws = 0;
    waitpid(pid_, &ws, 0);
    reaped_ = true;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

int ChildProcess::Wait(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int ws = 0;
        if (waitpid(pid_, &ws, WNOHANG) == pid_) {
            reaped_ = true;
            return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        }
        // -2 leaves the child running and unreaped, so Wait may be called again.
        if (std::chrono::steady_clock::now() >= deadline) return -2;
        std::this_thread::sleep_for(20ms);  // waitpid cannot wait with a bound
    }
}

Outcome RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& input, bool mergeErrors) {
    Outcome o;
    ChildProcess child(path, args, mergeErrors);
    if (!child.Started()) return o;
    if (!input.empty()) child.Send(input);
    // Closing the input lets a program that reads to the end of it finish.
    child.CloseInput();
    o.status = child.Finish(o.out, o.err, 60s);
    return o;
}

#ifdef Q8CTL_PATH
// Splits at spaces outside double quotes, which are dropped and may sit inside a word: set "a b"c
// "" gives the words set, a bc and an empty one.
Outcome Q8ctlLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" is passed on as an empty argument, while repeated
            // spaces add none.
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return RunProgram(Q8CTL_PATH, words, "", true);
}

Outcome RunQ8ctlAsNobody(const std::vector<std::string>& environment,
                         const std::vector<std::string>& args) {
    Outcome failed;
    q8test::ScratchDir copies;
    // The other user must be able to enter the directory and to read and run the copies made in
    // it.
    if (!copies.Made() || chmod(copies.Path().c_str(), 0755) != 0) return failed;
    const std::string q8ctl = copies.File("q8ctl");
    const std::string library = copies.File(Q8API_SONAME);
    std::error_code error;
    if (!std::filesystem::copy_file(Q8CTL_PATH, q8ctl, error) ||
        !std::filesystem::copy_file(Q8API_SO_PATH, library, error)) {
        failed.err = "cannot copy q8ctl and the library: " + error.message();
        return failed;
    }
    if (chmod(q8ctl.c_str(), 0755) != 0 || chmod(library.c_str(), 0755) != 0) return failed;
    // The variables are set by env after setpriv has changed the user. Entries of environment
    // follow LD_LIBRARY_PATH, and env takes them as assignments only because they stand before the
    // program's path.
    std::vector<std::string> words = {"--reuid=65534",  "--regid=65534",
                                      "--clear-groups", "--",
                                      "/usr/bin/env",   "LD_LIBRARY_PATH=" + copies.Path()};
    words.insert(words.end(), environment.begin(), environment.end());
    words.push_back(q8ctl);
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/setpriv", words);
}
#endif

ScratchFiles::~ScratchFiles() {
    for (const std::string& p : paths_) std::remove(p.c_str());
}

std::string ScratchFiles::Path(const std::string& name) {
    // The path is noted before any file exists, and the destructor ignores a failed removal. The
    // process id keeps test processes running at once apart.
    paths_.push_back(::testing::TempDir() + "q8_e2e_" + std::to_string(getpid()) + "_" + name);
    return paths_.back();
}

}  // namespace q8e2e
