// Glow and Mask: boxes, the refused boxes and sizes, effects hidden while a node is captured, and the pixels
// of glows, masked sprites and grayscale sprites on the screen (Normal and OnlyHD) and inside render targets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effects/glow.h"
#include "effects/mask.h"
#include "effects/vfx.h"
#include "engine/director.h"
#include "engine/gl_test_fixture.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/render_texture.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "vfx_test_support.h"

namespace effects {
namespace {

using engine::Color4B;
using engine::Node;
using engine::Point;
using engine::Rect;
using engine::Size;
using engine::testing::describe;
using engine::testing::near;
using engine::testing::Owned;
using engine::testing::Picture;

const Color4B kBlack(0, 0, 0, 255);

#define EXPECT_COLOUR(got, colour, tolerance)                                                        \
    do {                                                                                             \
        const Color4B got_ = (got);                                                                  \
        EXPECT_TRUE(near(got_, colour, tolerance)) << #got << " is " << describe(got_) << ", not "   \
                                                   << describe(colour);                              \
    } while (0)

// A plain node of a size, anchored at its centre: nothing to draw, a box to capture.
Node* boxNode(float w, float h, Point position = Point(200, 100)) {
    Node* node = Node::create();
    node->setContentSize(Size(w, h));
    node->setAnchorPoint(Point(0.5f, 0.5f));
    node->setPosition(position);
    return node;
}

// Straight-alpha picture of one colour, the right half of it alpha "right".
Picture halves(int w, int h, Color4B colour, uint8_t rightAlpha) {
    Picture picture(w, h, colour);
    for (int y = 0; y < h; ++y) {
        for (int x = w / 2; x < w; ++x) picture.at(x, y) = Color4B(colour.r, colour.g, colour.b, rightAlpha);
    }
    return picture;
}

class GlowMaskTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        SetUpContext(128, 128);
        glClearColor(0, 0, 0, 1);
    }
    void TearDown() override {
        engine::Director* director = engine::Director::getInstance();
        director->setDisplayMode(engine::VeskDisplayMode_Normal);
        engine::GLView::shared()->setContentScaleFactor(1);
        SetUpContext(64, 64);
        engine::TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }

    // A 64 × 64 point design on 128 × 128 pixels: two pixels a point.
    void useOnlyHD() {
        engine::Director* director = engine::Director::getInstance();
        ASSERT_TRUE(director->setDisplayMode(engine::VeskDisplayMode_OnlyHD));
        engine::GLView::shared()->create(64, 64);
        director->setProjection2D();
        glClearColor(0, 0, 0, 1);
    }

    // An opaque sprite of the texture with its bottom-left corner at (x, y).
    engine::Sprite* sprite(engine::Texture2D* texture, float x, float y) {
        engine::Sprite* s = engine::Sprite::createWithTexture(texture);
        s->setAnchorPoint(Point(0, 0));
        s->setPosition(x, y);
        return s;
    }

    // What the node draws inside a fresh render target of w × h, read back bottom row first.
    struct Pixels {
        int w = 0, h = 0;
        std::vector<Color4B> rows;  // top row first, as the image gives them
        Color4B at(int x, int y) const { return rows[static_cast<size_t>((h - 1 - y) * w + x)]; }
    };
    Pixels drawIntoTarget(Node* node, int w, int h, float clearAlpha = 1) {
        Pixels pixels;
        Owned<engine::RenderTexture> target(engine::RenderTexture::create(w, h));
        target->retain();
        target->beginWithClear(0, 0, 0, clearAlpha);
        node->visit();
        target->end();
        Owned<engine::Image> image(target->newImage());
        pixels.w = w;
        pixels.h = h;
        const unsigned char* data = image->getData();
        for (int i = 0; i < w * h; ++i) {
            pixels.rows.emplace_back(data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]);
        }
        return pixels;
    }
    // The glow's own texels: its sprite drawn with blend (one, zero) into a target of its size.
    Pixels texels(engine::Sprite* result) {
        const engine::BlendFunc blend = result->getBlendFunc();
        const Point position = result->getPosition();
        const Point anchor = result->getAnchorPoint();
        result->setBlendFunc({GL_ONE, GL_ZERO});
        result->setPosition(0, 0);
        result->setAnchorPoint(Point(0, 0));
        Node* parent = result->getParent();
        if (parent) parent->removeChild(result, false);
        Owned<engine::Sprite> hold(result);
        result->retain();
        const Size size = result->getContentSize();
        Pixels pixels = drawIntoTarget(result, static_cast<int>(size.width), static_cast<int>(size.height), 0);
        result->setAnchorPoint(anchor);
        result->setBlendFunc(blend);
        result->setPosition(position);
        return pixels;
    }
};

