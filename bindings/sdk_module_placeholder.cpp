// Placeholder until the device-services bindings land: the table exists but is empty, and no callback
// reaches a script.
#include "bindings/sdk_module_placeholder.h"

namespace bindings {

void VeskFriendsLua::VeskFriendsLuaInit(lua_State* L, lua_CFunction errorHandler) {
    m_luaState = L;
    m_errorHandler = errorHandler;
    lua_newtable(L);
    lua_setglobal(L, "VeskFriends");
}

}  // namespace bindings
