// Placeholders of the script modules the script engine host opens until their bindings land: the
// device-services table (VeskFriendsLua), the publisher SDK module and the SDK binding error handler.
#pragma once

#include <lua.hpp>

#include "bridge/vesk_friends.h"

namespace VeskSDK {
namespace LuaBinding {
// The message handler of every script callback the SDK bindings make.
void SetErrorHandler(lua_CFunction handler);
lua_CFunction GetErrorHandler();
}  // namespace LuaBinding
}  // namespace VeskSDK

// Opens the publisher SDK module: the global table "VeskSDK", left on the stack.
int luaopen_veskpublishsdk(lua_State* L);

namespace bindings {

// The device-services module: the global table "VeskFriends" and the result callbacks into it.
class VeskFriendsLua : public bridge::VeskFriendsCallback {
public:
    // Remembers the state and the message handler of the callbacks, and sets a fresh "VeskFriends".
    void VeskFriendsLuaInit(lua_State* L, lua_CFunction errorHandler);

    void OnSelectPhotoResult(bool) override {}
    void OnRevGeoCodingResult(int, const char*) override {}
    void OnSendSMSResult(bool) override {}
    void OnSendMMSResult(bool) override {}
    void OnImageAddedToAlbum(bool) override {}
    void OnRequestPermissionResult(bool) override {}
    void OnManagePermissionResult(bool) override {}
    void OnGooglePlayConnected(bool, bool) override {}
    void OnFacebookAppInviteResult(int, const char*) override {}

protected:
    lua_State* m_luaState = nullptr;
    lua_CFunction m_errorHandler = nullptr;
};

}  // namespace bindings
