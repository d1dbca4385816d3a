// The Lua crash report text, its fixed lines (prepared ahead for a native crash), the report file beside a
// minidump, the first-and-latest rule of repeated script errors and the immediate post.
#include "crash_report.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "crash/crash_capture.h"
#include "crash_upload.h"
#include "engine/log.h"
#include "engine/script_engine.h"
#include "engine/signal_stack.h"
#include "patcher/transport_policy.h"
#include "patcher/vesk_patcher.h"
#include "sdk/platform_dependencies.h"
#include "sdk/vesk_sdk.h"

namespace crash {

namespace {

// The settings and the fixed lines built from them. The patch thread rebuilds the lines while a script
// error's dump thread may read them.
struct ReportState {
    std::mutex mutex;
    ReportSettings settings;
    std::string defaultInfo;
};

ReportState& reportState() {
    static ReportState state;
    return state;
}

// Call stacks whose report was posted in this process, and for each call stack seen the minidumps of its
// first and latest script error.
struct SeenErrors {
    std::mutex mutex;
    std::set<std::string> sent;
    struct Dumps {
        std::string first, latest;
    };
    std::map<std::string, Dumps> dumps;
};

SeenErrors& seenErrors() {
    static SeenErrors seen;
    return seen;
}

// The trace function, where a crash reads it without a lock.
std::atomic<void (*)(lua_State*)> g_luaStackTrace{nullptr};

// Lines 1-6 and the user id as they stand, for the report of a crash. A refresh fills the slot that is
// not published and then publishes it, so a crash on any thread (the refreshing one too) reads a whole
// one unless two more refreshes complete while it writes.
struct PreparedFacts {
    char text[6 * kReportLineBuffer];
    size_t length;
    int uid;
};
PreparedFacts g_prepared[2];
std::atomic<int> g_publishedSlot{-1};
std::mutex g_refreshMutex;
// Steady-clock milliseconds of the last refresh, for the refresh that runs at most once a second.
std::atomic<long long> g_lastRefreshMs{0};
constexpr long long kFactsRefreshIntervalMs = 1000;

long long steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename... Args>
void appendLine(std::string& out, const char* format, Args... args) {
    char line[kReportLineBuffer];
    const int n = std::snprintf(line, sizeof line, format, args...);
    if (n <= 0) return;
    if (static_cast<size_t>(n) < sizeof line) {
        out.append(line, static_cast<size_t>(n));
        return;
    }
    // Cut to the buffer, but the line keeps its end so the next field stays on its own line.
    line[sizeof line - 2] = '\n';
    out.append(line, sizeof line - 1);
}

std::string defaultInfo() {
    std::lock_guard<std::mutex> lock(reportState().mutex);
    return reportState().defaultInfo;
}

std::string reportString(const std::string& error) {
    return defaultInfo() +
           FormatReportTail(patcher::VeskPatcher::GetLastDataVersion(), static_cast<unsigned long>(std::time(nullptr)),
                            VeskSDK::getLoggedInUserId(), error);
}

// The traced call stack of the current script host's Lua state; empty when there is none.
std::string traceLuaStack(bool realCrash, void (*stackTrace)(lua_State*)) {
    engine::ScriptEngine* host = engine::ScriptEngineManager::shared().currentEngine();
    lua_State* L = host ? host->getLuaState() : nullptr;
    // The error may have been raised inside a coroutine: trace the innermost one.
    while (L && lua_type(L, -1) == LUA_TTHREAD) L = lua_tothread(L, -1);
    if (!L) return std::string();
    const int top = lua_gettop(L);
    if (realCrash) lua_pushstring(L, "native crash");
    if (stackTrace) stackTrace(L);
    std::string text;
    if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
    lua_settop(L, top);
    return text;
}

// --- what also runs in a real crash's context: system calls on prepared memory only ---

// True when all of it was written.
bool writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// "<name><decimal value>\n" without the C library's formatting, which may allocate.
void writeNumberLine(int fd, const char* name, unsigned long long magnitude, bool negative) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[--at] = '-';
    writeText(fd, name);
    writeAll(fd, digits + at, sizeof digits - at);
    writeAll(fd, "\n", 1);
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// Appends the Lua call stack of a real crash to fd. The trace allocates and runs Lua, which a broken heap
// or a lock held by the dead thread can crash or hang: it runs in a copy of the process (a raw clone, so
// that no fork handler takes the allocator's locks), which writes to fd and exits, and is killed when it
// takes longer than kCrashLuaStackWaitMs. True when it wrote something.
bool appendCrashLuaStack(int fd) {
    void (*stackTrace)(lua_State*) = g_luaStackTrace.load();
    const off_t before = ::lseek(fd, 0, SEEK_CUR);
    if (before < 0) return false;
    const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child < 0) return false;
    if (child == 0) {
        // A fault here ends this copy only, at once.
        sigset_t crashSignals;
        sigemptyset(&crashSignals);
        for (int sig : kCrashSignals) {
            ::signal(sig, SIG_DFL);
            sigaddset(&crashSignals, sig);
        }
        sigprocmask(SIG_UNBLOCK, &crashSignals, nullptr);
        const std::string text = traceLuaStack(true, stackTrace);
        writeAll(fd, text.data(), text.size());
        ::syscall(SYS_exit_group, 0);
    }
    const pid_t pid = static_cast<pid_t>(child);
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (waited >= kCrashLuaStackWaitMs) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        const timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    const off_t after = ::lseek(fd, 0, SEEK_CUR);
    return after > before;
}

// --- ordinary context ---

// Publishes lines 1-5 (defaultInfo), the data line and the user id for the report of a crash.
void publishFacts(const std::string& defaultInfo, const std::string& dataVersion, int uid) {
    std::string lines = defaultInfo;
    appendLine(lines, "data: %s\n", dataVersion.c_str());
    std::lock_guard<std::mutex> lock(g_refreshMutex);
    const int slot = g_publishedSlot.load() == 0 ? 1 : 0;
    PreparedFacts& facts = g_prepared[slot];
    facts.length = std::min(lines.size(), sizeof facts.text);
    std::memcpy(facts.text, lines.data(), facts.length);
    facts.uid = uid;
    g_publishedSlot.store(slot);
}

bool firstTimeSeen(const std::string& callStack) {
    std::lock_guard<std::mutex> lock(seenErrors().mutex);
    return seenErrors().sent.insert(callStack).second;
}

void removeCrash(const std::string& dump) {
    ::unlink((dump + kReportFileSuffix).c_str());
    ::unlink(dump.c_str());
}

// A script error repeating with the same call stack (a restart loop fails the same way every frame)
// keeps the minidumps of its first and latest occurrence only.
void keepFirstAndLatest(const std::string& callStack, const std::string& dump) {
    std::string replaced;
    {
        std::lock_guard<std::mutex> lock(seenErrors().mutex);
        SeenErrors::Dumps& dumps = seenErrors().dumps[callStack];
        if (dumps.first.empty()) {
            dumps.first = dump;
            return;
        }
        replaced.swap(dumps.latest);
        dumps.latest = dump;
    }
    if (!replaced.empty() && replaced != dump) removeCrash(replaced);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The immediate posts of Lua reports, on one worker thread started with the first of them.
class ReportPoster {
public:
    // Never destroyed, and the worker is detached: a post still under way while the process exits
    // finds everything it uses whole.
    static ReportPoster& instance() {
        static ReportPoster* const poster = new ReportPoster;
        return *poster;
    }

    void post(std::string url, std::string report) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_closed) return;
        const char* dropped = nullptr;
        if (m_waiting.size() + (m_running ? 1 : 0) >= kMaxReportPostsInFlight) {
            dropped = "too many posts wait already";
        } else if (!startWorker()) {
            dropped = "no thread to post it from";
        }
        if (dropped) {
            lock.unlock();
            engine::log("[CrashUpload] the Lua report is not posted now (%s); its file goes with the next upload",
                        dropped);
            return;
        }
        m_waiting.push_back(Job{std::move(url), std::move(report)});
        m_changed.notify_all();
    }

