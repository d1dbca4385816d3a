// Render targets: drawing into a texture pixel-exactly, showing it upright in the frame, reading it back, the
// state begin()/end() restore, nesting, failures and re-creation after a lost context.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/draw_primitives.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/render_texture.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "file_test_support.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackground;
using testing::kBackgroundLevel;
using testing::kClear;
using testing::LogRecorder;
using testing::Owned;
using testing::quadrantColour;

// Draws known pictures into render targets, then compares the frame they are shown in, or the
// image read back, with a per-pixel expectation. A target is filled between beginWithClear() and
// end(), or by clear() alone, and shown or read only afterwards. Sprite positions count rows from
// the bottom and image rows from the top, so many expectations flip y. Framebuffer binding,
// viewport and matrices belong to the context and not to a target, which is why several tests
// query them once a target is done.
constexpr int kView = 64;

class RenderTextureTest : public testing::GLTest {
protected:
    // The base class goes first because glClearColor and the texture upload need a current
    // context. The quadrant texture is a reference the fixture owns until TearDown.
    void SetUp() override {
        GLTest::SetUp();
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        m_quadrants = testing::makeTexture(testing::quadrantPicture(12, 10));
    }
    void TearDown() override {
        m_quadrants->release();
        GLTest::TearDown();
        TextureCache::getInstance()->removeAllTextures();
    }

    // A 12 x 10 quadrant sprite with its bottom-left corner at (x, y).
    Sprite* quadrantSprite(float x, float y) {
        Sprite* sprite = Sprite::createWithTexture(m_quadrants);
        sprite->setAnchorPoint(Point(0, 0));
        sprite->setPosition(x, y);
        return sprite;
    }

    // Clears the frame, visits the node and reads all 64 x 64 pixels back. The node is visited
    // directly, without a parent, so its position is a frame position.
    std::vector<Color4B> renderFrame(Node* node) {
        clear();
        node->visit();
        return testing::readFramebuffer(kView, kView);
    }

    // Image pixels (rows top first).
    static Color4B imagePixel(const Image* image, int x, int y) {
        // Assumes four bytes per pixel and no padding between rows. The cast makes the offset
        // arithmetic size_t instead of int.
        const unsigned char* p = image->getData() + (static_cast<size_t>(y) * image->getWidth() + x) * 4;
        return Color4B(p[0], p[1], p[2], p[3]);
    }

    // Compares every pixel with a tolerance of 1, which absorbs rounding in blending and alpha
    // conversion. Both loops stop after five mismatches, so a wholly wrong image does not flood
    // the output.
    static void expectImage(const Image* image, const std::function<Color4B(int x, int yFromTop)>& expected) {
        int mismatches = 0;
        for (int y = 0; y < image->getHeight() && mismatches < 5; ++y) {
            for (int x = 0; x < image->getWidth() && mismatches < 5; ++x) {
                if (!testing::near(imagePixel(image, x, y), expected(x, y), 1)) {
                    ADD_FAILURE() << "image pixel (" << x << "," << y << ") is "
                                  << testing::describe(imagePixel(image, x, y)) << ", expected "
                                  << testing::describe(expected(x, y));
                    ++mismatches;
                }
            }
        }
    }

    Texture2D* m_quadrants = nullptr;
};

// 20 x 15 pads to 32 x 16: the content must still map one unit to one pixel.
constexpr int kTargetWide = 20, kTargetHigh = 15;

TEST_F(RenderTextureTest, ASpriteDrawnIntoTheTargetShowsUprightInTheFrame) {
    RenderTexture* target = RenderTexture::create(kTargetWide, kTargetHigh);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getTexture()->getPixelsWide(), 32);
    EXPECT_EQ(target->getTexture()->getPixelsHigh(), 16);
    target->beginWithClear(0, 0, 0, 0);
    quadrantSprite(2, 3)->visit();
    target->end();

    // The sprite sits at (2, 3) of the target; the target's sprite at (20, 24) of the frame.
    const auto expected = testing::pictureAt(22, 27, 12, 10, [](int x, int y) { return quadrantColour(x, y, 12, 10); });
    Sprite* shown = target->getSprite();
    shown->setPosition(20, 24);
    testing::expectPixels(renderFrame(shown), kView, kView, expected);

    // The target's own node draws its sprite at its origin, as long as the sprite has no other parent.
    shown->setPosition(0, 0);
    // The offset moves from the sprite to the target node, so the same expected picture holds only
    // if the target's transform reaches the sprite.
    target->setPosition(20, 24);
    testing::expectPixels(renderFrame(target), kView, kView, expected);
    Node* elsewhere = Node::create();
    // With another parent the sprite belongs to that node's drawing, so visiting the target must
    // leave the frame at its background colour.
    elsewhere->addChild(shown);
    testing::expectPixels(renderFrame(target), kView, kView, [](int, int) { return kBackground; });
    elsewhere->removeChild(shown);
}

