// Characters from Lua: VeskCharacter composed, played and hit-tested by a script, the catalogue's objects as
// typed values, pieces and food, and layer touch handlers reaching a character's hit test.
#include <gtest/gtest.h>

#include <string>

#include "engine/director.h"
#include "engine/layer.h"
#include "engine/texture_cache.h"
#include "engine/touch_dispatcher.h"
#include "render/character/character_test_support.h"
#include "render/character/vesk_character.h"
#include "render/character/vesk_character_system.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using engine::Color4B;
using engine::testing::Picture;
using render::VeskCharacter;
using render::VeskCharacterSystem;

constexpr int kChairFront = 153;

// The standard content of the character tests: parts "body0".."body4", one 16 x 16 layer each at design (75, 60),
// so that the body upper layer of slot 0 lies at node space x 0-16, y 24-40 when placed untransformed, and the
// effect image whose shadow spans node space (-50, -10) to (50, 10). Besides: a food sheet with one food, a
// piece texture, and the motions "step" (two frames, the second moved 60 to the right) and "still".
class CharacterScriptTest : public ScriptTest, protected render::testing::CharacterContent {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        VeskCharacterSystem::destroyInstance();
        install();
        writeBodyParts();
        writePart("food", Picture(32, 32, Color4B(250, 200, 0, 255)), "apple,5,5,0,0,10,10");
        writePng("pieces/chair.png", Picture(10, 20, Color4B(120, 60, 20, 255)));
        tools::MotionDescription step = framesOf({{"1_body_upper"}, {"1_body_upper"}});
        step.frames[1][0].tx = 60;
        writeMotion("step", step);
        writeMotion("still", framesOf({{"1_body_upper", "chair/front"}}));
    }

    void TearDown() override {
        ScriptTest::TearDown();
        VeskCharacterSystem::destroyInstance();
        // The next test has a new GL context: no texture of this one may stay cached.
        engine::TextureCache::destroyInstance();
        uninstall();
    }

    // `c`, a composed character at (20, 4) playing "step", in the running scene `scene`, drawn once. The view is
    // 64 x 64: the body layer lies at world x 20-36, y 28-44, inside it.
    void runComposedCharacter() {
        ASSERT_EQ(run("c = VeskCharacter:character({x = 20, y = 4})\n"
                      "for slot = 0, 4 do assert(c:setParts(slot, 'body' .. slot)) end\n"
                      "assert(c:createAtlas())\n"
                      "c:setMotion('step')\n"
                      "scene = Scene:create(); scene:addChild(c, 0, 9)\n"
                      "Director:getInstance():runWithScene(scene)"),
                  "");
        frame(0);
        m_character = object<VeskCharacter>("c");
        ASSERT_NE(m_character, nullptr);
    }

    std::string hits(float x, float y) {
        return truth("c:hitTest({x = " + std::to_string(x) + ", y = " + std::to_string(y) + "})") ? "hit" : "miss";
    }

    VeskCharacter* m_character = nullptr;
};

TEST_F(CharacterScriptTest, TheClassesHaveTheirMethodsAndBases) {
    const char* const names[] = {
        "VeskCharacter.character", "VeskCharacter.setMotion", "VeskCharacter.getMotionPlayedCount",
        "VeskCharacter.setParts", "VeskCharacter.createAtlas", "VeskCharacter.setAnimSpeed",
        "VeskCharacter.setFlip",
        "VeskCharacter.setImgPiece", "VeskCharacter.setFoodImg", "VeskCharacter.hitTest",
        "VeskCharacterSystem.sharedSystem", "VeskCharacterSystem.getVeskCharacterPart",
        "VeskCharacterSystem.getDanceInfo", "VeskCharacterSystem.getLayerIdFromName",
        "VeskCharacterSystem.getSharedFoodImage", "VeskCharacterSystem.getStandAloneFoodImage",
        "VeskCharacterSystem.getTrayImage", "VeskCharacterSystem.GetIndexBuffer",
        "VeskCharacterSystem.removeUnusedParts",
        // A character is a node.
        "VeskCharacter.addChild", "VeskCharacter.setPosition", "VeskCharacter.getScaleX", "VeskCharacter.retain",
        "Layer.registerScriptTouchHandler", "Layer.unregisterScriptTouchHandler",
        "ColorLayer.registerScriptTouchHandler",
    };
    for (const char* name : names) EXPECT_EQ(text("type(" + std::string(name) + ")"), "function") << name;
    EXPECT_TRUE(truth("VeskCharacterSystem.addChild == nil"));
}

