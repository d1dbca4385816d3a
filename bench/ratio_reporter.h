// Runs the registered benchmarks and prints each one's time as a ratio of a named baseline from the same run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

// Pairs of (benchmark name prefix, baseline name prefix); the first run matching each prefix is used. The
// ratio is of CPU time, or of real time for benchmarks that use real time.
int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs);

// One ratio line, as runWithRatios prints them: what was measured, its ratio to the baseline, the baseline.
void printRatio(const std::string& measured, double ratio, const std::string& baseline);

}  // namespace bench