TEST_F(RenderTextureTest, PrimitivesLandOnExactPixelsOfTheTarget) {
    RenderTexture* target = RenderTexture::create(kTargetWide, kTargetHigh);
    ASSERT_NE(target, nullptr);
    target->beginWithClear(0, 0, 0, 0);
    setDrawColor(Color4F(0, 0, 1, 1));
    // Covers x 1 to 3 on the single row 2: the far edges, 4 and 3, are exclusive. A scale taken
    // from the padded 32 x 16 size would shift or blur this thin bar.
    drawSolidRect(Point(1, 2), Point(4, 3));
    // The draw colour is set back to white so that later drawing is not tinted by this test.
    setDrawColor(Color4F(1, 1, 1, 1));
    target->end();
    Owned<Image> image(target->newImage());
    ASSERT_NE(image.get(), nullptr);
    // GL rows 2 of 15 is image row 12 (rows top first).
    expectImage(image.get(), [](int x, int y) {
        return (x >= 1 && x < 4 && y == kTargetHigh - 1 - 2) ? testing::kBlue : kClear;
    });
}

TEST_F(RenderTextureTest, NewImageAndSaveToFileGiveRowsTopFirst) {
    RenderTexture* target = RenderTexture::create(kTargetWide, kTargetHigh);
    ASSERT_NE(target, nullptr);
    target->beginWithClear(0, 0, 0, 0);
    quadrantSprite(2, 3)->visit();
    Sprite* half = quadrantSprite(15, 0);
    // Cuts the sprite down to a 3 x 3 corner of the picture, which is all red. Placed at x 15 it
    // covers columns 15 to 17, clear of the first sprite, which ends at column 13.
    half->setTextureRect(Rect(0, 0, 3, 3));
    half->setOpacity(128);
    half->visit();
    target->end();

    // The sprite's top row is GL row 12, which is image row 2.
    const int top = kTargetHigh - 3 - 10;
    const auto expected = [top](int x, int y) {
        if (x >= 2 && x < 14 && y >= top && y < top + 10) return quadrantColour(x - 2, y - top, 12, 10);
        // Half-opaque red over transparent: premultiplied.
        if (x >= 15 && x < 18 && y >= kTargetHigh - 3) return Color4B(128, 0, 0, 128);
        return kClear;
    };
    Owned<Image> image(target->newImage());
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(image->getWidth(), kTargetWide);
    EXPECT_EQ(image->getHeight(), kTargetHigh);
    // The flag has to agree with the pixels: the half-opaque red is expected as (128, 0, 0, 128),
    // not (255, 0, 0, 128).
    EXPECT_TRUE(image->isPremultipliedAlpha());
    expectImage(image.get(), expected);

    testing::TempFolder folder;
    const std::string path = folder.file("target.png");
    // For the half-opaque pixel the round trip is 128 to 255 on saving, as 128 * 255 / 128, and
    // back to 128 on loading. Skipping either conversion would change the red channel.
    ASSERT_TRUE(target->saveToFile(path));
    Owned<Image> loaded(new Image());
    ASSERT_TRUE(loaded->initWithFile(path));
    ASSERT_EQ(loaded->getWidth(), kTargetWide);
    ASSERT_EQ(loaded->getHeight(), kTargetHigh);
    // Saved as straight alpha, loaded premultiplied again: the same pixels.
    expectImage(loaded.get(), expected);
    LogRecorder logs;
    // An extension without a known format must fail and leave a log line, not write a file in some
    // default format.
    EXPECT_FALSE(target->saveToFile(folder.file("target.unknown")));
    EXPECT_FALSE(logs.lines().empty());
}

