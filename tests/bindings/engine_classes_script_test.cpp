// The engine's classes from Lua: menus and their tap handlers, eases, sprite frames and animations, sprite
// batches, render targets, text fields, touches, colours and blend functions, images and the audio engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bindings/tolua_runtime.h"
#include "engine/audio_engine.h"
#include "engine/director.h"
#include "engine/touch.h"
#include "engine/file_test_support.h"
#include "engine/image.h"
#include "engine/sprite_frame_cache.h"
#include "engine/touch_dispatcher.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using engine::AutoreleasePool;

// The fixture's window is 64 × 64 points.
constexpr float kView = 64;

// Tests write their pictures and frame lists into m_folder, and scripts find them through the Lua
// global folder. Input goes in through tap or a Lua call, and results come back as Lua expressions
// read by text, number and truth.
class EngineClassesScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        engine::FileUtils::getInstance()->setPopupNotify(false);
        setGlobal("folder", m_folder.path());
    }
    void TearDown() override {
        // The frame cache is a singleton, so frames such as walk0 would otherwise still be there
        // for the next test. Destroying it makes the next getInstance start empty.
        engine::SpriteFrameCache::destroyInstance();
        engine::FileUtils::getInstance()->setPopupNotify(true);
        ScriptTest::TearDown();
    }


    // A width × height PNG whose columns are coloured by column / 8 (red 0, 100, 200, ...).
    std::string savePng(const std::string& name, int width, int height) {
        // Starts with every byte at 255 and then overwrites the red one, so green, blue and alpha
        // stay at full.
        std::vector<unsigned char> pixels(static_cast<size_t>(width * height * 4), 255);
        for (int y = 0; y < height; ++y) {
            // The division is on integers: x = 20 gives 20 / 8 = 2 and red 200. In a 32 pixel wide
            // picture the last band would be 300, which wraps to 44 in a byte and still differs
            // from the other three.
            for (int x = 0; x < width; ++x) pixels[static_cast<size_t>((y * width + x) * 4)] = static_cast<unsigned char>(x / 8 * 100);
        }
        auto* image = new engine::Image();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(image->initWithRawData(pixels.data(), width, height));
        EXPECT_TRUE(image->saveToFile(m_folder.file(name)));
        image->release();
        return m_folder.file(name);
    }

    // A tap at a GL point through the director's touch dispatcher (which takes view coordinates).
    static void tap(float x, float y) {
        engine::TouchDispatcher* touches = engine::Director::getInstance()->getTouchDispatcher();
        // View coordinates count y from the top, so GL y = 2 is sent as 62. Begin and end use the
        // same touch id and the same point, which makes the pair a tap and not a drag.
        touches->handleTouchesBegin(1, x, kView - y);
        touches->handleTouchesEnd(1, x, kView - y);
    }

    engine::testing::TempFolder m_folder;
};

