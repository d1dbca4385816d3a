// StretchedSprite: the whole texture stretched over the content size (read back at several sizes, flipped),
// its colour and opacity model, its blending per texture kind, and the factories.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/file_test_support.h"
#include "engine/gl_test_fixture.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "widgets/stretched_sprite.h"

namespace widgets {
namespace {

using namespace engine::testing;
using engine::Color3B;
using engine::Color4B;
using engine::Size;
using engine::Texture2D;

// The tests build small four-colour textures, draw a sprite from them into the GL fixture's
// framebuffer and compare the pixels with a computed picture, or inspect the sprite's quad, blend
// function and reference counts directly. quadrantTexture() supplies the texture in either alpha
// kind and render() performs clear, visit and read-back. Each quadrant has its own colour, so a
// cropped, mirrored or swapped texture shows up as a wrong corner. The clear colour set in SetUp
// is part of the expected values wherever a sprite is translucent.
class StretchedSpriteTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    }
    // The texture cache is one shared instance that outlives a test, so it is emptied here to keep
    // textures loaded by one test from reaching the next.
    void TearDown() override {
        GLTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    // An 8 x 8 quadrant texture (premultiplied or straight), sampled nearest so stretched texels stay sharp.
    static Texture2D* quadrantTexture(bool premultiplied = true) {
        Owned<engine::Image> image(makeImage(quadrantPicture(8, 8), premultiplied));
        // The texture starts with the reference made by new, and that reference passes to the
        // caller. The tests take it over with Owned.
        auto* texture = new Texture2D();
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(texture->initWithImage(image.get()));
        texture->setAliasTexParameters();
        return texture;
    }

    // Clearing first means that only this node is in the returned pixels, so a test can render
    // several sprites one after another.
    std::vector<Color4B> render(engine::Node* node) {
        clear();
        node->visit();
        return readFramebuffer(m_width, m_height);
    }
};

TEST_F(StretchedSpriteTest, FillsTheContentSizeWithTheWholeTexture) {
    struct Case {
        const char* name;
        Size size;
        bool flipX, flipY;
        Color4B tl, tr, bl, br;
    };
    // The four colours are listed as they should appear on screen: top left, top right, bottom
    // left, bottom right. Flipping x swaps the colours within each row, and flipping y swaps the
    // two rows. All sizes are even, so the quadrants meet on a whole pixel: 6 × 30 splits at 3 and
    // 15.
    const Case cases[] = {
        {"texture size", Size(8, 8), false, false, kRed, kGreen, kBlue, kWhite},
        {"wider", Size(24, 16), false, false, kRed, kGreen, kBlue, kWhite},
        {"flat", Size(40, 12), false, false, kRed, kGreen, kBlue, kWhite},
        {"narrow and tall", Size(6, 30), false, false, kRed, kGreen, kBlue, kWhite},
        {"flip x mirrors", Size(24, 16), true, false, kGreen, kRed, kWhite, kBlue},
        {"flip y mirrors", Size(24, 16), false, true, kBlue, kWhite, kRed, kGreen},
        {"both flips", Size(24, 16), true, true, kWhite, kBlue, kGreen, kRed},
    };
    Owned<Texture2D> texture(quadrantTexture());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StretchedSprite* sprite = StretchedSprite::spriteWithTexture(texture.get(), c.size);
        ASSERT_NE(sprite, nullptr);
        sprite->setFlipX(c.flipX);
        sprite->setFlipY(c.flipY);
        const int w = static_cast<int>(c.size.width), h = static_cast<int>(c.size.height);
        // Anchored at its centre: the bottom-left corner at (10, 12).
        sprite->setPosition(engine::Point(10 + c.size.width / 2, 12 + c.size.height / 2));
        expectPixels(render(sprite), m_width, m_height,
                     pictureAt(10, 12, w, h, [&](int x, int y) { return quadrantColour(x, y, w, h, c.tl, c.tr, c.bl, c.br); }));
    }
}

