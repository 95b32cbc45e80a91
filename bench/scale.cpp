// Scale: N readers, each on a thread of its own with its own
// pseudo-terminal and its own emulator, all running transactions at once.
// Readers share nothing but the registry's look-up, so N of them should give
// nearly N times the throughput of one.  Beside it, the same with a bare
// responder in each emulator's place, and N floors (bare round trips, no
// library, no emulator): what the machine itself gives N pseudo-terminals.
#include <memory>

#include "benches.h"
#include "switchable_line.h"

namespace q8bench {

namespace {

void Readers(benchmark::State& state, ScaleRun run) {
    // Every thread must reach the loop, even one that cannot run: the
    // benchmark library starts and stops the threads together there.
    auto line = std::make_unique<SwitchableLine>(0);
    const Operation* op = &Op(OpId::Status);
    Floor* floor = nullptr;
    std::string why;
    Exchange exchange;
    if (line->ToEmulator(why)) {
        if (line->Exchanged(*op, exchange, why)) {
            if (run == ScaleRun::Bare) line->ToBare(exchange, why);
            if (run == ScaleRun::Floor) floor = line->ToFloor(exchange, why);
        }
    }
    if (!why.empty()) state.SkipWithError(why.c_str());
    const Q8_HANDLE h = line->rig().handle();
    for (auto _ : state) {
        if (floor != nullptr) {
            if (!floor->RoundTrips()) {
                state.SkipWithError(floor->error().c_str());
                break;
            }
            continue;
        }
        const Q8_RESULT r = op->run(h);
        if (r != Q8_OK) {
            state.SkipWithError((std::string(op->what) + " gave " + ResultName(r)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

std::string ScaleName(ScaleRun run, uint32_t readers) {
    static const char* const kRuns[] = {"Scale/readers", "Scale/readers_bare", "Scale/floor"};
    return std::string(kRuns[static_cast<int>(run)]) + "/threads:" + std::to_string(readers);
}

void RegisterScale() {
    for (ScaleRun run : {ScaleRun::Emulator, ScaleRun::Bare, ScaleRun::Floor}) {
        std::string name = ScaleName(run, 1);
        name.resize(name.find("/threads:"));
        auto* b = benchmark::RegisterBenchmark(name.c_str(), Readers, run);
        for (uint32_t n : kScaleReaders) b->Threads(static_cast<int>(n));
        b->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace q8bench
