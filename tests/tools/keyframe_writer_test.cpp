// Keyframe descriptions written as keyframe animation files: what is written, read back by the player's
// reader, and the errors that name their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/keyframe_file.h"
#include "engine/plist.h"
#include "engine/value.h"
#include "tools/keyframe_writer.h"

namespace {

std::vector<effects::KeyframeEntry> writeAndRead(const std::string& json) {
    std::string xml, error;
    EXPECT_TRUE(tools::writeKeyframeFile(json, xml, error)) << error;
    std::vector<effects::KeyframeEntry> entries;
    EXPECT_TRUE(effects::parseKeyframeFile(reinterpret_cast<const unsigned char*>(xml.data()), xml.size(), entries,
                                           error))
        << error << "\n" << xml;
    return entries;
}

TEST(KeyframeWriter, WritesEverySourceValueAndTheStepsAsGiven) {
    const auto entries = writeAndRead(R"({"entries": [
        {"source": {"name": "walk", "sprite": "images/star.png", "x": 100, "rotation": -30, "scaleY": 2},
         "keyframes": [{"duration": 0.5, "x": 200, "easing": -1.5}, {"duration": 0.25, "alpha": 0, "y": 3},
                       {"duration": 0, "scaleX": 0.5, "rotation": 90}],
         "repeatForever": true},
        {"source": {}}
    ]})");
    ASSERT_EQ(entries.size(), 2u);
    const effects::KeyframeSource& s = entries[0].source;
    EXPECT_EQ(s.name, "walk");
    EXPECT_EQ(s.sprite, "images/star.png");
    // Left-out values: scale 1, anchor 0.5, the rest 0.
    const float got[] = {s.x, s.y, s.rotation, s.scaleX, s.scaleY, s.skewX, s.skewY, s.anchorX, s.anchorY};
    const float want[] = {100, 0, -30, 1, 2, 0, 0, 0.5f, 0.5f};
    for (size_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    EXPECT_TRUE(entries[0].repeatForever);
    ASSERT_EQ(entries[0].steps.size(), 3u);
    const effects::KeyframeStep& first = entries[0].steps[0];
    EXPECT_FLOAT_EQ(first.duration, 0.5f);
    EXPECT_EQ(first.x, 200.0f);
    EXPECT_FALSE(first.y || first.scaleX || first.scaleY || first.rotation || first.alpha);
    EXPECT_FLOAT_EQ(first.easing, -1.5f);
    const effects::KeyframeStep& second = entries[0].steps[1];
    EXPECT_EQ(second.alpha, 0.0f);
    EXPECT_EQ(second.y, 3.0f);
    EXPECT_FALSE(second.x);
    const effects::KeyframeStep& third = entries[0].steps[2];
    EXPECT_EQ(third.duration, 0);
    EXPECT_EQ(third.scaleX, 0.5f);
    EXPECT_FALSE(third.scaleY);
    EXPECT_EQ(third.rotation, 90.0f);

    EXPECT_EQ(entries[1].source.name, "");
    EXPECT_FLOAT_EQ(entries[1].source.scaleX, 1);
    EXPECT_TRUE(entries[1].steps.empty());
    EXPECT_FALSE(entries[1].repeatForever);
}

// The file is a plain property list: an array of entry dictionaries, repeatForever as a boolean element.
TEST(KeyframeWriter, TheFileIsAnArrayOfEntryDictionaries) {
    std::string xml, error;
    ASSERT_TRUE(tools::writeKeyframeFile(R"({"entries": [{"source": {"name": "a"}, "repeatForever": true}]})", xml,
                                         error))
        << error;
    const engine::Value document =
        engine::parsePlist(reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
    ASSERT_TRUE(document.isArray());
    ASSERT_EQ(document.size(), 1u);
    EXPECT_TRUE(document.at(0)["repeatForever"].isBool());
    EXPECT_TRUE(document.at(0)["keyframes"].isArray());
    EXPECT_EQ(document.at(0)["source"].size(), 11u);
    EXPECT_NE(xml.find("<true/>"), std::string::npos) << xml;
}

TEST(KeyframeWriter, DescriptionErrorsNameThePlace) {
    const struct {
        const char* json;
        const char* message;
    } kCases[] = {
        {"{\"entries\": [\n  {\"source\": {}} x]}", "line 2, column 18"},
        {"[]", "the description is not an object"},
        {"{}", "\"entries\" is missing or not an array"},
        {R"({"entries": [], "fps": 30})", "unknown member \"fps\""},
        {R"({"entries": [], "entries": []})", "\"entries\" is given twice"},
        {R"({"entries": [3]})", "entries[0] is not an object"},
        {R"({"entries": [{}]})", "entries[0]: \"source\" is missing"},
        {R"({"entries": [{"source": {}, "loop": true}]})", "entries[0]: unknown member \"loop\""},
        {R"({"entries": [{"source": []}]})", "entries[0].source is not an object"},
        {R"({"entries": [{"source": {"name": 1}}]})", "entries[0].source: \"name\" is not a string"},
        {R"({"entries": [{"source": {"sprite": "a", "sprite": "b"}}]})", "entries[0].source: \"sprite\" is given twice"},
        {R"({"entries": [{"source": {"alpha": 1}}]})", "entries[0].source: unknown member \"alpha\""},
        {R"({"entries": [{"source": {"x": "1"}}]})", "entries[0].source: \"x\" is not a number"},
        {R"({"entries": [{"source": {"y": 1e39}}]})", "entries[0].source: \"y\" does not fit a 32-bit float"},
        {R"({"entries": [{"source": {"name": "a"}}, {"source": {"name": "a"}}]})",
         "entries[1].source: another entry is named \"a\""},
        {R"({"entries": [{"source": {}, "keyframes": {}}]})", "entries[0]: \"keyframes\" is not an array"},
        {R"({"entries": [{"source": {}, "keyframes": [[]]}]})", "entries[0].keyframes[0] is not an object"},
        {R"({"entries": [{"source": {}, "keyframes": [{"x": 1}]}]})", "entries[0].keyframes[0]: \"duration\" is missing"},
        {R"({"entries": [{"source": {}, "keyframes": [{"duration": -0.5}]}]})",
         "entries[0].keyframes[0]: \"duration\" is out of range (not negative)"},
        {R"({"entries": [{"source": {}, "keyframes": [{"duration": 1}, {"duration": 1, "alpha": 1.5}]}]})",
         "entries[0].keyframes[1]: \"alpha\" is out of range (0 to 1)"},
        {R"({"entries": [{"source": {}, "keyframes": [{"duration": 1, "easing": 3e38}]}]})",
         "\"easing\" is out of range"},
        {R"({"entries": [{"source": {}, "keyframes": [{"duration": 1, "skewX": 1}]}]})",
         "entries[0].keyframes[0]: unknown member \"skewX\""},
        {R"({"entries": [{"source": {}, "repeatForever": 1}]})", "entries[0]: \"repeatForever\" is not true or false"},
    };
    for (const auto& test : kCases) {
        std::string xml, error;
        EXPECT_FALSE(tools::writeKeyframeFile(test.json, xml, error)) << test.json;
        EXPECT_NE(error.find(test.message), std::string::npos) << test.json << ": " << error;
        EXPECT_TRUE(xml.empty());
    }
}

}  // namespace
