// Scene transitions from Lua: their factories and class tree, nil without a scene, and a fade and a slide run
// through Director:replaceScene to the scene they lead to.
#include <gtest/gtest.h>

#include <string>

#include "engine/director.h"
#include "engine/transition.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using TransitionScriptTest = ScriptTest;

// Checks what the factories return before any transition runs: the exact Lua type for good
// arguments, nil or an error for bad ones, and the values a transition keeps.
TEST_F(TransitionScriptTest, FactoriesGiveTypedTransitionsOrNil) {
    const struct {
        const char* factory;
        const char* type;
    } cases[] = {
        {"TransitionFade:create(1, Scene:create())", "TransitionFade"},
        {"TransitionFade:create(1, Scene:create(), {r = 255, g = 255, b = 255})", "TransitionFade"},
        {"TransitionSlideInL:create(0.5, Scene:create())", "TransitionSlideInL"},
        {"TransitionSlideInR:create(0.5, Scene:create())", "TransitionSlideInR"},
        {"TransitionSlideInT:create(0.5, Scene:create())", "TransitionSlideInT"},
        {"TransitionSlideInB:create(0.5, Scene:create())", "TransitionSlideInB"},
    };
    // Each expression is evaluated inside tolua.type. The two fades differ in the colour table,
    // which may be left out.
    for (const auto& c : cases) EXPECT_EQ(text("tolua.type(" + std::string(c.factory) + ")"), c.type) << c.factory;

    // Without a scene there is nothing to go to; a value of another kind in its place is a Lua error.
    for (const char* factory : {"TransitionFade:create(1, nil)", "TransitionFade:create(1, nil, {r = 0, g = 0, b = 0})",
                                "TransitionSlideInL:create(1, nil)"}) {
        // An explicit nil is accepted as a scene and gives nil back, with no error.
        EXPECT_TRUE(truth(std::string(factory) + " == nil")) << factory;
    }
    EXPECT_NE(run("TransitionSlideInR:create(1, 'scene')"), "");
    // Leaving the scene out altogether is an error, although an explicit nil is not.
    EXPECT_NE(run("TransitionFade:create(1)"), "");
    // A plain node is refused too: the argument has to be a scene.
    EXPECT_NE(run("TransitionFade:create(1, Node:create())"), "");

    // Transitions are scenes: they reach the scene and node methods.
    EXPECT_EQ(text("type(TransitionSlideInL.getInScene)"), "function");
    EXPECT_EQ(text("type(TransitionFade.addChild)"), "function");
    ASSERT_EQ(run("target = Scene:create(); fade = TransitionFade:create(2, target, {r = 0, g = 255, b = 0})"), "");
    // The getter must give back a value that Lua finds equal to the scene passed in.
    EXPECT_TRUE(truth("fade:getInScene() == target"));
    EXPECT_EQ(number("fade:getDuration()"), 2);
    EXPECT_EQ(object<engine::TransitionFade>("fade")->getFadeColor(), engine::Color3B(0, 255, 0));
}

TEST_F(TransitionScriptTest, ReplaceSceneWithATransitionEndsOnItsScene) {
    // Each kind starts from a newly run first scene, which works because the director is ended at
    // the bottom of the loop.
    for (const char* kind : {"TransitionFade", "TransitionSlideInL", "TransitionSlideInR"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(run("first = Scene:create(); Director:getInstance():runWithScene(first)"), "");
        // A frame of no length lets the director take up the new scene without moving time on.
        frame(0);
        ASSERT_EQ(run(std::string("second = Scene:create()\n"
                                  "Director:getInstance():replaceScene(") + kind + ":create(0.5, second))"),
                  "");
        frame(0);
        // While it lasts, the transition itself is the running scene, and both scenes it joins are
        // running as well.
        EXPECT_EQ(text("tolua.type(Director:getInstance():getRunningScene())"), kind);
        EXPECT_TRUE(truth("first:isRunning() and second:isRunning()"));
        // Two steps of 0.3 s add up to 0.6 s and pass the 0.5 s duration in the second step.
        frame(0.3f);
        frame(0.3f);
        EXPECT_TRUE(truth("Director:getInstance():getRunningScene() == second"));
        // Once the transition is over, the old scene has to be stopped, not just hidden behind the
        // new one.
        EXPECT_TRUE(truth("not first:isRunning() and second:isRunning()"));
        // Ends the director so that the next kind can call runWithScene again.
        engine::Director::getInstance()->end();
    }
}

// Follows the stack through a push and a pop with transitions, the same pair without them, and
// pops with nothing left below.
TEST_F(TransitionScriptTest, PushAndPopWithTransitions) {
    ASSERT_EQ(run("director = Director:getInstance()\n"
                  "first = Scene:create(); director:runWithScene(first)"),
              "");
    frame(0);
    ASSERT_EQ(run("second = Scene:create(); director:pushScene(TransitionFade:create(0.5, second))"), "");
    frame(0);
    // A single step of 0.6 s is enough to finish a 0.5 s transition.
    frame(0.6f);
    EXPECT_TRUE(truth("director:getRunningScene() == second and not first:isRunning()"));
    // The depth leaves out the running scene: 1 while first waits under second, and 0 when first
    // runs alone.
    EXPECT_EQ(number("director:getSceneStackDepth()"), 1);
    // The transition given to popScene leads to first, the scene that waits on the stack.
    ASSERT_EQ(run("director:popScene(TransitionSlideInL:create(0.5, first))"), "");
    frame(0);
    frame(0.6f);
    EXPECT_TRUE(truth("director:getRunningScene() == first and first:isRunning()"));
    EXPECT_EQ(number("director:getSceneStackDepth()"), 0);
    // The script's global has kept the second scene usable after its pop, so it can be pushed
    // again.
    ASSERT_EQ(run("director:pushScene(second)"), "");
    frame(0);
    ASSERT_EQ(run("director:popScene()"), "");
    frame(0);
    EXPECT_TRUE(truth("director:getRunningScene() == first"));
    // Nothing below: nothing happens.
    ASSERT_EQ(run("director:popScene(); director:popScene(TransitionFade:create(1, second))"), "");
    frame(0);
    // Even the transition to second is ignored when the stack is empty, so first keeps running.
    EXPECT_TRUE(truth("director:getRunningScene() == first"));
}

}  // namespace
}  // namespace testing
}  // namespace bindings
