// Placeholder of the device-services module the script engine host opens until its bindings land: the
// device-services table (VeskFriendsLua).
#pragma once

#include <lua.hpp>

#include "bridge/vesk_friends.h"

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
