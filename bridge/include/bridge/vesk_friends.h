// The device-services bridge: the application's identity values, the calls to the Java platform singleton
// com.veskworks.platform.VeskFriends, and the result notifications that come back to a VeskFriendsCallback.
#pragma once

#include <jni.h>

#include <functional>
#include <string>

namespace bridge {

// Receives the asynchronous results of the device services, on the GL thread. Texts are valid only during
// the call.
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
// GL thread: finds the Java classes (once), registers the result notifications and hands the callback to the
// Java side, which reports every result to it from then on. A later call with another callback replaces it:
// results carrying an earlier callback's handle are dropped, never delivered through a stale pointer.
void VeskFriendsInit(VeskFriendsCallback* callback);
// The callback is going away: results meant for it are dropped from now on. Nothing when it is not the current one.
void VeskFriendsForget(VeskFriendsCallback* callback);

// The application's remote-notification event (the payload is valid only during the call); GL thread. The
// application installs it; without one a remote notification is dropped.
using RemoteNotificationHandler = std::function<void(const std::string& payload)>;
void SetRemoteNotificationHandler(RemoteNotificationHandler handler);

const char* VeskGetMarketName();
const char* VeskGetAppRevision();
const char* VeskGetPlatformId();
// Copies at most 31 characters; a null text is ignored.
void VeskSetPlatformId(const char* platformId);
// Seconds since the epoch, with microseconds.
double VeskGetTimeOfDay();

// Calls of the platform singleton. Without the Java class (or the method) texts are empty, flags false, and
// nothing is left pending on the Java side. Texts come back as UTF-8.
std::string VeskGetPackageName();
std::string VeskGetEmailAddress();
std::string VeskGetOSVersion();
std::string VeskGetDeviceModel();
std::string VeskGetCurrentAppVersion();
std::string VeskGetDeviceId();
std::string VeskGetPhoneNumber();
std::string VeskGetSimCountry();
std::string VeskGetNetworkOperatorName();
std::string VeskGetNetworkOperator();
std::string VeskGetSimOperatorName();
std::string VeskGetSimOperator();
std::string VeskGetContactList();
std::string VeskGetUpdateURL();
std::string VeskGetExternalStoragePath();
std::string VeskGetLaunchInfo();
void VeskLoadLineServiceProperties();
void VeskPubLocalNoti(const char* text, double seconds);
void VeskRemoveAllLocalNoti();
void VeskSelectPhoto(int width, int height);
void VeskTakePhoto(int width, int height);
// Both outputs stay untouched when the device gives no location.
bool VeskGetLocation(double& latitude, double& longitude);
void VeskRevGeoCoding(int requestId, double latitude, double longitude);
void VeskStartWebPage(const char* url);
// appId is not used on this platform: the store page is a web page.
void VeskOpenAppStore(const char* appId, const char* url);
bool VeskIsApplicationInstalled(const char* packageName);
void VeskLaunchAnotherApplication(const char* packageName);
void VeskSetKeepScreenOn();
void VeskClearKeepScreenOn();
bool VeskGetSMSAvailability();
void VeskSendSMS(const char* number, const char* text);
bool VeskSendMMS(const char* a, const char* b, const char* c, const char* d);
void VeskSetPushConnectionInfo(const char* a, const char* b, const char* c);
void VeskRegisterForRemoteNotification();
void VeskUnregisterForRemoteNotification();
void VeskRegisterForBaiduPushService();
void VeskRemoveLaunchInfo();
std::string VeskCheckNicknameValidity(const char* nickname);
void VeskSendEmail(const char* a, const char* b, const char* c);
bool VeskAddImageToAlbum(const char* path);
// Does nothing on this platform.
void VeskExcludePathFromBackup(const char* path);
// Any thread attached to the VM (the patch thread wraps its run in these).
void VeskBeginBackgroundTask();
void VeskEndBackgroundTask(bool success);
bool VeskFacebookAppInvite(const char* a, const char* b);
bool VeskConnectGooglePlayServices();
bool VeskIsGooglePlayServicesConnected();
bool VeskGooglePlayServicesDisplayAchievements();
bool VeskGooglePlayServicesDisplayQuests();
bool VeskGooglePlayServicesAchievementsUnlock(const char* id);
bool VeskGooglePlayServicesIncrementalAchievementsUnlock(const char* id, int steps);
bool VeskGooglePlayServicesProceedEvent(const char* id, int count);
bool IsPermissionGranted(const char* permission);
bool ShouldShowRequestPermissionRationale(const char* permission);
void RequestPermission(const char* permission);
void ShowManagePackage(const char* packageName);

}  // namespace bridge
