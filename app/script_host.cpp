// ScriptHost: the Lua state's set-up, handler calls, execution, the script searcher and error traces.
#include "app/script_host.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "bindings/script_api.h"
#include "bindings/tolua_runtime.h"
#include "engine/file_utils.h"
#include "engine/geometry.h"
#include "engine/log.h"
#include "engine/ref.h"
#include "engine/touch.h"
#include "lua_gzio.h"
#include "lua_struct.h"
#include "patcher/vesk_patcher.h"

extern "C" {
int luaopen_socket_core(lua_State* L);
int luaopen_ssl_context(lua_State* L);
int luaopen_ssl_core(lua_State* L);
int luaopen_ssl_x509(lua_State* L);
int luaopen_mime_core(lua_State* L);
int luaopen_zlib(lua_State* L);
int luaopen_lpeg(lua_State* L);
int luaopen_bit(lua_State* L);
}

namespace app {

namespace {

constexpr const char* kHostRegistryKey = "VeskLuaEngine";
// The host again, under a light user data key: the hook finds it without hashing a name.
const char kHookHostKey = 0;

// In this order: scripts may rely on it when a module requires another while opening.
const luaL_Reg kPreloadedModules[] = {
    {"socket.core", luaopen_socket_core}, {"ssl.context", luaopen_ssl_context}, {"ssl.core", luaopen_ssl_core},
    {"ssl.x509", luaopen_ssl_x509},       {"mime.core", luaopen_mime_core},     {"zlib", luaopen_zlib},
    {"gzio", luaopen_gzio},               {"struct", luaopen_struct},           {"lpeg", luaopen_lpeg},
    {"bit", luaopen_bit},
};

// A module's file: "script/<name>.lua", else "script/<name>.luac".
constexpr const char* kScriptFolder = "script/";
const char* const kScriptExtensions[] = {".lua", ".luac"};

// A handler result as an int: truncated toward zero, NaN as 0, saturated outside the int range
// (a plain cast would be undefined there).
int resultToInt(lua_Number n) {
    if (std::isnan(n)) return 0;
    if (n >= static_cast<lua_Number>(INT_MAX)) return INT_MAX;
    if (n <= static_cast<lua_Number>(INT_MIN)) return INT_MIN;
    return static_cast<int>(n);
}

// Skips a UTF-8 byte order mark: a file of at least 3 bytes whose first byte is 0xEF.
void skipByteOrderMark(const unsigned char*& data, size_t& size) {
    if (size >= 3 && data[0] == 0xEF) {
        data += 3;
        size -= 3;
    }
}

int registerBindings(lua_State* L) {
    bindings::RegisterScriptAPI(L);
    return 0;
}

// Lua ends the process after an unprotected error; this says why first, through the one log.
int logPanic(lua_State* L) {
    engine::log("ScriptHost: unprotected error in a Lua call: %s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
    return 0;
}

// The message handler of the calls that run without the host's error handler: the message with
// Lua's traceback, for the log.
int traceback(lua_State* L) {
    ScriptHost::GetStackTrace(L);
    return 1;
}

// A loaded script and where it came from: a stale patch that shadows a newer package shows here.
void logScriptSource(const std::string& name, const std::string& fullPath) {
    engine::log("script: %s from %s", name.c_str(),
                patcher::VeskPatcher::GetInstance()->DescribeFullPath(fullPath).c_str());
}

}  // namespace

class ScriptHost::TimedCall {
public:
    explicit TimedCall(ScriptHost& host) : m_host(host) { ++m_host.m_callDepth; }
    ~TimedCall() {
        if (--m_host.m_callDepth != 0) return;
        m_host.m_deadlineSet = false;
        // A stopped call left the per-instruction check on: back to the usual spacing. (A coroutine
        // that was stopped is dead.)
        if (m_host.m_timedOut) {
            m_host.m_timedOut = false;
            m_host.installHook(m_host.isDebuggerAttached());
        }
    }
    TimedCall(const TimedCall&) = delete;
    TimedCall& operator=(const TimedCall&) = delete;

private:
    ScriptHost& m_host;
};

template int ScriptHost::Call<int, int, int>(int, int);
template int ScriptHost::Call<int, int, int, int, int, double, float, float>(int, int, int, int, double, float,
                                                                             float);

ScriptHost* ScriptHost::create(lua_Alloc allocator, void* allocatorData) {
    return engine::createAutoreleased<ScriptHost>(allocator, allocatorData);
}

bool ScriptHost::init(lua_Alloc allocator, void* allocatorData) {
    m_state = allocator ? lua_newstate(allocator, allocatorData) : luaL_newstate();
    if (!m_state) {
        engine::log("ScriptHost: cannot create a Lua state");
        return false;
    }
    lua_State* L = m_state;
    lua_atpanic(L, logPanic);
    luaL_openlibs(L);
    // Protected: a failing registration must not end the process through Lua's panic. A state without
    // the API would fail each script at its first call of it, so the host is not made at all.
    if (lua_cpcall(L, registerBindings, nullptr) != 0) {
        engine::log("ScriptHost: registering the script API failed: %s", lua_tostring(L, -1));
        return false;
    }

    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    for (const luaL_Reg& module : kPreloadedModules) {
        lua_pushcfunction(L, module.func);
        lua_setfield(L, -2, module.name);
    }
    lua_pop(L, 2);

    addLuaLoader(loader);

    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, kHostRegistryKey);
    lua_pushlightuserdata(L, const_cast<char*>(&kHookHostKey));
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);
    m_callTimeLimitMs = AppSettings::scriptTimeLimitMs();
    installHook(false);

