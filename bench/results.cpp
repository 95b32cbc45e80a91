/*
 * Files each reported run under its benchmark's name, then answers questions about the runs kept.
 * ReportRuns turns a run into a Result with its time in microseconds, whatever unit the benchmark
 * was registered with, and appends it to results_. Find and PairedRatio only read that map, so
 * they have something to give once the runs have been reported.
 */
#include "results.h"

namespace q8bench {

namespace {

double ToMicroseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond: return value / 1e3;
        case benchmark::kMicrosecond: return value;
        case benchmark::kMillisecond: return value * 1e3;
        case benchmark::kSecond: return value * 1e6;
    }
    return value;
}

}  // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Aggregate) continue;  // the medians are taken here
        // The registered name, without the options the library adds to it.
        std::string name = run.run_name.function_name;
        // ScaleName builds names with the same thread suffix, so a look-up for one thread count
        // depends on it being in the key.
        if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
        Result r;
        r.found = true;
        r.skipped = run.error_occurred;
        r.error = run.error_message;
        r.realUs = ToMicroseconds(run.GetAdjustedRealTime(), run.time_unit);
        for (const auto& c : run.counters) r.counters[c.first] = c.second.value;
        results_[name].push_back(r);
    }
    ConsoleReporter::ReportRuns(runs);
}

const Result& CollectingReporter::Find(const std::string& name) const {
    static const Result kMissing;
    auto it = results_.find(name);
    if (it == results_.end()) return kMissing;
    // The reference returned points into this vector; a later ReportRuns may move its elements.
    const std::vector<Result>& runs = it->second;
    for (const Result& r : runs)
        if (r.skipped) return r;
    std::vector<const Result*> order;
    for (const Result& r : runs) order.push_back(&r);
    std::sort(order.begin(), order.end(),
              [](const Result* a, const Result* b) { return a->realUs < b->realUs; });
    // Of 5 runs this is index 2, the middle one; of 4 it is also index 2, the slower of the middle
    // two.
    return *order[order.size() / 2];
}

double CollectingReporter::PairedRatio(const std::string& numerator,
                                       const std::string& denominator) const {
    auto a = results_.find(numerator);
    auto b = results_.find(denominator);
    if (a == results_.end() || b == results_.end() || a->second.size() != b->second.size())
        return 0;
    std::vector<double> ratios;
    for (size_t i = 0; i < a->second.size(); ++i) {
        const Result& x = a->second[i];
        const Result& y = b->second[i];
        if (x.skipped || y.skipped || y.realUs <= 0) return 0;
        ratios.push_back(x.realUs / y.realUs);
    }
    std::sort(ratios.begin(), ratios.end());
    // A name enters results_ together with its first run, so ratios is not empty here. Ratios 1.3,
    // 0.9 and 1.1 sort to 0.9, 1.1, 1.3 and give 1.1.
    return ratios[ratios.size() / 2];
}

}  // namespace q8bench
