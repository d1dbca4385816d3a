// Keyframe animation files read into entries: the values of the file's keys, text the XML parser delivers in
// pieces, numbers that would break the animation, and files that hold no entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/keyframe_file.h"
#include "engine/file_test_support.h"

namespace effects {
namespace {

// Feeds small property lists, built as strings, to the keyframe parser and compares the entries
// that come back. plist adds the XML header and root element, oneEntry puts a source, a step and
// optional further members into a single entry, and parse runs the parser and expects success.
// That expectation does not stop a test, so callers assert the number of entries before indexing
// into the result. Input that must fail goes to the parser directly, where the return value and
// error text can be checked.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// One entry whose source and only step hold the given members.
std::string oneEntry(const std::string& source, const std::string& step, const std::string& more = "") {
    // The extra members land after the keyframes array but inside the entry's dictionary, where
    // repeatForever belongs. Empty source and step strings still give both dictionaries, so the
    // result is one entry with one step.
    return plist("<array><dict><key>source</key><dict>" + source + "</dict><key>keyframes</key><array><dict>" +
                 step + "</dict></array>" + more + "</dict></array>");
}

std::vector<KeyframeEntry> parse(const std::string& text) {
    std::vector<KeyframeEntry> entries;
    std::string error;
    EXPECT_TRUE(parseKeyframeFile(reinterpret_cast<const unsigned char*>(text.data()), text.size(), entries, error))
        << error;
    return entries;
}

TEST(KeyframeFile, ReadsTheSourceAndTheStepsThatAreGiven) {
    // The numbers come as real, integer and string elements on purpose: the value is taken from
    // the text, whichever of these holds it.
    const auto entries = parse(oneEntry(
        "<key>name</key><string>walk</string><key>sprite</key><string>images/a.png</string>"
        "<key>x</key><real>1.5</real><key>y</key><integer>-2</integer>"
        "<key>transformationPointX</key><real>0.25</real><key>transformationPointY</key><string>0.75</string>"
        "<key>rotation</key><real>30</real><key>scaleX</key><real>2</real><key>scaleY</key><real>3</real>"
        "<key>skewX</key><real>4</real><key>skewY</key><real>5</real>",
        "<key>duration</key><real>0.5</real><key>x</key><real>10</real><key>alpha</key><real>0.5</real>"
        "<key>easing</key><real>-1.5</real>"));
    ASSERT_EQ(entries.size(), 1u);
    const KeyframeSource& s = entries[0].source;
    EXPECT_EQ(s.name, "walk");
    EXPECT_EQ(s.sprite, "images/a.png");
    const float got[] = {s.x, s.y, s.anchorX, s.anchorY, s.rotation, s.scaleX, s.scaleY, s.skewX, s.skewY};
    // The nine values all differ, so two members swapped by the parser would show. The index
    // printed on failure counts from x at 0 to skewY at 8.
    const float want[] = {1.5f, -2, 0.25f, 0.75f, 30, 2, 3, 4, 5};
    for (size_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    ASSERT_EQ(entries[0].steps.size(), 1u);
    const KeyframeStep& step = entries[0].steps[0];
    EXPECT_FLOAT_EQ(step.duration, 0.5f);
    EXPECT_EQ(step.x, 10.0f);
    // A step keeps "not given" apart from a given 0: x was in the file and holds 10, y was not and
    // tests as false.
    EXPECT_FALSE(step.y);
    EXPECT_FALSE(step.scaleX || step.scaleY || step.rotation);
    EXPECT_EQ(step.alpha, 0.5f);
    EXPECT_FLOAT_EQ(step.easing, -1.5f);
    EXPECT_FALSE(entries[0].repeatForever);
}

TEST(KeyframeFile, MissingValuesReadAsZeroAndEmpty) {
    // An empty source dictionary still makes an entry; a missing one does not, as
    // TheFirstArrayListsTheEntries shows.
    const auto entries = parse(oneEntry("", ""));
    ASSERT_EQ(entries.size(), 1u);
    const KeyframeSource& s = entries[0].source;
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(s.sprite, "");
    // Scale gets no default of its own: a source without scaleX reads as 0, not 1.
    for (float value : {s.x, s.y, s.anchorX, s.anchorY, s.rotation, s.scaleX, s.scaleY, s.skewX, s.skewY}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(entries[0].steps[0].duration, 0);
    EXPECT_EQ(entries[0].steps[0].easing, 0);
}

TEST(KeyframeFile, RepeatsForeverOnlyForTheTextOne) {
    // The element true reads as the text 1, so it repeats, while a string holding the word true is
    // different text and does not. The integer 2 shows that being non-zero is not enough.
    const struct {
        const char* value;
        bool repeats;
    } cases[] = {
        {"<true/>", true},          {"<integer>1</integer>", true}, {"<string>1</string>", true},
        {"<string>true</string>", false}, {"<false/>", false},      {"<integer>2</integer>", false},
        {"<dict/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto entries = parse(oneEntry("", "", std::string("<key>repeatForever</key>") + c.value));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].repeatForever, c.repeats);
    }
}

// A SAX parser hands long text, and text around references, to its delegate in several pieces; each value is
// the whole of its element's text.
TEST(KeyframeFile, JoinsTextThatTheParserDeliversInPieces) {
    const std::string longName(50000, 'n');
    const std::string zeros(30000, '0');
    // The references stand inside the values: 1, then &#50; for the digit 2, then .5 must join to
    // 12.5. Keeping just the first piece of y would leave nothing but zeros and read as 0 instead
    // of 7.25.
    const auto entries = parse(oneEntry("<key>name</key><string>" + longName + "</string>"
                                        "<key>sprite</key><string>a&amp;b&#46;png</string>"
                                        "<key>x</key><string>1&#50;.5</string>"
                                        "<key>y</key><real>" + zeros + "7.25</real>",
                                        "<key>duration</key><string>0&#46;25</string>"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source.name, longName);
    EXPECT_EQ(entries[0].source.sprite, "a&b.png");
    EXPECT_FLOAT_EQ(entries[0].source.x, 12.5f);
    EXPECT_FLOAT_EQ(entries[0].source.y, 7.25f);
    EXPECT_FLOAT_EQ(entries[0].steps[0].duration, 0.25f);
}

// Values that would make the animation run backwards or turn into NaN read as 0.
TEST(KeyframeFile, NumbersThatCannotBeUsedReadAsZero) {
    // The same text is used for the source's x and for the step's duration, x and easing, because
    // the rules differ: -1 is a valid position but becomes 0 as a duration. 1e39 is a finite
    // double, yet past the float maximum of about 3.4e38.
    const struct {
        const char* text;
        float duration;
        float x;
    } cases[] = {
        {"<real>-1</real>", 0, -1},       // a step listed out of order takes no time
        {"<real>nan</real>", 0, 0},       {"<real>inf</real>", 0, 0},
        {"<real>-inf</real>", 0, 0},      {"<real>1e39</real>", 0, 0},  // beyond float32
        {"<string>abc</string>", 0, 0},   {"<string>0.5</string>", 0.5f, 0.5f},
        {"<true/>", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto entries = parse(oneEntry(std::string("<key>x</key>") + c.text,
                                            std::string("<key>duration</key>") + c.text + "<key>x</key>" + c.text +
                                                "<key>easing</key>" + c.text));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].steps[0].duration, c.duration);
        EXPECT_EQ(entries[0].source.x, c.x);
        // An unusable x still counts as given: the step holds 0 rather than no value, so it can be
        // dereferenced here.
        EXPECT_EQ(*entries[0].steps[0].x, c.x);
        EXPECT_TRUE(std::isfinite(entries[0].steps[0].easing));
    }
}

TEST(KeyframeFile, OpacityIsTheClampedAlphaTimes255) {
    // The product is cut off, not rounded: 0.5 * 255 = 127.5 gives 127 and 0.999 * 255 = 254.7
    // gives 254. NaN has to be caught separately, since it compares false with both limits.
    const struct {
        float alpha;
        int opacity;
    } cases[] = {{0, 0}, {0.5f, 127}, {1, 255}, {1.5f, 255}, {-0.25f, 0}, {NAN, 0}, {0.999f, 254}};
    for (const auto& c : cases) EXPECT_EQ(keyframeOpacity(c.alpha), c.opacity) << c.alpha;
}

TEST(KeyframeFile, TheFirstArrayListsTheEntries) {
    // Below a root dictionary; entries without a source dictionary are skipped, and "keyframes" may be missing.
    engine::testing::LogRecorder log;
    // Five elements, of which the first and last are valid. The string in second place and the two
    // dictionaries without a source dictionary must not end the reading, or c would be lost.
    const auto entries = parse(plist(
        "<dict><key>animation</key><array>"
        "<dict><key>source</key><dict><key>name</key><string>a</string></dict></dict>"
        "<string>not an entry</string>"
        "<dict><key>keyframes</key><array/></dict>"
        "<dict><key>source</key><string>b</string></dict>"
        "<dict><key>source</key><dict><key>name</key><string>c</string></dict>"
        "<key>keyframes</key><array><dict/><dict/></array></dict>"
        "</array></dict>"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source.name, "a");
    EXPECT_TRUE(entries[0].steps.empty());
    EXPECT_EQ(entries[1].source.name, "c");
    EXPECT_EQ(entries[1].steps.size(), 2u);
    // The number is a position in the array, skipped elements included; a count of accepted
    // entries could not go past 2 here.
    EXPECT_TRUE(log.contains("entry 3 has no \"source\" dictionary; skipped")) << log.joined();
}

TEST(KeyframeFile, FilesWithoutEntriesFail) {
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"no array", plist("<dict><key>a</key><string>b</string></dict>"), "no array"},
        {"not XML", "source = walk", "not a valid property list"},
        {"unclosed", "<plist><array><dict>", "not a valid property list"},
        {"empty", "", "not a valid property list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::testing::LogRecorder quiet;
        // Starts with one entry so that the check for an empty vector proves that a failed parse
        // clears what the caller passed in.
        std::vector<KeyframeEntry> entries(1);
        std::string error;
        EXPECT_FALSE(parseKeyframeFile(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), entries,
                                       error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(entries.empty());
    }
    engine::testing::LogRecorder quiet;
    std::vector<KeyframeEntry> entries;
    std::string error;
    // Reading from a path has a failure of its own, told apart from bad content by its error text.
    EXPECT_FALSE(loadKeyframeFile("/nonexistent/walk.plist", entries, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace effects