TEST_F(StretchedSpriteTest, FollowsContentSizeChanges) {
    Owned<Texture2D> texture(quadrantTexture());
    StretchedSprite* sprite = StretchedSprite::spriteWithTexture(texture.get());
    ASSERT_NE(sprite, nullptr);
    // With no size given, the sprite takes the texture's own 8 × 8.
    EXPECT_EQ(sprite->getContentSize(), Size(8, 8));
    // With the anchor in the corner the position is the bottom-left pixel, and it stays there when
    // the size changes.
    sprite->setAnchorPoint(engine::Point(0, 0));
    sprite->setPosition(engine::Point(4, 6));
    sprite->setContentSize(Size(32, 20));
    // The new size must reach the vertices themselves: the top-right one moves from (8, 8) to (32,
    // 20).
    EXPECT_FLOAT_EQ(sprite->getQuad().tr.vertices.x, 32);
    EXPECT_FLOAT_EQ(sprite->getQuad().tr.vertices.y, 20);
    expectPixels(render(sprite), m_width, m_height,
                 pictureAt(4, 6, 32, 20, [](int x, int y) { return quadrantColour(x, y, 32, 20); }));
}

TEST_F(StretchedSpriteTest, ColourAndOpacityFollowTheTexturesAlphaKind) {
    struct Case {
        const char* name;
        bool premultiplied;
        std::function<void(StretchedSprite*)> change;
        Color3B color;           // getColor
        Color4B vertex;          // every vertex colour
        engine::BlendFunc blend;
    };
    // With premultiplied alpha the opacity is multiplied into the vertex colour: 200 × 51 / 255 =
    // 40 and 100 × 51 / 255 = 20. With straight alpha it goes into the vertex alpha alone, and the
    // blend function does the multiplying.
    const Case cases[] = {
        {"premultiplied: opacity 128 halves the colour", true, [](StretchedSprite* s) { s->setOpacity(128); },
         Color3B(255, 255, 255), Color4B(128, 128, 128, 128), engine::kBlendPremultiplied},
        {"premultiplied: colour then opacity", true,
         [](StretchedSprite* s) { s->setColor(Color3B(200, 100, 0)); s->setOpacity(51); },
         Color3B(200, 100, 0), Color4B(40, 20, 0, 51), engine::kBlendPremultiplied},
        {"straight: opacity leaves the colour", false, [](StretchedSprite* s) { s->setOpacity(128); },
         Color3B(255, 255, 255), Color4B(255, 255, 255, 128), engine::kBlendStraightAlpha},
        {"straight: colour as given", false, [](StretchedSprite* s) { s->setColor(Color3B(10, 20, 30)); },
         Color3B(10, 20, 30), Color4B(10, 20, 30, 255), engine::kBlendStraightAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owned<Texture2D> texture(quadrantTexture(c.premultiplied));
        StretchedSprite* sprite = StretchedSprite::spriteWithTexture(texture.get());
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->isOpacityModifyRGB(), c.premultiplied);
        c.change(sprite);
        // getColor returns the colour as it was set, not the scaled one in the vertices. Reading
        // back the scaled value would make the colour darker each time it was set again.
        EXPECT_EQ(sprite->getColor(), c.color);
        const engine::V3F_C4B_T2F_Quad& quad = sprite->getQuad();
        // All four corners are checked, since a corner left out of an update would show as a
        // gradient across the sprite.
        for (const Color4B& vertex : {quad.tl.colors, quad.bl.colors, quad.tr.colors, quad.br.colors}) {
            EXPECT_EQ(vertex, c.vertex) << describe(vertex);
        }
        EXPECT_EQ(sprite->getBlendFunc(), c.blend);
    }
}

