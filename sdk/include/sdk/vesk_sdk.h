// The publisher SDK's operations: accounts and login, friends, gifts, currency and purchases, notices and
// web views, push notifications, Kakao, Facebook and Twitter, the Zeph chat channels, and the callback pump.
//
// Callback contract: an asynchronous operation keeps the callbacks it is given until updateCallbacks
// runs and calls them only there, on the thread that calls it; of the callbacks of one call at most one
// is delivered. The persistent registrations (setPushArrivedCallback, setPurchaseCashCallback, the Zeph
// receiver) may be delivered any number of times. Every failure callback receives (code, message, JSON).
//
// This library is the desktop stand-in: what each operation answers is described in sdk/host_control.h.
#pragma once

#include <functional>
#include <string>

#include "sdk/json.h"
#include "sdk/platform_dependencies.h"
#include "sdk/records.h"
#include "sdk/sdk_export.h"

namespace VeskSDK {

using Text = const std::string&;
using DoneCallback = std::function<void()>;
using FailCallback = std::function<void(int code, const std::string& message, const JsonString& detail)>;
using JsonCallback = std::function<void(const JsonString&)>;
// (player id, auth type, nickname, details)
using LoginCallback = std::function<void(long long, int, const std::string&, const JsonString&)>;
using VersionCallback = std::function<void(bool, const std::string&, const JsonString&)>;
using SignupCallback = std::function<void(int, int, const std::string&, const JsonString&)>;
using FriendRequestCallback = std::function<void(int)>;
using FriendsCallback = std::function<void(const JsonString&, const JsonString&)>;
using CashBalanceCallback = std::function<void(int, int, int)>;
using PurchaseFailCallback = std::function<void(const std::string&, const std::string&, const JsonString&)>;
using TermsCallback = std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)>;
using ProfileImageCallback = std::function<void(const std::string&, const std::string&)>;
using TextCallback = std::function<void(const std::string&)>;
using PushCallback = std::function<void(bool, const JsonString&)>;

// The logged-in user's id; 0 while nobody is logged in.
VESKSDK_API int getLoggedInUserId();

// Delivers every callback that the SDK's asynchronous operations queued before this call, in the
// order they were queued, on the calling thread (the GL thread). Callbacks queued while it runs wait
// for the next call, so a callback that queues another cannot keep the pump running forever.
VESKSDK_API void updateCallbacks();

// --- set-up, state and login ---
VESKSDK_API bool initSDK();
VESKSDK_API void setTestMode();
VESKSDK_API void gameLaunched();
VESKSDK_API void getVersionInfo(VersionCallback success, FailCallback failure);
VESKSDK_API void tryAutoLogin(LoginCallback success, FailCallback failure);
VESKSDK_API void loginWithUserOnDeviceIdx(Text userIdx, const VeskAuthInfo& auth, LoginCallback success, FailCallback failure);
VESKSDK_API void login(bool autoLogin, const VeskAuthInfo& auth, LoginCallback success, FailCallback failure);
VESKSDK_API void loginCancelUnregister(const VeskAuthInfo& auth, LoginCallback success, FailCallback failure);
VESKSDK_API void switchingAnotherAccount(const VeskAuthInfo& auth, LoginCallback success, FailCallback failure);
VESKSDK_API void switchingAnotherAccountWithCancelUnregister(const VeskAuthInfo& auth, LoginCallback success,
                                                             FailCallback failure);
VESKSDK_API void loginPlatformWithLoggedInAuth(VeskAuthType type, DoneCallback success, FailCallback failure);
VESKSDK_API void addAuth(const VeskAuthInfo& auth, DoneCallback success, FailCallback failure);
VESKSDK_API void addAuthWithLogoutOption(const VeskAuthInfo& auth, bool logout, DoneCallback success, FailCallback failure);
VESKSDK_API void signupVesk(const VeskAuthInfo& auth, SignupCallback success, FailCallback failure);
VESKSDK_API void logout(DoneCallback success, FailCallback failure);
VESKSDK_API bool clearLocalLoginInfo();
VESKSDK_API void unregister(Text reason, DoneCallback success, FailCallback failure);
// The cookie is a secret: kept only in memory, never logged.
VESKSDK_API void setExternalSessionCookie(Text cookie);
VESKSDK_API void migrateAutoLoginData(VeskAuthType type);
VESKSDK_API bool removeGuestInfoPermanently();
VESKSDK_API void removeTermsPermanently();
VESKSDK_API bool isGuest();
VESKSDK_API bool isEnableAutoLogin();
VESKSDK_API bool isEnablePlatformService(VeskAuthType type);
VESKSDK_API VeskAuthType getLoggedInAuthType();
VESKSDK_API PlatformIdInfo getLoggedInPlatformId();
VESKSDK_API std::string getLoggedInGuestAuthData();

// --- gifts, coupons, channels, currency ---
VESKSDK_API void getGifts(JsonCallback success, FailCallback failure);
VESKSDK_API void consumeGift(int giftId, DoneCallback success, FailCallback failure);
VESKSDK_API void useCoupon(Text coupon, DoneCallback success, FailCallback failure);
VESKSDK_API void selectChannel(int channel, JsonCallback success, FailCallback failure);
VESKSDK_API void exitChannel(DoneCallback success, FailCallback failure);
VESKSDK_API void updateChannelSummary(int channel, const JsonString& summary, bool replace, DoneCallback success,
                                      FailCallback failure);
