// Value tables between Lua and the engine, and the argument kinds of the generated code.
#include "value_tables.h"

#include <cstdlib>
#include <initializer_list>

#include "bindings/tolua_runtime.h"
#include "engine/action.h"
#include "engine/node.h"

namespace bindings {
namespace {

// What a failed check reports as expected.
constexpr const char* kPointKind = "point table {x = number, y = number}";
constexpr const char* kSizeKind = "size table {width = number, height = number}";
constexpr const char* kRectKind = "rect table {origin = {x, y}, size = {width, height}}";
constexpr const char* kColor3Kind = "Color3B or colour table {r, g, b}";
constexpr const char* kColor4Kind = "Color4B or colour table {r, g, b, a}";
constexpr const char* kByteKind = "number";
constexpr const char* kHandlerKind = "function";
constexpr const char* kActionListKind = "array of FiniteTimeAction";
constexpr const char* kRelSizeKind = "relative size table {byPixels = {width, height}, byRatio = {width, height}}";
constexpr const char* kRelPositionKind = "relative position table {dockPoint = {x, y}, offset = {x, y}}";

// Turns a relative index into an absolute one, so that it keeps naming the same value after
// further pushes. With three values on the stack, -1 becomes 3 + (-1) + 1 = 3. Positive indices
// and pseudo-indices (LUA_REGISTRYINDEX and below) come back unchanged.
int absoluteIndex(lua_State* L, int index) {
    return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// A field that is absent or a number (or a string that reads as one).
bool isNumberField(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    const bool ok = lua_isnil(L, -1) || lua_isnumber(L, -1);
    lua_pop(L, 1);
    return ok;
}

// Stops at the first field of the wrong type. Absent fields pass, so an empty table counts as a
// point, a size and a colour alike, and extra fields are ignored.
bool hasNumberFields(lua_State* L, int index, std::initializer_list<const char*> names) {
    index = absoluteIndex(L, index);
    // Must come before the field reads: lua_getfield on a value that cannot be indexed raises a
    // Lua error.
    if (!lua_istable(L, index)) return false;
    for (const char* name : names) {
        if (!isNumberField(L, index, name)) return false;
    }
    return true;
}

// The missing value stands in for nil only. A field that is present but not numeric goes through
// lua_tonumber and reads as 0, even where missing is 255.
lua_Number numberField(lua_State* L, int table, const char* name, lua_Number missing = 0) {
    lua_getfield(L, table, name);
    const lua_Number value = lua_isnil(L, -1) ? missing : lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

uint8_t clampByte(lua_Number value) {
    if (!(value > 0)) return 0;  // also NaN
    // Both bounds are tested before the cast, because converting an out-of-range floating-point
    // value to uint8_t is undefined. In between, the fraction is dropped: 254.9 gives 254.
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value);
}

uint8_t byteField(lua_State* L, int table, const char* name, lua_Number missing = 0) {
    return clampByte(numberField(L, table, name, missing));
}

// Pushes the named inner table of the table at index; false (nothing pushed) when it is not a table.
bool pushInnerTable(lua_State* L, int index, const char* name) {
    // On true the inner table stays on top of the stack and the caller has to pop it; on false the
    // stack is as it was.
    lua_getfield(L, index, name);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

}  // namespace

int CheckArgument(lua_State* L, int lo, int def, tolua_Error* err, bool ok, const char* expected) {
    if (def && lua_gettop(L) < std::abs(lo)) return 1;
    if (ok) return 1;
    err->index = lo;
    err->array = 0;
    err->type = expected;
    return 0;
}

bool IsPoint(lua_State* L, int index) { return hasNumberFields(L, index, {"x", "y"}); }

bool IsSize(lua_State* L, int index) { return hasNumberFields(L, index, {"width", "height"}); }

bool IsRect(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return false;
    bool ok = true;
    if (pushInnerTable(L, index, "origin")) {
        ok = IsPoint(L, -1);
        lua_pop(L, 1);
    } else {
        ok = false;
    }
    // When origin has failed, the short-circuit skips the push, so the else branch never has
    // anything to pop.
    if (ok && pushInnerTable(L, index, "size")) {
        ok = IsSize(L, -1);
        lua_pop(L, 1);
    } else {
        ok = false;
    }
    return ok;
}

bool IsColor3(lua_State* L, int index) { return hasNumberFields(L, index, {"r", "g", "b"}); }

bool IsColor4(lua_State* L, int index) { return hasNumberFields(L, index, {"r", "g", "b", "a"}); }

engine::Point ReadPoint(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return engine::Point();
    return engine::Point(static_cast<float>(numberField(L, index, "x")),
                         static_cast<float>(numberField(L, index, "y")));
}

engine::Size ReadSize(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return engine::Size();
    return engine::Size(static_cast<float>(numberField(L, index, "width")),
                        static_cast<float>(numberField(L, index, "height")));
}

// More lenient than IsRect: a missing inner table leaves that half of the rectangle at its default
// instead of failing.
engine::Rect ReadRect(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    engine::Rect rect;
    if (!lua_istable(L, index)) return rect;
    if (pushInnerTable(L, index, "origin")) {
        rect.origin = ReadPoint(L, -1);
        lua_pop(L, 1);
    }
    if (pushInnerTable(L, index, "size")) {
        rect.size = ReadSize(L, -1);
        lua_pop(L, 1);
    }
    return rect;
}

engine::Color3B ReadColor3(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return engine::Color3B();
    return engine::Color3B(byteField(L, index, "r"), byteField(L, index, "g"), byteField(L, index, "b"));
}

// For example, {r = 300, g = -5, b = 12.7} reads as 255, 0, 12 with alpha 255. The opaque default
// applies to tables only; any other value gives a default-constructed colour.
engine::Color4B ReadColor4(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return engine::Color4B();
    return engine::Color4B(byteField(L, index, "r"), byteField(L, index, "g"), byteField(L, index, "b"),
                           byteField(L, index, "a", 255));
}

void PushPoint(lua_State* L, const engine::Point& point) {
    lua_createtable(L, 0, 2);
    // lua_setfield pops the value it stores, so the new table is back on top after each field and
    // is what the caller finds there.
    lua_pushnumber(L, point.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, point.y);
    lua_setfield(L, -2, "y");
}

void PushSize(lua_State* L, const engine::Size& size) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, size.width);
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, size.height);
    lua_setfield(L, -2, "height");
}

