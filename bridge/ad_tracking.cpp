// Ad-tracking modules placeholder until the bridges land: empty tables, so scripts that test for a
// function find none.
#include "bridge/ad_tracking.h"

#include <lua.hpp>

namespace bridge {

namespace {
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};
}  // namespace

int luaopen_adbrix(lua_State* L) {
    luaL_register(L, "adbrix", kNoFunctions);
    return 1;
}

int luaopen_partytrack(lua_State* L) {
    luaL_register(L, "partytrack", kNoFunctions);
    return 1;
}

}  // namespace bridge
