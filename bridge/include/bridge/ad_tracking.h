// The ad-tracking modules "adbrix" and "partytrack" given to every script engine host
// (placeholder until the ad-tracking bridges land: the modules are empty).
#pragma once

struct lua_State;

namespace bridge {

// Each opens its module as a global table of its name and leaves it on the stack.
int luaopen_adbrix(lua_State* L);
int luaopen_partytrack(lua_State* L);

}  // namespace bridge
