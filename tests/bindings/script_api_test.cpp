// The script API from Lua: its names and class tree, the scene graph, actions and CallFunc, the
// scheduler's script timers, textures, files, settings and labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindings/tolua_runtime.h"
#include "engine/director.h"
#include "engine/file_utils.h"
#include "engine/file_test_support.h"
#include "engine/image.h"
#include "engine/label_ttf.h"
#include "engine/node.h"
#include "engine/texture_cache.h"
#include "engine/user_defaults.h"
#include "script_constants_table.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using engine::AutoreleasePool;

// Exercises the script API by running Lua chunks in a live state and reading the globals they
// leave, so both the calls and the values they return cross the binding. Time moves only when a
// test asks for it, through tick or frame, which makes actions and timers exact to check. Several
// tests compare the number of stored handlers before and after, because a Lua function handed to
// the engine must be let go with the object that owns it. That release waits for the autorelease
// pool to drain, so the order of unscheduling, draining and counting matters.
class ScriptApiTest : public ScriptTest {
protected:
    // A scene with `node` in it, running.
    void runSceneWithNode() {
        // The chunk leaves scene and node as Lua globals, and the tests that call this helper use
        // them by those names.
        ASSERT_EQ(run("scene = Scene:create(); node = Node:create(); scene:addChild(node)\n"
                      "Director:getInstance():runWithScene(scene)"),
                  "");
        // A frame of zero length lets the director take up the scene without moving any action or
        // timer forward. The ASSERT after it returns from this helper alone, not from the test
        // that called it.
        frame(0);
        ASSERT_TRUE(truth("node:isRunning()"));
    }
};

TEST_F(ScriptApiTest, EveryNameTheScriptsUseIsAFunction) {
    const char* const names[] = {
        "Director.getInstance", "Director.getWinSize", "Director.runWithScene", "Director.replaceScene",
        "Director.getRunningScene", "Director.getScheduler", "Director.getTotalFrames",
        "Scene.create", "Layer.create", "ColorLayer.create", "Node.create",
        "Node.addChild", "Node.removeChild", "Node.removeFromParent", "Node.setPosition", "Node.getPosition",
        "Node.setScale", "Node.setRotation", "Node.setVisible", "Node.setAnchorPoint", "Node.setContentSize",
        "Node.getContentSize", "Node.runAction", "Node.stopAllActions", "Node.getChildrenCount", "Node.getTag",
        "Node.setTag", "Node.getChildByTag",
        "Sprite.create", "Sprite.setColor", "Sprite.setOpacity", "Sprite.setFlipX", "Sprite.setFlipY",
        "LabelTTF.create", "LabelTTF.setString",
        "MoveTo.create", "MoveBy.create", "ScaleTo.create", "RotateBy.create", "FadeIn.create", "FadeOut.create",
        "DelayTime.create", "Sequence.create", "Spawn.create", "RepeatForever.create", "CallFunc.create",
        "TextureCache.getInstance", "TextureCache.addImage", "TextureCache.removeUnusedTextures",
        "FileUtils.getInstance", "FileUtils.fullPathForFilename", "FileUtils.getWritablePath",
        "FileUtils.isFileExist",
        "UserDefault.getInstance", "UserDefault.getStringForKey", "UserDefault.setStringForKey",
        "UserDefault.getIntegerForKey", "UserDefault.setIntegerForKey", "UserDefault.getBoolForKey",
        "UserDefault.setBoolForKey", "UserDefault.flush",
        "Scheduler.scheduleScriptFunc", "Scheduler.unscheduleScriptEntry",
        "Scheduler.scheduleScriptHandlerWithTarget", "Scheduler.unscheduleScriptHandlerWithTarget",
    };
    // A missing method gives "nil" here instead of an error, and the streamed name tells which
    // entry failed.
    for (const char* name : names) EXPECT_EQ(text("type(" + std::string(name) + ")"), "function") << name;
}