    SetErrorHandler(LogStackTrace);
    lua_register(L, "Log", _Log);

    for (const char* table : {kToluaRefidFuncMapping, kToluaRefidPtrMapping, kToluaRefidTypeMapping}) {
        // The registration may have made one already (by pushing an object): keep what it recorded.
        lua_getfield(L, LUA_REGISTRYINDEX, table);
        const bool present = lua_istable(L, -1);
        lua_pop(L, 1);
        if (present) continue;
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, table);
    }
    // The handler table once more under an integer key: per-frame calls then skip hashing its name.
    lua_getfield(L, LUA_REGISTRYINDEX, kToluaRefidFuncMapping);
    m_handlerTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return true;
}

ScriptHost::~ScriptHost() {
    // Cleared first: objects collected while the state closes may call back into this host.
    lua_State* L = m_state;
    m_state = nullptr;
    if (!L) return;
    // Finalisers that run while the state closes are no call of this host's.
    lua_sethook(L, nullptr, 0, 0);
    lua_close(L);
}

// --- set-up ---

void ScriptHost::SetErrorHandler(lua_CFunction fn) {
    lua_State* L = m_state;
    m_errorHandler = fn ? fn : LogStackTrace;
    lua_pushcfunction(L, m_errorHandler);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "_ErrorHandler");
    // Kept as one function value: pushing a C function makes a new closure, garbage on every call.
    if (m_errorHandlerRef == LUA_NOREF) {
        m_errorHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
        lua_rawseti(L, LUA_REGISTRYINDEX, m_errorHandlerRef);
    }
}

void ScriptHost::pushErrorHandler() { lua_rawgeti(m_state, LUA_REGISTRYINDEX, m_errorHandlerRef); }

void ScriptHost::addLuaLoader(lua_CFunction fn) {
    if (!fn || !m_state) return;
    lua_State* L = m_state;
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        return;
    }
    // Position 2: after the preload searcher, before the path searchers.
    for (int i = static_cast<int>(lua_objlen(L, -1)); i >= 2; --i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, fn);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

