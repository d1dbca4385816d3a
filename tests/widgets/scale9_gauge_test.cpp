// Nine-slice sprites and gauges read back by pixels (corners keep their size in both modes, the bar follows
// the percentage and the base pixel), the gauge's width rule, and the two gauge actions.
#include <gtest/gtest.h>

#include <string>

#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/gl_test_fixture.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "widgets/button.h"
#include "widgets/scale9_sprite.h"

namespace widgets {
namespace {

using namespace engine::testing;
using engine::Color4B;
using engine::Size;

const Color4B kYellow(255, 255, 0, 255);
const Color4B kCyan(0, 255, 255, 255);
const Color4B kMagenta(255, 0, 255, 255);
const Color4B kGrey(128, 128, 128, 255);

// A 30 x 30 picture cut by the centre (10, 10, 10, 10): one colour per part.
Picture ninePartPicture() {
    Picture picture(30, 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            // Integer division gives cells of ten pixels: x = 25 falls in column 2.
            const int column = x / 10, row = y / 10;  // row 0 is the top
            static const Color4B parts[3][3] = {{kRed, kYellow, kGreen},
                                                {kMagenta, kCyan, kGrey},
                                                {kBlue, kYellow, kWhite}};
            picture.at(x, y) = parts[row][column];
        }
    }
    return picture;
}

// Writes the nine-colour picture to a temporary folder and loads it through the texture cache
// before each test, so that sprites made from the same path are drawn with nearest sampling.
class Scale9GaugeTest : public GLTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the GL calls and the texture upload below need a
        // current context.
        GLTest::SetUp();
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        m_file = m_folder.file("panel.png");
        Owned<engine::Image> image(makeImage(ninePartPicture()));
        ASSERT_TRUE(image->saveToFile(m_file));
        engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(m_file);
        ASSERT_NE(texture, nullptr);
        texture->setAliasTexParameters();  // nearest sampling keeps part borders sharp
    }
    void TearDown() override {
        GLTest::TearDown();
        // The cache is a singleton that outlives the fixture, so it is emptied here to keep this
        // test's textures out of the next one.
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    // Visits the node directly, without running a scene, and reads the whole frame back. Row 0 is
    // the bottom row, so pixel (x, y) is at y * m_width + x.
    std::vector<Color4B> render(engine::Node* node) {
        clear();
        node->visit();
        return readFramebuffer(m_width, m_height);
    }

    TempFolder m_folder;
    std::string m_file;
};

// The nine parts of the picture over a w x h node at the origin: caps of 10, shrunk in proportion when the
// node is smaller than both caps together.
std::function<Color4B(int, int)> ninePartsAt(int w, int h) {
    // For w = 12 the cap is 6, and for w = 50 it stays 10. At exactly 20 the caps meet and there
    // is no middle.
    const float capX = w < 20 ? w / 2.0f : 10, capY = h < 20 ? h / 2.0f : 10;
    // Captures by value, because the returned function outlives w, h and the cap sizes.
    return [=](int x, int y) {
        if (x >= w || y >= h) return kBackground;
        // For w = 35 the left cap covers x 0 to 9 and the right one starts at 25. For w = 12 the
        // split is at 6 and column 1 does not occur.
        const int column = x < capX ? 0 : (x >= w - capX ? 2 : 1);
        const int row = y >= h - capY ? 0 : (y < capY ? 2 : 1);  // row 0 is the top
        static const Color4B parts[3][3] = {{kRed, kYellow, kGreen}, {kMagenta, kCyan, kGrey}, {kBlue, kYellow, kWhite}};
        return parts[row][column];
    };
}