TEST_F(GlowMaskTest, UnionRectJoinsEvenEmptyRectangles) {
    const struct {
        const char* name;
        Rect a, b, expected;
    } cases[] = {
        {"overlapping", Rect(0, 0, 10, 10), Rect(5, -5, 10, 10), Rect(0, -5, 15, 15)},
        {"inside", Rect(0, 0, 10, 10), Rect(2, 2, 3, 3), Rect(0, 0, 10, 10)},
        {"empty adds its origin", Rect(0, 0, 10, 10), Rect(20, 30, 0, 0), Rect(0, 0, 20, 30)},
        {"two points", Rect(-4, 1, 0, 0), Rect(6, -1, 0, 0), Rect(-4, -1, 10, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unionRect(c.a, c.b), c.expected);
        EXPECT_EQ(unionRect(c.b, c.a), c.expected);
    }
}

TEST_F(GlowMaskTest, BoundingBoxJoinsTheChildrenInTheParentsSpace) {
    Node* node = boxNode(20, 10, Point(50, 40));
    Node* child = Node::create();
    child->setContentSize(Size(4, 4));
    child->setPosition(30, -6);  // right of and below the node's content
    node->addChild(child);
    Node* grandChild = Node::create();
    grandChild->setContentSize(Size(2, 2));
    grandChild->setPosition(0, 20);  // above the node, in the child's space
    child->addChild(grandChild);
    // Node space (0, -6) to (34, 16); the node's lower-left corner is at (40, 35) in its parent.
    EXPECT_EQ(makeBoundingBox(node), Rect(40, 29, 34, 22));
    EXPECT_EQ(makeObjectAwareBoundingBox(node), Rect(40, 29, 34, 22));
    node->setScale(2);
    EXPECT_EQ(makeBoundingBox(node), Rect(30, 18, 68, 44));
}

TEST_F(GlowMaskTest, GlowBoxesAndSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        Glow::Kind kind;
        Size box;
        float size;
        bool made;
        Size glowSize;
        Point glowPosition;  // in the node's space
    } cases[] = {
        {"ring of 100 x 50, size 10", Glow::kRing, Size(100, 50), 10, true, Size(120, 70), Point(-10, -10)},
        {"file glow, size 8", Glow::kFile, Size(100, 50), 8, true, Size(116, 66), Point(-8, -8)},
        {"coloured cover", Glow::kColoredCover, Size(100, 50), 0, true, Size(100, 50), Point(0, 0)},
        {"3000 x 100 is still made", Glow::kRing, Size(3000, 100), 4, true, Size(3008, 108), Point(-4, -4)},
        {"fractional box side truncated", Glow::kRing, Size(30.7f, 20.2f), 2, true, Size(34, 24), Point(-2, -2)},
        {"empty box", Glow::kRing, Size(0, 50), 10, false, Size(), Point()},
        {"above 2048 both ways", Glow::kRing, Size(2049, 2049), 1, false, Size(), Point()},
        {"box side in (0, 1)", Glow::kRing, Size(0.5f, 50), 10, false, Size(), Point()},
        {"box side in (0, 1), cover", Glow::kColoredCover, Size(40, 0.25f), 0, false, Size(), Point()},
        {"size eats the halo", Glow::kRing, Size(100, 50), -30, false, Size(), Point()},
        {"size not a number", Glow::kRing, Size(100, 50), nan, false, Size(), Point()},
        {"size beyond any target", Glow::kRing, Size(100, 50), 1e30f, false, Size(), Point()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node* node = boxNode(c.box.width, c.box.height);
        Glow* glow = c.kind == Glow::kRing   ? Glow::glowWithSize(node, c.size)
                     : c.kind == Glow::kFile ? Glow::glowWithSizeAndFile(node, nullptr, c.size)
                                             : Glow::coloredCover(node);
        ASSERT_EQ(glow != nullptr, c.made);
        if (!glow) continue;
        EXPECT_EQ(glow->getContentSize(), c.glowSize);
        EXPECT_NEAR(glow->getPosition().x, c.glowPosition.x, 1e-3);
        EXPECT_NEAR(glow->getPosition().y, c.glowPosition.y, 1e-3);
        EXPECT_EQ(glow->getAnchorPoint(), Point(0, 0));
        EXPECT_TRUE(glow->isFlipY());
        EXPECT_EQ(glow->getBlendFunc(), engine::kBlendStraightAlpha);
        ASSERT_NE(glow->getRenderTexture(), nullptr);
        EXPECT_EQ(glow->getTexture(), glow->getRenderTexture()->getTexture());
    }
    EXPECT_EQ(Glow::glowWithSize(nullptr, 4), nullptr);

    // A scaled or rotated node is captured in its own space, where the glow is placed as its child.
    for (const bool rotated : {false, true}) {
        SCOPED_TRACE(rotated ? "rotated" : "scaled");
        Node* node = boxNode(40, 20);
        if (rotated) {
            node->setRotation(30);
        } else {
            node->setScale(2);
        }
        Glow* glow = Glow::glowWithSize(node, 5);
        ASSERT_NE(glow, nullptr);
        EXPECT_EQ(glow->getContentSize(), Size(50, 30));
        EXPECT_EQ(glow->getPosition(), Point(-5, -5));
    }
}

TEST_F(GlowMaskTest, EffectsInsideAreHiddenWhileCapturedAndOnlyThose) {
    testing::EffectFolder folder;
    folder.image("red.png", engine::testing::kRed);
    const std::string file = folder.effect(
        "spark.vfx", R"({"FPS": 10, "Layers": [{"fileName": "red.png", "KeyFrames": [{"frame": 0, "x": 24, "y": 4},
                         {"frame": 100, "x": 24, "y": 4}]}]})");
    Owned<engine::Texture2D> blue(engine::testing::makeTexture(Picture(8, 8, engine::testing::kBlue)));
    Node* node = Node::create();
    node->addChild(sprite(blue.get(), 0, 0));
    VeskVfx* shown = VeskVfx::vfxWithFile(file, true, false);
    VeskVfx* hiddenBefore = VeskVfx::vfxWithFile(file, true, false);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(hiddenBefore, nullptr);
    hiddenBefore->setVisible(false);
    shown->addChild(hiddenBefore);  // nested: listed depth first, the already hidden one not at all
    node->addChild(shown);
    shown->update(0.1f);

    std::vector<Node*> hidden;
    makeVfxInvisible(node, hidden);
    EXPECT_EQ(hidden, std::vector<Node*>{shown});
    EXPECT_FALSE(shown->isVisible());
    makeVfxVisible(hidden);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hiddenBefore->isVisible());

    // The cover shows the sprite's silhouette only, though the effect's image widens the box.
    Glow* cover = Glow::coloredCover(node);
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hiddenBefore->isVisible());
    const Pixels got = texels(cover);
    ASSERT_GE(got.w, 28);
    EXPECT_COLOUR(got.at(4, 4), Color4B(255, 255, 255, 255), 1);
    EXPECT_EQ(got.at(24, 4).a, 0);
    // Failing glows show the effects again too.
    EXPECT_EQ(Glow::glowWithSize(node, std::numeric_limits<float>::quiet_NaN()), nullptr);
    EXPECT_EQ(Glow::glowWithSize(node, -100), nullptr);
    EXPECT_TRUE(shown->isVisible());
}