void ScriptHost::addSearchPath(const char* path) {
    if (!path || !m_state) return;
    lua_State* L = m_state;
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "path");
    const char* old = lua_tostring(L, -1);
    lua_pushfstring(L, "%s;%s/?.lua", old ? old : "", path);
    lua_setfield(L, -3, "path");
    lua_pop(L, 2);
}

void ScriptHost::removeLuaHandler(int handler) {
    if (m_state) tolua_remove_function_by_refid(m_state, handler);
}

void ScriptHost::removeObjectByID(int scriptId) {
    if (m_state) bindings::RemoveScriptObject(m_state, scriptId);
}

// --- calls ---

int ScriptHost::PrepareForCall(int handler) {
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    pushErrorHandler();
    // What tolua_get_function_by_refid does, through the integer key of the same table.
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_handlerTableRef);
    lua_rawgeti(L, -1, handler);
    lua_replace(L, -2);
    return top;
}

int ScriptHost::DoCall(int numArgs, int top) {
    lua_State* L = m_state;
    int result = 0;
    const TimedCall timed(*this);
    // lua_tonumber gives 0 for what is not a number (or a string that converts to one).
    if (lua_pcall(L, numArgs, 1, top + 1) == 0) result = resultToInt(lua_tonumber(L, -1));
    lua_settop(L, top);
    return result;
}

int ScriptHost::executeFunctionWithIntegerData(int handler, int data) { return Call<int, int, int>(handler, data); }

int ScriptHost::executeFunctionWithFloatData(int handler, float data) { return Call<int, int, float>(handler, data); }

int ScriptHost::executeFunctionWithBooleanData(int handler, bool data) { return Call<int, int, bool>(handler, data); }

int ScriptHost::executeFunctionWithTwoFloat(int handler, float a, float b) {
    return Call<int, int, float, float>(handler, a, b);
}

int ScriptHost::executeSchedule(int handler, float dt) { return executeFunctionWithFloatData(handler, dt); }

int ScriptHost::executeFunctionWithTargetAndFloat(int handler, engine::Ref* target, float data) {
    const int top = PrepareForCall(handler);
    bindings::PushScriptObject(m_state, target);
    Lua::Push<float>(m_state, data);
    return DoCall(2, top);
}

int ScriptHost::executeFunctionWithArgs(int handler, const engine::ScriptValue* args, size_t count) {
    lua_State* L = m_state;
    // The error handler and the function come on top of the arguments.
    if (count > static_cast<size_t>(INT_MAX / 2) || !lua_checkstack(L, static_cast<int>(count) + 2)) {
        engine::log("ScriptHost::executeFunctionWithArgs: %zu arguments do not fit on the Lua stack", count);
        return 0;
    }
    const int top = PrepareForCall(handler);
    for (size_t i = 0; i < count; ++i) {
        const engine::ScriptValue& arg = args[i];
        switch (arg.kind()) {
            case engine::ScriptValue::Kind::Integer: Lua::Push<int>(L, arg.integer()); break;
            case engine::ScriptValue::Kind::Number: Lua::Push<double>(L, arg.number()); break;
            case engine::ScriptValue::Kind::Boolean: Lua::Push<bool>(L, arg.boolean()); break;
            case engine::ScriptValue::Kind::String: lua_pushlstring(L, arg.string(), arg.length()); break;
            case engine::ScriptValue::Kind::Object: bindings::PushScriptObject(L, arg.object()); break;
            case engine::ScriptValue::Kind::Nil: lua_pushnil(L); break;
        }
    }
    return DoCall(static_cast<int>(count), top);
}

int ScriptHost::executeTouchEvent(int handler, int eventType, engine::Touch* touch) {
    if (!touch) {
        engine::log("ScriptHost::executeTouchEvent: no touch");
        return 0;
    }
    const engine::Point location = touch->getLocation();
    return Call<int, int, int, float, float>(handler, eventType, location.x, location.y);
}