TEST_F(Scale9GaugeTest, CornersKeepTheirSizeAtEverySizeInBothModes) {
    // Chosen for their edges: the picture's own size, a height of 20 where the caps meet, a width
    // of 35 that leaves a partial tile of 5, and 12 x 12 where the caps shrink. One expectation
    // serves both modes because each part has a single flat colour, so stretching and tiling look
    // the same.
    const Size sizes[] = {Size(30, 30), Size(50, 40), Size(64, 20), Size(35, 30), Size(12, 12), Size(60, 64)};
    for (bool stretch : {true, false}) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::string(stretch ? "stretch " : "repeat ") + std::to_string(int(size.width)) + "x" +
                         std::to_string(int(size.height)));
            Scale9Sprite* sprite = Scale9Sprite::spriteWithFile(m_file, 10, 10, 10, 10, stretch);
            ASSERT_NE(sprite, nullptr);
            sprite->setContentSize(size);
            expectPixels(render(sprite), m_width, m_height,
                         ninePartsAt(static_cast<int>(size.width), static_cast<int>(size.height)));
        }
    }
}

// Under OnlyHD a point is two pixels: the slice numbers stay texture pixels of the file, and the picture is
// the Normal one at twice the size.
TEST_F(Scale9GaugeTest, UnderOnlyHDThePictureIsTheNormalOneDoubled) {
    engine::Director* director = engine::Director::getInstance();
    // The context is 128 x 128 pixels and the view created below is 64 x 64 points, which gives
    // two pixels a point. The clear colour belongs to the GL context, so it is set again
    // afterwards.
    SetUpContext(128, 128);
    ASSERT_TRUE(director->setDisplayMode(engine::VeskDisplayMode_OnlyHD));
    engine::GLView::shared()->create(64, 64);
    director->setProjection2D();
    glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
    for (bool stretch : {true, false}) {
        SCOPED_TRACE(stretch ? "stretch" : "repeat");
        Scale9Sprite* sprite = Scale9Sprite::spriteWithFile(m_file, 10, 10, 10, 10, stretch);
        ASSERT_NE(sprite, nullptr);
        engine::TextureCache::getInstance()->addImage(m_file)->setAliasTexParameters();
        sprite->setContentSize(Size(50, 40));
        const auto normal = ninePartsAt(50, 40);
        // Pixels 0 and 1 both map to point 0, so the 50 x 40 node has to cover 100 x 80 pixels
        // with caps of 20.
        expectPixels(render(sprite), m_width, m_height, [&](int x, int y) { return normal(x / 2, y / 2); });
    }
    // The director is shared between tests, so the mode and the 64 x 64 context are put back for
    // those that follow.
    director->setDisplayMode(engine::VeskDisplayMode_Normal);
    SetUpContext(64, 64);
}

TEST_F(Scale9GaugeTest, OpacityDimsEveryPartAndLaterTiles) {
    Scale9Sprite* sprite = Scale9Sprite::spriteWithFile(m_file, 10, 10, 10, 10, false);
    ASSERT_NE(sprite, nullptr);
    // Black at zero opacity leaves the background unchanged whether or not the blending expects
    // premultiplied colours, so the frame check does not depend on that choice.
    sprite->setColor(engine::Color3B{0, 0, 0});
    sprite->setOpacity(0);
    sprite->setContentSize(Size(50, 40));  // new tiles take the stored opacity
    EXPECT_EQ(sprite->getOpacity(), 0);
    expectPixels(render(sprite), m_width, m_height, [](int, int) { return kBackground; });
    EXPECT_EQ(sprite->getBlendFunc(), (engine::BlendFunc{0, 0}));
}

TEST_F(Scale9GaugeTest, FilesThatCannotBeLoadedGiveNoSpriteOrGauge) {
    EXPECT_EQ(Scale9Sprite::spriteWithFile(m_folder.file("missing.png"), 1, 1, 1, 1, true), nullptr);
    EXPECT_EQ(Gauge::gaugeWithFile(m_folder.file("missing.png"), 1, 1, 1, 1, true), nullptr);
    Gauge* gauge = Gauge::gaugeWithFile(m_file, 10, 10, 10, 10, true);
    ASSERT_NE(gauge, nullptr);
    // A failed second initialisation does not keep the earlier contents: the bar from the first
    // file is gone and the gauge has no children.
    EXPECT_FALSE(gauge->initWithFile(m_folder.file("missing.png"), 1, 1, 1, 1, true));
    EXPECT_EQ(gauge->getBar(), nullptr);
    EXPECT_EQ(gauge->getChildrenCount(), 0u);
}

