// Sprite frames: the "{x,y}" parsers, frame lists of every format from files, removal, and sprites showing
// plain, rotated and trimmed frames read back pixel by pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/sprite.h"
#include "engine/sprite_frame.h"
#include "engine/sprite_frame_cache.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "file_test_support.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackground;
using testing::kBackgroundLevel;
using testing::kGreen;
using testing::LogRecorder;
using testing::Owned;
using testing::Picture;
using testing::pictureAt;
using testing::quadrantColour;

// --- text parsers ---

TEST(SpriteFrameStrings, PointsAndSizes) {
    // One row feeds both parsers, so a and b stand for x and y in the point check and for width
    // and height in the size check.
    struct Case {
        const char* text;
        bool ok;
        float a, b;
    };
    // The accepted rows allow blanks around braces and numbers, a leading plus and an exponent, so
    // "4e1" reads as 40. The refused rows cover a missing brace, text after the closing brace, a
    // wrong count of numbers, nesting, and numbers that are not finite as a float: 1e39 is a valid
    // double but lies above the float maximum of about 3.4e38.
    const Case cases[] = {
        {"{1,2}", true, 1, 2},
        {" { 1.5 , -2 } ", true, 1.5f, -2},
        {"{+3,4e1}", true, 3, 40},
        {"{1,2", false, 0, 0},
        {"1,2}", false, 0, 0},
        {"{1,2}x", false, 0, 0},
        {"{1,2,3}", false, 0, 0},
        {"{1}", false, 0, 0},
        {"{,}", false, 0, 0},
        {"{a,b}", false, 0, 0},
        {"{1 2,3}", false, 0, 0},
        {"{{1,2}}", false, 0, 0},
        {"{nan,1}", false, 0, 0},
        {"{1,inf}", false, 0, 0},
        {"{1e39,1}", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The value 7 appears in no row, so an output that was written to, even with zeros, can be
        // told from one left untouched.
        Point point(7, 7);
        Size size(7, 7);
        EXPECT_EQ(parsePointString(c.text, point), c.ok);
        EXPECT_EQ(parseSizeString(c.text, size), c.ok);
        // A refused text leaves the output alone.
        EXPECT_EQ(point, c.ok ? Point(c.a, c.b) : Point(7, 7));
        // Written out separately from the point check because the two parsers fill different
        // types; a row passes only if both agree on result and output.
        EXPECT_EQ(size, c.ok ? Size(c.a, c.b) : Size(7, 7));
    }
}

// A rectangle is two brace pairs inside an outer pair, origin first and size second. A flat list
// of four numbers is not accepted as a shorthand.
TEST(SpriteFrameStrings, Rectangles) {
    struct Case {
        const char* text;
        bool ok;
        Rect rect;
    };
    // The refused rows break one level at a time: the outer braces, the comma between the pairs,
    // the count of pairs, or the count of numbers within a pair. An unfinished tail such as
    // "{{1,2},}" fails too, although its origin could be read.
    const Case cases[] = {
        {"{{1,2},{3,4}}", true, Rect(1, 2, 3, 4)},
        {" { {0.5, 2} , {3,4.25} } ", true, Rect(0.5f, 2, 3, 4.25f)},
        {"{{1,2},{3,4}", false, Rect()},
        {"{{1,2}{3,4}}", false, Rect()},
        {"{{1,2},{3,4},{5,6}}", false, Rect()},
        {"{{1,2,3},{4,5}}", false, Rect()},
        {"{{1,2},{3}}", false, Rect()},
        {"{1,2,3,4}", false, Rect()},
        {"{{1,2},3,4}", false, Rect()},
        {"{{1,2},{3,4}}}", false, Rect()},
        {"{{1,2},}", false, Rect()},
        {"{{},{}}", false, Rect()},
        {"{1,2}", false, Rect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset differs from the empty Rect() held by the refused rows, so a parser that
        // cleared its output before failing would be caught.
        Rect rect(9, 9, 9, 9);
        EXPECT_EQ(parseRectString(c.text, rect), c.ok);
        EXPECT_EQ(rect, c.ok ? c.rect : Rect(9, 9, 9, 9));
    }
}

// --- frame lists ---

constexpr int kView = 64;
// The size matters to the lists that must be refused: a frame starting at column 30 and 8 wide
// would end at 38, past the 32 columns. Making the atlas wider would turn such a case into a valid
// one.
constexpr int kAtlasWide = 32, kAtlasHigh = 16;

// The frames of the generated atlas.
const Rect kPlainRect(0, 0, 8, 6);
// Shows 8 x 6, stored turned clockwise in 6 columns by 8 rows from (10, 0).
const Rect kTurnedRect(10, 0, 8, 6);
// 4 x 4 of green, trimmed out of a 10 x 8 picture and moved by (2, -1) from its centre.
const Rect kTrimmedRect(20, 0, 4, 4);
// Size of the picture before trimming. A sprite reports this as its content size, although only 4
// x 4 pixels of it are stored.
const Size kTrimmedOriginal(10, 8);
// The offset has y pointing up, so -1 moves the trimmed part down. Its corner lands at (10 - 4) /
// 2 + 2 = 5 across and (8 - 4) / 2 - 1 = 1 up.
const Point kTrimmedOffset(2, -1);

// Paints the three regions named by the rectangles above. Their places are repeated here as plain
// numbers, so a changed rectangle needs the matching change in these loops.
Picture atlasPicture() {
    Picture atlas(kAtlasWide, kAtlasHigh);
    // Size of the upright picture. The turned copy swaps the two, filling columns 10 to 15 and
    // rows 0 to 7; source pixel (0, 0) goes to (15, 0) and (7, 5) goes to (10, 7).
    const int w = 8, h = 6;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            atlas.at(x, y) = quadrantColour(x, y, w, h);
            // Turned clockwise: the picture's top row becomes the region's right column.
            atlas.at(10 + (h - 1 - y), x) = quadrantColour(x, y, w, h);
        }
    }
    // A single colour is enough here, since the trimmed frame tests where the pixels land and not
    // which way round they are.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) atlas.at(20 + x, y) = kGreen;
    }
    return atlas;
}

