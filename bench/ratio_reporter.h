// Runs the registered benchmarks and prints each one's time as a ratio of a named baseline from the same run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

// Pairs of (benchmark name prefix, baseline name prefix); the first run matching each prefix is used. The
// ratio is of CPU time, or of real time for benchmarks that use real time.
int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace bench