// A button's image file named with slice numbers is a nine-slice sprite of that file; others are sprites.
TEST_F(Scale9GaugeTest, ButtonImagesWithSliceNumbersAreNineSliceSprites) {
    const std::string sliced = m_folder.file("Panel.10.10.10.10.REPEAT.png");
    Owned<engine::Image> image(makeImage(ninePartPicture()));
    ASSERT_TRUE(image->saveToFile(sliced));
    struct Case {
        std::string path;
        bool nineSlice;
    };
    // The mode word is accepted in upper case, as in REPEAT. The last path has valid slice numbers
    // but no file behind it, so it gives no node.
    const Case cases[] = {{sliced, true}, {m_file, false}, {m_folder.file("missing.1.2.3.4.stretch.png"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        engine::Node* node = Button::makeNode(c.path.c_str());
        // A dynamic_cast of a null pointer gives null, so the missing file counts as not
        // nine-slice here, and the next check tells it from a plain sprite.
        EXPECT_EQ(dynamic_cast<Scale9Sprite*>(node) != nullptr, c.nineSlice);
        EXPECT_EQ(node != nullptr, c.path != m_folder.file("missing.1.2.3.4.stretch.png"));
    }
    Scale9Sprite* panel = dynamic_cast<Scale9Sprite*>(Button::makeNode(sliced.c_str()));
    ASSERT_NE(panel, nullptr);
    panel->setContentSize(engine::Size(40, 30));
    const std::vector<Color4B> pixels = render(panel);
    // Nearest sampling was set only for the fixture's own file, so this compares a pixel deep
    // inside the corner, away from the part borders that filtering would blur.
    EXPECT_EQ(pixels[0], kBlue);  // bottom-left corner (row 0 of the read-back is the bottom)
}

TEST_F(Scale9GaugeTest, GaugeBarFollowsThePercentageAndTheBasePixel) {
    struct Case {
        float percentage, base;
        bool ignoreBaseWhenZero;
        int columns;  // drawn from the left edge
    };
    // The width is base + (64 - base) * percentage / 100, and a column is drawn when its centre
    // lies inside. 37% without a base gives 23.68, which covers the centre at 23.5 and so 24
    // columns. With base 20 it gives 36.28, which misses 36.5 and so gives 36.
    const Case cases[] = {
        {0, 0, true, 0},    {37, 0, true, 24},   {100, 0, true, 64},
        {0, 20, true, 0},   {0, 20, false, 20},  {37, 20, true, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.percentage) + "% base " + std::to_string(c.base));
        Gauge* gauge = Gauge::gaugeWithFile(m_file, 10, 10, 10, 10, true);
        ASSERT_NE(gauge, nullptr);
        gauge->setContentSize(Size(64, 30));
        gauge->setIgnoreBaseWhenZero(c.ignoreBaseWhenZero);
        gauge->setBasePixel(c.base);
        gauge->setPercentage(c.percentage);
        const std::vector<Color4B> frame = render(gauge);
        // One row in each band of the 30-high bar: bottom cap, middle and top cap.
        for (int y : {2, 15, 27}) {
            for (int x = 0; x < m_width; ++x) {
                const bool drawn = !near(frame[static_cast<size_t>(y) * m_width + x], kBackground, 1);
                if (drawn != (x < c.columns)) {
                    ADD_FAILURE() << "row " << y << " column " << x << (drawn ? " drawn" : " not drawn");
                    // One failure a row is enough, since a wrong width would otherwise report
                    // every column after it.
                    break;
                }
            }
        }
    }
}

TEST_F(Scale9GaugeTest, BarWidthRule) {
    struct Case {
        float percentage, base;
        bool ignoreBaseWhenZero;
        float width;
    };
    // Width 200 with base 20 at 50% gives 20 + 180 * 0.5 = 110. Percentages are clamped to 0 to
    // 100 first, so 150 gives the full 200, and -50 counts as 0, where the base is ignored too.
    const Case cases[] = {{50, 20, true, 110}, {0, 20, true, 0}, {0, 20, false, 20}, {150, 20, true, 200},
                          {-50, 20, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.percentage) + "%");
        Gauge* gauge = Gauge::gaugeWithFile(m_file, 10, 10, 10, 10, true);
        ASSERT_NE(gauge, nullptr);
        gauge->setContentSize(Size(200, 10));
        EXPECT_EQ(gauge->getBar()->getContentSize(), Size(0, 0));  // an absolute size waits for a percentage
        gauge->setIgnoreBaseWhenZero(c.ignoreBaseWhenZero);
        gauge->setBasePixel(c.base);
        // The percentage is set last, after the size, the flag and the base it is combined with,
        // because this call gives the bar its width.
        gauge->setPercentage(c.percentage);
        EXPECT_EQ(gauge->getBar()->getContentSize(), Size(c.width, 10));
        // Position and anchor at (0, 0) make the bar grow to the right from the gauge's left edge.
        EXPECT_EQ(gauge->getBar()->getPosition(), engine::Point(0, 0));
        EXPECT_EQ(gauge->getBar()->getAnchorPoint(), engine::Point(0, 0));
    }
}