TEST_F(EngineClassesScriptTest, AMenuItemsTapHandlerIsCalledByATouchAndReleasedWithTheItem) {
    savePng("button.png", 16, 8);
    // The counts below are compared with this one, so handlers that the fixture itself may store
    // do not matter.
    const int handlersBefore = storedHandlers();
    ASSERT_EQ(run("scene = Scene:create()\n"
                  "item = MenuItemImage:create(folder .. '/button.png', folder .. '/button.png')\n"
                  "item:setTag(7); item:setPosition(-16, 0)\n"
                  "other = MenuItemLabel:create(LabelTTF:create('Go', 'DejaVu Sans', 8)); other:setPosition(16, 0)\n"
                  "menu = Menu:createWithItems({item, other})\n"
                  "scene:addChild(menu)\n"
                  "taps = {}\n"
                  "item:registerScriptTapHandler(function(tag, sender)\n"
                  "  taps[#taps + 1] = tag .. (rawequal(sender, item) and ' item' or ' other')\n"
                  "end)\n"
                  "Director:getInstance():runWithScene(scene)"),
              "");
    // The scene has to be running before the dispatcher can send touches to its menu.
    frame(0);
    EXPECT_EQ(text("tolua.type(menu) .. ' ' .. tolua.type(item) .. ' ' .. tolua.type(other)"),
              "Menu MenuItemImage MenuItemLabel");
    // Registering stores one reference to the Lua function; the label item registers nothing and
    // adds none.
    EXPECT_EQ(storedHandlers(), handlersBefore + 1);
    // The menu sits in the middle of the window: the image item spans x 8..24, y 28..36.
    tap(16, 32);
    tap(48, 32);  // the label item: no handler
    tap(2, 2);    // nothing there
    // One entry for three taps. ' item' also shows that sender is the very Lua value the script
    // holds, not a second wrapper for the same object.
    EXPECT_EQ(text("table.concat(taps, ',')"), "7 item");

    // A second registration replaces (and releases) the first.
    ASSERT_EQ(run("item:registerScriptTapHandler(function(tag) taps[#taps + 1] = 'second ' .. tag end)"), "");
    // Still one more than at the start: had the first function been kept, this would be two.
    EXPECT_EQ(storedHandlers(), handlersBefore + 1);
    tap(16, 32);
    EXPECT_EQ(text("taps[#taps]"), "second 7");
    ASSERT_EQ(run("item:unregisterScriptTapHandler()"), "");
    EXPECT_EQ(storedHandlers(), handlersBefore);
    tap(16, 32);
    // The tap after unregistering added nothing to the two earlier entries.
    EXPECT_EQ(number("#taps"), 2);

    // The handler goes with the item.
    ASSERT_EQ(run("item:registerScriptTapHandler(function() end); menu:removeChild(item, true)"), "");
    // The menu has let go of the item, but the autorelease pool still holds it, so the handler is
    // alive until the drain.
    EXPECT_EQ(storedHandlers(), handlersBefore + 1);
    AutoreleasePool::shared().drain();
    EXPECT_EQ(storedHandlers(), handlersBefore);
    // The Lua variable item outlives its object, and using it gives an error.
    EXPECT_NE(run("item:getTag()"), "");
}

TEST_F(EngineClassesScriptTest, MenuFactoriesRefuseWhatTheyCannotUse) {
    savePng("button.png", 16, 8);
    // A normal picture that cannot be loaded makes the factory return nil, without a Lua error.
    EXPECT_TRUE(truth("MenuItemImage:create(folder .. '/missing.png', '') == nil"));
    // The second sprite may be missing; the first is enough to make an item.
    EXPECT_EQ(text("tolua.type(MenuItemImage:createWithSprites(Sprite:create(folder .. '/button.png'), nil))"),
              "MenuItemImage");
    EXPECT_EQ(text("tolua.type(Menu:create())"), "Menu");
    EXPECT_EQ(number("Menu:createWithItems({}):getChildrenCount()"), 0);
    // A wrong element in the list raises, unlike an unusable file, and the message has to name the
    // class that was expected.
    const std::string notAnItem = run("Menu:createWithItems({Sprite:create()})");
    EXPECT_NE(notAnItem.find("MenuItem"), std::string::npos) << notAnItem;
    EXPECT_NE(run("MenuItem:create():registerScriptTapHandler(5)"), "");
}

