// Textures, the texture cache and sprites drawn into a headless framebuffer and read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_utils.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/node.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackground;
using testing::kBackgroundLevel;
using testing::kBlue;
using testing::kGreen;
using testing::kRed;
using testing::kWhite;
using testing::Owned;
// Expected where a tint multiplies a colour down to nothing.
const Color4B kBlack(0, 0, 0, 255);

// Side of the square view in pixels. The frame buffer copy is indexed with it, so it has to match
// the context the tests draw into.
constexpr int kView = 64;

// w x h RGBA pixels (rows top first) made of four quadrants: red | green over blue | white.
std::vector<unsigned char> quadrantPixels(int w, int h) {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Integer halves: in a 12 x 10 picture the right side starts at column 6 and the
            // bottom at row 5. With an odd size the right and bottom parts get the extra pixel.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const Color4B c = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
            // Four bytes per pixel with no gap between rows, so the result holds w * h * 4 bytes.
            pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
        }
    }
    return pixels;
}

// The caller owns the image returned. The flag only states how the colours are to be understood;
// the bytes are passed on as they are. For opaque pixels both readings give the same colours.
Image* makeImage(const std::vector<unsigned char>& rgba, int w, int h, bool premultiplied = true) {
    Image* image = new Image();
    EXPECT_TRUE(image->initWithRawData(rgba.data(), w, h, 8, premultiplied));
    return image;
}

// The image is needed only while the texture is built and is let go on return. The texture itself
// belongs to the caller, which is why callers wrap it in Owned.
Texture2D* makeTexture(const std::vector<unsigned char>& rgba, int w, int h, bool premultiplied = true) {
    Owned<Image> image(makeImage(rgba, w, h, premultiplied));
    Texture2D* texture = new Texture2D();
    EXPECT_TRUE(texture->initWithImage(image.get()));
    return texture;
}

