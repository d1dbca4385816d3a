// The publisher SDK module in a Lua state with the SDK stand-in: its entries and their argument counts,
// the prelude, guest login, platform ids, chat, push and purchase callbacks, and injected failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bindings/sdk_module.h"
#include "sdk/host_control.h"
#include "sdk/vesk_sdk.h"
#include "sdk_state_test_support.h"

namespace {

using namespace VeskSDK;

// Every entry of the module with the number of arguments it takes; -1 for the persistent registrations,
// which check nothing.
const std::map<std::string, int> kEntries = {
    {"updateCallbacks", 0},
    {"initSDK", 0}, {"setTestMode", 0}, {"gameLaunched", 0}, {"getVersionInfo", 2}, {"tryAutoLogin", 2},
    {"loginWithUserOnDeviceIdx", 4}, {"login", 4}, {"loginCancelUnregister", 3}, {"switchingAnotherAccount", 3},
    {"switchingAnotherAccountWithCancelUnregister", 3}, {"loginPlatformWithLoggedInAuth", 3}, {"addAuth", 3},
    {"addAuthWithLogoutOption", 4}, {"signupVesk", 3}, {"logout", 2}, {"clearLocalLoginInfo", 0},
    {"unregister", 3}, {"setExternalSessionCookie", 1}, {"migrateAutoLoginData", 1},
    {"removeGuestInfoPermanently", 0}, {"removeTermsPermanently", 0}, {"isGuest", 0}, {"isEnableAutoLogin", 0},
    {"isEnablePlatformService", 1}, {"getLoggedInAuthType", 0}, {"getLoggedInUserId", 0},
    {"getLoggedInPlatformId", 0}, {"getLoggedInGuestAuthData", 0}, {"getGifts", 2}, {"consumeGift", 3},
    {"useCoupon", 3}, {"selectChannel", 3}, {"exitChannel", 2}, {"updateChannelSummary", 5},
    {"getCashBalance", 2}, {"getCashProducts", 2}, {"setPurchaseCashCallback", -1}, {"purchaseCashProduct", 2},
    {"getGameFriends", 2}, {"requestGameFriend", 3}, {"cancelGameFriend", 3}, {"searchGameUsersByNick", 3},
    {"changeNick", 3}, {"forgotPassword", 3}, {"changePassword", 4}, {"checkTerms", 2}, {"agreeTerms", 0},
    {"disagreeTerms", 0}, {"isTermsAgreed", 0}, {"openCSWebPage", 0}, {"openWebBrowser", 1}, {"openWebView", 1},
    {"openWebViewDialog", 3}, {"getNoticeInfoList", 0}, {"showNoticeView", 2}, {"setGameLanguage", 1},
    {"uploadProfileInGallery", 4}, {"uploadProfileByTakeshot", 4}, {"rollbackProfileImage", 2},
    {"getUsersProfile", 3}, {"ZephInit", -1}, {"updateMessageReceiver", -1}, {"joinPublicChannel", 1},
    {"leavePublicChannel", 1}, {"sendMessage", 3},
    {"isEnablePushService", 0}, {"enablePushService", 0}, {"disablePushService", 0},
    {"registerRemoteNotification", 0}, {"unregisterRemoteNotification", 0}, {"setPushArrivedCallback", 1},
    {"getLaunchInfo", 0}, {"removeLaunchInfo", 0},
    {"initKakao", 2}, {"getKakaoFriends", 2}, {"getKakaoChatRooms", 2}, {"sendKakaoInvite", 6},
    {"sendKakaoMessageWithImage", 6}, {"sendKakaoTagMessageWithImage", 3}, {"sendKakaoLinkMessage", 5},
    {"sendKakaoMessageToChatRoom", 5}, {"postKakaoStory", 4},
    {"getFacebookFriends", 2}, {"sendFacebookRequestWithRequestDialog", 5}, {"postFacebookFeedWithFeedDialog", 3},
    {"isFacebookGrantedPermission", 1}, {"getFacebookPermissions", 2}, {"reAskFacebookDeclinedPermission", 3},
    {"followTwitterUser", 3},
    {"isAndroid", 0}, {"isIOS", 0}, {"isWindows", 0}, {"switchOS", 1}, {"getDeviceId", 0}, {"getOSName", 0},
    {"getOSVersion", 0}, {"getDeviceModel", 0}, {"getMarketAccount", 0}, {"getPhoneNumber", 0},
    {"getCountryCode", 0}, {"getMarketName", 0}, {"getPackageVersion", 0}, {"getPackageName", 0},
    {"getCachedDir", 0}, {"getTimeOfDay", 0},
};

class SdkModuleTest : public VeskSDK::testing::SdkStateTest {
protected:
    void SetUp() override {
        HostControl::reset();
        HostControl::setDebugLogSink([this](const std::string& line) { m_log.push_back(line); });
        L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_EQ(luaopen_veskpublishsdk(L), 1);
        lua_settop(L, 0);
    }
    void TearDown() override {
        HostControl::reset();  // drops queued callbacks and registrations before the state goes
        lua_close(L);
    }
};

TEST_F(SdkModuleTest, EveryEntryIsThereAndChecksItsArgumentCount) {
    EXPECT_EQ(text("(function() local n = 0 for k, v in pairs(VeskSDK) do n = n + 1 end return n end)()"), "106");
    for (const auto& entry : kEntries) {
        const std::string& name = entry.first;
        EXPECT_EQ(text("type(VeskSDK." + name + ")"), "function") << name;
        if (entry.second <= 0) continue;
        std::string args = "nil";
        for (int i = 0; i < entry.second; ++i) args += ", nil";
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run("VeskSDK." + name + "(" + args + ")"), "") << name;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Binding function has wrong number of arguments: " + std::to_string(entry.second + 1) +
                      ", was expecting " + std::to_string(entry.second) + "\n")
            << name;
    }
    EXPECT_EQ(text("VeskSDK.showRelationshipTwitterUser"), "nil");
}