TEST_F(EngineClassesScriptTest, EveryEaseGivesItsCurvesValueHalfWay) {
    // Progress of a MoveTo from x 0 to 100 at half its duration.
    const struct {
        // Lua code that wraps the global move, which the loop creates anew for each row.
        const char* ease;
        // Some traces: EaseIn with rate 2 gives 0.5 squared, so 25. EaseBackIn gives 0.25 *
        // (1.35079 - 1.70158), about -0.0877, so the node is at -8.77, behind its start, and
        // EaseBackOut mirrors it at 108.77. EaseBounceOut gives 0.015625 + 0.75, so 76.56, and
        // EaseBounceIn is the rest, 23.44. The InOut curves cross the middle at half time.
        double x;
    } cases[] = {
        {"EaseIn:create(move, 2)", 25},
        {"EaseOut:create(move, 2)", 100 * std::sqrt(0.5)},
        {"EaseInOut:create(move, 2)", 50},
        {"EaseSineIn:create(move)", 100 * (1 - std::cos(M_PI / 4))},
        {"EaseSineOut:create(move)", 100 * std::sin(M_PI / 4)},
        {"EaseSineInOut:create(move)", 50},
        {"EaseExponentialIn:create(move)", 100 * std::pow(2.0, -5)},
        {"EaseExponentialOut:create(move)", 100 * (1 - std::pow(2.0, -5))},
        {"EaseExponentialInOut:create(move)", 50},
        {"EaseBackIn:create(move)", 100 * 0.25 * (2.70158 * 0.5 - 1.70158)},
        {"EaseBackOut:create(move)", 100 * (0.25 * (2.70158 * -0.5 + 1.70158) + 1)},
        {"EaseBackInOut:create(move)", 50},
        {"EaseBounceIn:create(move)", 100 * (1 - 7.5625 * std::pow(0.5 - 1.5 / 2.75, 2) - 0.75)},
        {"EaseBounceOut:create(move)", 100 * (7.5625 * std::pow(0.5 - 1.5 / 2.75, 2) + 0.75)},
        {"EaseBounceInOut:create(move)", 50},
    };
    ASSERT_EQ(run("scene = Scene:create(); Director:getInstance():runWithScene(scene)"), "");
    frame(0);
    for (const auto& c : cases) {
        ASSERT_EQ(run(std::string("node = Node:create(); scene:addChild(node)\n"
                                  "move = MoveTo:create(2, {x = 100, y = 0})\n"
                                  "eased = ") + c.ease + "\nnode:runAction(eased)"),
                  "")
            << c.ease;
        // Takes the action's first step with no time passing, so the next tick lands on 1 of 2
        // seconds, which is half way.
        tick(0);
        tick(1);
        EXPECT_NEAR(number("node:getPositionLua().x"), c.x, 0.01) << c.ease;
        EXPECT_EQ(number("eased:getDuration()"), 2) << c.ease;
        // The ease hands back the same Lua value that was put in, not a new wrapper.
        EXPECT_TRUE(truth("rawequal(eased:getInnerAction(), move)")) << c.ease;
        tick(1);
        // At the full duration each curve must arrive at 1, including those that overshoot or
        // bounce on the way.
        EXPECT_NEAR(number("node:getPositionLua().x"), 100, 1e-4) << c.ease;
        EXPECT_EQ(number("node:numberOfRunningActions()"), 0) << c.ease;
        // Each row works on its own node, so no position or action carries over to the next.
        ASSERT_EQ(run("node:removeFromParent()"), "");
    }
    // A rate of 0 is refused with nil.
    EXPECT_TRUE(truth("EaseIn:create(MoveTo:create(1, {x = 1}), 0) == nil"));
    // Reversing swaps the curve for its mirror, In for Out. The inner action is a MoveBy, since a
    // relative move can be turned round.
    EXPECT_EQ(text("tolua.type(EaseSineIn:create(MoveBy:create(1, {x = 1})):reverse())"), "EaseSineOut");
    EXPECT_EQ(number("EaseInOut:create(DelayTime:create(1), 3):getRate()"), 3);
}

TEST_F(EngineClassesScriptTest, AnAnimateShowsTheFramesOfItsAnimationOnASprite) {
    // 32 pixels give four frames of 8, starting at x = 0, 8, 16 and 24.
    savePng("strip.png", 32, 8);
    ASSERT_EQ(run("texture = TextureCache:getInstance():addImage(folder .. '/strip.png')\n"
                  "frames = {}\n"
                  "for i = 0, 3 do\n"
                  "  frames[i + 1] = SpriteFrame:create(texture, {origin = {x = i * 8, y = 0}, size = {width = 8, height = 8}})\n"
                  "end\n"
                  "animation = Animation:createWithSpriteFrames(frames, 0.25)\n"
                  "sprite = Sprite:createWithSpriteFrame(frames[1])\n"
                  "scene = Scene:create(); scene:addChild(sprite)\n"
                  "Director:getInstance():runWithScene(scene)\n"
                  "animate = Animate:create(animation)\n"
                  "sprite:runAction(animate)"),
              "");
    frame(0);
    // Four frames of 0.25 seconds each.
    EXPECT_EQ(number("animation:getDuration()"), 1);
    EXPECT_EQ(number("animate:getDuration()"), 1);
    // A Lua expression for the index, counted from 1, of the first frame in the list that the
    // sprite shows, or 0 if it shows none of them.
    const char* shown = "(function() for i, f in ipairs(frames) do if sprite:isFrameDisplayed(f) then return i end end return 0 end)()";
    tick(0);
    EXPECT_EQ(number(shown), 1);
    // 0.3 / 0.25 = 1.2, so one frame is over and the second is showing.
    tick(0.3f);
    EXPECT_EQ(number(shown), 2);
    EXPECT_EQ(number("sprite:getTextureRect().origin.x"), 8);
    // 0.55 seconds in total, 2.2 frames: the third.
    tick(0.25f);
    EXPECT_EQ(number(shown), 3);
    // 1.05 seconds is past the end, and without restoring the last frame stays on the sprite.
    tick(0.5f);
    EXPECT_EQ(number(shown), 4);

    // Restoring the original frame, and backwards.
    ASSERT_EQ(run("animation:setRestoreOriginalFrame(true); sprite:setDisplayFrame(frames[2])\n"
                  "back = Animate:create(animation):reverse(); sprite:runAction(back)"),
              "");
    // The reversed animation starts from the fourth frame.
    tick(0);
    EXPECT_EQ(number(shown), 4);
    tick(0.3f);
    EXPECT_EQ(number(shown), 3);
    // 1.3 seconds in total ends it. The sprite returns to frames[2], which it showed when the
    // action started, and not to the last frame played, which is frames[1].
    tick(1);
    EXPECT_EQ(number(shown), 2);

    EXPECT_TRUE(truth("Animate:create(Animation:create()) == nil"));
    EXPECT_TRUE(truth("Animation:createWithSpriteFrames(frames, -1) == nil"));
    // A wrong element raises, while the negative delay and the empty animation above give nil.
    EXPECT_NE(run("Animation:createWithSpriteFrames({frames[1], 'x'}, 1)"), "");
}

