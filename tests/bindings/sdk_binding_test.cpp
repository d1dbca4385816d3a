// The SDK binding framework on native functions of the test's own: argument counts and types, text, bool,
// integer and int64 conversions, JSON both ways, credentials, reference numbering and callback delivery.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bindings/sdk_binding.h"
#include "sdk_state_test_support.h"
#include "sdk/host_control.h"

namespace {

using namespace VeskSDK;
using namespace VeskSDK::LuaBinding;

using LoginCb = std::function<void(long long, int, const std::string&, const JsonString&)>;
using FailCb = std::function<void(int, const std::string&, const JsonString&)>;
using PushCb = std::function<void(bool, const JsonString&)>;

// What the bound functions received, and what they give back.
struct Native {
    // Rises with each entry into a bound function, so 0 after a script call means that the binding
    // refused the arguments before reaching native code.
    int calls = 0;
    std::string text;
    int number = 0;
    bool flag = false;
    long long id = 0;
    JsonString json;
    VeskAuthInfo auth;
    // The callbacks are kept here after the bound call has returned, so that a test decides when,
    // how often and in which scope each one is delivered.
    LoginCb success;
    FailCb failure;
    PushCb push;
    long long idOut = 0;
    unsigned long long unsignedOut = 0;
    std::string jsonOut;
};
// The bound functions are template arguments and carry no state of their own, so they share this
// object with the tests. A refused call leaves the fields of the previous call in place, which is
// why the tests check the call count before they look at the values.
Native native;

void takeTextInt(const std::string& text, int number) {
    ++native.calls;
    native.text = text;
    native.number = number;
}
void takeText(const std::string& text) { ++native.calls, native.text = text; }
void takeInt(int number) { ++native.calls, native.number = number; }
void takeFlag(bool flag) { ++native.calls, native.flag = flag; }
void takeId(long long id) { ++native.calls, native.id = id; }
void takeJson(const JsonString& json) { ++native.calls, native.json = json; }
void takeAuth(const VeskAuthInfo& auth) { ++native.calls, native.auth = auth; }
// The comma operator counts the call first and then yields 7 as the result.
int noArgs() { return ++native.calls, 7; }
long long idResult() { return native.idOut; }
unsigned long long unsignedResult() { return native.unsignedOut; }
JsonString jsonResult() { return JsonString{native.jsonOut}; }
// Two ids are set and the others keep their defaults, so one result covers filled and unfilled
// fields.
PlatformIdInfo idsResult() {
    PlatformIdInfo ids;
    ids.veskfriendsId = "41";
    ids.twitterId = "t";
    return ids;
}
void withCallbacks(const std::string& text, LoginCb success, FailCb failure) {
    ++native.calls;
    native.text = text;
    native.success = std::move(success);
    native.failure = std::move(failure);
}
// A later call replaces the callback kept here. The function is bound twice, as keepPush for one
// delivery and as registerPush for repeated ones, so a difference between the two comes from the
// wrapper alone.
void keepPush(PushCb callback) { ++native.calls, native.push = std::move(callback); }

int countingHandlerCalls = 0;
// Returns 0, which tells Lua that the handler leaves no results.
int countingHandler(lua_State*) { return ++countingHandlerCalls, 0; }

// Builds a state with the registry opened and the functions below as globals. The caller owns it
// and must close it with lua_close.
lua_State* newState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    OpenRegistry(L);
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"takeTextInt", BindingFunc<&takeTextInt>}, {"takeText", BindingFunc<&takeText>},
        {"takeInt", BindingFunc<&takeInt>},         {"takeFlag", BindingFunc<&takeFlag>},
        {"takeId", BindingFunc<&takeId>},           {"takeJson", BindingFunc<&takeJson>},
        {"takeAuth", BindingFunc<&takeAuth>},       {"noArgs", BindingFunc<&noArgs>},
        {"idResult", BindingFunc<&idResult>},       {"unsignedResult", BindingFunc<&unsignedResult>},
        {"jsonResult", BindingFunc<&jsonResult>},   {"idsResult", BindingFunc<&idsResult>},
        {"withCallbacks", BindingFunc<&withCallbacks>}, {"keepPush", BindingFunc<&keepPush>},
        {"registerPush", PersistentFunc<&keepPush>},
    };
    for (const auto& f : functions) {
        lua_pushcfunction(L, f.function);
        lua_setglobal(L, f.name);
    }
    return L;
}