// Compares channel by channel and leaves alpha out, since the tests are about the colour that ends
// up visible. The channels are widened to int before subtracting, so a negative difference does
// not wrap.
bool near(const Color4B& a, const Color4B& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Prints the three channels that near compares. std::to_string turns each into a number, where
// streaming a byte directly would print a character.
std::string describe(const Color4B& c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Adds to the GL fixture a known background and the means to draw one node and compare the whole
// view with an expected picture.
class SpriteRenderTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Must follow the base class, which provides the context this state belongs to. The
        // comparison expects this colour wherever nothing is drawn.
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    }
    // The texture cache is shared by all tests, so it is emptied to keep textures of one test from
    // being found in the next.
    void TearDown() override {
        GLTest::TearDown();
        TextureCache::getInstance()->removeAllTextures();
    }

    // Clears, visits the node and reads the whole frame back (rows bottom first).
    std::vector<Color4B> render(Node* node) {
        clear();
        node->visit();
        std::vector<Color4B> frame(kView * kView);
        // No padding at the end of a row, so pixel (x, y) is found at y * kView + x.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL writes straight into the Color4B values, which relies on each being exactly four
        // bytes in the order red, green, blue, alpha.
        glReadPixels(0, 0, kView, kView, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        return frame;
    }

    // Compares every pixel: inside area (GL coordinates) colourAt(x, y) with y counted from the area's top,
    // elsewhere the background. Reports the first few mismatches only.
    void expectFrame(const std::vector<Color4B>& frame, const Rect& area,
                     const std::function<Color4B(int x, int yFromTop)>& colourAt, int tolerance = 1) {
        // Both loops stop at five mismatches. A picture that is wrong everywhere would otherwise
        // report up to 4096 pixels.
        int mismatches = 0;
        for (int y = 0; y < kView && mismatches < 5; ++y) {
            for (int x = 0; x < kView && mismatches < 5; ++x) {
                // The right and top edges are excluded: an area of 12 x 10 at (20, 24) covers
                // columns 20 to 31 and rows 24 to 33.
                const bool inside = x >= area.minX() && x < area.maxX() && y >= area.minY() && y < area.maxY();
                // Turns the upward row into one counted from the top. With the area above, row 33
                // gives 34 - 1 - 33 = 0 and row 24 gives 9.
                const Color4B expected =
                    inside ? colourAt(x - static_cast<int>(area.minX()), static_cast<int>(area.maxY()) - 1 - y)
                           : kBackground;
                const Color4B actual = frame[y * kView + x];
                if (!near(actual, expected, tolerance)) {
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << describe(actual) << ", expected "
                                  << describe(expected);
                    ++mismatches;
                }
            }
        }
    }
};

// A 2x2 layout of colours, top row first, stretched over w x h.
std::function<Color4B(int, int)> quadrants(int w, int h, Color4B tl, Color4B tr, Color4B bl, Color4B br) {
    // Captures by copy, as the function is used after this call has returned. The split is the
    // same as in quadrantPixels, so both agree on the pixel where a colour changes.
    return [=](int x, int y) {
        const bool right = x >= w / 2, bottom = y >= h / 2;
        return bottom ? (right ? br : bl) : (right ? tr : tl);
    };
}

TEST_F(SpriteRenderTest, DrawsTheTextureWhereTheNodeIs) {
    // 12x10 pads to 16x16: texture coordinates must use the padded size.
    struct Case {
        const char* name;
        std::function<void(Sprite*)> configure;
        Size size;
        std::function<Color4B(int, int)> expected;
    };
    // Texture rects are in pixels with the origin at the top left, so (6, 0, 6, 5) is the
    // top-right quadrant. The colours meet at column 6 and row 5, which is 3 pixels into the rect
    // (3, 2, 6, 6) both ways, hence four equal quadrants. The green tint keeps only the green
    // channel: red and blue turn black, white turns green.
    const Case cases[] = {
        {"plain", [](Sprite*) {}, Size(12, 10), quadrants(12, 10, kRed, kGreen, kBlue, kWhite)},
        {"flipX", [](Sprite* s) { s->setFlipX(true); }, Size(12, 10), quadrants(12, 10, kGreen, kRed, kWhite, kBlue)},
        {"flipY", [](Sprite* s) { s->setFlipY(true); }, Size(12, 10), quadrants(12, 10, kBlue, kWhite, kRed, kGreen)},
        {"flipX and flipY", [](Sprite* s) { s->setFlipX(true); s->setFlipY(true); }, Size(12, 10),
         quadrants(12, 10, kWhite, kBlue, kGreen, kRed)},
        {"rect of the top-right quadrant", [](Sprite* s) { s->setTextureRect(Rect(6, 0, 6, 5)); }, Size(6, 5),
         [](int, int) { return kGreen; }},
        {"rect of the bottom-left quadrant", [](Sprite* s) { s->setTextureRect(Rect(0, 5, 6, 5)); }, Size(6, 5),
         [](int, int) { return kBlue; }},
        {"rect across the middle", [](Sprite* s) { s->setTextureRect(Rect(3, 2, 6, 6)); }, Size(6, 6),
         quadrants(6, 6, kRed, kGreen, kBlue, kWhite)},
        {"green tint", [](Sprite* s) { s->setColor(Color3B(0, 255, 0)); }, Size(12, 10),
         quadrants(12, 10, kBlack, kGreen, kBlack, kGreen)},
    };
    // One texture serves all rows. Flips, rects and tints belong to the sprite, so a new sprite
    // per row starts without them.
    Owned<Texture2D> texture(makeTexture(quadrantPixels(12, 10), 12, 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sprite* sprite = Sprite::createWithTexture(texture.get());
        ASSERT_NE(sprite, nullptr);
        c.configure(sprite);
        // Setting a texture rect also changes the content size, so the area drawn shrinks with it.
        EXPECT_EQ(sprite->getContentSize(), c.size);
        // Anchored at its centre; the corner lands on whole pixels so every pixel maps to one texel.
        const Rect area(20, 24, c.size.width, c.size.height);
        // The centre may fall on half a pixel: a 6 x 5 rect gives (23, 26.5), which puts the
        // corner at exactly (20, 24).
        sprite->setPosition(area.midX(), area.midY());
        expectFrame(render(sprite), area, c.expected);
    }
}

// A sprite has to pick vertex colour and blend function to suit the texture. The two kinds take
// different routes to the same visible result, so one expected picture serves both.
TEST_F(SpriteRenderTest, HalfOpacityBlendsTheSameForPremultipliedAndStraightTextures) {
    const std::vector<unsigned char> pixels = quadrantPixels(8, 8);
    for (const bool premultiplied : {true, false}) {
        SCOPED_TRACE(premultiplied ? "premultiplied" : "straight");
        Owned<Texture2D> texture(makeTexture(pixels, 8, 8, premultiplied));
        Sprite* sprite = Sprite::createWithTexture(texture.get());
        EXPECT_EQ(sprite->isOpacityModifyRGB(), premultiplied);
        EXPECT_EQ(sprite->getBlendFunc(), premultiplied ? kBlendPremultiplied : kBlendStraightAlpha);
        sprite->setOpacity(128);
        // For premultiplied colours the opacity has to scale red, green and blue as well. For
        // straight ones they stay at 255 and the blending applies the alpha.
        const Color4B vertexColour = premultiplied ? Color4B(128, 128, 128, 128) : Color4B(255, 255, 255, 128);
        EXPECT_EQ(sprite->getQuad().tl.colors, vertexColour);
        sprite->setAnchorPoint(Point(0, 0));
        sprite->setPosition(10, 20);
        // Half the texture colour over (1 - 128/255) of the background.
        const auto mix = [](uint8_t level) {
            // In whole numbers a level of 255 gives 128 + 25 = 153 and a level of 0 gives 25,
            // where 51 is the background level.
            return static_cast<uint8_t>(level * 128 / 255 + 51 * 127 / 255);
        };
        const Color4B halfRed(mix(255), mix(0), mix(0), 255), halfGreen(mix(0), mix(255), mix(0), 255);
        const Color4B halfBlue(mix(0), mix(0), mix(255), 255), halfWhite(mix(255), mix(255), mix(255), 255);
        // The wider tolerance of 2 allows for rounding, as the expected value cuts off two
        // fractions while GL rounds in its own steps.
        expectFrame(render(sprite), Rect(10, 20, 8, 8), quadrants(8, 8, halfRed, halfGreen, halfBlue, halfWhite), 2);
    }
}

// Three sprites that share a texture are still drawn one by one, and the root node itself adds no
// call.
TEST_F(SpriteRenderTest, OneDrawCallPerSprite) {
    Owned<Texture2D> texture(makeTexture(quadrantPixels(4, 4), 4, 4));
    Node* root = Node::create();
    for (int i = 0; i < 3; ++i) {
        Sprite* sprite = Sprite::createWithTexture(texture.get());
        // The sprites are 4 wide and 10 apart, so they do not overlap.
        sprite->setPosition(8.0f + 10 * i, 8);
        root->addChild(sprite);
    }
    // Reset right before drawing, so that calls made earlier do not count.
    gl::resetDrawCallCount();
    render(root);
    EXPECT_EQ(gl::drawCallCount(), 3u);
}

TEST_F(SpriteRenderTest, TexturesArePaddedToPowersOfTwo) {
    struct Case {
        int w, h, potW, potH;
    };
    // Each side is raised on its own to the next power of two: 3 x 5 becomes 4 x 8 and 17 x 2
    // becomes 32 x 2. Sides that already are powers, including 1, stay as they are.
    const Case cases[] = {{3, 5, 4, 8}, {4, 4, 4, 4}, {1, 1, 1, 1}, {17, 2, 32, 2}, {64, 33, 64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Owned<Texture2D> texture(makeTexture(std::vector<unsigned char>(c.w * c.h * 4, 255), c.w, c.h));
        EXPECT_NE(texture->getName(), 0u);
        EXPECT_EQ(texture->getPixelsWide(), c.potW);
        EXPECT_EQ(texture->getPixelsHigh(), c.potH);
        EXPECT_EQ(texture->getContentSize(), Size(c.w, c.h));
        // The largest coordinates mark where the picture ends within the padded texture. For 3 x 5
        // they are 3 / 4 = 0.75 and 5 / 8 = 0.625; using 1 would show the padding.
        EXPECT_FLOAT_EQ(texture->getMaxS(), static_cast<float>(c.w) / c.potW);
        EXPECT_FLOAT_EQ(texture->getMaxT(), static_cast<float>(c.h) / c.potH);
        EXPECT_TRUE(texture->hasPremultipliedAlpha());
    }
}

// Adds a temporary folder to the drawing fixture, for tests that go through picture files and the
// texture cache.
class TextureFileTest : public SpriteRenderTest {
protected:
    void SetUp() override {
        SpriteRenderTest::SetUp();
        // mkdtemp replaces the six X characters in place with a unique ending and creates the
        // folder, so it needs a writable string that ends in them.
        std::string pattern = ::testing::TempDir() + "sprite_render_test_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        // The trailing slash lets file names be appended directly, here and in the tests.
        m_dir = pattern + "/";
    }
    void TearDown() override {
        SpriteRenderTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }

    // Saves w x h pixels as a PNG and returns its path.
    std::string savePng(const std::string& name, const std::vector<unsigned char>& rgba, int w, int h,
                        bool toRGB = false) {
        // Marked as straight alpha. With toRGB the file is saved without an alpha channel, which
        // later decides the pixel format of the loaded texture.
        Owned<Image> image(makeImage(rgba, w, h, false));
        EXPECT_TRUE(image->saveToFile(m_dir + name, toRGB));
        return m_dir + name;
    }

    std::string m_dir;
};

// Every pixel different, so a wrong row stride or row order shows.
std::vector<unsigned char> distinctPixels(int w, int h) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < w * h; ++i) {
        // For the 15 pixels of a 3 x 5 picture red runs from 40 to 222 and green from 200 down to
        // 74, so neither wraps. Red would pass 255 from the 18th pixel on.
        pixels.insert(pixels.end(), {static_cast<unsigned char>(40 + 13 * i), static_cast<unsigned char>(200 - 9 * i),
                                     static_cast<unsigned char>(i % 2 ? 250 : 20), 255});
    }
    return pixels;
}

// Loads one small picture with and without alpha. Neither side is a power of two, so both the
// padding and the row length in bytes have to be right for each format.
TEST_F(TextureFileTest, PaddedRGBAndRGBATexturesDrawEveryPixel) {
    const int w = 3, h = 5;
    const std::vector<unsigned char> pixels = distinctPixels(w, h);
    for (const bool toRGB : {false, true}) {
        SCOPED_TRACE(toRGB ? "RGB888" : "RGBA8888");
        // Each format gets its own file name. With a shared one the texture cache would hand back
        // the texture of the first round.
        Sprite* sprite = Sprite::create(savePng(toRGB ? "rgb.png" : "rgba.png", pixels, w, h, toRGB));
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->getTexture()->getPixelFormat(), toRGB ? PixelFormat::RGB888 : PixelFormat::RGBA8888);
        // Neighbouring pixels differ strongly, so any interpolation between texels would show as a
        // wrong colour.
        sprite->getTexture()->setAliasTexParameters();
        sprite->setAnchorPoint(Point(0, 0));
        sprite->setPosition(5, 7);
        expectFrame(render(sprite), Rect(5, 7, w, h), [&](int x, int y) {
            // Start of the pixel in the source bytes, four per pixel with the top row first: (2,
            // 4) gives (4 * 3 + 2) * 4 = 56.
            const unsigned char* p = &pixels[(y * w + x) * 4];
            return Color4B(p[0], p[1], p[2], 255);
        });
    }
}

