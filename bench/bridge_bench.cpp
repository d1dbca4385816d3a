// A device-services call's round trip, Lua -> C++ -> Java -> C++ -> Lua (VeskFriends.IsPermissionGranted
// from a script), against a bare JNI static call of the same shape, (String)Z, that does the same Java work.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "bindings/device_services.h"
#include "bridge/vesk_friends.h"
#include "engine/jni_helper.h"
#include "ratio_reporter.h"

namespace {

JNIEnv* g_env = nullptr;

bool startJvm() {
    std::string classPath = std::string("-Djava.class.path=") + GAME_BENCH_CLASS_PATH;
    JavaVMOption options[1];
    options[0].optionString = classPath.data();
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    JavaVM* vm = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&g_env), &args) != JNI_OK) return false;
    engine::JniHelper::setJavaVM(vm);
    return true;
}

// Baseline: the string made and freed, the static method called, its flag read; class and method found once.
void BM_BareJniStaticCall(benchmark::State& state) {
    jclass cls = g_env->FindClass("BridgeBenchTarget");
    jmethodID method = cls ? g_env->GetStaticMethodID(cls, "isPermissionGranted", "(Ljava/lang/String;)Z") : nullptr;
    if (!method) {
        state.SkipWithError("no BridgeBenchTarget class");
        return;
    }
    bool granted = false;
    for (auto _ : state) {
        jstring permission = g_env->NewStringUTF("CAMERA");
        granted = g_env->CallStaticBooleanMethod(cls, method, permission) == JNI_TRUE;
        g_env->DeleteLocalRef(permission);
        benchmark::DoNotOptimize(granted);
    }
    g_env->DeleteLocalRef(cls);
}

// The script's call: the table function looked up and called with a text, its boolean result read.
void BM_BridgeRoundTrip(benchmark::State& state) {
    bindings::VeskFriendsLua module;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    module.VeskFriendsLuaInit(L, nullptr);
    luaL_loadstring(L, "local f = VeskFriends.IsPermissionGranted return function() return f('CAMERA') end");
    lua_call(L, 0, 1);
    const int call = luaL_ref(L, LUA_REGISTRYINDEX);
    bool granted = false;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, call);
        lua_call(L, 0, 1);
        granted = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        benchmark::DoNotOptimize(granted);
    }
    lua_close(L);
}

BENCHMARK(BM_BareJniStaticCall);
BENCHMARK(BM_BridgeRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    if (!startJvm()) {
        std::fprintf(stderr, "bridge_bench: cannot start the JVM\n");
        return 1;
    }
    // The Java classes are found on this thread, as the GL thread does at start.
    bridge::VeskFriendsInit(nullptr);
    return bench::runWithRatios(argc, argv, {{"BM_BridgeRoundTrip", "BM_BareJniStaticCall"}});
}