VESKSDK_API void getCashBalance(CashBalanceCallback success, FailCallback failure);
VESKSDK_API void getCashProducts(JsonCallback success, PurchaseFailCallback failure);
VESKSDK_API void setPurchaseCashCallback(PushCallback callback);
VESKSDK_API void purchaseCashProduct(Text productId, PurchaseFailCallback failure);

// --- friends and profile ---
VESKSDK_API void getGameFriends(JsonCallback success, FailCallback failure);
VESKSDK_API void requestGameFriend(long long userId, FriendRequestCallback success, FailCallback failure);
VESKSDK_API void cancelGameFriend(long long userId, FriendRequestCallback success, FailCallback failure);
VESKSDK_API void searchGameUsersByNick(Text nick, JsonCallback success, FailCallback failure);
VESKSDK_API void changeNick(Text nick, DoneCallback success, FailCallback failure);
VESKSDK_API void forgotPassword(Text email, DoneCallback success, FailCallback failure);
VESKSDK_API void changePassword(Text oldPasswd, Text newPasswd, DoneCallback success, FailCallback failure);
VESKSDK_API void uploadProfileInGallery(int width, int height, ProfileImageCallback success, FailCallback failure);
VESKSDK_API void uploadProfileByTakeshot(int width, int height, ProfileImageCallback success, FailCallback failure);
VESKSDK_API void rollbackProfileImage(TextCallback success, FailCallback failure);
VESKSDK_API void getUsersProfile(const JsonString& userIds, JsonCallback success, FailCallback failure);

// --- terms, web pages, notices, language ---
VESKSDK_API void checkTerms(TermsCallback success, FailCallback failure);
VESKSDK_API bool agreeTerms();
VESKSDK_API void disagreeTerms();
VESKSDK_API bool isTermsAgreed();
VESKSDK_API void openCSWebPage();
VESKSDK_API void openWebBrowser(Text url);
VESKSDK_API void openWebView(Text url);
VESKSDK_API void openWebViewDialog(Text url, int width, int height);
VESKSDK_API JsonString getNoticeInfoList();
VESKSDK_API bool showNoticeView(Text noticeId, bool force);
VESKSDK_API bool setGameLanguage(Text language);

// --- push notifications ---
VESKSDK_API bool isEnablePushService();
VESKSDK_API void enablePushService();
VESKSDK_API void disablePushService();
VESKSDK_API void registerRemoteNotification();
VESKSDK_API void unregisterRemoteNotification();
VESKSDK_API void setPushArrivedCallback(PushCallback callback);
VESKSDK_API JsonString getLaunchInfo();
VESKSDK_API void removeLaunchInfo();

// --- Kakao, Facebook, Twitter ---
VESKSDK_API bool initKakao(Text clientId, Text clientSecret);
VESKSDK_API void getKakaoFriends(FriendsCallback success, FailCallback failure);
VESKSDK_API void getKakaoChatRooms(JsonCallback success, FailCallback failure);
VESKSDK_API void sendKakaoInvite(Text receiver, Text templateId, Text imageUrl, Text message, DoneCallback success,
                                 FailCallback failure);
VESKSDK_API void sendKakaoMessageWithImage(Text receiver, Text templateId, Text imageUrl, Text message,
                                           DoneCallback success, FailCallback failure);
VESKSDK_API void sendKakaoTagMessageWithImage(const JsonString& message, DoneCallback success, FailCallback failure);
VESKSDK_API void sendKakaoLinkMessage(Text receiver, Text templateId, const JsonString& args, DoneCallback success,
                                      FailCallback failure);
VESKSDK_API void sendKakaoMessageToChatRoom(Text chatRoomId, Text templateId, const JsonString& args,
                                            DoneCallback success, FailCallback failure);
VESKSDK_API void postKakaoStory(Text message, Text imageUrl, DoneCallback success, FailCallback failure);
VESKSDK_API void getFacebookFriends(FriendsCallback success, FailCallback failure);
VESKSDK_API void sendFacebookRequestWithRequestDialog(const JsonString& receivers, Text title, Text message,
                                                      TextCallback success, FailCallback failure);
VESKSDK_API void postFacebookFeedWithFeedDialog(const JsonString& feed, TextCallback success, FailCallback failure);
VESKSDK_API bool isFacebookGrantedPermission(Text permission);
VESKSDK_API void getFacebookPermissions(JsonCallback success, FailCallback failure);
VESKSDK_API void reAskFacebookDeclinedPermission(Text permission, DoneCallback success, FailCallback failure);
VESKSDK_API void followTwitterUser(long long twitterUserId, JsonCallback success, FailCallback failure);

// --- the Zeph chat channels ---
namespace Zeph {
// The receiver of chat messages (persistent); the latest one given receives them.
VESKSDK_API void init(JsonCallback receiver);
VESKSDK_API void updateReceiver(JsonCallback receiver);
VESKSDK_API void joinPublicChannel(int channel);
VESKSDK_API void leavePublicChannel(int channel);
VESKSDK_API void sendMessage(ZephMessageType type, Text channel, Text message);
}  // namespace Zeph

}  // namespace VeskSDK