TEST_F(StretchedSpriteTest, HalfOpacityOfAPremultipliedTextureDrawsHalfTheColour) {
    Owned<Texture2D> texture(quadrantTexture());
    StretchedSprite* sprite = StretchedSprite::spriteWithTexture(texture.get(), Size(16, 16));
    ASSERT_NE(sprite, nullptr);
    sprite->setOpacity(128);
    sprite->setPosition(engine::Point(20, 20));
    // Red over the grey background: 255 * 128/255 + 51 * (1 - 128/255).
    const Color4B halfRed(153, 25, 25, 255);
    expectPixels(render(sprite), m_width, m_height,
                 pictureAt(12, 12, 16, 16, [&](int x, int y) {
                     return quadrantColour(x, y, 16, 16, halfRed, Color4B(25, 153, 25, 255), Color4B(25, 25, 153, 255),
                                           Color4B(153, 153, 153, 255));
                 }),
                 2);
}

TEST_F(StretchedSpriteTest, FactoriesFailWithoutATexture) {
    // The fresh folder makes sure that the missing file really is missing and gives the picture a
    // place to be written.
    TempFolder folder;
    EXPECT_EQ(StretchedSprite::spriteWithTexture(nullptr), nullptr);
    EXPECT_EQ(StretchedSprite::spriteWithTexture(nullptr, Size(4, 4)), nullptr);
    EXPECT_EQ(StretchedSprite::spriteWithFile(""), nullptr);
    EXPECT_EQ(StretchedSprite::spriteWithFile(folder.file("missing.png")), nullptr);
    EXPECT_EQ(StretchedSprite::spriteWithFile(folder.file("missing.png"), Size(4, 4)), nullptr);

    // Width and height differ, so a swap of the two would be noticed.
    Owned<engine::Image> image(makeImage(quadrantPicture(6, 4)));
    const std::string file = folder.file("picture.png");
    ASSERT_TRUE(image->saveToFile(file));
    StretchedSprite* natural = StretchedSprite::spriteWithFile(file);
    ASSERT_NE(natural, nullptr);
    EXPECT_EQ(natural->getContentSize(), Size(6, 4));
    EXPECT_EQ(natural->getAnchorPoint(), engine::Point(0.5f, 0.5f));
    // The given size replaces the picture's 6 × 4 without regard to its proportions.
    StretchedSprite* sized = StretchedSprite::spriteWithFile(file, Size(30, 3));
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->getContentSize(), Size(30, 3));
    // Loading the same file twice yields one shared texture. The size belongs to the sprite, so
    // the two sprites can still differ.
    EXPECT_EQ(sized->getTexture(), natural->getTexture());
}

TEST_F(StretchedSpriteTest, SetTextureRetainsTheNewAndReleasesTheOld) {
    // The second texture has straight alpha, so the swap must also change the blend function,
    // which the test can then observe.
    Owned<Texture2D> first(quadrantTexture()), second(quadrantTexture(false));
    StretchedSprite* sprite = StretchedSprite::spriteWithTexture(first.get());
    ASSERT_NE(sprite, nullptr);
    // The counts are taken after the sprite has its first texture, so its reference is included.
    // Comparing differences keeps the test independent of who else holds one.
    const unsigned firstCount = first->referenceCount(), secondCount = second->referenceCount();
    sprite->setTexture(second.get());
    EXPECT_EQ(first->referenceCount(), firstCount - 1);
    EXPECT_EQ(second->referenceCount(), secondCount + 1);
    EXPECT_EQ(sprite->getBlendFunc(), engine::kBlendStraightAlpha);
    // Null is a valid argument: the sprite gives up its reference, while blending and the colour
    // model stay as the last texture left them.
    sprite->setTexture(nullptr);
    EXPECT_EQ(second->referenceCount(), secondCount);
    EXPECT_EQ(sprite->getBlendFunc(), engine::kBlendStraightAlpha);
    EXPECT_FALSE(sprite->isOpacityModifyRGB());
}

}  // namespace
}  // namespace widgets
