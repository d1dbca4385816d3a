// The script API's contract over the engine classes: every class under its name with its script-side base,
// and wrong arguments to bound methods giving a Lua error or a default, never a crash (this suite runs under
// the sanitizers in CI).
#include <gtest/gtest.h>

#include <string>

#include "engine/file_test_support.h"
#include "engine/image.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

// Both tests are driven by tables: one row for each class and its base, or one row for each call
// and whether it must raise. SetUp defines the Lua helper baseOf that the first test uses.
class EngineApiContractTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // Some calls below fail on purpose, so file popups are off while the tests run. The
        // setting belongs to the shared FileUtils, and TearDown turns it on again.
        engine::FileUtils::getInstance()->setPopupNotify(false);
        // The name of a class's script-side base: the global class table that is its metatable.
        ASSERT_EQ(run("function baseOf(class)\n"
                      "  local base = getmetatable(class)\n"
                      "  for name, value in pairs(_G) do\n"
                      "    if type(value) == 'table' and rawequal(value, base) then return name end\n"
                      "  end\n"
                      "  return 'none'\n"
                      "end"),
                  "");
    }
    void TearDown() override {
        engine::FileUtils::getInstance()->setPopupNotify(true);
        ScriptTest::TearDown();
    }
};

TEST_F(EngineApiContractTest, EveryEngineClassHasItsNameAndItsBase) {
    // Each row names the direct base and not a more distant one: EaseIn must give EaseRateAction,
    // although ActionEase is further up the same chain. Classes at the top of a chain, singletons
    // and plain values such as Color3B have 'none'. The loop visits just these rows, so a newly
    // bound class needs a row of its own.
    const struct {
        const char* name;
        const char* base;
    } classes[] = {
        {"Ref", "none"},
        {"Node", "Ref"},
        {"Scene", "Node"},
        {"Layer", "Node"},
        {"ColorLayer", "Layer"},
        {"Sprite", "Node"},
        {"LabelTTF", "Sprite"},
        {"TextField", "LabelTTF"},
        {"SpriteBatchNode", "Node"},
        {"RenderTexture", "Node"},
        {"ParticleSystem", "Node"},
        {"ParticleSystemQuad", "ParticleSystem"},
        {"Menu", "Layer"},
        {"MenuItem", "Node"},
        {"MenuItemImage", "MenuItem"},
        {"MenuItemLabel", "MenuItem"},
        {"Texture2D", "Ref"},
        {"SpriteFrame", "Ref"},
        {"Animation", "Ref"},
        {"Touch", "Ref"},
        {"Image", "Ref"},
        {"Scheduler", "Ref"},
        {"Action", "Ref"},
        {"FiniteTimeAction", "Action"},
        {"ActionInterval", "FiniteTimeAction"},
        {"ActionInstant", "FiniteTimeAction"},
        {"Sequence", "ActionInterval"},
        {"Spawn", "ActionInterval"},
        {"Repeat", "ActionInterval"},
        {"RepeatForever", "Action"},
        {"DelayTime", "ActionInterval"},
        {"MoveTo", "ActionInterval"},
        {"MoveBy", "ActionInterval"},
        {"ScaleTo", "ActionInterval"},
        {"ScaleBy", "ActionInterval"},
        {"RotateTo", "ActionInterval"},
        {"RotateBy", "ActionInterval"},
        {"FadeTo", "ActionInterval"},
        {"FadeIn", "ActionInterval"},
        {"FadeOut", "ActionInterval"},
        {"TintTo", "ActionInterval"},
        {"Blink", "ActionInterval"},
        {"Animate", "ActionInterval"},
        {"Show", "ActionInstant"},
        {"Hide", "ActionInstant"},
        {"ToggleVisibility", "ActionInstant"},
        {"Place", "ActionInstant"},
        {"RemoveSelf", "ActionInstant"},
        {"CallFunc", "ActionInstant"},
        {"ActionEase", "ActionInterval"},
        {"EaseRateAction", "ActionEase"},
        {"EaseIn", "EaseRateAction"},
        {"EaseOut", "EaseRateAction"},
        {"EaseInOut", "EaseRateAction"},
        {"EaseSineIn", "ActionEase"},
        {"EaseSineOut", "ActionEase"},
        {"EaseSineInOut", "ActionEase"},
        {"EaseExponentialIn", "ActionEase"},
        {"EaseExponentialOut", "ActionEase"},
        {"EaseExponentialInOut", "ActionEase"},
        {"EaseBackIn", "ActionEase"},
        {"EaseBackOut", "ActionEase"},
        {"EaseBackInOut", "ActionEase"},
        {"EaseBounceIn", "ActionEase"},
        {"EaseBounceOut", "ActionEase"},
        {"EaseBounceInOut", "ActionEase"},
        {"Director", "none"},
        {"SpriteFrameCache", "none"},
        {"TextureCache", "none"},
        {"FileUtils", "none"},
        {"UserDefault", "none"},
        {"AudioEngine", "none"},
        {"Color3B", "none"},
        {"Color4B", "none"},
        {"Color4F", "none"},
        {"BlendFunc", "none"},
        {"VeskCharacter", "Node"},
        {"VeskCharacterSystem", "none"},
        {"VeskObject", "Node"},
        {"VeskObjectSystem", "none"},
        {"VeskSimpleObject", "Node"},
        {"VeskSimpleObjectSystem", "none"},
    };
    for (const auto& c : classes) {
        const std::string name = c.name;
        // This check is needed beside the next one. For a name that does not exist,
        // getmetatable(nil) gives nil and baseOf answers 'none', which would match the rows that
        // expect no base.
        EXPECT_EQ(text("type(" + name + ")"), "table") << name;
        // The name is pasted into the Lua text as an identifier, so baseOf receives the class
        // table itself and not a string.
        EXPECT_EQ(text("baseOf(" + name + ")"), c.base) << name;
    }
}