TEST_F(SdkModuleTest, ThePreludeDefinesTheConstantsAndCredentialBuilders) {
    const std::pair<const char*, const char*> cases[] = {
        {"VeskAuthType.NONE", "-1"},        {"VeskAuthType.GUEST", "0"},      {"VeskAuthType.VESKFRIENDS", "1"},
        {"VeskAuthType.KAKAO", "2"},        {"VeskAuthType.FACEBOOK", "3"},   {"VeskAuthType.GOOGLEPLUS", "4"},
        {"VeskAuthType.NAVER", "5"},        {"VeskAuthType.TWITTER", "6"},    {"ZephMessageType.PRIVATE", "0"},
        {"ZephMessageType.PUBLIC", "1"},    {"VeskAuthInfo.setGuest('g').type", "0"},
        {"VeskAuthInfo.setGuest('g').guestAuthData", "g"},
        {"VeskAuthInfo.setVesk('e', 'p', 'n').type", "1"},
        {"VeskAuthInfo.setVesk('e', 'p', 'n').passwd", "p"},
        {"VeskAuthInfo.setVesk('e', 'p', 'n').nickname", "n"},
        {"VeskAuthInfo.setKakao().type", "2"},      {"VeskAuthInfo.setFacebook().type", "3"},
        {"VeskAuthInfo.setGooglePlus().type", "4"}, {"VeskAuthInfo.setNaver().type", "5"},
        {"VeskAuthInfo.setTwitter().type", "6"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.first), c.second) << c.first;
}

TEST_F(SdkModuleTest, AGuestLoginAnswersInsideUpdateCallbacksWithThePlayersIdAndName) {
    HostControl::setPlayer(5000000001LL, "Rin");
    ASSERT_EQ(run("got = {} VeskSDK.login(false, VeskAuthInfo.setGuest('guest-data'), "
                  "function(id, authType, name, info) got = {id = id, authType = authType, name = name, info = info} end, "
                  "function(code) got.failed = code end)"),
              "");
    EXPECT_EQ(text("got.id"), "nil");
    EXPECT_EQ(HostControl::pendingCallbackCount(), 1u);
    VeskSDK::updateCallbacks();  // not through the script: no interpreter to call
    EXPECT_EQ(text("got.id"), "nil");

    ASSERT_EQ(run("VeskSDK.login(false, VeskAuthInfo.setGuest('guest-data'), "
                  "function(id, authType, name, info) got = {id = id, authType = authType, name = name, info = info} end, "
                  "function(code) got.failed = code end)"),
              "");
    ASSERT_EQ(run("VeskSDK.updateCallbacks()"), "");
    EXPECT_EQ(text("got.id"), "5000000001");
    EXPECT_EQ(text("got.authType"), "0");
    EXPECT_EQ(text("got.name"), "Rin");
    EXPECT_EQ(text("got.info.userId"), "5000000001");
    EXPECT_EQ(text("got.failed"), "nil");
    EXPECT_EQ(text("VeskSDK.getLoggedInGuestAuthData()"), "guest-data");
    EXPECT_EQ(text("VeskSDK.isGuest()"), "true");
    EXPECT_EQ(text("VeskSDK.getLoggedInAuthType()"), "0");
    EXPECT_EQ(registeredFunctions(), 2) << "the answered call's functions are released; the dropped call's stay";

    ASSERT_EQ(run("ids = VeskSDK.getLoggedInPlatformId()"), "");
    EXPECT_EQ(text("ids.veskfriendsId"), "5000000001");
    for (const char* field : {"kakaoId", "facebookId", "googleplusId", "naverId", "twitterId"}) {
        EXPECT_EQ(text(std::string("type(ids.") + field + ")"), "string") << field;
    }

    // The id goes back to the SDK exactly, as the table or as its text.
    ASSERT_EQ(run("VeskSDK.requestGameFriend(got.id, nil, nil) VeskSDK.cancelGameFriend('5000000002', nil, nil)"), "");
    const std::vector<std::string> journal = HostControl::callJournal();
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[journal.size() - 2], "requestGameFriend 5000000001");
    EXPECT_EQ(journal.back(), "cancelGameFriend 5000000002");
}