TEST_F(ScriptApiTest, DerivedClassesReachTheMethodsOfTheirBases) {
    const struct {
        const char* cls;
        const char* inherited;
    } cases[] = {
        {"Scene", "addChild"},      {"Layer", "runAction"},     {"ColorLayer", "getTag"},
        {"Sprite", "setPosition"},  {"LabelTTF", "setFlipX"},   {"LabelTTF", "getChildByTag"},
        {"MoveTo", "getDuration"},  {"Sequence", "setTag"},     {"CallFunc", "isDone"},
        {"RepeatForever", "getTag"}, {"Scheduler", "retain"},   {"Texture2D", "getReferenceCount"},
    };
    for (const auto& c : cases) {
        const std::string expression = std::string(c.cls) + "." + c.inherited;
        EXPECT_EQ(text("type(" + expression + ")"), "function") << expression;
        // The lookup above follows the metatables, while rawget looks in the class table alone.
        // Together they show that the method comes from a base and is not a copy: LabelTTF has no
        // getChildByTag of its own, yet the name resolves.
        EXPECT_TRUE(truth("rawget(" + std::string(c.cls) + ", '" + c.inherited + "') == nil")) << expression;
    }
    // A derived object is accepted where the base is expected.
    ASSERT_EQ(run("layer = ColorLayer:create({r = 0, g = 0, b = 0}); layer:addChild(Sprite:create(), 1, 2)"), "");
    // The child was added with a z order and a tag, so this also covers the longest form of
    // addChild on a derived parent.
    EXPECT_EQ(number("layer:getChildrenCount()"), 1);
}

TEST_F(ScriptApiTest, ConstantsAreGlobalNumbers) {
    // The expected values come from the same table for every name, so a new constant is covered
    // here as soon as it is in that table.
    for (const auto& constant : kScriptConstants) EXPECT_EQ(number(constant.name), constant.value) << constant.name;
}

TEST_F(ScriptApiTest, NodesBuildATreeThatLuaReadsBack) {
    ASSERT_EQ(run("root = Node:create()\n"
                  "a = Node:create(); b = Node:create(); c = Node:create()\n"
                  "root:addChild(a)\n"
                  "root:addChild(b, 5)\n"
                  "root:addChild(c, -1, 30)\n"
                  "c:setScale(2); c:setRotation(45); c:setVisible(false); c:setAnchorPoint({x = 0.5, y = 1})\n"
                  "c:setContentSize({width = 8, height = 9}); c:setPosition(3, 4)"),
              "");
    EXPECT_EQ(number("root:getChildrenCount()"), 3);
    // rawequal skips any equality metamethod, so this holds only if the lookup by tag returns the
    // very userdata that Node:create gave, not a second wrapper for the same object.
    EXPECT_TRUE(truth("rawequal(root:getChildByTag(30), c)"));
    EXPECT_EQ(number("b:getZOrder()"), 5);
    // Two values are checked in one number: a scale of 2 gives 200 and the rotation adds 45.
    EXPECT_EQ(number("c:getScale() * 100 + c:getRotation()"), 245);
    EXPECT_FALSE(truth("c:isVisible()"));
    EXPECT_EQ(text("c:getAnchorPoint().x .. ',' .. c:getAnchorPoint().y"), "0.5,1");
    EXPECT_EQ(text("c:getContentSize().width .. 'x' .. c:getContentSize().height"), "8x9");
    // The position is read through getPositionLua, whose result is one table with x and y, like
    // the tables for anchor point and content size.
    EXPECT_EQ(text("c:getPositionLua().x .. ',' .. c:getPositionLua().y"), "3,4");

    // One child is removed by its parent and one removes itself, so a is the only one left. Its
    // tag is set afterwards, so the lookup by 11 must see the new tag and not one from the time it
    // was added.
    ASSERT_EQ(run("root:removeChild(b); c:removeFromParent(); a:setTag(11)"), "");
    EXPECT_EQ(number("root:getChildrenCount()"), 1);
    EXPECT_EQ(number("root:getChildByTag(11):getTag()"), 11);
    // No parent holds c any more, but the pool has not been drained since, so the object is still
    // there to be asked.
    EXPECT_TRUE(truth("c:getParent() == nil"));
}

