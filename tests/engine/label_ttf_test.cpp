// TTF labels drawn into a headless framebuffer: measured size against drawn ink, boxes, fonts and UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/file_utils.h"
#include "engine/font_catalog.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/label_ttf.h"
#include "engine/texture.h"
#include "file_test_support.h"
#include "gl_test_fixture.h"

namespace engine {
namespace {

// The view has to hold the boxes that are drawn plus the origin offset: 200 + 8 = 208 across and
// 110 + 8 = 118 up. Ink beyond the view is not read back, so an overflow there would go unnoticed.
constexpr int kViewWide = 256;
constexpr int kViewHigh = 128;
// Where labels are put (bottom-left corner, whole pixels so that texels map one to one).
constexpr float kOriginX = 8;
constexpr float kOriginY = 8;
// A pixel counts as ink above this level; anti-aliased edges fade below it.
constexpr int kInkLevel = 40;

const std::string kSystemFonts = FontCatalog::kSystemFontFolder;

// Lit pixels in GL coordinates, max exclusive; empty when nothing is lit.
struct InkBox {
    // The box starts inside out, so the first lit pixel sets all four edges through plain min and
    // max. Until then width() and height() are large negative numbers; check empty() first.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    bool empty() const { return maxX < 0; }
    int width() const { return maxX - minX; }
    int height() const { return maxY - minY; }
};

// Gives each test its own GL context with a black clear colour, so brightness alone tells text
// from background.
class LabelTTFTest : public testing::GLTest {
protected:
    void SetUp() override {
        SetUpContext(kViewWide, kViewHigh);
        glClearColor(0, 0, 0, 1);
    }
    void TearDown() override {
        // Auto resize is a class-wide switch. Resetting it here also covers a test that an ASSERT
        // ended early, which would otherwise change label sizes in later tests.
        LabelTTF::setAutoResize(false);
        GLTest::TearDown();
    }

