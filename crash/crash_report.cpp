// The Lua crash report text, its fixed lines, the report file beside a minidump and the immediate post.
#include "crash_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <lua.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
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

// A crashed thread may hold the lock: a real crash only tries it, and goes without what it guards
// when it is taken.
std::unique_lock<std::mutex> lockReportState(bool realCrash) {
    std::unique_lock<std::mutex> lock(reportState().mutex, std::defer_lock);
    if (realCrash) {
        lock.try_lock();
    } else {
        lock.lock();
    }
    return lock;
}

// Call stacks whose report was posted in this process.
std::mutex& sentDumpsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& sentDumps() {
    static std::set<std::string> sent;
    return sent;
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

std::string defaultInfo(bool realCrash) {
    const std::unique_lock<std::mutex> lock = lockReportState(realCrash);
    return lock.owns_lock() ? reportState().defaultInfo : std::string();
}

std::string reportString(const std::string& error, bool realCrash) {
    return defaultInfo(realCrash) +
           FormatReportTail(patcher::VeskPatcher::GetLastDataVersion(), static_cast<unsigned long>(std::time(nullptr)),
                            VeskSDK::getLoggedInUserId(), error);
}

std::string luaCallStack(bool realCrash, void (*stackTrace)(lua_State*)) {
    engine::ScriptEngine* host = engine::ScriptEngineManager::shared().currentEngine();
    lua_State* L = host ? host->getLuaState() : nullptr;
    // The error may have been raised inside a coroutine: trace the innermost one.
    while (L && lua_type(L, -1) == LUA_TTHREAD) L = lua_tothread(L, -1);
    if (!L) return kNoLuaCallStack;
    const int top = lua_gettop(L);
    if (realCrash) lua_pushstring(L, "native crash");
    if (stackTrace) stackTrace(L);
    std::string text;
    if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
    lua_settop(L, top);
    return text.empty() ? kNoLuaCallStack : text;
}

// Plain descriptor calls: this also runs in a real crash's context.
void writeReportFile(const std::string& path, const std::string& report) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return;
    size_t done = 0;
    while (done < report.size()) {
        const ssize_t n = ::write(fd, report.data() + done, report.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

bool firstTimeSeen(const std::string& callStack) {
    std::lock_guard<std::mutex> lock(sentDumpsMutex());
    return sentDumps().insert(callStack).second;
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
    UpdateLuaDumpReportDefaultInfo();
}

void UpdateLuaDumpReportDefaultInfo() {
    namespace device = VeskSDK::PlatformDependencies;
    std::string appRevision;
    unsigned long appStartTime = 0;
    {
        std::lock_guard<std::mutex> lock(reportState().mutex);
        appRevision = reportState().settings.appRevision;
        appStartTime = reportState().settings.appStartTime;
    }
    const std::string text = FormatReportDefaultInfo(appRevision, device::getOSVersion(), device::getDeviceModel(),
                                                     device::getDeviceId(), appStartTime);
    std::lock_guard<std::mutex> lock(reportState().mutex);
    reportState().defaultInfo = text;
}

std::string GetLuaDumpReportString(const std::string& error) { return reportString(error, false); }

bool HandleMinidump(const std::string& minidumpPath, void* context, bool succeeded) {
    const bool realCrash = context == nullptr;
    // A real crash that finds the lock taken goes without the trace function. Only a script error,
    // which posts its report, copies the router URL.
    void (*stackTrace)(lua_State*) = nullptr;
    std::string routerUrl;
    {
        const std::unique_lock<std::mutex> lock = lockReportState(realCrash);
        if (lock.owns_lock()) {
            stackTrace = reportState().settings.luaStackTrace;
            if (!realCrash) routerUrl = reportState().settings.routerUrl;
        }
    }
    const std::string callStack = luaCallStack(realCrash, stackTrace);
    const std::string report = reportString(callStack, realCrash);
    if (succeeded && !minidumpPath.empty()) writeReportFile(minidumpPath + ".luadump", report);
    // A real crash posts nothing from its own context (a hang there would freeze a dead process): its
    // report goes up with the archive on the next start.
    if (!realCrash && firstTimeSeen(callStack)) {
        const std::string url = CrashUpload::LuaReportUrl(routerUrl);
        if (!url.empty()) ReportPoster::instance().post(url, report);
    }
    if (context) *static_cast<std::string*>(context) = callStack;
    return succeeded;
}

bool WaitForReportPosts(int timeoutMs) {
    return ReportPoster::instance().waitIdle(std::chrono::milliseconds(timeoutMs));
}

bool CancelReportPosts(int timeoutMs) {
    return ReportPoster::instance().cancel(std::chrono::milliseconds(timeoutMs), false);
}

}  // namespace crash