// Each call gets a wrong argument; the result is either a Lua error or the value the conversion gives.
TEST_F(EngineApiContractTest, WrongArgumentsGiveALuaErrorOrTheDefaultsNeverACrash) {
    // Holds the picture for the sprite and the .bmp that one of the cases asks to write; it lasts
    // until the test ends.
    engine::testing::TempFolder folder;
    {
        // 4 x 4 pixels of 4 bytes each, 64 bytes of 255: an opaque white square.
        std::vector<unsigned char> pixels(16 * 4, 255);
        auto* image = new engine::Image();
        ASSERT_TRUE(image->initWithRawData(pixels.data(), 4, 4));
        ASSERT_TRUE(image->saveToFile(folder.file("p.png")));
        // The image was made with new, so its one reference is given back by hand; from here on
        // the saved file is enough.
        image->release();
    }
    setGlobal("png", folder.file("p.png"));
    // Objects from create belong to the autorelease pool, so the ones the cases use are retained
    // to survive the drain below. For stale and staleAction the retain is undone at once, which
    // leaves the pool as their owner; the Lua variables will outlive the objects.
    ASSERT_EQ(run("node = Node:create(); node:retain()\n"
                  "sprite = Sprite:create(png); sprite:retain()\n"
                  "texture = sprite:getTexture()\n"
                  "stale = Node:create(); stale:retain(); stale:release()\n"
                  "staleAction = MoveBy:create(1, {x = 1}); staleAction:retain(); staleAction:release()\n"
                  "item = MenuItem:create(); item:retain()\n"
                  "frame = SpriteFrame:create(texture, {origin = {x = 0, y = 0}, size = {width = 2, height = 2}})\n"
                  "frame:retain()\n"
                  "scene = Scene:create(); scene:retain()\n"
                  "sched = Director:getInstance():getScheduler()\n"
                  "scene:addChild(sprite); Director:getInstance():runWithScene(scene)"),
              "");
    // Runs one frame with no time passing, so the scene is in place before the calls begin.
    frame(0);
    // Destroys stale and staleAction. Without this drain both would still be live objects, and the
    // rows that expect an error for them would run normally.
    engine::AutoreleasePool::shared().drain();

    // kRuns asks for no more than a call without a Lua error; what the call returns, nil or an
    // object, is not looked at.
    enum Outcome { kError, kRuns };
    // The rows share one Lua state and run from top to bottom, so each sees what earlier ones left
    // behind. Nil as an object argument is accepted, while nil as the object itself raises, except
    // for delete. A missing number field reads as 0, but a missing inner table raises: {origin =
    // {x = 1}} has no size. The sprite was added to the scene during the preparation, so adding it
    // again is the case of a child with a parent. 0/0 is NaN, which no range comparison catches by
    // itself.
    const struct {
        const char* call;
        Outcome outcome;
    } cases[] = {
        // nil where an object is expected
        {"node:addChild(nil)", kRuns},
        {"node:addChild(nil, 1, 2)", kRuns},
        {"node:removeChild(nil)", kRuns},
        {"node:reorderChild(nil, 3)", kRuns},
        {"node:runAction(nil)", kRuns},
        {"node:stopAction(nil)", kRuns},
        {"sprite:setTexture(nil)", kRuns},
        {"sprite:setDisplayFrame(nil)", kRuns},
        {"sprite:isFrameDisplayed(nil)", kRuns},
        {"Sprite:createWithTexture(nil)", kRuns},
        {"Sprite:createWithTexture(nil, {origin = {}, size = {}})", kRuns},
        {"Sprite:createWithSpriteFrame(nil)", kRuns},
        {"Repeat:create(nil, 3)", kRuns},
        {"RepeatForever:create(nil)", kRuns},
        {"EaseIn:create(nil, 2)", kRuns},
        {"EaseSineInOut:create(nil)", kRuns},
        {"EaseBounceOut:create(nil)", kRuns},
        {"Animate:create(nil)", kRuns},
        {"Animation:create():addSpriteFrame(nil)", kRuns},
        {"SpriteFrame:create(nil, {origin = {}, size = {}})", kRuns},
        {"SpriteFrameCache:getInstance():addSpriteFrame(nil, 'x')", kRuns},
        {"SpriteFrameCache:getInstance():addSpriteFramesWithFile(png, nil)", kRuns},
        {"MenuItemLabel:create(nil)", kRuns},
        {"MenuItemImage:createWithSprites(nil, nil)", kRuns},
        {"SpriteBatchNode:createWithTexture(nil)", kRuns},
        {"TextureCache:getInstance():removeTexture(nil)", kRuns},
        {"sched:pauseTarget(nil)", kRuns},
        {"sched:isTargetPaused(nil)", kRuns},
        {"sched:unscheduleScriptHandlerWithTarget(1, nil)", kRuns},
        {"Director:getInstance():replaceScene(nil)", kRuns},
        {"scene:addChild(nil)", kRuns},
        {"Node.delete(nil)", kRuns},
        {"Node.getTag(nil)", kError},
        {"Node.addChild(nil, node)", kError},
        {"ParticleSystemQuad:createWithTotalParticles(0)", kRuns},
        // a number or a string where an object is expected
        {"node:addChild(5)", kError},
        {"node:addChild('child')", kError},
        {"node:runAction(3)", kError},
        {"sprite:setTexture(1)", kError},
        {"Animate:create(2)", kError},
        {"Sequence:create(4)", kError},
        {"Menu:createWithItems(5)", kError},
        {"Animation:createWithSpriteFrames({1, 2}, 1)", kError},
        {"Node.setTag(5, 1)", kError},
        {"Color3B.delete(5)", kError},
        // a string (or a table) where a number is expected
        {"node:setTag('seven')", kError},
        {"node:setPosition('a', 'b')", kError},
        {"node:setScale({})", kError},
        {"MoveTo:create('long', {x = 1})", kError},
        {"Blink:create(1, 'often')", kError},
        {"sprite:setOpacity('half')", kError},
        {"RenderTexture:create('big', 2)", kError},
        {"EaseIn:create(MoveBy:create(1, {x = 1}), 'fast')", kError},
        {"AudioEngine:getInstance():setEffectsVolume('loud')", kError},
        // numbers as strings are numbers in Lua
        {"node:setTag('7')", kRuns},
        // a table missing a field: the field reads as 0
        {"node:setPosition({x = 1})", kRuns},
        {"node:setContentSize({})", kRuns},
        {"sprite:setTextureRect({origin = {x = 1}, size = {}})", kRuns},
        {"sprite:setColor({})", kRuns},
        {"MoveTo:create(1, {})", kRuns},
        {"SpriteFrame:create(texture, {origin = {}, size = {}})", kRuns},
        // a table missing an inner table, or not a table at all
        {"sprite:setTextureRect({origin = {x = 1}})", kError},
        {"sprite:setTextureRect(5)", kError},
        {"node:setPosition({x = 'left'})", kError},
        {"sprite:setColor(5)", kError},
        {"ColorLayer:create('red')", kError},
        // a released object's stale value
        {"node:addChild(stale)", kError},
        {"stale:addChild(node)", kError},
        {"node:runAction(staleAction)", kError},
        {"Sequence:create({staleAction})", kError},
        {"Repeat:create(staleAction, 2)", kError},
        {"Node.removeFromParent(stale)", kError},
        {"stale:delete()", kError},
        // a function where none is taken, and none where one is
        {"item:registerScriptTapHandler(nil)", kError},
        {"item:registerScriptTapHandler('tap')", kError},
        {"sched:scheduleScriptFunc(nil, 1)", kError},
        {"CallFunc:create(5)", kError},
        {"node:setTag(function() end)", kError},
        // a node below itself, or a child that has a parent already: refused with a log line
        {"node:addChild(node)", kRuns},
        {"scene:addChild(sprite)", kRuns},
        {"Menu:createWithItems({item, item})", kRuns},
        // out-of-range numbers
        {"Animation:createWithSpriteFrames({frame}, -1)", kRuns},
        {"Animation:createWithSpriteFrames({frame}, 0/0)", kRuns},
        {"Animation:createWithSpriteFrames({frame}, 1, 0)", kRuns},
        {"sprite:runAction(Animate:create(Animation:createWithSpriteFrames({frame}, 1, 0)))", kRuns},
        {"RenderTexture:create(-5, 1e12)", kRuns},
        {"SpriteBatchNode:createWithTexture(texture, 0)", kRuns},
        {"Image():getPixel(-1, 5)", kRuns},
        {"Image():getPixel(0, 0)", kRuns},
        {"Image():saveToFile(png .. '.bmp')", kRuns},
        {"Color3B(1e10, -1e10, 0/0)", kRuns},
        {"BlendFunc(-1, 1e20)", kRuns},
        {"Blink:create(-1, 4)", kRuns},
    };
    for (const auto& c : cases) {
        // run gives the error text, or an empty string when the call succeeds, so one string
        // serves both outcomes.
        const std::string error = run(c.call);
        if (c.outcome == kError) {
            // Just the presence of an error is required; its wording may change. The expectations
            // do not stop the loop, so one run reports every row that disagrees, with its call as
            // the message.
            EXPECT_NE(error, "") << c.call;
        } else {
            EXPECT_EQ(error, "") << c.call;
        }
    }
    // The actions started above run (a zero-loop animation ends at once), and the state is still usable.
    tick(0);
    // Time moves on after the zero step, so actions started by the rows get a real update,
    // including the Animate whose animation was made with 0 loops.
    tick(0.5f);
    // That Animate is the action the table starts on the sprite; it must be finished and removed
    // by now, not left running for ever.
    EXPECT_EQ(number("sprite:numberOfRunningActions()"), 0);
    // The number of children is left open, since the comparison holds for any count. The point is
    // that node still answers after the bad calls; the and/or turns the boolean into the number
    // that number() reads.
    EXPECT_EQ(number("node:getChildrenCount() >= 0 and 1 or 0"), 1);
    // Pairs with the five retains that were still open after the preparation: node, sprite, item,
    // frame and scene. The two stale objects gave theirs back there, and releasing them again
    // would use dead objects.
    ASSERT_EQ(run("node:release(); sprite:release(); item:release(); frame:release(); scene:release()"), "");
}

}  // namespace
}  // namespace testing
}  // namespace bindings