    bool waitIdle(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_waiting.empty() && !m_running; });
    }

    bool cancel(std::chrono::milliseconds bound, bool close) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (close) m_closed = true;
        m_waiting.clear();
        if (m_stop) m_stop->request();
        return m_changed.wait_for(lock, bound, [this] { return !m_running; });
    }

private:
    struct Job {
        std::string url;
        std::string report;
    };

    ReportPoster() = default;

    static void finishAtExit() { instance().cancel(std::chrono::milliseconds(kReportPostExitWaitMs), true); }

    // With m_mutex held.
    bool startWorker() {
        if (m_started) return true;
        // libcurl (and the TLS library under it) register their own exit handlers when initialised; done
        // first, they run after ours, once the running post has stopped.
        patcher::TransportPolicy::globalInit();
        try {
            std::thread(&ReportPoster::run, this).detach();
        } catch (const std::system_error&) {
            return false;
        }
        m_started = true;
        std::atexit(finishAtExit);
        return true;
    }

    void run() {
        // A crash on this thread (a stack overflow included) reaches the handler on a stack of its own.
        engine::ensureThreadSignalStack();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_waiting.empty(); });
            Job job = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_running = true;
            // A stop of its own for each post: a cancelled one says nothing about the next.
            const auto stop = std::make_shared<patcher::TransferStop>();
            m_stop = stop;
            lock.unlock();
            CrashUpload::PostLuaReport(job.url, job.report, stop.get());
            lock.lock();
            m_stop.reset();
            m_running = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_waiting;
    bool m_started = false;
    bool m_running = false;
    bool m_closed = false;  // the process exits: nothing more is posted
    std::shared_ptr<patcher::TransferStop> m_stop;  // the running post's
};

}  // namespace

