// The bridge in a JVM that has none of the platform classes: every call returns its empty result, nothing is
// left pending, and -Xcheck:jni stays silent.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "bindings/device_services.h"
#include "bridge/ad_tracking.h"
#include "bridge/vesk_friends.h"
#include "bridge_jvm_fixture.h"

namespace {

class WithoutJavaTest : public bridge_testing::JvmTest {};

TEST_F(WithoutJavaTest, TextsAreEmptyFlagsFalseAndNothingIsPending) {
    bindings::VeskFriendsLua module;
    bridge::VeskFriendsInit(&module);
    EXPECT_FALSE(m_env->ExceptionCheck());
    std::string (*const texts[])() = {
        bridge::VeskGetPackageName,     bridge::VeskGetEmailAddress,    bridge::VeskGetOSVersion,
        bridge::VeskGetDeviceModel,     bridge::VeskGetCurrentAppVersion, bridge::VeskGetDeviceId,
        bridge::VeskGetPhoneNumber,     bridge::VeskGetSimCountry,      bridge::VeskGetNetworkOperatorName,
        bridge::VeskGetNetworkOperator, bridge::VeskGetSimOperatorName, bridge::VeskGetSimOperator,
        bridge::VeskGetContactList,     bridge::VeskGetUpdateURL,       bridge::VeskGetExternalStoragePath,
        bridge::VeskGetLaunchInfo,
    };
    for (auto text : texts) {
        EXPECT_EQ(text(), "");
        EXPECT_FALSE(m_env->ExceptionCheck());
    }
    EXPECT_EQ(bridge::VeskCheckNicknameValidity("Vesk"), "");
    bool (*const flags[])() = {
        bridge::VeskGetSMSAvailability, bridge::VeskConnectGooglePlayServices, bridge::VeskIsGooglePlayServicesConnected,
        bridge::VeskGooglePlayServicesDisplayAchievements, bridge::VeskGooglePlayServicesDisplayQuests,
    };
    for (auto flag : flags) EXPECT_FALSE(flag());
    EXPECT_FALSE(bridge::VeskIsApplicationInstalled("a"));
    EXPECT_FALSE(bridge::VeskSendMMS("a", "b", "c", "d"));
    EXPECT_FALSE(bridge::VeskAddImageToAlbum("a"));
    EXPECT_FALSE(bridge::VeskFacebookAppInvite("a", "b"));
    EXPECT_FALSE(bridge::VeskGooglePlayServicesAchievementsUnlock("a"));
    EXPECT_FALSE(bridge::VeskGooglePlayServicesIncrementalAchievementsUnlock("a", 1));
    EXPECT_FALSE(bridge::VeskGooglePlayServicesProceedEvent("a", 1));
    EXPECT_FALSE(bridge::IsPermissionGranted("a"));
    EXPECT_FALSE(bridge::ShouldShowRequestPermissionRationale("a"));
    double latitude = 4, longitude = 5;
    EXPECT_FALSE(bridge::VeskGetLocation(latitude, longitude));
    EXPECT_EQ(latitude, 4);
    EXPECT_EQ(longitude, 5);
    // The calls without results only must not leave anything behind.
    bridge::VeskLoadLineServiceProperties();
    bridge::VeskPubLocalNoti("a", 1);
    bridge::VeskRemoveAllLocalNoti();
    bridge::VeskSelectPhoto(1, 2);
    bridge::VeskTakePhoto(1, 2);
    bridge::VeskRevGeoCoding(1, 2, 3);
    bridge::VeskStartWebPage("a");
    bridge::VeskOpenAppStore("a", "b");
    bridge::VeskLaunchAnotherApplication("a");
    bridge::VeskSetKeepScreenOn();
    bridge::VeskClearKeepScreenOn();
    bridge::VeskSendSMS("a", "b");
    bridge::VeskSetPushConnectionInfo("a", "b", "c");
    bridge::VeskRegisterForRemoteNotification();
    bridge::VeskUnregisterForRemoteNotification();
    bridge::VeskRegisterForBaiduPushService();
    bridge::VeskRemoveLaunchInfo();
    bridge::VeskSendEmail("a", "b", "c");
    bridge::VeskBeginBackgroundTask();
    bridge::VeskEndBackgroundTask(true);
    bridge::RequestPermission("a");
    bridge::ShowManagePackage("a");
    EXPECT_FALSE(m_env->ExceptionCheck());
}

TEST_F(WithoutJavaTest, TheScriptModulesStillWork) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    bridge::luaopen_partytrack(L);
    bridge::luaopen_adbrix(L);
    bindings::VeskFriendsLua module;
    module.VeskFriendsLuaInit(L, nullptr);
    const char* code = R"(
        partytrack.trackEvent(1) partytrack.trackEvent('a') partytrack.purchase('a', 1, 'b', 2)
        partytrack.setDebugEnabled(true) partytrack.disableAdvertisementOptimize() partytrack.setOptionalParam('a', 'b')
        adbrix.setUserId('a') adbrix.setAge(1) adbrix.setGender(1) adbrix.buy('a', 'b') adbrix.retention('a')
        adbrix.firstTimeExperience('a')
        assert(adbrix.getReferralKey() == 0)
        assert(VeskFriends.GetPackageName() == '')
        assert(VeskFriends.IsPermissionGranted('a') == false)
        assert(select('#', VeskFriends.GetLocation()) == 0)
        assert(VeskFriends.android == false and VeskFriends.kakao == false)
    )";
    EXPECT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1);
    lua_close(L);
    EXPECT_FALSE(m_env->ExceptionCheck());
}

}  // namespace