TEST_F(CharacterScriptTest, AScriptComposesAndPlaysACharacterThatAnswersHitTests) {
    runComposedCharacter();
    EXPECT_EQ(text("tolua.type(c)"), "VeskCharacter");
    EXPECT_TRUE(m_character->isRunning());
    EXPECT_NE(m_character->getAtlas(), nullptr);
    EXPECT_EQ(m_character->getMotionName(), "step");
    ASSERT_EQ(m_character->getQuads().size(), 2u) << "the shadow and the one layer of frame 0";

    // In node space: (8, 30) on the body layer, (0, 5) on the shadow, (-40, 100) inside the hit box on nothing,
    // (100, 30) and (0, 201) outside the box.
    const struct {
        float x, y;
        const char* expected;
    } cases[] = {
        {28, 34, "hit"}, {20, 9, "hit"}, {-20, 104, "miss"}, {120, 34, "miss"}, {20, 205, "miss"},
    };
    for (const auto& c : cases) EXPECT_EQ(hits(c.x, c.y), c.expected) << c.x << "," << c.y;

    // Frame 0 shown again after a whole number of plays: 0.5 s at speed 2 is 24 frames, 12 plays of two.
    ASSERT_EQ(run("c:setAnimSpeed(2)"), "");
    frame(0.25f);
    frame(0.25f);
    EXPECT_EQ(number("c:getMotionPlayedCount()"), 12);
    EXPECT_EQ(hits(28, 34), "hit");
    // One and a half frames later frame 1 is drawn, its layer moved 60 to the right.
    frame(1.0f / 32);
    EXPECT_EQ(hits(28, 34), "miss");
    EXPECT_EQ(hits(88, 34), "hit");

    // A new motion restarts the clock; mirrored, the layer lies left of the feet.
    ASSERT_EQ(run("c:setMotion('still'); c:setFlip(true)"), "");
    EXPECT_EQ(number("c:getMotionPlayedCount()"), 0);
    frame(0);
    EXPECT_LT(number("c:getScaleX()"), 0);
    EXPECT_EQ(hits(12, 34), "hit");
    EXPECT_EQ(hits(28, 34), "miss");
}

TEST_F(CharacterScriptTest, ObjectsKeepTheirTrackingIdWhenPushedAgain) {
    runComposedCharacter();
    const int id = m_character->scriptId();
    EXPECT_GT(id, 0);
    EXPECT_TRUE(truth("rawequal(scene:getChildByTag(9), c)"));
    EXPECT_EQ(text("tolua.type(scene:getChildByTag(9))"), "VeskCharacter");
    EXPECT_EQ(m_character->scriptId(), id);

    ASSERT_EQ(run("sys = VeskCharacterSystem:sharedSystem()\n"
                  "part = sys:getVeskCharacterPart(0, 'body0'); motion = sys:getDanceInfo('step')"),
              "");
    EXPECT_EQ(text("tolua.type(sys)"), "VeskCharacterSystem");
    EXPECT_EQ(text("tolua.type(part)"), "VeskCharacterPart");
    EXPECT_EQ(text("tolua.type(motion)"), "MotionInfo");
    EXPECT_TRUE(truth("rawequal(sys, VeskCharacterSystem:sharedSystem())"));
    EXPECT_TRUE(truth("rawequal(part, sys:getVeskCharacterPart(3, 'body0'))"));
    EXPECT_TRUE(truth("rawequal(motion, sys:getDanceInfo('step'))"));
    EXPECT_EQ(object<render::VeskCharacterPart>("part"), m_character->getSlotPart(0));
    EXPECT_EQ(object<render::MotionInfo>("motion"), m_character->getMotion());
}