std::string FormatReportDefaultInfo(const std::string& appRevision, const std::string& osVersion,
                                    const std::string& deviceModel, const std::string& deviceId,
                                    unsigned long startTime) {
    std::string out;
    appendLine(out, "app: %s\n", appRevision.c_str());
    appendLine(out, "os: %s\n", osVersion.c_str());
    appendLine(out, "machine: %s\n", deviceModel.c_str());
    appendLine(out, "deviceid: %s\n", deviceId.empty() ? "null" : deviceId.c_str());
    appendLine(out, "startTime: %lu\n", startTime);
    return out;
}

std::string FormatReportTail(const std::string& dataVersion, unsigned long crashTime, int uid,
                             const std::string& callStack) {
    std::string out;
    appendLine(out, "data: %s\n", dataVersion.c_str());
    appendLine(out, "crashTime: %lu\n", crashTime);
    appendLine(out, "uid: %d\n", uid);
    // The call stack is the point of the report: it is not cut to a line buffer.
    out += "error: ";
    out += callStack;
    return out;
}

void SetReportSettings(const ReportSettings& settings) {
    {
        std::lock_guard<std::mutex> lock(reportState().mutex);
        reportState().settings = settings;
    }
    g_luaStackTrace.store(settings.luaStackTrace);
    UpdateLuaDumpReportDefaultInfo();
}

void UpdateLuaDumpReportDefaultInfo() {
    namespace device = VeskSDK::PlatformDependencies;
    g_lastRefreshMs.store(steadyMilliseconds());
    std::string appRevision;
    unsigned long appStartTime = 0;
    {
        std::lock_guard<std::mutex> lock(reportState().mutex);
        appRevision = reportState().settings.appRevision;
        appStartTime = reportState().settings.appStartTime;
    }
    const std::string text = FormatReportDefaultInfo(appRevision, device::getOSVersion(), device::getDeviceModel(),
                                                     device::getDeviceId(), appStartTime);
    {
        std::lock_guard<std::mutex> lock(reportState().mutex);
        reportState().defaultInfo = text;
    }
    publishFacts(text, patcher::VeskPatcher::GetLastDataVersion(), VeskSDK::getLoggedInUserId());
}

