// Lua arrays of engine objects as arguments of the generated code: the frames of an animation and the
// items of a menu.
#pragma once

#include <vector>

#include <tolua++.h>

namespace engine {
class MenuItem;
class SpriteFrame;
}  // namespace engine

namespace bindings {

using SpriteFrameList = std::vector<engine::SpriteFrame*>;
using MenuItemList = std::vector<engine::MenuItem*>;

// True for a Lua array whose elements 1..n are all objects of the script type (or of a type derived from it).
bool IsObjectList(lua_State* L, int index, const char* type);
// The objects of such an array; elements that are not (a destroyed object's value, say) read as null.
std::vector<void*> ReadObjectList(lua_State* L, int index, const char* type);

}  // namespace bindings

// The conversions the generator emits for the kinds "framelist" and "menuitemlist" (see value_tables.h).
int tolua_isframelist(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_ismenuitemlist(lua_State* L, int lo, int def, tolua_Error* err);
bindings::SpriteFrameList tolua_toframelist(lua_State* L, int lo, int def);
bindings::MenuItemList tolua_tomenuitemlist(lua_State* L, int lo, int def);
