// AniNode from Lua: the factory and the initialiser (nil for a file without entries), new, new_local,
// calling the class and delete, and step moving the sprites of a file written from a description.
#include <gtest/gtest.h>

#include <string>

#include "effects/ani_node.h"
#include "engine/file_test_support.h"
#include "engine/sprite.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "script_test_fixture.h"
#include "tools/keyframe_writer.h"

namespace bindings {
namespace testing {
namespace {

using namespace engine::testing;

// Checks from Lua that a keyframe file becomes a node whose sprites move only when step is called.
// The fixture writes a one-entry description through the keyframe writer, saves the result and
// gives scripts its path, along with a cut-off file and a path with no file. The first test covers
// creation, failure and deletion; the second keeps the native sprite pointer and compares its
// position and rotation after each step.
class KeyframesScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        Owned<engine::Image> image(makeImage(Picture(4, 4, kGreen)));
        const std::string png = m_folder.file("green.png");
        ASSERT_TRUE(image->saveToFile(png));
        std::string xml, error;
        // The description is spliced around the picture's path. Its sprite, named hop, starts at
        // (10, 0), rises to y 100 during the first second and turns to 90 degrees during the next.
        ASSERT_TRUE(tools::writeKeyframeFile(R"({"entries": [{"source": {"name": "hop", "sprite": ")" + png +
                                                 R"(", "x": 10, "y": 0},
            "keyframes": [{"duration": 1, "y": 100}, {"duration": 1, "rotation": 90}]}]})",
                                             xml, error))
            << error;
        m_file = m_folder.file("hop.plist");
        writeFile(m_file, xml);
        // A list that is never closed makes loading fail on the content, a different case from the
        // path with no file.
        writeFile(m_folder.file("broken.plist"), "<plist><array>");
        setGlobal("file", m_file);
        setGlobal("broken", m_folder.file("broken.plist"));
        setGlobal("missing", m_folder.file("missing.plist"));
    }
    void TearDown() override {
        ScriptTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    TempFolder m_folder;
    std::string m_file;
};

TEST_F(KeyframesScriptTest, FactoriesMakeAniNodesOrNil) {
    // The initialiser is tried on objects that already exist: n loads the good file, l the broken
    // one.
    ASSERT_EQ(run("a = AniNode:aniNodeFromFile(file)\n"
                  "n = AniNode:new(); l = AniNode:new_local(); c = AniNode()\n"
                  "none = AniNode:aniNodeFromFile(missing); bad = AniNode:aniNodeFromFile(broken)\n"
                  "init = n:initAniNodeFromFile(file); failed = l:initAniNodeFromFile(broken)"),
              "");
    // The last two rows look at what the initialiser returned: the node on success, nil on
    // failure.
    const struct {
        const char* name;
        const char* type;
    } cases[] = {{"a", "AniNode"},   {"n", "AniNode"},   {"l", "AniNode"},    {"c", "AniNode"},
                 {"none", "nil"},    {"bad", "nil"},     {"init", "AniNode"}, {"failed", "nil"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(std::string("tolua.type(") + c.name + ")"), c.type);
    }
    // Success hands back the very same Lua value, not a second one for the same node.
    EXPECT_TRUE(truth("rawequal(init, n)"));
    EXPECT_EQ(number("a:getChildrenCount()"), 1);
    EXPECT_EQ(number("n:getChildrenCount()"), 1);
    // After the failed initialiser l is still a usable node, only without sprites.
    EXPECT_EQ(number("l:getChildrenCount()"), 0);
    EXPECT_EQ(run("n:delete(); a:delete()"), "");
    // Deleting drops the script's holds, but the pool may still have one; draining it ends the
    // objects, so the next call on n must raise an error.
    engine::AutoreleasePool::shared().drain();
    EXPECT_NE(run("n:step(0.5)").find("destroyed"), std::string::npos);
}

TEST_F(KeyframesScriptTest, StepMovesTheSpritesByTheGivenTime) {
    // The retain keeps the node, and with it the sprite pointer taken below, valid until the
    // release at the end.
    ASSERT_EQ(run("a = AniNode:aniNodeFromFile(file); a:retain()"), "");
    auto* node = object<effects::AniNode>("a");
    ASSERT_NE(node, nullptr);
    engine::Sprite* sprite = node->getSprite("hop");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getPosition(), engine::Point(10, 0));
    // Rows run in order on the same node, so times add up: 0.25 s gives y 25, 1 s gives y 100, 1.5
    // s is halfway through the turn at 45 degrees. The loop adds 2.5 s and ends at 4 s, past the
    // last keyframe, where the final values stay.
    const struct {
        const char* code;
        float y, rotation;
    } table[] = {
        {"a:step(0.25)", 25, 0},
        {"a:step(0.75)", 100, 0},
        {"a:step(0.5)", 100, 45},
        {"for i = 1, 10 do a:step(0.25) end", 100, 90},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.code);
        ASSERT_EQ(run(row.code), "");
        EXPECT_NEAR(sprite->getPositionY(), row.y, 0.01f);
        EXPECT_NEAR(sprite->getRotation(), row.rotation, 0.01f);
        // No keyframe mentions x, so it must keep its starting value in every row.
        EXPECT_NEAR(sprite->getPositionX(), 10, 0.01f);
    }
    // Nothing moves it between steps, not even frames of a running scene.
    ASSERT_EQ(run("a2 = AniNode:aniNodeFromFile(file); scene = Scene:create(); scene:addChild(a2)\n"
                  "Director:getInstance():runWithScene(scene)"),
              "");
    // Together the frames make one second, which would carry y to 100 if the scene drove the
    // animation.
    frame(0.5f);
    frame(0.5f);
    EXPECT_NEAR(object<effects::AniNode>("a2")->getSprite("hop")->getPositionY(), 0, 0.01f);
    EXPECT_EQ(run("a:release()"), "");
}

}  // namespace
}  // namespace testing
}  // namespace bindings