TEST_F(ScriptApiTest, DirectorRunsTheScenesScriptsGiveIt) {
    // Each call pushes the director again, and both must give the same Lua value.
    EXPECT_TRUE(truth("rawequal(Director:getInstance(), Director:getInstance())"));
    EXPECT_EQ(text("Director:getInstance():getWinSize().width .. 'x' .. Director:getInstance():getWinSize().height"),
              "64x64");
    // This has to come before the helper, which starts a scene.
    EXPECT_TRUE(truth("Director:getInstance():getRunningScene() == nil"));
    runSceneWithNode();
    EXPECT_TRUE(truth("rawequal(Director:getInstance():getRunningScene(), scene)"));
    // The absolute number depends on the frames run so far, so only the step of one per frame is
    // checked.
    const double frames = number("Director:getInstance():getTotalFrames()");
    frame(0.1f);
    EXPECT_EQ(number("Director:getInstance():getTotalFrames()"), frames + 1);
    ASSERT_EQ(run("second = Scene:create(); Director:getInstance():replaceScene(second)"), "");
    // The replacement is checked after the next frame, which is when scripts may rely on the new
    // scene being the running one.
    frame(0.1f);
    EXPECT_TRUE(truth("rawequal(Director:getInstance():getRunningScene(), second)"));
}

TEST_F(ScriptApiTest, ActionsRunAsTheSchedulerTicks) {
    runSceneWithNode();
    ASSERT_EQ(run("node:runAction(MoveTo:create(1, {x = 10, y = 20}))\n"
                  "node:runAction(RotateBy:create(1, 90))"),
              "");
    EXPECT_EQ(number("node:numberOfRunningActions()"), 2);
    // A tick of zero gives the new actions their first step while no time passes, so the ticks
    // that follow count from the start of the action.
    tick(0);
    tick(0.5f);
    // Half of the one second has passed, so the node is halfway from (0, 0) to (10, 20), at (5,
    // 10).
    EXPECT_EQ(text("node:getPositionLua().x .. ',' .. node:getPositionLua().y"), "5,10");
    tick(0.5f);
    EXPECT_EQ(text("node:getPositionLua().x .. ',' .. node:getPositionLua().y"), "10,20");
    EXPECT_EQ(number("node:getRotation()"), 90);
    // Actions that reach their end are taken off the node without any call from the script.
    EXPECT_EQ(number("node:numberOfRunningActions()"), 0);

    ASSERT_EQ(run("node:runAction(RepeatForever:create(Sequence:create({ScaleTo:create(0.5, 2), ScaleTo:create(0.5, 1)})))"),
              "");
    tick(0);
    tick(0.5f);
    // The first half second ends the first ScaleTo at 2, and the next one ends the second at 1,
    // which completes one round of the sequence.
    EXPECT_EQ(number("node:getScale()"), 2);
    tick(0.5f);
    EXPECT_EQ(number("node:getScale()"), 1);
    // An endless repeat does not finish by itself, so it must be stopped for the count to return
    // to 0.
    ASSERT_EQ(run("node:stopAllActions()"), "");
    EXPECT_EQ(number("node:numberOfRunningActions()"), 0);
}