void PushRect(lua_State* L, const engine::Rect& rect) {
    lua_createtable(L, 0, 2);
    // The inner table lands on top of the outer one, which is why the outer is at -2 when the
    // field is set.
    PushPoint(L, rect.origin);
    lua_setfield(L, -2, "origin");
    PushSize(L, rect.size);
    lua_setfield(L, -2, "size");
}

void PushColor3(lua_State* L, const engine::Color3B& color) {
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, color.r);
    lua_setfield(L, -2, "r");
    lua_pushinteger(L, color.g);
    lua_setfield(L, -2, "g");
    lua_pushinteger(L, color.b);
    lua_setfield(L, -2, "b");
}

void PushColor4(lua_State* L, const engine::Color4B& color) {
    // Leaves the r, g, b table on top, and the alpha is then added to that same table.
    PushColor3(L, engine::Color3B(color.r, color.g, color.b));
    lua_pushinteger(L, color.a);
    lua_setfield(L, -2, "a");
}

uint8_t ReadByte(lua_State* L, int index) { return clampByte(lua_tonumber(L, index)); }

// An empty table passes. One wrong element rejects the whole list.
bool IsActionList(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return false;
    const int count = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, index, i);
        tolua_Error ignored;
        // tolua_isusertype accepts nil as a null object, so nil is ruled out first. The element's
        // error is dropped, since the caller reports the argument as a whole.
        const bool ok = !lua_isnil(L, -1) && tolua_isusertype(L, lua_gettop(L), "FiniteTimeAction", 0, &ignored);
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return true;
}