TEST_F(RenderTextureTest, EndRestoresWhatBeginFound) {
    RenderTexture* target = RenderTexture::create(16, 8);
    ASSERT_NE(target, nullptr);
    // Whatever the caller had: a moved modelview, another matrix mode and a scissor box.
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(5, 7, 0);
    glMatrixMode(GL_TEXTURE);
    glEnable(GL_SCISSOR_TEST);
    // One pixel is small enough to expose a clear that obeys the box: all but one pixel of the
    // target would then miss the green.
    glScissor(0, 0, 1, 1);
    GLfloat projection[16], modelview[16], projectionAfter[16], modelviewAfter[16];
    GLint viewport[4], viewportAfter[4];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetIntegerv(GL_VIEWPORT, viewport);

    target->beginWithClear(0, 1, 0, 1);
    EXPECT_TRUE(target->isBegun());
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
    EXPECT_NE(bound, 0);
    GLint inside[4];
    glGetIntegerv(GL_VIEWPORT, inside);
    EXPECT_EQ(inside[2], 16);
    EXPECT_EQ(inside[3], 8);
    // Drawn at the target's origin, whatever the caller's modelview was.
    glMatrixMode(GL_MODELVIEW);
    setDrawColor(Color4F(1, 0, 0, 1));
    drawSolidRect(Point(0, 0), Point(1, 1));
    setDrawColor(Color4F(1, 1, 1, 1));
    // end() now runs with the texture matrix selected. It has to select the projection and
    // modelview stacks itself, or the comparisons below would fail.
    glMatrixMode(GL_TEXTURE);
    target->end();
    EXPECT_FALSE(target->isBegun());

    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
    EXPECT_EQ(bound, 0);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_TEXTURE);
    glGetFloatv(GL_PROJECTION_MATRIX, projectionAfter);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewAfter);
    glGetIntegerv(GL_VIEWPORT, viewportAfter);
    // Compared bit for bit: the matrices must come back as they were, not as a recomputed near
    // match.
    EXPECT_EQ(std::memcmp(projection, projectionAfter, sizeof projection), 0);
    EXPECT_EQ(std::memcmp(modelview, modelviewAfter, sizeof modelview), 0);
    EXPECT_EQ(std::memcmp(viewport, viewportAfter, sizeof viewport), 0);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // Undoes the state this test set up itself, so it does not affect the drawing that follows.
    glDisable(GL_SCISSOR_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // The clear ignored the scissor box; the colour to clear the frame with is untouched.
    Owned<Image> image(target->newImage());
    // The unit square drawn at the origin is GL row 0, which in an image 8 rows high is row 7.
    expectImage(image.get(), [](int x, int y) { return x == 0 && y == 7 ? testing::kRed : testing::kGreen; });
    GLfloat clearColour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    EXPECT_FLOAT_EQ(clearColour[0], kBackgroundLevel);
    EXPECT_FLOAT_EQ(clearColour[3], 1);
}

TEST_F(RenderTextureTest, TargetsNest) {
    RenderTexture* outer = RenderTexture::create(16, 16);
    RenderTexture* inner = RenderTexture::create(8, 8);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    outer->beginWithClear(0, 0, 0, 0);
    quadrantSprite(0, 0)->visit();
    // The inner target has a different size on purpose: if its 8 x 8 viewport or projection stayed
    // active after end(), the next sprite would come out at the wrong place or scale.
    inner->beginWithClear(0, 0, 1, 1);
    inner->end();
    // Back in the outer target, with its projection.
    quadrantSprite(4, 6)->visit();
    outer->end();

    Owned<Image> innerImage(inner->newImage());
    expectImage(innerImage.get(), [](int, int) { return testing::kBlue; });
    Owned<Image> outerImage(outer->newImage());
    expectImage(outerImage.get(), [](int x, int y) {
        // The later sprite is tested first because it covers the earlier one where they overlap,
        // at x 4 to 11 and GL rows 6 to 9. quadrantColour takes rows from the picture's top, so
        // each sprite subtracts from its own top row, 15 or 9.
        const int glY = 15 - y;
        if (x >= 4 && glY >= 6) return quadrantColour(x - 4, 15 - glY, 12, 10);
        if (x < 12 && glY < 10) return quadrantColour(x, 9 - glY, 12, 10);
        return kClear;
    });
    // And the frame is the default framebuffer again.
    const auto quadrants = [](int x, int y) { return quadrantColour(x, y, 12, 10); };
    testing::expectPixels(renderFrame(quadrantSprite(30, 30)), kView, kView,
                          testing::pictureAt(30, 30, 12, 10, quadrants));
}