TEST_F(ScriptApiTest, FactoriesMakeTheActionsTheyAreNamedFor) {
    const struct {
        const char* factory;
        const char* type;
    } cases[] = {
        {"MoveTo:create(1, {x = 1, y = 1})", "MoveTo"},
        {"MoveBy:create(1, {x = 1, y = 1})", "MoveBy"},
        {"ScaleTo:create(1, 2)", "ScaleTo"},
        {"ScaleTo:create(1, 2, 3)", "ScaleTo"},
        {"RotateBy:create(1, 30)", "RotateBy"},
        {"FadeIn:create(1)", "FadeIn"},
        {"FadeOut:create(1)", "FadeOut"},
        {"DelayTime:create(1)", "DelayTime"},
        {"Sequence:create({DelayTime:create(1)})", "Sequence"},
        {"Spawn:create({FadeIn:create(1), MoveBy:create(2, {x = 1})})", "Spawn"},
        {"RepeatForever:create(DelayTime:create(1))", "RepeatForever"},
        {"CallFunc:create(function() end)", "CallFunc"},
        {"MoveBy:create(1, {x = 1}):reverse()", "MoveBy"},
        {"Sequence:create({})", "nil"},
    };
    // tolua.type names the class under which the value was pushed, so a factory that pushed its
    // result as a base class would fail. The empty sequence has nothing to run and gives nil.
    for (const auto& c : cases) EXPECT_EQ(text("tolua.type(" + std::string(c.factory) + ")"), c.type) << c.factory;
    // A spawn runs its actions side by side and lasts as long as the longest: the larger of 1 and
    // 2.
    EXPECT_EQ(number("Spawn:create({FadeIn:create(1), MoveBy:create(2, {x = 1})}):getDuration()"), 2);

    // The element 5 is not an action, and the error must name the type that was expected so the
    // script's author can find the mistake.
    const std::string notAnAction = run("Sequence:create({DelayTime:create(1), 5})");
    EXPECT_NE(notAnAction.find("FiniteTimeAction"), std::string::npos) << notAnAction;
    // An endless action has no end, so a sequence that contained it could not reach its next step.
    // It is refused with an error when the sequence is made.
    EXPECT_NE(run("Sequence:create({RepeatForever:create(DelayTime:create(1))})"), "");
    // An instant action is refused as well, while the DelayTime in the table above is accepted in
    // the same place.
    EXPECT_NE(run("RepeatForever:create(CallFunc:create(function() end))"), "");
}

TEST_F(ScriptApiTest, CallFuncCallsTheFunctionWithItsNodeAndReleasesItWithTheAction) {
    runSceneWithNode();
    // The baseline must be read before the chunk runs, because CallFunc:create stores its function
    // at once and not when the action is first called.
    const int handlersBefore = storedHandlers();
    ASSERT_EQ(run("calls = 0\n"
                  "node:setTag(9)\n"
                  "node:runAction(Sequence:create({MoveBy:create(0.5, {x = 4}), CallFunc:create(function(target)\n"
                  "  calls = calls + 1; tag = target:getTag(); same = rawequal(target, node)\n"
                  "end)}))"),
              "");
    EXPECT_EQ(storedHandlers(), handlersBefore + 1);
    // The move lasts 0.5 seconds. The first two ticks bring it to 0.25, where the function must
    // not have run yet. The next one completes the move, and the extra 0.1 takes the sequence
    // safely past the call.
    tick(0);
    tick(0.25f);
    EXPECT_EQ(number("calls"), 0);
    tick(0.25f);
    tick(0.1f);
    // Exactly one call is expected, although ticks went on after the move had ended.
    EXPECT_EQ(number("calls"), 1);
    // The function receives the node the sequence runs on, and the next check shows it is the same
    // Lua value as the global node.
    EXPECT_EQ(number("tag"), 9);
    EXPECT_TRUE(truth("same"));
    AutoreleasePool::shared().drain();  // the finished sequence goes, and with it the CallFunc
    EXPECT_EQ(storedHandlers(), handlersBefore);
}

TEST_F(ScriptApiTest, AnErrorInACallFuncGoesToTheHostsErrorHandler) {
    runSceneWithNode();
    ASSERT_EQ(run("node:runAction(CallFunc:create(function() error('boom in callback') end))"), "");
    // Clearing the log first makes sure that a match below comes from this callback and not from
    // an earlier message.
    m_log.clear();
    // A CallFunc takes no time, so a tick of zero is enough to run it.
    tick(0);
    EXPECT_TRUE(logged("boom in callback"));
    // The error stays inside the callback: the state still runs chunks and the scene goes on.
    EXPECT_TRUE(truth("node:isRunning()"));
}

