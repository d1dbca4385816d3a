// The remote script debugger hooks: the listener setting, the loopback listener, the length guard
// and a small debuggee that receives the hooks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "app/app_settings.h"
#include "app/script_host.h"
#include "app/shell_test_support.h"
#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/ref.h"
#include "engine/scheduler.h"
#include "engine/script_engine.h"
#include "support/loopback_port.h"

namespace app {
namespace {

using engine::testing::LogRecorder;
using engine::testing::TempFolder;
using engine::testing::writeFile;

// A test-side debugger connection; -1 when nothing listens.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string lengthPrefixed(const std::string& chunk) {
    const auto n = static_cast<uint32_t>(chunk.size());
    std::string message;
    for (int shift = 0; shift < 32; shift += 8) message += static_cast<char>((n >> shift) & 0xff);
    return message + chunk;
}

void sendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// True when the peer closed the connection (within a second).
bool closedByPeer(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 1000) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

// Debuggee hooks that count what reaches them in the global table Hooks.
const char* const kDebuggee = R"(
local conn = ...
Hooks = { updates = 0, connection = type(conn) }
function Hooks.OnUpdate() Hooks.updates = Hooks.updates + 1 return Hooks.detach end
function Hooks.OnException(message, thread) Hooks.exception = message Hooks.thread = type(thread) end
function Hooks.OnTerminate() Hooks.terminated = true end
return Hooks
)";

class ScriptDebuggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resolveScriptsFrom(folder);
        host = ScriptHost::create();
        ASSERT_NE(host, nullptr);
        engine::ScriptEngineManager::shared().setScriptEngine(host);
        engine::AutoreleasePool::shared().drain();
        port = testing_support::freeLoopbackPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        for (int fd : connections) ::close(fd);
        engine::ScriptEngineManager::shared().removeScriptEngine();
        engine::FileUtils::getInstance()->setMakeFullPathCallback(nullptr);
        AppSettings::resetToEnvironment();
        engine::AutoreleasePool::shared().drain();
    }
    // The scripts' socket module, as the game ships it under script/Network/.
    void provideSocketModule() {
        engine::FileUtils::createDirectories(folder.file("script/Network"));
        writeFile(folder.file("script/Network/socket.lua"), "return require 'socket.core'");
    }
    int connect() {
        const int fd = connectTo(port);
        if (fd >= 0) connections.push_back(fd);
        return fd;
    }
    void frame() { engine::Director::getInstance()->getScheduler()->tick(1.0f / 30); }
    std::string hook(const char* field) {
        host->executeString((std::string("HookValue = tostring(Hooks and Hooks.") + field + ")").c_str());
        lua_getglobal(host->getLuaState(), "HookValue");
        const std::string value = lua_tostring(host->getLuaState(), -1);
        lua_pop(host->getLuaState(), 1);
        return value;
    }

    TempFolder folder;
    ScriptHost* host = nullptr;
    int port = 0;
    std::vector<int> connections;
};

TEST_F(ScriptDebuggerTest, ListenerStaysClosedUnlessTheSettingIsOn) {
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(false);
    LogRecorder log;
    host->WaitForDebugger(false, port);
    EXPECT_FALSE(host->isDebuggerListening());
    EXPECT_EQ(connect(), -1);
    EXPECT_TRUE(log.contains("listener is off")) << log.joined();
}

TEST_F(ScriptDebuggerTest, WithoutTheSocketModuleTheListenerFailsToOpenAndSaysSo) {
    AppSettings::setScriptDebuggerEnabled(true);
    LogRecorder log;
    host->WaitForDebugger(false, port);
    EXPECT_FALSE(host->isDebuggerListening());
    EXPECT_TRUE(log.contains("script debugger: no listener on port")) << log.joined();
    EXPECT_EQ(lua_gettop(host->getLuaState()), 0);
}

TEST_F(ScriptDebuggerTest, LengthPrefixOverTheLimitClosesTheConnection) {
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(true);
    host->WaitForDebugger(false, port);
    ASSERT_TRUE(host->isDebuggerListening());
    frame();  // nobody yet
    EXPECT_TRUE(host->isDebuggerListening());

    const int fd = connect();
    ASSERT_GE(fd, 0);
    const uint32_t tooLong = ScriptHost::kMaxDebuggeeBytes + 1;
    std::string prefix;
    for (int shift = 0; shift < 32; shift += 8) prefix += static_cast<char>((tooLong >> shift) & 0xff);
    sendAll(fd, prefix);
    frame();
    EXPECT_TRUE(closedByPeer(fd));
    EXPECT_FALSE(host->isDebuggerAttached());
    EXPECT_FALSE(host->isDebuggerListening()) << "the listener closes once a debugger came";
    EXPECT_EQ(lua_gettop(host->getLuaState()), 0);
}

