// ScriptHost: the game's Lua 5.1 script engine: state set-up, script handlers, execution, error
// reporting and the hooks of the remote script debugger.
#pragma once

#include <lua.hpp>

#include <chrono>
#include <vector>

#include "engine/script_engine.h"

namespace engine {
class Ref;
class Touch;
}  // namespace engine

namespace app {

// How handler arguments are pushed, one specialisation per argument type.
namespace Lua {
template <typename T>
void Push(lua_State* L, T value);
template <>
inline void Push<int>(lua_State* L, int value) {
    lua_pushinteger(L, value);
}
template <>
inline void Push<double>(lua_State* L, double value) {
    lua_pushnumber(L, value);
}
template <>
inline void Push<float>(lua_State* L, float value) {
    lua_pushnumber(L, static_cast<double>(value));
}
template <>
inline void Push<bool>(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
}
template <>
inline void Push<const char*>(lua_State* L, const char* value) {
    lua_pushstring(L, value);
}
}  // namespace Lua

class ScriptHost : public engine::ScriptEngine {
public:
    // Largest debuggee chunk accepted from a debugger; a longer length prefix closes the connection.
    static constexpr unsigned kMaxDebuggeeBytes = 16u * 1024 * 1024;
    // Seconds the debugger has to send its chunk once connected.
    static constexpr int kDebuggerHandshakeSeconds = 10;
    // Lua instructions between two looks at the clock while a call runs under the time bound.
    static constexpr int kInstructionsPerTimeCheck = 10000;

    // A new host with a fresh Lua state, autoreleased; nullptr when the state cannot be made or the
    // script API cannot be registered in it. A host may run its state on its own allocator (a memory
    // budget, or the tests' failing allocator); null takes Lua's.
    static ScriptHost* create(lua_Alloc allocator = nullptr, void* allocatorData = nullptr);

    ScriptHost() = default;
    bool init(lua_Alloc allocator = nullptr, void* allocatorData = nullptr);

    // --- the engine's script-engine interface ---
    void onTerminate() override;
    lua_State* getLuaState() override { return m_state; }
    void removeObjectByID(int scriptId) override;
    void removeLuaHandler(int handler) override;
    void addSearchPath(const char* path) override;
    // 0 on success; nonzero when compiling (the error handler is not called) or running failed.
    int executeString(const char* code) override;
    // 0 on success, 1 on failure; runs without the error handler, and logs a failure's trace.
    int executeScriptFile(const char* path) override;
    int executeGlobalFunction(const char* name) override;
    // Runs without the error handler, and logs a failure's trace.
    int executeFunctionByRefID(int handler, int numArgs) override;
    int executeFunctionWithIntegerData(int handler, int data) override;
    int executeFunctionWithFloatData(int handler, float data) override;
    int executeFunctionWithBooleanData(int handler, bool data) override;
    int executeFunctionWithTwoFloat(int handler, float a, float b) override;
    int executeFunctionWithTargetAndFloat(int handler, engine::Ref* target, float data) override;
    int executeTouchEvent(int handler, int eventType, engine::Touch* touch) override;
    int executeTouchesEvent(int handler, int eventType, const std::vector<engine::Touch*>& touches) override;
    int executeSchedule(int handler, float dt) override;
    void addLuaLoader(lua_CFunction loader) override;
    int executeFunctionWithArgs(int handler, const engine::ScriptValue* args, size_t count) override;

    // --- error handling ---
    // Makes fn the message handler of every protected call and the global "_ErrorHandler"; null
    // restores LogStackTrace.
    void SetErrorHandler(lua_CFunction fn);
    lua_CFunction GetErrorHandler() const { return m_errorHandler; }
    // With the error message on top (or the message and then a coroutine), pushes the message with
    // Lua's traceback, or a copy of the message when debug.traceback is gone.
    static void GetStackTrace(lua_State* L);
    // The default error handler: logs "[LUA ERROR] <trace>".
    static int LogStackTrace(lua_State* L);
    // How every script error the host itself reports is logged ("[LUA ERROR] <text>") and counted by
    // the script-engine manager.
    static void ReportError(const char* text);

