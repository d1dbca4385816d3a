// Nine-slice sprites, gauges and the gauge actions from Lua: factories, object lifetime, the setBlendFunc
// overload, the percentage driven by an action, and wrong arguments.
#include <gtest/gtest.h>

#include <string>

#include "engine/file_test_support.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "script_test_fixture.h"
#include "widgets/scale9_sprite.h"

namespace bindings {
namespace testing {
namespace {

using namespace engine::testing;

// Checks how scripts make and drive nine-slice sprites and gauges, by running short Lua chunks and
// reading the results back. Each test starts with a 30 by 30 picture saved in a temporary folder,
// its path in the Lua global file, and a path with no picture behind it in missing. A chunk goes
// through run, which gives an empty string on success and the error text otherwise; text, number
// and object then read Lua globals as strings, numbers or native pointers. Globals set by one
// chunk stay for the later chunks of the same test.
class GaugesScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because setGlobal below works on the script state it
        // prepares.
        ScriptTest::SetUp();
        Owned<engine::Image> image(makeImage(quadrantPicture(30, 30)));
        m_file = m_folder.file("panel.png");
        ASSERT_TRUE(image->saveToFile(m_file));
        setGlobal("file", m_file);
        setGlobal("missing", m_folder.file("missing.png"));
    }
    void TearDown() override {
        ScriptTest::TearDown();
        // The cache is one shared instance for the whole process, so textures loaded from this
        // test's folder would otherwise still be held when the next test runs.
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    TempFolder m_folder;
    std::string m_file;
};

TEST_F(GaugesScriptTest, FactoriesMakeTheirClassesOrNil) {
    ASSERT_EQ(run("s = Scale9Sprite:spriteWithFile(file, 10, 10, 10, 10, false)\n"
                  "g = Gauge:gaugeWithFile(file, 10, 10, 10, 10, true)\n"
                  "n = Gauge:new(); l = Gauge:new_local(); c = Gauge()\n"
                  "to = ActionGaugeTo:actionWithDuration(1, 30)\n"
                  "fromTo = ActionGaugeFromTo:actionWithDuration(1, 20, 80)\n"
                  "none = Scale9Sprite:spriteWithFile(missing, 1, 1, 1, 1, true)\n"
                  "noGauge = Gauge:gaugeWithFile(missing, 1, 1, 1, 1, true)"),
              "");
    // Each row pairs a Lua global with the type name expected for it. A factory that can't load
    // its picture returns nil, which tolua.type reports as the string "nil", so failures fit in
    // the same table.
    const struct {
        const char* name;
        const char* type;
    } cases[] = {{"s", "Scale9Sprite"}, {"g", "Gauge"},         {"n", "Gauge"},
                 {"l", "Gauge"},        {"c", "Gauge"},         {"to", "ActionGaugeTo"},
                 {"fromTo", "ActionGaugeFromTo"}, {"none", "nil"}, {"noGauge", "nil"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(std::string("tolua.type(") + c.name + ")"), c.type);
    }
    // The size is accepted both as two numbers and as one table with width and height.
    EXPECT_EQ(run("s:setContentSize(40, 20); g:setContentSize({width = 100, height = 20})"), "");
    EXPECT_EQ(object<widgets::Scale9Sprite>("s")->getContentSize(), engine::Size(40, 20));
    // The initialiser reports failure as false, unlike the factories, which give nil. The two
    // results are joined into one string, so "truefalse" means the first call worked and the
    // second didn't.
    EXPECT_EQ(text("tostring(n:initWithFile(file, 10, 10, 10, 10, true)) .. tostring(n:initWithFile(missing, 1, 1, 1, 1, true))"),
              "truefalse");
    EXPECT_EQ(run("n:delete(); s:delete()"), "");
}

TEST_F(GaugesScriptTest, NineSliceColourAndBlendingAreNotUsed) {
    // Both forms of setBlendFunc are called, one BlendFunc value and two plain numbers, so each
    // overload has to be found without an error.
    ASSERT_EQ(run("s = Scale9Sprite:spriteWithFile(file, 10, 10, 10, 10, true)\n"
                  "s:setBlendFunc(BlendFunc(GL_SRC_ALPHA, GL_ONE)); s:setBlendFunc(GL_ONE, GL_ONE)\n"
                  "s:setColor(Color3B(1, 2, 3)); s:setOpacity(128)"),
              "");
    // Neither call above leaves a trace: the blend function reads 0,0 and the colour stays white,
    // while opacity alone keeps the value it was given.
    EXPECT_EQ(text("s:getBlendFunc().src .. ',' .. s:getBlendFunc().dst"), "0,0");
    EXPECT_EQ(text("s:getColor().r .. ',' .. s:getColor().g .. ',' .. s:getColor().b"), "255,255,255");
    EXPECT_EQ(number("s:getOpacity()"), 128);
}

// The read-only fields give the same object as its blend and colour-and-opacity protocols, whose calls
// reach the nine-slice sprite's own behaviour.
TEST_F(GaugesScriptTest, NineSliceProtocolFields) {
    ASSERT_EQ(run("s = Scale9Sprite:spriteWithFile(file, 10, 10, 10, 10, true)\n"
                  "blend, colour = s.__BlendProtocol__, s.__ColorOpacity__\n"
                  "blend:setBlendFunc(BlendFunc(GL_ONE, GL_ONE)); colour:setOpacity(77)"),
              "");
    // The two fields carry the protocol's type name, not Scale9Sprite, so scripts see only that
    // protocol's methods on them.
    EXPECT_EQ(text("tolua.type(blend) .. ' ' .. tolua.type(colour)"), "BlendProtocol ColorOpacity");
    EXPECT_EQ(text("blend:getBlendFunc().src .. ',' .. blend:getBlendFunc().dst"), "0,0");
    // Opacity set through the protocol field is read back through the sprite as well as the field,
    // which shows that both reach one object.
    EXPECT_EQ(number("s:getOpacity()"), 77);
    EXPECT_EQ(number("colour:getOpacity()"), 77);
    EXPECT_EQ(text("tostring(colour:isOpacityModifyRGB())"), "false");
}

TEST_F(GaugesScriptTest, ActionsDriveTheGaugeAndSettersReachIt) {
    ASSERT_EQ(run("g = Gauge:gaugeWithFile(file, 10, 10, 10, 10, true); g:setContentSize(200, 10)\n"
                  "g:setBasePixel(20); g:setIgnoreBaseWhenZero(false); g:setPercentage(50)"),
              "");
    EXPECT_EQ(number("g:getBasePixel()"), 20);
    EXPECT_EQ(number("g:getPercentage()"), 50);
    // The base of 20 pixels is kept and the percentage fills the rest: 20 + (200 - 20) * 50 / 100
    // = 110.
    EXPECT_EQ(object<widgets::Gauge>("g")->getBar()->getContentSize(), engine::Size(110, 10));
    // Actions advance with the director's frames, so the gauge has to be in the running scene
    // before the frames below can move it.
    ASSERT_EQ(run("scene = Scene:create(); scene:addChild(g); Director:getInstance():runWithScene(scene)\n"
                  "g:runAction(ActionGaugeFromTo:actionWithDuration(0, 20, 80))"),
              "");
    frame(1.0f / 60);
    frame(1.0f / 60);
    EXPECT_EQ(number("g:getPercentage()"), 80);
    // This action is given no starting value, so it goes from the 80 left by the previous one down
    // to 30.
    ASSERT_EQ(run("g:runAction(ActionGaugeTo:actionWithDuration(0, 30))"), "");
    frame(1.0f / 60);
    frame(1.0f / 60);
    EXPECT_EQ(number("g:getPercentage()"), 30);
}

TEST_F(GaugesScriptTest, WrongArgumentsFail) {
    ASSERT_EQ(run("g = Gauge:new(); s = Scale9Sprite:spriteWithFile(file, 10, 10, 10, 10, true)"), "");
    // Calls written with a dot pass the object explicitly, which lets nil stand where it belongs.
    // The others hand new something other than Gauge, or leave out the factory's arguments.
    for (const char* code : {"Gauge.setPercentage(nil, 5)", "Scale9Sprite.setOpacity(nil, 5)",
                             "Gauge.new(TouchNode)", "Scale9Sprite.getBlendFunc(nil)", "g:gaugeWithFile()"}) {
        SCOPED_TRACE(code);
        EXPECT_NE(run(code), "");
    }
}

}  // namespace
}  // namespace testing
}  // namespace bindings