TEST_F(ScriptDebuggerTest, AttachedDebuggeeGetsUpdatesAndErrorsUntilItDetaches) {
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(true);
    host->WaitForDebugger(false, port);
    const lua_CFunction handlerBefore = host->GetErrorHandler();
    const int fd = connect();
    ASSERT_GE(fd, 0);
    sendAll(fd, lengthPrefixed(kDebuggee));
    frame();  // accepts and attaches; the update hook starts with the next frame
    ASSERT_TRUE(host->isDebuggerAttached());
    EXPECT_EQ(hook("connection"), "userdata");
    frame();
    frame();
    frame();
    EXPECT_EQ(hook("updates"), "3");

    EXPECT_NE(host->executeString("error('caught by the debugger', 0)"), 0);
    EXPECT_EQ(hook("exception"), "caught by the debugger");
    EXPECT_EQ(hook("thread"), "thread");

    host->executeString("Hooks.detach = true");
    frame();
    EXPECT_FALSE(host->isDebuggerAttached());
    EXPECT_EQ(hook("terminated"), "true");
    EXPECT_EQ(host->GetErrorHandler(), handlerBefore);
    frame();
    EXPECT_EQ(hook("updates"), "4") << "no updates after detaching";
    EXPECT_EQ(lua_gettop(host->getLuaState()), 0);
}

// Breakpoint hooks that count, and hold the script 300 ms, as a developer would, when it sets Hold.
const char* const kBreakingDebuggee = R"(
Hooks = { breaks = 0 }
function Hooks.OnBreakpoint()
  Hooks.breaks = Hooks.breaks + 1
  if Hold then Hold = nil local t = os.clock() while os.clock() - t < 0.3 do end end
end
function Hooks.OnException(message) Hooks.exception = message end
return Hooks
)";

TEST_F(ScriptDebuggerTest, TheTimeBoundAndTheBreakHookWorkTogether) {
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(true);
    AppSettings::setScriptTimeLimitMs(100);
    engine::ScriptEngineManager::shared().removeScriptEngine();
    host = ScriptHost::create();
    ASSERT_NE(host, nullptr);
    engine::ScriptEngineManager::shared().setScriptEngine(host);
    engine::AutoreleasePool::shared().drain();
    host->WaitForDebugger(false, port);
    const int fd = connect();
    ASSERT_GE(fd, 0);
    sendAll(fd, lengthPrefixed(kBreakingDebuggee));
    frame();
    ASSERT_TRUE(host->isDebuggerAttached());

    // Held 300 ms at a breakpoint under a bound of 100 ms, between loops long enough for the clock to be
    // read before and after: that time is the debugger's, not the script's.
    EXPECT_EQ(host->executeString("for i = 1, 3000 do end\nHold = true\nlocal a = 1\nfor i = 1, 3000 do end"), 0);
    EXPECT_EQ(hook("exception"), "nil");
    EXPECT_GE(std::stoi(hook("breaks")), 6000);

    // Every loop turn breaks; a string.rep per turn keeps most of the time the script's own.
    EXPECT_NE(host->executeString("local t = os.clock() while os.clock() - t < 3 do local s = string.rep('x', 100000) end"), 0);
    EXPECT_NE(hook("exception").find("script ran longer than 100 ms"), std::string::npos) << hook("exception");

    const int breaks = std::stoi(hook("breaks"));
    host->onTerminate();
    EXPECT_FALSE(host->isDebuggerAttached());
    EXPECT_EQ(lua_gethookmask(host->getLuaState()), LUA_MASKCOUNT) << "the bound's hook stays, the break hook goes";
    EXPECT_EQ(host->executeString("local a = 1\nlocal b = 2"), 0);
    EXPECT_EQ(std::stoi(hook("breaks")), breaks);
}

TEST_F(ScriptDebuggerTest, WaitingForTheDebuggerBlocksUntilItConnectsAndAttaches) {
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(true);
    int fd = -1;
    std::thread debugger([this, &fd] {
        // Bounded: 200 tries, 10 ms apart, while the host starts listening.
        for (int attempt = 0; attempt < 200 && fd < 0; ++attempt) {
            fd = connectTo(port);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0) sendAll(fd, lengthPrefixed(kDebuggee));
    });
    host->WaitForDebugger(true, port);
    debugger.join();
    ASSERT_GE(fd, 0);
    connections.push_back(fd);
    EXPECT_TRUE(host->isDebuggerAttached());
    EXPECT_FALSE(host->isDebuggerListening());
    frame();
    EXPECT_EQ(hook("updates"), "1");
    host->onTerminate();
    EXPECT_EQ(hook("terminated"), "true");
    EXPECT_FALSE(host->isDebuggerAttached());
}

TEST_F(ScriptDebuggerTest, ReplacingTheHostClosesTheListenerAndDetaches) {
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(true);
    host->WaitForDebugger(false, port);
    ASSERT_TRUE(host->isDebuggerListening());
    engine::ScriptEngineManager::shared().removeScriptEngine();
    host = nullptr;
    EXPECT_EQ(connect(), -1);
    frame();  // nothing of the old host is scheduled any more
}

}  // namespace
}  // namespace app