// Key and value go into the XML unescaped, so neither may hold characters such as & or <.
std::string str(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}
// std::to_string writes a double with six decimals, so 8 becomes "8.000000" and the reader has to
// take whole numbers from a real element.
std::string num(const std::string& key, double value) {
    return "<key>" + key + "</key><real>" + std::to_string(value) + "</real>";
}
// A property list writes a boolean as an empty element and not as text, which is why a string
// under the same key counts as a malformed flag in the bad lists.
std::string flag(const std::string& key, bool value) {
    return "<key>" + key + "</key>" + (value ? "<true/>" : "<false/>");
}
// The name becomes the key under which the cache later finds the frame; the body is a run of
// entries made by the helpers above.
std::string frame(const std::string& name, const std::string& body) {
    return "<key>" + name + "</key><dict>" + body + "</dict>";
}
// A frame list document; metadata is the body of the metadata dictionary, or none when empty.
std::string frameList(const std::string& frames, const std::string& metadata) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    text += "<key>frames</key><dict>" + frames + "</dict>";
    // With an empty body the metadata key is left out altogether instead of giving an empty
    // dictionary. The list then states neither format nor texture name, which is a case of its own
    // for the reader.
    if (!metadata.empty()) text += "<key>metadata</key><dict>" + metadata + "</dict>";
    return text + "</dict></plist>\n";
}
// The texture name is taken relative to the folder of the list. The default matches the atlas that
// the fixture saves before each test.
std::string formatAndTexture(int format, const std::string& texture = "atlas.png") {
    return "<key>format</key><integer>" + std::to_string(format) + "</integer>" + str("textureFileName", texture);
}

// What a loaded frame has to report. The rect keeps the upright width and height even when the
// frame is stored turned, so a turned 8 x 6 frame still expects 8 x 6 here.
struct ExpectedFrame {
    std::string name;
    Rect rect;
    bool rotated;
    Point offset;
    Size original;
};