    // --- calling handlers ---
    // Pushes the error handler and the handler's function (nil when there is none); returns the
    // stack height before them, to hand to DoCall after the arguments are pushed.
    int PrepareForCall(int handler);
    // Calls the function below the n arguments with the error handler at top + 1; the first result
    // as an integer (0 when not a number or on error). The stack is restored to top.
    int DoCall(int numArgs, int top);
    template <typename R, typename H, typename... Args>
    R Call(H handler, Args... args) {
        const int top = PrepareForCall(handler);
        (Lua::Push<Args>(m_state, args), ...);
        return static_cast<R>(DoCall(static_cast<int>(sizeof...(Args)), top));
    }

    // --- the script searcher and the Log global ---
    // require's searcher: "script/<name>.lua", then "script/<name>.luac", through the file utilities.
    // Logs each script it loads with where it came from ("script: script/main.lua from package (version 1)").
    static int loader(lua_State* L);
    static int _Log(lua_State* L);

    // --- remote script debugger (development only) ---
    // Opens a loopback listener on port (only when the development setting is on). wait = false
    // polls it every frame; wait = true blocks until a debugger connects and attaches it.
    void WaitForDebugger(bool wait, int port);
    void UpdateDebuggerListener();
    // Attaches the debugger connected through the socket object on top of the stack (left there).
    void DebugStart();
    // Calls the debuggee's hook `name` with the n values on top of the stack (removed) in a coroutine
    // without the debug hook; a hook that returns true detaches the debugger.
    static void DebugCall(lua_State* L, const char* name, int n);
    void DebugTerminate();
    void DebugUpdate();
    static int DebugOnException(lua_State* L);
    static void DebugOnBreakpoint(lua_State* L, lua_Debug* ar);
    bool isDebuggerListening();
    bool isDebuggerAttached() const { return m_savedErrorHandler != nullptr; }

    // --- the time bound of script calls ---
    // Every call from native code into Lua (strings, script files, global functions, handlers) that runs
    // longer than this many milliseconds is stopped by a script error "script ran longer than N ms",
    // reported like any other; 0: no bound. Taken from AppSettings when the host is made. Nested calls
    // (native code called by a script calling back into Lua) run under the outermost call's bound.
    int callTimeLimitMs() const { return m_callTimeLimitMs; }

protected:
    ~ScriptHost() override;

private:
    // Marks one call from native code into Lua for its lifetime; the outermost one starts the bound.
    class TimedCall;
    // The one Lua hook of the state: count events check the time bound, line events (only while a
    // debugger is attached) go to DebugOnBreakpoint.
    static void hook(lua_State* L, lua_Debug* ar);
    // Sets the hook on the main thread (coroutines made later inherit it) for the bound and, with
    // lineEvents, the debugger.
    void installHook(bool lineEvents);
    void checkTimeBound(lua_State* L, lua_Debug* ar);
    void closeDebuggerListener();
    void pushErrorHandler();

    lua_CFunction m_errorHandler = nullptr;
    lua_CFunction m_savedErrorHandler = nullptr;  // set while a debugger is attached
    lua_State* m_state = nullptr;
    int m_handlerTableRef = LUA_NOREF;  // registry integer key of "tolua_refid_func_mapping"
    int m_errorHandlerRef = LUA_NOREF;  // registry integer key of the current error handler
    bool m_detachingDebugger = false;
    int m_callTimeLimitMs = 0;
    int m_callDepth = 0;  // native-to-Lua calls under way on this state
    // Set at the first time check of the outermost call: the clock is read only every
    // kInstructionsPerTimeCheck instructions, never per call.
    bool m_deadlineSet = false;
    bool m_timedOut = false;  // a call was stopped: the hook checks every instruction until it returns
    std::chrono::steady_clock::time_point m_deadline;
};

extern template int ScriptHost::Call<int, int, int>(int, int);
extern template int ScriptHost::Call<int, int, int, int, int, double, float, float>(int, int, int, int, double,
                                                                                    float, float);

}  // namespace app
