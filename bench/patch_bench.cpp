// Patch run benchmarks, each against a baseline in the same run: downloading a patch set from the local test
// server against curl's own parallel mode (alone, and followed by one syncfs that puts its files on disk
// too), a run whose list is all current against only reading the gzip list, and MakeFullPath against a
// plain hash-map lookup of the same keys.
//
// The download benchmarks do their work elsewhere (the patch thread, the curl process, the server): they
// measure real time, and their benchmark thread sleeps until the work is done, so that it takes neither a
// core nor a lock from what it measures. Run by hand, not by ctest:
//   build/bin/patch_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "app/app_settings.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "patcher/patch_server_fixture.h"
#include "patcher/vesk_patcher.h"
#include "ratio_reporter.h"
#include "support/router_setting.h"
#include "tests/engine/pattern_bytes.h"

extern char** environ;

namespace {

using engine::testing::patternBytes;
using patcher::VeskPatcher;
using patcher::testing::crcOf;

// About the size of a real patch: many small scripts and sheets, a few large textures or sounds.
constexpr int kSmallFiles = 500;
constexpr int kLargeFiles = 3;
constexpr size_t kLargeBytes = 4u << 20;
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

// The served root, the test server and the writable folders, made once for the whole program.
struct World {
    std::string base;
    std::string root;
    std::unique_ptr<patcher::testing::PatchServer> server;
    std::string downloadAnswer;
    std::string curlConfig;
    // Each download iteration writes into a new folder below these, which go with the base folder at the
    // end: a download is timed into an empty folder, with no deletion of earlier files under way.
    std::string downloadWritable;
    std::string curlOut;
    int downloadRuns = 0;
    int curlRuns = 0;
    std::string currentAnswer;
    std::string currentWritable;
    std::string currentListPath;

    World() {
        char folder[] = "/tmp/patch-bench-XXXXXX";
        base = ::mkdtemp(folder);
        root = base + "/root";
        makeDownloadSet();
        makeCurrentSet();
        server = std::make_unique<patcher::testing::PatchServer>(root);
        if (!server->ok()) std::fprintf(stderr, "the test patch server did not start\n");
        testing_support::useRouterUrl(server->routerUrl());
        std::ofstream config(curlConfig);
        for (const std::string& name : downloadNames) {
            config << "url = \"" << server->url("/dl/" + name) << "\"\n";
            config << "output = \"" << name << "\"\n";
        }
        // The same requests as the run: its router request and list too.
        config << "url = \"" << server->routerUrl() << "?mkt=GOOG&ver=2326&os=And\"\n";
        config << "output = \"router\"\n";
    }
    ~World() {
        server.reset();
        removeTree(base);
    }

    void makeDownloadSet() {
        std::string list;
        for (int i = 0; i < kSmallFiles + kLargeFiles; ++i) {
            const bool large = i >= kSmallFiles;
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
        downloadAnswer = "ok\n{server}/dl/\nlist_dl\ninfo\n" + std::to_string(listCrc) + "\n";
        downloadWritable = base + "/download/";
        curlConfig = base + "/curl.config";
        curlOut = base + "/curl-out/";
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
        currentAnswer = "ok\n{server}/none/\nlist_all\ninfo\n" + std::to_string(listCrc) + "\n";
    }

    std::vector<std::string> downloadNames;
};

World& world() {
    static World instance;
    return instance;
}

// Every timed download starts with nothing left to write back from earlier ones: curl leaves its files
// unsynced, and their writing back would otherwise land in whichever download comes next.
void startClean() { ::sync(); }

// Init and Start as the patch scene does, then waits for the patch thread to end.
std::string runPatchThread() {
    VeskPatcher* patcher = VeskPatcher::GetInstance();
    patcher->Init({});
    if (patcher->Start()) patcher->WaitForPatchThread();
    return patcher->GetPatchProgress().result;
}

void BM_PatchRunDownload(benchmark::State& state) {
    World& w = world();
    w.server->setRouterAnswer(w.downloadAnswer);
    for (auto _ : state) {
        state.PauseTiming();
        VeskPatcher::destroyInstance();
        const std::string writable = w.downloadWritable + std::to_string(++w.downloadRuns) + "/";
        engine::FileUtils::createDirectories(writable);
        engine::FileUtils::getInstance()->setWritablePath(writable);
        startClean();
        state.ResumeTiming();
        const std::string result = runPatchThread();
        if (result != "ok") {
            state.SkipWithError(("patch run: " + result).c_str());
            break;
        }
    }
    VeskPatcher::destroyInstance();
}
BENCHMARK(BM_PatchRunDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// curl fetching the set; with thenSync, it is also made durable afterwards by one syncfs of the file
// system, the cheapest way there is (the patch run must sync file by file, so that each download is
// recorded only once it is on disk).
void curlParallelDownload(benchmark::State& state, bool thenSync) {
    World& w = world();
    w.server->setRouterAnswer(w.downloadAnswer);
    // In parallel mode curl draws its progress meter even when silent; it goes nowhere.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string outputDir = w.curlOut + std::to_string(++w.curlRuns) + "/";
        std::vector<std::string> argv = {"curl",          "--silent",     "--fail",    "--parallel",
                                         "--parallel-max", "3",           "--create-dirs", "--output-dir",
                                         outputDir,       "--noproxy",    "*",         "--config",
                                         w.curlConfig};
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(&arg[0]);
        args.push_back(nullptr);
        startClean();
        state.ResumeTiming();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", &quiet, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("the curl command is missing (scripts/install-deps installs it)");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        if (thenSync) {
            const int folder = ::open(outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool synced = folder >= 0 && ::syncfs(folder) == 0;
            if (folder >= 0) ::close(folder);
            if (!synced) {
                state.SkipWithError("syncfs failed");
                break;
            }
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
}

void BM_CurlParallelDownload(benchmark::State& state) { curlParallelDownload(state, false); }
BENCHMARK(BM_CurlParallelDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlParallelDownloadThenSyncfs(benchmark::State& state) { curlParallelDownload(state, true); }
BENCHMARK(BM_CurlParallelDownloadThenSyncfs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Sets up the all-current store once: the version table built from the patch folder, as a start does.
VeskPatcher* currentStore() {
    World& w = world();
    w.server->setRouterAnswer(w.currentAnswer);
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
        const std::string result = patcher->Patch();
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
    return bench::runWithRatios(argc, argv,
                                {{"BM_PatchRunDownload", "BM_CurlParallelDownload/"},
                                 {"BM_PatchRunDownload", "BM_CurlParallelDownloadThenSyncfs"},
                                 // What putting the files on disk costs curl itself, on this disk.
                                 {"BM_CurlParallelDownloadThenSyncfs", "BM_CurlParallelDownload/"},
                                 {"BM_PatchRunAllCurrent", "BM_ReadGzipList"},
                                 {"BM_MakeFullPath", "BM_HashMapLookup"}});
}
