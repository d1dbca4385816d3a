// The "gzio" Lua module: gzip file reading and writing in the manner of Lua's io library.
#pragma once

struct lua_State;

extern "C" int luaopen_gzio(lua_State* L);
