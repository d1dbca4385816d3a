// The "partytrack" and "adbrix" script modules against the recording SDK stand-ins in an embedded JVM.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bridge/ad_tracking.h"
#include "bridge_jvm_fixture.h"

namespace {

class AdTrackingTest : public bridge_testing::JvmTest {
protected:
    void SetUp() override {
        JvmTest::SetUp();
        L = luaL_newstate();
        luaL_openlibs(L);
        // The modules are opened by direct calls instead of require, and the chunks then use them
        // as globals. Whatever the two calls leave on the stack is dropped by the lua_settop
        // below.
        bridge::luaopen_partytrack(L);
        bridge::luaopen_adbrix(L);
        lua_settop(L, 0);
        callStatic("com/veskworks/tracking/TrackingLog", "clear", "()V");
    }

    void TearDown() override {
        lua_close(L);
        // The property lives in the JVM and not in the Lua state, so closing the state does not
        // reset it. It must be cleared before the base fixture tears down.
        clearProperty("igaw.referralkey");
        JvmTest::TearDown();
    }

    // "" when the chunk ran, else its error.
    std::string run(const std::string& code) {
        std::string error;
        // The message is copied before lua_settop removes it from the stack and Lua becomes free
        // to collect it.
        if (luaL_dostring(L, code.c_str()) != 0) error = lua_tostring(L, -1);
        lua_settop(L, 0);
        return error;
    }

    std::vector<std::string> recorded() { return staticStrings("com/veskworks/tracking/TrackingLog", "recorded"); }

    lua_State* L = nullptr;
};

TEST_F(AdTrackingTest, EachFunctionCallsItsJavaMethod) {
    struct Case {
        const char* code;
        std::vector<std::string> calls;
    };
    // The rows also fix the conversions. trackEvent takes '12' as the number 12, sends other text
    // as a string and ignores a table or nil. A price that is not a number becomes 0.0. A nil
    // second argument selects the Java method with one parameter, just as leaving it out does. The
    // last row checks that Korean text survives the trip.
    const std::vector<Case> cases = {
        {"partytrack.disableAdvertisementOptimize()", {"Track.disableAdvertisementOptimize()"}},
        {"partytrack.setOptionalParam('k', 'v')", {"Track.setOptionalParam(k, v)"}},
        {"partytrack.trackEvent(12)", {"Track.event(12)"}},
        {"partytrack.trackEvent('12')", {"Track.event(12)"}},
        {"partytrack.trackEvent('first_order')", {"Track.event(\"first_order\")"}},
        {"partytrack.trackEvent({})", {}},
        {"partytrack.trackEvent(nil)", {}},
        {"partytrack.setDebugEnabled(1)", {"Track.setDebugMode(true)"}},
        {"partytrack.setDebugEnabled(nil)", {"Track.setDebugMode(false)"}},
        {"partytrack.purchase('gem', 1.5, 'USD', 3)", {"Track.payment(gem, 1.5, USD, 3)"}},
        {"partytrack.purchase('gem', 'cheap', 'USD', 3)", {"Track.payment(gem, 0.0, USD, 3)"}},
        {"adbrix.setUserId('u-1')", {"IgawCommon.setUserId(u-1)"}},
        {"adbrix.setAge(31)", {"IgawCommon.setAge(31)"}},
        {"adbrix.setGender(2)", {"IgawCommon.setGender(2)"}},
        {"adbrix.firstTimeExperience('tutorial')", {"IgawAdbrix.firstTimeExperience(tutorial)"}},
        {"adbrix.firstTimeExperience('tutorial', 'step2')", {"IgawAdbrix.firstTimeExperience(tutorial, step2)"}},
        {"adbrix.retention('day2', nil)", {"IgawAdbrix.retention(day2)"}},
        {"adbrix.retention('day2', 'x')", {"IgawAdbrix.retention(day2, x)"}},
        {"adbrix.buy('gem')", {"IgawAdbrix.buy(gem)"}},
        {"adbrix.buy('gem', nil)", {"IgawAdbrix.buy(gem)"}},
        {"adbrix.buy('gem', 'pack')", {"IgawAdbrix.buy(gem, pack)"}},
        {"adbrix.buy('\xec\x88\x98\xed\x94\x84')", {"IgawAdbrix.buy(\xec\x88\x98\xed\x94\x84)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Without this the log would still hold the calls of earlier rows, and the comparison of
        // the whole list would fail.
        callStatic("com/veskworks/tracking/TrackingLog", "clear", "()V");
        EXPECT_EQ(run(c.code), "");
        EXPECT_EQ(recorded(), c.calls);
    }
}

TEST_F(AdTrackingTest, RequiredArgumentsRaiseLuasArgumentError) {
    // The last row differs from the accepted buy('gem', nil): an optional argument may be nil or
    // absent, but a table is refused.
    const char* cases[] = {
        "partytrack.setOptionalParam('k')",
        "partytrack.purchase('gem', 1, 'USD')",
        "partytrack.purchase(nil, 1, 'USD', 1)",
        "adbrix.setUserId()",
        "adbrix.setAge('old')",
        "adbrix.buy()",
        "adbrix.buy('gem', {})",
    };
    for (const char* code : cases) {
        SCOPED_TRACE(code);
        // A chunk that ran gives an empty string, which does not contain the text either, so a
        // missing error fails here too.
        EXPECT_NE(run(code).find("bad argument"), std::string::npos);
    }
    // No row reached Java, so the arguments are checked before the call is made.
    EXPECT_TRUE(recorded().empty());
}

// The key keeps the 32-bit form the game's server knows: the Java long's low 32 bits, signed.
TEST_F(AdTrackingTest, TheReferralKeyIsTheLongsLow32BitsSigned) {
    struct Case {
        const char* javaLong;
        double expected;
    };
    // For example, 2147483648 is 0x80000000, whose top bit is the sign in 32 bits, giving
    // -2147483648. 4294967297 is 0x100000001 and keeps only the 1. The smallest long has 32 zero
    // low bits and gives 0; the largest has 32 ones and gives -1.
    const Case cases[] = {
        {"123", 123},
        {"-1", -1},
        {"2147483647", 2147483647.0},
        {"2147483648", -2147483648.0},
        {"4294967295", -1},
        {"4294967296", 0},
        {"4294967297", 1},
        {"-9223372036854775808", 0},
        {"9223372036854775807", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.javaLong);
        setProperty("igaw.referralkey", c.javaLong);
        ASSERT_EQ(run("key = adbrix.getReferralKey()"), "");
        // The key is kept in a global because run() clears the stack, so a returned value would be
        // lost.
        lua_getglobal(L, "key");
        EXPECT_EQ(lua_tonumber(L, -1), c.expected);
        lua_pop(L, 1);
    }
}

// Calls the conversion directly, with no JVM or Lua state. 0x180000000 has bits 32 and 31 set;
// dropping bit 32 leaves 0x80000000, which is INT32_MIN.
TEST(ReferralKey, Low32BitsOfEveryValueAreWellDefined) {
    EXPECT_EQ(bridge::ReferralKeyLow32(INT64_MIN), 0);
    EXPECT_EQ(bridge::ReferralKeyLow32(INT64_MAX), -1);
    EXPECT_EQ(bridge::ReferralKeyLow32(0x180000000LL), INT32_MIN);
    EXPECT_EQ(bridge::ReferralKeyLow32(-2), -2);
}

}  // namespace
