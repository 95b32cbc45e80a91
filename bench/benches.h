// The benchmark families of the bench program and the figures drawn from
// their runs.  Benchmark names are the keys the figures look up.
#pragma once

#include <cstdint>
#include <string>

#include "operations.h"
#include "results.h"

namespace q8bench {

// Latency/<op>/library and Latency/<op>/floor, for the connect command and
// the status transaction, on one instantly answering emulator; and
// Latency/<op>/library_bare, the library against a bare responder in the
// emulator's place, which splits the time above the floor between the
// library and the emulator.
enum class LatencyRun { Library, Floor, LibraryBare };
void RegisterLatency();
std::string LatencyName(OpId op, LatencyRun run);
void ReleaseLatency();  // closes the shared line before the library unloads

// Line/<op>/<baud>: transactions on a line the emulator paces; counter
// wire_us holds the wire time of the exchange's bytes.
void RegisterLine();
std::string LineName(OpId op, uint32_t baud);
constexpr uint32_t kLineBauds[] = {9600, 115200};

// Memory/<op>: counter allocs_per_txn; Memory/hook_check: allocations seen
// while Q8_Connect ran, to show the count reaches into the library.
void RegisterMemory();
std::string MemoryName(OpId op);
// Q8_Connect and Q8_Disconnect on `port` for each iteration; counter
// allocs_per_connect, what Q8_Connect allocates on the calling thread.
void ConnectsCounted(benchmark::State& state, int32_t port);

// Scale/readers/threads:N, N readers on their own threads and emulators;
// Scale/readers_bare/threads:N, bare responders in the emulators' place;
// Scale/floor/threads:N, N floors.  Counter items_per_second.
enum class ScaleRun { Emulator, Bare, Floor };
void RegisterScale();
std::string ScaleName(ScaleRun run, uint32_t readers);
constexpr uint32_t kScaleReaders[] = {1, 2, 4, 8};

// Remote/<op>/<line>/local and Remote/<op>/<line>/remote: the operation on
// a local line, and through ser2net and socat to a reader just like it; the
// line answers at once ("pty") or is paced at a rate.  Their runs alternate.
void RegisterRemote();
std::string RemoteName(OpId op, uint32_t baud, bool remote);
struct RemoteRun {
    OpId op;
    uint32_t baud;  // 0: no pacing
};
constexpr RemoteRun kRemoteRuns[] = {{OpId::Status, 0}, {OpId::Apdu255, 0}, {OpId::Status, 9600}};
void ReleaseRemote();  // stops ser2net and socat, disconnects, before the library unloads

// PortMap/connect/default and PortMap/connect/mapped: Q8_Connect and
// Q8_Disconnect by the default table, and through a 100-line ports file and
// a link; counter allocs_per_connect.  Their runs alternate.
void RegisterPortMap();
std::string PortMapName(bool mapped);

// Trace/status/on and Trace/status/off: a status transaction with the
// library's trace on (to a file) and off, each timed by a child process of
// this program, since the trace is chosen at a process's first call.
void RegisterTrace();
std::string TraceName(bool traced);
// The child's side: q8_bench --q8-trace-child times a batch and prints
// "us_per_txn N".
bool IsTraceChild(int argc, char** argv);
int RunTraceChild();

void PrintFigures(const CollectingReporter& results);

}  // namespace q8bench