    // The label with its bottom-left corner at the origin, drawn alone on black.
    std::vector<Color4B> render(LabelTTF* label) {
        // With the anchor in the bottom-left corner the position is that of the label's corner, so
        // ink can be compared with origin plus size directly.
        label->setAnchorPoint(Point(0, 0));
        label->setPosition(Point(kOriginX, kOriginY));
        clear();
        label->visit();
        std::vector<Color4B> frame(kViewWide * kViewHigh);
        // Makes the rows tightly packed, as the frame vector expects, whatever alignment was set
        // before.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL returns the bottom row first, so the row index in the frame is already the GL y
        // coordinate. The bytes land straight in the Color4B elements, which relies on these being
        // four bytes in r, g, b, a order.
        glReadPixels(0, 0, kViewWide, kViewHigh, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        return frame;
    }

    static InkBox inkOf(const std::vector<Color4B>& frame) {
        InkBox box;
        for (int y = 0; y < kViewHigh; ++y) {
            for (int x = 0; x < kViewWide; ++x) {
                const Color4B& c = frame[y * kViewWide + x];
                // Takes the strongest channel rather than an average, so that text in a single
                // pure colour would count as ink too.
                if (std::max({c.r, c.g, c.b}) <= kInkLevel) continue;
                box.minX = std::min(box.minX, x);
                box.minY = std::min(box.minY, y);
                // One past the lit pixel: a lone pixel at x = 10 gives 10 to 11, a width of 1.
                box.maxX = std::max(box.maxX, x + 1);
                box.maxY = std::max(box.maxY, y + 1);
            }
        }
        return box;
    }

    // A failed ASSERT here leaves just this helper, so the calling test carries on. As the maximum
    // is exclusive, a box ending at 8 + 200 = 208 allows pixel 207 as the last lit one.
    static void expectInkInside(const InkBox& ink, const Size& size) {
        ASSERT_FALSE(ink.empty()) << "nothing drawn";
        EXPECT_GE(ink.minX, kOriginX);
        EXPECT_GE(ink.minY, kOriginY);
        EXPECT_LE(ink.maxX, kOriginX + size.width);
        EXPECT_LE(ink.maxY, kOriginY + size.height);
    }

    // The brightest pixel lies where a glyph covers it completely, so it shows the text colour
    // without the fading of anti-aliased edges. Starting the sum at -1 makes even an all-black
    // frame return its first pixel.
    static Color4B brightest(const std::vector<Color4B>& frame) {
        Color4B best(0, 0, 0, 0);
        int bestSum = -1;
        for (const Color4B& c : frame) {
            const int sum = c.r + c.g + c.b;
            if (sum > bestSum) best = c, bestSum = sum;
        }
        return best;
    }
};

TEST_F(LabelTTFTest, MeasuredSizeIsTheDrawnTextExtent) {
    struct Case {
        const char* text;
        float size;
    };
    // The texts cover descenders, accented capitals, a very narrow glyph and letter pairs that
    // fonts usually kern. The UTF-8 literal is split before "e" because a hex escape would
    // otherwise take that letter as another digit.
    const Case cases[] = {
        {"Hello, World", 24}, {"00.0", 24}, {"Wjgy|", 32}, {"Gr\xC3\xBC\xC3\x9F" "e \xC3\x85\xC3\x89", 20},
        {"i", 12},           {"AVAT", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LabelTTF* label = LabelTTF::create(c.text, "DejaVu Sans", c.size);
        ASSERT_NE(label, nullptr);
        const Size size = label->getContentSize();
        EXPECT_EQ(size, label->getTextSize());
        EXPECT_EQ(size.width, label->getTextWidth());
        EXPECT_EQ(size.height, label->getTextHeight());
        // The texts have no line break, so the full height is one line. At size 24 the next two
        // checks put it between 24 and 36.
        EXPECT_EQ(size.height, label->getLineHeight());
        EXPECT_GT(size.height, c.size) << "one line spans ascender and descender";
        EXPECT_LT(size.height, c.size * 1.5f);

        const InkBox ink = inkOf(render(label));
        expectInkInside(ink, size);
        // Side bearings leave a pixel or two; more means the measure and the drawing disagree.
        EXPECT_GE(ink.width(), size.width - std::max(3.0f, size.width * 0.08f));
        EXPECT_GE(ink.height(), c.size * 0.6f);
    }
}

// "\n", "\r\n" and a lone "\r" each make one break. If "\r\n" counted as two, the second text
// would be three lines high instead of two.
TEST_F(LabelTTFTest, ExplicitNewlinesStackLinesOfTheWidestLinesWidth) {
    LabelTTF* wide = LabelTTF::create("abcdef", "DejaVu Sans", 20);
    ASSERT_NE(wide, nullptr);
    const float lineHeight = wide->getLineHeight();
    for (const char* text : {"ab\nabcdef", "abcdef\r\nab", "ab\rabcdef"}) {
        SCOPED_TRACE(text);
        LabelTTF* label = LabelTTF::create(text, "DejaVu Sans", 20);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->getContentSize(), Size(wide->getTextWidth(), 2 * lineHeight));
        expectInkInside(inkOf(render(label)), label->getContentSize());
    }
    // The x line plus two empty ones make three. The string is passed in, so the label's own text
    // plays no part in the measure.
    EXPECT_EQ(wide->getTextSize("x\n\n").height, 3 * lineHeight) << "empty lines keep their height";
}

TEST_F(LabelTTFTest, BoxedTextIsAlignedInsideItsBox) {
    struct Case {
        TextHAlignment h;
        TextVAlignment v;
    };
    // Five of the nine combinations are enough to use each horizontal and each vertical alignment
    // at least once.
    const Case cases[] = {
        {TextHAlignment::Left, TextVAlignment::Top},      {TextHAlignment::Right, TextVAlignment::Top},
        {TextHAlignment::Center, TextVAlignment::Center}, {TextHAlignment::Left, TextVAlignment::Bottom},
        {TextHAlignment::Right, TextVAlignment::Bottom},
    };
    const Size box(200, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.h)) + "/" + std::to_string(static_cast<int>(c.v)));
        LabelTTF* label = LabelTTF::create("Hi", "DejaVu Sans", 24, box, c.h, c.v);
        ASSERT_NE(label, nullptr);
        // The content size is the box, while getTextSize still reports the text inside it.
        EXPECT_EQ(label->getContentSize(), box);
        const Size text = label->getTextSize();
        // The text has to be much narrower than the box, here under 50 of 200, or left, centred
        // and right placement could not be told apart.
        EXPECT_LT(text.width, box.width / 4);
        const InkBox ink = inkOf(render(label));
        expectInkInside(ink, box);
        // The box spans 8 to 208 across and 8 to 108 up, so centred text lies around x = 108 and y
        // = 58.
        const float left = kOriginX, right = kOriginX + box.width;
        const float bottom = kOriginY, top = kOriginY + box.height;
        // Just the aligned side is measured, with 3 pixels for side bearings; expectInkInside has
        // already checked that the ink does not leave the box.
        switch (c.h) {
            case TextHAlignment::Left: EXPECT_LE(ink.minX - left, 3); break;
            case TextHAlignment::Right: EXPECT_LE(right - ink.maxX, 3); break;
            case TextHAlignment::Center: EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, (left + right) / 2, 2); break;
        }
        // Ink sits within the one line's band at the aligned edge.
        switch (c.v) {
            case TextVAlignment::Top: EXPECT_GE(ink.minY, top - text.height); break;
            case TextVAlignment::Bottom: EXPECT_LE(ink.maxY, bottom + text.height); break;
            case TextVAlignment::Center:
                // Half the line height on either side of the middle, plus a pixel for rounding
                // when the spare height is odd.
                EXPECT_GE(ink.minY, (bottom + top - text.height) / 2 - 1);
                EXPECT_LE(ink.maxY, (bottom + top + text.height) / 2 + 1);
                break;
        }
    }
}

