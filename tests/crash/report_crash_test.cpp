// Reports of real crashes: forked children install the application's crash handler, crash inside a Lua
// call, and must leave a minidump with its report, quickly, whatever state the crash left behind.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/game_application.h"
#include "app/script_host.h"
#include "crash/crash_report.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "patcher/vesk_patcher.h"
#include "sdk/host_control.h"

namespace {

// The crash handler's alarm ends a stuck crash path after 30 s; a report that waits for it is too late.
constexpr auto kChildBound = std::chrono::seconds(20);

// The data-version lock is the patcher's own; holding it is what one case is about. An explicit
// instantiation may name a private member, and this one hands out its address.
std::mutex& dataVersionLock();
template <std::mutex* Lock>
struct DataVersionLockAccess {
    friend std::mutex& dataVersionLock() { return *Lock; }
};
template struct DataVersionLockAccess<&patcher::VeskPatcher::s_dataVersionLock>;

// The crashes, out of the sanitizers' reach so that the signal itself happens.
__attribute__((no_sanitize("undefined"), noinline)) void writeThroughNull() {
    int* volatile pointer = nullptr;
    *static_cast<volatile int*>(pointer) = 42;
}

// A chunk freed twice, beyond the thread cache's sizes and with a neighbour after it: the allocator finds
// the damage with its arena lock held and aborts.
__attribute__((noinline)) void freeTwice() {
    void* volatile chunk = std::malloc(4000);
    void* volatile neighbour = std::malloc(4000);
    std::free(chunk);
    std::free(chunk);
    std::free(neighbour);
}

__attribute__((no_sanitize("undefined"), noinline)) void crashHoldingTheDataVersionLock() {
    dataVersionLock().lock();
    writeThroughNull();
}

int crashFromLua(lua_State* L) {
    reinterpret_cast<void (*)()>(lua_touserdata(L, lua_upvalueindex(1)))();
    return 0;
}

struct CrashCase {
    const char* name;
    void (*crash)();
    int signal;
    // Whether the Lua call stack must be in the report (a broken heap may keep it out).
    bool luaStackExpected;
};

class CrashReportChildTest : public ::testing::TestWithParam<CrashCase> {
protected:
    // The child: the application's handler, facts that change after the settings were handed down (as a
    // login and a patch run would change them), and a crash inside a Lua function.
    [[noreturn]] void crashingChild(void (*crash)()) {
        engine::FileUtils::getInstance()->setWritablePath(m_writable.path() + "/");
        VeskSDK::HostControl::setOSVersion("14");
        VeskSDK::HostControl::setDeviceModel("Phone 1");
        VeskSDK::HostControl::setDeviceId("device-5");
        app::GameApplication application;
        app::GameApplication::s_appStartTimestamp = 1700000000ul;
        app::GameApplication::HandDownSettings();
        VeskSDK::HostControl::setLoggedInUserId(-77);
        patcher::VeskPatcher::SetLastDataVersion("41.2");
        crash::UpdateLuaDumpReportDefaultInfo();
        // A second thread, as the game always has: the allocator then locks its arena.
        std::thread([] {
            for (;;) pause();
        }).detach();

        app::ScriptHost* host = app::ScriptHost::create();
        engine::ScriptEngineManager::shared().setScriptEngine(host);
        engine::AutoreleasePool::shared().drain();
        lua_State* L = host->getLuaState();
        lua_pushlightuserdata(L, reinterpret_cast<void*>(crash));
        lua_pushcclosure(L, &crashFromLua, 1);
        lua_setglobal(L, "crashNow");
        const char* source = "local function fallsOver() crashNow() end fallsOver()";
        luaL_loadbuffer(L, source, std::strlen(source), "=crashing.lua");
        lua_pcall(L, 0, 0, 0);
        _exit(0);
    }

    // Runs the child; false when it did not end within kChildBound (it is then killed).
    bool runChild(void (*crash)(), int& status) {
        const pid_t pid = fork();
        if (pid == 0) crashingChild(crash);
        if (pid < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + kChildBound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }

    engine::testing::TempFolder m_writable;
};

TEST_P(CrashReportChildTest, LeavesAMinidumpAndItsReportWithTheFixedLinesQuickly) {
    const CrashCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (c.crash == &freeTwice) GTEST_SKIP() << "the address sanitizer catches the double free itself";
#endif
    const unsigned long before = static_cast<unsigned long>(std::time(nullptr));
    int status = 0;
    ASSERT_TRUE(runChild(c.crash, status)) << "the crashed child did not end within the bound";
    const unsigned long after = static_cast<unsigned long>(std::time(nullptr));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const std::string dumps = m_writable.file("dumps");
    std::vector<std::string> names = engine::testing::TempFolder::listFolder(dumps);
    ASSERT_EQ(names.size(), 2u) << "a minidump and its report";
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".dmp");
    EXPECT_EQ(names[1], names[0] + ".luadump");
    EXPECT_EQ(engine::testing::readFile(dumps + "/" + names[0]).substr(0, 4), "MDMP");

    const std::string report = engine::testing::readFile(dumps + "/" + names[1]);
    const std::string head =
        "app: 2326\nos: 14\nmachine: Phone 1\ndeviceid: device-5\nstartTime: 1700000000\ndata: 41.2\n";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    unsigned long crashTime = 0;
    int consumed = 0;
    ASSERT_EQ(std::sscanf(report.c_str() + head.size(), "crashTime: %lu\nuid: -77\nerror: %n", &crashTime, &consumed),
              1)
        << report;
    ASSERT_GT(consumed, 0) << report;
    EXPECT_GE(crashTime, before);
    EXPECT_LE(crashTime, after);
    const std::string error = report.substr(head.size() + static_cast<size_t>(consumed));
    if (c.luaStackExpected) {
        EXPECT_NE(error.find("native crash"), std::string::npos) << error;
        EXPECT_NE(error.find("fallsOver"), std::string::npos) << error;
    } else if (error.find("native crash") == std::string::npos) {
        EXPECT_EQ(error, crash::kNoLuaCallStack);
    }
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashReportChildTest,
                         ::testing::Values(CrashCase{"NullWrite", &writeThroughNull, SIGSEGV, true},
                                           CrashCase{"HeapCorruption", &freeTwice, SIGABRT, false},
                                           CrashCase{"DataVersionLockHeld", &crashHoldingTheDataVersionLock,
                                                     SIGSEGV, true}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

}  // namespace