TEST_F(SdkModuleTest, ACredentialWithoutATypeFails) {
    ASSERT_EQ(run("VeskSDK.login(true, {guestAuthData = 'g'}, function() ok = true end, "
                  "function(code, message, info) failed = code .. ' ' .. message .. ' ' .. type(info) end) "
                  "VeskSDK.updateCallbacks()"),
              "");
    EXPECT_EQ(text("ok"), "nil");
    EXPECT_EQ(text("failed"), std::to_string(HostControl::kInvalidAuthCode) + " unknown auth type table");
    EXPECT_EQ(HostControl::callJournal().back(), "login auth -1");
}

TEST_F(SdkModuleTest, InjectedFailuresAndTheFriendList) {
    HostControl::setFriendsJson(R"([{"userId": "7", "nickname": "Aki"}, {"userId": "8", "nickname": "Bo"}])");
    ASSERT_EQ(run("VeskSDK.getGameFriends(function(list) friends = list end, function() failed = true end) "
                  "VeskSDK.searchGameUsersByNick('Bo', function(list) found = list end, nil) "
                  "VeskSDK.updateCallbacks()"),
              "");
    EXPECT_EQ(text("#friends"), "2");
    EXPECT_EQ(text("friends[1].nickname"), "Aki");
    EXPECT_EQ(text("friends[2].userId"), "8");
    EXPECT_EQ(text("#found .. found[1].nickname"), "1Bo");
    EXPECT_EQ(text("failed"), "nil");

    HostControl::setFailure("getGameFriends", -7, "down");
    ASSERT_EQ(run("friends = nil VeskSDK.getGameFriends(function(list) friends = list end, "
                  "function(code, message) failed = code .. ' ' .. message end) VeskSDK.updateCallbacks()"),
              "");
    EXPECT_EQ(text("friends"), "nil");
    EXPECT_EQ(text("failed"), "-7 down");
    EXPECT_EQ(registeredFunctions(), 0);
}

TEST_F(SdkModuleTest, SendMessagePassesTheMessageTypeAndTexts) {
    ASSERT_EQ(run("VeskSDK.sendMessage(ZephMessageType.PUBLIC, 'lobby', 'hello there')"), "");
    EXPECT_EQ(HostControl::callJournal().back(), "sendMessage 1 lobby hello there");
}

TEST_F(SdkModuleTest, ChatReceiversArePersistentAndEachRegistrationStays) {
    ASSERT_EQ(run("got = {} VeskSDK.ZephInit(function(m) got[#got + 1] = 'first ' .. m.text end)"), "");
    ASSERT_EQ(run("VeskSDK.ZephInit(function(m) got[#got + 1] = 'second ' .. m.text end)"), "");
    EXPECT_EQ(registeredFunctions(), 2);
    HostControl::deliverChatMessage(R"({"text": "a"})");
    HostControl::deliverChatMessage(R"({"text": "b"})");
    ASSERT_EQ(run("VeskSDK.updateCallbacks()"), "");
    EXPECT_EQ(text("table.concat(got, ',')"), "second a,second b");
    EXPECT_EQ(registeredFunctions(), 2);
}

TEST_F(SdkModuleTest, PushArrivalsReachTheScriptOnceAndPurchasesEveryTime) {
    ASSERT_EQ(run("pushes = 0 VeskSDK.setPushArrivedCallback(function(fromLaunch, info) pushes = pushes + 1 end)"), "");
    HostControl::deliverPush(false, "{}");
    HostControl::deliverPush(true, "{}");
    ASSERT_EQ(run("VeskSDK.updateCallbacks()"), "");
    HostControl::deliverPush(true, "{}");
    ASSERT_EQ(run("VeskSDK.updateCallbacks()"), "");
    EXPECT_EQ(text("pushes"), "1");

    ASSERT_EQ(run("bought = {} VeskSDK.setPurchaseCashCallback(function(ok, receipt) bought[#bought + 1] = receipt.productId end) "
                  "VeskSDK.purchaseCashProduct('gems', nil) VeskSDK.purchaseCashProduct('coins', nil) "
                  "VeskSDK.updateCallbacks()"),
              "");
    EXPECT_EQ(text("table.concat(bought, ',')"), "gems,coins");
}

TEST_F(SdkModuleTest, DeviceInformationFromThePlatformGroup) {
    HostControl::setOSName("Android");
    HostControl::setPackageName("com.test.sdk");
    const std::pair<const char*, const char*> cases[] = {
        {"VeskSDK.isAndroid()", "true"},          {"VeskSDK.isIOS()", "false"},
        {"VeskSDK.getPackageName()", "com.test.sdk"}, {"VeskSDK.getMarketName()", "GOOG"},
        {"type(VeskSDK.getTimeOfDay())", "number"}, {"VeskSDK.getDeviceId()", ""},
        {"VeskSDK.getLoggedInUserId()", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.first), c.second) << c.first;
    ASSERT_EQ(run("VeskSDK.switchOS('iOS')"), "");
    EXPECT_EQ(text("VeskSDK.isIOS()"), "true");
}

}  // namespace
