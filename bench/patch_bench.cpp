// Patch run benchmarks, each against a baseline measured in the same run.
//
// Downloads: a patch set served by nginx on 127.0.0.1 (static files, as a studio deploys it) is fetched
// by the patch run and by curl's own parallel mode (three transfers, keep-alive), alone and followed by
// one syncfs that puts its files on disk. The sides take turns within each round, the first of a round
// changing from round to round, in two disk states: a fresh folder (earlier trees stay, everything
// synced before the run), and right after the previous download tree was deleted. Each side's median
// wall time and CPU time are printed (the patch run: this process's CPU time over the run, less the
// benchmark thread that waits for it; curl: the child's), with their ratios. The patch run is timed to
// its result (the files in place and readable) and to the end of its thread, which then syncs what it
// wrote.
//
// Google Benchmark then times a run whose list is all current against only reading the gzip list, and
// MakeFullPath against a plain hash-map lookup of the same keys. Run by hand, not by ctest:
//   build/bin/patch_bench [--rounds=N] [--files=N] [--benchmark_filter=...]
// PATCH_BENCH_DIR names the folder to work in (default /tmp), e.g. on another file system.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "app/app_settings.h"
#include "app/game_application.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "patcher/nginx_fixture.h"
#include "patcher/vesk_patcher.h"
#include "ratio_reporter.h"
#include "support/router_setting.h"
#include "tests/engine/pattern_bytes.h"

extern char** environ;

