// Property lists whose bytes do not match their declared encoding: a failure in the engine's log, not
// libxml2's own lines on stderr.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <string>

#include "engine/plist.h"
#include "engine/value.h"
#include "file_test_support.h"

namespace engine {
namespace {

Value parse(const std::string& text) {
    return parsePlist(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(PlistEncodingTest, UnconvertibleBytesFailInTheLogAlone) {
    const struct {
        const char* why;
        std::string document;
        const char* logged;
    } cases[] = {
        {"bad byte inside the value",
         "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><plist><string>\x1b$Bxx\xff</string></plist>", "plist: "},
        // The value is complete: only the conversion report tells that the document is damaged.
        {"bad byte after the value",
         "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><plist><true/></plist>\x1b$Bxx\xff",
         "plist: input conversion failed"},
    };
    const xmlGenericErrorFunc handlerBefore = xmlGenericError;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testing::LogRecorder log;
        ::testing::internal::CaptureStderr();
        const Value value = parse(c.document);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(value.isNull());
        EXPECT_EQ(stderrText, "");
        EXPECT_TRUE(log.contains(c.logged)) << log.joined();
    }
    // The thread's own handler is back once the parse is over.
    EXPECT_EQ(xmlGenericError, handlerBefore);
}

TEST(PlistEncodingTest, DeclaredEncodingsThatFitStillRead) {
    const Value value = parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict>"
                              "<key>caf\xe9</key><string>\xff</string></dict></plist>");
    ASSERT_TRUE(value.isDictionary());
    EXPECT_EQ(value["caf\xC3\xA9"].asString(), "\xC3\xBF");
}

}  // namespace
}  // namespace engine
