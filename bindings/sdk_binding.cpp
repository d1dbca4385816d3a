// The SDK binding framework's state and conversions: the message handler, the current interpreter, the
// callback reference table, int64 tables and JSON both ways.
#include "bindings/sdk_binding.h"

#include <cerrno>
#include <cstdlib>

#include "sdk/platform_dependencies.h"

namespace VeskSDK {
namespace LuaBinding {

namespace {

lua_CFunction s_errorHandler = nullptr;
lua_State* s_currentState = nullptr;
// Process-wide, so a number never names a function of another (or a later) Lua state.
int s_lastRef = 0;

// A whole decimal 64-bit integer (optional minus sign, digits only).
bool parseInt64(const char* text, long long& out) {
    if (!text || !*text) return false;
    const char* p = (*text == '-') ? text + 1 : text;
    if (!*p) return false;
    for (const char* c = p; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = value;
    return true;
}

void pushJsonValue(lua_State* L, const Json::Value& value, int depth, bool& capped) {
    lua_checkstack(L, 4);
    switch (value.type()) {
        case Json::Type::Null: lua_pushnil(L); return;
        case Json::Type::Bool: lua_pushboolean(L, value.asBool()); return;
        case Json::Type::Int: {
            const long long v = value.asInt();
            if (v >= INT_MIN && v <= static_cast<long long>(UINT_MAX)) {
                lua_pushnumber(L, static_cast<lua_Number>(v));
            } else {
                pushInt64(L, v);
            }
            return;
        }
        case Json::Type::UInt: pushUInt64(L, value.asUInt()); return;
        case Json::Type::Real: lua_pushnumber(L, value.asReal()); return;
        case Json::Type::String: lua_pushlstring(L, value.asString().data(), value.asString().size()); return;
        case Json::Type::Array:
        case Json::Type::Object: break;
    }
    if (depth >= kMaxJsonDepth) {
        capped = true;
        lua_pushnil(L);
        return;
    }
    if (value.type() == Json::Type::Array) {
        lua_createtable(L, static_cast<int>(value.size()), 0);
        int index = 0;
        for (const Json::Value& element : value.elements()) {
            pushJsonValue(L, element, depth + 1, capped);
            lua_rawseti(L, -2, ++index);
        }
        return;
    }
    lua_createtable(L, 0, static_cast<int>(value.size()));
    for (const auto& member : value.members()) {
        lua_pushlstring(L, member.first.data(), member.first.size());
        pushJsonValue(L, member.second, depth + 1, capped);
        lua_rawset(L, -3);
    }
}

Json::Value tableToJsonAt(lua_State* L, int index, int depth) {
    Json::Value object = Json::Value::object();
    lua_checkstack(L, 6);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // A copy of the key, so lua_tostring never changes the key lua_next goes on from.
        std::string name;
        lua_pushvalue(L, -2);
        const int keyType = lua_type(L, -1);
        if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER) {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            name.assign(text, length);
        } else if (keyType == LUA_TBOOLEAN) {
            name = lua_toboolean(L, -1) ? "true" : "false";
        }
        lua_pop(L, 1);
        if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER || keyType == LUA_TBOOLEAN) {
            const int valueIndex = lua_gettop(L);
            switch (lua_type(L, valueIndex)) {
                case LUA_TSTRING:
                case LUA_TNUMBER: {
                    // Numbers travel in their text form, as the SDK's servers expect.
                    lua_pushvalue(L, valueIndex);
                    size_t length = 0;
                    const char* text = lua_tolstring(L, -1, &length);
                    object.set(name, Json::Value(std::string(text, length)));
                    lua_pop(L, 1);
                    break;
                }
                case LUA_TBOOLEAN: object.set(name, Json::Value(lua_toboolean(L, valueIndex) != 0)); break;
                case LUA_TTABLE:
                    if (depth + 1 < kMaxJsonDepth) object.set(name, tableToJsonAt(L, valueIndex, depth + 1));
                    break;
                default: break;
            }
        }
        lua_pop(L, 1);
    }
    return object;
}

// A text field of a table, or "" when it is absent or not a text.
std::string textField(lua_State* L, int index, const char* name) {
    lua_getfield(L, index, name);
    std::string text;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        text.assign(value, length);
    }
    lua_pop(L, 1);
    return text;
}

}  // namespace

void SetErrorHandler(lua_CFunction handler) { s_errorHandler = handler; }

lua_CFunction GetErrorHandler() { return s_errorHandler ? s_errorHandler : NoopErrorHandler; }

int NoopErrorHandler(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    PlatformDependencies::debugLog("LUA ERROR OCCURED: %s", message ? message : "");
    return 0;
}

lua_State* CurrentState() { return s_currentState; }

CallbackScope::CallbackScope(lua_State* L) : m_previous(s_currentState) { s_currentState = L; }

CallbackScope::~CallbackScope() { s_currentState = m_previous; }

void OpenRegistry(lua_State* L) {
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kRefTableKey);
}

int lua_ref_function(lua_State* L, int index) {
    if (!lua_isfunction(L, index)) return -1;
    if (s_lastRef == INT_MAX) {
        logLine("SDK callback references used up (%d)", s_lastRef);
        return -1;
    }
    const int absolute = index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
    lua_checkstack(L, 3);
    lua_getfield(L, LUA_REGISTRYINDEX, kRefTableKey);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        OpenRegistry(L);
        lua_getfield(L, LUA_REGISTRYINDEX, kRefTableKey);
    }
    const int ref = ++s_lastRef;
    lua_pushvalue(L, absolute);
    lua_rawseti(L, -2, ref);
    lua_pop(L, 1);
    return ref;
}