TEST_F(GlowMaskTest, FileGlowWithoutCoverIsWarmWhiteAndHardEdged) {
    // Alpha 255 on the left, 128 (below the 0.6 threshold) on the right: only the left half is in the halo.
    Owned<engine::Texture2D> texture(engine::testing::makeTexture(halves(16, 16, engine::testing::kRed, 128)));
    Node* node = Node::create();
    node->setContentSize(Size(16, 16));
    node->addChild(sprite(texture.get(), 0, 0));
    Glow* glow = Glow::glowWithSizeAndFile(node, nullptr, 4, false);
    ASSERT_NE(glow, nullptr);
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    const Pixels got = texels(glow);
    ASSERT_EQ(got.w, 24);
    // Inside the left half: every copy of the inner rings is opaque there.
    EXPECT_COLOUR(got.at(4 + 4, 8 + 4), Glow::kWarmWhite, 1);
    // Past the left half's right edge by more than the halo's reach: nothing.
    EXPECT_EQ(got.at(8 + 4 + 5, 8 + 4).a, 0);

    // A cover file colours it instead, and an alpha test on before is on again afterwards.
    testing::EffectFolder folder;
    folder.image("green.png", engine::testing::kGreen, 32, 32);
    Glow* green = Glow::glowWithSizeAndFile(node, folder.file("images/green.png").c_str(), 4, true);
    ASSERT_NE(green, nullptr);
    EXPECT_COLOUR(texels(green).at(8, 12), engine::testing::kGreen, 1);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_LESS, 0.25f);
    ASSERT_NE(Glow::glowWithSizeAndFile(node, nullptr, 4), nullptr);
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    GLint function = 0;
    GLfloat reference = 0;
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &function);
    glGetFloatv(GL_ALPHA_TEST_REF, &reference);
    EXPECT_EQ(function, GL_LESS);
    EXPECT_FLOAT_EQ(reference, 0.25f);
    glDisable(GL_ALPHA_TEST);
    glAlphaFunc(GL_ALWAYS, 0);
    EXPECT_EQ(Glow::glowWithSizeAndFile(node, folder.file("images/missing.png").c_str(), 4), nullptr);
}

