// The runs of this program's benchmarks, kept as they are reported, so that
// the figures (ratios of one benchmark to another, or to the line's wire
// time) come from this one run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace q8bench {

struct Result {
    bool found = false;
    bool skipped = false;  // skipped with a reason (error)
    std::string error;
    double realUs = 0;  // real time per iteration, microseconds
    std::map<std::string, double> counters;
    double Counter(const std::string& name) const {
        auto it = counters.find(name);
        return it == counters.end() ? 0 : it->second;
    }
};

// Shows the runs as the console reporter does and keeps them.  A benchmark
// run more than once (repetitions, or registered more than once so that its
// runs alternate with another's) is found as its median run by real time; a
// skipped run wins, so its reason shows.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    const Result& Find(const std::string& name) const;
    // For two benchmarks whose runs alternate: the median of the ratios of
    // their i-th runs, so that each ratio comes from runs side by side in
    // time.  0 when either is missing, skipped, or their counts differ.
    double PairedRatio(const std::string& numerator, const std::string& denominator) const;

private:
    std::map<std::string, std::vector<Result>> results_;
};

}  // namespace q8bench
