// Latency against the floor.  One emulator, answering at once, serves every
// run here, so the transactions and their floor use the same
// pseudo-terminal: for a library run the emulator serves the line and the
// library is connected; for a floor run both step aside and two bare round
// trips of the very bytes the transaction exchanged go over the same pair.
#include <memory>

#include "benches.h"
#include "switchable_line.h"

namespace q8bench {

namespace {

constexpr double kMinTime = 0.5;  // seconds per run
constexpr int kRepetitions = 5;   // runs of each, alternating

// The one line every run here uses; released before the library unloads.
std::unique_ptr<SwitchableLine>& Shared() {
    static std::unique_ptr<SwitchableLine> line;
    return line;
}

SwitchableLine& SharedLine() {
    if (!Shared()) Shared() = std::make_unique<SwitchableLine>(0);
    return *Shared();
}

enum class Peer { Emulator, Bare };

void Library(benchmark::State& state, OpId id, Peer peer) {
    SwitchableLine& line = SharedLine();
    const Operation& op = Op(id);
    std::string why;
    Exchange exchange;
    if (!line.Exchanged(op, exchange, why) ||
        !(peer == Peer::Emulator ? line.ToEmulator(why) : line.ToBare(exchange, why))) {
        state.SkipWithError(why.c_str());
        return;
    }
    const Q8_HANDLE h = line.rig().handle();
    for (auto _ : state) {
        const Q8_RESULT r = op.run(h);
        if (r != Q8_OK) {
            state.SkipWithError((std::string(op.what) + " gave " + ResultName(r)).c_str());
            break;
        }
    }
    state.counters["wire_bytes"] = static_cast<double>(exchange.WireBytes());
}

void FloorRun(benchmark::State& state, OpId id) {
    SwitchableLine& line = SharedLine();
    const Operation& op = Op(id);
    std::string why;
    Exchange exchange;
    Floor* floor = nullptr;
    if (!line.Exchanged(op, exchange, why) || (floor = line.ToFloor(exchange, why)) == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        if (!floor->RoundTrips()) {
            state.SkipWithError(floor->error().c_str());
            break;
        }
    }
    state.counters["wire_bytes"] = static_cast<double>(exchange.WireBytes());
}

}  // namespace

std::string LatencyName(OpId op, LatencyRun run) {
    static const char* const kRuns[] = {"/library", "/floor", "/library_bare"};
    return std::string("Latency/") + Op(op).name + kRuns[static_cast<int>(run)];
}

void ReleaseLatency() { Shared().reset(); }

void RegisterLatency() {
    for (OpId id : {OpId::Status, OpId::Connect}) {
        // Each registered kRepetitions times, library and floor in turn, so
        // that their runs alternate and the machine's drift falls on both
        // alike; the figure is the median of the ratios of neighbouring runs.
        for (int rep = 0; rep < kRepetitions; ++rep) {
            const auto tune = [](benchmark::internal::Benchmark* b) {
                b->MinTime(kMinTime)->UseRealTime()->Unit(benchmark::kMicrosecond);
            };
            tune(benchmark::RegisterBenchmark(LatencyName(id, LatencyRun::Library).c_str(), Library,
                                              id, Peer::Emulator));
            tune(benchmark::RegisterBenchmark(LatencyName(id, LatencyRun::Floor).c_str(), FloorRun,
                                              id));
            tune(benchmark::RegisterBenchmark(LatencyName(id, LatencyRun::LibraryBare).c_str(),
                                              Library, id, Peer::Bare));
        }
    }
}

}  // namespace q8bench