TEST_F(LabelTTFTest, BoxedTextWrapsAtSpacesAndBreaksWordsWiderThanTheBox) {
    // An empty label serves as a ruler: it carries the font and size, and getTextSize measures the
    // strings handed to it.
    LabelTTF* probe = LabelTTF::create("", "DejaVu Sans", 16);
    ASSERT_NE(probe, nullptr);
    const float lineHeight = probe->getLineHeight();
    const float oneWord = probe->getTextSize("aaa").width;
    const float twoWords = probe->getTextSize("aaa bbb").width;
    // Room for "aaa" but not for "aaa bbb": the break goes at the space, which is dropped.
    const Size box(std::ceil((oneWord + twoWords) / 2), 110);
    LabelTTF* label = LabelTTF::create("aaa bbb", "DejaVu Sans", 16, box, TextHAlignment::Left, TextVAlignment::Top);
    ASSERT_NE(label, nullptr);
    // The width is that of the wider word with no space added, which shows that the space at the
    // break does not count.
    EXPECT_EQ(label->getTextSize(), Size(std::max(oneWord, probe->getTextSize("bbb").width), 2 * lineHeight));

    struct Case {
        const char* text;
        float boxWidth;
    };
    // The first text can break at its spaces. The second has none and must be split inside the
    // word. The third mixes an explicit newline, a word that needs splitting and a space.
    const Case cases[] = {
        {"one two three four five six", 100},
        {"abcdefghijklmnopqrstuvwxyz", 60},
        {"tiny\nabcdefghijklmnopqrstuvwxyz end", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Size cbox(c.boxWidth, 110);
        LabelTTF* wrapped =
            LabelTTF::create(c.text, "DejaVu Sans", 16, cbox, TextHAlignment::Left, TextVAlignment::Top);
        ASSERT_NE(wrapped, nullptr);
        const Size text = wrapped->getTextSize();
        EXPECT_LE(text.width, c.boxWidth);
        EXPECT_GE(text.height, 3 * lineHeight);
        const InkBox ink = inkOf(render(wrapped));
        expectInkInside(ink, cbox);
        // The ink may fall short by one line height in total, for the gaps above the first line's
        // glyphs and below the last one's. Text of four lines therefore needs ink at least three
        // lines high.
        EXPECT_GE(ink.height(), text.height - lineHeight) << "every line is drawn";
    }
}

// Setting the content size acts as setting the dimensions: the texture is made at the size of the
// box, not scaled to it. An empty size takes the box away and the label returns to its natural
// extent.
TEST_F(LabelTTFTest, SettingTheContentSizeBoxesTheLabel) {
    LabelTTF* label = LabelTTF::create("Boxed", "DejaVu Sans", 20);
    ASSERT_NE(label, nullptr);
    const Size unboxed = label->getContentSize();
    label->setContentSize(Size(150, 60));
    EXPECT_EQ(label->getDimensions(), Size(150, 60));
    EXPECT_EQ(label->getContentSize(), Size(150, 60));
    EXPECT_EQ(label->getTexture()->getContentSize(), Size(150, 60));
    label->setDimensions(Size());
    EXPECT_EQ(label->getContentSize(), unboxed);
}

TEST_F(LabelTTFTest, ChangesRenderTheTextAgain) {
    LabelTTF* label = LabelTTF::create("Size", "DejaVu Sans", 16);
    ASSERT_NE(label, nullptr);
    const Size small = label->getContentSize();
    label->setFontSize(32);
    const Size large = label->getContentSize();
    // Twice the font size gives roughly twice the width, not exactly, because glyph advances can
    // be rounded differently at each size.
    EXPECT_NEAR(large.width, small.width * 2, small.width * 0.15f);
    InkBox ink = inkOf(render(label));
    expectInkInside(ink, large);
    // If the measure alone had changed, the old texture drawn at its own size would leave ink
    // about half as wide.
    EXPECT_GE(ink.width(), large.width - 4) << "the texture was made at the new size";

    label->setString("Size and more");
    EXPECT_GT(label->getContentSize().width, large.width * 2);
    ink = inkOf(render(label));
    expectInkInside(ink, label->getContentSize());
    EXPECT_GE(ink.width(), label->getContentSize().width - 4);
    EXPECT_EQ(label->getString(), "Size and more");

    // Unusable sizes are zero, negative, not finite or above the maximum. The setter ignores them
    // and keeps the 32 set earlier, while create has no earlier size to keep and returns null.
    for (float unusable : {0.0f, -3.0f, NAN, INFINITY, LabelTTF::kMaxFontSize * 2}) {
        label->setFontSize(unusable);
        EXPECT_EQ(label->getFontSize(), 32) << unusable;
        EXPECT_EQ(LabelTTF::create("x", "DejaVu Sans", unusable), nullptr) << unusable;
    }
    // Neither component is usable, and both are stored as zero, which means no box.
    label->setDimensions(Size(NAN, -5));
    EXPECT_EQ(label->getDimensions(), Size());
    EXPECT_EQ(label->getContentSize(), label->getTextSize()) << "an unusable box is no box";
}

// An empty label keeps its line height, so a layout built on it does not collapse, but it has no
// texture and issues no draw call.
TEST_F(LabelTTFTest, EmptyTextIsOneLineHighAndDrawsNothing) {
    LabelTTF* label = LabelTTF::create("", "DejaVu Sans", 24);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getContentSize(), Size(0, label->getLineHeight()));
    EXPECT_EQ(label->getTexture(), nullptr);
    // Reset right before rendering, so that the count covers this frame alone; clearing the view
    // is not counted as a draw call.
    gl::resetDrawCallCount();
    EXPECT_TRUE(inkOf(render(label)).empty());
    EXPECT_EQ(gl::drawCallCount(), 0u);

    label->setString("x");
    EXPECT_FALSE(inkOf(render(label)).empty());
    // The texture made for "x" must not be drawn any more once the text is empty.
    label->setString("");
    EXPECT_TRUE(inkOf(render(label)).empty());
}

