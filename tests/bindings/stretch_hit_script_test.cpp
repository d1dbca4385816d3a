// StretchedSprite, NodeWithHitTest and SpriteWithHitTest from Lua: the factories and their overloads, wrong
// arguments, the quad, colour and blending, and hit tests through the script API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/png_test_support.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using namespace engine::testing;

class StretchHitScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // A 6 x 4 picture whose hit mask marks only the top-left cell.
        Owned<engine::Image> image(makeImage(quadrantPicture(6, 4)));
        m_file = m_folder.file("picture.png");
        ASSERT_TRUE(image->saveToFile(m_file));
        const std::string bytes = readFile(m_file);
        std::vector<unsigned char> png(bytes.begin(), bytes.end());
        insertChunk(png, kPngAfterIhdr, "tEXt", textChunk("VESK_HitTest", "\x01"));
        writeFile(m_file, std::string(png.begin(), png.end()));
        setGlobal("file", m_file);
        setGlobal("missing", m_folder.file("missing.png"));
    }
    void TearDown() override {
        ScriptTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    TempFolder m_folder;
    std::string m_file;
};

TEST_F(StretchHitScriptTest, TheNamesAreFunctions) {
    for (const char* name :
         {"StretchedSprite.getQuad", "StretchedSprite.setBlendFunc", "StretchedSprite.getBlendFunc",
          "StretchedSprite.setFlipX", "StretchedSprite.setFlipY", "StretchedSprite.isFlipX", "StretchedSprite.isFlipY",
          "StretchedSprite.updateColor", "StretchedSprite.setOpacity", "StretchedSprite.getOpacity",
          "StretchedSprite.setColor", "StretchedSprite.getColor", "StretchedSprite.setIsOpacityModifyRGB",
          "StretchedSprite.getIsOpacityModifyRGB", "StretchedSprite.setTexture", "StretchedSprite.getTexture",
          "StretchedSprite.spriteWithTexture", "StretchedSprite.spriteWithFile", "StretchedSprite.setPosition",
          "NodeWithHitTest.hitTestWithFile", "NodeWithHitTest.initWithFile", "NodeWithHitTest.hitTest",
          "NodeWithHitTest.setPosition", "SpriteWithHitTest.spriteWithFile", "SpriteWithHitTest.initWithFile",
          "SpriteWithHitTest.hitTest", "SpriteWithHitTest.setFlipX"}) {
        EXPECT_EQ(text("type(" + std::string(name) + ")"), "function") << name;
    }
}

TEST_F(StretchHitScriptTest, FactoriesAndTheirOverloads) {
    ASSERT_EQ(run("texture = TextureCache:getInstance():addImage(file)"), "");
    struct Case {
        const char* name;
        const char* call;
        double width, height;  // -1: nil
    };
    const Case cases[] = {
        {"texture", "StretchedSprite:spriteWithTexture(texture)", 6, 4},
        {"texture and size", "StretchedSprite:spriteWithTexture(texture, {width = 30, height = 10})", 30, 10},
        {"size without height", "StretchedSprite:spriteWithTexture(texture, {width = 30})", 30, 0},
        {"no texture", "StretchedSprite:spriteWithTexture(nil)", -1, -1},
        {"no texture with a size", "StretchedSprite:spriteWithTexture(nil, {width = 3, height = 3})", -1, -1},
        {"file", "StretchedSprite:spriteWithFile(file)", 6, 4},
        {"file and size", "StretchedSprite:spriteWithFile(file, {width = 12, height = 20})", 12, 20},
        {"missing file", "StretchedSprite:spriteWithFile(missing)", -1, -1},
        {"missing file with a size", "StretchedSprite:spriteWithFile(missing, {width = 3, height = 3})", -1, -1},
        {"no file name", "StretchedSprite:spriteWithFile(nil)", -1, -1},
        {"hit-test node", "NodeWithHitTest:hitTestWithFile(file)", 6, 4},
        {"hit-test node of a missing file", "NodeWithHitTest:hitTestWithFile(missing)", -1, -1},
        {"hit-test node without a name", "NodeWithHitTest:hitTestWithFile(nil)", -1, -1},
        {"hit-test sprite", "SpriteWithHitTest:spriteWithFile(file)", 6, 4},
        {"hit-test sprite of a missing file", "SpriteWithHitTest:spriteWithFile(missing)", -1, -1},
        {"hit-test sprite of a number", "SpriteWithHitTest:spriteWithFile(7)", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(std::string("made = ") + c.call), "");
        if (c.width < 0) {
            EXPECT_EQ(text("type(made)"), "nil");
            continue;
        }
        EXPECT_DOUBLE_EQ(number("made:getContentSize().width"), c.width);
        EXPECT_DOUBLE_EQ(number("made:getContentSize().height"), c.height);
    }
    EXPECT_EQ(text("tolua.type(StretchedSprite:spriteWithFile(file))"), "StretchedSprite");
    // Arguments that fit no form are a Lua error naming the method, not a guess at a form.
    for (const char* call : {"StretchedSprite:spriteWithTexture(texture, 5)",
                             "StretchedSprite:spriteWithTexture(texture, {width = 2, height = 2}, 1)",
                             "StretchedSprite:spriteWithTexture('texture')", "StretchedSprite:spriteWithFile(file, 'big')",
                             "StretchedSprite:spriteWithFile({})", "NodeWithHitTest:hitTestWithFile({})"}) {
        SCOPED_TRACE(call);
        EXPECT_NE(run(std::string("made = ") + call).find("error in function"), std::string::npos);
    }
    EXPECT_EQ(text("tolua.type(NodeWithHitTest:hitTestWithFile(file))"), "NodeWithHitTest");
    EXPECT_EQ(text("tolua.type(SpriteWithHitTest:spriteWithFile(file))"), "SpriteWithHitTest");
}

