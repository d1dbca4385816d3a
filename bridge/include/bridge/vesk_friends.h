// The device-services bridge: the application's identity values and the result callback interface
// (placeholder until the bridge lands: no Java calls yet).
#pragma once

namespace bridge {

// Receives the asynchronous results of the device services, on the GL thread.
class VeskFriendsCallback {
public:
    virtual ~VeskFriendsCallback() = default;
    virtual void OnSelectPhotoResult(bool success) = 0;
    virtual void OnRevGeoCodingResult(int requestId, const char* address) = 0;
    virtual void OnSendSMSResult(bool success) = 0;
    virtual void OnSendMMSResult(bool success) = 0;
    virtual void OnImageAddedToAlbum(bool success) = 0;
    virtual void OnRequestPermissionResult(bool granted) = 0;
    virtual void OnManagePermissionResult(bool granted) = 0;
    virtual void OnGooglePlayConnected(bool connected, bool signedIn) = 0;
    virtual void OnFacebookAppInviteResult(int result, const char* text) = 0;
};

// Stores the platform game id, market name and application revision (at most 15 characters each).
// False when gameId is 0 or a game id is already set.
bool VeskFriendsInit(int gameId, const char* market, const char* revision);
// Hands the callback to the Java side, which reports every result to it.
void VeskFriendsInit(VeskFriendsCallback* callback);

const char* VeskGetMarketName();
const char* VeskGetAppRevision();

}  // namespace bridge
