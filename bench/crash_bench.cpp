// The crash archive writer on a few-megabyte minidump and its report, against `tar czf` of the same files;
// and the minidump of a process with 50 threads (time and size), every thread traced against the dump that
// records only the writing thread's registers.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crash/minidump_writer.h"
#include "crash/tar_gzip_writer.h"
#include "ratio_reporter.h"

namespace {

// 4u << 20 is 4194304 bytes. It sizes the generated dump and is also the byte count timed()
// credits to each iteration, leaving out the small report.
constexpr size_t kDumpBytes = 4u << 20;
constexpr unsigned kEntryMode = 33279;

// Wall time per iteration of each benchmark's last run. The shared ratio printer compares CPU time,
// which misses the work `tar` and `gzip` do in child processes, so this pair is compared on wall time.
std::map<std::string, double>& wallSeconds() {
    static std::map<std::string, double> times;
    return times;
}

// Runs body once per iteration and stores the mean wall time under name, which main later looks up
// by the same string. The library may call a benchmark several times while it settles on an
// iteration count; each call overwrites the entry, so the last one stands.
template <typename Body>
void timed(benchmark::State& state, const char* name, Body body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    // The check avoids dividing by zero when no iteration ran. For example, 3 s over 10 iterations
    // stores 0.3.
    if (state.iterations() > 0) wallSeconds()[name] = spent.count() / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDumpBytes));
}

// A folder holding a.dmp (stack memory and zero runs, roughly how a minidump compresses) and its report.
const std::string& fixtureFolder() {
    // The lambda runs on the first call only, so the benchmarks share one folder and one pair of
    // input files; main deletes them at the end.
    static const std::string folder = [] {
        char pattern[] = "/tmp/crash_bench_XXXXXX";
        // mkdtemp replaces the X characters in place, which is why pattern is a writable array and
        // not a string literal.
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        const std::string path = made;
        // The fixed seed gives the same dump bytes in every run, so archive times stay comparable
        // between runs.
        std::mt19937 random(7);
        std::string dump(kDumpBytes, '\0');
        // 4 MiB in steps of 4096 makes 1024 pages; in each, bytes 0 to 2047 become random and the
        // rest keep the zeros the string was filled with.
        for (size_t i = 0; i < dump.size(); i += 4096) {
            // Half of each page random words, half zeros.
            for (size_t j = i; j < i + 2048 && j < dump.size(); ++j) dump[j] = static_cast<char>(random() & 0xff);
        }
        std::string report = "app: 2326\nos: 14\nmachine: Phone 1\ndeviceid: null\nstartTime: 1700000000\n"
                             "data: 12\ncrashTime: 1700000100\nuid: 7\nerror: ";
        for (int i = 0; i < 20; ++i) report += "\tscript/main.lua:" + std::to_string(i) + ": in function 'step'\n";
        for (const auto& file : {std::make_pair(std::string("a.dmp"), dump),
                                 std::make_pair(std::string("a.dmp.luadump"), report)}) {
            FILE* out = std::fopen((path + "/" + file.first).c_str(), "wb");
            // A short write aborts, since a truncated input would make the timings meaningless.
            if (!out || std::fwrite(file.second.data(), 1, file.second.size(), out) != file.second.size()) std::abort();
            std::fclose(out);
        }
        return path;
    }();
    return folder;
}

