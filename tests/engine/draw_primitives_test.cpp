// Primitives: which pixels each one lights, its colour and widths, one draw call each, and the textured state after.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "engine/draw_primitives.h"
#include "engine/gl.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackground;
using testing::kBackgroundLevel;
using Pixel = std::pair<int, int>;

// Draws into a small frame and reads single pixels back. A table pairs each primitive with pixels
// that must turn white and pixels that must keep the clear colour; the dark ones lie close beside
// or inside the shape, so one that is too wide, wrongly filled or wrongly closed is caught.
// Colour, line width and point size are global drawing state, which the fixture sets before and
// after each test. The remaining tests cover blending, input that draws nothing, and sprites drawn
// after a primitive.
constexpr int kView = 64;

class DrawPrimitivesTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Dark pixels are compared with kBackground, so the frame has to be cleared to the
        // matching level.
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        setDrawColor(Color4F(1, 1, 1, 1));
        setDrawLineWidth(1);
        setDrawPointSize(1);
    }
    // Reset once more, because the three settings would otherwise carry over to tests outside this
    // fixture.
    void TearDown() override {
        setDrawColor(Color4F(1, 1, 1, 1));
        setDrawLineWidth(1);
        setDrawPointSize(1);
        GLTest::TearDown();
    }
};

