// The publisher SDK stand-in's operations: answers queued for updateCallbacks from the account state and
// the settings (sdk/host_control.h), and a journal of what each call received, secrets hidden.
#include "sdk/vesk_sdk.h"

#include <cstdio>
#include <random>
#include <utility>

#include "sdk_state.h"

namespace VeskSDK {

using detail::Account;
using detail::Failure;
using detail::SdkState;

namespace {

constexpr const char* kHidden = "<hidden>";
const JsonString kEmptyObject{"{}"};
const JsonString kEmptyArray{"[]"};

SdkState& state() { return SdkState::instance(); }

std::string number(long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

std::string describe(const VeskAuthInfo& auth) {
    std::string text = "auth " + number(auth.authType);
    if (auth.authType == VeskAuthType_Guest) text += auth.guestAuthData.empty() ? " guest new" : " guest <hidden>";
    if (auth.authType == VeskAuthType_VeskFriends) text += std::string(" email <hidden> passwd <hidden> nickname ") + auth.nickname;
    return text;
}

// Records one call in the journal and the debug log. Callers pass kHidden in place of every secret.
void note(const std::string& line) {
    state().withAccount([&](Account& account) {
        // Bounded: a long session must not grow it without end.
        if (account.journal.size() >= 1000) account.journal.erase(account.journal.begin());
        account.journal.push_back(line);
    });
    PlatformDependencies::debugLog("[VeskSDK] %s", line.c_str());
}

bool injectedFailure(const char* operation, Failure& failure) {
    return state().withAccount([&](Account& account) {
        const auto found = account.failures.find(operation);
        if (found == account.failures.end()) return false;
        failure = found->second;
        return true;
    });
}

void post(std::function<void()> callback) { state().callbacks().post(std::move(callback)); }

// Queues the failure callback when the operation is set to fail, else the success callback with the
// values; only one of the two is ever called.
template <typename Success, typename... Values>
void answer(const char* operation, Success success, FailCallback failure, Values... values) {
    Failure injected;
    if (injectedFailure(operation, injected)) {
        post([failure, injected] {
            if (failure) failure(injected.code, injected.message, kEmptyObject);
        });
        return;
    }
    post([success, values...] {
        if (success) success(values...);
    });
}

void fail(FailCallback failure, int code, const std::string& message) {
    post([failure, code, message] {
        if (failure) failure(code, message, kEmptyObject);
    });
}

std::string newGuestAuthData() {
    std::random_device device;
    std::mt19937_64 random(device());
    char text[40];
    std::snprintf(text, sizeof text, "guest-%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return text;
}

std::string loginDetails(long long playerId, const std::string& name) {
    Json::Value details = Json::Value::object();
    details.set("userId", number(playerId));
    details.set("nickname", name);
    return Json::toCompactString(details);
}

// The login family: checks the credential, logs the player in and answers.
void logIn(const char* operation, const VeskAuthInfo& auth, LoginCallback success, FailCallback failure) {
    note(std::string(operation) + " " + describe(auth));
    Failure injected;
    if (injectedFailure(operation, injected)) {
        fail(failure, injected.code, injected.message);
        return;
    }
    if (auth.authType < VeskAuthType_Guest || auth.authType > VeskAuthType_Twitter) {
        fail(failure, HostControl::kInvalidAuthCode, "unknown auth type");
        return;
    }
    if (auth.authType == VeskAuthType_VeskFriends && (auth.email.empty() || auth.passwd.empty())) {
        fail(failure, HostControl::kInvalidAuthCode, "e-mail address and password needed");
        return;
    }
    long long playerId = 0;
    std::string name;
    state().withAccount([&](Account& account) {
        account.loggedIn = true;
        account.autoLogin = true;
        account.authType = auth.authType;
        if (auth.authType == VeskAuthType_Guest) {
            account.guestAuthData = auth.guestAuthData.empty() ? newGuestAuthData() : auth.guestAuthData;
        }
        account.nickname = auth.nickname.empty() ? account.playerName : auth.nickname;
        playerId = account.playerId;
        name = account.nickname;
        return 0;
    });
    const int type = auth.authType;
    const JsonString details{loginDetails(playerId, name)};
    post([success, playerId, type, name, details] {
        if (success) success(playerId, type, name, details);
    });
}

template <typename Success>
void simple(const char* operation, const std::string& line, Success success, FailCallback failure) {
    note(line);
    answer(operation, success, failure);
}

std::string friendsText() {
    const std::string text = state().withAccount([](Account& account) { return account.friendsJson; });
    return text.empty() ? HostControl::kDefaultFriendsJson : text;
}

}  // namespace

int getLoggedInUserId() { return detail::SdkState::instance().device().loggedInUserId; }

void updateCallbacks() { detail::SdkState::instance().callbacks().deliver(); }

// --- set-up, state and login ---

bool initSDK() { return true; }
void setTestMode() {}
void gameLaunched() {}

void getVersionInfo(VersionCallback success, FailCallback failure) {
    answer("getVersionInfo", success, failure, false, std::string(HostControl::kDefaultPackageVersion), kEmptyObject);
}

void tryAutoLogin(LoginCallback success, FailCallback failure) {
    note("tryAutoLogin");
    VeskAuthInfo saved;
    const bool canLogIn = state().withAccount([&](Account& account) {
        saved.authType = account.authType;
        saved.guestAuthData = account.guestAuthData;
        saved.nickname = account.nickname;
        return account.autoLogin;
    });
    if (!canLogIn) {
        fail(failure, HostControl::kNoSavedLoginCode, "no saved login");
        return;
    }
    // A saved VeskFriends login is a session, not a password.
    if (saved.authType == VeskAuthType_VeskFriends) {
        saved.email = kHidden;
        saved.passwd = kHidden;
    }
    logIn("tryAutoLogin", saved, success, failure);
}

void loginWithUserOnDeviceIdx(Text userIdx, const VeskAuthInfo& auth, LoginCallback success, FailCallback failure) {
    note("loginWithUserOnDeviceIdx " + userIdx);
    logIn("loginWithUserOnDeviceIdx", auth, success, failure);
}

void login(bool autoLogin, const VeskAuthInfo& auth, LoginCallback success, FailCallback failure) {
    note(std::string("login auto ") + (autoLogin ? "1" : "0"));
    logIn("login", auth, success, failure);
}

void loginCancelUnregister(const VeskAuthInfo& auth, LoginCallback success, FailCallback failure) {
    logIn("loginCancelUnregister", auth, success, failure);
}

void switchingAnotherAccount(const VeskAuthInfo& auth, LoginCallback success, FailCallback failure) {
    logIn("switchingAnotherAccount", auth, success, failure);
}

void switchingAnotherAccountWithCancelUnregister(const VeskAuthInfo& auth, LoginCallback success,
                                                 FailCallback failure) {
    logIn("switchingAnotherAccountWithCancelUnregister", auth, success, failure);
}

void loginPlatformWithLoggedInAuth(VeskAuthType type, DoneCallback success, FailCallback failure) {
    simple("loginPlatformWithLoggedInAuth", "loginPlatformWithLoggedInAuth " + number(type), success, failure);
}

void addAuth(const VeskAuthInfo& auth, DoneCallback success, FailCallback failure) {
    simple("addAuth", "addAuth " + describe(auth), success, failure);
}

void addAuthWithLogoutOption(const VeskAuthInfo& auth, bool logout, DoneCallback success, FailCallback failure) {
    simple("addAuthWithLogoutOption", "addAuthWithLogoutOption " + describe(auth) + (logout ? " logout" : ""), success,
           failure);
}

void signupVesk(const VeskAuthInfo& auth, SignupCallback success, FailCallback failure) {
    note("signupVesk " + describe(auth));
    if (auth.email.empty() || auth.passwd.empty()) {
        fail(failure, HostControl::kInvalidAuthCode, "e-mail address and password needed");
        return;
    }
    const std::string name = auth.nickname;
    answer("signupVesk", success, failure, 0, static_cast<int>(VeskAuthType_VeskFriends), name, kEmptyObject);
}

void logout(DoneCallback success, FailCallback failure) {
    note("logout");
    Failure injected;
    if (injectedFailure("logout", injected)) {
        fail(failure, injected.code, injected.message);
        return;
    }
    state().withAccount([](Account& account) {
        account.loggedIn = false;
        account.autoLogin = false;
        account.authType = VeskAuthType_None;
        return 0;
    });
    post([success] {
        if (success) success();
    });
}

bool clearLocalLoginInfo() {
    state().withAccount([](Account& account) { return account.autoLogin = false; });
    return true;
}

void unregister(Text reason, DoneCallback success, FailCallback failure) {
    simple("unregister", "unregister " + reason, success, failure);
}

void setExternalSessionCookie(Text cookie) {
    note(std::string("setExternalSessionCookie ") + kHidden);
    state().withAccount([&](Account& account) { return account.sessionCookie = cookie, 0; });
}

void migrateAutoLoginData(VeskAuthType type) { note("migrateAutoLoginData " + number(type)); }

bool removeGuestInfoPermanently() {
    state().withAccount([](Account& account) { return account.guestAuthData.clear(), 0; });
    return true;
}

void removeTermsPermanently() {
    state().withAccount([](Account& account) { return account.termsAgreed = false; });
}

bool isGuest() {
    return state().withAccount([](Account& account) { return account.loggedIn && account.authType == VeskAuthType_Guest; });
}

bool isEnableAutoLogin() {
    return state().withAccount([](Account& account) { return account.autoLogin; });
}

bool isEnablePlatformService(VeskAuthType type) {
    return type >= VeskAuthType_Guest && type <= VeskAuthType_Twitter;
}

VeskAuthType getLoggedInAuthType() {
    return state().withAccount(
        [](Account& account) { return account.loggedIn ? account.authType : VeskAuthType_None; });
}

PlatformIdInfo getLoggedInPlatformId() {
    PlatformIdInfo ids;
    state().withAccount([&](Account& account) {
        if (account.loggedIn) ids.veskfriendsId = number(account.playerId);
        return 0;
    });
    return ids;
}

std::string getLoggedInGuestAuthData() {
    return state().withAccount([](Account& account) { return account.guestAuthData; });
}

// --- gifts, coupons, channels, currency ---

void getGifts(JsonCallback success, FailCallback failure) {
    note("getGifts");
    answer("getGifts", success, failure, kEmptyArray);
}

void consumeGift(int giftId, DoneCallback success, FailCallback failure) {
    simple("consumeGift", "consumeGift " + number(giftId), success, failure);
}

void useCoupon(Text coupon, DoneCallback success, FailCallback failure) {
    simple("useCoupon", "useCoupon " + coupon, success, failure);
}

void selectChannel(int channel, JsonCallback success, FailCallback failure) {
    note("selectChannel " + number(channel));
    answer("selectChannel", success, failure, kEmptyObject);
}

void exitChannel(DoneCallback success, FailCallback failure) { simple("exitChannel", "exitChannel", success, failure); }

void updateChannelSummary(int channel, const JsonString& summary, bool replace, DoneCallback success,
                          FailCallback failure) {
    Json::Value parsed;
    Json::parseJson(summary.text, parsed);
    simple("updateChannelSummary",
           "updateChannelSummary " + number(channel) + " " + Json::toCompactString(parsed) + (replace ? " 1" : " 0"),
           success, failure);
}

void getCashBalance(CashBalanceCallback success, FailCallback failure) {
    note("getCashBalance");
    answer("getCashBalance", success, failure, 0, 0, 0);
}

void getCashProducts(JsonCallback success, PurchaseFailCallback failure) {
    note("getCashProducts");
    Failure injected;
    if (injectedFailure("getCashProducts", injected)) {
        const std::string code = number(injected.code);
        post([failure, code, injected] {
            if (failure) failure(code, injected.message, kEmptyObject);
        });
        return;
    }
    post([success] {
        if (success) success(kEmptyArray);
    });
}

void setPurchaseCashCallback(PushCallback callback) {
    state().withAccount([&](Account& account) { return std::swap(account.purchaseCash, callback), 0; });
}

void purchaseCashProduct(Text productId, PurchaseFailCallback failure) {
    note("purchaseCashProduct " + productId);
    Failure injected;
    if (injectedFailure("purchaseCashProduct", injected)) {
        const std::string code = number(injected.code);
        post([failure, code, injected] {
            if (failure) failure(code, injected.message, kEmptyObject);
        });
        return;
    }
    // A purchase ends in the persistent purchase callback.
    Json::Value receipt = Json::Value::object();
    receipt.set("productId", productId);
    HostControl::deliverPurchase(true, Json::toCompactString(receipt));
}

// --- friends and profile ---

void getGameFriends(JsonCallback success, FailCallback failure) {
    note("getGameFriends");
    answer("getGameFriends", success, failure, JsonString{friendsText()});
}

void requestGameFriend(long long userId, FriendRequestCallback success, FailCallback failure) {
    note("requestGameFriend " + number(userId));
    answer("requestGameFriend", success, failure, 1);
}

void cancelGameFriend(long long userId, FriendRequestCallback success, FailCallback failure) {
    note("cancelGameFriend " + number(userId));
    answer("cancelGameFriend", success, failure, 0);
}

void searchGameUsersByNick(Text nick, JsonCallback success, FailCallback failure) {
    note("searchGameUsersByNick " + nick);
    Json::Value friends;
    Json::parseJson(friendsText(), friends);
    Json::Value found = Json::Value::array();
    for (const Json::Value& user : friends.elements()) {
        const Json::Value& name = user["nickname"];
        if (name.type() == Json::Type::String && name.asString().find(nick) != std::string::npos) found.append(user);
    }
    answer("searchGameUsersByNick", success, failure, JsonString{Json::toCompactString(found)});
}

void changeNick(Text nick, DoneCallback success, FailCallback failure) {
    note("changeNick " + nick);
    Failure injected;
    if (injectedFailure("changeNick", injected)) {
        fail(failure, injected.code, injected.message);
        return;
    }
    state().withAccount([&](Account& account) { return account.nickname = nick, 0; });
    post([success] {
        if (success) success();
    });
}

void forgotPassword(Text, DoneCallback success, FailCallback failure) {
    simple("forgotPassword", std::string("forgotPassword ") + kHidden, success, failure);
}

void changePassword(Text, Text, DoneCallback success, FailCallback failure) {
    simple("changePassword", std::string("changePassword ") + kHidden + " " + kHidden, success, failure);
}

void uploadProfileInGallery(int width, int height, ProfileImageCallback success, FailCallback failure) {
    note("uploadProfileInGallery " + number(width) + " " + number(height));
    answer("uploadProfileInGallery", success, failure, std::string(), std::string());
}

void uploadProfileByTakeshot(int width, int height, ProfileImageCallback success, FailCallback failure) {
    note("uploadProfileByTakeshot " + number(width) + " " + number(height));
    answer("uploadProfileByTakeshot", success, failure, std::string(), std::string());
}

void rollbackProfileImage(TextCallback success, FailCallback failure) {
    note("rollbackProfileImage");
    answer("rollbackProfileImage", success, failure, std::string());
}

void getUsersProfile(const JsonString& userIds, JsonCallback success, FailCallback failure) {
    Json::Value parsed;
    Json::parseJson(userIds.text, parsed);
    note("getUsersProfile " + Json::toCompactString(parsed));
    answer("getUsersProfile", success, failure, kEmptyArray);
}

// --- terms, web pages, notices, language ---

void checkTerms(TermsCallback success, FailCallback failure) {
    note("checkTerms");
    const std::string agreed = state().withAccount([](Account& account) { return account.termsAgreed; }) ? "1" : "0";
    answer("checkTerms", success, failure, agreed, std::string(), std::string(), std::string());
}

bool agreeTerms() {
    state().withAccount([](Account& account) { return account.termsAgreed = true; });
    return true;
}

void disagreeTerms() {
    state().withAccount([](Account& account) { return account.termsAgreed = false; });
}

bool isTermsAgreed() {
    return state().withAccount([](Account& account) { return account.termsAgreed; });
}

void openCSWebPage() { note("openCSWebPage"); }
void openWebBrowser(Text url) { note("openWebBrowser " + url); }
void openWebView(Text url) { note("openWebView " + url); }
void openWebViewDialog(Text url, int width, int height) {
    note("openWebViewDialog " + url + " " + number(width) + " " + number(height));
}

JsonString getNoticeInfoList() { return kEmptyArray; }

bool showNoticeView(Text noticeId, bool force) {
    note("showNoticeView " + noticeId + (force ? " 1" : " 0"));
    return false;
}

bool setGameLanguage(Text language) {
    note("setGameLanguage " + language);
    if (language.empty()) return false;
    state().withAccount([&](Account& account) { return account.language = language, 0; });
    return true;
}

// --- push notifications ---

bool isEnablePushService() {
    return state().withAccount([](Account& account) { return account.pushEnabled; });
}

void enablePushService() {
    state().withAccount([](Account& account) { return account.pushEnabled = true; });
}

void disablePushService() {
    state().withAccount([](Account& account) { return account.pushEnabled = false; });
}

void registerRemoteNotification() { note("registerRemoteNotification"); }
void unregisterRemoteNotification() { note("unregisterRemoteNotification"); }

void setPushArrivedCallback(PushCallback callback) {
    state().withAccount([&](Account& account) { return std::swap(account.pushArrived, callback), 0; });
}

JsonString getLaunchInfo() { return kEmptyObject; }
void removeLaunchInfo() {}

// --- Kakao, Facebook, Twitter ---

bool initKakao(Text clientId, Text) {
    note("initKakao " + clientId + " " + kHidden);
    const bool ready = !clientId.empty();
    state().withAccount([&](Account& account) { return account.kakaoReady = ready; });
    return ready;
}

void getKakaoFriends(FriendsCallback success, FailCallback failure) {
    note("getKakaoFriends");
    answer("getKakaoFriends", success, failure, kEmptyArray, kEmptyArray);
}

void getKakaoChatRooms(JsonCallback success, FailCallback failure) {
    note("getKakaoChatRooms");
    answer("getKakaoChatRooms", success, failure, kEmptyArray);
}

void sendKakaoInvite(Text receiver, Text templateId, Text imageUrl, Text message, DoneCallback success,
                     FailCallback failure) {
    simple("sendKakaoInvite", "sendKakaoInvite " + receiver + " " + templateId + " " + imageUrl + " " + message,
           success, failure);
}

void sendKakaoMessageWithImage(Text receiver, Text templateId, Text imageUrl, Text message, DoneCallback success,
                               FailCallback failure) {
    simple("sendKakaoMessageWithImage",
           "sendKakaoMessageWithImage " + receiver + " " + templateId + " " + imageUrl + " " + message, success,
           failure);
}

void sendKakaoTagMessageWithImage(const JsonString&, DoneCallback success, FailCallback failure) {
    simple("sendKakaoTagMessageWithImage", "sendKakaoTagMessageWithImage", success, failure);
}

void sendKakaoLinkMessage(Text receiver, Text templateId, const JsonString&, DoneCallback success,
                          FailCallback failure) {
    simple("sendKakaoLinkMessage", "sendKakaoLinkMessage " + receiver + " " + templateId, success, failure);
}

void sendKakaoMessageToChatRoom(Text chatRoomId, Text templateId, const JsonString&, DoneCallback success,
                                FailCallback failure) {
    simple("sendKakaoMessageToChatRoom", "sendKakaoMessageToChatRoom " + chatRoomId + " " + templateId, success,
           failure);
}

void postKakaoStory(Text message, Text imageUrl, DoneCallback success, FailCallback failure) {
    simple("postKakaoStory", "postKakaoStory " + message + " " + imageUrl, success, failure);
}

void getFacebookFriends(FriendsCallback success, FailCallback failure) {
    note("getFacebookFriends");
    answer("getFacebookFriends", success, failure, kEmptyArray, kEmptyArray);
}

void sendFacebookRequestWithRequestDialog(const JsonString&, Text title, Text message, TextCallback success,
                                          FailCallback failure) {
    note("sendFacebookRequestWithRequestDialog " + title + " " + message);
    answer("sendFacebookRequestWithRequestDialog", success, failure, std::string());
}

void postFacebookFeedWithFeedDialog(const JsonString&, TextCallback success, FailCallback failure) {
    note("postFacebookFeedWithFeedDialog");
    answer("postFacebookFeedWithFeedDialog", success, failure, std::string());
}

bool isFacebookGrantedPermission(Text) { return false; }

void getFacebookPermissions(JsonCallback success, FailCallback failure) {
    note("getFacebookPermissions");
    answer("getFacebookPermissions", success, failure, kEmptyArray);
}

void reAskFacebookDeclinedPermission(Text permission, DoneCallback success, FailCallback failure) {
    simple("reAskFacebookDeclinedPermission", "reAskFacebookDeclinedPermission " + permission, success, failure);
}

void followTwitterUser(long long twitterUserId, JsonCallback success, FailCallback failure) {
    note("followTwitterUser " + number(twitterUserId));
    answer("followTwitterUser", success, failure, kEmptyObject);
}

// --- the Zeph chat channels ---

namespace Zeph {

void init(JsonCallback receiver) {
    state().withAccount([&](Account& account) { return std::swap(account.chatReceiver, receiver), 0; });
}

void updateReceiver(JsonCallback receiver) { init(std::move(receiver)); }

void joinPublicChannel(int channel) { note("joinPublicChannel " + number(channel)); }
void leavePublicChannel(int channel) { note("leavePublicChannel " + number(channel)); }

void sendMessage(ZephMessageType type, Text channel, Text message) {
    note("sendMessage " + number(type) + " " + channel + " " + message);
}

}  // namespace Zeph

}  // namespace VeskSDK
