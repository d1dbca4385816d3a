// ScriptHost's remote script debugger hooks: the loopback listener, the debuggee hand-shake and the
// hooks that forward updates, errors and breakpoints to the debuggee.
#include <string>

#include "app/app_settings.h"
#include "app/script_host.h"
#include "engine/director.h"
#include "engine/log.h"
#include "engine/scheduler.h"
#include "engine/script_engine.h"

namespace app {

namespace {

// DebugCall has only a lua_State to work from, so it gets its ScriptHost back from the pointer
// stored in the registry under this key.
constexpr const char* kHostRegistryKey = "VeskLuaEngine";
constexpr const char* kDebuggeeRegistryKey = "VeskDebug";
// Holds the listening socket while one is open; nil here is what isDebuggerListening and the poll
// take as "not listening".
constexpr const char* kListenerRegistryKey = "VeskDebug.listen";
constexpr const char* kListenerTimerKey = "UpdateDebuggerListener";
constexpr const char* kUpdateTimerKey = "DebugUpdate";

// Opens the listener: (port) -> listener | nil, message. Loopback only: whoever connects can run
// code in the game.
const char* const kOpenListener = R"lua(
local port = ...
local socket = require "Network/socket"
-- LuaSocket 3's tcp() makes its socket only when it binds, too late to reuse the address (a connection
-- closed by the host before a restart lingers on the port); tcp4() makes it at once.
local listener, err = (socket.tcp4 or socket.tcp)()
if not listener then return nil, err end
listener:setoption("reuseaddr", true)
local ok
ok, err = listener:bind("127.0.0.1", port)
if not ok then listener:close() return nil, err end
ok, err = listener:listen(1)
if not ok then listener:close() return nil, err end
listener:settimeout(0)
return listener
)lua";

// Reads the debuggee chunk: (connection, max bytes, seconds) -> chunk | nil, message. A length over
// the limit closes the connection before anything is allocated for it; precompiled chunks are
// refused, since Lua 5.1 does not verify bytecode.
const char* const kReadDebuggee = R"lua(
local conn, limit, seconds = ...
conn:settimeout(seconds)
local head, err = conn:receive(4)
if not head then conn:close() return nil, "no length prefix (" .. tostring(err) .. ")" end
local b1, b2, b3, b4 = head:byte(1, 4)
local length = b1 + b2 * 256 + b3 * 65536 + b4 * 16777216
if length > limit then conn:close() return nil, "length prefix " .. length .. " is over the limit" end
local body = ""
if length > 0 then
  body, err = conn:receive(length)
  if not body then conn:close() return nil, "debuggee chunk cut short (" .. tostring(err) .. ")" end
end
if body:byte(1) == 27 then conn:close() return nil, "precompiled debuggee chunks are refused" end
conn:settimeout(-1)
local chunk
chunk, err = loadstring(body, "debuggee")
if not chunk then conn:close() return nil, err end
return chunk
)lua";

// Calls method `name` of the object at `index` with no arguments; leaves `results` values (or the
// error message) and returns the pcall status.
int callMethod(lua_State* L, int index, const char* name, int results) {
    // The index must be absolute: the method is pushed first, so a negative index would name a
    // different slot by the time the object is pushed as self.
    lua_getfield(L, index, name);
    lua_pushvalue(L, index);
    return lua_pcall(L, 1, results, 0);
}

engine::Scheduler* scheduler() { return engine::Director::getInstance()->getScheduler(); }

}  // namespace