TEST_F(LabelTTFTest, TextTakesTheSpriteColourAndOpacity) {
    // Wide letters at a large size have stems thick enough for fully covered pixels, which
    // brightest() depends on.
    LabelTTF* label = LabelTTF::create("MMMM", "DejaVu Sans", 40);
    ASSERT_NE(label, nullptr);
    label->setColor(Color3B(255, 0, 0));
    Color4B c = brightest(render(label));
    EXPECT_GE(c.r, 250);
    EXPECT_LE(c.g, 2);
    EXPECT_LE(c.b, 2);
    // Half opacity over black gives half the colour where the glyphs are solid.
    label->setOpacity(128);
    c = brightest(render(label));
    // 255 * 128 / 255 = 128. Opacity applied twice, in the colour and again in the blending, would
    // give about 64.
    EXPECT_NEAR(c.r, 128, 3);
    EXPECT_LE(c.g, 2);
}

TEST_F(LabelTTFTest, TextIsRenderedAgainInANewContext) {
    LabelTTF* label = LabelTTF::create("Lost", "DejaVu Sans", 24);
    ASSERT_NE(label, nullptr);
    const InkBox before = inkOf(render(label));
    ASSERT_FALSE(before.empty());
    // The label outlives the context its texture was made in, so it has to make a new one from its
    // text and font when it is next drawn.
    GLView::shared()->destroyContext();
    SetUpContext(kViewWide, kViewHigh);
    // The clear colour is context state and has to be set again. On any other background the ink
    // would not be measured correctly.
    glClearColor(0, 0, 0, 1);
    const InkBox after = inkOf(render(label));
    // The same text at the same place has to cover exactly the same pixels, so no tolerance is
    // given.
    EXPECT_EQ(after.minX, before.minX);
    EXPECT_EQ(after.maxX, before.maxX);
    EXPECT_EQ(after.minY, before.minY);
    EXPECT_EQ(after.maxY, before.maxY);
}

