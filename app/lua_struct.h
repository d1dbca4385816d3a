// The "struct" Lua module: packing numbers and strings into binary strings and back.
#pragma once

struct lua_State;

extern "C" int luaopen_struct(lua_State* L);