// Does not check element types: the cast is valid only for a list that IsActionList has accepted.
// The order of the array is kept, and the result holds plain pointers that do not keep the actions
// alive.
ActionList ReadActionList(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    ActionList actions;
    if (!lua_istable(L, index)) return actions;
    const int count = static_cast<int>(lua_objlen(L, index));
    actions.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, index, i);
        actions.push_back(static_cast<engine::FiniteTimeAction*>(tolua_tousertype(L, lua_gettop(L), nullptr)));
        lua_pop(L, 1);
    }
    return actions;
}

// --- relative layout tables ---

namespace {

// Whether the table at index has both named inner tables and each passes its check.
template <typename Check>
bool hasInnerTables(lua_State* L, int index, const char* first, const char* second, Check check) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return false;
    for (const char* name : {first, second}) {
        if (!pushInnerTable(L, index, name)) return false;
        const bool ok = check(L, -1);
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return true;
}

template <typename T, typename Read>
T readInnerTable(lua_State* L, int index, const char* name, Read read) {
    if (!pushInnerTable(L, index, name)) return T();
    const T value = read(L, -1);
    lua_pop(L, 1);
    return value;
}

}  // namespace

bool IsRelSize(lua_State* L, int index) { return hasInnerTables(L, index, "byPixels", "byRatio", IsSize); }

bool IsRelPosition(lua_State* L, int index) { return hasInnerTables(L, index, "dockPoint", "offset", IsPoint); }

engine::RelSize ReadRelSize(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return engine::RelSize();
    return engine::RelSize(readInnerTable<engine::Size>(L, index, "byPixels", ReadSize),
                           readInnerTable<engine::Size>(L, index, "byRatio", ReadSize));
}

engine::RelPosition ReadRelPosition(lua_State* L, int index) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return engine::RelPosition();
    return engine::RelPosition(readInnerTable<engine::Point>(L, index, "dockPoint", ReadPoint),
                               readInnerTable<engine::Point>(L, index, "offset", ReadPoint));
}

void PushRelSize(lua_State* L, const engine::RelSize& size) {
    lua_createtable(L, 0, 2);
    PushSize(L, size.byPixels);
    lua_setfield(L, -2, "byPixels");
    PushSize(L, size.byRatio);
    lua_setfield(L, -2, "byRatio");
}

void PushRelPosition(lua_State* L, const engine::RelPosition& position) {
    lua_createtable(L, 0, 2);
    PushPoint(L, position.dockPoint);
    lua_setfield(L, -2, "dockPoint");
    PushPoint(L, position.offset);
    lua_setfield(L, -2, "offset");
}

}  // namespace bindings

int tolua_isrelsize(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsRelSize(L, lo), bindings::kRelSizeKind);
}

int tolua_isrelposition(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsRelPosition(L, lo), bindings::kRelPositionKind);
}

engine::RelSize tolua_torelsize(lua_State* L, int lo, int) { return bindings::ReadRelSize(L, lo); }
engine::RelPosition tolua_torelposition(lua_State* L, int lo, int) { return bindings::ReadRelPosition(L, lo); }
void tolua_pushrelsize(lua_State* L, const engine::RelSize& value) { bindings::PushRelSize(L, value); }
void tolua_pushrelposition(lua_State* L, const engine::RelPosition& value) { bindings::PushRelPosition(L, value); }

int tolua_ispoint(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsPoint(L, lo), bindings::kPointKind);
}

int tolua_issize(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsSize(L, lo), bindings::kSizeKind);
}

int tolua_isrect(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsRect(L, lo), bindings::kRectKind);
}

int tolua_iscolor3(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsColor3Argument(L, lo), bindings::kColor3Kind);
}

int tolua_iscolor4(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsColor4Argument(L, lo), bindings::kColor4Kind);
}

int tolua_isbyte(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, lua_isnumber(L, lo) != 0, bindings::kByteKind);
}

int tolua_ishandler(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, lua_isfunction(L, lo), bindings::kHandlerKind);
}

int tolua_isactionlist(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::CheckArgument(L, lo, def, err, bindings::IsActionList(L, lo), bindings::kActionListKind);
}

// Every call stores the function under a fresh id, so converting the same argument twice makes two
// handlers, each needing its own removal. A value that is not a function gives 0.
bindings::ScriptHandler tolua_tohandler(lua_State* L, int lo, int) { return tolua_ref_function(L, lo, 0); }