// A ring glow behind a red square, on the screen in Normal and OnlyHD and inside a render target: red inside,
// a white halo (equal channels) fading outwards, nothing past the halo's reach.
TEST_F(GlowMaskTest, RingGlowAroundASpriteOnScreenAndInATarget) {
    Owned<engine::Texture2D> red(engine::testing::makeTexture(Picture(16, 16, engine::testing::kRed)));
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "OnlyHD" : "Normal");
        if (hd) useOnlyHD();
        const int scale = hd ? 2 : 1;
        Node* root = Node::create();
        engine::Sprite* square = sprite(red.get(), 20, 20);
        root->addChild(square);
        Glow* glow = Glow::glowWithSize(square, 6);
        ASSERT_NE(glow, nullptr);
        square->addChild(glow, -1);
        clear();
        root->visit();
        auto screen = [&](int x, int y) { return pixelAt(x * scale + scale / 2, y * scale + scale / 2); };
        const Pixels target = drawIntoTarget(root, 64, 64);
        auto inTarget = [&](int x, int y) { return target.at(x, y); };
        for (const bool onScreen : {true, false}) {
            SCOPED_TRACE(onScreen ? "screen" : "render target");
            auto at = [&](int x, int y) { return onScreen ? screen(x, y) : inTarget(x, y); };
            EXPECT_COLOUR(at(28, 28), engine::testing::kRed, 1);
            const Color4B near1 = at(37, 28);  // one point right of the square
            const Color4B near4 = at(40, 28);  // four points right
            EXPECT_GT(near1.r, 100) << describe(near1);
            EXPECT_EQ(near1.r, near1.g);
            EXPECT_EQ(near1.g, near1.b);
            EXPECT_GT(near1.r, near4.r);
            EXPECT_GT(near4.r, 0);
            EXPECT_GT(at(28, 37).r, 100);  // above the square too
            EXPECT_COLOUR(at(44, 28), kBlack, 0);  // past the reach of 6
            EXPECT_COLOUR(at(28, 13), kBlack, 0);
        }
    }
}

// After a lost context the glow's target is made again and refilled from the pixels it kept: here the target is
// wiped before the loss, standing in for the texture a lost context takes with it.
TEST_F(GlowMaskTest, GlowLooksTheSameAfterALostContext) {
    Owned<engine::Texture2D> red(engine::testing::makeTexture(Picture(16, 16, engine::testing::kRed)));
    Node* root = Node::create();
    engine::Sprite* square = sprite(red.get(), 20, 20);
    root->addChild(square);
    Glow* glow = Glow::glowWithSize(square, 6);
    ASSERT_NE(glow, nullptr);
    square->addChild(glow, -1);
    clear();
    root->visit();
    const Color4B before[] = {pixelAt(37, 28), pixelAt(40, 28), pixelAt(28, 15)};
    ASSERT_GT(before[0].r, 100);
    glow->getRenderTexture()->clear(0, 0, 0, 0);
    engine::gl::advanceContextGeneration();
    clear();
    root->visit();
    EXPECT_COLOUR(pixelAt(37, 28), before[0], 0);
    EXPECT_COLOUR(pixelAt(40, 28), before[1], 0);
    EXPECT_COLOUR(pixelAt(28, 15), before[2], 0);
    EXPECT_COLOUR(pixelAt(28, 28), engine::testing::kRed, 1);
}

