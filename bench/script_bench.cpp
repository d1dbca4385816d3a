// Script handler calls: ScriptHost::Call against a bare lua_pcall of the same Lua function, and a handler
// that loops, under the host's time bound against a host without it.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "app/app_settings.h"
#include "app/script_host.h"
#include "bindings/tolua_runtime.h"
#include "engine/ref.h"
#include "ratio_reporter.h"

namespace {

// What a per-frame handler typically does: a little arithmetic on its argument.
const char* const kHandler = "local total = 0 return function(n) total = total + n return n + 1 end";

// Some 10,000 instructions a call: the time bound's hook looks at the clock ten times in each.
const char* const kLoopingHandler = "return function(n) local s = 0 for i = 1, 5000 do s = s + i end return n + 1 end";

struct HostWithHandler {
    app::ScriptHost* host = nullptr;
    int handler = 0;

    // timeLimitMs < 0: the setting as it stands (5 s unless the environment says otherwise).
    explicit HostWithHandler(const char* code = kHandler, int timeLimitMs = -1) {
        if (timeLimitMs >= 0) app::AppSettings::setScriptTimeLimitMs(timeLimitMs);
        host = app::ScriptHost::create();
        app::AppSettings::resetToEnvironment();
        host->retain();
        engine::AutoreleasePool::shared().drain();
        lua_State* L = host->getLuaState();
        luaL_loadstring(L, code);
        lua_call(L, 0, 1);
        handler = tolua_ref_function(L, -1, 0);
        lua_pop(L, 1);
    }
    ~HostWithHandler() { host->release(); }
};

// Baseline: the same function and the same message handler from registry references, called with
// lua_pcall, the result read and the stack reset by hand.
void BM_RawPcall(benchmark::State& state) {
    HostWithHandler setup;
    lua_State* L = setup.host->getLuaState();
    tolua_get_function_by_refid(L, setup.handler);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, setup.host->GetErrorHandler());
    const int errorHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    int n = 0;
    for (auto _ : state) {
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, errorHandlerRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, n);
        int result = 0;
        if (lua_pcall(L, 1, 1, top + 1) == 0) result = static_cast<int>(lua_tointeger(L, -1));
        lua_settop(L, top);
        benchmark::DoNotOptimize(n = result);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    luaL_unref(L, LUA_REGISTRYINDEX, errorHandlerRef);
}
BENCHMARK(BM_RawPcall);

void BM_HandlerCall(benchmark::State& state) {
    HostWithHandler setup;
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = setup.host->Call<int, int, int>(setup.handler, n));
}
BENCHMARK(BM_HandlerCall);

void BM_LoopingHandlerCall(benchmark::State& state) {
    HostWithHandler setup(kLoopingHandler);
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = setup.host->Call<int, int, int>(setup.handler, n));
}
BENCHMARK(BM_LoopingHandlerCall);

void BM_LoopingHandlerCallUnbounded(benchmark::State& state) {
    HostWithHandler setup(kLoopingHandler, 0);
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = setup.host->Call<int, int, int>(setup.handler, n));
}
BENCHMARK(BM_LoopingHandlerCallUnbounded);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {{"BM_HandlerCall", "BM_RawPcall"},
                                             {"BM_LoopingHandlerCall", "BM_LoopingHandlerCallUnbounded"}});
}
