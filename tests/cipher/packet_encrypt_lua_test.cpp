// The script function PacketEncrypt through a real Lua state: results, key forms and argument errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <lua.hpp>

#include "cipher/cipher_settings.h"
#include "cipher/packet_cipher.h"

namespace {

// Runs PacketEncrypt inside a fresh Lua state and compares what scripts get with what the native
// cipher gives. A test runs a chunk that stores its results in Lua globals, then reads those
// globals back from C++. The function takes a key and data, and returns the advanced key as a
// signed 32-bit number together with the encrypted bytes. The chunks return nothing and the
// helpers pop what they push, so the Lua stack stays empty between steps.
class PacketEncryptLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        // Makes the function a global under the name that the argument errors quote.
        lua_register(L, "PacketEncrypt", PacketEncrypt_Lua);
    }
    void TearDown() override { lua_close(L); }

    // Runs a chunk; returns its error message, or the empty text when it ran.
    std::string run(const std::string& chunk) {
        // The chunk goes in as a C string, so it cannot hold a raw zero byte; such data comes in
        // through setGlobalString or a Lua escape. On failure Lua leaves the error value on the
        // stack, and it is popped once copied.
        if (luaL_dostring(L, chunk.c_str()) == 0) return "";
        // lua_tostring gives null for an error value that is neither a string nor a number.
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
        lua_pop(L, 1);
        return message;
    }
    std::string globalString(const char* name) {
        lua_getglobal(L, name);
        size_t length = 0;
        // Asking for the length keeps zero bytes in the result. The text belongs to Lua and may be
        // collected after the pop, so it is copied first.
        const char* text = lua_tolstring(L, -1, &length);
        std::string value = text ? std::string(text, length) : "(not a string)";
        lua_pop(L, 1);
        return value;
    }
    lua_Number globalNumber(const char* name) {
        lua_getglobal(L, name);
        // lua_tonumber gives 0 for a value that is no number, which could pass for a real result,
        // so the type is checked first.
        EXPECT_TRUE(lua_isnumber(L, -1)) << name;
        const lua_Number value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    void setGlobalString(const char* name, const std::string& value) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }

    // Takes the key by reference, so a second call continues where the first one stopped.
    static std::string nativeEncrypt(const std::string& plain, uint32_t& key) {
        std::string out(plain.size(), '\0');
        PacketEncrypter::encrypt(reinterpret_cast<unsigned char*>(&out[0]),
                                 reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &key);
        return out;
    }

    lua_State* L = nullptr;
};

TEST_F(PacketEncryptLuaTest, ReturnsTheAdvancedKeyAndTheEncryptedBytes) {
    ASSERT_EQ(run("k, s = PacketEncrypt(1798148548, 'hello')"), "");
    // 1984346157 is 0x7646B82D; its top bit is clear, so the signed result stays positive.
    EXPECT_EQ(globalNumber("k"), 1984346157);
    EXPECT_EQ(globalString("s"), "\xC1\x96\x54\xE2\x3F");
}

TEST_F(PacketEncryptLuaTest, KeyWithTopBitSetComesBackNegative) {
    uint32_t key = CipherSettings::defaults().initialKey;
    const std::string expected = nativeEncrypt(std::string(1, '\0'), key);
    // Guards the test's own premise: with the top bit clear, the sign checks below would prove
    // nothing.
    ASSERT_GE(key, 0x80000000u) << "this input must advance the key into the upper half";

    lua_pushnumber(L, CipherSettings::defaults().initialKey);
    lua_setglobal(L, "start");
    // The doubled backslash leaves the escape for Lua to read, which turns it into one zero byte.
    ASSERT_EQ(run("k, s = PacketEncrypt(start, '\\0')"), "");
    EXPECT_LT(globalNumber("k"), 0);
    // With the top bit set, the signed form is the word minus 4294967296; 0x80000000 would read as
    // -2147483648.
    EXPECT_EQ(globalNumber("k"), static_cast<int32_t>(key));
    EXPECT_EQ(globalString("s"), expected);

    // The negative word passed back continues the stream exactly like the native word.
    const std::string next = nativeEncrypt("more", key);
    ASSERT_EQ(run("k2, s2 = PacketEncrypt(k, 'more')"), "");
    EXPECT_EQ(globalString("s2"), next);
    EXPECT_EQ(globalNumber("k2"), static_cast<int32_t>(key));
}