int ScriptHost::executeTouchesEvent(int handler, int eventType, const std::vector<engine::Touch*>& touches) {
    lua_State* L = m_state;
    constexpr size_t kValuesPerTouch = 5;
    // The stack must hold every argument; a huge set fails here instead of overflowing it.
    if (touches.size() > static_cast<size_t>(INT_MAX / 8) ||
        !lua_checkstack(L, static_cast<int>(touches.size() * kValuesPerTouch) + 4)) {
        engine::log("ScriptHost::executeTouchesEvent: %zu touches do not fit on the Lua stack", touches.size());
        return 0;
    }
    const int top = PrepareForCall(handler);
    int numArgs = 0;
    Lua::Push<int>(L, eventType);
    ++numArgs;
    for (engine::Touch* touch : touches) {
        if (!touch) continue;
        const engine::Point location = touch->getLocation();
        const engine::Point previous = touch->getPreviousLocation();
        Lua::Push<int>(L, touch->getId());
        Lua::Push<float>(L, location.x);
        Lua::Push<float>(L, location.y);
        Lua::Push<float>(L, previous.x);
        Lua::Push<float>(L, previous.y);
        numArgs += static_cast<int>(kValuesPerTouch);
    }
    lua_pushnil(L);
    ++numArgs;
    return DoCall(numArgs, top);
}

int ScriptHost::executeFunctionByRefID(int handler, int numArgs) {
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    if (numArgs < 0 || numArgs > top) {
        engine::log("ScriptHost::executeFunctionByRefID: %d arguments, %d values on the stack", numArgs, top);
        numArgs = numArgs < 0 ? 0 : top;
    }
    const int base = top - numArgs;
    int result = 0;
    tolua_get_function_by_refid(L, handler);
    if (lua_isfunction(L, -1) && lua_checkstack(L, numArgs + 1)) {
        // This older path does not use the host's error handler; its errors are logged with their trace.
        lua_pushcfunction(L, traceback);
        lua_insert(L, -2);
        const int messageHandler = lua_gettop(L) - 1;
        for (int i = 1; i <= numArgs; ++i) lua_pushvalue(L, base + i);
        const TimedCall timed(*this);
        if (lua_pcall(L, numArgs, 1, messageHandler) == 0) {
            if (lua_isnumber(L, -1)) {
                result = resultToInt(lua_tonumber(L, -1));
            } else if (lua_isboolean(L, -1)) {
                result = lua_toboolean(L, -1) ? 1 : 0;
            }
        } else {
            ReportError(lua_tostring(L, -1));
        }
    }
    lua_settop(L, base);
    return result;
}

// --- executing ---

int ScriptHost::executeString(const char* code) {
    if (!code) return 1;
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    pushErrorHandler();
    int status = luaL_loadstring(L, code);
    if (status == 0) {
        const TimedCall timed(*this);
        status = lua_pcall(L, 0, LUA_MULTRET, top + 1);
    } else {
        ReportError(lua_tostring(L, -1));
    }
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return status;
}

int ScriptHost::executeGlobalFunction(const char* name) {
    if (!name) return 0;
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    pushErrorHandler();
    lua_getglobal(L, name);
    return DoCall(0, top);
}

int ScriptHost::executeScriptFile(const char* path) {
    if (!path) return 1;
    lua_State* L = m_state;
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(path);
    if (!files->isFileExist(fullPath)) {
        engine::log("ScriptHost::executeScriptFile: no file %s", path);
        return 1;
    }
    const engine::FileData file = files->getFileData(fullPath);
    if (!file) return 1;
    logScriptSource(path, fullPath);
    const unsigned char* data = file.data();
    size_t size = file.size();
    skipByteOrderMark(data, size);
    const int top = lua_gettop(L);
    // Not the host's error handler (a script file runs outside the game's error handling), but the
    // failure is logged with its trace.
    lua_pushcfunction(L, traceback);
    const std::string chunkName = std::string("@") + path;
    int status = luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, chunkName.c_str());
    if (status == 0) {
        const TimedCall timed(*this);
        status = lua_pcall(L, 0, LUA_MULTRET, top + 1);
    }
    if (status != 0) ReportError(lua_tostring(L, -1));
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return status == 0 ? 0 : 1;
}