TEST_F(CharacterScriptTest, TheCatalogueAnswersScripts) {
    ASSERT_EQ(run("sys = VeskCharacterSystem:sharedSystem()"), "");
    const struct {
        const char* name;
        int id;
    } layers[] = {{"chair/front", kChairFront}, {"", 0}, {"no such layer", 0}, {"effect/shadow", 174},
                  {"1_arm_L_hand", 1}, {"effect/mop2", 181}};
    for (const auto& layer : layers) {
        EXPECT_EQ(number("sys:getLayerIdFromName('" + std::string(layer.name) + "')"), layer.id) << layer.name;
    }

    // The index table as light user data at the catalogue's table.
    pushValueOf("sys:GetIndexBuffer()");
    EXPECT_TRUE(lua_islightuserdata(L, -1));
    EXPECT_EQ(lua_touserdata(L, -1), VeskCharacterSystem::sharedSystem()->getIndices());
    lua_pop(L, 1);

    // Not loaded yet, the food sheet knows no food; the shared image loads it.
    EXPECT_TRUE(truth("sys:getStandAloneFoodImage('apple') == nil"));
    EXPECT_EQ(text("tolua.type(sys:getSharedFoodImage('apple'))"), "Sprite");
    EXPECT_TRUE(truth("rawequal(sys:getSharedFoodImage('apple', nil), sys:getSharedFoodImage('pear'))"));
    EXPECT_EQ(text("tolua.type(sys:getStandAloneFoodImage('apple'))"), "Sprite");
    EXPECT_TRUE(truth("sys:getStandAloneFoodImage('pear') == nil"));
    EXPECT_EQ(text("tolua.type(sys:getTrayImage())"), "Sprite");
    EXPECT_FALSE(truth("rawequal(sys:getTrayImage(), sys:getTrayImage())"));

    // A part nothing holds is dropped, and the script's value of it then finds no object.
    ASSERT_EQ(run("lonely = sys:getVeskCharacterPart(1, 'no such part')"), "");
    EXPECT_EQ(text("tolua.type(lonely)"), "VeskCharacterPart");
    const size_t parts = VeskCharacterSystem::sharedSystem()->partCount();
    ASSERT_EQ(run("sys:removeUnusedParts()"), "");
    EXPECT_LT(VeskCharacterSystem::sharedSystem()->partCount(), parts);
    EXPECT_EQ(object<render::VeskCharacterPart>("lonely"), nullptr);
}

TEST_F(CharacterScriptTest, PiecesAndFoodGoIntoTheAtlas) {
    runComposedCharacter();
    EXPECT_FALSE(truth("c:setParts(6, 'body0')")) << "slot 6 belongs to the node";
    ASSERT_EQ(run("c:setImgPiece('chair/front', 'pieces/chair.png', 5, 20)"), "");
    ASSERT_NE(m_character->getLayerQuad(kChairFront), nullptr);
    EXPECT_EQ(m_character->getPieces().count("chair/front"), 1u);

    ASSERT_EQ(run("food = c:setFoodImg('apple')"), "");
    EXPECT_EQ(text("tolua.type(food)"), "Sprite");
    EXPECT_EQ(m_character->getFoodName(), "apple");
    EXPECT_TRUE(truth("c:setFoodImg('apple') == nil")) << "the same food again draws nothing";
    EXPECT_EQ(text("tolua.type(c:setFoodImg('apple', true))"), "Sprite");
    EXPECT_TRUE(truth("c:setFoodImg('pear') == nil")) << "a food the sheet does not know";
    EXPECT_EQ(m_character->getFoodName(), "pear");

    // The piece is drawn where a motion places layer "chair/front".
    ASSERT_EQ(run("c:setMotion('still')"), "");
    frame(0);
    EXPECT_EQ(m_character->getQuads().size(), 3u);
}

class LayerTouchTest : public CharacterScriptTest {
protected:
    engine::TouchDispatcher* dispatcher() { return engine::Director::getInstance()->getTouchDispatcher(); }
};