// Each test starts with an empty record, a zero handler count and a new state, because the record
// and the counter are globals that would otherwise carry over from the test before.
class SdkBindingTest : public VeskSDK::testing::SdkStateTest {
protected:
    void SetUp() override {
        native = Native();
        countingHandlerCalls = 0;
        HostControl::reset();
        // The sink captures this fixture, so it must not be called once the fixture is gone.
        HostControl::setDebugLogSink([this](const std::string& line) { m_log.push_back(line); });
        // A null handler selects the default one, which writes script errors to the log.
        SetErrorHandler(nullptr);
        L = newState();
    }
    void TearDown() override {
        native = Native();  // callbacks go before the state they were made in
        if (L) lua_close(L);
        SetErrorHandler(nullptr);
        HostControl::reset();
    }

    // Walks the reference table and returns its largest key, or 0 when the table is empty. Freed
    // entries are not seen, so the result speaks of the functions held now, not of all numbers
    // ever given out.
    int highestRef() {
        lua_getfield(L, LUA_REGISTRYINDEX, kRefTableKey);
        int highest = 0;
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            // The key is read with lua_tonumber, which leaves it unchanged on the stack. lua_next
            // needs the same key again to find the next entry.
            highest = std::max(highest, static_cast<int>(lua_tonumber(L, -2)));
            // Pops the value and keeps the key for lua_next. After the last entry lua_next has
            // removed the key itself, so only the table is left to pop.
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return highest;
    }