// Gives each test its own folder with a saved atlas, and works on the shared frame and texture
// caches. Those are singletons that outlive a test, so whatever a test loads has to be cleared out
// again at the end.
class SpriteFrameCacheTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // The clear colour is context state, so it can only be set once the base class has made
        // the context.
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        // Kept because the path doubles as the key under which the texture cache is asked for the
        // atlas.
        m_atlasPath = saveAtlas("atlas.png");
    }
    // Frames left behind would be found by the next test under the same names, and textures would
    // answer for their old paths. The frames go first, as they refer to the textures.
    void TearDown() override {
        SpriteFrameCache::getInstance()->removeSpriteFrames();
        GLTest::TearDown();
        TextureCache::getInstance()->removeAllTextures();
    }

    // Writes the same picture under any name in the test folder and returns the full path, ready
    // for use as a texture cache key. A folder within the name has to exist already.
    std::string saveAtlas(const std::string& name) {
        Owned<Image> image(testing::makeImage(atlasPicture()));
        const std::string path = m_folder.file(name);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(image->saveToFile(path));
        return path;
    }
    // Writing the same name twice replaces the text. Tests rely on this to load one path with
    // several contents.
    std::string writeList(const std::string& name, const std::string& text) {
        const std::string path = m_folder.file(name);
        testing::writeFile(path, text);
        return path;
    }

    // Draws a single node without a scene around it. The clear comes first so that nothing from an
    // earlier case is left in the pixels read back.
    std::vector<Color4B> render(Node* node) {
        clear();
        node->visit();
        return testing::readFramebuffer(kView, kView);
    }

    // A member of the fixture, which gtest constructs anew for each test, so lists and atlases
    // with equal names do not meet across tests.
    testing::TempFolder m_folder;
    std::string m_atlasPath;
};

