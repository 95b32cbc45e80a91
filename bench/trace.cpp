// The status transaction with the library's trace on (to a file) against
// the same with it off.  The trace is chosen by the environment at a
// process's first call, so each run is a child process of this program: it
// starts an emulator of its own, connects, and times a batch of status
// transactions.  Both sides run as children, alike in everything but
// Q8_TRACE, and their runs alternate.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benches.h"

extern char** environ;

namespace q8bench {

namespace {

constexpr int kRepetitions = 5;  // runs of each, alternating
constexpr int kIterations = 3;   // children per run
constexpr int kBatch = 1000;     // transactions a child times

const char kChildOption[] = "--q8-trace-child";

// A directory of this run's own, for the trace file; "" when none can be made.
std::string MakeDirectory() {
    const char* tmp = getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/q8bench-trace.XXXXXX";
    return mkdtemp(&path[0]) != nullptr ? path : std::string();
}

// Runs one child; the microseconds per transaction it measured, or a
// negative value with why set.
double RunChild(bool traced, std::string& why) {
    const std::string dir = MakeDirectory();
    if (dir.empty()) {
        why = "cannot make a directory for the trace file";
        return -1;
    }
    const std::string file = dir + "/status.trace";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "Q8_TRACE", 8) != 0) env.push_back(*e);
    if (traced) env.push_back("Q8_TRACE=" + file);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", option = kChildOption;
    char* argv[] = {&self[0], &option[0], nullptr};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    unlink(file.c_str());
    rmdir(dir.c_str());
    double us = -1;
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "us_per_txn %lf", &us) != 1) {
        why = "the child run failed: " + (text.empty() ? std::string("no output") : text);
        return -1;
    }
    return us;
}

void TracedStatus(benchmark::State& state, bool traced) {
    for (auto _ : state) {
        std::string why;
        const double us = RunChild(traced, why);
        if (us < 0) {
            state.SkipWithError(why.c_str());
            break;
        }
        // One iteration is one transaction's time, as a child measured it.
        state.SetIterationTime(us / 1e6);
    }
    state.counters["batch"] = kBatch;
}

}  // namespace

std::string TraceName(bool traced) {
    return std::string("Trace/status/") + (traced ? "on" : "off");
}

bool IsTraceChild(int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], kChildOption) == 0;
}

int RunTraceChild() {
    Rig rig(0);
    if (!rig.ok()) {
        std::printf("%s\n", rig.error().c_str());
        return 1;
    }
    const Operation& op = Op(OpId::Status);
    const std::string why = op.prepare(rig);
    if (!why.empty()) {
        std::printf("%s\n", why.c_str());
        return 1;
    }
    for (int i = 0; i < 50; ++i) op.run(rig.handle());  // warm up the line and the emulator
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
        const Q8_RESULT r = op.run(rig.handle());
        if (r != Q8_OK) {
            std::printf("%s gave %s\n", op.what, ResultName(r).c_str());
            return 1;
        }
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::printf("us_per_txn %.3f\n", took.count() / kBatch);
    return 0;
}

void RegisterTrace() {
    for (int rep = 0; rep < kRepetitions; ++rep) {
        for (bool traced : {false, true}) {
            benchmark::RegisterBenchmark(TraceName(traced).c_str(), TracedStatus, traced)
                ->Iterations(kIterations)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace q8bench
