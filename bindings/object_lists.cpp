// Lua arrays of engine objects.
#include "object_lists.h"

#include <cstdlib>

namespace bindings {
namespace {

// Pushing an element shifts what a negative index refers to, so it is made absolute first: with 3
// values on the stack, -1 becomes 3 + (-1) + 1 = 3. Pseudo-indices, at or below LUA_REGISTRYINDEX,
// don't move and pass through.
int absoluteIndex(lua_State* L, int index) {
    return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

int checkList(lua_State* L, int lo, int def, tolua_Error* err, const char* type, const char* expected) {
    // With def set, an argument past the top counts as omitted and passes; an explicit nil
    // doesn't, as it is no table.
    if (def && lua_gettop(L) < std::abs(lo)) return 1;
    if (IsObjectList(L, lo, type)) return 1;
    err->index = lo;
    err->array = 0;
    err->type = expected;
    return 0;
}

template <typename T>
std::vector<T*> readList(lua_State* L, int lo, const char* type) {
    std::vector<T*> objects;
    // A cast from void* adjusts nothing, so the stored address must already be that of the T.
    for (void* object : ReadObjectList(L, lo, type)) objects.push_back(static_cast<T*>(object));
    return objects;
}

}  // namespace

bool IsObjectList(lua_State* L, int index, const char* type) {
    index = absoluteIndex(L, index);
    if (!lua_istable(L, index)) return false;
    const int count = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, index, i);
        tolua_Error ignored;
        // tolua++ accepts nil as any user type, so a hole within the counted length has to be
        // rejected separately. An empty table passes.
        const bool ok = !lua_isnil(L, -1) && tolua_isusertype(L, lua_gettop(L), type, 0, &ignored);
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return true;
}

std::vector<void*> ReadObjectList(lua_State* L, int index, const char* type) {
    index = absoluteIndex(L, index);
    std::vector<void*> objects;
    if (!lua_istable(L, index)) return objects;
    const int count = static_cast<int>(lua_objlen(L, index));
    objects.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, index, i);
        tolua_Error ignored;
        const bool ok = tolua_isusertype(L, lua_gettop(L), type, 0, &ignored);
        // A null keeps its slot, so Lua element i stays at position i - 1.
        objects.push_back(ok ? tolua_tousertype(L, lua_gettop(L), nullptr) : nullptr);
        lua_pop(L, 1);
    }
    return objects;
}

}  // namespace bindings

int tolua_isframelist(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::checkList(L, lo, def, err, "SpriteFrame", "array of SpriteFrame");
}

int tolua_ismenuitemlist(lua_State* L, int lo, int def, tolua_Error* err) {
    return bindings::checkList(L, lo, def, err, "MenuItem", "array of MenuItem");
}

// The default is ignored: an omitted argument is no table and gives an empty list.
bindings::SpriteFrameList tolua_toframelist(lua_State* L, int lo, int) {
    return bindings::readList<engine::SpriteFrame>(L, lo, "SpriteFrame");
}

bindings::MenuItemList tolua_tomenuitemlist(lua_State* L, int lo, int) {
    return bindings::readList<engine::MenuItem>(L, lo, "MenuItem");
}