TEST_F(GlowMaskTest, MaskCutsTheNodeByTheMasksAlpha) {
    // The node: a red square at (10, 10) of 16 × 16 points. The mask over it, placed in the node's parent
    // space: its left half transparent, its right half at alpha 128.
    Owned<engine::Texture2D> red(engine::testing::makeTexture(Picture(16, 16, engine::testing::kRed)));
    Owned<engine::Texture2D> maskTexture(
        engine::testing::makeTexture(halves(16, 16, Color4B(255, 255, 255, 0), 128)));
    const struct {
        const char* name;
        bool premultiplied;
        Color4B halfTexel;  // where the mask's alpha is 128
        engine::BlendFunc blend;
    } cases[] = {
        {"straight", false, Color4B(255, 0, 0, 128), engine::kBlendStraightAlpha},
        {"premultiplied", true, Color4B(128, 0, 0, 128), engine::kBlendPremultiplied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Sprite* node = sprite(red.get(), 10, 10);
        engine::Sprite* mask = sprite(maskTexture.get(), 10, 10);
        engine::Sprite* result = Mask::maskedSprite(node, mask, c.premultiplied);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(mask->getBlendFunc(), (engine::BlendFunc{GL_ZERO, GL_SRC_ALPHA}));
        EXPECT_EQ(result->getBlendFunc(), c.blend);
        EXPECT_EQ(result->isOpacityModifyRGB(), c.premultiplied);
        EXPECT_TRUE(result->isFlipY());
        EXPECT_EQ(result->getContentSize(), Size(16, 16));
        const Pixels got = texels(result);
        EXPECT_EQ(got.at(2, 8).a, 0);  // the colour stays the node's unless premultiplied
        EXPECT_COLOUR(got.at(13, 8), c.halfTexel, 2);
        // Every channel is written again after the mask's alpha-only draw.
        GLboolean writes[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, writes);
        EXPECT_TRUE(writes[0] && writes[1] && writes[2] && writes[3]);

        // On the screen both kinds show the same: red weighted by the mask over the black background.
        Node* root = Node::create();
        result->setAnchorPoint(Point(0, 0));
        result->setPosition(10, 10);
        root->addChild(result);
        clear();
        root->visit();
        EXPECT_COLOUR(pixelAt(12, 18), kBlack, 0);
        const Color4B half = pixelAt(23, 18);
        EXPECT_NEAR(half.r, 128, 2);
        EXPECT_EQ(half.g, 0);
    }
    Node* empty = boxNode(0, 10);
    Owned<engine::Sprite> mask(engine::Sprite::createWithTexture(maskTexture.get()));
    mask->retain();
    EXPECT_EQ(Mask::maskedSprite(empty, mask.get()), nullptr);
    EXPECT_EQ(Mask::maskedSprite(boxNode(0.5f, 10), mask.get()), nullptr);
    EXPECT_EQ(Mask::maskedSprite(nullptr, mask.get()), nullptr);
    EXPECT_EQ(Mask::maskedSprite(boxNode(4, 4), nullptr), nullptr);
}

// Grayscale sprites inside a render target and in OnlyHD: the luminance of the texture, as on the screen.
TEST_F(GlowMaskTest, GrayscaleSpriteInATargetAndInOnlyHD) {
    Owned<engine::Texture2D> orange(engine::testing::makeTexture(Picture(8, 8, Color4B(255, 128, 0, 255))));
    const uint8_t level = static_cast<uint8_t>(std::lround(0.299 * 255 + 0.587 * 128));
    const Color4B grey(level, level, level, 255);
    Node* root = Node::create();
    engine::Sprite* s = sprite(orange.get(), 4, 4);
    s->setGrayscale(true);
    root->addChild(s);
    root->addChild(sprite(orange.get(), 20, 4));  // drawn after it, in colour
    const Pixels target = drawIntoTarget(root, 32, 16);
    EXPECT_COLOUR(target.at(8, 8), grey, 3);
    EXPECT_COLOUR(target.at(24, 8), Color4B(255, 128, 0, 255), 1);
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);

    useOnlyHD();
    clear();
    root->visit();
    EXPECT_COLOUR(pixelAt(9, 9), grey, 3);     // point (4, 4) covers pixels 8 and 9
    EXPECT_COLOUR(pixelAt(7, 9), kBlack, 0);
    EXPECT_COLOUR(pixelAt(40, 9), Color4B(255, 128, 0, 255), 1);
    // A glow of the grey sprite is its silhouette all the same.
    Glow* cover = Glow::coloredCover(s);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->getContentSize(), Size(8, 8));
}

}  // namespace
}  // namespace effects
