// Crash capture placeholder until crash capture lands: no handler is installed and no minidump or report
// file is written; a script error's call stack still reaches the caller, and the log, so nothing is lost.
#include "crash/crash_capture.h"

#include <lua.hpp>

#include "app/script_host.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/script_engine.h"

namespace crash {

namespace {
constexpr const char* kNoLuaCallStack = "(native crash but cannot retrieve Lua callstack)";
}  // namespace

std::string CrashDumpUtils::GetDumpPath() { return engine::FileUtils::getInstance()->getWritablePath() + "dumps"; }

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor&, FilterCallback, MinidumpCallback, void*, bool, int) {}

bool dumpCallback(const MinidumpDescriptor&, void* context, bool succeeded) {
    std::string callStack;
    if (engine::ScriptEngine* host = engine::ScriptEngineManager::shared().currentEngine()) {
        lua_State* L = host->getLuaState();
        // The error may have been raised inside a coroutine: trace the innermost one.
        while (L && lua_type(L, -1) == LUA_TTHREAD) L = lua_tothread(L, -1);
        if (L) {
            if (!context) lua_pushstring(L, "native crash");
            app::ScriptHost::GetStackTrace(L);
            if (lua_type(L, -1) == LUA_TSTRING) callStack = lua_tostring(L, -1);
            lua_pop(L, 1);
            if (!context) lua_pop(L, 1);
        }
    }
    if (callStack.empty()) callStack = kNoLuaCallStack;
    engine::log("[LUA ERROR] %s", callStack.c_str());
    if (context) *static_cast<std::string*>(context) = callStack;
    return succeeded;
}

void UpdateLuaDumpReportDefaultInfo() {}

std::string WriteErrorMinidump(const std::string& dumpPath) {
    std::string callStack;
    dumpCallback(MinidumpDescriptor(dumpPath), &callStack, false);
    return callStack;
}

}  // namespace crash
