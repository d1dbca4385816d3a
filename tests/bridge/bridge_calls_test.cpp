// The device-services bridge against the Java stand-ins in an embedded JVM (-Xcheck:jni): every call reaches
// its Java method with its arguments, results come back converted, and the result notifications reach the
// current callback only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_jvm_fixture.h"
#include "bridge/vesk_friends.h"

namespace fs = std::filesystem;

namespace {

// Every result it receives, as "Name(args)".
class RecordingCallback : public bridge::VeskFriendsCallback {
public:
    // Kept in order of arrival. Tests compare the whole list, so a missing, repeated or reordered
    // result fails as well as a wrong one.
    std::vector<std::string> results;

    void OnSelectPhotoResult(bool ok) override { add("OnSelectPhotoResult", flag(ok)); }
    // A null text is written as a bare null and an empty one as a pair of quotes, so a test can
    // tell the two apart.
    void OnRevGeoCodingResult(int id, const char* text) override {
        add("OnRevGeoCodingResult", std::to_string(id) + ", " + (text ? "\"" + std::string(text) + "\"" : "null"));
    }
    void OnSendSMSResult(bool ok) override { add("OnSendSMSResult", flag(ok)); }
    void OnSendMMSResult(bool ok) override { add("OnSendMMSResult", flag(ok)); }
    void OnImageAddedToAlbum(bool ok) override { add("OnImageAddedToAlbum", flag(ok)); }
    void OnRequestPermissionResult(bool ok) override { add("OnRequestPermissionResult", flag(ok)); }
    void OnManagePermissionResult(bool ok) override { add("OnManagePermissionResult", flag(ok)); }
    void OnGooglePlayConnected(bool a, bool b) override { add("OnGooglePlayConnected", flag(a) + ", " + flag(b)); }
    void OnFacebookAppInviteResult(int code, const char* text) override {
        add("OnFacebookAppInviteResult", std::to_string(code) + ", " + (text ? "\"" + std::string(text) + "\"" : "null"));
    }

private:
    static std::string flag(bool value) { return value ? "true" : "false"; }
    void add(const char* name, const std::string& args) { results.push_back(std::string(name) + "(" + args + ")"); }
};

// Reads in binary so that the bytes can be compared exactly. A file that cannot be opened gives an
// empty string and no error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class BridgeCallsTest : public bridge_testing::JvmTest {
protected:
    void SetUp() override {
        JvmTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "bridge-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place and creates the folder, so pattern holds the
        // real name only after this call. That is why m_dir is set afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // Points the Java side at this folder, so photos and outbox files from one test are not
        // seen by another.
        setProperty("veskfriends.data", m_dir.string());
        callStatic("com/veskworks/platform/VeskFriends", "reset", "()V");
        bridge::VeskFriendsInit(&m_callback);
    }

    void TearDown() override {
        // Comes first because m_callback is destroyed with the fixture, and the bridge must not
        // keep its address after that.
        bridge::VeskFriendsForget(&m_callback);
        // These properties belong to the JVM and would otherwise change the device's answers in
        // later tests. A test that sets a new property needs to add its name here.
        for (const char* name : {"veskfriends.data", "veskfriends.permissions", "veskfriends.permissions.onrequest",
                                 "veskfriends.location", "veskfriends.network", "veskfriends.installed"}) {
            clearProperty(name);
        }
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not stop the rest of the teardown.
        fs::remove_all(m_dir, ignored);
        JvmTest::TearDown();
    }

    std::vector<std::string> recorded() { return staticStrings("com/veskworks/platform/VeskFriends", "recordedCalls"); }

    void clearRecorded() { callStatic("com/veskworks/platform/VeskFriends", "clearRecordedCalls", "()V"); }

    // Runs the results the Java side queued for the GL thread (this thread plays it).
    int deliverPending() {
        // The queued results run inside this call, on the calling thread, and their number is
        // returned. Tests can therefore check that nothing arrived before the call and everything
        // after it.
        jclass cls = m_env->FindClass("com/veskworks/platform/VeskFriends");
        jmethodID deliver = m_env->GetStaticMethodID(cls, "deliverPending", "()I");
        const jint count = m_env->CallStaticIntMethod(cls, deliver);
        // Reports an exception thrown during delivery here, before it can disturb a later JNI
        // call.
        EXPECT_FALSE(m_env->ExceptionCheck());
        // No Java method returns to free local references on this thread, so they would pile up if
        // they were not deleted by hand.
        m_env->DeleteLocalRef(cls);
        return count;
    }