TEST_F(PacketEncryptLuaTest, SignedAndUnsignedFormsOfAKeyAreTheSameWord) {
    // All three keys become 0xFFFFFFFF: -1 by wrapping, 4294967295 directly, and -1.75 after its
    // fraction is cut towards zero, which gives -1 and not -2.
    ASSERT_EQ(run("a_k, a_s = PacketEncrypt(-1, 'abc')\n"
                  "b_k, b_s = PacketEncrypt(4294967295, 'abc')\n"
                  "c_k, c_s = PacketEncrypt(-1.75, 'abc')"),
              "");
    uint32_t key = 0xFFFFFFFFu;
    const std::string expected = nativeEncrypt("abc", key);
    for (const char* prefix : {"a", "b", "c"}) {
        EXPECT_EQ(globalString((std::string(prefix) + "_s").c_str()), expected) << prefix;
        EXPECT_EQ(globalNumber((std::string(prefix) + "_k").c_str()), static_cast<int32_t>(key)) << prefix;
    }
}

TEST_F(PacketEncryptLuaTest, TwoCallsWithTheReturnedKeyEqualOneCall) {
    setGlobalString("packet", std::string("split\0packet", 12));
    // Lua counts from 1 and includes both ends, so the first part is the 5 bytes before the zero
    // byte and the second is the 7 bytes from it onwards.
    ASSERT_EQ(run("wk, ws = PacketEncrypt(99, packet)\n"
                  "k1, s1 = PacketEncrypt(99, packet:sub(1, 5))\n"
                  "k2, s2 = PacketEncrypt(k1, packet:sub(6))\n"
                  "joined = s1 .. s2"),
              "");
    EXPECT_EQ(globalString("joined"), globalString("ws"));
    EXPECT_EQ(globalNumber("k2"), globalNumber("wk"));
    EXPECT_EQ(globalString("ws").size(), 12u) << "zero bytes are kept";
}

TEST_F(PacketEncryptLuaTest, EmptyDataReturnsTheKeyUnchangedAndAnEmptyString) {
    // The key becomes the word 4294843840 and then turns back into its signed form, so -123456
    // must come out unchanged.
    ASSERT_EQ(run("k, s = PacketEncrypt(-123456, '')"), "");
    EXPECT_EQ(globalNumber("k"), -123456);
    EXPECT_EQ(globalString("s"), "");
}

TEST_F(PacketEncryptLuaTest, NumberDataIsEncryptedAsItsText) {
    // Lua turns a number into its decimal text where a string is asked for, so both calls encrypt
    // the same five characters.
    ASSERT_EQ(run("nk, ns = PacketEncrypt(5, 12345)\n"
                  "tk, ts = PacketEncrypt(5, '12345')"),
              "");
    EXPECT_EQ(globalString("ns"), globalString("ts"));
    EXPECT_EQ(globalNumber("nk"), globalNumber("tk"));
}

TEST_F(PacketEncryptLuaTest, BadArgumentsRaiseArgumentErrors) {
    struct Case {
        const char* call;
        const char* expected;
    };
    // An explicit nil and a left-out argument have different messages. 0/0 is not a number and 1/0
    // is infinite, so neither can be turned into a 32-bit word.
    const Case cases[] = {
        {"PacketEncrypt(1, {})", "bad argument #2 to 'PacketEncrypt' (string expected, got table)"},
        {"PacketEncrypt(1, nil)", "bad argument #2 to 'PacketEncrypt' (string expected, got nil)"},
        {"PacketEncrypt(1, true)", "bad argument #2 to 'PacketEncrypt' (string expected, got boolean)"},
        {"PacketEncrypt(1, print)", "bad argument #2 to 'PacketEncrypt' (string expected, got function)"},
        {"PacketEncrypt(1)", "bad argument #2 to 'PacketEncrypt' (string expected, got no value)"},
        {"PacketEncrypt('key', 'x')", "bad argument #1 to 'PacketEncrypt' (number expected, got string)"},
        {"PacketEncrypt(0/0, 'x')", "bad argument #1 to 'PacketEncrypt' (finite number expected)"},
        {"PacketEncrypt(1/0, 'x')", "bad argument #1 to 'PacketEncrypt' (finite number expected)"},
    };
    for (const Case& c : cases) {
        // pcall catches the error, the assert makes sure there was one, and error with level 0
        // raises it again without adding a position. If the call succeeds, the assert's own
        // message lacks the expected text and the case fails.
        const std::string message = run(std::string("local ok, err = pcall(function() return ") + c.call +
                                        " end)\n"
                                        "assert(not ok)\n"
                                        "error(err, 0)");
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.call << " → " << message;
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