    bool logged(const std::string& part) const {
        for (const std::string& line : m_log) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SdkBindingTest, ArgumentCountAndTypeChecks) {
    struct Case {
        const char* call;
        bool called;
        const char* message;  // on the standard output; "" for none
    };
    // A wrong count is reported on the standard output, while a wrong type prints nothing there.
    // For a callback nil is accepted and the number 1 is refused; for a bool even nil is refused.
    const Case cases[] = {
        {"takeTextInt('a', 1)", true, ""},
        {"takeTextInt('a', 1, 2)", false, "Binding function has wrong number of arguments: 3, was expecting 2\n"},
        {"takeTextInt('a')", false, "Binding function has wrong number of arguments: 1, was expecting 2\n"},
        {"takeTextInt()", false, "Binding function has wrong number of arguments: 0, was expecting 2\n"},
        {"takeTextInt('a', true)", false, ""},
        {"takeTextInt({}, 1)", false, ""},
        {"takeFlag(1)", false, ""},
        {"takeFlag(nil)", false, ""},
        {"takeFlag(false)", true, ""},
        {"takeText(true)", false, ""},
        {"takeId(true)", false, ""},
        {"takeJson(true)", false, ""},
        {"takeAuth('guest')", false, ""},
        {"withCallbacks('a', 1, nil)", false, ""},
        {"withCallbacks('a', nil, nil)", true, ""},
        {"noArgs(1, 2, 3)", true, ""},
    };
    for (const Case& c : cases) {
        native.calls = 0;
        ::testing::internal::CaptureStdout();
        // select('#', ...) counts the results, so it tells a call that returns nothing (0) from
        // one that returns nil (1).
        const std::string error = run("results = select('#', " + std::string(c.call) + ")");
        const std::string out = ::testing::internal::GetCapturedStdout();
        // A refused call raises no Lua error: the script goes on, and only the missing call and
        // the missing results show it.
        EXPECT_EQ(error, "") << c.call;
        EXPECT_EQ(native.calls, c.called ? 1 : 0) << c.call;
        EXPECT_EQ(out, c.message) << c.call;
        if (!c.called) {
            EXPECT_EQ(text("results"), "0") << c.call << " returns nothing";
        }
    }
    EXPECT_EQ(text("noArgs(1, 2, 3)"), "7") << "a function without parameters ignores what it is given";
}

TEST_F(SdkBindingTest, TextAndIntegerConversions) {
    struct Case {
        const char* call;
        // A std::string rather than a C string, because one case holds a zero byte: 'a\0b' must
        // arrive with all 3 bytes, and a C string would end after the first.
        std::string text;
        int number;
    };
    // Nil becomes an empty text and a number its decimal text. Toward an integer, number texts are
    // converted and fractions are cut toward zero: 3.7 gives 3 and -3.7 gives -3. The last two
    // cases are the ends of the int range.
    const Case cases[] = {
        {"takeTextInt(nil, 0)", "", 0},
        {"takeTextInt(12, 0)", "12", 0},
        {"takeTextInt(1.5, 0)", "1.5", 0},
        {"takeTextInt('a\\0b', 0)", std::string("a\0b", 3), 0},
        {"takeTextInt('x', '12')", "x", 12},
        {"takeTextInt('x', 3.7)", "x", 3},
        {"takeTextInt('x', -3.7)", "x", -3},
        {"takeTextInt('x', 2147483647)", "x", INT_MAX},
        {"takeTextInt('x', -2147483648)", "x", INT_MIN},
    };
    for (const Case& c : cases) {
        native.calls = 0;
        ASSERT_EQ(run(c.call), "");
        EXPECT_EQ(native.calls, 1) << c.call;
        EXPECT_EQ(native.text, c.text) << c.call;
        EXPECT_EQ(native.number, c.number) << c.call;
    }
    // Out of the integer range the call fails instead of overflowing.
    for (const char* call : {"takeInt(2147483648)", "takeInt(-3e9)", "takeInt(0/0)", "takeInt(1/0)"}) {
        // The first value is INT_MAX + 1, and the last two are NaN and infinity. None has an int
        // value, so the native function must not be entered, yet the script sees no error.
        native.calls = 0;
        ASSERT_EQ(run(call), "");
        EXPECT_EQ(native.calls, 0) << call;
    }
    EXPECT_TRUE(logged("argument 1 does not fit an integer"));
    ASSERT_EQ(run("takeFlag(true)"), "");
    EXPECT_TRUE(native.flag);
}

TEST_F(SdkBindingTest, Int64ValuesCrossExactly) {
    // Too large for 32 bits, so it reaches the script as a table whose str field holds the decimal
    // digits. A metatable kept in the registry marks such tables.
    native.idOut = 5000000001LL;
    EXPECT_EQ(text("idResult()"), "5000000001");
    EXPECT_EQ(text("idResult().str"), "5000000001");
    EXPECT_EQ(text("getmetatable(idResult()) == debug.getregistry().vesk_int64_lua_metatable"), "true");
    native.idOut = LLONG_MIN;
    EXPECT_EQ(text("idResult()"), "-9223372036854775808");

    struct Case {
        const char* argument;
        long long expected;
    };
    // The first case is a round trip: native.idOut still holds LLONG_MIN from the step above, and
    // the table made from it is passed straight back. Number texts, tables with a str text and
    // plain numbers are accepted too. 2^53 is the end of the range in which a double holds every
    // integer exactly.
    const Case cases[] = {
        {"idResult()", LLONG_MIN},
        {"'5000000001'", 5000000001LL},
        {"'-42'", -42},
        {"{str = '9223372036854775807'}", LLONG_MAX},
        {"5", 5},
        {"3000000000", 3000000000LL},  // 2^31 and more keep their value
        {"-3000000000", -3000000000LL},
        {"2^53", 9007199254740992LL},
    };
    for (const Case& c : cases) {
        native.calls = 0;
        ASSERT_EQ(run(std::string("takeId(") + c.argument + ")"), "");
        EXPECT_EQ(native.calls, 1) << c.argument;
        EXPECT_EQ(native.id, c.expected) << c.argument;
    }
    for (const char* bad : {"'12x'", "''", "'9223372036854775808'", "1.5", "2^63", "{}", "{str = 5}"}) {
        // Refused are trailing characters, an empty text, LLONG_MAX + 1 as text, a fraction, 2^63
        // as a number, a table without str, and a str that is not a text.
        native.calls = 0;
        ASSERT_EQ(run(std::string("takeId(") + bad + ")"), "");
        EXPECT_EQ(native.calls, 0) << bad;
    }
    EXPECT_TRUE(logged("argument 1 is not a 64-bit integer"));

    native.unsignedOut = 5;
    EXPECT_EQ(text("type(unsignedResult())"), "number");
    EXPECT_EQ(text("unsignedResult()"), "5");
    // 2^32 already becomes a table although a double could hold it exactly, so the choice depends
    // on the size of the value and not on lost precision.
    native.unsignedOut = 4294967296ULL;
    EXPECT_EQ(text("unsignedResult()"), "4294967296");
    EXPECT_EQ(text("type(unsignedResult())"), "table");
    // This value does not fit a signed 64-bit integer; read as one it would come out as -1.
    native.unsignedOut = ULLONG_MAX;
    EXPECT_EQ(text("unsignedResult()"), "18446744073709551615");
}

TEST_F(SdkBindingTest, JsonReachesScriptsAsValues) {
    // The integers sit on both sides of the switch: 4294967295 (2^32 - 1) stays a number, and
    // 4294967296 becomes a table like the 64-bit results. The null leaves its field nil, and list
    // positions count from 1 in Lua.
    native.jsonOut = R"({"small": 7, "negative": -2147483648, "unsigned": 4294967295, "big": 4294967296,
                         "huge": 18446744073709551615, "real": 2.5, "flag": true, "none": null, "text": "t",
                         "list": [1, "two", {"three": 3}], "object": {"inner": []}})";
    ASSERT_EQ(run("v = jsonResult()"), "");
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"type(v.small)", "number"},     {"v.small", "7"},
        {"v.negative", "-2147483648"},   {"type(v.unsigned)", "number"},
        {"v.unsigned", "4294967295"},    {"type(v.big)", "table"},
        {"v.big", "4294967296"},         {"v.huge", "18446744073709551615"},
        {"v.real", "2.5"},               {"v.flag", "true"},
        {"v.none", "nil"},               {"v.text", "t"},
        {"#v.list", "3"},                {"v.list[2]", "two"},
        {"v.list[3].three", "3"},        {"type(v.object.inner)", "table"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.expression), c.value) << c.expression;

    // Text that does not parse gives nil instead of a Lua error.
    native.jsonOut = "{not json";
    EXPECT_EQ(text("jsonResult()"), "nil");
    native.jsonOut = "[1, 2]";
    EXPECT_EQ(text("#jsonResult()"), "2");
}