TEST_F(LayerTouchTest, ALayersHandlerGetsEveryPhaseInGLCoordinatesAndCanHitTestACharacter) {
    runComposedCharacter();
    ASSERT_EQ(run("events = {}\n"
                  "layer = Layer:create(); scene:addChild(layer)\n"
                  "layer:registerScriptTouchHandler(function(eventType, x, y)\n"
                  "    events[#events + 1] = eventType .. '@' .. x .. ',' .. y ..\n"
                  "        (c:hitTest({x = x, y = y}) and ' on c' or '')\n"
                  "end)"),
              "");
    frame(0);
    // View coordinates count down from the top of the 64-pixel view: view (28, 30) is GL (28, 34).
    dispatcher()->handleTouchesBegin(1, 28, 30);
    {
        const float xs[] = {10}, ys[] = {4};
        const int ids[] = {1};
        dispatcher()->handleTouchesMove(1, ids, xs, ys);
    }
    dispatcher()->handleTouchesEnd(1, 10, 4);
    EXPECT_EQ(text("table.concat(events, ' | ')"), "0@28,34 on c | 1@10,60 | 2@10,60");

    // A second finger's cancel reaches the handler too.
    dispatcher()->handleTouchesBegin(2, 1, 63);
    {
        const float xs[] = {1}, ys[] = {63};
        const int ids[] = {2};
        dispatcher()->handleTouchesCancel(1, ids, xs, ys);
    }
    EXPECT_EQ(text("events[#events - 1] .. ' | ' .. events[#events]"), "0@1,1 | 3@1,1");
}

TEST_F(LayerTouchTest, HandlersAreReleasedWhenReplacedUnregisteredOrTheirLayerDies) {
    ASSERT_EQ(run("scene = Scene:create(); Director:getInstance():runWithScene(scene)\n"
                  "calls = {}; weak = setmetatable({}, {__mode = 'k'})\n"
                  "function handler(name)\n"
                  "    local f = function(eventType) calls[#calls + 1] = name .. eventType end\n"
                  "    weak[f] = name\n"
                  "    return f\n"
                  "end\n"
                  "function held() collectgarbage(); collectgarbage(); local names = {}\n"
                  "    for _, name in pairs(weak) do names[#names + 1] = name end\n"
                  "    table.sort(names); return table.concat(names, ',') end\n"
                  "layer = Layer:create(); scene:addChild(layer)\n"
                  "layer:registerScriptTouchHandler(handler('first'))\n"
                  "layer:registerScriptTouchHandler(handler('second'))"),
              "");
    frame(0);
    EXPECT_EQ(text("held()"), "second");
    EXPECT_TRUE(truth("layer:isTouchEnabled()")) << "registering turns touch on";
    EXPECT_EQ(number("layer:getChildrenCount()"), 0) << "the layer takes touches itself";
    dispatcher()->handleTouchesBegin(1, 10, 10);
    dispatcher()->handleTouchesEnd(1, 10, 10);
    EXPECT_EQ(text("table.concat(calls, ',')"), "second0,second2");

    // Touch off: the handler stays, but gets nothing until touch is on again.
    ASSERT_EQ(run("layer:setTouchEnabled(false); calls = {}"), "");
    EXPECT_FALSE(truth("layer:isTouchEnabled()"));
    dispatcher()->handleTouchesBegin(1, 10, 10);
    dispatcher()->handleTouchesEnd(1, 10, 10);
    EXPECT_EQ(number("#calls"), 0);
    EXPECT_EQ(text("held()"), "second");
    ASSERT_EQ(run("layer:setTouchEnabled(true)"), "");
    dispatcher()->handleTouchesBegin(1, 10, 10);
    dispatcher()->handleTouchesEnd(1, 10, 10);
    EXPECT_EQ(text("table.concat(calls, ',')"), "second0,second2");

    // Unregistered: released, and no longer called.
    ASSERT_EQ(run("layer:unregisterScriptTouchHandler(); calls = {}"), "");
    EXPECT_EQ(text("held()"), "");
    dispatcher()->handleTouchesBegin(1, 10, 10);
    dispatcher()->handleTouchesEnd(1, 10, 10);
    EXPECT_EQ(number("#calls"), 0);

    // A layer off the scene (kept by the script's retain) gets no touches; destroyed, it releases its handler.
    ASSERT_EQ(run("layer:registerScriptTouchHandler(handler('third')); layer:retain(); layer:removeFromParent()"),
              "");
    dispatcher()->handleTouchesBegin(1, 10, 10);
    dispatcher()->handleTouchesEnd(1, 10, 10);
    EXPECT_EQ(number("#calls"), 0);
    EXPECT_EQ(text("held()"), "third");
    ASSERT_EQ(run("layer:release()"), "");
    engine::AutoreleasePool::shared().drain();  // the reference Layer:create autoreleased
    EXPECT_EQ(text("held()"), "");
}

}  // namespace
}  // namespace testing
}  // namespace bindings
