// The SDK stand-in's operations: answers wait for updateCallbacks and at most one of a call's pair
// arrives; the player, friends and failures come from settings; secrets never reach the log or journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/host_control.h"
#include "sdk/vesk_sdk.h"

namespace {

using namespace VeskSDK;
namespace fs = std::filesystem;

// The SDK and HostControl are used without an object of their own, so what one test sets would
// still be there for the next. The fixture clears it before and after the test body, which lets
// the tests run in any order.
class PublisherSdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variables go first because reset() reads them again: values left by the shell would
        // otherwise become this test's settings.
        for (const char* name : kVariables) unsetenv(name);
        HostControl::reset();
        // The sink holds a pointer to this fixture, so it must not be called once the test object
        // is gone.
        HostControl::setDebugLogSink([this](const std::string& line) { m_log.push_back(line); });
    }
    void TearDown() override {
        for (const char* name : kVariables) unsetenv(name);
        HostControl::reset();
    }

    // A variable that is read by the settings but absent from this list would leak from one test
    // into the next.
    static constexpr const char* kVariables[] = {HostControl::kPlayerIdVariable, HostControl::kPlayerNameVariable,
                                                 HostControl::kFriendsVariable, HostControl::kFriendsFileVariable,
                                                 HostControl::kFailVariable};
    std::vector<std::string> m_log;
};

// Answers are counted, not just flagged, so a callback that arrives twice shows as 2.
struct Outcome {
    int successes = 0;
    int failures = 0;
    long long id = 0;
    std::string name;
    std::string json;
    int code = 0;
};

// The callbacks keep a reference to outcome and run later, so the caller must keep it alive until
// updateCallbacks() has returned.
void guestLogin(Outcome& outcome, const std::string& guestData = "") {
    VeskAuthInfo auth;
    auth.authType = VeskAuthType_Guest;
    auth.guestAuthData = guestData;
    login(
        false, auth,
        [&outcome](long long id, int, const std::string& name, const JsonString& json) {
            ++outcome.successes;
            outcome.id = id;
            outcome.name = name;
            outcome.json = json.text;
        },
        [&outcome](int code, const std::string&, const JsonString&) {
            ++outcome.failures;
            outcome.code = code;
        });
}

TEST_F(PublisherSdkTest, AGuestLoginAnswersOnlyInsideUpdateCallbacksWithTheSettingsPlayer) {
    // The id needs more than 32 bits: cut to 32 it would come back as 6000000001 - 4294967296 =
    // 1705032705.
    HostControl::setPlayer(6000000001LL, "Rin");
    Outcome outcome;
    guestLogin(outcome);
    // login() has returned, yet nothing may have arrived; an answer from inside the call would
    // already count here.
    EXPECT_EQ(outcome.successes, 0);
    updateCallbacks();
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_TRUE(isGuest());
    EXPECT_EQ(outcome.id, 6000000001LL);
    EXPECT_EQ(outcome.name, "Rin");
    EXPECT_EQ(outcome.json, "{\"userId\":\"6000000001\",\"nickname\":\"Rin\"}");
    EXPECT_NE(getLoggedInGuestAuthData(), "") << "a new guest is given auth data";
    EXPECT_EQ(getLoggedInPlatformId().veskfriendsId, "6000000001");

    Outcome again;
    // No credentials are passed: the answer has to come from the login saved by the guest login
    // above.
    tryAutoLogin([&again](long long id, int, const std::string&, const JsonString&) { ++again.successes, again.id = id; },
                 [&again](int, const std::string&, const JsonString&) { ++again.failures; });
    updateCallbacks();
    EXPECT_EQ(again.successes, 1);
    EXPECT_EQ(again.id, 6000000001LL);

    bool loggedOut = false;
    logout([&loggedOut] { loggedOut = true; }, nullptr);
    updateCallbacks();
    EXPECT_TRUE(loggedOut);
    EXPECT_EQ(getLoggedInAuthType(), VeskAuthType_None);
    Outcome afterLogout;
    // Logging out drops the saved login as well, so the automatic login now has to fail, with the
    // code kept for that case.
    tryAutoLogin(nullptr, [&afterLogout](int code, const std::string&, const JsonString&) {
        ++afterLogout.failures, afterLogout.code = code;
    });
    updateCallbacks();
    EXPECT_EQ(afterLogout.failures, 1);
    EXPECT_EQ(afterLogout.code, HostControl::kNoSavedLoginCode);
}

