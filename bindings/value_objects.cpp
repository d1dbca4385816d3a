// Colours and blend functions as typed objects.
#include "value_objects.h"

#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "value_tables.h"

namespace bindings {
namespace {

// Turns a relative index into one that still names the same slot after further pushes: with five
// values on the stack, -1 becomes 5. Positive indices and pseudo-indices (LUA_REGISTRYINDEX and
// below) are returned unchanged.
int absoluteIndex(lua_State* L, int index) {
    return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// Ties a C++ type to its Lua class name, the one name used for registering, pushing, type checks
// and error texts. The general template has no body, so using a type without a specialization does
// not compile.
template <typename T>
struct Traits;
template <>
struct Traits<engine::Color3B> {
    static constexpr const char* kName = "Color3B";
};
template <>
struct Traits<engine::Color4B> {
    static constexpr const char* kName = "Color4B";
};
template <>
struct Traits<engine::Color4F> {
    static constexpr const char* kName = "Color4F";
};
template <>
struct Traits<engine::BlendFunc> {
    static constexpr const char* kName = "BlendFunc";
};

// tolua_isusertype accepts nil as well, so the userdata test is needed to keep nil out. A deleted
// value still passes, because destroy clears its pointer but leaves its metatable; isLiveObject
// excludes that case.
template <typename T>
bool isObject(lua_State* L, int index) {
    tolua_Error ignored;
    return lua_isuserdata(L, index) && tolua_isusertype(L, index, Traits<T>::kName, 0, &ignored);
}

// The value behind an object argument, nullptr for a deleted one.
template <typename T>
T* objectAt(lua_State* L, int index) {
    return static_cast<T*>(tolua_tousertype(L, index, nullptr));
}

// An object that was not deleted: the only kind an argument may be.
template <typename T>
bool isLiveObject(lua_State* L, int index) {
    return isObject<T>(L, index) && objectAt<T>(L, index) != nullptr;
}

// Puts a copy on the heap and makes Lua its owner: tolua_register_gc records the address in the
// registry's tolua_gc table, through which collecting the value leads to collect<T>. Without that
// record the copy would never be freed.
template <typename T>
void pushObject(lua_State* L, const T& value) {
    tolua_pushusertype(L, new T(value), Traits<T>::kName);
    tolua_register_gc(L, lua_gettop(L));
}

// Numbers of a field or a constructor argument: bytes are clamped to 0–255, floats read as given,
// GL enums as non-negative integers.
uint8_t toByte(lua_Number value) {
    // Written as a negation so that NaN, for which every comparison is false, becomes 0 along with
    // the negative numbers. Both limits are handled before the cast, which then only drops the
    // fraction: 300 gives 255, 127.9 gives 127.
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value);
}
// Chooses the conversion from the field's type at compile time, so the setters and the blend
// function readers share one rule.
template <typename F>
F toField(lua_Number value) {
    if constexpr (std::is_same<F, uint8_t>::value) {
        return toByte(value);
    } else if constexpr (std::is_floating_point<F>::value) {
        return static_cast<F>(value);
    } else {
        // Negative, NaN and infinite input becomes 0 and a fraction is cut off: 770.5 gives 770.
        return value > 0 && std::isfinite(value) ? static_cast<F>(value) : 0;
    }
}

// luaL_error does not return, so callers may dereference the result without a test of their own.
template <typename T>
T* selfOrError(lua_State* L, const char* field) {
    T* self = objectAt<T>(L, 1);
    if (!self) luaL_error(L, "%s.%s: the value was deleted", Traits<T>::kName, field);
    return self;
}

// The member is a template argument, so each field gets its own pair of plain functions that Lua
// can call. The field's name travels as upvalue 1 and serves only the error message.
template <typename T, typename F, F T::*member>
struct Field {
    static int get(lua_State* L) {
        T* self = selfOrError<T>(L, lua_tostring(L, lua_upvalueindex(1)));
        lua_pushnumber(L, static_cast<lua_Number>(self->*member));
        return 1;
    }
    static int set(lua_State* L) {
        T* self = selfOrError<T>(L, lua_tostring(L, lua_upvalueindex(1)));
        // A setter receives the object and the new value, hence argument 2. A value that is not a
        // number raises an error before the field is touched.
        self->*member = toField<F>(luaL_checknumber(L, 2));
        return 0;
    }
};

// Fills the fields from the constructor's arguments 2.. (argument 1 is the class); absent ones keep T's default.
template <typename T>
void fillFromArguments(lua_State* L, T& value);
// Each argument is tested on its own, so a nil in the middle skips just that field: Color3B(nil,
// 10) sets g to 10 and leaves r and b at their defaults.
template <>
void fillFromArguments(lua_State* L, engine::Color3B& c) {
    if (!lua_isnoneornil(L, 2)) c.r = toByte(luaL_checknumber(L, 2));
    if (!lua_isnoneornil(L, 3)) c.g = toByte(luaL_checknumber(L, 3));
    if (!lua_isnoneornil(L, 4)) c.b = toByte(luaL_checknumber(L, 4));
}
template <>
void fillFromArguments(lua_State* L, engine::Color4B& c) {
    if (!lua_isnoneornil(L, 2)) c.r = toByte(luaL_checknumber(L, 2));
    if (!lua_isnoneornil(L, 3)) c.g = toByte(luaL_checknumber(L, 3));
    if (!lua_isnoneornil(L, 4)) c.b = toByte(luaL_checknumber(L, 4));
    if (!lua_isnoneornil(L, 5)) c.a = toByte(luaL_checknumber(L, 5));
}
// Unlike the byte colours, these components are not clamped: 2.5 stays 2.5.
template <>
void fillFromArguments(lua_State* L, engine::Color4F& c) {
    if (!lua_isnoneornil(L, 2)) c.r = static_cast<float>(luaL_checknumber(L, 2));
    if (!lua_isnoneornil(L, 3)) c.g = static_cast<float>(luaL_checknumber(L, 3));
    if (!lua_isnoneornil(L, 4)) c.b = static_cast<float>(luaL_checknumber(L, 4));
    if (!lua_isnoneornil(L, 5)) c.a = static_cast<float>(luaL_checknumber(L, 5));
}
template <>
void fillFromArguments(lua_State* L, engine::BlendFunc& f) {
    if (!lua_isnoneornil(L, 2)) f.src = toField<GLenum>(luaL_checknumber(L, 2));
    if (!lua_isnoneornil(L, 3)) f.dst = toField<GLenum>(luaL_checknumber(L, 3));
}

// new, new_local and calling the class: all give a collected value (nothing else could own a copy).
template <typename T>
int construct(lua_State* L) {
    // Upvalue 1 is the class table stored by registerClass. The comparison catches a dot written
    // for a colon: in Color3B.new(255, 0, 0) the 255 would otherwise stand in the class's place
    // and shift every component by one.
    if (!lua_rawequal(L, 1, lua_upvalueindex(1))) {
        return luaL_error(L, "%s: call it on the class (%s:new(...) or %s(...))", Traits<T>::kName,
                          Traits<T>::kName, Traits<T>::kName);
    }
    // The value is filled as a local first, so a bad argument raises its error before there is a
    // heap copy to leak.
    T value;
    fillFromArguments(L, value);
    pushObject(L, value);
    return 1;
}

// The collector handed to tolua_cclass. In a value emptied by destroy the pointer is nullptr, and
// delete then does nothing.
template <typename T>
int collect(lua_State* L) {
    delete objectAt<T>(L, 1);
    return 0;
}

// Frees the copy now; the value is left pointing at nothing.
template <typename T>
int destroy(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return 0;
    if (!isObject<T>(L, 1)) return luaL_error(L, "%s:delete: argument #1 is not a %s", Traits<T>::kName, Traits<T>::kName);
    T* self = objectAt<T>(L, 1);
    // A second delete of the same value ends here without an error.
    if (!self) return 0;
    // Takes the address out of tolua_gc, so that collecting the emptied value later does not free
    // the same memory again.
    lua_pushstring(L, "tolua_gc");
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, self);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // A later copy at the same address must get a value of its own, not this one.
    luaL_getmetatable(L, Traits<T>::kName);
    lua_pushstring(L, "tolua_ubox");
    lua_rawget(L, -2);
    // The class may have no tolua_ubox table of its own; the one in the registry is used then.
    // Either way one value replaces the lookup result, so the final pop of two removes it and the
    // metatable.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushstring(L, "tolua_ubox");
        lua_rawget(L, LUA_REGISTRYINDEX);
    }
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, self);
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 2);
    *static_cast<void**>(lua_touserdata(L, 1)) = nullptr;
    // Freed last, once neither table nor the value itself holds the address.
    delete self;
    return 0;
}

