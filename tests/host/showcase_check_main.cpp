// bin/showcase-check: the showcase checks on what run.sh left, one line a check and a summary.
//   showcase-check SCREENSHOTS LOG CRASH_FOLDER     e.g. out/screenshots out/game.log out/server/crash
// Exits 0 when every check passed, 1 when one failed, 2 on bad arguments.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "showcase_checks.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 4) {
        std::fprintf(stderr, "usage: showcase-check SCREENSHOTS LOG CRASH_FOLDER\n");
        return 2;
    }
    for (int i = 1; i < 4; ++i) {
        if (!fs::exists(argv[i])) {
            std::fprintf(stderr, "showcase-check: %s: no such file or folder\n", argv[i]);
            return 2;
        }
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream log;
    log << in.rdbuf();
    showcase::RunRecord run(argv[1], log.str(), argv[3]);
    size_t failed = 0;
    const std::vector<showcase::Result> results = showcase::runChecks(run);
    for (const showcase::Result& result : results) {
        std::printf("%s\n", showcase::formatResult(result).c_str());
        failed += result.outcome.ok ? 0 : 1;
    }
    std::printf("showcase-check: %zu of %zu checks passed\n", results.size() - failed, results.size());
    return failed == 0 ? 0 : 1;
}
