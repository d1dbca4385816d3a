// Placeholder until the SDK bindings land: the table exists but is empty, and no callback reaches a script.
#include "bindings/sdk_module_placeholder.h"

namespace VeskSDK {
namespace LuaBinding {

namespace {
lua_CFunction errorHandler = nullptr;
}  // namespace

void SetErrorHandler(lua_CFunction handler) { errorHandler = handler; }

lua_CFunction GetErrorHandler() { return errorHandler; }

}  // namespace LuaBinding
}  // namespace VeskSDK

int luaopen_veskpublishsdk(lua_State* L) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "VeskSDK");
    return 1;
}