void BM_TarGZipArchiveWriter(benchmark::State& state) {
    const std::string& folder = fixtureFolder();
    const std::string archive = folder + "/writer.tar.gz";
    timed(state, "BM_TarGZipArchiveWriter", [&] {
        // The writer is built inside the timed body, so every iteration pays for opening, filling
        // and closing a new archive, as each tar command does.
        crash::CrashDumpUtils::TarGZipArchiveWriter writer(archive);
        const bool ok = writer.AddToArchive(folder + "/a.dmp", "a.dmp", kEntryMode) &&
                        writer.AddToArchive(folder + "/a.dmp.luadump", "a.dmp.luadump", kEntryMode) && writer.Close();
        if (!ok) state.SkipWithError("archive not written");
    });
}
BENCHMARK(BM_TarGZipArchiveWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarCzf(benchmark::State& state) {
    const std::string& folder = fixtureFolder();
    // With -C, tar stores the bare file names, the same entry names that the writer benchmark
    // passes.
    const std::string command = "tar czf " + folder + "/tar.tar.gz -C " + folder + " a.dmp a.dmp.luadump";
    timed(state, "BM_TarCzf", [&] {
        if (std::system(command.c_str()) != 0) state.SkipWithError("tar czf failed");
    });
}
BENCHMARK(BM_TarCzf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Threads that wait, each a few frames deep, until the benchmark ends.
class WaitingThreads {
public:
    explicit WaitingThreads(int count) {
        for (int i = 0; i < count; ++i) m_threads.emplace_back([this] { wait(); });
    }
    // Threads are joined here, before the mutex and condition variable they use are destroyed.
    ~WaitingThreads() {
        {
            // The flag is set under the mutex so that a thread which has just found it false
            // cannot miss the notification before it starts to wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }

private:
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers spurious wake-ups, and also a thread that first gets here after
        // m_done was set, which returns without waiting.
        m_wake.wait(lock, [this] { return m_done; });
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::vector<std::thread> m_threads;
};

// Shared body of both minidump benchmarks, which differ only in capture. The waiting threads live
// until this function returns, so they are present for every dump.
void minidumpOfThreads(benchmark::State& state, crash::ThreadCapture capture) {
    const std::string& folder = fixtureFolder();
    const std::string path = folder + "/threads.dmp";
    WaitingThreads threads(static_cast<int>(state.range(0)));
    crash::MinidumpWriter writer;
    crash::CrashContext request;
    request.requested = true;
    request.tid = static_cast<pid_t>(::gettid());
    double bytes = 0;
    for (auto _ : state) {
        // Removing the previous dump makes each iteration create its file anew; this small cost is
        // part of the measured time on both sides.
        std::remove(path.c_str());
        if (!writer.write(path.c_str(), request, capture)) {
            state.SkipWithError("dump not written");
            break;
        }
        struct stat info;
        // Keeps the size of the latest dump, which becomes the dump_bytes counter after the loop.
        if (::stat(path.c_str(), &info) == 0) bytes = static_cast<double>(info.st_size);
    }
    std::remove(path.c_str());
    state.counters["dump_bytes"] = bytes;
}

void BM_MinidumpEveryThread(benchmark::State& state) { minidumpOfThreads(state, crash::ThreadCapture::AllThreads); }
BENCHMARK(BM_MinidumpEveryThread)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinidumpWritingThreadOnly(benchmark::State& state) {
    minidumpOfThreads(state, crash::ThreadCapture::KnownThreads);
}
BENCHMARK(BM_MinidumpWritingThreadOnly)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int result =
        bench::runWithRatios(argc, argv, {{"BM_MinidumpEveryThread", "BM_MinidumpWritingThreadOnly"}});
    const auto& times = wallSeconds();
    const auto writer = times.find("BM_TarGZipArchiveWriter");
    const auto tar = times.find("BM_TarCzf");
    // Either entry is absent when a benchmark filter left that benchmark out, and then no ratio is
    // printed. Times of 0.15 s and 0.10 s would print 1.50x.
    if (writer != times.end() && tar != times.end() && tar->second > 0) {
        std::printf("wall-time ratio: BM_TarGZipArchiveWriter %.2fx BM_TarCzf\n", writer->second / tar->second);
    }
    const std::string& folder = fixtureFolder();
    // rmdir removes only an empty folder, so a file newly added to the fixture folder must be
    // listed here or removed by its benchmark, as threads.dmp is.
    for (const char* name : {"a.dmp", "a.dmp.luadump", "writer.tar.gz", "tar.tar.gz"}) {
        std::remove((folder + "/" + name).c_str());
    }
    ::rmdir(folder.c_str());
    return result;
}