TEST_F(SpriteFrameCacheTest, ReadsEveryFormat) {
    // The three expectations are shared by all formats: however the list spells a frame, the cache
    // must hold the same values for it.
    const ExpectedFrame plain{"plain", kPlainRect, false, Point(), kPlainRect.size};
    const ExpectedFrame turned{"turned", kTurnedRect, true, Point(), kTurnedRect.size};
    const ExpectedFrame trimmed{"trimmed", kTrimmedRect, false, kTrimmedOffset, kTrimmedOriginal};
    struct Case {
        const char* name;
        std::string document;
        std::vector<ExpectedFrame> expected;
    };
    // Format 0 spells each value as a number of its own. The original height of plain is given as
    // -6 and still expected as 6, so the sign must be dropped. There is no entry for rotation,
    // hence no turned frame in this list.
    const std::string format0Frames =
        frame("plain", num("x", 0) + num("y", 0) + num("width", 8) + num("height", 6) + num("offsetX", 0) +
                           num("offsetY", 0) + num("originalWidth", 8) + num("originalHeight", -6)) +
        frame("trimmed", num("x", 20) + num("y", 0) + num("width", 4) + num("height", 4) + num("offsetX", 2) +
                             num("offsetY", -1) + num("originalWidth", 10) + num("originalHeight", 8));
    // Format 1 packs the values into brace strings. Only plain carries a sourceColorRect, and both
    // frames must load, so that entry is optional. Rotation is again not part of the list.
    const std::string format1Frames =
        frame("plain", str("frame", "{{0,0},{8,6}}") + str("offset", "{0,0}") + str("sourceSize", "{8,6}") +
                           str("sourceColorRect", "{{0,0},{8,6}}")) +
        frame("trimmed", str("frame", "{{20,0},{4,4}}") + str("offset", "{2,-1}") + str("sourceSize", "{10,8}"));
    // Format 2 keeps the string keys of format 1 and adds the rotated flag. The turned frame gives
    // its rect with the upright size of 8 x 6, not the 6 x 8 it covers in the atlas.
    const std::string format2Frames =
        frame("plain", str("frame", "{{0,0},{8,6}}") + str("offset", "{0,0}") + flag("rotated", false) +
                           str("sourceSize", "{8,6}")) +
        frame("turned", str("frame", "{{10,0},{8,6}}") + str("offset", "{0,0}") + flag("rotated", true) +
                            str("sourceSize", "{8,6}")) +
        frame("trimmed", str("frame", "{{20,0},{4,4}}") + str("offset", "{2,-1}") + flag("rotated", false) +
                             str("sourceSize", "{10,8}"));
    // Format 3 carries the same values under other key names. Only plain has an alias array, and
    // an empty one, so both an empty and an absent array must add no further name.
    const std::string format3Frames =
        frame("plain", str("textureRect", "{{0,0},{8,6}}") + str("spriteOffset", "{0,0}") +
                           str("spriteSourceSize", "{8,6}") + flag("textureRotated", false) +
                           "<key>aliases</key><array/>") +
        frame("turned", str("textureRect", "{{10,0},{8,6}}") + str("spriteOffset", "{0,0}") +
                            str("spriteSourceSize", "{8,6}") + flag("textureRotated", true)) +
        frame("trimmed", str("textureRect", "{{20,0},{4,4}}") + str("spriteOffset", "{2,-1}") +
                             str("spriteSourceSize", "{10,8}") + flag("textureRotated", false));
    // The second row reuses the format 0 frames with no metadata at all, which shows that a list
    // without a stated format is read as format 0.
    const Case cases[] = {
        {"format 0", frameList(format0Frames, formatAndTexture(0)), {plain, trimmed}},
        {"format 0 without metadata", frameList(format0Frames, ""), {plain, trimmed}},
        {"format 1", frameList(format1Frames, formatAndTexture(1)), {plain, trimmed}},
        {"format 2", frameList(format2Frames, formatAndTexture(2)), {plain, turned, trimmed}},
        {"format 3", frameList(format3Frames, formatAndTexture(3)), {plain, turned, trimmed}},
    };
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without metadata the texture is the list's name with .png.
        const std::string list = writeList("atlas.plist", c.document);
        ASSERT_TRUE(cache->addSpriteFramesWithFile(list));
        // Comparing the count as well as the names catches a frame that was added under a name
        // nobody asked for.
        EXPECT_EQ(cache->spriteFrameCount(), c.expected.size());
        // Looks the texture up by the path of the saved atlas, which proves that the list led to
        // that very file and that the texture went through the shared cache.
        Texture2D* texture = TextureCache::getInstance()->textureForKey(m_atlasPath);
        ASSERT_NE(texture, nullptr);
        for (const ExpectedFrame& e : c.expected) {
            SCOPED_TRACE(e.name);
            SpriteFrame* f = cache->spriteFrameByName(e.name);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->getTexture(), texture);
            EXPECT_EQ(f->getRect(), e.rect);
            EXPECT_EQ(f->isRotated(), e.rotated);
            EXPECT_EQ(f->getOffset(), e.offset);
            EXPECT_EQ(f->getOriginalSize(), e.original);
        }
        // The rounds share one list path. Removing the frames also lets the next round load that
        // path again with its new text.
        cache->removeSpriteFramesFromFile(list);
        EXPECT_EQ(cache->spriteFrameCount(), 0u);
    }
}

