// The SDK binding framework: turns a native function whose parameters and result are the publisher
// SDK's types into a Lua function that checks the script's arguments, converts them, keeps script
// callbacks alive until the SDK answers, delivers them later and converts results back.
//
// How a module registers its functions (once per Lua state, on the script thread):
//
//     VeskSDK::LuaBinding::OpenRegistry(L);          // the table of callback references
//     lua_newtable(L);
//     lua_pushcfunction(L, VeskSDK::LuaBinding::BindingFunc<&VeskSDK::isGuest>);
//     lua_setfield(L, -2, "isGuest");
//     lua_pushcfunction(L, VeskSDK::LuaBinding::PersistentFunc<&VeskSDK::Zeph::init>);
//     lua_setfield(L, -2, "ZephInit");
//
// BindingFunc<&f> accepts exactly f's parameter count (else prints "Binding function has wrong number of
// arguments: %d, was expecting %d" and returns nothing) and each argument's type (else returns nothing);
// a function without parameters ignores what it is given. Parameter and result types:
//   int, VeskAuthType, ZephMessageType  number or numeric text; its integer part, which must fit 32 bits
//   bool                                 boolean only
//   double                               (results only) number
//   std::string (by value or const&)     text, number (its text) or nil (empty text)
//   long long                            int64 table, decimal text or integral number, each taken
//                                        exactly; towards scripts an int64 table {str = "..."}
//   unsigned long long                   (results only) a number below 2^32, else an int64 table
//   JsonString                           nil (""), table (styled JSON of it) or JSON text; towards
//                                        scripts the parsed value (depth capped at kMaxJsonDepth)
//   VeskAuthInfo                         table ("type", "guestAuthData", "email", "passwd", "nickname")
//                                        or nil
//   PlatformIdInfo                       (results only) table of the six id texts
//   std::function<void(T...)>            function or nil: a callback for the SDK (below)
//
// Callbacks of one call share that call's argument set: the first delivery of any of them runs its
// script function (if any) and then frees the references of all of them, so later deliveries call
// nothing. The set is shared by the callback objects, so a late delivery never touches freed memory.
// PersistentFunc<&f> registers f's single callback outside any set: it is delivered every time.
// Deliveries reach scripts only inside a CallbackScope (the module's "updateCallbacks"); at any other time
// they are dropped with a log line.
#pragma once

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/json.h"
#include "sdk/records.h"

