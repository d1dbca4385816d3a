// The effect drivers from Lua: a dispatcher moving a scene node and putting it back, its argument defaults
// and handlers (called with the tag, released when replaced or when it leaves); a delegate binding a curve to
// a node added under a name.
#include <gtest/gtest.h>

#include <string>

#include "effects/vfx_delegate.h"
#include "effects/vfx_dispatcher.h"
#include "effects/vfx_test_support.h"
#include "engine/texture_cache.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

// Writes a small effect file and runs a scene with a node, `hero`, for the effect to move. The
// tests step time with frame(), then compare positions and the list of handler calls. At four
// frames a second, a step of 0.25 s is one effect frame.
class VfxDriversScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        m_folder.image("dot.png", engine::testing::kRed);
        // Four frames a second: "hero" walks from x 10 to x 90 by frame 2, a function key "hit" at frame 1.
        setGlobal("file", m_folder.effect("walk.vfx", "{\"FPS\": 4, \"Layers\": ["
                                                      "{\"curveOnly\": 1, \"servedNodeName\": \"hero\", \"KeyFrames\": "
                                                      "[{\"frame\": 0, \"x\": 10}, {\"frame\": 2, \"x\": 90}]},"
                                                      "{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"hit\","
                                                      " \"KeyFrames\": [1]}]}"));
        // No effect is written under this name, so loading it has to fail.
        setGlobal("missing", m_folder.file("missing.vfx"));
        // Hero starts at x 5, outside the curve's range of 10 to 90, so a restored position cannot
        // be mistaken for one on the curve.
        ASSERT_EQ(run("scene = Scene:create(); Director:getInstance():runWithScene(scene)\n"
                      "hero = Node:create(); hero:setPosition(5, 5); scene:addChild(hero)"),
                  "");
        frame(0);
    }
    // Both drivers keep a static dictionary cache of their own. They are purged along with the
    // textures, so that nothing loaded from this test's folder reaches the next one.
    void TearDown() override {
        ScriptTest::TearDown();
        effects::VfxDispatcher::purgeDictionaryCache();
        effects::VfxDelegate::purgeDictionaryCache();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    effects::testing::EffectFolder m_folder;
};

TEST_F(VfxDriversScriptTest, ADispatcherMovesANodeAndPutsItBack) {
    // The reference is added before the file is loaded, so that the layer serving 'hero' finds its
    // node. The failed second load must leave the first effect usable, because the play that
    // follows still moves hero.
    ASSERT_EQ(run("d = VfxDispatcher:vfxDispatcher(); d:setTag(12); scene:addChild(d)\n"
                  "d:addReference(hero, 'hero')\n"
                  "loaded = d:initWithFileAfterAddReference(file)\n"
                  "failed = d:initWithFileAfterAddReference(missing)\n"
                  "calls = {}\n"
                  "d:registerFunctionHandler('hit', function(tag) calls[#calls + 1] = 'hit ' .. tag end)\n"
                  "d:registerLoopHandler(function(tag) calls[#calls + 1] = 'loop ' .. tag end)\n"
                  "d:setColor(Color3B(1, 2, 3)); d:play()"),
              "");
    EXPECT_EQ(text("tolua.type(d)"), "VfxDispatcher");
    EXPECT_TRUE(truth("loaded and not failed"));
    EXPECT_EQ(number("d:getColor().g"), 2);
    // One effect frame of the two between the keys: halfway from 10 to 90, which is 50.
    frame(0.25f);
    EXPECT_EQ(number("hero:getPositionX()"), 50);
    ASSERT_EQ(run("d:clear()"), "") << "restore defaults to true";
    // clear() without an argument puts hero back where it stood when it was referenced.
    EXPECT_EQ(number("hero:getPositionX()"), 5);
    EXPECT_EQ(text("table.concat(calls, ',')"), "") << "cleared before the key";

    // setAutoRemove with its arguments left out: no auto-remove, no auto-restore.
    ASSERT_EQ(run("d:addReference(hero, 'hero'); d:initWithFileAfterAddReference(file)\n"
                  "d:registerFunctionHandler('hit', function(tag) calls[#calls + 1] = 'hit ' .. tag end)\n"
                  "d:registerLoopHandler(function(tag) calls[#calls + 1] = 'loop ' .. tag end)\n"
                  "d:setAutoRemove(); d:play()"),
              "");
    // Four steps make one second, or four effect frames. That is past the last key at frame 2, so
    // the function key and the end of the loop are both reported.
    for (int i = 0; i < 4; ++i) frame(0.25f);
    EXPECT_EQ(text("table.concat(calls, ',')"), "hit 12,loop 12");
    // With the arguments left out, the finished dispatcher must stay in the scene.
    EXPECT_TRUE(truth("d:getParent() ~= nil"));
    ASSERT_EQ(run("d:clear(true)"), "");
    // Unlike the first clear, this one comes after the curve has ended with auto-restore off, and
    // even clear(true) does not bring x 5 back.
    EXPECT_EQ(number("hero:getPositionX()"), 90) << "without auto-restore the curve's end stays";
    // Hero stands at 90 when it is referenced this time, so 90 and not 5 is the place to restore.
    ASSERT_EQ(run("d:setAutoRemove(true, true); d:addReference(hero, 'hero'); d:initWithFileAfterAddReference(file)\n"
                  "d:play()"),
              "");
    for (int i = 0; i < 4; ++i) frame(0.25f);
    EXPECT_TRUE(truth("d:getParent() == nil")) << "removed itself";
    EXPECT_EQ(number("hero:getPositionX()"), 90) << "restored to where it was referenced";
}