TEST_F(ScriptApiTest, ScriptEntriesCallTheirFunctionUntilUnscheduled) {
    const int handlersBefore = storedHandlers();
    ASSERT_EQ(run("sched = Director:getInstance():getScheduler()\n"
                  "times = {}\n"
                  "entry = sched:scheduleScriptFunc(function(dt) times[#times + 1] = dt end, 0, false)"),
              "");
    // A positive id marks a successful registration, as 0 is the answer when nothing was
    // scheduled.
    EXPECT_GT(number("entry"), 0);
    tick(0.25f);
    tick(0.25f);
    // An interval of 0 asks for a call on every tick. The first tick starts the timer and reports
    // 0, and the second reports the 0.25 that passed, so two ticks give two entries but not twice
    // 0.25.
    EXPECT_EQ(text("table.concat(times, ',')"), "0,0.25");
    ASSERT_EQ(run("sched:unscheduleScriptEntry(entry)"), "");
    tick(0.25f);
    tick(0.25f);
    // The list still has its two entries after two further ticks, so the function is no longer
    // called even before its handler is released.
    EXPECT_EQ(number("#times"), 2);
    AutoreleasePool::shared().drain();  // the removed entry goes, and with it its handler
    EXPECT_EQ(storedHandlers(), handlersBefore);

    ASSERT_EQ(run("second = sched:scheduleScriptFunc(function() end, 1)"), "");
    // The first entry is gone by now, yet the new id is larger: ids are not reused here, so an old
    // id kept by a script cannot hit the new timer.
    EXPECT_GT(number("second"), number("entry"));
    // The scheduler belongs to the shared director, so the second timer is removed and not left
    // for later ticks.
    ASSERT_EQ(run("sched:unscheduleScriptEntry(second)"), "");
}

TEST_F(ScriptApiTest, TargetTimersCallTheirFunctionWithTheTarget) {
    const int handlersBefore = storedHandlers();
    // The target has no parent to hold it, so the script retains it and releases it at the end.
    // The callback stores false when it gets another object, and otherwise the time step. A step
    // of 0 counts as true in Lua, so it is stored as a number.
    ASSERT_EQ(run("sched = Director:getInstance():getScheduler()\n"
                  "target = Node:create(); target:retain()\n"
                  "got = {}\n"
                  "handler = sched:scheduleScriptHandlerWithTarget(function(t, dt)\n"
                  "  got[#got + 1] = rawequal(t, target) and dt\n"
                  "end, target, 0, false)"),
              "");
    EXPECT_GT(number("handler"), 0);
    tick(0.5f);
    tick(0.5f);
    // tostring turns a stored false or a missing entry into readable text, where joining it
    // directly would raise an error. As with the plain entries, the first call reports 0.
    EXPECT_EQ(text("tostring(got[1]) .. ',' .. tostring(got[2])"), "0,0.5");
    // The handler and the target are both needed to name this timer, unlike a plain entry, which
    // goes by its id.
    ASSERT_EQ(run("sched:unscheduleScriptHandlerWithTarget(handler, target)"), "");
    tick(0.5f);
    EXPECT_EQ(number("#got"), 2);

    // A call without its object fails before the function is stored as a handler.
    const std::string noObject = run("Scheduler.scheduleScriptFunc(nil, function() end, 1)");
    // The function is called with a dot and nil in place of the scheduler, so the object itself is
    // argument 1 in the message.
    EXPECT_NE(noObject.find("argument #1"), std::string::npos) << noObject;
    // The one handler above the baseline is that of the timer just removed. The pool has not been
    // drained since, so it is still stored, and the failed call has added none.
    EXPECT_EQ(storedHandlers(), handlersBefore + 1);

    // Nothing to schedule without a target: no handler is kept for it.
    EXPECT_EQ(number("sched:scheduleScriptHandlerWithTarget(function() end, nil, 0)"), 0);
    // The refused timer returned 0, and the function passed to it must not stay stored either.
    EXPECT_EQ(storedHandlers(), handlersBefore + 1);
    // This balances the retain in the first chunk.
    ASSERT_EQ(run("target:release()"), "");
}