// Follows one path through loading, repeated loading and removal, with failed loads in between.
TEST_F(TextureFileTest, CacheReturnsTheSameTextureForAPath) {
    TextureCache* cache = TextureCache::getInstance();
    const std::string path = savePng("a.png", quadrantPixels(4, 4), 4, 4);
    Texture2D* first = cache->addImage(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache->addImage(path), first);
    EXPECT_EQ(cache->textureForKey(path), first);
    EXPECT_EQ(first->referenceCount(), 1u);  // owned by the cache, not autoreleased
    EXPECT_EQ(cache->textureCount(), 1u);

    // A file that exists but cannot be decoded, as opposed to the one that is missing. Both must
    // give null and leave no entry behind, so the count stays at 1.
    std::ofstream(m_dir + "text.png") << "not a picture";
    EXPECT_EQ(cache->addImage(m_dir + "missing.png"), nullptr);
    EXPECT_EQ(cache->addImage(m_dir + "text.png"), nullptr);
    EXPECT_EQ(Sprite::create(m_dir + "missing.png"), nullptr);
    EXPECT_EQ(cache->textureCount(), 1u);

    cache->removeTextureForKey(path);
    EXPECT_EQ(cache->textureForKey(path), nullptr);
    // After removal the path loads afresh, which then allows the second way of removing, by the
    // texture itself instead of its key.
    Texture2D* again = cache->addImage(path);
    ASSERT_NE(again, nullptr);
    cache->removeTexture(again);
    EXPECT_EQ(cache->textureCount(), 0u);
}