TEST_F(VfxDriversScriptTest, DispatcherHandlersAreReleasedWhenReplacedAndWhenItLeaves) {
    // The counts are relative, so handlers stored before the test do not matter.
    const int before = storedHandlers();
    // Registers 'hit' and the loop handler twice each, and a name that has no function key in the
    // file.
    ASSERT_EQ(run("d = VfxDispatcher:vfxDispatcher(); scene:addChild(d)\n"
                  "d:addReference(hero, 'hero'); d:initWithFileAfterAddReference(file)\n"
                  "d:registerFunctionHandler('hit', function() end)\n"
                  "d:registerFunctionHandler('hit', function() end)\n"
                  "d:registerFunctionHandler('nothing', function() end)\n"
                  "d:registerLoopHandler(function() end); d:registerLoopHandler(function() end)\n"
                  "d:setPaused(true); d:setPaused(false); d:setRepeatForever(); d:setGracefulRelease(true)\n"
                  "d:reset(); d:reserveRelease(); d:clearMotion('hero')"),
              "");
    // Two functions are kept, one for 'hit' and one for the loop. The replaced ones are released,
    // and the one for 'nothing' is not kept.
    EXPECT_EQ(storedHandlers(), before + 2);
    ASSERT_EQ(run("d:unregisterFunctionHandler('hit')"), "");
    EXPECT_EQ(storedHandlers(), before + 1);
    // The loop handler is still registered at this point, and leaving the parent has to release
    // it.
    ASSERT_EQ(run("d:removeFromParentAndCleanup(true)"), "");
    EXPECT_EQ(storedHandlers(), before);
}

TEST_F(VfxDriversScriptTest, ADelegateBindsACurveToANodeAddedUnderItsName) {
    // The walker joins after the file is loaded, and its name 'hero' ties it to the curve. The
    // other node is added without a name and is just a child.
    ASSERT_EQ(run("fx = VfxDelegate:vfxDelegateWithFile(file); fx:setTag(7); scene:addChild(fx)\n"
                  "none = VfxDelegate:vfxDelegateWithFile(missing)\n"
                  "walker = Node:create(); fx:addChild(walker, 'hero')\n"
                  "plain = Node:create(); fx:addChild(plain)\n"
                  "calls = {}\n"
                  "fx:registerFunctionHandler('hit', function(tag) calls[#calls + 1] = 'hit ' .. tag end)\n"
                  "fx:registerLoopHandler(function(tag) calls[#calls + 1] = 'loop ' .. tag end)\n"
                  "fx:setSourcePosition(3, 4); fx:setGracefulRelease(false); fx:play()"),
              "");
    EXPECT_EQ(text("tolua.type(fx)"), "VfxDelegate");
    // A missing file gives nil from the factory; tostring makes that comparable as text.
    EXPECT_EQ(text("tostring(none)"), "nil");
    EXPECT_EQ(number("fx:getSourcePosition().y"), 4);
    EXPECT_EQ(number("fx:getChildrenCount()"), 2);
    // One second again, enough to pass the last key and finish one loop.
    for (int i = 0; i < 4; ++i) frame(0.25f);
    EXPECT_EQ(number("walker:getPositionX()"), 90);
    // Both handlers get the delegate's own tag, 7, and are called once each.
    EXPECT_EQ(text("table.concat(calls, ',')"), "hit 7,loop 7");
    // The good load comes first and the failing one after it, and the walker must still follow the
    // curve when play is called below.
    EXPECT_TRUE(truth("fx:initWithFile(file, 0) and not fx:initWithFile(missing, 1)"));
    ASSERT_EQ(run("fx:play(); fx:reset(); fx:setRepeatForever(); fx:reserveRelease()\n"
                  "fx:unregisterLoopHandler(); fx:unregisterFunctionHandler('hit')"),
              "");
    EXPECT_EQ(number("walker:getPositionX()"), 90) << "bound again by the new load, then jumped to its end";
}

}  // namespace
}  // namespace testing
}  // namespace bindings