// Adds a temporary folder for tests that touch files, visible to scripts as the global folder. It
// also keeps the file settings it changes from reaching other tests.
class ResourceScriptTest : public ScriptApiTest {
protected:
    // The base comes first because the Lua state must exist before a global can be set in it. The
    // writable path is saved here for the teardown. The popups are turned off since some tests ask
    // for files that do not exist.
    void SetUp() override {
        ScriptApiTest::SetUp();
        m_previousWritable = engine::FileUtils::getInstance()->getWritablePath();
        engine::FileUtils::getInstance()->setPopupNotify(false);
        setGlobal("folder", m_folder.path());
    }
    // The file utilities are shared, so the saved path goes back before the temporary folder is
    // destroyed together with the fixture.
    void TearDown() override {
        engine::FileUtils::getInstance()->setWritablePath(m_previousWritable);
        engine::FileUtils::getInstance()->setPopupNotify(true);
        ScriptApiTest::TearDown();
    }

    // Writes an image of one even colour and returns its full path. The checks are EXPECT because
    // an ASSERT cannot be used in a function that returns a value.
    std::string savePng(const std::string& name, int width, int height) {
        // Four bytes per pixel: a 4 by 2 image needs 32.
        std::vector<unsigned char> pixels(static_cast<size_t>(width * height * 4), 200);
        auto* image = new engine::Image();
        EXPECT_TRUE(image->initWithRawData(pixels.data(), width, height));
        EXPECT_TRUE(image->saveToFile(m_folder.file(name)));
        // The image was made with new and is not in the pool, so this release ends it.
        image->release();
        return m_folder.file(name);
    }

    engine::testing::TempFolder m_folder;
    std::string m_previousWritable;
};

TEST_F(ResourceScriptTest, SpritesAndTexturesComeFromImageFiles) {
    savePng("tile.png", 4, 2);
    ASSERT_EQ(run("sprite = Sprite:create(folder .. '/tile.png')\n"
                  "texture = TextureCache:getInstance():addImage(folder .. '/tile.png')"),
              "");
    EXPECT_EQ(text("sprite:getContentSize().width .. 'x' .. sprite:getContentSize().height"), "4x2");
    // The sprite loaded the file first, and addImage for the same path returns the texture already
    // in the cache, as the same Lua value.
    EXPECT_TRUE(truth("rawequal(sprite:getTexture(), texture)"));
    EXPECT_EQ(number("texture:getPixelsWide()"), 4);
    ASSERT_EQ(run("sprite:setFlipX(true); sprite:setFlipY(true); sprite:setColor({r = 1, g = 2, b = 3})"), "");
    EXPECT_TRUE(truth("sprite:isFlipX() and sprite:isFlipY()"));

    // A missing file gives nil from both factories and no script error, so scripts can test for
    // it.
    EXPECT_TRUE(truth("Sprite:create(folder .. '/missing.png') == nil"));
    EXPECT_TRUE(truth("TextureCache:getInstance():addImage(folder .. '/missing.png') == nil"));

    // Once nothing uses the texture, the cache lets it go and its value is a destroyed object.
    AutoreleasePool::shared().drain();
    ASSERT_EQ(run("TextureCache:getInstance():removeUnusedTextures()"), "");
    // The Lua globals do not keep their objects alive. The drain ends the sprite, the cache then
    // drops the texture, and the value left in Lua must raise an error instead of reaching freed
    // memory.
    const std::string error = run("texture:getPixelsWide()");
    EXPECT_NE(error.find("destroyed Texture2D"), std::string::npos) << error;
}