namespace VeskSDK {
namespace LuaBinding {

// --- the message handler of callback deliveries and the interpreter they use ---

// The process-wide message handler of script callbacks; NoopErrorHandler until set (nullptr restores it).
void SetErrorHandler(lua_CFunction handler);
lua_CFunction GetErrorHandler();
// Writes "LUA ERROR OCCURED: <message>" to the SDK's debug log.
int NoopErrorHandler(lua_State* L);

// The interpreter deliveries use: set only while a CallbackScope lives (scopes nest).
lua_State* CurrentState();
class CallbackScope {
public:
    explicit CallbackScope(lua_State* L);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    lua_State* m_previous;
};

// --- callback references ---

// The registry key of the table that maps reference numbers to script functions.
constexpr const char* kRefTableKey = "vesklua_refid_function_mapping";
// Puts a new empty reference table in the state's registry.
void OpenRegistry(lua_State* L);
// The next process-wide number (1, 2, 3, ..., never reused) for the function at index, or -1 when the
// value is not a function.
int lua_ref_function(lua_State* L, int index);
void lua_free_function(lua_State* L, int ref);
// Pushes the message handler and the referenced function (nil when there is none); returns the top before.
int PrepareForCall(lua_State* L, int ref);
// Calls the function above the message handler, when there is one, with the nargs values above it, in
// protected mode; the stack goes back to top.
void DoCall(lua_State* L, int nargs, int top);

// The callback references of one binding call.
class CallSet {
public:
    void add(int ref) { m_refs.push_back(ref); }
    bool released() const { return m_released; }
    // Frees every reference of the set, once.
    void release(lua_State* L);

private:
    std::vector<int> m_refs;
    bool m_released = false;
};
using CallSetPtr = std::shared_ptr<CallSet>;

// --- value conversions ---

constexpr const char* kInt64Metatable = "vesk_int64_lua_metatable";
// Arrays and objects deeper than this reach scripts as nil.
constexpr int kMaxJsonDepth = 64;

void pushInt64(lua_State* L, long long value);
void pushUInt64(lua_State* L, unsigned long long value);
// The "__tostring" of int64 tables: their "str" field.
int int64ConvertToLua(lua_State* L);
// An int64 table, a decimal text or an integral number in range; false for anything else.
bool toInt64(lua_State* L, int index, long long& out);
// A number (or numeric text) whose integer part fits an int.
bool toInt(lua_State* L, int index, int& out);
void pushJson(lua_State* L, const Json::Value& value);
// Parses the text with the SDK's parser and pushes the value (nil when it does not parse).
void pushJsonText(lua_State* L, const std::string& text);
// A table's own members as a JSON object: texts and numbers as JSON strings (numbers in their Lua text
// form), booleans as JSON booleans, tables as nested objects up to kMaxJsonDepth; other values are left out.
Json::Value tableToJson(lua_State* L, int index);
VeskAuthInfo toAuthInfo(lua_State* L, int index);
void pushPlatformIds(lua_State* L, const PlatformIdInfo& ids);
// Writes a diagnostic line to the SDK's debug log.
void logLine(const char* message, int argument);

template <typename T, typename Enable = void>
struct LuaType;

template <>
struct LuaType<int> {
    static bool check(lua_State* L, int i) {
        int value;
        if (!lua_isnumber(L, i)) return false;
        if (toInt(L, i, value)) return true;
        logLine("Binding function argument %d does not fit an integer", i);
        return false;
    }
    static int pop(lua_State* L, int i, const CallSetPtr&) {
        int value = 0;
        toInt(L, i, value);
        return value;
    }
    static void push(lua_State* L, int value) { lua_pushnumber(L, value); }
};

template <typename E>
struct LuaType<E, std::enable_if_t<std::is_enum<E>::value>> {
    static bool check(lua_State* L, int i) { return LuaType<int>::check(L, i); }
    static E pop(lua_State* L, int i, const CallSetPtr& set) { return static_cast<E>(LuaType<int>::pop(L, i, set)); }
    static void push(lua_State* L, E value) { lua_pushnumber(L, static_cast<int>(value)); }
};

template <>
struct LuaType<bool> {
    static bool check(lua_State* L, int i) { return lua_isboolean(L, i); }
    static bool pop(lua_State* L, int i, const CallSetPtr&) { return lua_toboolean(L, i) != 0; }
    static void push(lua_State* L, bool value) { lua_pushboolean(L, value); }
};

template <>
struct LuaType<double> {
    static void push(lua_State* L, double value) { lua_pushnumber(L, value); }
};

template <>
struct LuaType<std::string> {
    static bool check(lua_State* L, int i) { return lua_isstring(L, i) || lua_isnil(L, i); }
    static std::string pop(lua_State* L, int i, const CallSetPtr&) {
        size_t length = 0;
        const char* text = lua_isnil(L, i) ? nullptr : lua_tolstring(L, i, &length);
        return text ? std::string(text, length) : std::string();
    }
    static void push(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }
};

template <>
struct LuaType<long long> {
    static bool check(lua_State* L, int i) {
        const int type = lua_type(L, i);
        if (type != LUA_TTABLE && type != LUA_TSTRING && type != LUA_TNUMBER) return false;
        long long value;
        if (toInt64(L, i, value)) return true;
        logLine("Binding function argument %d is not a 64-bit integer", i);
        return false;
    }
    static long long pop(lua_State* L, int i, const CallSetPtr&) {
        long long value = 0;
        toInt64(L, i, value);
        return value;
    }
    static void push(lua_State* L, long long value) { pushInt64(L, value); }
};

template <>
struct LuaType<unsigned long long> {
    static void push(lua_State* L, unsigned long long value) { pushUInt64(L, value); }
};

template <>
struct LuaType<JsonString> {
    static bool check(lua_State* L, int i) { return lua_isnil(L, i) || lua_istable(L, i) || lua_isstring(L, i); }
    static JsonString pop(lua_State* L, int i, const CallSetPtr&) {
        if (lua_istable(L, i)) return JsonString{Json::toStyledString(tableToJson(L, i))};
        return JsonString{LuaType<std::string>::pop(L, i, nullptr)};
    }
    static void push(lua_State* L, const JsonString& value) { pushJsonText(L, value.text); }
};

template <>
struct LuaType<VeskAuthInfo> {
    static bool check(lua_State* L, int i) { return lua_istable(L, i) || lua_isnil(L, i); }
    static VeskAuthInfo pop(lua_State* L, int i, const CallSetPtr&) { return toAuthInfo(L, i); }
};

template <>
struct LuaType<PlatformIdInfo> {
    static void push(lua_State* L, const PlatformIdInfo& ids) { pushPlatformIds(L, ids); }
};

// Runs one delivery of a callback (set is null for persistent registrations).
template <typename... Args>
void Deliver(const CallSetPtr& set, int ref, const Args&... args) {
    lua_State* L = CurrentState();
    if (!L) {
        logLine("SDK callback %d delivered outside updateCallbacks; dropped", ref);
        return;
    }
    if (set && set->released()) return;
    if (ref != -1) {
        const int top = PrepareForCall(L, ref);
        lua_checkstack(L, static_cast<int>(sizeof...(Args)) + 1);
        (LuaType<std::decay_t<Args>>::push(L, args), ...);
        DoCall(L, static_cast<int>(sizeof...(Args)), top);
    }
    if (set) set->release(L);
}

template <typename... Args>
struct LuaType<std::function<void(Args...)>> {
    using Callback = std::function<void(Args...)>;
    static bool check(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnil(L, i); }
    static Callback pop(lua_State* L, int i, const CallSetPtr& set) {
        const int ref = lua_ref_function(L, i);
        if (ref != -1) set->add(ref);
        return [set, ref](Args... args) { Deliver(set, ref, args...); };
    }
    static Callback persistent(lua_State* L, int i) {
        const int ref = lua_ref_function(L, i);
        return [ref](Args... args) { Deliver(CallSetPtr(), ref, args...); };
    }
};

namespace detail {

template <typename R, typename Call>
int callAndPush(lua_State* L, Call&& call) {
    if constexpr (std::is_void<R>::value) {
        call();
        return 0;
    } else {
        const std::decay_t<R> result = call();
        lua_checkstack(L, 2);
        LuaType<std::decay_t<R>>::push(L, result);
        return 1;
    }
}

template <typename F>
struct Binder;

template <typename R, typename... A>
struct Binder<R (*)(A...)> {
    static constexpr int kCount = static_cast<int>(sizeof...(A));