TEST_F(EngineClassesScriptTest, TheFrameCacheServesFramesFromAFrameList) {
    savePng("sheet.png", 32, 8);
    std::string frames;
    for (int i = 0; i < 2; ++i) {
        // Writes one entry for each frame: walk0 at {0,0} and walk1 at {8,0}, both 8 x 8, not
        // rotated and not trimmed.
        frames += "<key>walk" + std::to_string(i) + "</key><dict><key>frame</key><string>{{" + std::to_string(i * 8) +
                  ",0},{8,8}}</string><key>offset</key><string>{0,0}</string><key>rotated</key><false/>"
                  "<key>sourceSize</key><string>{8,8}</string></dict>";
    }
    // The list names its texture as plain sheet.png, without the folder, so the loader has to find
    // it from where the list itself lies.
    engine::testing::writeFile(m_folder.file("sheet.plist"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>frames</key><dict>" + frames + "</dict>"
                               "<key>metadata</key><dict><key>format</key><integer>2</integer>"
                               "<key>textureFileName</key><string>sheet.png</string></dict></dict></plist>\n");
    ASSERT_EQ(run("cache = SpriteFrameCache:getInstance()\n"
                  "ok = cache:addSpriteFramesWithFile(folder .. '/sheet.plist')\n"
                  "walk1 = cache:getSpriteFrameByName('walk1')"),
              "");
    EXPECT_TRUE(truth("ok"));
    EXPECT_EQ(text("tolua.type(walk1)"), "SpriteFrame");
    EXPECT_EQ(number("walk1:getRect().origin.x"), 8);
    EXPECT_EQ(number("walk1:getOriginalSize().width"), 8);
    // Both method names lead to the same cached frame and to the same Lua value.
    EXPECT_TRUE(truth("rawequal(walk1, cache:spriteFrameByName('walk1'))"));
    EXPECT_TRUE(truth("cache:getSpriteFrameByName('run') == nil"));
    EXPECT_EQ(number("Sprite:createWithSpriteFrameName('walk0'):getContentSize().width"), 8);
    EXPECT_TRUE(truth("Sprite:createWithSpriteFrameName('run') == nil"));
    // A missing list is reported by a false result, not by a Lua error.
    EXPECT_FALSE(truth("cache:addSpriteFramesWithFile(folder .. '/missing.plist')"));
}

TEST_F(EngineClassesScriptTest, ARenderTextureHoldsThePixelsDrawnIntoIt) {
    // The target is cleared to blue and a red layer 4 wide covers its left half. Drawing must stay
    // between beginWithClear and endToLua; end by itself is a reserved word in Lua.
    ASSERT_EQ(run("target = RenderTexture:create(8, 8)\n"
                  "red = ColorLayer:create(Color4B(255, 0, 0, 255), 4, 8)\n"
                  "target:beginWithClear(0, 0, 1, 1)\n"
                  "red:visit()\n"
                  "target:endToLua()\n"
                  "image = target:newImage()"),
              "");
    EXPECT_FALSE(truth("target:isBegun()"));
    EXPECT_EQ(text("tolua.type(image)"), "Image");
    // Folds both sizes into one number: 8 * 100 + 8.
    EXPECT_EQ(number("image:getWidth() * 100 + image:getHeight()"), 808);
    // A Lua function, still to be called, that turns a colour into text, so that one comparison
    // covers its four fields.
    const char* pixel = "(function(c) return c.r .. ',' .. c.g .. ',' .. c.b .. ',' .. c.a end)";
    EXPECT_EQ(text(std::string(pixel) + "(image:getPixel(1, 1))"), "255,0,0,255");
    EXPECT_EQ(text(std::string(pixel) + "(image:getPixel(6, 6))"), "0,0,255,255");
    // Columns run from 0 to 7, so x = 8 is outside and reads as transparent black.
    EXPECT_EQ(text(std::string(pixel) + "(image:getPixel(8, 0))"), "0,0,0,0");
    EXPECT_TRUE(truth("RenderTexture:create(0, 8) == nil"));

    // Saved and loaded again through the image loader.
    ASSERT_EQ(run("saved = image:saveToFile(folder .. '/target.png')\n"
                  "loaded = Image(); ok = loaded:initWithFile(folder .. '/target.png')"),
              "");
    EXPECT_TRUE(truth("saved and ok"));
    // PNG is lossless, so a pixel of the left half is still exactly red after the round trip.
    EXPECT_EQ(text(std::string(pixel) + "(loaded:getPixel(1, 7))"), "255,0,0,255");
    EXPECT_FALSE(truth("Image():initWithFile(folder .. '/none.png')"));
}

TEST_F(EngineClassesScriptTest, ColoursAndBlendFunctionsAreTypedObjectsWithFields) {
    ASSERT_EQ(run("sprite = Sprite:create()\n"
                  "c = Color3B(10, 20, 30); sprite:setColor(c); got = sprite:getColor()\n"
                  "c.g = 300; c.b = -4\n"
                  "four = Color4B:new(1, 2, 3); f = Color4F(0.5, 0.25)\n"
                  "blend = BlendFunc(GL_SRC_ALPHA, GL_ONE)\n"
                  "layer = ColorLayer:create(four); layer:setBlendFunc(blend); back = layer:getBlendFunc()"),
              "");
    // c was changed after it was given to the sprite, yet got keeps the old numbers: colours are
    // passed as copies.
    EXPECT_EQ(text("tolua.type(got) .. ' ' .. got.r .. ',' .. got.g .. ',' .. got.b"), "Color3B 10,20,30");
    // Fields are clamped to a byte when assigned: 300 becomes 255 and -4 becomes 0.
    EXPECT_EQ(text("c.r .. ',' .. c.g .. ',' .. c.b"), "10,255,0");
    // Alpha that is left out is opaque: 255 in the byte colour and 1 in the float one.
    EXPECT_EQ(text("four.r .. ',' .. four.a .. ' ' .. f.r .. ',' .. f.g .. ',' .. f.a"), "1,255 0.5,0.25,1");
    // 770 and 1 are the OpenGL values of GL_SRC_ALPHA and GL_ONE.
    EXPECT_EQ(text("tolua.type(back) .. ' ' .. back.src .. ',' .. back.dst"), "BlendFunc 770,1");
    EXPECT_EQ(number("layer:getOpacity()"), 255);
    EXPECT_EQ(text("tolua.type(layer:getColor())"), "Color3B");
    // A colour table still works as an argument.
    ASSERT_EQ(run("sprite:setColor({r = 5}); t = sprite:getColor()"), "");
    // Green was not in the table and so reads as 0, not as the 20 set earlier.
    EXPECT_EQ(text("t.r .. ',' .. t.g"), "5,0");
    // Deleted values refer to nothing; their use is a Lua error.
    ASSERT_EQ(run("c:delete(); c:delete()"), "");
    // Reading, writing and passing the value must each raise. A second delete, in the script
    // above, does not.
    for (const char* use : {"return c.r", "c.r = 1", "sprite:setColor(c)"}) {
        EXPECT_NE(run(use), "") << use;
    }
    // New copies (maybe where the deleted one was) are values of their own.
    ASSERT_EQ(run("for i = 1, 8 do local d = Color3B(i, 0, 0); d:delete(); last = Color3B(i, i, i) end"), "");
    // The last round has i = 8. Its value must be intact after the eight deletes, even if it took
    // over memory that was freed.
    EXPECT_EQ(text("last.r .. ',' .. last.b"), "8,8");
    // Particle colours are Color4F objects.
    ASSERT_EQ(run("particles = ParticleSystemQuad:createWithTotalParticles(4)\n"
                  "particles:setStartColor(Color4F(1, 0.5, 0, 1)); particles:setEndColorVar({a = 0.25})\n"
                  "particles:setBlendFunc(BlendFunc(GL_ONE, GL_ONE))"),
              "");
    EXPECT_EQ(text("(function(c) return tolua.type(c) .. ' ' .. c.r .. ',' .. c.g .. ',' .. c.b .. ',' .. c.a end)"
                   "(particles:getStartColor())"),
              "Color4F 1,0.5,0,1");
    EXPECT_EQ(number("particles:getEndColorVar().a"), 0.25);
    EXPECT_EQ(number("particles:getBlendFunc().dst"), 1);
    // The constructor checks the class it is called on, so another class's table is refused.
    EXPECT_NE(run("Color3B.new(Sprite)"), "");
    EXPECT_NE(run("Color3B('red')"), "");
    // delete is just as strict: a Color3B cannot be deleted through BlendFunc.
    EXPECT_NE(run("BlendFunc.delete(Color3B())"), "");
}

TEST_F(EngineClassesScriptTest, ASpriteBatchNodeDrawsTheSpritesOfItsTexture) {
    savePng("tile.png", 8, 8);
    savePng("other.png", 4, 4);
    ASSERT_EQ(run("batch = SpriteBatchNode:create(folder .. '/tile.png')\n"
                  "batch:addChild(Sprite:createWithTexture(batch:getTexture()))\n"
                  "batch:addChild(Sprite:create(folder .. '/other.png'))"),
              "");
    EXPECT_EQ(text("tolua.type(batch)"), "SpriteBatchNode");
    // The sprite from other.png has a different texture, so the batch turns it away without a Lua
    // error and one child remains.
    EXPECT_EQ(number("batch:getChildrenCount()"), 1);
    EXPECT_EQ(number("batch:getSpriteCount()"), 1);
    // A lower bound, because the batch may reserve more room than it uses.
    EXPECT_GE(number("batch:getCapacity()"), 1);
    EXPECT_TRUE(truth("SpriteBatchNode:create(folder .. '/missing.png') == nil"));
    EXPECT_EQ(text("tolua.type(SpriteBatchNode:createWithTexture(batch:getTexture(), 4))"), "SpriteBatchNode");
}

TEST_F(EngineClassesScriptTest, ATextFieldKeepsItsInputApartFromItsPlaceholder) {
    ASSERT_EQ(run("field = TextField:create('Your name', 'DejaVu Sans', 12)"), "");
    EXPECT_EQ(text("tolua.type(field)"), "TextField");
    EXPECT_TRUE(truth("field:isShowingPlaceHolder()"));
    EXPECT_EQ(text("field:getPlaceHolder()"), "Your name");
    // Entering text replaces the placeholder on screen but does not overwrite it.
    ASSERT_EQ(run("field:setString('Mira'); field:setInputType(1); field:setColorSpaceHolder(Color3B(1, 2, 3))"), "");
    // The real text comes back although the field reports secure entry.
    EXPECT_EQ(text("field:getString()"), "Mira");
    EXPECT_EQ(number("field:getCharCount()"), 4);
    EXPECT_TRUE(truth("field:isSecureTextEntry() and not field:isShowingPlaceHolder()"));
    EXPECT_EQ(number("field:getColorSpaceHolder().b"), 3);
    // Setting the text from a script does not attach the field to the keyboard.
    EXPECT_FALSE(truth("field:isAttachedWithIME()"));
    EXPECT_EQ(text("tolua.type(TextField:create('x', {width = 50, height = 20}, 1, 'DejaVu Sans', 12))"), "TextField");
    // The same call with 1 in that place works above; 9 is not accepted and gives nil.
    EXPECT_TRUE(truth("TextField:create('x', {width = 50, height = 20}, 9, 'DejaVu Sans', 12) == nil"));
}

TEST_F(EngineClassesScriptTest, TouchesGiveTheirLocationsInViewAndGLSpace) {
    engine::Touch* touch = engine::Touch::create(3, 10, 4);
    // The touch began at (10, 4) and moves to (12, 14), so the first point now serves as both the
    // start and the previous location.
    touch->setTouchInfo(3, 12, 14);
    PushScriptObject(L, touch);
    lua_setglobal(L, "touch");
    EXPECT_EQ(text("tolua.type(touch) .. ' ' .. touch:getId()"), "Touch 3");
    EXPECT_EQ(text("touch:getLocationInView().x .. ',' .. touch:getLocationInView().y"), "12,14");
    EXPECT_EQ(text("touch:getPreviousLocationInView().x .. ',' .. touch:getStartLocationInView().y"), "10,4");
    // GL y is counted from the bottom of the 64 point window: 64 - 14 = 50. For the previous point
    // it is 64 - 4 = 60.
    EXPECT_EQ(text("touch:getLocation().x .. ',' .. touch:getLocation().y"), "12,50");
    EXPECT_EQ(text("touch:getPreviousLocation().y"), "60");
}

TEST_F(EngineClassesScriptTest, TheAudioEngineRecordsTheLastCallsAndLogsThemWhenAsked) {
    engine::AudioEngine* audio = engine::AudioEngine::getInstance();
    // The audio engine is shared by the process, so calls recorded earlier are dropped before the
    // exact comparison below.
    audio->clearRecordedCalls();
    audio->setLogCalls(true);
    ASSERT_EQ(run("audio = AudioEngine:getInstance()\n"
                  "audio:playBackgroundMusic('music/theme.mp3', true)\n"
                  "playing = audio:isBackgroundMusicPlaying()\n"
                  "effect = audio:playEffect('sfx/tap.wav')\n"
                  "audio:setEffectsVolume(0.5); volume = audio:getEffectsVolume()\n"
                  "audio:stopBackgroundMusic()"),
              "");
    // playing was read between the start and the stop, so it must be true while the state now is
    // false.
    EXPECT_TRUE(truth("playing and not audio:isBackgroundMusicPlaying()"));
    EXPECT_GT(number("effect"), 0);
    EXPECT_EQ(number("volume"), 0.5);
    const std::vector<std::string> calls = audio->recordedCalls();
    // Calls that change playback are recorded in order; the two queries, isBackgroundMusicPlaying
    // and getEffectsVolume, are not. The true passed for the music shows up as loop.
    const std::vector<std::string> expected = {"playBackgroundMusic music/theme.mp3 loop", "playEffect sfx/tap.wav",
                                               "setEffectsVolume 0.5", "stopBackgroundMusic"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(logged("audio: playEffect sfx/tap.wav"));

    ASSERT_EQ(run("for i = 1, 1000 do audio:playEffect('sfx/step' .. i .. '.wav') end"), "");
    const std::vector<std::string> bounded = audio->recordedCalls();
    // The record is full after 1000 effects, and since the newest call is at the back, the oldest
    // ones were dropped.
    EXPECT_EQ(bounded.size(), engine::AudioEngine::kMaxRecordedCalls);
    EXPECT_EQ(bounded.back(), "playEffect sfx/step1000.wav");
    // Puts the shared engine back to silent, full volume and an empty record for later tests.
    audio->setLogCalls(false);
    audio->setEffectsVolume(1);
    audio->clearRecordedCalls();
}

TEST_F(EngineClassesScriptTest, FileUtilitiesReadWholeFilesAsStrings) {
    // The length is given because a plain C string would stop at the zero byte: 8 + 1 + 8 + 1 + 3
    // characters, plus the literal's closing zero, make 22.
    engine::testing::writeFile(m_folder.file("notes.txt"), std::string("line one\nline two\0end", 22));
    // Both zero bytes are counted, so the content reaches Lua by length and not as a C string.
    EXPECT_EQ(number("#FileUtils:getInstance():getStringFromFile(folder .. '/notes.txt')"), 22);
    EXPECT_EQ(text("FileUtils:getInstance():getStringFromFile(folder .. '/notes.txt'):sub(1, 8)"), "line one");
    // An absent file reads as an empty string, whereas a missing argument or a nil object raises.
    EXPECT_EQ(text("FileUtils:getInstance():getStringFromFile(folder .. '/absent.txt')"), "");
    EXPECT_EQ(text("type(FileUtils:getInstance():getResourcePath())"), "string");
    EXPECT_NE(run("FileUtils:getInstance():getStringFromFile()"), "");
    EXPECT_NE(run("FileUtils.getStringFromFile(nil, 'x')"), "");
}

}  // namespace
}  // namespace testing
}  // namespace bindings