TEST_F(ResourceScriptTest, UserDefaultsRoundTripThroughTheWritableFolder) {
    // The folder is set before the first access, so the settings are written to the temporary
    // folder and not to the user's own.
    engine::FileUtils::getInstance()->setWritablePath(m_folder.path());
    ASSERT_EQ(run("ud = UserDefault:getInstance()\n"
                  "ud:setStringForKey('name', 'Mira')\n"
                  "ud:setIntegerForKey('coins', 1250)\n"
                  "ud:setBoolForKey('sound', true)\n"
                  "flushed = ud:flush()"),
              "");
    EXPECT_TRUE(truth("flushed"));
    // The path was given without a slash at its end and comes back with one, so file names can be
    // appended to it directly.
    EXPECT_EQ(text("FileUtils:getInstance():getWritablePath()"), m_folder.path() + "/");
    EXPECT_TRUE(truth("FileUtils:getInstance():isFileExist(folder .. '/UserDefault.xml')"));
    EXPECT_FALSE(truth("FileUtils:getInstance():isFileExist(folder .. '/nothing.xml')"));

    // Another writable folder has other settings; coming back reads the file written above.
    engine::testing::TempFolder other;
    engine::FileUtils::getInstance()->setWritablePath(other.path());
    // The same ud value now answers for the other folder, so the stored name is not found and the
    // default is returned.
    EXPECT_EQ(text("ud:getStringForKey('name', 'nobody')"), "nobody");
    // Without a default, a missing integer reads as 0.
    EXPECT_EQ(number("ud:getIntegerForKey('coins')"), 0);
    engine::FileUtils::getInstance()->setWritablePath(m_folder.path());
    EXPECT_EQ(text("ud:getStringForKey('name')"), "Mira");
    // The stored value wins over the default of 3.
    EXPECT_EQ(number("ud:getIntegerForKey('coins', 3)"), 1250);
    EXPECT_TRUE(truth("ud:getBoolForKey('sound')"));
    // A missing flag is false unless the script gives a default, as the next line does.
    EXPECT_FALSE(truth("ud:getBoolForKey('music')"));
    EXPECT_TRUE(truth("ud:getBoolForKey('music', true)"));
}

TEST_F(ScriptApiTest, LabelsShowTheTextScriptsGiveThem) {
    ASSERT_EQ(run("label = LabelTTF:create('Hello', 'DejaVu Sans', 16)"), "");
    // This is an ASSERT because everything below calls methods on the label.
    ASSERT_EQ(text("tolua.type(label)"), "LabelTTF");
    EXPECT_EQ(text("label:getString()"), "Hello");
    // Widths depend on the font, so the test keeps this one and only requires that the longer text
    // is wider.
    const double width = number("label:getContentSize().width");
    EXPECT_GT(width, 0);
    ASSERT_EQ(run("label:setString('Hello, world'); label:setPosition(10, 10); label:setColor({r = 255, g = 0, b = 0})"),
              "");
    EXPECT_EQ(text("label:getString()"), "Hello, world");
    EXPECT_GT(number("label:getContentSize().width"), width);

    ASSERT_EQ(run("boxed = LabelTTF:create('Hi', 'DejaVu Sans', 16, {width = 100, height = 40}, 1, 2)"), "");
    // Both alignments are checked in one number: horizontal 1 gives 10 and vertical 2 makes it 12.
    EXPECT_EQ(number("boxed:getHorizontalAlignment() * 10 + boxed:getVerticalAlignment()"), 12);
    EXPECT_EQ(number("boxed:getDimensions().width"), 100);
    // An alignment of 7 is out of range, and the factory answers with nil instead of a label.
    EXPECT_TRUE(truth("LabelTTF:create('Hi', 'DejaVu Sans', 16, {width = 10, height = 10}, 7) == nil"));
}

}  // namespace
}  // namespace testing
}  // namespace bindings
