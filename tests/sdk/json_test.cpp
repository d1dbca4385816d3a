// The SDK's JSON value type: what parses into which kind of value, what does not parse, and the writers.
#include <gtest/gtest.h>

#include <string>

#include "sdk/json.h"

namespace {

using namespace VeskSDK::Json;

TEST(SdkJsonTest, NumbersTakeTheNarrowestKindThatHoldsThem) {
    struct Case {
        const char* text;
        Type type;
        const char* compact;
    };
    const Case cases[] = {
        {"0", Type::Int, "0"},
        {"-12", Type::Int, "-12"},
        {"9223372036854775807", Type::Int, "9223372036854775807"},
        {"-9223372036854775808", Type::Int, "-9223372036854775808"},
        {"9223372036854775808", Type::UInt, "9223372036854775808"},
        {"18446744073709551615", Type::UInt, "18446744073709551615"},
        {"18446744073709551616", Type::Real, "1.8446744073709552e+19"},
        {"2.5", Type::Real, "2.5"},
        {"1e2", Type::Real, "100.0"},
        {"true", Type::Bool, "true"},
        {"null", Type::Null, "null"},
        {"\"a\\u00e9\\n\\\"\"", Type::String, "\"a\xc3\xa9\\n\\\"\""},
        {"\"\\ud83d\\ude00\"", Type::String, "\"\xf0\x9f\x98\x80\""},
        {" [1, [], {}] ", Type::Array, "[1,[],{}]"},
        {"{\"b\": 1, \"a\": {\"c\": [true]}}", Type::Object, "{\"b\":1,\"a\":{\"c\":[true]}}"},
    };
    for (const Case& c : cases) {
        Value value;
        ASSERT_TRUE(parseJson(c.text, value)) << c.text;
        EXPECT_EQ(value.type(), c.type) << c.text;
        EXPECT_EQ(toCompactString(value), c.compact) << c.text;
        Value again;
        ASSERT_TRUE(parseJson(toStyledString(value), again)) << c.text;
        EXPECT_EQ(again, value) << c.text;
    }
}

TEST(SdkJsonTest, BadTextDoesNotParse) {
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "01", "-", "1.", "tru", "\"\\x\"", "\"a", "\"\x01\"",
                             "\"\\udc00\"", "[1] 2", "{a: 1}", "nan"}) {
        Value value(true);
        EXPECT_FALSE(parseJson(text, value)) << text;
        EXPECT_TRUE(value.isNull()) << text;
    }
}

TEST(SdkJsonTest, NestingDeeperThanTheBoundDoesNotParse) {
    Value value;
    EXPECT_TRUE(parseJson(std::string(kMaxParseDepth, '[') + std::string(kMaxParseDepth, ']'), value));
    EXPECT_FALSE(parseJson(std::string(kMaxParseDepth + 1, '[') + std::string(kMaxParseDepth + 1, ']'), value));
    // Far deeper text fails at the bound instead of exhausting the stack.
    EXPECT_FALSE(parseJson(std::string(1000000, '['), value));
}

TEST(SdkJsonTest, TheStyledFormPutsMembersOnLinesOfTheirOwn) {
    Value value = Value::object();
    value.set("name", "x");
    value.set("list", Value::array()).append(1);
    value.set("empty", Value::object());
    value.set("name", "y");  // setting again replaces in place
    EXPECT_EQ(toStyledString(value),
              "{\n"
              "   \"name\" : \"y\",\n"
              "   \"list\" : [\n"
              "      1\n"
              "   ],\n"
              "   \"empty\" : {}\n"
              "}\n");
    EXPECT_TRUE(value["missing"].isNull());
}

}  // namespace
