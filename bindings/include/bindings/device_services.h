// The device-services module: the global table "VeskFriends" of every script engine host, and the result
// callbacks of the device services, delivered to functions the scripts set in that table.
#pragma once

#include <lua.hpp>

#include "bridge/vesk_friends.h"

namespace bindings {

// GL thread only. A state that is closed, or whose host stops being the current one, is forgotten: no
// result is ever delivered into it.
class VeskFriendsLua : public bridge::VeskFriendsCallback {
public:
    VeskFriendsLua();
    ~VeskFriendsLua() override;
    VeskFriendsLua(const VeskFriendsLua&) = delete;
    VeskFriendsLua& operator=(const VeskFriendsLua&) = delete;

    // Remembers the state and the message handler of the callbacks, and sets a fresh "VeskFriends" table
    // with the device-service functions and the platform flags.
    void VeskFriendsLuaInit(lua_State* L, lua_CFunction errorHandler);
    // The state results go to; nullptr once it has been closed or replaced.
    lua_State* luaState() const { return m_luaState; }

    void OnSelectPhotoResult(bool success) override;
    void OnRevGeoCodingResult(int requestId, const char* address) override;
    void OnSendSMSResult(bool success) override;
    void OnSendMMSResult(bool success) override;
    void OnImageAddedToAlbum(bool success) override;
    void OnRequestPermissionResult(bool granted) override;
    void OnManagePermissionResult(bool granted) override;
    void OnGooglePlayConnected(bool connected, bool signedIn) override;
    void OnFacebookAppInviteResult(int result, const char* text) override;

    // Calls the function below the n arguments on top of the stack in protected mode, with the stored error
    // handler as message handler; the handler is taken off again. Returns lua_pcall's status.
    int pcall(lua_State* L, int argumentCount, int resultCount);

    // The marker kept in a state's registry; its finaliser tells the owner that the state is closing.
    struct StateMarker {
        VeskFriendsLua* owner;
    };

protected:
    lua_State* m_luaState = nullptr;
    lua_CFunction m_errorHandler = nullptr;

private:
    static int markerCollected(lua_State* L);
    void forgetState();
    // Looks up VeskFriends[field]; true (with the function on top) when it is a function.
    bool pushCallback(const char* field);
    // Calls VeskFriends[field] with what pushArguments(L) pushes, when it is a function; the stack is left
    // as it was.
    template <typename PushArguments>
    void deliver(const char* field, int argumentCount, PushArguments pushArguments);

    StateMarker* m_marker = nullptr;
    int m_replacedObserver = 0;
};

}  // namespace bindings