TEST_F(LabelTTFTest, InvalidUtf8DrawsReplacementCharacters) {
    // 0xFF can never start a character, and E6 BC is a three-byte character cut short after two;
    // each becomes one replacement. The comparison label spells out U+FFFD as EF BF BD. The
    // literal is split because "b" is a hex digit.
    LabelTTF* label = LabelTTF::create("a\xFF" "b\xE6\xBC", "DejaVu Sans", 20);
    ASSERT_NE(label, nullptr);
    LabelTTF* same = LabelTTF::create("a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "DejaVu Sans", 20);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(label->getContentSize(), same->getContentSize());
    expectInkInside(inkOf(render(label)), label->getContentSize());
}

// The switch affects boxed labels as they are created, so it is turned on before the loop and off
// around the unboxed labels used for comparison.
TEST_F(LabelTTFTest, AutoResizeShrinksBoxedTextUntilItFits) {
    struct Case {
        const char* text;
        float boxHeight;
        float requested;
        bool shrinks;
    };
    const Case cases[] = {
        {"Line one\nLine two", 30, 24, true},  // two lines fit at a smaller size
        {"x", 200, 24, false},                 // fits at once
        {"x", 5, 24, true},                    // never fits: stops at the minimum
        {"x", 5, 8, false},                    // below the minimum: used as set
    };
    LabelTTF::setAutoResize(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.boxHeight));
        const Size box(200, c.boxHeight);
        LabelTTF* label = LabelTTF::create(c.text, "DejaVu Sans", c.requested, box, TextHAlignment::Left,
                                           TextVAlignment::Top);
        ASSERT_NE(label, nullptr);
        // The expected size, found the slow way with a label that is not boxed.
        LabelTTF::setAutoResize(false);
        float expected = c.requested;
        // Steps down one unit at a time until the height fits. "x" in a box 5 high never fits and
        // ends at the minimum; a requested size of 8 is already below it, so the loop does not run
        // and 8 stays. The comparison labels do not wrap, so the texts must be narrow enough for
        // the 200 wide box.
        for (; expected > LabelTTF::kMinAutoResizeFontSize; expected -= 1) {
            LabelTTF* probe = LabelTTF::create(c.text, "DejaVu Sans", expected);
            if (probe->getTextHeight() <= c.boxHeight) break;
        }
        LabelTTF::setAutoResize(true);
        EXPECT_EQ(label->getFontSize(), expected);
        // Makes sure that the row really shrinks or really does not, which the comparison above
        // would not reveal if both sides were wrong in the same way.
        EXPECT_EQ(label->getFontSize() < c.requested, c.shrinks);
        EXPECT_EQ(label->getContentSize(), box);
    }

    LabelTTF::setAutoResize(false);
    LabelTTF* fixed = LabelTTF::create("Line one\nLine two", "DejaVu Sans", 24, Size(200, 30), TextHAlignment::Left,
                                       TextVAlignment::Top);
    EXPECT_EQ(fixed->getFontSize(), 24) << "off: the text is cut off instead";
}

