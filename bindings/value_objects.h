// Colours and blend functions as typed objects of the binding: the classes Color3B, Color4B, Color4F and
// BlendFunc, with their fields (r, g, b, a; src, dst) readable and writable from Lua.
#pragma once

#include <tolua++.h>

#include "engine/types.h"

namespace bindings {

// Registers the four classes (each made with Class:new(...), Class:new_local(...) or Class(...); omitted
// fields take the engine's defaults: white, opaque, premultiplied blending) and the GL blend factors as
// global numbers (GL_ONE, GL_SRC_ALPHA ...). Every value, made by a script or returned by a method, is a
// copy owned by its Lua value: it goes when the value is collected, or at once on delete, after which the
// value refers to nothing and every use of it is a Lua error.
void RegisterValueObjects(lua_State* L);

// Arguments: an object of the class or, as before these classes, a table of the fields (read as the
// colour tables of value_tables.h; a blend function table {src = number, dst = number}).
bool IsColor3Argument(lua_State* L, int index);
bool IsColor4Argument(lua_State* L, int index);
bool IsColor4FArgument(lua_State* L, int index);
bool IsBlendFuncArgument(lua_State* L, int index);
engine::Color3B ReadColor3Argument(lua_State* L, int index);
engine::Color4B ReadColor4Argument(lua_State* L, int index);
engine::Color4F ReadColor4FArgument(lua_State* L, int index);
engine::BlendFunc ReadBlendFuncArgument(lua_State* L, int index);
// Each pushes a new object holding a copy.
void PushColor3Object(lua_State* L, const engine::Color3B& color);
void PushColor4Object(lua_State* L, const engine::Color4B& color);
void PushColor4FObject(lua_State* L, const engine::Color4F& color);
void PushBlendFuncObject(lua_State* L, const engine::BlendFunc& blend);

}  // namespace bindings

// The conversions of the kinds "color4f" and "blendfunc" (the colour kinds are in value_tables.h).
int tolua_iscolor4f(lua_State* L, int lo, int def, tolua_Error* err);
int tolua_isblendfunc(lua_State* L, int lo, int def, tolua_Error* err);
inline engine::Color4F tolua_tocolor4f(lua_State* L, int lo, int) { return bindings::ReadColor4FArgument(L, lo); }
inline engine::BlendFunc tolua_toblendfunc(lua_State* L, int lo, int) { return bindings::ReadBlendFuncArgument(L, lo); }
inline void tolua_pushcolor4f(lua_State* L, const engine::Color4F& value) { bindings::PushColor4FObject(L, value); }
inline void tolua_pushblendfunc(lua_State* L, const engine::BlendFunc& value) {
    bindings::PushBlendFuncObject(L, value);
}