// With wait set, this blocks until a connection comes and is handed to DebugStart; otherwise it
// stores the listener and lets a timer poll it. The Lua stack ends at its starting height either
// way.
void ScriptHost::WaitForDebugger(bool wait, int port) {
    if (!AppSettings::scriptDebuggerEnabled()) {
        engine::log("script debugger: the listener is off (GAME_SCRIPT_DEBUGGER=1 opens it)");
        return;
    }
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, kOpenListener) != 0) {
        engine::log("script debugger: %s", lua_tostring(L, -1));
        lua_settop(L, top);
        return;
    }
    lua_pushinteger(L, port);
    // Two results are requested, so success gives the listener and a padding nil, and a refusal
    // gives nil and a message. A raised error leaves only its message, which is why the status is
    // tested before slot -2.
    if (lua_pcall(L, 1, 2, 0) != 0 || lua_isnil(L, -2)) {
        engine::log("script debugger: no listener on port %d: %s", port, lua_tostring(L, -1));
        lua_settop(L, top);
        return;
    }
    lua_pop(L, 1);
    const int listener = lua_gettop(L);
    if (!wait) {
        closeDebuggerListener();
        lua_pushvalue(L, listener);
        lua_setfield(L, LUA_REGISTRYINDEX, kListenerRegistryKey);
        scheduler()->schedule(this, kListenerTimerKey, [this](float) { UpdateDebuggerListener(); }, 0, false);
        engine::log("script debugger: listening on 127.0.0.1:%d", port);
        lua_settop(L, top);
        return;
    }
    engine::log("script debugger: waiting for a debugger on 127.0.0.1:%d", port);
    // The opener set a zero timeout, with which accept would return at once; a nil timeout makes
    // it block.
    lua_getfield(L, listener, "settimeout");
    lua_pushvalue(L, listener);
    lua_pushnil(L);
    const bool blocking = lua_pcall(L, 2, 0, 0) == 0;
    if (blocking && callMethod(L, listener, "accept", 1) == 0 && !lua_isnil(L, -1)) {
        DebugStart();
    } else {
        engine::log("script debugger: accepting a debugger failed");
    }
    // On this path the listener was never put in the registry, so closeDebuggerListener could not
    // find it and it is closed directly.
    lua_settop(L, listener);
    callMethod(L, listener, "close", 0);
    lua_settop(L, top);
}

// One non-blocking accept per timer call. Nil means no connection yet and keeps the timer going;
// an error or a connection ends the listening.
void ScriptHost::UpdateDebuggerListener() {
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kListenerRegistryKey);
    if (lua_isnil(L, -1)) {
        scheduler()->unschedule(this, kListenerTimerKey);
        lua_settop(L, top);
        return;
    }
    const int listener = lua_gettop(L);
    if (callMethod(L, listener, "accept", 1) != 0) {
        engine::log("script debugger: the listener failed: %s", lua_tostring(L, -1));
        lua_settop(L, top);
        closeDebuggerListener();
        return;
    }
    if (lua_isnil(L, -1)) {
        lua_settop(L, top);  // nobody yet
        return;
    }
    // [listener, connection] becomes [connection, listener], then [connection], because DebugStart
    // expects the connection on top. The registry still holds the listener for the close that
    // follows.
    lua_insert(L, listener);  // the connection below the listener
    lua_settop(L, listener);
    closeDebuggerListener();
    DebugStart();
    lua_settop(L, top);
}

bool ScriptHost::isDebuggerListening() {
    lua_getfield(m_state, LUA_REGISTRYINDEX, kListenerRegistryKey);
    const bool listening = !lua_isnil(m_state, -1);
    lua_pop(m_state, 1);
    return listening;
}

// Can be called with no listener open. An error from close is dropped with the stack reset, and
// the registry slot is cleared regardless.
void ScriptHost::closeDebuggerListener() {
    scheduler()->unschedule(this, kListenerTimerKey);
    lua_State* L = m_state;
    if (!L) return;
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kListenerRegistryKey);
    if (!lua_isnil(L, -1)) callMethod(L, lua_gettop(L), "close", 0);
    lua_settop(L, top);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kListenerRegistryKey);
}

void ScriptHost::DebugStart() {
    lua_State* L = m_state;
    const int connection = lua_gettop(L);
    if (isDebuggerAttached()) {
        engine::log("script debugger: a debugger is attached already; closing the new connection");
        callMethod(L, connection, "close", 0);
        lua_settop(L, connection);
        return;
    }
    if (luaL_loadstring(L, kReadDebuggee) != 0) {
        engine::log("script debugger: %s", lua_tostring(L, -1));
        lua_settop(L, connection);
        return;
    }
    lua_pushvalue(L, connection);
    lua_pushnumber(L, kMaxDebuggeeBytes);
    lua_pushinteger(L, kDebuggerHandshakeSeconds);
    if (lua_pcall(L, 3, 2, 0) != 0 || lua_isnil(L, -2)) {
        engine::log("script debugger: connection dropped: %s", lua_tostring(L, -1));
        lua_settop(L, connection);
        return;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, connection);
    if (lua_pcall(L, 1, 1, 0) != 0 || !lua_istable(L, -1)) {
        engine::log("script debugger: the debuggee chunk %s", lua_isstring(L, -1) ? lua_tostring(L, -1)
                                                                                   : "gave no table of hooks");
        lua_settop(L, connection);
        callMethod(L, connection, "close", 0);
        lua_settop(L, connection);
        return;
    }
    lua_setfield(L, LUA_REGISTRYINDEX, kDebuggeeRegistryKey);
    m_savedErrorHandler = m_errorHandler;
    SetErrorHandler(DebugOnException);
    installHook(true);
    scheduler()->schedule(this, kUpdateTimerKey, [this](float) { DebugUpdate(); }, 0, false);
    engine::log("script debugger: attached");
    lua_settop(L, connection);
}