    static bool checkArgs(lua_State* L) {
        if (!L) return false;
        const int given = lua_gettop(L);
        if (given != kCount) {
            std::printf("Binding function has wrong number of arguments: %d, was expecting %d\n", given, kCount);
            std::fflush(stdout);
            return false;
        }
        int i = 0;
        return (LuaType<std::decay_t<A>>::check(L, ++i) && ...);
    }

    template <R (*Fn)(A...), size_t... I>
    static int invoke(lua_State* L, std::index_sequence<I...>) {
        const CallSetPtr set = std::make_shared<CallSet>();
        // Braced initialisation converts left to right, so callbacks are numbered in parameter order.
        std::tuple<std::decay_t<A>...> values{LuaType<std::decay_t<A>>::pop(L, static_cast<int>(I) + 1, set)...};
        return callAndPush<R>(L, [&values] { return Fn(std::get<I>(values)...); });
    }

    template <R (*Fn)(A...)>
    static int run(lua_State* L) {
        if constexpr (sizeof...(A) == 0) {
            return callAndPush<R>(L, [] { return Fn(); });
        } else {
            if (!checkArgs(L)) return 0;
            return invoke<Fn>(L, std::index_sequence_for<A...>{});
        }
    }
};

template <typename F>
struct Registrar;

template <typename Callback>
struct Registrar<void (*)(Callback)> {
    template <void (*Fn)(Callback)>
    static int run(lua_State* L) {
        Fn(LuaType<std::decay_t<Callback>>::persistent(L, 1));
        return 0;
    }
};

}  // namespace detail

// The Lua function of a native function (see the top of this file).
template <auto Fn>
int BindingFunc(lua_State* L) {
    return detail::Binder<decltype(Fn)>::template run<Fn>(L);
}

// The Lua function of a persistent registration: takes its first argument as the callback (anything but
// a function gives one that calls nothing), checks nothing else and never frees the reference.
template <auto Fn>
int PersistentFunc(lua_State* L) {
    return detail::Registrar<decltype(Fn)>::template run<Fn>(L);
}

}  // namespace LuaBinding
}  // namespace VeskSDK
