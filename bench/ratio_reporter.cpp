// Ratio reporting on top of the console reporter.
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace bench {

namespace {
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // A benchmark that measures real time waits for work done elsewhere (other threads or
                // processes): its own thread's CPU time would not show that work.
                const bool realTime = run.run_name.time_type == "real_time";
                times.emplace(run.benchmark_name(), realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

const double* findPrefix(const std::map<std::string, double>& times, const std::string& prefix) {
    for (const auto& entry : times) {
        if (entry.first.compare(0, prefix.size(), prefix) == 0) return &entry.second;
    }
    return nullptr;
}
}  // namespace

void printRatio(const std::string& measured, double ratio, const std::string& baseline) {
    std::printf("  %-40s %8.2fx  %s\n", measured.c_str(), ratio, baseline.c_str());
}

int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios to baselines measured in this run:\n");
    for (const auto& pair : pairs) {
        const double* measured = findPrefix(reporter.times, pair.first);
        const double* baseline = findPrefix(reporter.times, pair.second);
        if (!measured || !baseline || *baseline <= 0) continue;
        printRatio(pair.first, *measured / *baseline, pair.second);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
