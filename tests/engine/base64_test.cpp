// Base64: the standard test vectors both ways, every byte value, and the text the decoder refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base64.h"

namespace engine {
namespace {

// Checks the encoder and two decoder overloads, one filling a string and one a byte vector. The
// decoder reports success by its return value and replaces the output either way: with the bytes
// on success, with nothing on refusal. That is why some tests hand it an output that already holds
// data.
TEST(Base64Test, KnownVectorsEncodeAndDecode) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        // Prefilled, so a decoder that appended, or that left the output alone for empty text,
        // would fail.
        std::string decoded = "stale";
        ASSERT_TRUE(base64Decode(c.text, decoded));
        EXPECT_EQ(decoded, c.bytes);
    }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
    // Every length modulo 3, so each kind of final group is seen with high bytes in it.
    for (size_t length : {size_t(254), size_t(255), size_t(256)}) {
        SCOPED_TRACE(length);
        // 254 is 84 * 3 + 2, 255 is 85 * 3 and 256 is 85 * 3 + 1, so the texts end with one, no
        // and two padding characters. Only the longest part holds all byte values.
        const std::string part = bytes.substr(0, length);
        const std::string text = base64Encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        std::string decoded;
        ASSERT_TRUE(base64Decode(text, decoded));
        EXPECT_EQ(decoded, part);
        std::vector<unsigned char> asVector;
        ASSERT_TRUE(base64Decode(text, asVector));
        EXPECT_EQ(std::string(asVector.begin(), asVector.end()), part);
        EXPECT_EQ(base64Encode(asVector.data(), asVector.size()), text);
    }
}

TEST(Base64Test, DecodingSkipsWhitespaceAndTakesMissingPadding) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"Zm9v\nYmFy", "foobar"},
        {"  Zm 9v\r\n\tYm Fy \n", "foobar"},
        {"Zm8", "fo"},
        {"Zg", "f"},
        {"Zm8=\n", "fo"},
        {" \n\t", ""},
    };
    // The size of the last group tells how many bytes it holds: the three digits of "Zm8" give
    // two, the two of "Zg" give one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string decoded;
        ASSERT_TRUE(base64Decode(c.text, decoded));
        EXPECT_EQ(decoded, c.bytes);
    }
}

// One digit carries 6 bits, less than a byte, so "Zm9vY" is refused as a whole: the output must be
// empty and not the "foo" decoded so far.
TEST(Base64Test, DecodingRefusesStrayBytesDataAfterPaddingAndCutText) {
    const struct {
        const char* why;
        // A std::string and not a plain pointer, so that the NUL row keeps all four bytes instead
        // of ending after "Zm".
        std::string text;
    } cases[] = {
        {"stray byte", "Zm$v"},
        {"url-safe alphabet", "Zm-_"},
        {"NUL byte", std::string("Zm\0v", 4)},
        {"high byte", "Zm\xC3\xA9v"},
        {"vertical tab is no whitespace here", "Zm\vv"},
        {"data after padding", "Zm8=Zm8="},
        {"one digit in the last group", "Zm9vY"},
        {"a lone digit", "Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string decoded = "stale";
        EXPECT_FALSE(base64Decode(c.text, decoded));
        EXPECT_TRUE(decoded.empty());
        std::vector<unsigned char> asVector(3, 1);
        EXPECT_FALSE(base64Decode(c.text, asVector));
        EXPECT_TRUE(asVector.empty());
    }
}

}  // namespace
}  // namespace engine
