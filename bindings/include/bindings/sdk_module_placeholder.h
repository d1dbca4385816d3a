// Placeholders of the script modules the script engine host opens until their bindings land: the
// publisher SDK module and the SDK binding error handler.
#pragma once

#include <lua.hpp>

namespace VeskSDK {
namespace LuaBinding {
// The message handler of every script callback the SDK bindings make.
void SetErrorHandler(lua_CFunction handler);
lua_CFunction GetErrorHandler();
}  // namespace LuaBinding
}  // namespace VeskSDK

// Opens the publisher SDK module: the global table "VeskSDK", left on the stack.
int luaopen_veskpublishsdk(lua_State* L);