TEST_F(DrawPrimitivesTest, EachPrimitiveLightsItsPixelsOnly) {
    // Pixel centres sit at .5: lines through them light exactly one row or column.
    const Point triangle[3] = {Point(10.5f, 10.5f), Point(40.5f, 10.5f), Point(10.5f, 40.5f)};
    // These corners lie on pixel edges, not centres, so the shape fills columns 10 to 29 and rows
    // 10 to 19; (30,15) and (20,20) are just outside.
    const Point convex[4] = {Point(10, 10), Point(30, 10), Point(30, 20), Point(10, 20)};
    struct Case {
        const char* name;
        // A std::function, because the poly cases capture the point arrays above by reference.
        std::function<void()> draw;
        std::vector<Pixel> lit;
        std::vector<Pixel> dark;
    };
    // Lines are not checked at their end pixel: the one from 10.5 to 40.5 is tested at columns 39
    // and 41 but not 40, so the table does not depend on whether GL lights it. The circle has
    // radius 20 around 32.5, which puts its extremes at 12.5 and 52.5, in pixels 12 and 52.
    const Case cases[] = {
        {"point", [] { drawPoint(Point(5.5f, 6.5f)); }, {{5, 6}}, {{4, 6}, {6, 6}, {5, 5}, {5, 7}}},
        {"large point", [] {
             // Size 3 around 20.5 reaches from 19 to 22, which is pixels 19 to 21.
             setDrawPointSize(3);
             drawPoint(Point(20.5f, 20.5f));
         },
         {{19, 19}, {21, 21}, {20, 20}},
         {{18, 20}, {22, 20}, {20, 22}}},
        {"points", [] {
             const Point points[2] = {Point(1.5f, 1.5f), Point(60.5f, 60.5f)};
             drawPoints(points, 2);
         },
         {{1, 1}, {60, 60}},
         {{30, 30}}},
        {"horizontal line", [] { drawLine(Point(10.5f, 20.5f), Point(40.5f, 20.5f)); },
         {{10, 20}, {25, 20}, {39, 20}},
         {{25, 19}, {25, 21}, {9, 20}, {41, 20}}},
        {"vertical line", [] { drawLine(Point(30.5f, 5.5f), Point(30.5f, 50.5f)); },
         {{30, 5}, {30, 30}, {30, 49}},
         {{29, 30}, {31, 30}, {30, 51}}},
        {"wide line", [] {
             // Width 3 around y = 20.5 covers rows 19 to 21, so 18 and 22 stay dark.
             setDrawLineWidth(3);
             drawLine(Point(10.5f, 20.5f), Point(40.5f, 20.5f));
         },
         {{25, 19}, {25, 20}, {25, 21}},
         {{25, 18}, {25, 22}}},
        {"rect outline", [] { drawRect(Point(10.5f, 10.5f), Point(30.5f, 20.5f)); },
         {{20, 10}, {20, 20}, {10, 15}, {30, 15}},
         {{20, 15}, {20, 11}, {11, 15}, {20, 21}}},
        {"solid rect", [] { drawSolidRect(Point(10, 10), Point(20, 30)); },
         {{10, 10}, {19, 29}, {15, 20}},
         {{9, 15}, {20, 15}, {15, 9}, {15, 30}}},
        {"solid rect from its far corner", [] { drawSolidRect(Point(20, 30), Point(10, 10)); },
         {{10, 10}, {19, 29}},
         {{20, 15}, {15, 30}}},
        {"open poly", [&] { drawPoly(triangle, 3, false); },
         {{25, 10}, {25, 25}},
         {{10, 25}, {20, 15}}},
        {"closed poly", [&] { drawPoly(triangle, 3, true); },
         {{25, 10}, {25, 25}, {10, 25}},
         {{20, 15}}},
        {"solid poly", [&] { drawSolidPoly(convex, 4); },
         {{10, 10}, {29, 19}, {20, 15}},
         {{30, 15}, {20, 20}, {9, 15}}},
        {"circle", [] { drawCircle(Point(32.5f, 32.5f), 20, 0, 64, false); },
         {{52, 32}, {32, 52}, {12, 32}, {32, 12}},
         {{32, 32}, {42, 32}, {32, 42}}},
        {"circle with its radius", [] { drawCircle(Point(32.5f, 32.5f), 20, 0, 64, true); },
         {{52, 32}, {42, 32}, {33, 32}},
         {{32, 42}, {32, 22}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Reset after clear(), so the count covers the primitive alone. The circle with its radius
        // must also manage with one call.
        gl::resetDrawCallCount();
        c.draw();
        EXPECT_EQ(gl::drawCallCount(), 1u);
        // Some cases change width or size inside draw(), and the next row expects both to be 1.
        setDrawLineWidth(1);
        setDrawPointSize(1);
        for (const Pixel& p : c.lit) {
            EXPECT_EQ(pixelAt(p.first, p.second), testing::kWhite) << "(" << p.first << "," << p.second << ") unlit";
        }
        for (const Pixel& p : c.dark) {
            EXPECT_EQ(pixelAt(p.first, p.second), kBackground) << "(" << p.first << "," << p.second << ") lit";
        }
    }
}

TEST_F(DrawPrimitivesTest, ColourIsBlendedAsTheEngineBlends) {
    struct Case {
        const char* name;
        std::function<void()> setColour;
        Color4B expected;
    };
    const Case cases[] = {
        {"opaque green", [] { setDrawColor(Color4F(0, 1, 0, 1)); }, testing::kGreen},
        {"bytes", [] { setDrawColor(Color4B(0, 0, 255, 255)); }, testing::kBlue},
        // Half red over the grey: premultiplied, or the grey would not show through.
        {"half red", [] { setDrawColor(Color4F(1, 0, 0, 0.5f)); }, Color4B(153, 26, 26, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        c.setColour();
        drawSolidRect(Point(5, 5), Point(15, 15));
        // For half red, 0.5 * 255 plus half the grey, 25.5, gives 153, while green and blue keep
        // only the 25.5, rounded to 26. The tolerance of 2 leaves room for rounding.
        EXPECT_TRUE(testing::near(pixelAt(10, 10), c.expected, 2)) << testing::describe(pixelAt(10, 10));
    }
    setDrawColor(Color4B(10, 20, 30, 255));
    EXPECT_NEAR(getDrawColor().g, 20 / 255.0f, 1e-6);
}

// One point is too few for a poly, two for a filled one and two segments for a circle. A null
// array draws nothing even when the count claims 3 or 4 points.
TEST_F(DrawPrimitivesTest, TooFewPointsDrawNothing) {
    const Point one[1] = {Point(5, 5)};
    const Point two[2] = {Point(5, 5), Point(9, 9)};
    gl::resetDrawCallCount();
    drawPoly(one, 1, true);
    drawPoly(nullptr, 4, false);
    drawSolidPoly(two, 2);
    drawPoints(nullptr, 3);
    drawCircle(Point(10, 10), 5, 0, 2, false);
    EXPECT_EQ(gl::drawCallCount(), 0u);
}

TEST_F(DrawPrimitivesTest, TexturedDrawingWorksAfterwards) {
    testing::Owned<Texture2D> texture(testing::makeTexture(testing::quadrantPicture(8, 8)));
    setDrawColor(Color4F(0, 1, 0, 1));
    drawLine(Point(0, 0), Point(10, 10));
    // Plain primitives need no texture, texture coordinates or colour array, but sprites rely on
    // all three, so they must be enabled again after the line.
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));

    clear();
    Sprite* sprite = Sprite::createWithTexture(texture.get());
    // With the anchor in its corner the 8 x 8 picture covers pixels 20 to 27 each way, so the two
    // samples below fall into opposite quadrants.
    sprite->setAnchorPoint(Point(0, 0));
    sprite->setPosition(20, 20);
    sprite->visit();
    // Texture colours, untinted by the primitive's colour.
    EXPECT_EQ(pixelAt(21, 26), testing::kRed);
    // If the green draw colour still tinted the texture, this white would read green and the red
    // above black.
    EXPECT_EQ(pixelAt(26, 21), testing::kWhite);
}

}  // namespace
}  // namespace engine