TEST_F(PublisherSdkTest, SettingsComeFromTheEnvironment) {
    // The process id keeps test programs that run at the same time from sharing the file.
    const fs::path friendsFile = fs::temp_directory_path() / ("sdk_friends_" + std::to_string(getpid()) + ".json");
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before it is read.
    std::ofstream(friendsFile) << R"([{"userId": "9", "nickname": "File"}])";
    // This is 2^32 + 1, which would be read as 1 if the text were parsed into 32 bits.
    setenv(HostControl::kPlayerIdVariable, "4294967297", 1);
    setenv(HostControl::kPlayerNameVariable, "Env", 1);
    setenv(HostControl::kFriendsVariable, R"([{"userId": "8", "nickname": "Text"}])", 1);
    // Both forms of a failure: a bare operation name takes the default code, "name=code" brings
    // its own.
    setenv(HostControl::kFailVariable, "getGifts,useCoupon=-9", 1);
    // The environment is read here, so reset() has to follow the setenv calls; SetUp's reset ran
    // before them.
    HostControl::reset();
    HostControl::setDebugLogSink([this](const std::string& line) { m_log.push_back(line); });

    Outcome login;
    guestLogin(login);
    std::string friends;
    getGameFriends([&friends](const JsonString& json) { friends = json.text; }, nullptr);
    int giftsCode = 0, couponCode = 0;
    getGifts(nullptr, [&giftsCode](int code, const std::string&, const JsonString&) { giftsCode = code; });
    useCoupon("c", nullptr, [&couponCode](int code, const std::string&, const JsonString&) { couponCode = code; });
    // One call delivers the answers of all four operations queued above.
    updateCallbacks();
    EXPECT_EQ(login.id, 4294967297LL);
    EXPECT_EQ(login.name, "Env");
    EXPECT_EQ(friends, R"([{"userId": "8", "nickname": "Text"}])");
    EXPECT_EQ(giftsCode, HostControl::kDefaultFailureCode);
    EXPECT_EQ(couponCode, -9);

    // The friends text variable is still set, so both sources compete in this step.
    setenv(HostControl::kFriendsFileVariable, friendsFile.c_str(), 1);
    HostControl::reset();
    getGameFriends([&friends](const JsonString& json) { friends = json.text; }, nullptr);
    updateCallbacks();
    EXPECT_EQ(friends, R"([{"userId": "9", "nickname": "File"}])") << "the file wins";
    fs::remove(friendsFile);

    unsetenv(HostControl::kFriendsFileVariable);
    unsetenv(HostControl::kFriendsVariable);
    HostControl::reset();
    getGameFriends([&friends](const JsonString& json) { friends = json.text; }, nullptr);
    updateCallbacks();
    EXPECT_EQ(friends, HostControl::kDefaultFriendsJson);
}

TEST_F(PublisherSdkTest, OnlyOneOfACallsPairIsDelivered) {
    struct Case {
        const char* operation;
        bool fail;
    };
    for (const Case& c : {Case{"logout", false}, Case{"logout", true}, Case{"changeNick", false},
                          Case{"changeNick", true}, Case{"consumeGift", false}, Case{"consumeGift", true}}) {
        // The previous case may have left a failure set, which would decide the outcome of this
        // one.
        HostControl::clearFailures();
        if (c.fail) HostControl::setFailure(c.operation, -3, "no");
        int done = 0, failed = 0;
        const DoneCallback onDone = [&done] { ++done; };
        const FailCallback onFail = [&failed](int, const std::string&, const JsonString&) { ++failed; };
        const std::string op = c.operation;
        if (op == "logout") logout(onDone, onFail);
        if (op == "changeNick") changeNick("n", onDone, onFail);
        if (op == "consumeGift") consumeGift(3, onDone, onFail);
        updateCallbacks();
        // The second round would bring out a repeated answer, or the other half of the pair
        // arriving late.
        updateCallbacks();
        EXPECT_EQ(done, c.fail ? 0 : 1) << c.operation;
        EXPECT_EQ(failed, c.fail ? 1 : 0) << c.operation;
    }
}

TEST_F(PublisherSdkTest, SecretsNeverReachTheLogOrTheJournal) {
    Outcome outcome;
    // The values to be hidden contain the word "secret", or are the mail address, so two searches
    // at the end cover them all.
    guestLogin(outcome, "guest-secret-1");
    VeskAuthInfo vesk;
    vesk.authType = VeskAuthType_VeskFriends;
    vesk.email = "player@example.com";
    vesk.passwd = "passwd-secret-2";
    vesk.nickname = "Nick";
    login(true, vesk, nullptr, nullptr);
    signupVesk(vesk, nullptr, nullptr);
    addAuth(vesk, nullptr, nullptr);
    setExternalSessionCookie("cookie-secret-3");
    changePassword("passwd-secret-2", "passwd-secret-4", nullptr, nullptr);
    forgotPassword("player@example.com", nullptr, nullptr);
    initKakao("kakao-client", "kakao-secret-5");
    tryAutoLogin(nullptr, nullptr);
    updateCallbacks();
    EXPECT_EQ(getLoggedInGuestAuthData(), "guest-secret-1") << "kept for the game, in memory only";

    std::vector<std::string> lines = HostControl::callJournal();
    lines.insert(lines.end(), m_log.begin(), m_log.end());
    // Nine SDK calls with a line each in the journal and in the log give 18. Without this check
    // the loop below would also pass on an empty list.
    EXPECT_GE(lines.size(), 18u);
    for (const std::string& line : lines) {
        for (const char* secret : {"secret", "player@example.com"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    // Exact lines show that the call is still recorded and just its value is replaced.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "login auth 0 guest <hidden>"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[VeskSDK] setExternalSessionCookie <hidden>"), lines.end());
}

}  // namespace