TEST_F(SdkBindingTest, DeepJsonIsCutAtTheDepthBound) {
    // Well beyond the bound, so the walk below ends where the conversion cut the value and not at
    // the innermost 1.
    const int depth = 200;
    native.jsonOut = std::string(depth, '[') + "1" + std::string(depth, ']');
    // Follows the first element for as long as it finds a table and counts the tables. levels is a
    // global so that the next check can read it.
    ASSERT_EQ(run("local v = jsonResult() levels = 0 while type(v) == 'table' do levels = levels + 1 v = v[1] end"),
              "");
    EXPECT_EQ(text("levels"), std::to_string(kMaxJsonDepth));
    EXPECT_TRUE(logged("JSON nested deeper than 64 levels"));
}

TEST_F(SdkBindingTest, ScriptTablesBecomeJsonWithNumbersAsText) {
    // Covers text, whole and fractional numbers, a bool, nested tables, a function and an integer
    // key. Only the bool keeps its type; numbers turn into texts at every level.
    ASSERT_EQ(run("t = {name = 'x', n = 5, f = 1.5, yes = true, nested = {k = 'v', deeper = {z = 1}}, "
                  "fn = print, [3] = 'three'} takeJson(t)"),
              "");
    Json::Value parsed;
    ASSERT_TRUE(Json::parseJson(native.json.text, parsed)) << native.json.text;
    // Parsing the text and writing it again must give the same bytes, which checks the layout as
    // well as the content.
    EXPECT_EQ(native.json.text, Json::toStyledString(parsed)) << "the SDK's styled form";
    EXPECT_EQ(parsed["name"], Json::Value("x"));
    EXPECT_EQ(parsed["n"], Json::Value("5"));
    EXPECT_EQ(parsed["f"], Json::Value("1.5"));
    EXPECT_EQ(parsed["yes"], Json::Value(true));
    // JSON member names are texts, so the integer key 3 becomes "3".
    EXPECT_EQ(parsed["3"], Json::Value("three"));
    EXPECT_EQ(parsed["nested"]["k"], Json::Value("v"));
    EXPECT_EQ(parsed["nested"]["deeper"]["z"], Json::Value("1"));
    EXPECT_TRUE(parsed["fn"].isNull());
    // Of the seven entries name, n, f, yes, nested and 3 remain; the function is left out.
    EXPECT_EQ(parsed.size(), 6u);

    // A table that holds itself ends at the depth bound.
    ASSERT_EQ(run("local s = {a = 'b'} s.self = s takeJson(s)"), "");
    ASSERT_TRUE(Json::parseJson(native.json.text, parsed));
    EXPECT_EQ(parsed["self"]["self"]["a"], Json::Value("b"));

    ASSERT_EQ(run("takeJson(nil)"), "");
    // Nil gives an empty text, not the JSON word null.
    EXPECT_EQ(native.json.text, "");
    ASSERT_EQ(run("takeJson('{\"kept\": 1}')"), "");
    EXPECT_EQ(native.json.text, "{\"kept\": 1}") << "a text is taken unchanged";

    // And back: what a script sent returns as the same table.
    ASSERT_EQ(run("takeJson({a = 'b', list = {'c'}})"), "");
    native.jsonOut = native.json.text;
    EXPECT_EQ(text("jsonResult().a"), "b");
    // The list was written as an object with member names, so its first element comes back under
    // the text '1' and not under the number 1.
    EXPECT_EQ(text("jsonResult().list['1']"), "c");
}