TEST_F(RenderTextureTest, ClearOutsideABeginAndOtherFormats) {
    struct Case {
        const char* name;
        PixelFormat format;
        GLenum depthStencil;
    };
    const Case cases[] = {
        {"RGBA8888", PixelFormat::RGBA8888, 0},
        {"RGBA8888 with depth", PixelFormat::RGBA8888, GL_DEPTH_COMPONENT16_OES},
        {"RGBA8888 with depth and stencil", PixelFormat::RGBA8888, GL_DEPTH24_STENCIL8_OES},
        {"RGB565", PixelFormat::RGB565, 0},
        {"RGBA4444", PixelFormat::RGBA4444, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderTexture* target = RenderTexture::create(10, 6, c.format, c.depthStencil);
        ASSERT_NE(target, nullptr);
        // clear() has to bind the target, clear it and unbind it again on its own, since no
        // begin() came before. Pure red is exact in each of these formats, so reduced channel
        // depth cannot cause a mismatch.
        target->clear(1, 0, 0, 1);
        EXPECT_FALSE(target->isBegun());
        Owned<Image> image(target->newImage());
        ASSERT_NE(image.get(), nullptr);
        expectImage(image.get(), [](int, int) { return testing::kRed; });
        // Starts at -1 so that a query that writes nothing is not mistaken for the default
        // framebuffer, 0.
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
        EXPECT_EQ(bound, 0);
    }
}

TEST_F(RenderTextureTest, UnusableTargetsAreRefusedWithAReason) {
    struct Case {
        const char* name;
        int width, height;
        PixelFormat format;
        const char* logPart;
    };
    const Case cases[] = {
        {"zero width", 0, 8, PixelFormat::RGBA8888, "invalid size"},
        {"negative height", 8, -1, PixelFormat::RGBA8888, "invalid size"},
        {"beyond the texture limit", 1 << 20, 8, PixelFormat::RGBA8888, "limit"},
        // Alpha-only textures cannot be drawn into.
        {"alpha only", 8, 8, PixelFormat::A8, "incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case keeps a message from one case from satisfying the next.
        LogRecorder logs;
        EXPECT_EQ(RenderTexture::create(c.width, c.height, c.format), nullptr);
        EXPECT_TRUE(logs.contains(c.logPart)) << logs.joined();
        GLint bound = -1;
        // A creation that fails halfway, such as the alpha-only one, must still leave the default
        // framebuffer bound.
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
        EXPECT_EQ(bound, 0);
    }
}

TEST_F(RenderTextureTest, RecreatedAfterALostContext) {
    RenderTexture* target = RenderTexture::create(12, 10);
    ASSERT_NE(target, nullptr);
    // The test's own reference keeps the target alive across the change of context; the release at
    // the end matches it.
    target->retain();
    target->clear(1, 0, 0, 1);
    Texture2D* texture = target->getTexture();
    Sprite* shown = target->getSprite();

    GLView::shared()->destroyContext();
    SetUpContext(kView, kView);
    // The clear colour is context state, so the value from SetUp went with the old context.
    glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    // The new context hands out the old numbers again: these must survive the re-creation.
    RenderTexture* decoy = RenderTexture::create(4, 4);
    ASSERT_NE(decoy, nullptr);
    decoy->clear(0, 1, 0, 1);

    ASSERT_TRUE(target->recreate());
    // Same objects, new GL names: pointers to the texture or sprite held elsewhere stay valid
    // after recreate().
    EXPECT_EQ(target->getTexture(), texture);
    EXPECT_EQ(target->getSprite(), shown);
    EXPECT_TRUE(glIsTexture(texture->getName()));
    EXPECT_NE(texture->getName(), decoy->getTexture()->getName());
    // The test's own texture died with the context too.
    m_quadrants->release();
    m_quadrants = testing::makeTexture(testing::quadrantPicture(12, 10));
    // Re-made empty; drawing again works.
    Owned<Image> empty(target->newImage());
    expectImage(empty.get(), [](int, int) { return kClear; });
    target->beginWithClear(0, 0, 0, 0);
    quadrantSprite(0, 0)->visit();
    target->end();
    shown->setPosition(8, 8);
    testing::expectPixels(renderFrame(shown), kView, kView,
                          testing::pictureAt(8, 8, 12, 10, [](int x, int y) { return quadrantColour(x, y, 12, 10); }));
    // Had recreate() deleted its old names, it could have destroyed the decoy's texture or
    // framebuffer, which may carry the same numbers. The green content shows they survived.
    Owned<Image> decoyImage(decoy->newImage());
    expectImage(decoyImage.get(), [](int, int) { return testing::kGreen; });
    target->release();
}

}  // namespace
}  // namespace engine
