// The publisher SDK module: every SDK operation as a binding in the global table "VeskSDK", the callback
// pump, and a prelude of the constant tables and credential builders the scripts use with it.
#include "bindings/sdk_module.h"

#include "sdk/vesk_sdk.h"

using namespace VeskSDK;
using VeskSDK::LuaBinding::BindingFunc;
using VeskSDK::LuaBinding::PersistentFunc;

namespace {

struct Entry {
    const char* name;
    lua_CFunction function;
};

// Callbacks reach scripts only here: the current interpreter is set for the SDK's deliveries.
int updateCallbacksLua(lua_State* L) {
    LuaBinding::CallbackScope scope(L);
    VeskSDK::updateCallbacks();
    return 0;
}

#define SDK_ENTRY(name) {#name, BindingFunc<&VeskSDK::name>}
#define PLATFORM_ENTRY(name) {#name, BindingFunc<&VeskSDK::PlatformDependencies::name>}

const Entry kSdkEntries[] = {
    SDK_ENTRY(initSDK),
    SDK_ENTRY(setTestMode),
    SDK_ENTRY(gameLaunched),
    SDK_ENTRY(getVersionInfo),
    SDK_ENTRY(tryAutoLogin),
    SDK_ENTRY(loginWithUserOnDeviceIdx),
    SDK_ENTRY(login),
    SDK_ENTRY(loginCancelUnregister),
    SDK_ENTRY(switchingAnotherAccount),
    SDK_ENTRY(switchingAnotherAccountWithCancelUnregister),
    SDK_ENTRY(loginPlatformWithLoggedInAuth),
    SDK_ENTRY(addAuth),
    SDK_ENTRY(addAuthWithLogoutOption),
    SDK_ENTRY(signupVesk),
    SDK_ENTRY(logout),
    SDK_ENTRY(clearLocalLoginInfo),
    SDK_ENTRY(unregister),
    SDK_ENTRY(setExternalSessionCookie),
    SDK_ENTRY(migrateAutoLoginData),
    SDK_ENTRY(removeGuestInfoPermanently),
    SDK_ENTRY(removeTermsPermanently),
    SDK_ENTRY(isGuest),
    SDK_ENTRY(isEnableAutoLogin),
    SDK_ENTRY(isEnablePlatformService),
    SDK_ENTRY(getLoggedInAuthType),
    SDK_ENTRY(getLoggedInUserId),
    SDK_ENTRY(getLoggedInPlatformId),
    SDK_ENTRY(getLoggedInGuestAuthData),
    SDK_ENTRY(getGifts),
    SDK_ENTRY(consumeGift),
    SDK_ENTRY(useCoupon),
    SDK_ENTRY(selectChannel),
    SDK_ENTRY(exitChannel),
    SDK_ENTRY(updateChannelSummary),
    SDK_ENTRY(getCashBalance),
    SDK_ENTRY(getCashProducts),
    {"setPurchaseCashCallback", PersistentFunc<&VeskSDK::setPurchaseCashCallback>},
    SDK_ENTRY(purchaseCashProduct),
    SDK_ENTRY(getGameFriends),
    SDK_ENTRY(requestGameFriend),
    SDK_ENTRY(cancelGameFriend),
    SDK_ENTRY(searchGameUsersByNick),
    SDK_ENTRY(changeNick),
    SDK_ENTRY(forgotPassword),
    SDK_ENTRY(changePassword),
    SDK_ENTRY(checkTerms),
    SDK_ENTRY(agreeTerms),
    SDK_ENTRY(disagreeTerms),
    SDK_ENTRY(isTermsAgreed),
    SDK_ENTRY(openCSWebPage),
    SDK_ENTRY(openWebBrowser),
    SDK_ENTRY(openWebView),
    SDK_ENTRY(openWebViewDialog),
    SDK_ENTRY(getNoticeInfoList),
    SDK_ENTRY(showNoticeView),
    SDK_ENTRY(setGameLanguage),
    SDK_ENTRY(uploadProfileInGallery),
    SDK_ENTRY(uploadProfileByTakeshot),
    SDK_ENTRY(rollbackProfileImage),
    SDK_ENTRY(getUsersProfile),
    {"ZephInit", PersistentFunc<&VeskSDK::Zeph::init>},
    {"updateMessageReceiver", PersistentFunc<&VeskSDK::Zeph::updateReceiver>},
    {"joinPublicChannel", BindingFunc<&VeskSDK::Zeph::joinPublicChannel>},
    {"leavePublicChannel", BindingFunc<&VeskSDK::Zeph::leavePublicChannel>},
    {"sendMessage", BindingFunc<&VeskSDK::Zeph::sendMessage>},
};

const Entry kNotiEntries[] = {
    SDK_ENTRY(isEnablePushService),
    SDK_ENTRY(enablePushService),
    SDK_ENTRY(disablePushService),
    SDK_ENTRY(registerRemoteNotification),
    SDK_ENTRY(unregisterRemoteNotification),
    SDK_ENTRY(setPushArrivedCallback),
    SDK_ENTRY(getLaunchInfo),
    SDK_ENTRY(removeLaunchInfo),
};

const Entry kKakaoEntries[] = {
    SDK_ENTRY(initKakao),
    SDK_ENTRY(getKakaoFriends),
    SDK_ENTRY(getKakaoChatRooms),
    SDK_ENTRY(sendKakaoInvite),
    SDK_ENTRY(sendKakaoMessageWithImage),
    SDK_ENTRY(sendKakaoTagMessageWithImage),
    SDK_ENTRY(sendKakaoLinkMessage),
    SDK_ENTRY(sendKakaoMessageToChatRoom),
    SDK_ENTRY(postKakaoStory),
};

const Entry kFacebookEntries[] = {
    SDK_ENTRY(getFacebookFriends),
    SDK_ENTRY(sendFacebookRequestWithRequestDialog),
    SDK_ENTRY(postFacebookFeedWithFeedDialog),
    SDK_ENTRY(isFacebookGrantedPermission),
    SDK_ENTRY(getFacebookPermissions),
    SDK_ENTRY(reAskFacebookDeclinedPermission),
};

const Entry kTwitterEntries[] = {
    SDK_ENTRY(followTwitterUser),
};

const Entry kPlatformEntries[] = {
    PLATFORM_ENTRY(isAndroid),
    PLATFORM_ENTRY(isIOS),
    PLATFORM_ENTRY(isWindows),
    PLATFORM_ENTRY(switchOS),
    PLATFORM_ENTRY(getDeviceId),
    PLATFORM_ENTRY(getOSName),
    PLATFORM_ENTRY(getOSVersion),
    PLATFORM_ENTRY(getDeviceModel),
    PLATFORM_ENTRY(getMarketAccount),
    PLATFORM_ENTRY(getPhoneNumber),
    PLATFORM_ENTRY(getCountryCode),
    PLATFORM_ENTRY(getMarketName),
    PLATFORM_ENTRY(getPackageVersion),
    PLATFORM_ENTRY(getPackageName),
    PLATFORM_ENTRY(getCachedDir),
    PLATFORM_ENTRY(getTimeOfDay),
};

#undef SDK_ENTRY
#undef PLATFORM_ENTRY

template <size_t N>
void addEntries(lua_State* L, const Entry (&entries)[N]) {
    for (const Entry& entry : entries) {
        lua_pushcfunction(L, entry.function);
        lua_setfield(L, -2, entry.name);
    }
}

int lua_pushcfunc_sdk(lua_State* L) { return addEntries(L, kSdkEntries), 0; }
int lua_pushcfunc_noti(lua_State* L) { return addEntries(L, kNotiEntries), 0; }
int lua_pushcfunc_kakao(lua_State* L) { return addEntries(L, kKakaoEntries), 0; }
int lua_pushcfunc_facebook(lua_State* L) { return addEntries(L, kFacebookEntries), 0; }
int lua_pushcfunc_twitter(lua_State* L) { return addEntries(L, kTwitterEntries), 0; }
int lua_pushcfunc_platform(lua_State* L) { return addEntries(L, kPlatformEntries), 0; }

const char kPrelude[] = R"lua(
VeskAuthType = { NONE = -1, GUEST = 0, VESKFRIENDS = 1, KAKAO = 2, FACEBOOK = 3, GOOGLEPLUS = 4, NAVER = 5, TWITTER = 6 }
ZephMessageType = { PRIVATE = 0, PUBLIC = 1 }
VeskAuthInfo = {}
function VeskAuthInfo.setGuest(guestAuthData)
    return { type = VeskAuthType.GUEST, guestAuthData = guestAuthData }
end
function VeskAuthInfo.setVesk(email, passwd, nickname)
    return { type = VeskAuthType.VESKFRIENDS, email = email, passwd = passwd, nickname = nickname }
end
function VeskAuthInfo.setKakao() return { type = VeskAuthType.KAKAO } end
function VeskAuthInfo.setFacebook() return { type = VeskAuthType.FACEBOOK } end
function VeskAuthInfo.setGooglePlus() return { type = VeskAuthType.GOOGLEPLUS } end
function VeskAuthInfo.setNaver() return { type = VeskAuthType.NAVER } end
function VeskAuthInfo.setTwitter() return { type = VeskAuthType.TWITTER } end
)lua";

}  // namespace

int luaopen_veskpublishsdk(lua_State* L) {
    lua_newtable(L);
    lua_pushcfunction(L, updateCallbacksLua);
    lua_setfield(L, -2, "updateCallbacks");
    lua_pushcfunc_sdk(L);
    lua_pushcfunc_noti(L);
    lua_pushcfunc_kakao(L);
    lua_pushcfunc_facebook(L);
    lua_pushcfunc_twitter(L);
    lua_pushcfunc_platform(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "VeskSDK");
    LuaBinding::OpenRegistry(L);
    const int top = lua_gettop(L);
    // A prelude that fails leaves the constant tables undefined; the module's functions still work.
    if (luaL_loadbuffer(L, kPrelude, sizeof kPrelude - 1, "=VeskSDK prelude") == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
    lua_settop(L, top);
    return 1;
}