// Works in two stages: tolua++ first creates the class with its collector and delete, then the
// constructors and field accessors are written straight into the class's metatable. The second
// stage relies on the first, since it looks that table up by name.
template <typename T>
void registerClass(lua_State* L, std::initializer_list<std::pair<const char*, std::pair<lua_CFunction, lua_CFunction>>> fields) {
    tolua_usertype(L, Traits<T>::kName);
    tolua_module(L, nullptr, 0);
    tolua_beginmodule(L, nullptr);
    tolua_cclass(L, Traits<T>::kName, Traits<T>::kName, "", collect<T>);
    tolua_beginmodule(L, Traits<T>::kName);
    tolua_function(L, "delete", destroy<T>);
    tolua_endmodule(L);
    tolua_endmodule(L);

    luaL_getmetatable(L, Traits<T>::kName);
    // tolua++ looks up ".call" when the class itself is called and passes the class on as argument
    // 1, so construct serves all three names. The table is bound as the upvalue that construct
    // compares with.
    for (const char* name : {"new", "new_local", ".call"}) {
        lua_pushstring(L, name);
        lua_pushvalue(L, -2);
        lua_pushcclosure(L, construct<T>, 1);
        lua_rawset(L, -3);
    }
    // Field accessors, as tolua++ keeps them: the class's ".get" and ".set" tables.
    for (const char* table : {".get", ".set"}) {
        lua_pushstring(L, table);
        lua_rawget(L, -2);
        // Creates the accessor table when the class has none yet, and leaves it on the stack to be
        // filled below.
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushstring(L, table);
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        }
        // The second character tells the two names apart: 'g' in ".get", 's' in ".set".
        const bool getters = table[1] == 'g';
        for (const auto& field : fields) {
            // Pushed twice on purpose: the first is the key in the accessor table, the second
            // becomes the closure's upvalue.
            lua_pushstring(L, field.first);
            lua_pushstring(L, field.first);
            lua_pushcclosure(L, getters ? field.second.first : field.second.second, 1);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

template <typename T, typename F, F T::*member>
std::pair<lua_CFunction, lua_CFunction> accessors() {
    return {Field<T, F, member>::get, Field<T, F, member>::set};
}

// Missing fields are allowed, so an empty table passes and reads as the default blend function. A
// field that is present must be a number or a numeric string: {src = "x"} is refused.
bool isBlendFuncTable(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return false;
    for (const char* name : {"src", "dst"}) {
        lua_getfield(L, index, name);
        const bool ok = lua_isnil(L, -1) || lua_isnumber(L, -1);
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return true;
}

bool isColor4FTable(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return false;
    for (const char* name : {"r", "g", "b", "a"}) {
        lua_getfield(L, index, name);
        const bool ok = lua_isnil(L, -1) || lua_isnumber(L, -1);
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return true;
}

// The fallback applies to nil only; a field of another type that does not convert to a number
// reads as 0.
lua_Number numberField(lua_State* L, int index, const char* name, lua_Number missing) {
    lua_getfield(L, index, name);
    const lua_Number value = lua_isnil(L, -1) ? missing : lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// Tries the object form first and leaves everything else to the table reader. A deleted object
// gives a default T, so no null pointer is followed.
template <typename T>
T readObjectOr(lua_State* L, int index, T (*readTable)(lua_State*, int)) {
    index = absoluteIndex(L, index);
    if (isObject<T>(L, index)) {
        const T* value = objectAt<T>(L, index);
        return value ? *value : T();
    }
    return readTable(L, index);
}

// Anything but a table gives opaque black. Missing colour components are 0 and a missing alpha is
// 1, so {r = 0.5} reads as (0.5, 0, 0, 1); the constructor instead keeps the type's own defaults.
engine::Color4F readColor4FTable(lua_State* L, int index) {
    engine::Color4F color(0, 0, 0, 1);
    if (!lua_istable(L, index)) return color;
    color.r = static_cast<float>(numberField(L, index, "r", 0));
    color.g = static_cast<float>(numberField(L, index, "g", 0));
    color.b = static_cast<float>(numberField(L, index, "b", 0));
    color.a = static_cast<float>(numberField(L, index, "a", 1));
    return color;
}

// Missing fields keep the defaults of BlendFunc rather than 0, so a table with only src changes
// only src.
engine::BlendFunc readBlendFuncTable(lua_State* L, int index) {
    engine::BlendFunc blend;
    if (!lua_istable(L, index)) return blend;
    blend.src = toField<GLenum>(numberField(L, index, "src", blend.src));
    blend.dst = toField<GLenum>(numberField(L, index, "dst", blend.dst));
    return blend;
}

}  // namespace

// Must run on a Lua state before values are pushed or checked there, because both find the classes
// by the names registered here.
void RegisterValueObjects(lua_State* L) {
    using engine::BlendFunc;
    using engine::Color3B;
    using engine::Color4B;
    using engine::Color4F;
    registerClass<Color3B>(L, {{"r", accessors<Color3B, uint8_t, &Color3B::r>()},
                               {"g", accessors<Color3B, uint8_t, &Color3B::g>()},
                               {"b", accessors<Color3B, uint8_t, &Color3B::b>()}});
    registerClass<Color4B>(L, {{"r", accessors<Color4B, uint8_t, &Color4B::r>()},
                               {"g", accessors<Color4B, uint8_t, &Color4B::g>()},
                               {"b", accessors<Color4B, uint8_t, &Color4B::b>()},
                               {"a", accessors<Color4B, uint8_t, &Color4B::a>()}});
    registerClass<Color4F>(L, {{"r", accessors<Color4F, float, &Color4F::r>()},
                               {"g", accessors<Color4F, float, &Color4F::g>()},
                               {"b", accessors<Color4F, float, &Color4F::b>()},
                               {"a", accessors<Color4F, float, &Color4F::a>()}});
    registerClass<BlendFunc>(L, {{"src", accessors<BlendFunc, GLenum, &BlendFunc::src>()},
                                 {"dst", accessors<BlendFunc, GLenum, &BlendFunc::dst>()}});

    static const struct {
        const char* name;
        GLenum value;
    } kBlendFactors[] = {
        {"GL_ZERO", GL_ZERO},
        {"GL_ONE", GL_ONE},
        {"GL_SRC_COLOR", GL_SRC_COLOR},
        {"GL_ONE_MINUS_SRC_COLOR", GL_ONE_MINUS_SRC_COLOR},
        {"GL_SRC_ALPHA", GL_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GL_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GL_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GL_ONE_MINUS_DST_ALPHA},
        {"GL_DST_COLOR", GL_DST_COLOR},
        {"GL_ONE_MINUS_DST_COLOR", GL_ONE_MINUS_DST_COLOR},
    };
    for (const auto& factor : kBlendFactors) {
        lua_pushnumber(L, factor.value);
        lua_setglobal(L, factor.name);
    }
}

bool IsColor3Argument(lua_State* L, int index) { return isLiveObject<engine::Color3B>(L, index) || IsColor3(L, index); }
bool IsColor4Argument(lua_State* L, int index) { return isLiveObject<engine::Color4B>(L, index) || IsColor4(L, index); }
// A deleted object fails both tests, the second because a userdata is not a table, so it is
// refused as an argument instead of being read as a default colour.
bool IsColor4FArgument(lua_State* L, int index) {
    return isLiveObject<engine::Color4F>(L, index) || isColor4FTable(L, index);
}
bool IsBlendFuncArgument(lua_State* L, int index) {
    return isLiveObject<engine::BlendFunc>(L, index) || isBlendFuncTable(L, index);
}

engine::Color3B ReadColor3Argument(lua_State* L, int index) { return readObjectOr<engine::Color3B>(L, index, ReadColor3); }
engine::Color4B ReadColor4Argument(lua_State* L, int index) { return readObjectOr<engine::Color4B>(L, index, ReadColor4); }
// Does not report a wrong type: a string, for example, reads as opaque black. Callers that need an
// error must ask IsColor4FArgument first.
engine::Color4F ReadColor4FArgument(lua_State* L, int index) {
    return readObjectOr<engine::Color4F>(L, index, readColor4FTable);
}
engine::BlendFunc ReadBlendFuncArgument(lua_State* L, int index) {
    return readObjectOr<engine::BlendFunc>(L, index, readBlendFuncTable);
}

// As the pushed object is a separate copy, a script that writes to its fields does not change the
// colour it came from.
void PushColor3Object(lua_State* L, const engine::Color3B& color) { pushObject(L, color); }
void PushColor4Object(lua_State* L, const engine::Color4B& color) { pushObject(L, color); }
void PushColor4FObject(lua_State* L, const engine::Color4F& color) { pushObject(L, color); }
void PushBlendFuncObject(lua_State* L, const engine::BlendFunc& blend) { pushObject(L, blend); }

}  // namespace bindings

// The type test is finished before CheckArgument is called, which gets only its result and the
// text naming the accepted forms.
int tolua_iscolor4f(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsColor4FArgument(L, lo), "Color4F or table {r, g, b, a}");
}

int tolua_isblendfunc(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsBlendFuncArgument(L, lo), "BlendFunc or table {src, dst}");
}