TEST_F(TextureFileTest, CacheKeysAreFullPathsOfFileNames) {
    TextureCache* cache = TextureCache::getInstance();
    const std::string path = savePng("named.png", quadrantPixels(4, 4), 4, 4);
    const std::string dir = m_dir;
    // The callback answers only for bare names and returns false for a name with a slash, which
    // then goes the ordinary way. It holds its own copy of the folder, since FileUtils stores it
    // beyond this statement.
    FileUtils::getInstance()->setMakeFullPathCallback([dir](const std::string& name, std::string& fullPath) {
        if (name.find('/') != std::string::npos) return false;
        fullPath = dir + name;
        return true;
    });
    Texture2D* byName = cache->addImage("named.png");
    Texture2D* byPath = cache->addImage(path);
    // Both the look-up and the removal below use the bare name, though the entry is to be stored
    // under the full path. They work only if the cache resolves names in the same way as addImage.
    Texture2D* looked = cache->textureForKey("named.png");
    cache->removeTextureForKey("named.png");
    // FileUtils is shared, so the callback is taken out before the first ASSERT. A failed one
    // leaves the test at once and would otherwise pass the callback on to later tests.
    FileUtils::getInstance()->setMakeFullPathCallback(nullptr);

    ASSERT_NE(byName, nullptr);
    // The texture has been removed from the cache by now, so the pointers are only compared and
    // not followed.
    EXPECT_EQ(byPath, byName);
    EXPECT_EQ(looked, byName);
    EXPECT_EQ(cache->textureCount(), 0u);
}

