// The remote script debugger hooks: the listener setting, the loopback listener, the length guard,
// a small debuggee that receives the hooks, and the debugger client's own debuggee chunk serving its
// commands at breakpoints, steps and errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The project's source tree, where the sample's scripts and the debugger client's chunk live.
std::string sourceFile(const std::string& relative) {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/app/")) + "/" + relative;
}

std::string readSource(const std::string& relative) {
    std::ifstream in(sourceFile(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    // The caller owns the descriptor and has to close it.
    return fd;
}

// The length goes first as four bytes, lowest byte first: a chunk of 300 bytes, 0x12c, starts with
// 2c 01 00 00.
std::string lengthPrefixed(const std::string& chunk) {
    const auto n = static_cast<uint32_t>(chunk.size());
    std::string message;
    for (int shift = 0; shift < 32; shift += 8) message += static_cast<char>((n >> shift) & 0xff);
    return message + chunk;
}

// MSG_NOSIGNAL turns a send to a closed connection into an error return instead of a signal that
// would end the test process. A failed assertion leaves only this function, not the calling test.
void sendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// True when the peer closed the connection (within a second).
bool closedByPeer(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 1000) != 1) return false;
    char byte;
    // An orderly close makes the socket readable with 0 bytes. Data that arrives, or a receive
    // error, gives another value and counts as not closed.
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
    // The scripts' socket module, as the sample game ships it under script/Network/.
    void provideSocketModule() {
        const std::string module = readSource("sample/assets/script/Network/socket.lua");
        ASSERT_FALSE(module.empty());
        engine::FileUtils::createDirectories(folder.file("script/Network"));
        writeFile(folder.file("script/Network/socket.lua"), module);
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
    // Not owned here: the script engine manager decides how long the host lives.
    ScriptHost* host = nullptr;
    int port = 0;
    std::vector<int> connections;
};

TEST_F(ScriptDebuggerTest, ListenerStaysClosedUnlessTheSettingIsOn) {
    // The socket module is present on purpose, so that the setting alone can be what keeps the
    // port closed.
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
    // The failed require must leave nothing behind on the Lua stack.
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
    // One byte over the limit, and only the prefix is sent. The host has to refuse on the
    // announced length alone, without waiting for the chunk.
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

TEST_F(ScriptDebuggerTest, TheShippedSocketModuleHasTheCoreAndItsConnectAndBindHelpers) {
    provideSocketModule();
    EXPECT_EQ(host->executeString(R"(
        local socket = require "Network/socket"
        assert(socket.tcp and socket.select and socket.gettime, "the core's functions")
        local listener = assert(socket.bind("127.0.0.1", 0))
        local _, port = listener:getsockname()
        local client = assert(socket.connect("127.0.0.1", port, 5))
        listener:settimeout(5)
        local server = assert(listener:accept())
        assert(client:send("ping\n"))
        server:settimeout(5)
        assert(server:receive("*l") == "ping")
        client:close() server:close() listener:close()
    )"),
              0);
}

TEST_F(ScriptDebuggerTest, AFreshHostListensAgainOnThePortOfAConnectionTheOldOneClosed) {
    // After a script error the game phase starts again with a new host and a new listener on the same
    // port, while the connection that the old host closed still lingers there (TIME_WAIT).
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(true);
    host->WaitForDebugger(false, port);
    const int fd = connect();
    ASSERT_GE(fd, 0);
    sendAll(fd, std::string(4, '\xff'));  // over the length limit: the host closes first
    frame();
    ASSERT_TRUE(closedByPeer(fd));
    ::close(fd);
    connections.clear();

    engine::ScriptEngineManager::shared().removeScriptEngine();
    host = ScriptHost::create();
    ASSERT_NE(host, nullptr);
    engine::ScriptEngineManager::shared().setScriptEngine(host);
    engine::AutoreleasePool::shared().drain();
    LogRecorder log;
    host->WaitForDebugger(false, port);
    EXPECT_TRUE(host->isDebuggerListening()) << log.joined();
    EXPECT_GE(connect(), 0);
}

TEST_F(ScriptDebuggerTest, AttachedDebuggeeGetsUpdatesAndErrorsUntilItDetaches) {
    provideSocketModule();
    AppSettings::setScriptDebuggerEnabled(true);
    host->WaitForDebugger(false, port);
    // Kept to check that detaching leaves the host with the same error handler as before the
    // debugger came.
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
    // The attaching frame does not call the update hook, so three further frames give exactly 3.
    EXPECT_EQ(hook("updates"), "3");

    // Level 0 keeps Lua from adding the script position, so the message can be compared whole. The
    // hook only observes: the caller still gets a nonzero result.
    EXPECT_NE(host->executeString("error('caught by the debugger', 0)"), 0);
    EXPECT_EQ(hook("exception"), "caught by the debugger");
    EXPECT_EQ(hook("thread"), "thread");

    // OnUpdate returns this field, which was nil until now. The next frame still counts an update,
    // making 4, and then detaches on the true result.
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
    // The host blocks the test's own thread, so the debugger needs another. It calls connectTo
    // directly and leaves the connections list alone; fd is read here only after the join, which
    // is why no lock is needed.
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
    // The debuggee was attached during the wait, so this first frame already counts as update 1.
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
    // The manager's removal may have destroyed the host, so the pointer must not be used again.
    host = nullptr;
    // The refused connection shows that the listening socket itself is closed, which the host can
    // no longer be asked about.
    EXPECT_EQ(connect(), -1);
    frame();  // nothing of the old host is scheduled any more
}


// The debugger client's debuggee chunk in a session: commands the client would send, and the transcript the
// game sends back. `running` is served by a frame's update while the game runs; `atStops` is sent after it
// and served at the stops the script probe.lua meets when it runs; then the connection is closed for
// writing, which detaches the debugger at its next read.
struct SessionCase {
    const char* tag;  // the test's name
    const char* name;
    const char* script;
    const char* running;
    const char* atStops;
    std::vector<std::string> expected;  // in this order in the transcript
    std::vector<std::string> absent;
    bool scriptFails = false;
    const char* after = nullptr;  // a global the script left, and its value
    const char* afterValue = nullptr;
};

// Test names show the case's name.
void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

class DebuggeeSessionTest : public ScriptDebuggerTest, public ::testing::WithParamInterface<SessionCase> {
protected:
    // Attaches the debuggee, plays the commands around running the script, and returns the transcript
    // (with "script/probe.lua" shown as "probe.lua", however the game names its chunks).
    std::string play(const SessionCase& c, int* scriptStatus) {
        provideSocketModule();
        writeFile(folder.file("script/probe.lua"), c.script);
        AppSettings::setScriptDebuggerEnabled(true);
        host->WaitForDebugger(false, port);
        const int fd = connect();
        if (fd < 0) return "(no listener)";
        sendAll(fd, lengthPrefixed(readSource("tools/script_debugger/debuggee.lua")));
        frame();  // attaches
        if (!host->isDebuggerAttached()) return "(not attached)";
        sendAll(fd, c.running);
        frame();  // serves the commands sent while running
        sendAll(fd, c.atStops);
        ::shutdown(fd, SHUT_WR);
        *scriptStatus = host->executeString("require 'probe'");
        frame();  // what is left is read, then the end of the connection
        frame();
        std::string transcript = readUntilClosed(fd);
        for (size_t at; (at = transcript.find("script/probe.lua")) != std::string::npos;) {
            transcript.erase(at, 7);
        }
        return transcript;
    }
    // Everything the game sent, until it closed the connection (bounded: 10 s without a byte).
    static std::string readUntilClosed(int fd) {
        std::string text;
        char buffer[4096];
        for (int reads = 0; reads < 10000; ++reads) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 10000) != 1) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    std::string global(const char* name) {
        lua_getglobal(host->getLuaState(), name);
        const char* value = lua_tostring(host->getLuaState(), -1);
        const std::string text = value ? value : "nil";
        lua_pop(host->getLuaState(), 1);
        return text;
    }
};

const SessionCase kSessionCases[] = {
    {"BreakpointShowsTheFrame",
     "a breakpoint shows the frame; eval reads and writes its locals and upvalues",
     "local base = 10\n"
     "local function add(a, b)\n"
     "    local sum = a + b\n"
     "    return sum * base\n"
     "end\n"
     "Result = add(2, 3)\n",
     "break probe.lua 4\n",
     "stack\nlocals\neval sum\neval sum * base, a\neval missing.field\neval sum = 7\ncontinue\n",
     {"event\nattached\n.\n", "answer\nbreakpoint at probe.lua:4\n.\n", "event\nstopped probe.lua:4\n.\n",
      "answer\n#0 probe.lua:4 in local 'add'\n#1 probe.lua:6 in main chunk\n", "answer\na = 2\nb = 3\nsum = 5\n"
      "upvalue base = 10\n.\n", "answer\n5\n.\n", "answer\n50\t2\n.\n",
      "answer\nerror: eval:1: attempt to index global 'missing' (a nil value)\n.\n", "answer\n(no value)\n.\n",
      "answer\nrunning\n.\n"},
     {},
     false,
     "Result",
     "70"},
    {"StepGoesInOverGoesAcross",
     "step goes into a call; over runs it and stops at the next line",
     "local function inner()\n"
     "    return 1\n"
     "end\n"
     "local function outer()\n"
     "    local x = inner()\n"
     "    return x + 1\n"
     "end\n"
     "First = outer()\n"
     "Second = outer()\n",
     "break probe.lua 5\n",
     "step\ncontinue\nover\ncontinue\n",
     {"event\nstopped probe.lua:5\n.\nanswer\nrunning\n.\nevent\nstopped probe.lua:2\n.\n",
      "answer\nrunning\n.\nevent\nstopped probe.lua:5\n.\n", "answer\nrunning\n.\nevent\nstopped probe.lua:6\n.\n"},
     {},
     false,
     "Second",
     "2"},
    {"ErrorStopsWithTraceback",
     "an error stops where it was raised, with its traceback",
     "local t = nil\n"
     "local v = t.x\n",
     "",
     "eval t == nil\nstack\ncontinue\n",
     {"event\nexception probe.lua:2\n", "attempt to index local 't' (a nil value)\nstack traceback:\n",
      "answer\ntrue\n.\n", "answer\n#0 probe.lua:2 in main chunk\n"},
     {},
     true},
    {"FileNamesMatchTolerantly",
     "a breakpoint's file may be named with or without script/, @ and .lua; others do not stop",
     "local a = 1\n"
     "local b = 2\n"
     "local c = 3\n"
     "Done = a + b + c\n",
     "break script/probe.lua 2\nbreak @script/probe.lua 3\nbreak probe 4\nbreak other.lua 1\n"
     "delete probe.lua 3\nbreak\n",
     "continue\ncontinue\n",
     {"answer\ndeleted probe.lua:3\n.\n", "answer\nbreakpoint at other.lua:1\nbreakpoint at probe:4\n"
      "breakpoint at probe.lua:2\n.\n", "event\nstopped probe.lua:2\n.\n", "event\nstopped probe.lua:4\n.\n"},
     {"stopped probe.lua:1", "stopped probe.lua:3"},
     false,
     "Done",
     "6"},
    {"BadCommandsGetErrors",
     "bad commands get errors; eval without a stop sees the globals; text lines starting with a dot are escaped",
     "Done = 'yes'\n",
     "frobnicate\nbreak probe.lua\nstack\nlocals\neval 1 +\ndelete probe.lua 9\neval 6 * 7\n"
     "eval '.one\\n.two'\n",
     "",
     {"answer\nerror: unknown command 'frobnicate'", "answer\nerror: break wants FILE LINE\n.\n",
      "answer\nerror: the game is running", "answer\nerror: the game is running", "answer\nerror: eval:1:",
      "answer\nerror: no breakpoint at probe.lua:9\n.\n", "answer\n42\n.\n", "answer\n..one\n..two\n.\n"},
     {"stopped"},
     false,
     "Done",
     "yes"},
    {"ClientGoneDetaches",
     "a client that goes away at a stop detaches, and the script runs on",
     "local n = 1\n"
     "n = n + 1\n"
     "Done = n\n",
     "break probe.lua 2\nbreak probe.lua 3\n",
     "",
     {"event\nstopped probe.lua:2\n.\n"},
     {"stopped probe.lua:3"},
     false,
     "Done",
     "2"},
    {"DetachRunsOn",
     "detach at a stop lets the script run on",
     "local n = 1\n"
     "n = n + 1\n"
     "Done = n\n",
     "break probe.lua 2\nbreak probe.lua 3\n",
     "detach\n",
     {"event\nstopped probe.lua:2\n.\n", "answer\ndetached\n.\n"},
     {"stopped probe.lua:3"},
     false,
     "Done",
     "2"},
};

TEST_P(DebuggeeSessionTest, ServesItsCommandsAtBreakpointsStepsAndErrors) {
    const SessionCase& c = GetParam();
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string transcript = play(c, &status);
    size_t from = 0;
    for (const std::string& part : c.expected) {
        const size_t at = transcript.find(part, from);
        EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << part << "\nin:\n" << transcript;
        if (at != std::string::npos) from = at + part.size();
    }
    for (const std::string& part : c.absent) {
        EXPECT_EQ(transcript.find(part), std::string::npos) << part << "\nin:\n" << transcript;
    }
    EXPECT_EQ(status != 0, c.scriptFails) << transcript;
    if (c.after) {
        EXPECT_EQ(global(c.after), c.afterValue) << transcript;
    }
    EXPECT_FALSE(host->isDebuggerAttached()) << "the closed connection detaches";
    EXPECT_EQ(lua_gettop(host->getLuaState()), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, DebuggeeSessionTest, ::testing::ValuesIn(kSessionCases),
                         [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace app
