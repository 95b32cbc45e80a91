// The line's limit.  The emulator paces its line in both directions as a
// real line at the given rate would carry it, 10 bits a byte; a transaction
// cannot take less than the wire time of all its bytes (frame, ACK, ENQ,
// reply), and the figure is how close it comes.
#include "benches.h"

namespace q8bench {

namespace {

void Paced(benchmark::State& state, OpId id, uint32_t baud) {
    Rig rig(baud);
    if (!rig.ok()) {
        state.SkipWithError(rig.error().c_str());
        return;
    }
    const Operation* op = &Op(id);
    const std::string prepared = op->prepare(rig);
    if (!prepared.empty()) {
        state.SkipWithError(prepared.c_str());
        return;
    }

    // The bytes of one transaction, as the emulator saw them.
    rig.emu().ClearLog();
    Q8_RESULT r = op->run(rig.handle());
    Exchange exchange;
    std::string why;
    if (r != Q8_OK) why = std::string(op->what) + " gave " + ResultName(r);
    if (r != Q8_OK || !CaptureExchange(rig.emu(), exchange, why)) {
        state.SkipWithError(why.c_str());
        return;
    }

    rig.emu().ClearLog();
    const Q8_HANDLE h = rig.handle();
    for (auto _ : state) {
        r = op->run(h);
        if (r != Q8_OK) {
            state.SkipWithError((std::string(op->what) + " gave " + ResultName(r)).c_str());
            break;
        }
    }
    // A second sending of a frame or of ENQ would time a different exchange.
    const q8emu::LinkStats stats = rig.emu().Stats();
    if (stats.repeats != 0 || stats.enqs != stats.commands) {
        state.SkipWithError(("the link retried: " + std::to_string(stats.repeats) +
                             " frames sent again, " + std::to_string(stats.enqs) + " ENQs for " +
                             std::to_string(stats.commands) + " commands")
                                .c_str());
    }
    state.counters["wire_bytes"] = static_cast<double>(exchange.WireBytes());
    state.counters["wire_us"] = WireSeconds(exchange.WireBytes(), baud) * 1e6;
}

}  // namespace

std::string LineName(OpId op, uint32_t baud) {
    return std::string("Line/") + Op(op).name + "/" + std::to_string(baud);
}

void RegisterLine() {
    for (OpId id : {OpId::Status, OpId::Apdu255, OpId::MifareRead}) {
        for (uint32_t baud : kLineBauds) {
            // At 9600 baud the APDU exchange takes over half a second.
            const double minTime = baud < 100000 ? 3.0 : 1.0;
            benchmark::RegisterBenchmark(LineName(id, baud).c_str(), Paced, id, baud)
                ->MinTime(minTime)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace q8bench