TEST_F(SpriteFrameCacheTest, FindsTheTextureBesideTheList) {
    struct Case {
        const char* name;
        const char* list;
        std::string metadata;
        const char* texture;
    };
    // In the first row other.png is never written, so preferring the wrong key would make the load
    // fail. The last two rows name no texture: one replaces the extension of the list, the other
    // has none to replace and gets .png appended.
    const Case cases[] = {
        {"real name wins, relative to the list", "a.plist",
         str("realTextureFileName", "sub/real.png") + str("textureFileName", "other.png"), "sub/real.png"},
        {"texture name", "b.plist", str("textureFileName", "named.png"), "named.png"},
        {"list name with .png", "c.plist", "<key>format</key><integer>1</integer>", "c.png"},
        {"list name without extension", "d", "", "d.png"},
    };
    // Valid in format 0 (no metadata) and in the others alike.
    const std::string frames =
        frame("f", str("frame", "{{0,0},{8,6}}") + num("x", 0) + num("y", 0) + num("width", 8) + num("height", 6));
    // Saving the atlas does not make folders in this test, so the one for "sub/real.png" has to be
    // there before the loop starts.
    ASSERT_TRUE(FileUtils::createDirectories(m_folder.file("sub")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string texturePath = saveAtlas(c.texture);
        const std::string list = writeList(c.list, frameList(frames, c.metadata));
        ASSERT_TRUE(SpriteFrameCache::getInstance()->addSpriteFramesWithFile(list));
        SpriteFrame* f = SpriteFrameCache::getInstance()->spriteFrameByName("f");
        ASSERT_NE(f, nullptr);
        // Compares the texture object and not just the picture, since the atlases saved in these
        // rounds all look the same.
        EXPECT_EQ(f->getTexture(), TextureCache::getInstance()->textureForKey(texturePath));
        // All rows use the frame name f. A name already in the cache is not replaced, so without
        // this the second row would still see the texture of the first.
        SpriteFrameCache::getInstance()->removeSpriteFrames();
    }
}

TEST_F(SpriteFrameCacheTest, BadListsAddNothingAndSayWhy) {
    // A valid frame for the rows whose fault lies elsewhere, such as in the format or the texture
    // name, so that the frame itself cannot be what makes them fail.
    const std::string good = frame("good", str("frame", "{{0,0},{8,6}}"));
    struct Case {
        const char* name;
        std::string document;
    };
    // The short rect row puts a valid frame beside the broken one: the count must still be 0, so a
    // list is added whole or not at all. The row outside the texture reaches column 30 + 8 = 38 of
    // 32.
    const Case cases[] = {
        {"not a property list", "hello"},
        {"an array", "<plist version=\"1.0\"><array/></plist>"},
        {"no frames", "<plist version=\"1.0\"><dict><key>metadata</key><dict/></dict></plist>"},
        {"frames not a dictionary", "<plist version=\"1.0\"><dict><key>frames</key><string>x</string></dict></plist>"},
        {"unknown format", frameList(good, formatAndTexture(7))},
        {"format as text", frameList(good, "<key>format</key><string>2</string>")},
        {"short rect", frameList(good + frame("bad", str("frame", "{{0,0},{8}}")), formatAndTexture(2))},
        {"text after the rect", frameList(frame("bad", str("frame", "{{0,0},{8,6}}x")), formatAndTexture(2))},
        {"bad offset", frameList(frame("bad", str("frame", "{{0,0},{8,6}}") + str("offset", "{1;2}")),
                                 formatAndTexture(2))},
        {"rotated not a flag", frameList(frame("bad", str("frame", "{{0,0},{8,6}}") + str("rotated", "maybe")),
                                         formatAndTexture(2))},
        {"frame not a dictionary", frameList("<key>bad</key><string>x</string>", formatAndTexture(2))},
        {"no rect", frameList(frame("bad", str("offset", "{0,0}")), formatAndTexture(2))},
        {"outside the texture", frameList(frame("bad", str("frame", "{{30,0},{8,6}}")), formatAndTexture(2))},
        // 4 x 8 fits at column 26, but turned it covers 8 columns.
        {"turned outside the texture",
         frameList(frame("bad", str("frame", "{{26,0},{4,8}}") + flag("rotated", true)), formatAndTexture(2))},
        {"negative width",
         frameList(frame("bad", num("x", 0) + num("y", 0) + num("width", -8) + num("height", 6)), formatAndTexture(0))},
        {"format 0 without height", frameList(frame("bad", num("x", 0) + num("y", 0) + num("width", 8)), "")},
        {"missing texture", frameList(good, formatAndTexture(2, "missing.png"))},
    };
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = writeList("bad.plist", c.document);
        // Created within the loop, so that a message from an earlier row cannot satisfy the check
        // for this one.
        LogRecorder logs;
        EXPECT_FALSE(cache->addSpriteFramesWithFile(list));
        EXPECT_EQ(cache->spriteFrameCount(), 0u);
        // The recorded text is printed on failure, which shows what was logged instead.
        EXPECT_TRUE(logs.contains("SpriteFrameCache")) << logs.joined();
    }
    // For a file that is absent some message is required, but not which part of the engine writes
    // it.
    LogRecorder logs;
    EXPECT_FALSE(cache->addSpriteFramesWithFile(m_folder.file("absent.plist")));
    EXPECT_FALSE(logs.lines().empty());
    // A list that failed is not remembered as loaded: fixed, it loads.
    const std::string list = writeList("bad.plist", frameList(good, formatAndTexture(2)));
    // Uses the same path that failed in each round above. Had the path been marked as loaded by
    // any of them, the call could skip reading it and the frame would be missing.
    EXPECT_TRUE(cache->addSpriteFramesWithFile(list));
    EXPECT_NE(cache->spriteFrameByName("good"), nullptr);
}