TEST(GaugeTest, GaugeActions) {
    // The actions drive the percentage only: a gauge without a bar will do.
    Gauge* gauge = Gauge::create();
    ASSERT_NE(gauge, nullptr);
    gauge->setContentSize(Size(200, 10));
    gauge->setPercentage(42);
    EXPECT_EQ(gauge->getPercentage(), 42);

    struct ActionCase {
        const char* name;
        float startPercentage;
        // Plain pointers to actions that are all created before the loop. They have to live until
        // their case runs, so the pool is drained only at the end of the test.
        engine::ActionInterval* action;
        float t;
        float expected;
    };
    // A gauge at 100 counts as full and restarts from 0, so halfway to 30 it shows 15 and not 65.
    // At 99.5 the rule does not apply and the action starts from the current value.
    const ActionCase cases[] = {
        {"to 30 from 100 starts at 0", 100, ActionGaugeTo::actionWithDuration(1, 30), 0, 0},
        {"to 30 from 100 halfway", 100, ActionGaugeTo::actionWithDuration(1, 30), 0.5f, 15},
        {"to 30 from 99.5 starts there", 99.5f, ActionGaugeTo::actionWithDuration(1, 30), 0, 99.5f},
        {"to 30 from 99.5 ends at 30", 99.5f, ActionGaugeTo::actionWithDuration(1, 30), 1, 30},
        {"from 20 to 80 halfway", 0, ActionGaugeFromTo::actionWithDuration(1, 20, 80), 0.5f, 50},
        {"reverse of 20 to 80 starts at 80", 0, ActionGaugeFromTo::actionWithDuration(1, 20, 80)->reverse(), 0,
         80},
        {"clone of to 30 carries its target", 50, ActionGaugeTo::actionWithDuration(1, 30)->clone(), 1, 30},
        {"clone of from-to carries both", 0, ActionGaugeFromTo::actionWithDuration(1, 20, 80)->clone(), 0.5f,
         50},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.action, nullptr);
        // The starting percentage must be in place before startWithTarget, which takes the
        // starting point from it. The update is then called directly with a fraction of the
        // duration, so no scheduler is involved.
        gauge->setPercentage(c.startPercentage);
        c.action->startWithTarget(gauge);
        c.action->update(c.t);
        EXPECT_FLOAT_EQ(gauge->getPercentage(), c.expected);
    }
    // Other targets are left alone.
    engine::Node* node = engine::Node::create();
    ActionGaugeTo* to = ActionGaugeTo::actionWithDuration(1, 30);
    // A plain node has no percentage to drive. There is nothing to compare, so the check is that
    // both calls return normally.
    to->startWithTarget(node);
    to->update(1);
    engine::AutoreleasePool::shared().drain();
}

}  // namespace
}  // namespace widgets
