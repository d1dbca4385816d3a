// Effects from Lua: VeskVfx's factory and its defaults, its handlers (called with the tag, released when
// replaced or when the effect leaves the scene, safe when they remove the effect) and its accessors.
#include <gtest/gtest.h>

#include <string>

#include "effects/vfx.h"
#include "effects/vfx_test_support.h"
#include "engine/texture_cache.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

// Runs Lua chunks that build effects from a two-frame timeline, steps the director by hand and
// reads the outcome back from Lua globals and the C++ objects behind them. The fixture publishes
// the globals file, missing and scene, and each test attaches its effects to that running scene so
// that frame() advances them. At 4 FPS a frame(0.25f) moves an effect by one timeline frame, so
// "hit" is due after one step and the end of the timeline after two.
class VfxScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // The image goes into the folder first because the effect written next names it as a
        // layer's picture.
        m_folder.image("dot.png", engine::testing::kRed);
        // Four frames a second: a function key "hit" at frame 1, the timeline ends at frame 2.
        setGlobal("file", m_folder.effect("hit.vfx", "{\"FPS\": 4, \"Layers\": ["
                                                     "{\"fileName\": \"dot.png\", \"KeyFrames\": [{\"frame\": 0},"
                                                     " {\"frame\": 2}]},"
                                                     "{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"hit\","
                                                     " \"KeyFrames\": [1]}]}"));
        setGlobal("missing", m_folder.file("missing.vfx"));
        ASSERT_EQ(run("scene = Scene:create(); Director:getInstance():runWithScene(scene)"), "");
        // A step of zero time lets the new scene start without using up any of an effect's
        // timeline before the test body begins.
        frame(0);
    }
    void TearDown() override {
        ScriptTest::TearDown();
        // The texture cache is a process-wide singleton, so without this the dot.png of one test
        // would still be cached for the next, which writes its own.
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    effects::testing::EffectFolder m_folder;
};

TEST_F(VfxScriptTest, FactoryDefaultsToPlayingAndRemovingItself) {
    // The first flag after the file name starts playback and the second makes the effect remove
    // itself at the end. fx leaves both out, still turns both off, and the missing file must give
    // nil without raising an error.
    ASSERT_EQ(run("fx = VeskVfx:vfxWithFile(file); fx:setTag(12); scene:addChild(fx)\n"
                  "still = VeskVfx:vfxWithFile(file, false, false); scene:addChild(still)\n"
                  "none = VeskVfx:vfxWithFile(missing)\n"
                  "calls = {}\n"
                  "fx:registerFunctionHandler('hit', function(tag) calls[#calls + 1] = 'hit ' .. tag end)\n"
                  "fx:registerLoopHandler(function(tag) calls[#calls + 1] = 'loop ' .. tag end)"),
              "");
    EXPECT_EQ(text("tolua.type(fx)"), "VeskVfx");
    EXPECT_EQ(text("tostring(none)"), "nil");
    // Four steps make one second, twice the half second the timeline lasts. An effect that stayed
    // and looped would report "hit" and "loop" a second time, so the exact string below also shows
    // that it stopped.
    for (int i = 0; i < 4; ++i) frame(0.25f);
    EXPECT_EQ(text("table.concat(calls, ',')"), "hit 12,loop 12");
    EXPECT_FALSE(truth("fx:getParent() ~= nil")) << "removed itself";
    EXPECT_TRUE(truth("still:getParent() ~= nil"));
    // still sat in the same running scene through the same four steps, so frame 0 means it was not
    // playing.
    EXPECT_EQ(number("still:getFrame()"), 0);
    // A failed initWithFile reports false, and the same object can then be loaded again with a
    // good file.
    EXPECT_EQ(text("tostring(still:initWithFile(missing)) .. tostring(still:initWithFile(file, false, false))"),
              "falsetrue");
}

TEST_F(VfxScriptTest, AHandlerMayRemoveTheEffect) {
    // Self-removal is switched off, so only the handler can empty the scene. It drops the parent's
    // reference and Lua's global, then forces a collection, all while the effect is still in the
    // middle of calling it.
    ASSERT_EQ(run("fx = VeskVfx:vfxWithFile(file, true, false); scene:addChild(fx)\n"
                  "fx:registerFunctionHandler('hit', function() fx:removeFromParentAndCleanup(true); fx = nil;"
                  " collectgarbage() end)"),
              "");
    for (int i = 0; i < 4; ++i) frame(0.25f);
    EXPECT_EQ(number("scene:getChildrenCount()"), 0);
    EXPECT_EQ(run("return fx"), "");
}

TEST_F(VfxScriptTest, HandlersAreReleasedWhenReplacedAndWhenTheEffectLeaves) {
    // The assertions compare with this starting count, so handlers stored before the test do not
    // matter.
    const int before = storedHandlers();
    ASSERT_EQ(run("fx = VeskVfx:vfxWithFile(file, false, false); scene:addChild(fx)\n"
                  "fx:registerFunctionHandler('hit', function() end)\n"
                  "fx:registerFunctionHandler('hit', function() end)\n"
                  "fx:registerFunctionHandler('nothing', function() end)\n"
                  "fx:registerLoopHandler(function() end); fx:registerLoopHandler(function() end)"),
              "");
    // Five registrations leave two stored handlers: the second "hit" replaces the first, the
    // second loop handler replaces the first, and "nothing", a name the timeline lacks, stores
    // none.
    EXPECT_EQ(storedHandlers(), before + 2);
    ASSERT_EQ(run("fx:unregisterFunctionHandler('hit')"), "");
    EXPECT_EQ(storedHandlers(), before + 1);
    ASSERT_EQ(run("fx:removeFromParentAndCleanup(true)"), "");
    // The loop handler was not unregistered, so leaving the scene is what releases it.
    EXPECT_EQ(storedHandlers(), before);
}

TEST_F(VfxScriptTest, Accessors) {
    // The setters run before play, reset and reserveRelease, so the values read below must also
    // survive a reset.
    ASSERT_EQ(run("fx = VeskVfx:vfxWithFile(file, false, false); scene:addChild(fx)\n"
                  "fx:setFPS(30); fx:setSourcePosition(12, 34); fx:setColor(Color3B(1, 2, 3))\n"
                  "fx:setFirstDelay(0.5); fx:setSourceRotation(45); fx:setGracefulRelease(true)\n"
                  "fx:setParticleWorld(scene); fx:setRepeatForever(); fx:setPaused(true); fx:setPaused(false)\n"
                  "fx:play(); fx:reset(); fx:reserveRelease()"),
              "");
    EXPECT_EQ(number("fx:getFPS()"), 30);
    EXPECT_EQ(number("fx:getSourcePosition().x"), 12);
    EXPECT_EQ(number("fx:getSourcePosition().y"), 34);
    EXPECT_EQ(number("fx:getColor().b"), 3);
    auto* vfx = object<effects::VeskVfx>("fx");
    ASSERT_NE(vfx, nullptr);
    EXPECT_EQ(vfx->getParticleWorld(), object<engine::Node>("scene"));
    EXPECT_FLOAT_EQ(vfx->getFirstDelay(), 0.5f);
    EXPECT_TRUE(vfx->isRepeatForever());
    EXPECT_TRUE(vfx->isReleasing());
    // The rotation is set on the effect but read from its first wrapper, which shows that the
    // setter passes it on.
    EXPECT_FLOAT_EQ(vfx->getWrappers().at(0)->getRotation(), 45);
}

}  // namespace
}  // namespace testing
}  // namespace bindings