TEST_F(SpriteFrameCacheTest, RemovesByFileByUseAndByName) {
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    // A format 2 list with two frames. The next list repeats the name a1 with another rect, so the
    // rect tells which list a frame came from.
    const std::string a = writeList(
        "a.plist", frameList(frame("a1", str("frame", "{{0,0},{8,6}}")) + frame("a2", str("frame", "{{20,0},{4,4}}")),
                             formatAndTexture(2)));
    const std::string b = writeList(
        "b.plist",
        frameList(frame("b1", str("textureRect", "{{0,0},{8,6}}") +
                                  "<key>aliases</key><array><string>b1-alias</string></array>") +
                      // Same name as a frame of a.plist: the first one stays.
                      frame("a1", str("textureRect", "{{20,0},{4,4}}")),
                  formatAndTexture(3)));
    ASSERT_TRUE(cache->addSpriteFramesWithFile(a));
    {
        // Limited to this block, so that it records only what loading the second list writes. A
        // repeated name is reported but does not make the load fail.
        LogRecorder logs;
        ASSERT_TRUE(cache->addSpriteFramesWithFile(b));
        EXPECT_TRUE(logs.contains("'a1'")) << logs.joined();
    }
    // The names are a1, a2, b1 and b1-alias. An alias counts as an entry of its own, while the
    // repeated a1 adds none.
    EXPECT_EQ(cache->spriteFrameCount(), 4u);
    EXPECT_EQ(cache->spriteFrameByName("a1")->getRect(), Rect(0, 0, 8, 6));
    // The same object under both names, not two equal frames.
    EXPECT_EQ(cache->spriteFrameByName("b1-alias"), cache->spriteFrameByName("b1"));

    // Takes the names that came from a.plist and leaves those of b.plist. The a1 that b.plist also
    // lists was passed over while loading and does not step in now.
    cache->removeSpriteFramesFromFile(a);
    EXPECT_EQ(cache->spriteFrameByName("a1"), nullptr);
    EXPECT_EQ(cache->spriteFrameByName("a2"), nullptr);
    EXPECT_NE(cache->spriteFrameByName("b1"), nullptr);
    // Loading a removed list again brings its frames back.
    ASSERT_TRUE(cache->addSpriteFramesWithFile(a));
    EXPECT_NE(cache->spriteFrameByName("a2"), nullptr);

    // The cache hands out a plain pointer, so the extra reference has to be taken before the
    // clean-up. That reference is what marks a2 as in use.
    SpriteFrame* kept = cache->spriteFrameByName("a2");
    kept->retain();
    cache->removeUnusedSpriteFrames();
    // Four names were in the cache again after the reload: a1, a2, b1 and b1-alias. Only a2 has a
    // user outside the cache.
    EXPECT_EQ(cache->spriteFrameCount(), 1u);
    EXPECT_EQ(cache->spriteFrameByName("a2"), kept);
    // b1 was listed under two names and used by nothing: both went.
    EXPECT_EQ(cache->spriteFrameByName("b1-alias"), nullptr);
    // Gives back the reference taken above while the cache still holds the frame, so the frame
    // stays valid until it is removed by name.
    kept->release();

    cache->removeSpriteFrameByName("a2");
    EXPECT_EQ(cache->spriteFrameCount(), 0u);
}

