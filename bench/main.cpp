// The bench program: every benchmark family, then the figures drawn from
// this run.  Google Benchmark's options apply (--benchmark_filter=Line/...).
#include <unistd.h>

#include <cstring>

#include "benches.h"

namespace {

// The console reporter handed to the benchmark library does not read its
// colour option, so honour it here: colour on a terminal unless turned off.
benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char** argv) {
    bool color = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_color=", 18) != 0) continue;
        const char* v = argv[i] + 18;
        color =
            std::strcmp(v, "false") != 0 && std::strcmp(v, "no") != 0 && std::strcmp(v, "0") != 0;
    }
    return color ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular;
}

}  // namespace

int main(int argc, char** argv) {
    if (q8bench::IsTraceChild(argc, argv)) return q8bench::RunTraceChild();
    const auto options = ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    q8bench::RegisterLatency();
    q8bench::RegisterLine();
    q8bench::RegisterMemory();
    q8bench::RegisterScale();
    q8bench::RegisterRemote();
    q8bench::RegisterPortMap();
    q8bench::RegisterTrace();

    q8bench::CollectingReporter reporter(options);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    q8bench::ReleaseLatency();
    q8bench::ReleaseRemote();
    q8bench::PrintFigures(reporter);
    benchmark::Shutdown();
    return 0;
}