namespace {

using engine::testing::patternBytes;
using patcher::VeskPatcher;
using patcher::testing::crcOf;
using Clock = std::chrono::steady_clock;

// About the size of a real patch: many small scripts and sheets, a few large textures or sounds.
// Small files; --files=N changes the count.
int g_smallFiles = 500;
constexpr int kLargeFiles = 3;
constexpr size_t kLargeBytes = 4u << 20;
constexpr int kDefaultRounds = 7;
// The list of the all-current run, spread over folders as content is.
constexpr int kCurrentEntries = 10000;
constexpr int kEntriesPerFolder = 100;

void writeFile(const std::string& path, const std::string& bytes) {
    engine::FileUtils::createDirectories(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeGzip(const std::string& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
}

void removeTree(const std::string& path) {
    nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

std::string numberedName(int index) {
    return "c/d" + std::to_string(index / kEntriesPerFolder) + "/f" + std::to_string(index) + "__3.bin";
}
std::string keyName(int index) {
    return "c/d" + std::to_string(index / kEntriesPerFolder) + "/f" + std::to_string(index) + ".bin";
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }
double cpuSeconds(const rusage& usage) { return seconds(usage.ru_utime) + seconds(usage.ru_stime); }
double processCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}
double threadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return cpuSeconds(usage);
}
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The served root, nginx and the writable folders, made once for the whole program.
struct World {
    std::string base;
    std::string root;
    std::unique_ptr<patcher::testing::NginxServer> server;
    std::string downloadRouter;
    std::string curlConfig;
    std::string currentRouter;
    std::string currentWritable;
    std::string currentListPath;
    std::vector<std::string> downloadNames;

    World() {
        const char* where = std::getenv("PATCH_BENCH_DIR");
        std::string folder = std::string(where && *where ? where : "/tmp") + "/patch-bench-XXXXXX";
        base = ::mkdtemp(&folder[0]) ? folder : std::string();
        if (base.empty()) std::fprintf(stderr, "cannot make a folder in %s\n", where ? where : "/tmp");
        root = base + "/root";
        engine::FileUtils::createDirectories(base + "/nginx");
        server = std::make_unique<patcher::testing::NginxServer>(root, base + "/nginx");
        if (!server->ok()) std::fprintf(stderr, "nginx did not start:\n%s\n", server->errorLog().c_str());
        makeDownloadSet();
        makeCurrentSet();
        std::ofstream config(curlConfig);
        for (const std::string& name : downloadNames) {
            config << "url = \"" << server->url("/dl/" + name) << "\"\n";
            config << "output = \"" << name << "\"\n";
        }
        // The same requests as the run: its router request and list too.
        config << "url = \"" << downloadRouter << "?mkt=GOOG&ver=2326&os=And\"\n";
        config << "output = \"router\"\n";
    }
    ~World() {
        server.reset();
        removeTree(base);
    }

    void makeDownloadSet() {
        std::string list;
        for (int i = 0; i < g_smallFiles + kLargeFiles; ++i) {
            const bool large = i >= g_smallFiles;
            const std::string name = (large ? "big/b" : "s/f") + std::to_string(i) + "__1.bin";
            // Small files of 1 to 16 KiB.
            const size_t size = large ? kLargeBytes : 1024 + (i * 7919) % 15360;
            const std::string bytes = patternBytes(size, static_cast<uint32_t>(i));
            writeFile(root + "/dl/" + name, bytes);
            list += name + "," + std::to_string(crcOf(bytes)) + "\n";
            downloadNames.push_back(name);
        }
        writeGzip(root + "/dl/crc_list_dl", list);
        downloadNames.push_back("crc_list_dl");
        const uint32_t listCrc = crcOf(readFile(root + "/dl/crc_list_dl"));
        // A static server answers the router with a file; nginx leaves the query alone.
        writeFile(root + "/router/version.php",
                  "ok\n" + server->url("/dl/") + "\nlist_dl\ninfo\n" + std::to_string(listCrc) + "\n");
        downloadRouter = server->url("/router/version.php");
        curlConfig = base + "/curl.config";
    }

    void makeCurrentSet() {
        currentWritable = base + "/current/";
        std::string list;
        for (int i = 0; i < kCurrentEntries; ++i) {
            const std::string bytes = "entry " + std::to_string(i);
            writeFile(currentWritable + "patch/" + numberedName(i), bytes);
            list += numberedName(i) + "," + std::to_string(crcOf(bytes)) + "\n";
        }
        currentListPath = currentWritable + "patch/crc_list_all";
        writeGzip(currentListPath, list);
        const uint32_t listCrc = crcOf(readFile(currentListPath));
        writeFile(root + "/current/router/version.php",
                  "ok\n" + server->url("/none/") + "\nlist_all\ninfo\n" + std::to_string(listCrc) + "\n");
        currentRouter = server->url("/current/router/version.php");
    }
};

World& world() {
    static World instance;
    return instance;
}

// ---- downloads, side by side ----

// One measured download: wall time to the result (for the patch run: the files in place), wall time to
// the end of all work (its thread's end, curl's exit or its syncfs) and CPU time.
struct Sample {
    double resultWall = 0;
    double wall = 0;
    double cpu = 0;
};

// Inits and starts as the patch scene does; the result is taken as soon as it is published, the thread's
// end (its sync) after that.
bool patchRun(const std::string& writable, Sample& sample) {
    VeskPatcher::destroyInstance();
    engine::FileUtils::getInstance()->setWritablePath(writable);
    VeskPatcher* patcher = VeskPatcher::GetInstance();
    // The settings live in the instance: handed down again, as the application does at each patch start.
    app::GameApplication::HandDownSettings();
    // The run's CPU time: the process's, less this thread's own, which only starts the run and waits.
    const double cpuBefore = processCpu();
    const double ownBefore = threadCpu();
    const Clock::time_point start = Clock::now();
    patcher->Init({});
    if (!patcher->Start()) return false;
    // Polled: the thread publishes the result, then syncs; a 200 µs sleep costs next to no CPU.
    while (patcher->GetPatchProgress().result.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    sample.resultWall = since(start);
    patcher->WaitForPatchThread();
    sample.wall = since(start);
    sample.cpu = (processCpu() - cpuBefore) - (threadCpu() - ownBefore);
    const std::string result = patcher->GetPatchProgress().result;
    if (result != "ok") std::fprintf(stderr, "patch run: %s\n", result.c_str());
    return result == "ok";
}

// curl fetching the same requests into outputDir; thenSync adds one syncfs, the cheapest way to put its
// files on disk.
bool curlRun(const std::string& outputDir, bool thenSync, Sample& sample) {
    const World& w = world();
    std::vector<std::string> argv = {"curl",  "--silent",   "--fail", "--parallel", "--parallel-max", "3",
                                     "--create-dirs", "--output-dir", outputDir, "--noproxy", "*",
                                     "--config", w.curlConfig};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(&arg[0]);
    args.push_back(nullptr);
    // In parallel mode curl draws its progress meter even when silent; it goes nowhere.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const bool spawned = posix_spawnp(&pid, "curl", &quiet, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    if (!spawned) {
        std::fprintf(stderr, "the curl command is missing (scripts/install-deps installs it)\n");
        return false;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    sample.resultWall = since(start);
    sample.cpu = cpuSeconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed\n");
        return false;
    }
    if (thenSync) {
        const double cpuBefore = threadCpu();
        const int folder = ::open(outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = folder >= 0 && ::syncfs(folder) == 0;
        if (folder >= 0) ::close(folder);
        sample.cpu += threadCpu() - cpuBefore;
        if (!synced) {
            std::fprintf(stderr, "syncfs failed\n");
            return false;
        }
    }
    sample.wall = since(start);
    if (!thenSync) sample.wall = sample.resultWall;
    return true;
}

enum Side { kOurs, kCurl, kCurlSync, kSides };
const char* const kSideNames[kSides] = {"patch run", "curl", "curl + syncfs"};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct SideSamples {
    std::vector<double> resultWall, wall, cpu;
    void add(const Sample& sample) {
        resultWall.push_back(sample.resultWall);
        wall.push_back(sample.wall);
        cpu.push_back(sample.cpu);
    }
};

// Rounds of the three sides in one disk state; false when a side failed.
bool downloadRounds(bool afterDeletedTree, int rounds) {
    World& w = world();
    const std::string state = afterDeletedTree ? "after a deleted tree" : "fresh folder";
    const std::string trees = w.base + (afterDeletedTree ? "/deleted/" : "/fresh/");
    SideSamples samples[kSides];
    std::string previousTree;
    int run = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < kSides; ++turn) {
            // Each round begins with another side: over the rounds each comes first, second and last.
            const Side side = static_cast<Side>((round + turn) % kSides);
            const std::string tree = trees + std::to_string(++run) + "/";
            engine::FileUtils::createDirectories(tree);
            // Nothing of an earlier run is left to write back into this one.
            ::sync();
            if (afterDeletedTree && !previousTree.empty()) removeTree(previousTree);
            previousTree = tree;
            Sample sample;
            const bool ok = side == kOurs ? patchRun(tree, sample) : curlRun(tree, side == kCurlSync, sample);
            if (!ok) return false;
            samples[side].add(sample);
        }
    }
    VeskPatcher::destroyInstance();

    const double ourResult = median(samples[kOurs].resultWall);
    const double ourWall = median(samples[kOurs].wall);
    const double ourCpu = median(samples[kOurs].cpu);
    const double curlWall = median(samples[kCurl].wall);
    const double curlCpu = median(samples[kCurl].cpu);
    const double syncWall = median(samples[kCurlSync].wall);
    const double syncCpu = median(samples[kCurlSync].cpu);
    std::printf("\n%s, medians of %d rounds:\n", state.c_str(), rounds);
    std::printf("  %-40s %10s %10s\n", "", "wall ms", "cpu ms");
    std::printf("  %-40s %10.1f %10s\n", "patch run, to its result", ourResult * 1e3, "");
    std::printf("  %-40s %10.1f %10.1f\n", "patch run, to its thread's end (synced)", ourWall * 1e3, ourCpu * 1e3);
    std::printf("  %-40s %10.1f %10.1f\n", kSideNames[kCurl], curlWall * 1e3, curlCpu * 1e3);
    std::printf("  %-40s %10.1f %10.1f\n", kSideNames[kCurlSync], syncWall * 1e3, syncCpu * 1e3);
    std::printf("ratios (%s):\n", state.c_str());
    bench::printRatio("patch run result, wall", ourResult / curlWall, "curl, wall");
    bench::printRatio("patch run synced, wall", ourWall / curlWall, "curl, wall");
    bench::printRatio("patch run, cpu", ourCpu / curlCpu, "curl, cpu");
    bench::printRatio("patch run result, wall", ourResult / syncWall, "curl + syncfs, wall");
    bench::printRatio("patch run synced, wall", ourWall / syncWall, "curl + syncfs, wall");
    bench::printRatio("patch run, cpu", ourCpu / syncCpu, "curl + syncfs, cpu");
    bench::printRatio("curl + syncfs, wall", syncWall / curlWall, "curl, wall");
    return true;
}

// "--rounds=N" (the return value) and "--files=N" (g_smallFiles), taken out of argv.
int takeOptions(int& argc, char** argv) {
    int rounds = kDefaultRounds;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(0, std::atoi(argv[i] + 9));
        } else if (i > 0 && std::strncmp(argv[i], "--files=", 8) == 0) {
            g_smallFiles = std::max(1, std::atoi(argv[i] + 8));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return rounds;
}

// ---- the store ----

std::string runPatchThread() {
    VeskPatcher* patcher = VeskPatcher::GetInstance();
    app::GameApplication::HandDownSettings();
    patcher->Init({});
    if (patcher->Start()) patcher->WaitForPatchThread();
    return patcher->GetPatchProgress().result;
}

// Sets up the all-current store once: the version table built from the patch folder, as a start does.
VeskPatcher* currentStore() {
    World& w = world();
    testing_support::useRouterUrl(w.currentRouter);
    engine::FileUtils::getInstance()->setWritablePath(w.currentWritable);
    VeskPatcher::destroyInstance();
    const std::string result = runPatchThread();
    if (result != "ok") std::fprintf(stderr, "all-current set-up run: %s\n", result.c_str());
    return VeskPatcher::GetInstance();
}
void BM_PatchRunAllCurrent(benchmark::State& state) {
    VeskPatcher* patcher = currentStore();
    // The run itself on this thread: router request, list CRC, every line decided, the clean-up.
    for (auto _ : state) {
        const std::string result = patcher->PatchOnThisThread();
        if (result != "ok") {
            state.SkipWithError(("patch run: " + result).c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCurrentEntries);
    VeskPatcher::destroyInstance();
}
BENCHMARK(BM_PatchRunAllCurrent)->Unit(benchmark::kMillisecond);

void BM_ReadGzipList(benchmark::State& state) {
    const std::string& path = world().currentListPath;
    char line[512];
    for (auto _ : state) {
        gzFile in = gzopen(path.c_str(), "rb");
        int lines = 0;
        while (gzgets(in, line, sizeof line)) ++lines;
        gzclose(in);
        if (lines != kCurrentEntries) {
            state.SkipWithError("short list");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCurrentEntries);
}
BENCHMARK(BM_ReadGzipList)->Unit(benchmark::kMillisecond);

void BM_MakeFullPath(benchmark::State& state) {
    VeskPatcher* patcher = currentStore();
    std::vector<std::string> keys;
    for (int i = 0; i < kCurrentEntries; ++i) keys.push_back(keyName(i));
    std::string out;
    for (auto _ : state) {
        for (const std::string& key : keys) {
            patcher->MakeFullPath(key, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCurrentEntries);
    VeskPatcher::destroyInstance();
}
BENCHMARK(BM_MakeFullPath);

void BM_HashMapLookup(benchmark::State& state) {
    const std::string patchFolder = world().currentWritable + "patch/";
    std::unordered_map<std::string, std::string> table;
    std::vector<std::string> keys;
    for (int i = 0; i < kCurrentEntries; ++i) {
        keys.push_back(keyName(i));
        table.emplace(keys.back(), patchFolder + numberedName(i));
    }
    std::string out;
    for (auto _ : state) {
        for (const std::string& key : keys) {
            const auto found = table.find(key);
            if (found != table.end()) out = found->second;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCurrentEntries);
}
BENCHMARK(BM_HashMapLookup);

}  // namespace

int main(int argc, char** argv) {
    // Every run logs its steps; they would drown the results.
    engine::setLogSink([](const std::string&) {});
    const int rounds = takeOptions(argc, argv);
    World& w = world();
    if (!w.server->ok()) return 1;
    if (rounds > 0) {
        std::printf("downloads: %d files of 1 to 16 KiB and %d of %zu MiB from nginx on 127.0.0.1, in %s\n",
                    g_smallFiles, kLargeFiles, kLargeBytes >> 20, w.base.c_str());
        testing_support::useRouterUrl(w.downloadRouter);
        for (const bool afterDeletedTree : {false, true}) {
            if (!downloadRounds(afterDeletedTree, rounds)) return 1;
        }
        std::printf("\n");
    }
    return bench::runWithRatios(argc, argv,
                                {{"BM_PatchRunAllCurrent", "BM_ReadGzipList"},
                                 {"BM_MakeFullPath", "BM_HashMapLookup"}});
}