void RefreshReportFactsIfDue() {
    if (steadyMilliseconds() - g_lastRefreshMs.load() >= kFactsRefreshIntervalMs) UpdateLuaDumpReportDefaultInfo();
}

std::string GetLuaDumpReportString(const std::string& error) { return reportString(error); }

std::string GetLostReportString(unsigned long dumpTime) {
    return defaultInfo() + FormatReportTail(patcher::VeskPatcher::GetLastDataVersion(), dumpTime,
                                                 VeskSDK::getLoggedInUserId(), kLostReportCallStack);
}

bool WriteReportFile(const std::string& path, const std::string& report) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    const bool written = writeAll(fd, report.data(), report.size());
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

void WriteCrashReport(const char* minidumpPath) {
    const size_t length = minidumpPath ? std::strlen(minidumpPath) : 0;
    const size_t suffix = std::strlen(kReportFileSuffix);
    char path[PATH_MAX];
    if (length == 0 || length + suffix >= sizeof path) return;
    std::memcpy(path, minidumpPath, length);
    std::memcpy(path + length, kReportFileSuffix, suffix + 1);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return;
    // The lines that need nothing but the prepared memory go first: whatever happens to the call stack,
    // they are in the file.
    int uid = 0;
    const int slot = g_publishedSlot.load();
    if (slot >= 0) {
        writeAll(fd, g_prepared[slot].text, g_prepared[slot].length);
        uid = g_prepared[slot].uid;
    }
    writeNumberLine(fd, "crashTime: ", static_cast<unsigned long long>(std::time(nullptr)), false);
    const long long signedUid = uid;
    writeNumberLine(fd, "uid: ", static_cast<unsigned long long>(signedUid < 0 ? -signedUid : signedUid),
                    signedUid < 0);
    writeText(fd, "error: ");
    if (!appendCrashLuaStack(fd)) writeText(fd, kNoLuaCallStack);
    ::close(fd);
}

bool HandleMinidump(const std::string& minidumpPath, void* context, bool succeeded) {
    if (!context) {
        // A real crash: nothing here may lock, allocate or post (a hang would freeze a dead process); its
        // report goes up with the archive on the next start.
        if (succeeded && !minidumpPath.empty()) WriteCrashReport(minidumpPath.c_str());
        return succeeded;
    }
    // A script error, in an ordinary thread: the facts are read afresh, for this report and the next crash.
    UpdateLuaDumpReportDefaultInfo();
    void (*stackTrace)(lua_State*) = nullptr;
    std::string routerUrl;
    {
        std::lock_guard<std::mutex> lock(reportState().mutex);
        stackTrace = reportState().settings.luaStackTrace;
        routerUrl = reportState().settings.routerUrl;
    }
    std::string callStack = traceLuaStack(false, stackTrace);
    if (callStack.empty()) callStack = kNoLuaCallStack;
    const std::string report = reportString(callStack);
    if (succeeded && !minidumpPath.empty()) {
        WriteReportFile(minidumpPath + kReportFileSuffix, report);
        keepFirstAndLatest(callStack, minidumpPath);
        BoundDumpFolder(folderOf(minidumpPath));
    }
    if (firstTimeSeen(callStack)) {
        const std::string url = CrashUpload::LuaReportUrl(routerUrl);
        if (!url.empty()) ReportPoster::instance().post(url, report);
    }
    *static_cast<std::string*>(context) = callStack;
    return succeeded;
}

bool WaitForReportPosts(int timeoutMs) {
    return ReportPoster::instance().waitIdle(std::chrono::milliseconds(timeoutMs));
}

bool CancelReportPosts(int timeoutMs) {
    return ReportPoster::instance().cancel(std::chrono::milliseconds(timeoutMs), false);
}

}  // namespace crash
