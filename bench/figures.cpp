// The figures: each a ratio from this one run, beside its goal.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "benches.h"

namespace q8bench {

namespace {

// Running counts for one PrintFigures call. A figure adds to exactly one of them: Verdict to met
// or missed, Skipped to skipped, Reported to reported.
struct Tally {
    int met = 0, missed = 0, skipped = 0, reported = 0;
};

// Which side of the bound passes; a value equal to the bound passes either way.
enum class Goal { AtMost, AtLeast };

void Verdict(Tally& tally, const std::string& figure, double value, Goal goal, double bound,
             const std::string& detail) {
    // A NaN compares false both ways and so counts as missed.
    const bool met = goal == Goal::AtMost ? value <= bound : value >= bound;
    (met ? tally.met : tally.missed)++;
    std::printf("  %-58s %7.3f   goal %s %.2f   %s\n", figure.c_str(), value,
                goal == Goal::AtMost ? "<=" : ">=", bound, met ? "met" : "MISSED");
    if (!detail.empty()) std::printf("      %s\n", detail.c_str());
}

// A figure without a goal: what the run gave, to read beside the others.
void Reported(Tally& tally, const std::string& figure, double value, const std::string& detail) {
    ++tally.reported;
    std::printf("  %-58s %7.3f   (no goal)\n", figure.c_str(), value);
    if (!detail.empty()) std::printf("      %s\n", detail.c_str());
}

// Prints a line even without a number, so a filtered or failed benchmark stays visible and is
// counted.
void Skipped(Tally& tally, const std::string& figure, const std::string& why) {
    ++tally.skipped;
    std::printf("  %-58s skipped: %s\n", figure.c_str(), why.c_str());
}

// A result that cannot give a figure: why, or "" when it can.
std::string Unusable(const Result& r) {
    // The order gives the most basic reason first. The time test also protects the callers, which
    // divide by realUs once this returns "".
    if (!r.found) return "not run (filtered out?)";
    if (r.skipped) return r.error;
    if (r.realUs <= 0) return "no time measured";
    return "";
}

// Why a figure of two results cannot be given: the first's reason, else the
// second's, else "".
std::string Unusable(const Result& a, const Result& b) {
    const std::string why = Unusable(a);
    return why.empty() ? Unusable(b) : why;
}

// The figure of two benchmarks whose runs alternate: the median of the
// ratios of neighbouring runs, or the ratio of the two medians when the runs
// do not pair.
double Ratio(const CollectingReporter& results, const std::string& numerator,
             const std::string& denominator) {
    // A result of zero or less means no pairs. The two methods can differ: runs of 10, 12 and 14
    // us against 10, 8 and 10 us give ratios 1.0, 1.5 and 1.4, median 1.4, while the medians 12
    // and 10 give 1.2. Callers pass both results through Unusable first, so the fallback does not
    // divide by zero.
    const double paired = results.PairedRatio(numerator, denominator);
    return paired > 0 ? paired : results.Find(numerator).realUs / results.Find(denominator).realUs;
}

// Switches unit on the unrounded value: 1234.5 gives "1.23 ms", while 999.96 is still below the
// limit and gives "1000.0 us".
std::string Us(double us) {
    char text[32];
    if (us >= 1000)
        std::snprintf(text, sizeof text, "%.2f ms", us / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f us", us);
    return text;
}

// Needs the library and floor runs; the bare-responder run is optional and only lengthens the
// detail. With a floor of 100 us, the goal of 1.25 allows a transaction up to 125 us.
void LatencyFigure(Tally& tally, const CollectingReporter& results, OpId id) {
    const std::string figure = std::string("latency: ") + Op(id).what + " / floor";
    const Result& lib = results.Find(LatencyName(id, LatencyRun::Library));
    const Result& floor = results.Find(LatencyName(id, LatencyRun::Floor));
    const Result& bare = results.Find(LatencyName(id, LatencyRun::LibraryBare));
    const std::string why = Unusable(lib, floor);
    if (!why.empty()) {
        Skipped(tally, figure, why);
        return;
    }
    // These are the times of the two results taken singly, so dividing them need not give the
    // paired ratio that Verdict prints above them.
    std::string detail = "median of paired runs; transaction " + Us(lib.realUs) + ", floor " +
                         Us(floor.realUs) + " (two bare round trips of the same " +
                         std::to_string(static_cast<int>(lib.Counter("wire_bytes"))) +
                         " bytes, same pseudo-terminal)";
    // An unusable bare run is passed over in silence: the verdict does not depend on it. The floor
    // was checked above, so it can be the divisor here.
    if (Unusable(bare).empty()) {
        char split[160];
        std::snprintf(split, sizeof split, "; against a bare responder %s (%.3f x floor)",
                      Us(bare.realUs).c_str(), bare.realUs / floor.realUs);
        detail += split;
    }
    Verdict(
        tally, figure,
        Ratio(results, LatencyName(id, LatencyRun::Library), LatencyName(id, LatencyRun::Floor)),
        Goal::AtMost, 1.25, detail);
}

// A reader through ser2net and socat beside the same reader on a local line.
void RemoteFigure(Tally& tally, const CollectingReporter& results, OpId id, uint32_t baud) {
    // A baud of 0 is the key of the unpaced line, so it gets words instead of a rate; the same
    // value goes into RemoteName to find the runs.
    const std::string line = baud != 0 ? std::to_string(baud) + " baud" : "at once";
    const std::string figure =
        std::string("remote: ") + Op(id).what + " via ser2net+socat / local (" + line + ")";
    const Result& local = results.Find(RemoteName(id, baud, false));
    const Result& remote = results.Find(RemoteName(id, baud, true));
    const std::string why = Unusable(local, remote);
    if (!why.empty()) {
        Skipped(tally, figure, why);
        return;
    }
    // The remote time is the numerator, so anything above 1 is what the network path adds.
    Reported(tally, figure, Ratio(results, RemoteName(id, baud, true), RemoteName(id, baud, false)),
             "median of paired runs; remote " + Us(remote.realUs) + ", local " + Us(local.realUs) +
                 " a transaction (TCP on 127.0.0.1)");
}

// A connect through a ports file and a link beside one by the default
// table: its time, reported, and the allocations the map adds, which must be
// none.
void PortMapFigures(Tally& tally, const CollectingReporter& results) {
    const std::string figure = "port map: connect via a 100-line ports file / default table";
    const Result& plain = results.Find(PortMapName(false));
    const Result& mapped = results.Find(PortMapName(true));
    const std::string why = Unusable(plain, mapped);
    if (!why.empty()) {
        // Both figures rest on the same two runs, so both are skipped and the tally still accounts
        // for two.
        Skipped(tally, figure, why);
        Skipped(tally, "memory: heap allocations the port map adds to a connect", why);
        return;
    }
    Reported(tally, figure, Ratio(results, PortMapName(true), PortMapName(false)),
             "median of paired runs; Q8_Connect and Q8_Disconnect " + Us(mapped.realUs) +
                 " mapped, " + Us(plain.realUs) + " by the table");
    // A difference, not a ratio: a mapped connect that allocates less gives a negative value and
    // also meets the bound of 0. The averages are compared unrounded; only the count in the detail
    // is rounded, by adding 0.5 before the cast truncates, so 2.9999 reads as 3.
    Verdict(tally, "memory: heap allocations the port map adds to a connect",
            mapped.Counter("allocs_per_connect") - plain.Counter("allocs_per_connect"),
            Goal::AtMost, 0,
            "a connect allocates " +
                std::to_string(static_cast<int>(plain.Counter("allocs_per_connect") + 0.5)) +
                " times by the table");
}

}  // namespace

// Looks results up by benchmark name and runs none itself, so main calls it after
// RunSpecifiedBenchmarks. A benchmark left out by a filter comes back as not found and turns its
// figure into a skipped line.
void PrintFigures(const CollectingReporter& results) {
    Tally tally;
    // Shown for the reader only; no figure is computed from it.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("\nFigures, each a ratio from this run (nproc %ld)\n", cores);

    // The status transaction next to its floor, and the connect command next
    // to its own.
    LatencyFigure(tally, results, OpId::Status);
    LatencyFigure(tally, results, OpId::Connect);

    // These operations and rates have to match what RegisterLine registers, or the lookup finds
    // nothing and the figure is skipped.
    for (OpId id : {OpId::Status, OpId::Apdu255, OpId::MifareRead}) {
        for (uint32_t baud : kLineBauds) {
            const Result& r = results.Find(LineName(id, baud));
            const std::string figure =
                std::string("line ") + std::to_string(baud) + ": " + Op(id).what + " / wire time";
            const std::string why = Unusable(r);
            // Unusable looks only at the measured time, so the divisor wire_us needs its own test;
            // in that case why is still empty and a reason is supplied here.
            if (!why.empty() || r.Counter("wire_us") <= 0) {
                Skipped(tally, figure, why.empty() ? "no wire time" : why);
                continue;
            }
            // At 9600 baud, 96 bytes are 960 bits, or 100 ms on the wire; a transaction of 105 ms
            // gives 1.05 and meets the goal.
            Verdict(tally, figure, r.realUs / r.Counter("wire_us"), Goal::AtMost, 1.10,
                    Us(r.realUs) + " a transaction, wire time " + Us(r.Counter("wire_us")) + " (" +
                        std::to_string(static_cast<int>(r.Counter("wire_bytes"))) +
                        " bytes at 10 bits a byte)");
        }
    }

    // Guards the memory figures below: unless connecting was seen to allocate at least once per
    // iteration, a zero could just mean that the library's calls went uncounted.
    const Result& hook = results.Find("Memory/hook_check");
    const std::string hookWhy = Unusable(hook);
    const bool hookSees = hookWhy.empty() && hook.Counter("allocs_per_connect") >= 1;
    for (OpId id : {OpId::Connect, OpId::Status, OpId::Apdu255, OpId::MifareRead}) {
        const std::string figure = std::string("memory: heap allocations per ") + Op(id).what;
        const Result& r = results.Find(MemoryName(id));
        std::string why = Unusable(r);
        // The benchmark's own reason takes precedence; the failed hook check is given only when
        // the run itself was usable.
        if (why.empty() && !hookSees)
            why = "the allocation count does not reach into the library (" +
                  (hookWhy.empty() ? std::string("Q8_Connect counted none") : hookWhy) + ")";
        if (!why.empty()) {
            Skipped(tally, figure, why);
            continue;
        }
        // The counter is an average over the iterations, so a single allocation in 2000
        // transactions gives 0.0005 and misses the goal of 0.
        Verdict(tally, figure, r.Counter("allocs_per_txn"), Goal::AtMost, 0, "");
    }

    const std::string figure = "scale: 8 readers / (8 x one reader), throughput";
    const Result& one = results.Find(ScaleName(ScaleRun::Emulator, 1));
    const Result& eight = results.Find(ScaleName(ScaleRun::Emulator, 8));
    // Only the runs with one and eight readers decide this figure; the others just fill the rows
    // of the detail.
    const std::string why = Unusable(one, eight);
    if (!why.empty()) {
        Skipped(tally, figure, why);
    } else {
        std::string detail;
        // Indexed by the value of ScaleRun, so the names must stay in the order of its
        // enumerators.
        static const char* const kRunNames[] = {"readers", "with bare responders", "floors"};
        for (ScaleRun run : {ScaleRun::Emulator, ScaleRun::Bare, ScaleRun::Floor}) {
            std::string row = std::string(kRunNames[static_cast<int>(run)]) + ", exchanges/s:";
            double single = 0;
            // kScaleReaders rises from 1, so single is set before n reaches 8. If the run with one
            // is unusable, single stays 0 and the share is left out.
            for (uint32_t n : kScaleReaders) {
                const Result& r = results.Find(ScaleName(run, n));
                // A missing count leaves a gap in its row and does not skip the figure.
                if (!Unusable(r).empty()) continue;
                const double rate = r.Counter("items_per_second");
                if (n == 1) single = rate;
                char part[64];
                std::snprintf(part, sizeof part, " %u: %.0f", n, rate);
                row += part;
                if (n == 8 && single > 0) {
                    std::snprintf(part, sizeof part, " (%.3f of 8 x one)", rate / (8 * single));
                    row += part;
                }
            }
            detail += (detail.empty() ? "" : "\n      ") + row;
        }
        // What the machine gives N pseudo-terminals bounds what N readers can
        // reach: the readers' scaling as a share of the floors' says how much
        // of the shortfall is ours.
        const Result& floorOne = results.Find(ScaleName(ScaleRun::Floor, 1));
        const Result& floorEight = results.Find(ScaleName(ScaleRun::Floor, 8));
        if (Unusable(floorOne).empty() && Unusable(floorEight).empty()) {
            // For example, readers going from 1000 to 6800 exchanges/s gain 6.80 and floors going
            // from 2000 to 14400 gain 7.20, so the readers keep 0.94.
            const double readers =
                eight.Counter("items_per_second") / one.Counter("items_per_second");
            const double floors =
                floorEight.Counter("items_per_second") / floorOne.Counter("items_per_second");
            char line[128];
            std::snprintf(line, sizeof line,
                          "\n      8 readers gain %.2f x, 8 floors %.2f x: the readers keep %.2f "
                          "of the floors' scaling",
                          readers, floors, readers / floors);
            detail += line;
        }
        detail += "\n      nproc " + std::to_string(cores);
        // Perfect scaling gives 1. With one reader at 1000 exchanges/s, eight must reach 6800 in
        // total to meet 0.85.
        Verdict(tally, figure,
                eight.Counter("items_per_second") / (8 * one.Counter("items_per_second")),
                Goal::AtLeast, 0.85, detail);
    }

    for (const RemoteRun& run : kRemoteRuns) RemoteFigure(tally, results, run.op, run.baud);
    PortMapFigures(tally, results);

    // What the trace costs when it is on; off it must cost nothing, which
    // the latency and memory figures above show.
    const Result& on = results.Find(TraceName(true));
    const Result& off = results.Find(TraceName(false));
    const std::string traceFigure = "trace: status transaction, trace on (file) / off";
    const std::string traceWhy = Unusable(on, off);
    if (!traceWhy.empty()) {
        Skipped(tally, traceFigure, traceWhy);
    } else {
        // Tracing on is the numerator, so the excess over 1 is its cost. The batch size shown is
        // taken from the traced run.
        Reported(tally, traceFigure, Ratio(results, TraceName(true), TraceName(false)),
                 "median of paired runs; on " + Us(on.realUs) + ", off " + Us(off.realUs) +
                     " a transaction, each side a child process timing " +
                     std::to_string(static_cast<int>(on.Counter("batch"))) + " of them");
    }

    // A missed goal shows only in the printed text: nothing is returned, and main ends with 0
    // either way.
    std::printf("%d figures met their goal, %d missed, %d skipped; %d reported without a goal\n",
                tally.met, tally.missed, tally.skipped, tally.reported);
}

}  // namespace q8bench
