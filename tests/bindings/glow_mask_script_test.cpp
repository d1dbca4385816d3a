// Glow and Mask from Lua: the factories with and without their flags and cover file, nil for a node with an
// empty box, the sprite methods a glow inherits, and a masked sprite.
#include <gtest/gtest.h>

#include <string>

#include "effects/glow.h"
#include "engine/file_test_support.h"
#include "engine/sprite.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using namespace engine::testing;

// Checks the glow and mask factories from Lua by size, type, position and blend function. The
// fixture saves a red 10 by 6 picture and a green 32 by 32 one, and keeps a sprite of the red one
// in the Lua global s, which serves as the source node for the glows and masks. One chunk makes
// all the results as globals, a table checks them, and the remaining lines use some of them as
// ordinary sprites.
class GlowMaskScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // The sides differ, so a result with width and height swapped would fail the size checks.
        Owned<engine::Image> red(makeImage(Picture(10, 6, kRed)));
        ASSERT_TRUE(red->saveToFile(m_folder.file("red.png")));
        Owned<engine::Image> green(makeImage(Picture(32, 32, kGreen)));
        ASSERT_TRUE(green->saveToFile(m_folder.file("green.png")));
        setGlobal("red", m_folder.file("red.png"));
        setGlobal("green", m_folder.file("green.png"));
        // A created sprite belongs to the autorelease pool; the extra retain keeps s valid for the
        // whole test whatever the pool does.
        ASSERT_EQ(run("s = Sprite:create(red); s:retain()"), "");
    }
    void TearDown() override {
        // Balances the retain in SetUp, and has to run before the base tear-down, while scripts
        // can still be run.
        run("s:release()");
        ScriptTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    TempFolder m_folder;
};

TEST_F(GlowMaskScriptTest, FactoriesGiveGlowsOrNil) {
    // Optional arguments are left out in some calls and given in others, and nil in place of the
    // cover file is accepted. A plain Node has an empty box, so it gives nil both as a glow's
    // source and as the node to mask.
    ASSERT_EQ(run("ring = Glow:glowWithSize(s, 4)\n"
                  "opaque = Glow:glowWithSize(s, 4, true)\n"
                  "warm = Glow:glowWithSizeAndFile(s, nil, 3)\n"
                  "covered = Glow:glowWithSizeAndFile(s, green, 3, true)\n"
                  "cover = Glow:coloredCover(s)\n"
                  "empty = Glow:glowWithSize(Node:create(), 4)\n"
                  "missing = Glow:glowWithSizeAndFile(s, red .. '.none', 3)\n"
                  "masked = Mask:maskedSprite(s, Sprite:create(green))\n"
                  "maskedPre = Mask:maskedSprite(s, Sprite:create(green), true)\n"
                  "noMask = Mask:maskedSprite(Node:create(), Sprite:create(green))"),
              "");
    // A glow adds its size on every side of the 10 by 6 box: size 4 gives 10 + 2 * 4 = 18 by 6 + 2
    // * 4 = 14, and size 3 gives 16 by 12. A coloured cover adds nothing. A masked sprite keeps
    // the source's 10 by 6, although the mask is 32 by 32.
    const struct {
        const char* name;
        const char* type;
        double width, height;
    } cases[] = {
        {"ring", "Glow", 18, 14},    {"opaque", "Glow", 18, 14}, {"warm", "Glow", 16, 12},
        {"covered", "Glow", 16, 12}, {"cover", "Glow", 10, 6},   {"empty", "nil", 0, 0},
        {"missing", "nil", 0, 0},    {"masked", "Sprite", 10, 6}, {"maskedPre", "Sprite", 10, 6},
        {"noMask", "nil", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(std::string("tolua.type(") + c.name + ")"), c.type);
        // Calling getContentSize on nil would be a script error, so the rows for failed factories
        // stop after the type check.
        if (std::string(c.type) == "nil") continue;
        EXPECT_EQ(number(std::string(c.name) + ":getContentSize().width"), c.width);
        EXPECT_EQ(number(std::string(c.name) + ":getContentSize().height"), c.height);
    }
    // A glow sits in the node's space around its box, and is a sprite for everything else.
    EXPECT_EQ(number("ring:getPositionX()"), -4);
    // With no margin the cover starts at the box's own corner, whereas the ring's margin of 4
    // moves it to -4.
    EXPECT_EQ(number("cover:getPositionY()"), 0);
    ASSERT_EQ(run("ring:setColor(Color3B(255, 0, 0)); ring:setGrayscale(true); s:addChild(ring, -1)"), "");
    EXPECT_TRUE(truth("ring:isGrayscale()"));
    EXPECT_EQ(number("ring:getColor().g"), 0);
    // Compares native pointers, so it proves that the ring was really attached to the sprite
    // behind s.
    EXPECT_EQ(object<engine::Node>("ring")->getParent(), object<engine::Node>("s"));
    // The optional third argument of maskedSprite decides the blend: left out it gives straight
    // alpha, and true gives premultiplied.
    EXPECT_EQ(object<engine::Sprite>("masked")->getBlendFunc(), engine::kBlendStraightAlpha);
    EXPECT_EQ(object<engine::Sprite>("maskedPre")->getBlendFunc(), engine::kBlendPremultiplied);
    EXPECT_TRUE(logged("the node's box is empty"));
}

}  // namespace
}  // namespace testing
}  // namespace bindings
