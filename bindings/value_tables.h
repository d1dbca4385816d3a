// Values that cross between Lua and the engine as plain tables (points, sizes, rectangles, colours),
// plus the other argument kinds the generated code converts: opacity bytes, script handlers, action lists.
#pragma once

#include <cstdint>
#include <vector>

#include <tolua++.h>

#include "engine/geometry.h"
#include "engine/types.h"
#include "value_objects.h"

namespace engine {
class FiniteTimeAction;
struct RelSize;
struct RelPosition;
}

namespace bindings {

// A positive integer naming a Lua function stored by tolua_ref_function; 0 is none.
using ScriptHandler = int;
// A Lua array of actions.
using ActionList = std::vector<engine::FiniteTimeAction*>;

// Tables:
//   point  {x = number, y = number}
//   size   {width = number, height = number}
//   rect   {origin = point, size = size}
//   colour {r, g, b} and {r, g, b, a}, components 0–255
// Reading: a missing number field reads as 0 (a missing alpha as 255, opaque); numbers are clamped
// to 0–255 for colour components. The Is… checks accept a table whose fields are numbers or absent
// (inner tables of a rectangle must be present); anything else is not the kind asked for.
// The tolua++-style argument test of the value kinds: true (1) when ok, or when def allows the argument
// to be absent and it is; otherwise err names the position and the expected kind.
int CheckArgument(lua_State* L, int lo, int def, tolua_Error* err, bool ok, const char* expected);
bool IsPoint(lua_State* L, int index);
bool IsSize(lua_State* L, int index);
bool IsRect(lua_State* L, int index);
bool IsColor3(lua_State* L, int index);
bool IsColor4(lua_State* L, int index);
engine::Point ReadPoint(lua_State* L, int index);
engine::Size ReadSize(lua_State* L, int index);
engine::Rect ReadRect(lua_State* L, int index);
engine::Color3B ReadColor3(lua_State* L, int index);
engine::Color4B ReadColor4(lua_State* L, int index);
// Each pushes a new table with every field.
void PushPoint(lua_State* L, const engine::Point& point);
void PushSize(lua_State* L, const engine::Size& size);
void PushRect(lua_State* L, const engine::Rect& rect);
void PushColor3(lua_State* L, const engine::Color3B& color);
void PushColor4(lua_State* L, const engine::Color4B& color);

// Relative layout tables:
//   relative size      {byPixels = size, byRatio = size}
//   relative position  {dockPoint = point, offset = point}
// Missing numbers read as 0; both inner tables must be present (the checks fail otherwise, which the
// generated code reports as a Lua error).
bool IsRelSize(lua_State* L, int index);
bool IsRelPosition(lua_State* L, int index);
engine::RelSize ReadRelSize(lua_State* L, int index);
engine::RelPosition ReadRelPosition(lua_State* L, int index);
void PushRelSize(lua_State* L, const engine::RelSize& size);
void PushRelPosition(lua_State* L, const engine::RelPosition& position);

// A number clamped to 0–255.
uint8_t ReadByte(lua_State* L, int index);
// A Lua array whose elements 1..n are all finite-time actions.
bool IsActionList(lua_State* L, int index);
ActionList ReadActionList(lua_State* L, int index);

}  // namespace bindings

// The conversions the generator emits for each value kind K: tolua_isK(L, lo, def, err),
// tolua_toK(L, lo, def) and tolua_pushK(L, value). With def set, an absent argument passes the check.
// A failed check fills err so that tolua++ reports "argument #n is '<given>'; '<expected>' expected".
int tolua_ispoint(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_issize(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_isrect(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_iscolor3(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_iscolor4(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_isbyte(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_ishandler(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_isactionlist(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_isrelsize(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_isrelposition(lua_State* L, int lo, int def, tolua_Error* err);

inline engine::Point tolua_topoint(lua_State* L, int lo, int) { return bindings::ReadPoint(L, lo); }
inline engine::Size tolua_tosize(lua_State* L, int lo, int) { return bindings::ReadSize(L, lo); }
inline engine::Rect tolua_torect(lua_State* L, int lo, int) { return bindings::ReadRect(L, lo); }
// Colours are typed objects (value_objects.h); colour tables are still taken as arguments.
inline engine::Color3B tolua_tocolor3(lua_State* L, int lo, int) { return bindings::ReadColor3Argument(L, lo); }
inline engine::Color4B tolua_tocolor4(lua_State* L, int lo, int) { return bindings::ReadColor4Argument(L, lo); }
inline uint8_t tolua_tobyte(lua_State* L, int lo, int def) {
    return lua_isnone(L, lo) ? static_cast<uint8_t>(def) : bindings::ReadByte(L, lo);
}
// Stores the function as a new script handler.
bindings::ScriptHandler tolua_tohandler(lua_State* L, int lo, int def);
inline bindings::ActionList tolua_toactionlist(lua_State* L, int lo, int) { return bindings::ReadActionList(L, lo); }

inline void tolua_pushpoint(lua_State* L, const engine::Point& value) { bindings::PushPoint(L, value); }
inline void tolua_pushsize(lua_State* L, const engine::Size& value) { bindings::PushSize(L, value); }
inline void tolua_pushrect(lua_State* L, const engine::Rect& value) { bindings::PushRect(L, value); }
inline void tolua_pushcolor3(lua_State* L, const engine::Color3B& value) { bindings::PushColor3Object(L, value); }
inline void tolua_pushcolor4(lua_State* L, const engine::Color4B& value) { bindings::PushColor4Object(L, value); }
engine::RelSize tolua_torelsize(lua_State* L, int lo, int def);
engine::RelPosition tolua_torelposition(lua_State* L, int lo, int def);
void tolua_pushrelsize(lua_State* L, const engine::RelSize& value);
void tolua_pushrelposition(lua_State* L, const engine::RelPosition& value);
inline void tolua_pushbyte(lua_State* L, uint8_t value) { lua_pushinteger(L, value); }
inline void tolua_pushhandler(lua_State* L, bindings::ScriptHandler value) { lua_pushinteger(L, value); }
