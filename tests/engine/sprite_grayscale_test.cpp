// Grayscale sprites drawn into a headless framebuffer and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/node.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackground;
using testing::kBackgroundLevel;
using testing::Owned;
using testing::Picture;

// Draws sprites with and without grayscale and compares the pixels read back with values computed
// on the CPU. colourPicture supplies the texels, luma the grey expected for each, and render
// clears, visits a node and reads the kView square. Frames come back bottom row first, while
// pictures are stored top row first, so expectations flip y.
constexpr int kView = 64;

// The weights add up to 1, so channels of 0 to 255 give a result that fits a byte. Orange (255,
// 128, 0) gives 76.245 + 75.136 = 151.381, rounded to 151.
uint8_t luma(double r, double g, double b) {
    return static_cast<uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
}

class SpriteGrayscaleTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Level 0.2 is 51 of 255, the kBackground that expectations use wherever no sprite covers
        // the pixel.
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    }
    std::vector<Color4B> render(Node* node) {
        // Without the clear, a second render in the same test would blend over the first.
        clear();
        node->visit();
        return testing::readFramebuffer(kView, kView);
    }
};

// Orange | cyan over dark blue | white, opaque.
Picture colourPicture() {
    Picture picture(8, 8);
    const Color4B colours[4] = {Color4B(255, 128, 0, 255), Color4B(0, 200, 200, 255), Color4B(20, 40, 120, 255),
                                Color4B(255, 255, 255, 255)};
    for (int y = 0; y < 8; ++y) {
        // The lower half adds 2 and the right half 1: (5, 2) picks index 1, cyan, and (1, 6) picks
        // index 2, dark blue.
        for (int x = 0; x < 8; ++x) picture.at(x, y) = colours[(y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)];
    }
    return picture;
}

TEST_F(SpriteGrayscaleTest, DrawsTheLuminanceOfTheTintedTexture) {
    const Picture picture = colourPicture();
    Owned<Texture2D> texture(testing::makeTexture(picture));
    struct Case {
        const char* name;
        Color3B tint;
        uint8_t opacity;
    };
    const Case cases[] = {
        {"plain", Color3B(255, 255, 255), 255},
        {"tinted", Color3B(255, 0, 128), 255},
        {"half opacity", Color3B(255, 255, 255), 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sprite* sprite = Sprite::createWithTexture(texture.get());
        sprite->setAnchorPoint(Point(0, 0));
        sprite->setPosition(10, 20);
        sprite->setColor(c.tint);
        sprite->setOpacity(c.opacity);
        sprite->setGrayscale(true);
        EXPECT_TRUE(sprite->isGrayscale());
        const double a = c.opacity / 255.0;
        const auto expected = testing::pictureAt(10, 20, 8, 8, [&](int x, int y) {
            // White at opacity 128 has a = 0.502, so the level is 255 * 0.502 + 51 * 0.498, about
            // 153. The tint is applied before the luminance, so a tinted sprite is still grey.
            const Color4B t = picture.at(x, y);
            // Premultiplied texture: grey of the tinted colour times opacity, over the rest of the background.
            const double grey = luma(t.r * c.tint.r / 255.0, t.g * c.tint.g / 255.0, t.b * c.tint.b / 255.0) * a +
                                kBackground.r * (1 - a);
            const uint8_t level = static_cast<uint8_t>(std::lround(grey));
            return Color4B(level, level, level, 255);
        });
        testing::expectPixels(render(sprite), kView, kView, expected, 3);
    }
}

TEST_F(SpriteGrayscaleTest, TurningItOffAndLaterSpritesDrawInColour) {
    const Picture picture = colourPicture();
    Owned<Texture2D> texture(testing::makeTexture(picture));
    Node* root = Node::create();
    Sprite* grey = Sprite::createWithTexture(texture.get());
    grey->setAnchorPoint(Point(0, 0));
    grey->setGrayscale(true);
    Sprite* colour = Sprite::createWithTexture(texture.get());
    colour->setAnchorPoint(Point(0, 0));
    colour->setPosition(20, 0);
    root->addChild(grey);
    root->addChild(colour);
    // Both sprites, the left one grey or not.
    const auto expected = [&](bool leftGrey) {
        // leftGrey is captured by value because the returned function outlives this call; picture
        // outlives both.
        return [&picture, leftGrey](int x, int y) {
            if (y >= 8 || (x >= 8 && x < 20) || x >= 28) return kBackground;
            // GL row 0 is the picture's bottom row, 7, and the right sprite starts at x = 20.
            if (x >= 20) return picture.at(x - 20, 7 - y);
            const Color4B t = picture.at(x, 7 - y);
            const uint8_t level = luma(t.r, t.g, t.b);
            return leftGrey ? Color4B(level, level, level, 255) : t;
        };
    };
    // The sprite drawn after the grey one is in colour: the combiner state was put back.
    testing::expectPixels(render(root), kView, kView, expected(true), 3);
    // Only the flag changes between the two frames, so the left sprite must return to its plain
    // texels, now within a tolerance of 1.
    grey->setGrayscale(false);
    testing::expectPixels(render(root), kView, kView, expected(false), 1);
}

}  // namespace
}  // namespace engine