TEST_F(StretchHitScriptTest, QuadColourAndBlending) {
    ASSERT_EQ(run("s = StretchedSprite:spriteWithFile(file, {width = 30, height = 10})\n"
                  "s:setColor(Color3B(200, 100, 50))\n"
                  "s:setOpacity(51)\n"
                  "q = s:getQuad()"),
              "");
    EXPECT_DOUBLE_EQ(number("q.tr.vertices.x"), 30);
    EXPECT_DOUBLE_EQ(number("q.tr.vertices.y"), 10);
    EXPECT_DOUBLE_EQ(number("q.bl.vertices.x"), 0);
    EXPECT_DOUBLE_EQ(number("q.tl.colors.r"), 40);
    EXPECT_DOUBLE_EQ(number("q.br.colors.a"), 51);
    EXPECT_DOUBLE_EQ(number("s:getColor().r"), 200);
    EXPECT_DOUBLE_EQ(number("s:getOpacity()"), 51);
    EXPECT_TRUE(truth("s:getIsOpacityModifyRGB()"));
    EXPECT_DOUBLE_EQ(number("s:getBlendFunc().src"), GL_ONE);
    ASSERT_EQ(run("s:setFlipX(true)\n"
                  "s:setIsOpacityModifyRGB(false)\n"
                  "s:setBlendFunc(BlendFunc(GL_SRC_ALPHA, GL_ONE))\n"
                  "flipped = s:getQuad()"),
              "");
    EXPECT_TRUE(truth("s:isFlipX()"));
    EXPECT_FALSE(truth("s:isFlipY()"));
    EXPECT_GT(number("flipped.bl.texCoords.u"), number("flipped.br.texCoords.u"));
    EXPECT_FALSE(truth("s:getIsOpacityModifyRGB()"));
    EXPECT_DOUBLE_EQ(number("s:getBlendFunc().dst"), GL_ONE);
    ASSERT_EQ(run("s:setTexture(nil)"), "");
    EXPECT_EQ(text("type(s:getTexture())"), "nil");
}

TEST_F(StretchHitScriptTest, HitTestsFromLua) {
    // The node is centred at (50, 50): its picture spans (47..53, 48..52), the top-left cell around (47..48, 52).
    ASSERT_EQ(run("node = NodeWithHitTest:hitTestWithFile(file)\n"
                  "node:setPosition(50, 50)\n"
                  "sprite = SpriteWithHitTest:spriteWithFile(file)\n"
                  "sprite:setPosition(50, 50)"),
              "");
    EXPECT_TRUE(truth("node:hitTest({x = 47.5, y = 51.5}, false, false)"));
    EXPECT_FALSE(truth("node:hitTest({x = 52.5, y = 51.5}, false, false)"));
    EXPECT_TRUE(truth("node:hitTest({x = 52.5, y = 51.5}, true, false)"));
    EXPECT_FALSE(truth("node:hitTest({x = 80, y = 51.5}, false, false)"));
    EXPECT_TRUE(truth("sprite:hitTest({x = 47.5, y = 51.5})"));
    ASSERT_EQ(run("sprite:setFlipX(true)"), "");
    EXPECT_FALSE(truth("sprite:hitTest({x = 47.5, y = 51.5})"));
    EXPECT_TRUE(truth("sprite:hitTest({x = 52.5, y = 51.5})"));
    // A point table without numbers reads as (0, 0): far outside.
    EXPECT_FALSE(truth("node:hitTest({}, false, false)"));
}

}  // namespace
}  // namespace testing
}  // namespace bindings
