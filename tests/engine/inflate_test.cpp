// The shared inflater: header detection, framing, stopping at a known size, and the size cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/inflate.h"
#include "file_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace engine {
namespace {

// Checks the inflater directly on in-memory data, without files. Each test walks a table of named
// cases, passes the bytes to the header check or to inflateData, and compares the result, the
// output buffer and, where given, the error kind. On failure the output must be empty, whatever it
// held before. The helpers turn strings into the byte pointers the inflater takes, turn output
// back into strings, and build limits with just one setting changed.
const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string asString(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The flag has to be set together with the value, because 0 is a valid known size and cannot stand
// for "unknown".
InflateLimits knownSize(size_t size) {
    InflateLimits limits;
    limits.sizeKnown = true;
    limits.knownSize = size;
    return limits;
}

// Limits the output without claiming to know its size, so shorter data is still accepted.
InflateLimits capped(size_t maxSize) {
    InflateLimits limits;
    limits.maxSize = maxSize;
    return limits;
}

// A zlib header is two bytes that, read as one big-endian number, divide by 31. 0x7801 is 30721 =
// 31 * 991, so those two bytes alone pass. 0x881c is 34844 = 31 * 1124 and passes that check as
// well, so it is refused only for its window size.
TEST(InflateTest, HeadersAreToldFromOtherBytes) {
    const struct {
        const char* why;
        std::string bytes;
        bool compressed;
    } cases[] = {
        {"gzip", testing::gzipCompress("x"), true},
        {"zlib, default level", testing::zlibCompress("x", 15), true},
        {"zlib, small window", testing::zlibCompress("x", 9), true},
        {"zlib header alone", "\x78\x01", true},
        {"PNG", "\x89PNG\r\n\x1a\n", false},
        {"zlib method but a bad check", "\x78\x00", false},
        {"window above 32 KiB", "\x88\x1c", false},
        {"one byte", "\x1f", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hasGzipOrZlibHeader(bytesOf(c.bytes), c.bytes.size()), c.compressed);
    }
    // A null pointer gives false even with a length that would be enough for a header.
    EXPECT_FALSE(hasGzipOrZlibHeader(nullptr, 2));
}

// What follows a finished stream decides how reading goes on: another gzip member is inflated and
// appended, while bytes that start no new stream are dropped without an error. The big content is
// 17 bytes more than three initial buffers, so the output has to grow.
TEST(InflateTest, ReadsBothFramingsAndJoinsGzipMembers) {
    const std::string big = testing::patternBytes(3 * kInflateInitialBuffer + 17, 4);
    const struct {
        const char* why;
        std::string data;
        std::string expected;
    } cases[] = {
        {"gzip", testing::gzipCompress("hello"), "hello"},
        {"zlib", testing::zlibCompress("hello", 15), "hello"},
        {"empty content", testing::gzipCompress(""), ""},
        {"two gzip members", testing::gzipCompress("first ") + testing::gzipCompress("second"), "first second"},
        {"zlib then gzip", testing::zlibCompress("a", 15) + testing::gzipCompress("b"), "ab"},
        {"bytes after the stream are ignored", testing::gzipCompress("kept") + "trailing junk", "kept"},
        {"larger than the first buffer", testing::gzipCompress(big), big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<unsigned char> out;
        ASSERT_TRUE(inflateData(bytesOf(c.data), c.data.size(), out));
        // Compared inside EXPECT_TRUE so that a failure prints the output size and not the large
        // contents.
        EXPECT_TRUE(asString(out) == c.expected) << out.size() << " bytes";
    }
}

// A gzip member ends with 8 bytes, the CRC-32 and then the length. Changing the byte at size - 6
// therefore damages only the checksum, and cutting 8 bytes removes the trailer while all the
// content is still there. Both must fail although every content byte could be inflated.
TEST(InflateTest, DamagedOrCutDataFailsWithNothingLeft) {
    const std::string gz = testing::gzipCompress(testing::patternBytes(40000, 2));
    std::string badCheck = gz;
    badCheck[badCheck.size() - 6] ^= 0x55;  // in the CRC-32 of the trailer
    std::string badBody = gz;
    badBody[gz.size() / 2] ^= 0xFF;
    const struct {
        const char* why;
        std::string data;
    } cases[] = {
        {"not compressed", "plain text"},
        {"cut in half", gz.substr(0, gz.size() / 2)},
        {"trailer missing", gz.substr(0, gz.size() - 8)},
        {"header only", gz.substr(0, 10)},
        {"bad check value", badCheck},
        {"damaged body", badBody},
        {"empty input", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts with five bytes in it, so the check for an empty result proves that a failure
        // clears the buffer.
        std::vector<unsigned char> out(5, 1);
        EXPECT_FALSE(inflateData(bytesOf(c.data), c.data.size(), out));
        EXPECT_TRUE(out.empty());
    }
}

// The known size must match the sum of all members. In joined, the first member gives exactly 7000
// bytes, but 13000 more follow, so a known size of 7000 is a mismatch and 20000 is right. Broken
// data is reported as Damaged even when a size was given.
TEST(InflateTest, AKnownSizeMustBeTheSizeOfTheWholeData) {
    const std::string content = testing::patternBytes(20000, 3);
    const std::string gz = testing::gzipCompress(content);
    std::string badCheck = gz;
    badCheck[badCheck.size() - 6] ^= 0x55;  // a bad CRC-32, checked only once the last byte is out
    const std::string joined = testing::gzipCompress(content.substr(0, 7000)) + testing::gzipCompress(content.substr(7000));
    const struct {
        const char* why;
        // A reference, so the strings above are not copied. The temporary made by substr lives as
        // long as the table, because it is bound directly in the braces.
        const std::string& data;
        size_t known;
        InflateError error;
    } cases[] = {
        {"exactly the size", gz, 20000, InflateError::None},
        {"members that add up to it", joined, 20000, InflateError::None},
        {"data longer than the size", gz, 19999, InflateError::SizeMismatch},
        {"far longer", gz, 1, InflateError::SizeMismatch},
        {"a size of 0 for data", gz, 0, InflateError::SizeMismatch},
        {"data shorter than the size", gz, 20001, InflateError::SizeMismatch},
        {"the first member alone is not enough", joined, 7000, InflateError::SizeMismatch},
        {"the right size but a bad trailer", badCheck, 20000, InflateError::Damaged},
        {"cut short of the size", gz.substr(0, gz.size() / 2), 20000, InflateError::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<unsigned char> out(3, 1);
        // Starts with a value that no case expects, so a call that leaves the error unset is
        // noticed, on success too.
        InflateError error = InflateError::TooLarge;
        EXPECT_EQ(inflateData(bytesOf(c.data), c.data.size(), out, knownSize(c.known), &error), c.error == InflateError::None);
        EXPECT_EQ(error, c.error);
        if (c.error == InflateError::None) {
            EXPECT_TRUE(asString(out) == content) << out.size() << " bytes";
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    // Empty content with a known size of 0.
    const std::string empty = testing::gzipCompress("");
    std::vector<unsigned char> out;
    // Called without an error pointer, which is optional.
    EXPECT_TRUE(inflateData(bytesOf(empty), empty.size(), out, knownSize(0)));
    EXPECT_TRUE(out.empty());
}

// The cap is inclusive and counts the output of all members together: 10000 bytes pass a cap of
// 10000 and fail at 9999. In joined, 6000 and 4000 are each below 9000, but their sum is not. A
// correct known size does not lift the cap.
TEST(InflateTest, OutputPastTheCapFails) {
    const std::string content = testing::patternBytes(10000, 5);
    const std::string gz = testing::gzipCompress(content);
    const std::string joined = testing::gzipCompress(content.substr(0, 6000)) + testing::gzipCompress(content.substr(6000));
    const struct {
        const char* why;
        const std::string& data;
        // The last two cases set a known size and a cap at once, which neither helper does alone.
        InflateLimits limits;
        bool ok;
    } cases[] = {
        {"exactly the cap", gz, capped(10000), true},
        {"one byte over", gz, capped(9999), false},
        {"far over", gz, capped(10), false},
        {"the second member goes over", joined, capped(9000), false},
        {"members within the cap", joined, capped(10000), true},
        {"known size within the cap", gz, [] { InflateLimits l = knownSize(10000); l.maxSize = 10000; return l; }(), true},
        {"known size above the cap", gz, [] { InflateLimits l = knownSize(10000); l.maxSize = 9000; return l; }(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<unsigned char> out;
        EXPECT_EQ(inflateData(bytesOf(c.data), c.data.size(), out, c.limits), c.ok);
        if (c.ok) {
            EXPECT_TRUE(asString(out) == content) << out.size() << " bytes";
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

}  // namespace
}  // namespace engine