TEST_F(SdkBindingTest, CredentialsFromTables) {
    struct Case {
        const char* table;
        VeskAuthType type;
        const char* guest;
        const char* email;
        const char* passwd;
        const char* nickname;
    };
    // The type decides which fields are read: 0 takes guestAuthData only, 1 takes email, passwd
    // and nickname and ignores guestAuthData, and the other types here take none. An unknown,
    // non-number or absent type gives VeskAuthType_None. A guestAuthData of 5 is not turned into a
    // text, unlike a number given for a text argument.
    const Case cases[] = {
        {"{type = 0, guestAuthData = 'g'}", VeskAuthType_Guest, "g", "", "", ""},
        {"{type = 0, guestAuthData = 5}", VeskAuthType_Guest, "", "", "", ""},
        {"{type = 1, email = 'e', passwd = 'p', nickname = 'n', guestAuthData = 'g'}", VeskAuthType_VeskFriends, "",
         "e", "p", "n"},
        {"{type = 2, email = 'e'}", VeskAuthType_Kakao, "", "", "", ""},
        {"{type = 6}", VeskAuthType_Twitter, "", "", "", ""},
        {"{type = 7, guestAuthData = 'g'}", VeskAuthType_None, "", "", "", ""},
        {"{type = 'x'}", VeskAuthType_None, "", "", "", ""},
        {"{guestAuthData = 'g'}", VeskAuthType_None, "", "", "", ""},
        {"nil", VeskAuthType_None, "", "", "", ""},
    };
    for (const Case& c : cases) {
        native.calls = 0;
        ASSERT_EQ(run(std::string("takeAuth(") + c.table + ")"), "");
        // The function is entered in every case, even for nil: incomplete credentials arrive as
        // empty fields instead of refusing the call.
        ASSERT_EQ(native.calls, 1) << c.table;
        EXPECT_EQ(native.auth.authType, c.type) << c.table;
        EXPECT_EQ(native.auth.guestAuthData, c.guest) << c.table;
        EXPECT_EQ(native.auth.email, c.email) << c.table;
        EXPECT_EQ(native.auth.passwd, c.passwd) << c.table;
        EXPECT_EQ(native.auth.nickname, c.nickname) << c.table;
    }
}