void lua_free_function(lua_State* L, int ref) {
    if (ref == -1) return;
    lua_checkstack(L, 2);
    lua_getfield(L, LUA_REGISTRYINDEX, kRefTableKey);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_rawseti(L, -2, ref);
    }
    lua_pop(L, 1);
}

int PrepareForCall(lua_State* L, int ref) {
    const int top = lua_gettop(L);
    lua_checkstack(L, 4);
    lua_pushcfunction(L, GetErrorHandler());
    lua_getfield(L, LUA_REGISTRYINDEX, kRefTableKey);
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, ref);
        lua_remove(L, -2);
    } else {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return top;
}

void DoCall(lua_State* L, int nargs, int top) {
    if (lua_isfunction(L, top + 2)) lua_pcall(L, nargs, 1, top + 1);
    lua_settop(L, top);
}

void CallSet::release(lua_State* L) {
    if (m_released) return;
    m_released = true;
    for (const int ref : m_refs) lua_free_function(L, ref);
    m_refs.clear();
}

void pushInt64(lua_State* L, long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    lua_checkstack(L, 4);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, text);
    lua_setfield(L, -2, "str");
    if (luaL_newmetatable(L, kInt64Metatable)) {
        lua_pushcfunction(L, int64ConvertToLua);
        lua_setfield(L, -2, "__tostring");
    }
    lua_setmetatable(L, -2);
}

void pushUInt64(lua_State* L, unsigned long long value) {
    if ((value >> 32) == 0) {
        lua_pushnumber(L, static_cast<lua_Number>(value));
        return;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%llu", value);
    pushInt64(L, 0);
    lua_pushstring(L, text);
    lua_setfield(L, -2, "str");
}

int int64ConvertToLua(lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    lua_getfield(L, 1, "str");
    return 1;
}

bool toInt64(lua_State* L, int index, long long& out) {
    switch (lua_type(L, index)) {
        case LUA_TTABLE: {
            lua_getfield(L, index, "str");
            const bool ok = lua_type(L, -1) == LUA_TSTRING && parseInt64(lua_tostring(L, -1), out);
            lua_pop(L, 1);
            return ok;
        }
        case LUA_TSTRING: return parseInt64(lua_tostring(L, index), out);
        case LUA_TNUMBER: {
            const lua_Number number = lua_tonumber(L, index);
            // 2^63 is exact as a double; every integral double below it converts exactly.
            if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return false;
            if (std::floor(number) != number) return false;
            out = static_cast<long long>(number);
            return true;
        }
        default: return false;
    }
}

bool toInt(lua_State* L, int index, int& out) {
    const lua_Number number = std::trunc(lua_tonumber(L, index));
    if (!(number >= INT_MIN && number <= INT_MAX)) return false;
    out = static_cast<int>(number);
    return true;
}

void pushJson(lua_State* L, const Json::Value& value) {
    bool capped = false;
    pushJsonValue(L, value, 0, capped);
    if (capped) logLine("JSON nested deeper than %d levels reached the script as nil", kMaxJsonDepth);
}

void pushJsonText(lua_State* L, const std::string& text) {
    Json::Value value;
    Json::parseJson(text, value);
    pushJson(L, value);
}

Json::Value tableToJson(lua_State* L, int index) {
    const int absolute = index > 0 ? index : lua_gettop(L) + index + 1;
    return tableToJsonAt(L, absolute, 0);
}

VeskAuthInfo toAuthInfo(lua_State* L, int index) {
    VeskAuthInfo auth;
    if (!lua_istable(L, index)) return auth;
    const int absolute = index > 0 ? index : lua_gettop(L) + index + 1;
    lua_getfield(L, absolute, "type");
    int type = VeskAuthType_None;
    if (lua_type(L, -1) != LUA_TNUMBER || !toInt(L, -1, type)) type = VeskAuthType_None;
    lua_pop(L, 1);
    switch (type) {
        case VeskAuthType_Guest:
            auth.authType = VeskAuthType_Guest;
            auth.guestAuthData = textField(L, absolute, "guestAuthData");
            break;
        case VeskAuthType_VeskFriends:
            auth.authType = VeskAuthType_VeskFriends;
            auth.email = textField(L, absolute, "email");
            auth.passwd = textField(L, absolute, "passwd");
            auth.nickname = textField(L, absolute, "nickname");
            break;
        case VeskAuthType_Kakao:
        case VeskAuthType_Facebook:
        case VeskAuthType_GooglePlus:
        case VeskAuthType_Naver:
        case VeskAuthType_Twitter: auth.authType = static_cast<VeskAuthType>(type); break;
        default: break;
    }
    return auth;
}

void pushPlatformIds(lua_State* L, const PlatformIdInfo& ids) {
    lua_checkstack(L, 3);
    lua_createtable(L, 0, 6);
    const std::pair<const char*, const std::string*> fields[] = {
        {"veskfriendsId", &ids.veskfriendsId}, {"kakaoId", &ids.kakaoId},     {"facebookId", &ids.facebookId},
        {"googleplusId", &ids.googleplusId},   {"naverId", &ids.naverId},     {"twitterId", &ids.twitterId},
    };
    for (const auto& field : fields) {
        lua_pushlstring(L, field.second->data(), field.second->size());
        lua_setfield(L, -2, field.first);
    }
}

void logLine(const char* message, int argument) { PlatformDependencies::debugLog(message, argument); }

}  // namespace LuaBinding
}  // namespace VeskSDK