// --- the searcher and Log ---

namespace {

enum class SearchResult { kNotFound, kLoaded, kCompileError, kRefused };

// A module name that would reach outside the script folder: a leading "/" or a ".." part.
bool leavesScriptFolder(const std::string& name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The names a module is looked for under, in order: as given, then with its dots as folder separators.
std::vector<std::string> candidateNames(const std::string& name) {
    std::vector<std::string> names{name};
    if (name.find('.') != std::string::npos) {
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '.', '/');
        names.push_back(slashed);
    }
    return names;
}

// Compiles a script read from path (its "script/..." name, the chunk's name too), leaving the chunk or
// the error text on the stack.
SearchResult compileScript(lua_State* L, const engine::FileData& file, const std::string& path) {
    const unsigned char* data = file.data();
    size_t size = file.size();
    skipByteOrderMark(data, size);
    const std::string chunkName = "@" + path;
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, chunkName.c_str()) != 0) {
        lua_pushfstring(L, "error loading file %s :\n\t%s", path.c_str(), lua_tostring(L, -1));
        lua_remove(L, -2);
        return SearchResult::kCompileError;
    }
    return SearchResult::kLoaded;
}

// Leaves the compiled chunk, or the error text, on the stack. Kept apart from loader so that every
// C++ object here is destroyed before loader raises the Lua error (which unwinds by longjmp).
SearchResult searchScript(lua_State* L, const char* name) {
    if (leavesScriptFolder(name)) {
        engine::log("script: refused %s: the name leaves the script folder", name);
        return SearchResult::kRefused;
    }
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::vector<std::string> names = candidateNames(name);
    // A development folder comes first: it stands for the whole script/ folder.
    const std::string folder = AppSettings::scriptsFolder();
    if (!folder.empty()) {
        for (const std::string& candidate : names) {
            for (const char* extension : kScriptExtensions) {
                const std::string relative = candidate + extension;
                const std::string fullPath = folder + "/" + relative;
                if (!files->isFileExist(fullPath)) continue;
                const engine::FileData file = files->getFileData(fullPath);
                if (!file) continue;
                const std::string path = kScriptFolder + relative;
                engine::log("script: %s from folder %s", path.c_str(), folder.c_str());
                return compileScript(L, file, path);
            }
        }
    }
    for (const std::string& candidate : names) {
        for (const char* extension : kScriptExtensions) {
            const std::string path = kScriptFolder + candidate + extension;
            const std::string fullPath = files->fullPathForFilename(path);
            // Checked first: a failed read would show the engine's message box for a file that is
            // simply not there, and the next format or searcher may still find the module.
            if (!files->isFileExist(fullPath)) continue;
            const engine::FileData file = files->getFileData(fullPath);
            if (!file) continue;
            logScriptSource(path, fullPath);
            return compileScript(L, file, path);
        }
    }
    return SearchResult::kNotFound;
}

}  // namespace

int ScriptHost::loader(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    switch (searchScript(L, name)) {
        case SearchResult::kLoaded:
            return 1;
        case SearchResult::kCompileError:
            return lua_error(L);
        case SearchResult::kRefused:
        case SearchResult::kNotFound:
            break;
    }
    engine::log("can not load script %s", name);
    return 0;
}

int ScriptHost::_Log(lua_State* L) {
    switch (lua_type(L, 1)) {
        case LUA_TSTRING:
        case LUA_TNUMBER:
            engine::log("%s", lua_tostring(L, 1));
            break;
        case LUA_TNONE:
        case LUA_TNIL:
            engine::log("%s", "nil");
            break;
        case LUA_TBOOLEAN:
            engine::log("%s", lua_toboolean(L, 1) ? "true" : "false");
            break;
        default:
            engine::log("%s: %p", luaL_typename(L, 1), lua_topointer(L, 1));
            break;
    }
    return 0;
}