TEST(Utf8Test, DecodesEachBadSequenceAsOneReplacement) {
    struct Case {
        const char* text;
        // One element per code point, so size() is the expected character count: the four-byte
        // U+1F600 counts as one.
        std::u32string expected;
    };
    // A bad sequence gives one replacement as a whole, not one for each byte: C0 AF is two bytes
    // and ED A0 80 three, but both yield a single U+FFFD. A cut-off sequence does not swallow what
    // follows, so E6 BC before "a" keeps the "a".
    const Case cases[] = {
        {"a", U"a"},
        {"\xC3\xA9", U"\u00E9"},
        {"\xE6\xBC\xA2\xE5\xAD\x97", U"\u6F22\u5B57"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xC3", U"\uFFFD"},
        {"\xE6\xBC" "a", U"\uFFFD" "a"},
        {"\xC0\xAF", U"\uFFFD"},        // overlong "/"
        {"\xED\xA0\x80", U"\uFFFD"},    // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD"},  // above U+10FFFF
        {"\xFF" "b", U"\uFFFD" "b"},
        {"\x80", U"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8::decode(c.text), c.expected);
        EXPECT_EQ(utf8::charCount(c.text), c.expected.size());
        // Sanitized text decodes to the same characters as the raw bytes, and the next check shows
        // that it is valid UTF-8: decoding and encoding it again gives back the same bytes.
        EXPECT_EQ(utf8::decode(utf8::sanitize(c.text)), c.expected);
        EXPECT_EQ(utf8::encode(utf8::decode(utf8::sanitize(c.text))), utf8::sanitize(c.text));
    }
}

// Font lookup runs against a fresh catalog, so that one-time log lines are seen.
class FontLookupTest : public LabelTTFTest {
protected:
    void SetUp() override {
        LabelTTFTest::SetUp();
        FontCatalog::destroyInstance();
    }
    void TearDown() override {
        // The callback is shared through the FileUtils singleton and would otherwise still
        // redirect names in later tests.
        FileUtils::getInstance()->setMakeFullPathCallback(nullptr);
        FontCatalog::destroyInstance();
        LabelTTFTest::TearDown();
    }
    testing::TempFolder m_folder;
};

TEST_F(FontLookupTest, NamesResolveToFontFiles) {
    // A byte-for-byte copy of a system font under another name, which no font folder knows; it can
    // be found by full path or through the callback alone.
    testing::writeFile(m_folder.file("Custom.ttf"), testing::readFile(kSystemFonts + "/DejaVuSansMono.ttf"));
    const std::string custom = m_folder.file("Custom.ttf");
    // The path is captured by value because the callback stays installed until TearDown, when the
    // local string is gone. Returning false leaves the other names to the normal lookup.
    FileUtils::getInstance()->setMakeFullPathCallback([custom](const std::string& name, std::string& fullPath) {
        if (name != "fonts/custom.ttf") return false;
        fullPath = custom;
        return true;
    });
    struct Case {
        std::string name;
        std::string path;
    };
    // In order: a family name, the same kind of name in lower case, one with a style, a bare file
    // name, a file name whose folder does not exist, a full path and a name resolved by the
    // callback.
    const Case cases[] = {
        {"DejaVu Sans", kSystemFonts + "/DejaVuSans.ttf"},
        {"dejavu sans mono", kSystemFonts + "/DejaVuSansMono.ttf"},
        {"DejaVu Serif Bold", kSystemFonts + "/DejaVuSerif-Bold.ttf"},
        {"DejaVuSans-Bold.ttf", kSystemFonts + "/DejaVuSans-Bold.ttf"},
        {"some/folder/DejaVuSerif.ttf", kSystemFonts + "/DejaVuSerif.ttf"},
        {custom, custom},
        {"fonts/custom.ttf", custom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelTTF* label = LabelTTF::create("Font", c.name, 20);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->getFontPath(), c.path);
        // The label reports the name as it was asked for, not the file it resolved to.
        EXPECT_EQ(label->getFontName(), c.name);
    }
    // One face per file, however it was named.
    EXPECT_EQ(FontCatalog::getInstance()->loadedFaceCount(), 6u);
}

TEST_F(FontLookupTest, UnknownNamesFallBackToDejaVuSansWithOneLogLine) {
    // Created before the recorder starts, so that loading the real font cannot add to the counted
    // lines.
    LabelTTF* reference = LabelTTF::create("00.0", "DejaVu Sans", 24);
    ASSERT_NE(reference, nullptr);
    testing::LogRecorder log;
    LabelTTF* arial = LabelTTF::create("00.0", "Arial", 24);
    ASSERT_NE(arial, nullptr);
    EXPECT_EQ(arial->getFontPath(), kSystemFonts + "/DejaVuSans.ttf");
    EXPECT_EQ(arial->getFontName(), "Arial");
    EXPECT_EQ(arial->getContentSize(), reference->getContentSize());
    ASSERT_EQ(log.lines().size(), 1u) << log.joined();
    EXPECT_NE(log.lines()[0].find("'Arial'"), std::string::npos);
    EXPECT_NE(log.lines()[0].find("DejaVu Sans"), std::string::npos);

    ASSERT_NE(LabelTTF::create("again", "Arial", 12), nullptr);
    ASSERT_NE(LabelTTF::create("other", "Helvetica", 12), nullptr);
    // The second use of "Arial" adds nothing, even at another size, while "Helvetica" adds its own
    // line, which makes two.
    EXPECT_EQ(log.lines().size(), 2u) << "once per unknown name:\n" << log.joined();
}

// A name ending in a font file extension, in upper or lower case, asks for that very file, so its
// absence is an error. A plain family name such as "Arial" gets the fallback instead.
TEST_F(FontLookupTest, MissingFontFilesFailInsteadOfFallingBack) {
    const std::string absent = m_folder.file("absent.otf");
    const char* const names[] = {"nowhere/missing.ttf", "fonts/Gone.TTF", "plain.otf"};
    std::vector<std::string> cases(std::begin(names), std::end(names));
    cases.push_back(absent);
    LabelTTF* live = LabelTTF::create("Keep", "DejaVu Sans", 20);
    ASSERT_NE(live, nullptr);
    const Size liveSize = live->getContentSize();
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        testing::LogRecorder log;
        EXPECT_EQ(LabelTTF::create("x", name, 20), nullptr);
        EXPECT_TRUE(log.contains("'" + name + "' does not exist")) << log.joined();
        EXPECT_FALSE(log.contains("using DejaVu Sans")) << log.joined();

        // Every attempt fails alike: nothing is remembered that would turn the next one into a fallback.
        EXPECT_FALSE(live->setFontName(name));
        EXPECT_EQ(live->getFontName(), "DejaVu Sans");
        EXPECT_EQ(live->getContentSize(), liveSize);
    }
    // The one face belongs to the live label; the failed names left no entry in the catalog.
    EXPECT_EQ(FontCatalog::getInstance()->loadedFaceCount(), 1u);
    expectInkInside(inkOf(render(live)), liveSize);
}

TEST_F(FontLookupTest, WithoutTheFallbackFontLabelsFail) {
    // The folder holds no fonts, so neither "Arial" nor the fallback can be found. The setting
    // goes away with the catalog in TearDown.
    FontCatalog::getInstance()->setFontFolders({m_folder.path()});
    testing::LogRecorder log;
    EXPECT_EQ(LabelTTF::create("x", "Arial", 12), nullptr);
    EXPECT_TRUE(log.contains("fallback font")) << log.joined();
}

TEST_F(FontLookupTest, DamagedFontFilesFailCleanly) {
    const std::string real = testing::readFile(kSystemFonts + "/DejaVuSans.ttf");
    // Guarantees that the 2048 byte piece used below is well short of a whole font.
    ASSERT_GT(real.size(), 4096u);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The files exist, so the failure comes from loading and not from the lookup. The 12 byte
    // piece is the header alone, which announces tables that do not follow.
    const Case cases[] = {
        {"garbage.ttf", "this is not a font at all, just some text"},
        {"empty.ttf", ""},
        {"truncated.ttf", real.substr(0, 2048)},
        {"header-only.otf", real.substr(0, 12)},
    };
    LabelTTF* live = LabelTTF::create("Keep", "DejaVu Sans", 20);
    ASSERT_NE(live, nullptr);
    const Size liveSize = live->getContentSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder.file(c.name);
        testing::writeFile(path, c.bytes);
        testing::LogRecorder log;
        EXPECT_EQ(LabelTTF::create("x", path, 20), nullptr);
        // The message has to name the file, so that the damaged one can be found.
        EXPECT_TRUE(log.contains(path)) << log.joined();

        EXPECT_FALSE(live->setFontName(path));
        EXPECT_EQ(live->getFontName(), "DejaVu Sans");
        EXPECT_EQ(live->getContentSize(), liveSize);
    }
    // After all the failed loads the label still draws with the face it had.
    expectInkInside(inkOf(render(live)), liveSize);
}

}  // namespace
}  // namespace engine