// Loading with a ready texture, which need not come from a file or be known to the texture cache.
TEST_F(SpriteFrameCacheTest, ListGivenATexture) {
    Owned<Texture2D> texture(testing::makeTexture(atlasPicture()));
    // The metadata names a file that does not exist: the texture given is used instead.
    const std::string list =
        writeList("given.plist", frameList(frame("f", str("frame", "{{10,0},{8,6}}") + flag("rotated", true)),
                                           formatAndTexture(2, "missing.png")));
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    ASSERT_TRUE(cache->addSpriteFramesWithFile(list, texture.get()));
    EXPECT_EQ(cache->spriteFrameByName("f")->getTexture(), texture.get());
    // The rect of the frame is 8 x 6 upright; the region it covers in the texture has the sides
    // swapped, 6 wide and 8 high, from the same corner (10, 0).
    EXPECT_EQ(cache->spriteFrameByName("f")->getTextureRegion(), Rect(10, 0, 6, 8));
    LogRecorder logs;
    // A null texture is refused with a message, although the same list was loaded successfully
    // just before.
    EXPECT_FALSE(cache->addSpriteFramesWithFile(list, nullptr));
    EXPECT_FALSE(logs.lines().empty());
}

// --- sprites showing frames ---

class SpriteFrameRenderTest : public SpriteFrameCacheTest {
protected:
    // Loads the three frames on top of the atlas saved by the base fixture. Plain leaves out the
    // rotated flag and turned leaves out the offset, so the drawing tests also depend on the
    // defaults, which are unrotated and centred. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        SpriteFrameCacheTest::SetUp();
        const std::string frames =
            frame("plain", str("frame", "{{0,0},{8,6}}") + str("sourceSize", "{8,6}")) +
            frame("turned", str("frame", "{{10,0},{8,6}}") + flag("rotated", true) + str("sourceSize", "{8,6}")) +
            frame("trimmed", str("frame", "{{20,0},{4,4}}") + str("offset", "{2,-1}") + str("sourceSize", "{10,8}"));
        ASSERT_TRUE(SpriteFrameCache::getInstance()->addSpriteFramesWithFile(
            writeList("frames.plist", frameList(frames, formatAndTexture(2)))));
    }
};

TEST_F(SpriteFrameRenderTest, PlainRotatedAndTrimmedFramesDrawUpright) {
    using Flips = std::pair<bool, bool>;
    // Gives a function that names the expected colour for a pixel of the 8 x 6 picture. The
    // colours are captured by copy, because the function is kept in the table after these
    // parameters are gone.
    const auto quadrants = [](Color4B tl, Color4B tr, Color4B bl, Color4B br) {
        return [=](int x, int y) { return quadrantColour(x, y, 8, 6, tl, tr, bl, br); };
    };
    const auto green = [](int, int) { return kGreen; };
    // One-letter names keep the table rows readable as small pictures: top left, top right, bottom
    // left, bottom right.
    const Color4B r = testing::kRed, g = kGreen, b = testing::kBlue, w = testing::kWhite;
    struct Case {
        const char* frame;
        Flips flips;
        Size contentSize;
        // The y axis points up here, as in node positions, while the colour function counts its
        // rows from the top.
        Rect drawn;  // relative to the sprite's bottom-left corner
        std::function<Color4B(int, int)> colours;
    };
    // Flips act on the upright picture, not on the turned pixels in the atlas: flipX on turned
    // swaps left and right, giving g, r over w, b. For trimmed the centred corner is (3, 2). The
    // offset moves it to (5, 1), flipX turns the 2 into -2 and gives (1, 1), and flipY turns the
    // -1 into 1 and gives (5, 3).
    const Case cases[] = {
        {"plain", {false, false}, Size(8, 6), Rect(0, 0, 8, 6), quadrants(r, g, b, w)},
        {"turned", {false, false}, Size(8, 6), Rect(0, 0, 8, 6), quadrants(r, g, b, w)},
        {"turned", {true, false}, Size(8, 6), Rect(0, 0, 8, 6), quadrants(g, r, w, b)},
        {"turned", {false, true}, Size(8, 6), Rect(0, 0, 8, 6), quadrants(b, w, r, g)},
        {"turned", {true, true}, Size(8, 6), Rect(0, 0, 8, 6), quadrants(w, b, g, r)},
        // Centred in 10 x 8, moved by (2, -1); flips mirror the offset.
        {"trimmed", {false, false}, Size(10, 8), Rect(5, 1, 4, 4), green},
        {"trimmed", {true, false}, Size(10, 8), Rect(1, 1, 4, 4), green},
        {"trimmed", {false, true}, Size(10, 8), Rect(5, 3, 4, 4), green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frame) + (c.flips.first ? " flipX" : "") + (c.flips.second ? " flipY" : ""));
        Sprite* sprite = Sprite::createWithSpriteFrameName(c.frame);
        ASSERT_NE(sprite, nullptr);
        sprite->setFlipX(c.flips.first);
        sprite->setFlipY(c.flips.second);
        // The content size is that of the untrimmed picture, 10 x 8 for trimmed, and flipping must
        // not change it.
        EXPECT_EQ(sprite->getContentSize(), c.contentSize);
        // With the anchor at the bottom-left corner the position is that corner, so the drawn
        // rectangle of the table can simply be added to it.
        sprite->setAnchorPoint(Point(0, 0));
        sprite->setPosition(10, 20);
        // For trimmed without flips this expects 4 x 4 green pixels from (10 + 5, 20 + 1) = (15,
        // 21).
        testing::expectPixels(render(sprite), kView, kView,
                              pictureAt(10 + static_cast<int>(c.drawn.minX()), 20 + static_cast<int>(c.drawn.minY()),
                                        static_cast<int>(c.drawn.size.width), static_cast<int>(c.drawn.size.height),
                                        c.colours));
    }
}