// In use means held by something besides the cache: the sprite holds one texture, while the other
// two are known to the cache alone.
TEST_F(TextureFileTest, RemoveUnusedTexturesKeepsTexturesInUse) {
    TextureCache* cache = TextureCache::getInstance();
    const std::string used = savePng("used.png", quadrantPixels(4, 4), 4, 4);
    const std::string unused = savePng("unused.png", quadrantPixels(2, 2), 2, 2);
    Sprite* sprite = Sprite::create(used);
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(cache->addImage(unused), nullptr);
    Owned<Image> image(makeImage(quadrantPixels(2, 2), 2, 2));
    // A texture made from an image can have any key; no file stands behind this one, and it is
    // cleared out by the same rule.
    ASSERT_NE(cache->addImage(image.get(), "from-image"), nullptr);

    cache->removeUnusedTextures();
    EXPECT_EQ(cache->textureForKey(used), sprite->getTexture());
    EXPECT_EQ(cache->textureForKey(unused), nullptr);
    EXPECT_EQ(cache->textureForKey("from-image"), nullptr);
    EXPECT_EQ(cache->textureCount(), 1u);
}

// When a context is lost its textures are gone, but the Texture2D objects and the sprites that
// point to them live on. Reloading has to fill those same objects again, from the file for one and
// from the image for the other.
TEST_F(TextureFileTest, ReloadAfterALostContextRebuildsTheSameTextures) {
    TextureCache* cache = TextureCache::getInstance();
    const std::string path = savePng("quad.png", quadrantPixels(8, 8), 8, 8);
    Sprite* fromFile = Sprite::create(path);
    ASSERT_NE(fromFile, nullptr);
    Owned<Image> image(makeImage(quadrantPixels(8, 8), 8, 8));
    Texture2D* fromImageTexture = cache->addImage(image.get(), "generated");
    ASSERT_NE(fromImageTexture, nullptr);
    Sprite* fromImage = Sprite::createWithTexture(fromImageTexture);
    // The flip makes the two sprites show different pictures, although both textures have the same
    // content.
    fromImage->setFlipX(true);
    // Set before the context is lost, so that the check after the reload shows the filter is
    // restored along with the pixels.
    fromImageTexture->setAliasTexParameters();
    Texture2D* fileTexture = fromFile->getTexture();

    GLView::shared()->destroyContext();
    SetUpContext(kView, kView);
    // The clear colour went with the old context, and a new one starts with black.
    glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    // The new context hands out the old numbers again: these must survive the reload.
    Owned<Texture2D> decoyA(makeTexture(quadrantPixels(2, 2), 2, 2));
    Owned<Texture2D> decoyB(makeTexture(quadrantPixels(2, 2), 2, 2));

    cache->reloadAllTextures();
    // The same objects under the same keys, so pointers held by sprites stay valid across the
    // reload.
    EXPECT_EQ(cache->textureForKey(path), fileTexture);
    EXPECT_EQ(cache->textureForKey("generated"), fromImageTexture);
    for (Texture2D* texture : {fileTexture, fromImageTexture}) {
        EXPECT_NE(texture->getName(), 0u);
        // A number other than zero could be left over from the old context; this asks the new one
        // whether it knows the texture.
        EXPECT_TRUE(glIsTexture(texture->getName()));
        EXPECT_NE(texture->getName(), decoyA->getName());
        EXPECT_NE(texture->getName(), decoyB->getName());
    }
    // The old numbers now belong to the decoys. Deleting them during the reload would destroy
    // these textures.
    EXPECT_TRUE(glIsTexture(decoyA->getName()));
    EXPECT_TRUE(glIsTexture(decoyB->getName()));
    EXPECT_EQ(fromImageTexture->getTexParameters().magFilter, static_cast<GLenum>(GL_NEAREST));

    // Centred at (32, 32), an 8 x 8 sprite covers columns and rows 28 to 35. Neither sprite has
    // been told about the reload, so drawing shows that the refilled texture is enough.
    fromFile->setPosition(32, 32);
    expectFrame(render(fromFile), Rect(28, 28, 8, 8), quadrants(8, 8, kRed, kGreen, kBlue, kWhite));
    fromImage->setPosition(32, 32);
    expectFrame(render(fromImage), Rect(28, 28, 8, 8), quadrants(8, 8, kGreen, kRed, kWhite, kBlue));
}

}  // namespace
}  // namespace engine