TEST_F(SdkBindingTest, PlatformIdsBecomeATableOfTexts) {
    ASSERT_EQ(run("ids = idsResult()"), "");
    EXPECT_EQ(text("ids.veskfriendsId"), "41");
    EXPECT_EQ(text("ids.twitterId"), "t");
    for (const char* field : {"kakaoId", "facebookId", "googleplusId", "naverId"}) {
        // An id that was not set must be an empty text, so scripts can use it without a nil check.
        EXPECT_EQ(text(std::string("type(ids.") + field + ")"), "string") << field;
        EXPECT_EQ(text(std::string("ids.") + field), "") << field;
    }
}

TEST_F(SdkBindingTest, ReferenceNumbersKeepRising) {
    ASSERT_EQ(run("withCallbacks('a', function() end, function() end)"), "");
    const int first = highestRef();
    // Two functions were registered, and each has its own number.
    EXPECT_GE(first, 2);
    EXPECT_EQ(registeredFunctions(), 2);
    {
        // Callbacks reach the script only while a scope for the state is alive, hence the inner
        // block around each delivery.
        CallbackScope scope(L);
        // Delivering the failure also frees the success callback. The table is then empty, so if
        // numbers were used again, the next function would get a low one and not first + 1.
        native.failure(1, "", JsonString{});
    }
    EXPECT_EQ(registeredFunctions(), 0);
    ASSERT_EQ(run("withCallbacks('b', function() end, nil)"), "");
    EXPECT_EQ(highestRef(), first + 1) << "freed numbers are not used again; nil takes no number";
    ASSERT_EQ(run("withCallbacks('c', nil, function() end)"), "");
    EXPECT_EQ(highestRef(), first + 2);
    // The globals table stands in for a value that is not a function; -1 is the result that means
    // no reference was made.
    EXPECT_EQ(lua_ref_function(L, LUA_GLOBALSINDEX), -1) << "not a function";
}

TEST_F(SdkBindingTest, TheFirstDeliveryOfACallReleasesBothCallbacks) {
    ASSERT_EQ(run("got = {} withCallbacks('a', function(id, t, name, info) got[#got + 1] = 'ok ' .. tostring(id) end, "
                  "function(code, message, info) got[#got + 1] = 'fail ' .. code .. ' ' .. message .. ' ' .. info.why end)"),
              "");
    // This attempt is logged and dropped without using up the callbacks, since the delivery of -5
    // below still runs.
    native.failure(3, "outside", JsonString{"{}"});
    EXPECT_EQ(text("#got"), "0") << "no delivery outside updateCallbacks";
    EXPECT_TRUE(logged("delivered outside updateCallbacks"));
    {
        CallbackScope scope(L);
        const int top = lua_gettop(L);
        native.failure(-5, "down", JsonString{"{\"why\": \"server\"}"});
        // A delivery must leave the Lua stack as it found it, or repeated deliveries would fill
        // it.
        EXPECT_EQ(lua_gettop(L), top);
        // Both callbacks were freed by the delivery before, so this one and the next add nothing
        // to got.
        native.success(7, 0, "n", JsonString{});
        native.failure(-6, "again", JsonString{});
    }
    EXPECT_EQ(text("table.concat(got, ',')"), "fail -5 down server");
    EXPECT_EQ(registeredFunctions(), 0);

    // A callback given as nil calls nothing, and its delivery still releases the call's other callback.
    ASSERT_EQ(run("got = {} withCallbacks('b', nil, function() got[#got + 1] = 'fail' end)"), "");
    // Only the failure function is held, because nil takes no reference.
    EXPECT_EQ(registeredFunctions(), 1);
    {
        CallbackScope scope(L);
        native.success(1, 0, "", JsonString{});
        // The success delivery above called nothing but freed this callback, so got stays empty.
        native.failure(1, "", JsonString{});
    }
    EXPECT_EQ(text("#got"), "0");
    EXPECT_EQ(registeredFunctions(), 0);
}

