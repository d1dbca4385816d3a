// The publisher SDK module: the global table "VeskSDK" of SDK bindings, and the prelude's "VeskAuthType",
// "VeskAuthInfo" and "ZephMessageType".
#pragma once

#include <lua.hpp>

#include "bindings/sdk_binding.h"

// Opens the module in a Lua state (once per state, after SetErrorHandler): a new callback reference
// table, the global "VeskSDK" (left on the stack) and the prelude's globals.
int luaopen_veskpublishsdk(lua_State* L);