// --- the time bound ---

void ScriptHost::installHook(bool lineEvents) {
    const int mask = (lineEvents ? LUA_MASKLINE : 0) | (m_callTimeLimitMs > 0 ? LUA_MASKCOUNT : 0);
    lua_sethook(m_state, mask ? hook : nullptr, mask, (mask & LUA_MASKCOUNT) ? kInstructionsPerTimeCheck : 0);
}

void ScriptHost::hook(lua_State* L, lua_Debug* ar) {
    lua_pushlightuserdata(L, const_cast<char*>(&kHookHostKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* host = static_cast<ScriptHost*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (ar->event == LUA_HOOKCOUNT) {
        if (host) host->checkTimeBound(L, ar);
        return;
    }
    if (ar->event != LUA_HOOKLINE) return;
    // The time the debugger holds the script (stopped at a breakpoint) is not the script's.
    const auto start = std::chrono::steady_clock::now();
    DebugOnBreakpoint(L, ar);
    if (host && host->m_deadlineSet) host->m_deadline += std::chrono::steady_clock::now() - start;
}

// Raises the error by longjmp: nothing here may need a destructor.
void ScriptHost::checkTimeBound(lua_State* L, lua_Debug* ar) {
    // Lua that no host call started (a test's own lua_pcall, the debugger's set-up) is not bounded.
    if (m_callDepth == 0) return;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!m_deadlineSet) {
        m_deadline = now + std::chrono::milliseconds(m_callTimeLimitMs);
        m_deadlineSet = true;
        return;
    }
    if (now < m_deadline) return;
    // Once past, this thread checks before every instruction until the outermost call returns: a script
    // that catches the error with pcall fails again at its next instruction, and so on out to the host.
    // The position is the running function's (luaL_error would name its caller's from inside a hook).
    if (lua_gethookcount(L) != 1) {
        lua_sethook(L, lua_gethook(L), lua_gethookmask(L), 1);
        m_timedOut = true;
    }
    if (lua_getinfo(L, "Sl", ar) && ar->currentline > 0) {
        lua_pushfstring(L, "%s:%d: ", ar->short_src, ar->currentline);
    } else {
        lua_pushliteral(L, "");
    }
    lua_pushfstring(L, "script ran longer than %d ms", m_callTimeLimitMs);
    lua_concat(L, 2);
    lua_error(L);
}

// --- error traces ---

void ScriptHost::GetStackTrace(lua_State* L) {
    if (!lua_checkstack(L, 6)) return;
    const int top = lua_gettop(L);
    int thread = 0;
    int message = top;
    if (top >= 1 && lua_isthread(L, top)) {
        thread = top;
        message = top - 1;
    }
    if (message >= 1 && lua_isstring(L, message)) {
        lua_pushvalue(L, message);
    } else {
        lua_pushliteral(L, "(error object is not a string)");
    }
    const int text = lua_gettop(L);
    lua_getglobal(L, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "traceback");
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    int numArgs = 1;
    if (thread) {
        lua_pushvalue(L, thread);
        ++numArgs;
    }
    lua_pushvalue(L, text);
    if (lua_pcall(L, numArgs, 1, 0) == 0) {
        lua_remove(L, text);
    } else {
        lua_pop(L, 1);  // the traceback failed: the plain message stays
    }
}

int ScriptHost::LogStackTrace(lua_State* L) {
    const int top = lua_gettop(L);
    GetStackTrace(L);
    if (lua_gettop(L) > top) ReportError(lua_tostring(L, -1));
    lua_settop(L, top);
    return 0;
}

void ScriptHost::ReportError(const char* text) {
    engine::log("[LUA ERROR] %s", text ? text : "");
    engine::ScriptEngineManager::shared().countScriptError();
}

}  // namespace app