TEST_F(SdkBindingTest, APersistentSdkCallbackDeliveredTwiceRunsOnceAndTouchesNothingFreed) {
    ASSERT_EQ(run("pushes = 0 keepPush(function(fromLaunch, info) pushes = pushes + 1 end)"), "");
    {
        CallbackScope scope(L);
        native.push(true, JsonString{"{}"});
        // The first delivery freed the function, so the count stays at 1 even though the native
        // side still holds the callback.
        native.push(false, JsonString{"{}"});
    }
    EXPECT_EQ(text("pushes"), "1");
    EXPECT_EQ(registeredFunctions(), 0);
}

TEST_F(SdkBindingTest, PersistentRegistrationsAreDeliveredEveryTime) {
    ASSERT_EQ(run("pushes = {} registerPush(function(fromLaunch, info) pushes[#pushes + 1] = tostring(info.n) end)"),
              "");
    ASSERT_EQ(run("registerPush(5)"), "") << "no check: a non-function gives a callback that calls nothing";
    // keepPush holds one callback, so this registration replaces the one made from 5, which had
    // replaced the first. Only 'second' is therefore added by the delivery below.
    ASSERT_EQ(run("registerPush(function() pushes[#pushes + 1] = 'second' end)"), "");
    {
        CallbackScope scope(L);
        native.push(true, JsonString{"{\"n\": 1}"});
    }
    EXPECT_EQ(text("table.concat(pushes, ',')"), "second");
    // The two are the first function and this one; the 5 took no reference.
    EXPECT_EQ(registeredFunctions(), 2) << "earlier registrations stay";
    ASSERT_EQ(run("registerPush(function(f, info) pushes[#pushes + 1] = tostring(info.n) end)"), "");
    {
        CallbackScope scope(L);
        native.push(true, JsonString{"{\"n\": 1}"});
        // The function is still registered after the first delivery, so this one runs it again
        // with its own JSON: n is 1, then 2.
        native.push(true, JsonString{"{\"n\": 2}"});
    }
    EXPECT_EQ(text("table.concat(pushes, ',')"), "second,1,2");
}

TEST_F(SdkBindingTest, ScriptErrorsInCallbacksGoToTheErrorHandler) {
    ASSERT_EQ(run("withCallbacks('a', nil, function() error('boom') end)"), "");
    {
        CallbackScope scope(L);
        // The error must not leave the delivery as a C++ exception or a Lua panic; the checks
        // below find it in the log.
        native.failure(1, "", JsonString{});
    }
    EXPECT_TRUE(logged("LUA ERROR OCCURED: ")) << "the default handler";
    EXPECT_TRUE(logged("boom"));

    // From here on script errors go to the counting handler, which must be called exactly once for
    // one failing callback.
    SetErrorHandler(countingHandler);
    ASSERT_EQ(run("withCallbacks('a', nil, function() error('boom') end)"), "");
    {
        CallbackScope scope(L);
        native.failure(1, "", JsonString{});
    }
    EXPECT_EQ(countingHandlerCalls, 1);
}

TEST_F(SdkBindingTest, ACallbackOfAClosedStateCallsNothingInTheNextOne) {
    ASSERT_EQ(run("withCallbacks('a', function() end, function() end)"), "");
    // native.failure still holds a callback made in this state, so it outlives the state on
    // purpose. L is set again at once, because the helpers and TearDown work on whatever state it
    // names.
    lua_close(L);
    L = newState();
    ASSERT_EQ(run("called = 0 keepPush(function() called = called + 1 end)"), "");
    {
        CallbackScope scope(L);
        // keepPush replaced only native.push, so this is still the callback of the closed state.
        // It must neither run nor free the function that the new state has just registered.
        native.failure(1, "", JsonString{});
    }
    EXPECT_EQ(text("called"), "0");
    EXPECT_EQ(registeredFunctions(), 1) << "the new state's own function stays";
}

}  // namespace