// Runs the named hook in a fresh coroutine, so its errors are logged here and don't reach L. The n
// values on top of L are consumed on every path, and a missing table or hook does nothing.
void ScriptHost::DebugCall(lua_State* L, const char* name, int n) {
    const int base = lua_gettop(L) - n;  // the stack height without the n values
    lua_getfield(L, LUA_REGISTRYINDEX, kDebuggeeRegistryKey);
    if (!lua_istable(L, -1)) {
        lua_settop(L, base);
        return;
    }
    lua_getfield(L, -1, name);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, base);
        return;
    }
    lua_State* co = lua_newthread(L);
    // The hook is inherited from L: without clearing it, the debuggee would break inside itself.
    lua_sethook(co, nullptr, 0, 0);
    if (!lua_checkstack(co, n + 1)) {
        lua_settop(L, base);
        return;
    }
    // With n = 1, [v, hooks, fn, co] becomes [co, v, hooks, fn]. The function moves first, the
    // hooks table is popped, then v moves, giving [fn, v] on co. Keeping co on L's stack protects
    // it from the collector while it runs.
    lua_insert(L, base + 1);  // [co, values..., hooks, function]
    lua_xmove(L, co, 1);
    lua_pop(L, 1);
    lua_xmove(L, co, n);
    const int status = lua_resume(co, n);
    bool detach = false;
    if (status == 0 || status == LUA_YIELD) {
        // Only a boolean true as the last value returned or yielded asks to detach; other truthy
        // values don't count. A yielded coroutine is not resumed again.
        detach = lua_gettop(co) > 0 && lua_isboolean(co, -1) && lua_toboolean(co, -1);
    } else {
        engine::log("script debugger: %s failed: %s", name, lua_isstring(co, -1) ? lua_tostring(co, -1) : "?");
    }
    lua_settop(L, base);
    if (!detach) return;
    lua_getfield(L, LUA_REGISTRYINDEX, kHostRegistryKey);
    auto* host = static_cast<ScriptHost*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (host) host->DebugTerminate();
}

void ScriptHost::DebugTerminate() {
    // A hook that answers OnTerminate with true must not detach again.
    if (!m_savedErrorHandler || m_detachingDebugger || !m_state) return;
    m_detachingDebugger = true;
    scheduler()->unschedule(this, kUpdateTimerKey);
    DebugCall(m_state, "OnTerminate", 0);
    installHook(false);
    SetErrorHandler(m_savedErrorHandler);
    m_savedErrorHandler = nullptr;
    lua_pushnil(m_state);
    lua_setfield(m_state, LUA_REGISTRYINDEX, kDebuggeeRegistryKey);
    m_detachingDebugger = false;
    engine::log("script debugger: detached");
}

// If OnUpdate returns true, DebugTerminate unschedules this timer from inside its own callback.
void ScriptHost::DebugUpdate() { DebugCall(m_state, "OnUpdate", 0); }

int ScriptHost::DebugOnException(lua_State* L) {
    // The debuggee shows the error instead of the log, but it is a script error all the same.
    engine::ScriptEngineManager::shared().countScriptError();
    lua_settop(L, 2);
    lua_pushvalue(L, 1);
    if (lua_isthread(L, 2)) {
        lua_pushvalue(L, 2);
    } else {
        lua_pushthread(L);
    }
    DebugCall(L, "OnException", 2);
    return 0;
}

// The hook runs on its own coroutine, so it is passed the interrupted thread to inspect. This
// happens for each line the hook reports.
void ScriptHost::DebugOnBreakpoint(lua_State* L, lua_Debug*) {
    lua_pushthread(L);
    DebugCall(L, "OnBreakpoint", 1);
}

// The listener goes first, so its timer can't begin a new session. Both timers capture this host,
// and need to be gone before it is; m_state must still be open for OnTerminate to run.
void ScriptHost::onTerminate() {
    closeDebuggerListener();
    DebugTerminate();
}

}  // namespace app
