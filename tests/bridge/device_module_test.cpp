// The "VeskFriends" script table over the bridge and the Java stand-ins: its functions, flags and result
// callbacks, and that a closed or replaced script state never receives a result.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/script_host.h"
#include "bindings/device_services.h"
#include "bridge/vesk_friends.h"
#include "bridge_jvm_fixture.h"
#include "engine/script_engine.h"

namespace fs = std::filesystem;

namespace {

int g_handledErrors = 0;

int countingErrorHandler(lua_State*) {
    ++g_handledErrors;
    return 1;  // the message stays as the error value
}

class DeviceModuleTest : public bridge_testing::JvmTest {
protected:
    void SetUp() override {
        JvmTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "device-module-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        setProperty("veskfriends.data", m_dir.string());
        callStatic("com/veskworks/platform/VeskFriends", "reset", "()V");
        g_handledErrors = 0;
        m_module = std::make_unique<bindings::VeskFriendsLua>();
        bridge::VeskFriendsInit(m_module.get());
        L = newHost();
    }

    void TearDown() override {
        m_module.reset();
        engine::ScriptEngineManager::shared().removeScriptEngine();
        for (const char* name : {"veskfriends.data", "veskfriends.package", "veskfriends.os", "veskfriends.location"}) {
            clearProperty(name);
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        JvmTest::TearDown();
    }

    // A new current host with the table, as each phase start makes it.
    lua_State* newHost() {
        app::ScriptHost* host = app::ScriptHost::create();
        engine::ScriptEngineManager::shared().setScriptEngine(host);
        m_module->VeskFriendsLuaInit(host->getLuaState(), countingErrorHandler);
        return host->getLuaState();
    }

    // Runs a chunk and returns what it returns, as text ("error: ..." when it failed).
    std::string eval(lua_State* state, const std::string& code) {
        const int top = lua_gettop(state);
        std::string result;
        if (luaL_loadstring(state, code.c_str()) != 0 || lua_pcall(state, 0, 1, 0) != 0) {
            result = std::string("error: ") + lua_tostring(state, -1);
        } else if (lua_isnil(state, -1)) {
            result = "nil";
        } else if (lua_isboolean(state, -1)) {
            result = lua_toboolean(state, -1) ? "true" : "false";
        } else {
            result = lua_tostring(state, -1) ? lua_tostring(state, -1) : luaL_typename(state, -1);
        }
        lua_settop(state, top);
        return result;
    }
    std::string eval(const std::string& code) { return eval(L, code); }

    int deliverPending() {
        jclass cls = m_env->FindClass("com/veskworks/platform/VeskFriends");
        jmethodID deliver = m_env->GetStaticMethodID(cls, "deliverPending", "()I");
        const jint count = m_env->CallStaticIntMethod(cls, deliver);
        EXPECT_FALSE(m_env->ExceptionCheck());
        m_env->DeleteLocalRef(cls);
        return count;
    }

    fs::path m_dir;
    std::unique_ptr<bindings::VeskFriendsLua> m_module;
    lua_State* L = nullptr;
};

TEST_F(DeviceModuleTest, TableFunctionsReturnWhatTheDeviceGives) {
    struct Case {
        const char* code;
        std::string expected;
    };
    const Case cases[] = {
        {"return VeskFriends.GetPackageName()", "com.veskworks.game"},
        {"return VeskFriends.GetOSVersion()", "Android 4.4 (desktop)"},
        {"return VeskFriends.GetDeviceModel()", "Desktop"},
        {"return VeskFriends.GetDeviceId()", "desktop-0001"},
        {"return VeskFriends.GetCurrentAppVersion()", "1.0"},
        {"return VeskFriends.GetSimCountry()", "kr"},
        {"return VeskFriends.GetNetworkOperator()", "45005"},
        {"return VeskFriends.GetContactList():match('\"name\":\"(%a+)\"')", "Mina"},
        {"return type(VeskFriends.GetTimeOfDay())", "number"},
        {"return VeskFriends.GetTimeOfDay() > 1.6e9", "true"},
        {"return select('#', VeskFriends.GetLocation())", "2"},
        {"local a, b = VeskFriends.GetLocation() return a .. ',' .. b", "37.5665,126.978"},
        {"return VeskFriends.GetSMSAvailability()", "true"},
        {"return VeskFriends.IsPermissionGranted('CAMERA')", "false"},
        {"return VeskFriends.IsApplicationInstalled(nil)", "false"},
        {"return VeskFriends.CheckNicknameValidity('Vesk')", ""},
        {"return VeskFriends.CheckNicknameValidity(12)", ""},
        {"return VeskFriends.CheckNicknameValidity('a b')", "invalid character"},
        {"return VeskFriends.SendMMS('1', 's', 't', '')", "true"},
        {"return VeskFriends.FacebookAppInvite('http://127.0.0.1/a', '')", "true"},
        {"return VeskFriends.GooglePlayServicesProceedEvent('e', 2)", "false"},
        {"VeskFriends.SetPlatformId('pid-7') return 'set'", "set"},
        {"return select('#', VeskFriends.SelectPhoto(1, 2))", "0"},
        {"return select('#', VeskFriends.ExcludePathFromBackup('/x'))", "0"},
        {"return VeskFriends.availableBackgroundTask", "true"},
        {"return VeskFriends.gsp", "true"},
        {"return VeskFriends.vesk", "false"},
        {"return VeskFriends.kakao", "false"},
        {"return VeskFriends.android", "true"},
        {"return VeskFriends.iOS", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(eval(c.code), c.expected);
    }
    EXPECT_STREQ(bridge::VeskGetPlatformId(), "pid-7");
    const std::vector<std::string> calls = staticStrings("com/veskworks/platform/VeskFriends", "recordedCalls");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "selectPhoto(1, 2)"), calls.end());
}

TEST_F(DeviceModuleTest, FlagsFollowThePackageAndTheSystem) {
    setProperty("veskfriends.package", "com.veskworks.game4kakao");
    setProperty("veskfriends.os", "iOS 7");
    L = newHost();
    EXPECT_EQ(eval("return VeskFriends.kakao"), "true");
    EXPECT_EQ(eval("return VeskFriends.iOS"), "true");
    EXPECT_EQ(eval("return VeskFriends.android"), "false");
}

TEST_F(DeviceModuleTest, NoLocationGivesNoValues) {
    setProperty("veskfriends.location", "off");
    EXPECT_EQ(eval("return select('#', VeskFriends.GetLocation())"), "0");
}

TEST_F(DeviceModuleTest, ResultsReachTheScriptsCallbacksOnlyWhenTheyAreDelivered) {
    ASSERT_EQ(eval(R"(
        results = {}
        local function add(...) local t = {} for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end
            results[#results + 1] = table.concat(t, ' ') end
        VeskFriends.OnSelectPhotoResult = function(ok) add('photo', ok) end
        VeskFriends.OnRevGeoCodingResult = function(id, text) add('geo', id, text) end
        VeskFriends.OnSendMMSResult = function(ok) add('mms', ok) end
        VeskFriends.OnRequestPermissionResult = function(ok) add('permission', ok) end
        VeskFriends.OnGooglePlayConnected = function(a, b) add('play', a, b) end
        VeskFriends.OnFacebookAppInviteResult = function(code, text) add('invite', code, text) end
        VeskFriends.SelectPhoto(10, 10)
        VeskFriends.RevGeoCoding(5, 37.5665, 126.978)
        VeskFriends.RevGeoCoding(6, 0, 0)
        VeskFriends.SendSMS('1', 'no handler for this one')
        VeskFriends.SendMMS('1', 'a', 'b', 'c')
        VeskFriends.RequestPermission('CAMERA')
        VeskFriends.ConnectGooglePlayServices()
        VeskFriends.FacebookAppInvite('x', 'y')
        return #results)"),
              "0");
    EXPECT_EQ(deliverPending(), 8);
    EXPECT_EQ(eval("return table.concat(results, '; ')"),
              "photo false; geo 5 Jung-gu, Seoul; geo 6 nil; mms true; permission false; play true true; invite 0 sent");
    EXPECT_EQ(g_handledErrors, 0);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(DeviceModuleTest, AnErrorInACallbackGoesToTheErrorHandler) {
    ASSERT_EQ(eval("VeskFriends.OnSendSMSResult = function(ok) error('boom') end VeskFriends.SendSMS('1', 'x')"),
              "nil");
    deliverPending();
    EXPECT_EQ(g_handledErrors, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(DeviceModuleTest, ANewHostGetsAFreshTableAndTheResults) {
    ASSERT_EQ(eval("VeskFriends.OnSendSMSResult = function(ok) old = true end return 1"), "1");
    lua_State* first = L;
    L = newHost();
    EXPECT_NE(L, first);
    EXPECT_EQ(eval("return VeskFriends.OnSendSMSResult"), "nil");
    ASSERT_EQ(eval("VeskFriends.OnSendSMSResult = function(ok) new = ok end VeskFriends.SendSMS('1', 'x') return 1"),
              "1");
    deliverPending();
    EXPECT_EQ(eval("return new"), "true");
}

// The state is closed under the module: the module must not keep it.
TEST_F(DeviceModuleTest, AClosedStateIsForgotten) {
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    m_module->VeskFriendsLuaInit(bare, countingErrorHandler);
    ASSERT_EQ(eval(bare, "VeskFriends.OnSendSMSResult = function(ok) error('must not run') end return 1"), "1");
    lua_close(bare);
    EXPECT_EQ(m_module->luaState(), nullptr);
    bridge::VeskSendSMS("1", "x");
    deliverPending();  // would run in freed memory (ASan) were the state kept
    EXPECT_EQ(g_handledErrors, 0);
}

// Something else still holds the old host, so its state stays open; it is no longer the current one.
TEST_F(DeviceModuleTest, NothingIsCalledOnAStateAfterItsHostIsReplaced) {
    engine::ScriptEngine* old = engine::ScriptEngineManager::shared().currentEngine();
    old->retain();
    lua_State* oldState = L;
    ASSERT_EQ(eval(oldState, "VeskFriends.OnSendSMSResult = function(ok) calledOld = true end return 1"), "1");
    app::ScriptHost* next = app::ScriptHost::create();
    engine::ScriptEngineManager::shared().setScriptEngine(next);  // not initialised yet
    EXPECT_EQ(m_module->luaState(), nullptr);
    bridge::VeskSendSMS("1", "x");
    deliverPending();
    EXPECT_EQ(eval(oldState, "return calledOld"), "nil");
    old->release();
}

// Neither the bridge nor the module writes what identifies people to the log.
TEST_F(DeviceModuleTest, ContactsPhoneNumbersAndAddressesStayOutOfTheLog) {
    ASSERT_EQ(eval(R"(
        local t = {VeskFriends.GetContactList(), VeskFriends.GetPhoneNumber(), VeskFriends.GetEmailAddress()}
        VeskFriends.SendSMS('+82-10-7777-8888', 'hello')
        VeskFriends.SendMMS('+82-10-7777-8888', 'a', 'b', 'c')
        VeskFriends.SendEmail('friend@example.com', 'a', 'b')
        return #t[1] > 0 and #t[2] > 0 and #t[3] > 0)"),
              "true");
    deliverPending();
    const std::string log = logText();
    for (const char* secret : {"Mina", "1111-2222", "0000-0000", "player@", "7777-8888", "friend@"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

}  // namespace
