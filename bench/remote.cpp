// A reader over the network against the same reader on a local line.  The
// remote reader is an emulator whose pseudo-terminal ser2net serves on a
// port of 127.0.0.1, the library connected to a socat pseudo-terminal joined
// to it (tests/remote/remote_line.h); the local one is an emulator of its
// own with the library on its pseudo-terminal.  Both answer at once, or both
// pace their line at 9600 baud.  Local and remote runs alternate; the figure
// is the median of the ratios of neighbouring runs.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "benches.h"
#include "remote_line.h"

namespace q8bench {

namespace {

constexpr int kRepetitions = 5;

// The two readers for one operation and line speed, set up once and kept
// for every run of the pair.
struct Pair {
    std::unique_ptr<Rig> local, remote;
    std::unique_ptr<q8test::RemoteLine> line;
    std::string error;
};

std::map<std::pair<OpId, uint32_t>, std::unique_ptr<Pair>>& Pairs() {
    static std::map<std::pair<OpId, uint32_t>, std::unique_ptr<Pair>> pairs;
    return pairs;
}

std::unique_ptr<Pair> MakePair(OpId id, uint32_t baud) {
    auto p = std::make_unique<Pair>();
    const Operation& op = Op(id);
    p->local = std::make_unique<Rig>(baud);
    std::string why = p->local->ok() ? op.prepare(*p->local) : p->local->error();
    if (!why.empty()) {
        p->error = "local reader: " + why;
        return p;
    }
    p->remote = std::make_unique<Rig>(baud);
    if (!p->remote->ok()) {
        p->error = "remote reader: " + p->remote->error();
        return p;
    }
    // The remote reader's emulator is served to the network, and the library
    // reaches it through socat's terminal only.
    p->remote->Disconnect();
    p->line = std::make_unique<q8test::RemoteLine>(p->remote->emu().DevicePath(),
                                                   baud != 0 ? baud : kConnectBaud);
    if (!p->line->Start()) {
        p->error = p->line->error();
        return p;
    }
    if (!p->remote->Connect(p->line->PortNumber())) {
        p->error = "through ser2net and socat: " + p->remote->error();
        return p;
    }
    why = op.prepare(*p->remote);
    if (!why.empty()) p->error = "remote reader: " + why;
    return p;
}

Pair& PairFor(OpId id, uint32_t baud) {
    auto& slot = Pairs()[{id, baud}];
    if (!slot) slot = MakePair(id, baud);
    return *slot;
}

void Run(benchmark::State& state, OpId id, uint32_t baud, bool remote) {
    Pair& pair = PairFor(id, baud);
    if (!pair.error.empty()) {
        state.SkipWithError(pair.error.c_str());
        return;
    }
    Rig& rig = remote ? *pair.remote : *pair.local;
    const Operation& op = Op(id);
    const q8emu::LinkStats before = rig.emu().Stats();
    const Q8_HANDLE h = rig.handle();
    for (auto _ : state) {
        const Q8_RESULT r = op.run(h);
        if (r != Q8_OK) {
            state.SkipWithError((std::string(op.what) + " gave " + ResultName(r)).c_str());
            break;
        }
    }
    if (state.error_occurred()) return;
    // A second sending of a frame or of ENQ would time a different exchange.
    const q8emu::LinkStats after = rig.emu().Stats();
    if (after.repeats != before.repeats ||
        after.enqs - before.enqs != after.commands - before.commands)
        state.SkipWithError("the link retried during the run");
}

}  // namespace

std::string RemoteName(OpId op, uint32_t baud, bool remote) {
    return std::string("Remote/") + Op(op).name + "/" + (baud != 0 ? std::to_string(baud) : "pty") +
           (remote ? "/remote" : "/local");
}

void RegisterRemote() {
    for (const RemoteRun& run : kRemoteRuns) {
        const OpId id = run.op;
        const uint32_t baud = run.baud;
        // At 9600 baud a status transaction takes about 25 ms.
        const double minTime = baud != 0 ? 1.0 : 0.5;
        for (int rep = 0; rep < kRepetitions; ++rep) {
            for (bool remote : {false, true}) {
                benchmark::RegisterBenchmark(RemoteName(id, baud, remote).c_str(), Run, id, baud,
                                             remote)
                    ->MinTime(minTime)
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

void ReleaseRemote() { Pairs().clear(); }

}  // namespace q8bench