    void writePhoto(const std::string& name, const std::string& bytes) {
        fs::create_directories(m_dir / "photos");
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before a bridge call can look for it.
        std::ofstream(m_dir / "photos" / name, std::ios::binary) << bytes;
    }

    fs::path m_dir;
    // The bridge is given this object's address, so it has to stay in place until
    // VeskFriendsForget.
    RecordingCallback m_callback;
};

TEST_F(BridgeCallsTest, EveryCallReachesItsJavaMethodWithItsArguments) {
    struct Case {
        const char* name;
        std::function<std::string()> call;  // the bridge call; its result as text ("" for none)
        std::string expectedResult;
        std::string expectedCall;  // what the stand-in recorded; "" when nothing reaches Java
    };
    // Wraps a bridge function that takes no arguments and returns a string, so it fits the call
    // field. Together with flag it lets all rows be compared as text.
    const auto text = [](std::string (*f)()) { return [f] { return f(); }; };
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Rows share one Java state and run from top to bottom, so their order matters: "not
    // connected" has to come before "connect", which is what makes "connected" answer true.
    // Opening the app store is recorded as startWebPage with the second argument alone. For a
    // nickname, an empty result means valid and other text gives the reason. The backup exclusion
    // has an empty expected call because it does not reach Java.
    const std::vector<Case> cases = {
        {"package name", text(bridge::VeskGetPackageName), "com.veskworks.game", "getPackageName()"},
        {"OS version", text(bridge::VeskGetOSVersion), "Android 4.4 (desktop)", "getOSVersion()"},
        {"device model", text(bridge::VeskGetDeviceModel), "Desktop", "getDeviceModel()"},
        {"app version", text(bridge::VeskGetCurrentAppVersion), "1.0", "getCurrentAppVersion()"},
        {"device id", text(bridge::VeskGetDeviceId), "desktop-0001", "getDeviceId()"},
        {"e-mail", text(bridge::VeskGetEmailAddress), "player@example.com", "getEmailAddress()"},
        {"phone", text(bridge::VeskGetPhoneNumber), "+82-10-0000-0000", "getPhoneNumber()"},
        {"SIM country", text(bridge::VeskGetSimCountry), "kr", "getSimCountry()"},
        {"operator name", text(bridge::VeskGetNetworkOperatorName), "Desktop Mobile", "getNetworkOperatorName()"},
        {"operator", text(bridge::VeskGetNetworkOperator), "45005", "getNetworkOperator()"},
        {"SIM operator name", text(bridge::VeskGetSimOperatorName), "Desktop Mobile", "getSimOperatorName()"},
        {"SIM operator", text(bridge::VeskGetSimOperator), "45005", "getSimOperator()"},
        {"contacts", [] { return bridge::VeskGetContactList().substr(0, 17); }, "[{\"name\":\"Mina\",\"",
         "getContactList()"},
        {"update URL", text(bridge::VeskGetUpdateURL), "", "getUpdateURL()"},
        {"external storage", [this] { return bridge::VeskGetExternalStoragePath() == (m_dir / "external").string()
                                                 ? std::string("ok") : bridge::VeskGetExternalStoragePath(); },
         "ok", "getExternalStroagePath()"},
        {"launch info", text(bridge::VeskGetLaunchInfo), "", "getLaunchInfo()"},
        {"line properties", [] { bridge::VeskLoadLineServiceProperties(); return std::string(); }, "",
         "loadLineServiceProperties()"},
        {"local notification", [] { bridge::VeskPubLocalNoti("Soup \xec\x88\x98\xed\x94\x84", 60.5); return std::string(); },
         "", "pubLocalNoti(Soup \xec\x88\x98\xed\x94\x84, 60.5)"},
        {"remove notifications", [] { bridge::VeskRemoveAllLocalNoti(); return std::string(); }, "",
         "removeAllLocalNoti()"},
        {"select photo", [] { bridge::VeskSelectPhoto(320, 240); return std::string(); }, "", "selectPhoto(320, 240)"},
        {"take photo", [] { bridge::VeskTakePhoto(64, 48); return std::string(); }, "", "takePhoto(64, 48)"},
        {"location", [] {
             // The default stream format prints true as 1 and keeps six significant digits, which
             // is just enough for 37.5665 and 126.978.
             double a = 0, b = 0;
             const bool ok = bridge::VeskGetLocation(a, b);
             std::ostringstream out;
             out << ok << " " << a << " " << b;
             return out.str();
         }, "1 37.5665 126.978", "getLocation(double[2])"},
        {"reverse geocoding", [] { bridge::VeskRevGeoCoding(7, 1.5, -2.25); return std::string(); }, "",
         "revGeoCoding(7, 1.5, -2.25)"},
        {"web page", [] { bridge::VeskStartWebPage("http://127.0.0.1/page"); return std::string(); }, "",
         "startWebPage(http://127.0.0.1/page)"},
        {"null text", [] { bridge::VeskStartWebPage(nullptr); return std::string(); }, "", "startWebPage(null)"},
        {"app store", [] { bridge::VeskOpenAppStore("app-id", "http://127.0.0.1/store"); return std::string(); }, "",
         "startWebPage(http://127.0.0.1/store)"},
        {"installed", [flag] { return flag(bridge::VeskIsApplicationInstalled("com.example.other")); }, "false",
         "isApplicationInstalled(com.example.other)"},
        {"launch", [] { bridge::VeskLaunchAnotherApplication("com.example.other"); return std::string(); }, "",
         "launchAnotherApplication(com.example.other)"},
        {"keep screen on", [] { bridge::VeskSetKeepScreenOn(); return std::string(); }, "", "setKeepScreenOn()"},
        {"clear screen on", [] { bridge::VeskClearKeepScreenOn(); return std::string(); }, "", "clearKeepScreenOn()"},
        {"SMS availability", [flag] { return flag(bridge::VeskGetSMSAvailability()); }, "true", "getSMSAvailability()"},
        {"SMS", [] { bridge::VeskSendSMS("+82-10-5555-6666", "Come and eat"); return std::string(); }, "",
         "sendSMS(+82-10-5555-6666, Come and eat)"},
        {"MMS", [flag] { return flag(bridge::VeskSendMMS("+82-10-5555-6666", "Dinner", "Come", "/tmp/a.png")); },
         "true", "sendMMS(+82-10-5555-6666, Dinner, Come, /tmp/a.png)"},
        {"push info", [] { bridge::VeskSetPushConnectionInfo("host", "5228", "key"); return std::string(); }, "",
         "setPushConnectionInfo(host, 5228, key)"},
        {"register remote", [] { bridge::VeskRegisterForRemoteNotification(); return std::string(); }, "",
         "registerGCM()"},
        {"unregister remote", [] { bridge::VeskUnregisterForRemoteNotification(); return std::string(); }, "",
         "unregisterGCM()"},
        {"Baidu push", [] { bridge::VeskRegisterForBaiduPushService(); return std::string(); }, "",
         "registerBaiduPushService()"},
        {"remove launch info", [] { bridge::VeskRemoveLaunchInfo(); return std::string(); }, "", "removeLaunchInfo()"},
        {"valid nickname", [] { return bridge::VeskCheckNicknameValidity("Vesk"); }, "", "checkNicknameValidity(Vesk)"},
        {"invalid nickname", [] { return bridge::VeskCheckNicknameValidity("no way!"); }, "invalid character",
         "checkNicknameValidity(no way!)"},
        {"e-mail out", [] { bridge::VeskSendEmail("friend@example.com", "Hi", "Body"); return std::string(); }, "",
         "sendEmail(friend@example.com, Hi, Body)"},
        {"album of a missing file", [flag] { return flag(bridge::VeskAddImageToAlbum("/nonexistent/a.png")); },
         "false", "addImageToAlbum(/nonexistent/a.png)"},
        {"backup exclusion", [] { bridge::VeskExcludePathFromBackup("/tmp"); return std::string(); }, "", ""},
        {"begin background task", [] { bridge::VeskBeginBackgroundTask(); return std::string(); }, "",
         "beginBackgroundTask()"},
        {"end background task", [] { bridge::VeskEndBackgroundTask(true); return std::string(); }, "",
         "endBackgroundTask(true)"},
        {"Facebook invite", [flag] { return flag(bridge::VeskFacebookAppInvite("http://127.0.0.1/app", "pic")); },
         "true", "facebookAppInvite(http://127.0.0.1/app, pic)"},
        {"not connected", [flag] { return flag(bridge::VeskIsGooglePlayServicesConnected()); }, "false",
         "isGooglePlayServicesConnected()"},
        {"connect", [flag] { return flag(bridge::VeskConnectGooglePlayServices()); }, "true",
         "connectGooglePlayServices()"},
        {"connected", [flag] { return flag(bridge::VeskIsGooglePlayServicesConnected()); }, "true",
         "isGooglePlayServicesConnected()"},
        {"achievements", [flag] { return flag(bridge::VeskGooglePlayServicesDisplayAchievements()); }, "true",
         "googlePlayServicesDisplayAchievements()"},
        {"quests", [flag] { return flag(bridge::VeskGooglePlayServicesDisplayQuests()); }, "true",
         "googlePlayServicesDisplayQuests()"},
        {"unlock", [flag] { return flag(bridge::VeskGooglePlayServicesAchievementsUnlock("ach-1")); }, "true",
         "googlePlayServicesAchievementsUnlock(ach-1)"},
        {"incremental", [flag] { return flag(bridge::VeskGooglePlayServicesIncrementalAchievementsUnlock("ach-2", 3)); },
         "true", "googlePlayServicesIncrementalAchievementsUnlock(ach-2, 3)"},
        {"event", [flag] { return flag(bridge::VeskGooglePlayServicesProceedEvent("ev-1", -1)); }, "false",
         "googlePlayServicesProceedEvent(ev-1, -1)"},
        {"permission", [flag] { return flag(bridge::IsPermissionGranted("CAMERA")); }, "false",
         "IsPermissionGranted(CAMERA)"},
        {"rationale", [flag] { return flag(bridge::ShouldShowRequestPermissionRationale("CAMERA")); }, "false",
         "ShouldShowRequestPermissionRationale(CAMERA)"},
        {"request permission", [] { bridge::RequestPermission("CAMERA"); return std::string(); }, "",
         "RequestPermission(CAMERA)"},
        {"manage package", [] { bridge::ShowManagePackage("com.veskworks.game"); return std::string(); }, "",
         "ShowManagePackage(com.veskworks.game)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears only the recorded calls. Other state on the Java side, such as the Google Play
        // connection, carries over to the next row.
        clearRecorded();
        EXPECT_EQ(c.call(), c.expectedResult);
        const std::vector<std::string> calls = recorded();
        if (c.expectedCall.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            // Comparing the whole list also catches a bridge call that reaches Java twice or calls
            // a second method along the way.
            EXPECT_EQ(calls, std::vector<std::string>{c.expectedCall});
        }
        // A Java exception left pending would upset the JNI calls of the next row, so it is
        // reported under the row that caused it.
        EXPECT_FALSE(m_env->ExceptionCheck());
    }
}

// The properties are set after the fixture has registered its callback, and the answers change
// without a new VeskFriendsInit.
TEST_F(BridgeCallsTest, SettingsChangeWhatTheDeviceAnswers) {
    // The value is a comma-separated list: CAMERA is in it and is granted, CONTACTS is not and is
    // refused.
    setProperty("veskfriends.permissions", "CAMERA,LOCATION");
    setProperty("veskfriends.installed", "com.example.other");
    // Being offline affects two answers below: SMS becomes unavailable and the operator name
    // becomes empty.
    setProperty("veskfriends.network", "offline");
    EXPECT_TRUE(bridge::IsPermissionGranted("CAMERA"));
    EXPECT_FALSE(bridge::IsPermissionGranted("CONTACTS"));
    EXPECT_TRUE(bridge::VeskIsApplicationInstalled("com.example.other"));
    EXPECT_FALSE(bridge::VeskGetSMSAvailability());
    EXPECT_EQ(bridge::VeskGetNetworkOperatorName(), "");

    // No location: both outputs are left as they were.
    setProperty("veskfriends.location", "off");
    // Two different values, neither of them zero, show up an output that was cleared as well as
    // two that were swapped.
    double latitude = -1, longitude = -2;
    EXPECT_FALSE(bridge::VeskGetLocation(latitude, longitude));
    EXPECT_EQ(latitude, -1);
    EXPECT_EQ(longitude, -2);
}

// Makes ten calls that each queue one result, checks that none has arrived, then delivers them
// together and compares the list. The results must come in the order of the calls.
TEST_F(BridgeCallsTest, ResultsComeBackToTheCallbackOnTheThreadThatDeliversThem) {
    // The first byte, 0x89, is not valid UTF-8 by itself, so a copy that treated the photo as text
    // would change it.
    const std::string photo = "\x89PNG fake photo bytes";
    // b.png is written before a.png, so choosing by name and choosing by age give different
    // photos.
    writePhoto("b.png", "second");
    writePhoto("a.png", photo);
    // Only CAMERA is granted when asked for, which is why the two requests below give true and
    // then false.
    setProperty("veskfriends.permissions.onrequest", "CAMERA");

    bridge::VeskSelectPhoto(100, 100);
    bridge::VeskRevGeoCoding(3, 37.5665, 126.978);
    bridge::VeskRevGeoCoding(4, 0, 0);
    bridge::VeskSendSMS("+82-10-5555-6666", "Come and eat");
    bridge::VeskSendMMS("+82-10-5555-6666", "Dinner", "Come", "");
    bridge::RequestPermission("CAMERA");
    bridge::RequestPermission("CONTACTS");
    bridge::ShowManagePackage("com.veskworks.game");
    bridge::VeskConnectGooglePlayServices();
    bridge::VeskFacebookAppInvite("http://127.0.0.1/app", "");
    EXPECT_TRUE(m_callback.results.empty()) << "results wait for the GL thread";

    // Counts one result for each of the ten calls above, including both geocoding requests and
    // both permission requests.
    EXPECT_EQ(deliverPending(), 10);
    const std::vector<std::string> expected = {
        "OnSelectPhotoResult(true)",
        "OnRevGeoCodingResult(3, \"Jung-gu, Seoul\")",
        "OnRevGeoCodingResult(4, \"\")",
        "OnSendSMSResult(true)",
        "OnSendMMSResult(true)",
        "OnRequestPermissionResult(true)",
        "OnRequestPermissionResult(false)",
        "OnManagePermissionResult(false)",
        "OnGooglePlayConnected(true, true)",
        "OnFacebookAppInviteResult(0, \"sent\")",
    };
    EXPECT_EQ(m_callback.results, expected);
    // The permission was not granted in advance, so this shows that a grant made on request also
    // changes later queries.
    EXPECT_TRUE(bridge::IsPermissionGranted("CAMERA")) << "granted on request";
    // The first photo by name, whole.
    EXPECT_EQ(readFile(m_dir / "veskfriends/pic/photo.png"), photo);
}

// Sends one SMS and one e-mail, then searches the stored files and the native log. The message
// text must be there, while the recipient may appear only as a hash.
TEST_F(BridgeCallsTest, TheOutboxKeepsTheMessageButNotTheRecipientInClear) {
    bridge::VeskSendSMS("+82-10-5555-6666", "Come and eat");
    bridge::VeskSendEmail("friend@example.com", "Hi", "Body");
    deliverPending();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(m_dir / "veskfriends/etc/outbox")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    std::string all;
    // A directory iterator promises no order, so the files are joined and searched as one text.
    for (const fs::path& file : files) all += readFile(file);
    EXPECT_NE(all.find("Come and eat\n"), std::string::npos) << all;
    EXPECT_NE(all.find("to-sha256: "), std::string::npos) << all;
    // Part of the number is enough for the search, so a file showing only a portion of it with
    // these digits would fail too. The same goes for the start of the e-mail address.
    EXPECT_EQ(all.find("5555"), std::string::npos) << all;
    EXPECT_EQ(all.find("friend@"), std::string::npos) << all;
    // Nor does the native side's log show them.
    const std::string log = logText();
    EXPECT_EQ(log.find("5555"), std::string::npos) << log;
    EXPECT_EQ(log.find("friend@"), std::string::npos) << log;
}

// A result carries the address of the callback its Java receiver was built for, and the bridge
// compares it with the current one. The test goes through three states: a receiver with an
// outdated address, the current callback registered again, and no callback at all.
TEST_F(BridgeCallsTest, AResultCarryingAReplacedCallbacksHandleIsDropped) {
    RecordingCallback replacement;
    bridge::VeskFriendsInit(&replacement);
    // A Java receiver still holding the first callback's address (its application object is gone).
    jclass receiverClass = m_env->FindClass("com/veskworks/platform/VeskFriendsInterfaceForCpp");
    ASSERT_TRUE(receiverClass);
    jmethodID constructor = m_env->GetMethodID(receiverClass, "<init>", "(J)V");
    // The receiver's constructor takes the native address as a Java long, hence the J in the
    // signature. Building it also makes it the receiver for later results, so the SMS below
    // reports to m_callback's address although replacement is the registered one.
    jobject stale = m_env->NewObject(receiverClass, constructor,
                                     static_cast<jlong>(reinterpret_cast<intptr_t>(&m_callback)));
    ASSERT_TRUE(stale);
    bridge::VeskSendSMS("1", "x");
    deliverPending();
    EXPECT_TRUE(m_callback.results.empty());
    // The result is not passed on to the current callback either; one with an outdated address is
    // lost to both.
    EXPECT_TRUE(replacement.results.empty());
    // The log line shows that the result did arrive and was dropped. Without this check, a result
    // that was not sent at all would pass too.
    EXPECT_NE(logText().find("a result for a replaced callback was dropped"), std::string::npos);

    // The current one's own receiver gets results again.
    bridge::VeskFriendsInit(&replacement);
    bridge::VeskSendSMS("1", "x");
    deliverPending();
    // One entry only: the result dropped earlier is not delivered late.
    EXPECT_EQ(replacement.results, std::vector<std::string>{"OnSendSMSResult(true)"});

    // Once forgotten, nothing reaches it.
    bridge::VeskFriendsForget(&replacement);
    bridge::VeskSendSMS("1", "x");
    deliverPending();
    // The size stays at 1, so the result of the last SMS did not reach the forgotten callback.
    EXPECT_EQ(replacement.results.size(), 1u);
    m_env->DeleteLocalRef(stale);
    m_env->DeleteLocalRef(receiverClass);
}

// Remote notifications go to a handler of their own and not to the registered callback, but they
// wait in the same queue for deliverPending().
TEST_F(BridgeCallsTest, ARemoteNotificationReachesTheApplicationsHandlerUnchanged) {
    std::vector<std::string> payloads;
    bridge::SetRemoteNotificationHandler([&payloads](const std::string& payload) { payloads.push_back(payload); });
    // Holds escaped quotes, a line break and a Korean character, so parsing, trimming or a wrong
    // text conversion on the way would change it.
    const std::string payload = "{\"msg\":\"say \\\"hi\\\"\"}\nline two \xec\x88\x98";
    jstring javaPayload = engine::JniHelper::string2jstring(payload);
    callStatic("com/veskworks/platform/VeskFriends", "receiveRemoteNotification", "(Ljava/lang/String;)V", javaPayload);
    m_env->DeleteLocalRef(javaPayload);
    EXPECT_TRUE(payloads.empty());
    deliverPending();
    EXPECT_EQ(payloads, std::vector<std::string>{payload});
    // The handler refers to the local payloads by reference, so it must be removed before the test
    // returns.
    bridge::SetRemoteNotificationHandler(nullptr);
}

// The patch thread's calls: a native thread, attached by the helper, with no Java frame of its own.
TEST_F(BridgeCallsTest, BackgroundTaskCallsWorkFromANativeThread) {
    std::thread patchThread([] {
        for (int i = 0; i < 10; ++i) {
            bridge::VeskBeginBackgroundTask();
            bridge::VeskEndBackgroundTask(i % 2 == 0);
        }
        // JNI requires an attached native thread to detach before it ends.
        engine::JniHelper::detachCurrentThread();
    });
    // The join guarantees that all calls have been made before the list is read, and that they are
    // in order.
    patchThread.join();
    const std::vector<std::string> calls = recorded();
    // Ten rounds of two calls make 20. Round 0 fills entries 0 and 1 and ends with true; round 1
    // fills entries 2 and 3 and ends with false.
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_EQ(calls[0], "beginBackgroundTask()");
    EXPECT_EQ(calls[1], "endBackgroundTask(true)");
    EXPECT_EQ(calls[3], "endBackgroundTask(false)");
}

// Needs no JVM. The 40 digits are cut after the 31st, which is the 0 that starts the fourth group
// of ten. Setting null leaves the earlier id as it was.
TEST(BridgeIdentity, PlatformIdIsCutTo31Characters) {
    bridge::VeskSetPlatformId("0123456789012345678901234567890123456789");
    // Wrapped in a string so that the characters are compared and not the pointers.
    EXPECT_EQ(std::string(bridge::VeskGetPlatformId()), "0123456789012345678901234567890");
    bridge::VeskSetPlatformId(nullptr);
    EXPECT_EQ(std::string(bridge::VeskGetPlatformId()), "0123456789012345678901234567890");
    const double now = bridge::VeskGetTimeOfDay();
    // A clock counting seconds since 1970 is past this value, while one counting from the start of
    // the device or the process would be far below it.
    EXPECT_GT(now, 1.6e9);
}

}  // namespace
