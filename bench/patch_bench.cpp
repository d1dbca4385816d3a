// Patch run benchmarks, each against a baseline in the same run: downloading a patch set from the local test
// server against curl's own parallel mode, a run whose list is all current against only reading the gzip
// list, and MakeFullPath against a plain hash-map lookup of the same keys.
//
// The ratio reporter compares the CPU time of the benchmark thread. The two download benchmarks do their
// work elsewhere (the patch thread, the curl process, the server), so their benchmark thread spins while it
// waits: its CPU time is then the wall time of the download. Run by hand, not by ctest:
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
#include <thread>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "app/app_settings.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "patcher/patch_server_fixture.h"
#include "patcher/vesk_patcher.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

using patcher::VeskPatcher;
using patcher::testing::crcOf;
using patcher::testing::patternBytes;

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
    std::string downloadWritable;
    std::string curlConfig;
    std::string curlOut;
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
        app::AppSettings::setRouterUrl(server->routerUrl());
        std::ofstream config(curlConfig);
        for (const std::string& name : downloadNames) {
            config << "url = \"" << server->url("/dl/" + name) << "\"\n";
            config << "output = \"" << curlOut << name << "\"\n";
        }
        // The same requests as the run: its router request and list too.
        config << "url = \"" << server->routerUrl() << "?mkt=GOOG&ver=2326&os=And\"\n";
        config << "output = \"" << curlOut << "router\"\n";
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

// Init and Start as the patch scene does, spinning until the thread has published its result.
std::string spinPatchRun() {
    VeskPatcher* patcher = VeskPatcher::GetInstance();
    patcher->Init({});
    if (!patcher->Start()) return patcher->GetPatchProgress().result;
    std::string result;
    while ((result = patcher->GetPatchProgress().result).empty()) std::this_thread::yield();
    patcher->WaitForPatchThread();
    return result;
}

void BM_PatchRunDownload(benchmark::State& state) {
    World& w = world();
    w.server->setRouterAnswer(w.downloadAnswer);
    engine::FileUtils::getInstance()->setWritablePath(w.downloadWritable);
    for (auto _ : state) {
        state.PauseTiming();
        VeskPatcher::destroyInstance();
        removeTree(w.downloadWritable);
        engine::FileUtils::createDirectories(w.downloadWritable);
        state.ResumeTiming();
        const std::string result = spinPatchRun();
        if (result != "ok") {
            state.SkipWithError(("patch run: " + result).c_str());
            break;
        }
    }
    VeskPatcher::destroyInstance();
}
BENCHMARK(BM_PatchRunDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlParallelDownload(benchmark::State& state) {
    World& w = world();
    w.server->setRouterAnswer(w.downloadAnswer);
    std::vector<std::string> argv = {"curl", "--silent", "--fail", "--parallel", "--parallel-max", "3",
                                     "--create-dirs", "--noproxy", "*", "--config", w.curlConfig};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(&arg[0]);
    args.push_back(nullptr);
    // In parallel mode curl draws its progress meter even when silent; it goes nowhere.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(w.curlOut);
        state.ResumeTiming();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", &quiet, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("the curl command is missing (scripts/install-deps installs it)");
            break;
        }
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) std::this_thread::yield();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
}
BENCHMARK(BM_CurlParallelDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Sets up the all-current store once: the version table built from the patch folder, as a start does.
VeskPatcher* currentStore() {
    World& w = world();
    w.server->setRouterAnswer(w.currentAnswer);
    engine::FileUtils::getInstance()->setWritablePath(w.currentWritable);
    VeskPatcher::destroyInstance();
    const std::string result = spinPatchRun();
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
                                {{"BM_PatchRunDownload", "BM_CurlParallelDownload"},
                                 {"BM_PatchRunAllCurrent", "BM_ReadGzipList"},
                                 {"BM_MakeFullPath", "BM_HashMapLookup"}});
}