// Starts from the trimmed frame and switches twice, so that each switch has something to undo:
// first the offset and the larger content size, then the rotation.
TEST_F(SpriteFrameRenderTest, DisplayFrameSwitchesWhatTheSpriteShows) {
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    // These pointers are not retained; the frames stay valid because the cache keeps them
    // throughout the test.
    SpriteFrame* plain = cache->spriteFrameByName("plain");
    SpriteFrame* turned = cache->spriteFrameByName("turned");
    SpriteFrame* trimmed = cache->spriteFrameByName("trimmed");
    Sprite* sprite = Sprite::createWithSpriteFrame(trimmed);
    ASSERT_NE(sprite, nullptr);
    EXPECT_TRUE(sprite->isFrameDisplayed(trimmed));
    EXPECT_FALSE(sprite->isFrameDisplayed(plain));

    sprite->setDisplayFrame(turned);
    EXPECT_TRUE(sprite->isFrameDisplayed(turned));
    EXPECT_FALSE(sprite->isFrameDisplayed(trimmed));
    EXPECT_TRUE(sprite->isTextureRectRotated());
    EXPECT_EQ(sprite->getContentSize(), Size(8, 6));
    // The frame returned is judged by its rect and rotation and need not be the object that was
    // set. Passing it back to isFrameDisplayed checks that the two methods agree.
    SpriteFrame* shown = sprite->displayFrame();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getRect(), kTurnedRect);
    EXPECT_TRUE(shown->isRotated());
    EXPECT_TRUE(sprite->isFrameDisplayed(shown));

    sprite->setAnchorPoint(Point(0, 0));
    sprite->setPosition(30, 30);
    // The picture must start exactly at (30, 30). An offset left over from the trimmed frame would
    // move it.
    testing::expectPixels(render(sprite), kView, kView,
                          pictureAt(30, 30, 8, 6, [](int x, int y) { return quadrantColour(x, y, 8, 6); }));

    // Back to an unrotated frame: the rotation must not linger.
    sprite->setDisplayFrame(plain);
    EXPECT_FALSE(sprite->isTextureRectRotated());
    // Plain and turned hold the same picture in different parts of the atlas, so the expected
    // pixels equal those before the switch. Reading the new rect with the old rotation would mix
    // up the quadrants.
    testing::expectPixels(render(sprite), kView, kView,
                          pictureAt(30, 30, 8, 6, [](int x, int y) { return quadrantColour(x, y, 8, 6); }));
}

// Both ways of creating a sprite answer a missing frame with null instead of an empty sprite. For
// an unknown name the log must also mention that name.
TEST_F(SpriteFrameRenderTest, UnknownFrameNameGivesNoSprite) {
    LogRecorder logs;
    EXPECT_EQ(Sprite::createWithSpriteFrameName("nothing"), nullptr);
    EXPECT_TRUE(logs.contains("nothing")) << logs.joined();
    EXPECT_EQ(Sprite::createWithSpriteFrame(nullptr), nullptr);
}

}  // namespace
}  // namespace engine
