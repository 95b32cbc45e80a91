// Heap allocations per transaction, counted on the calling thread only: the
// emulator allocates on its own thread, and that is not the library's.
#include "alloc_hook.h"
#include "benches.h"

namespace q8bench {

namespace {

void Allocations(benchmark::State& state, OpId id) {
    Rig rig(0);
    if (!rig.ok()) {
        state.SkipWithError(rig.error().c_str());
        return;
    }
    const Operation& op = Op(id);
    const std::string why = op.prepare(rig);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const Q8_HANDLE h = rig.handle();
    uint64_t counted = 0;
    for (auto _ : state) {
        const uint64_t before = AllocationsCounted();
        CountAllocations(true);
        const Q8_RESULT r = op.run(h);
        CountAllocations(false);
        counted += AllocationsCounted() - before;
        if (r != Q8_OK) {
            state.SkipWithError((std::string(op.what) + " gave " + ResultName(r)).c_str());
            break;
        }
    }
    state.counters["allocs_per_txn"] =
        benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}

// A zero means something only if the count reaches into the library:
// connecting allocates the reader object, its registry node and its port.
void HookCheck(benchmark::State& state) {
    Rig rig(0);  // only for its emulator: each iteration connects anew
    if (!rig.ok()) {
        state.SkipWithError(rig.error().c_str());
        return;
    }
    rig.Disconnect();
    ConnectsCounted(state, rig.emu().PortNumber());
}

}  // namespace

void ConnectsCounted(benchmark::State& state, int32_t port) {
    uint64_t counted = 0;
    for (auto _ : state) {
        Q8_HANDLE h = nullptr;
        const uint64_t before = AllocationsCounted();
        CountAllocations(true);
        const Q8_RESULT r = Q8_Connect(port, kConnectBaud, 0, &h);
        CountAllocations(false);
        counted += AllocationsCounted() - before;
        if (r != Q8_OK) {
            state.SkipWithError(("Q8_Connect gave " + ResultName(r)).c_str());
            break;
        }
        Q8_Disconnect(h);
    }
    state.counters["allocs_per_connect"] =
        benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}

std::string MemoryName(OpId op) { return std::string("Memory/") + Op(op).name; }

void RegisterMemory() {
    benchmark::RegisterBenchmark("Memory/hook_check", HookCheck)
        ->Iterations(20)
        ->Unit(benchmark::kMicrosecond);
    for (OpId id : {OpId::Connect, OpId::Status, OpId::Apdu255, OpId::MifareRead}) {
        benchmark::RegisterBenchmark(MemoryName(id).c_str(), Allocations, id)
            ->Iterations(2000)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace q8bench
