// Relative layout, grayscale, stage follow and the small actions as scripts reach them.
#include <string>

#include "engine/node.h"
#include "engine/sprite.h"
#include "script_test_fixture.h"
#include "bindings/value_tables.h"

namespace bindings {
namespace {

// Checks the layout properties, grayscale and small actions through Lua calls, and the table
// conversions for relative positions directly on the Lua stack. Sizes, points and offsets travel
// as Lua tables, in which a missing number counts as 0 but a missing inner table is an error. The
// first test is one long sequence: each resize or move changes the layout that the next checks
// rely on.
class LayoutScriptTest : public testing::ScriptTest {};

TEST_F(LayoutScriptTest, DockPointsAndRelativeSizesAsTables) {
    // The dock point and offset are set before the child has a parent, and give a position once it
    // is added: 300 * 1 - 20 = 280 and 200 * 1 - 20 = 180.
    ASSERT_EQ(run("parent = Node:create()\n"
                  "parent:setContentSize(300, 200)\n"
                  "child = Node:create()\n"
                  "child:setDockPoint({x = 1, y = 1})\n"
                  "child:setDockOffset({x = -20, y = -20})\n"
                  "parent:addChild(child)"),
              "");
    struct Case {
        const char* expression;
        double value;
    };
    // The same position is read in several ways, since getPositionLua gives a table while
    // getPosition gives two separate numbers. The '#' row counts the results, so an extra return
    // value would be noticed.
    const Case numbers[] = {
        {"child:getPositionLua().x", 280},
        {"child:getPositionLua().y", 180},
        {"select(1, child:getPosition())", 280},  // getPosition gives two numbers
        {"select(2, child:getPosition())", 180},
        {"select('#', child:getPosition())", 2},
        {"child:getPositionX()", 280},
        {"child:getDockPoint().x", 1},
        {"child:getDockOffset().y", -20},
    };
    for (const Case& c : numbers) EXPECT_EQ(number(c.expression), c.value) << c.expression;
    EXPECT_TRUE(truth("child:getIsRelativePosition()"));
    EXPECT_FALSE(truth("child:getIsRelativeSize()"));

    // Resizing the parent alone moves the docked child: 400 - 20 = 380.
    ASSERT_EQ(run("parent:setContentSize(400, 300)"), "");
    EXPECT_EQ(number("child:getPositionLua().x"), 380);
    // An absolute position doesn't undo the docking; it is turned into a new offset from the dock
    // point: 50 - 400 = -350 and 50 - 300 = -250.
    ASSERT_EQ(run("child:setPosition(50, 50)"), "");
    EXPECT_EQ(number("child:getDockOffset().x"), -350);
    EXPECT_EQ(number("child:getDockOffset().y"), -250);

    // Missing numbers read as 0.
    ASSERT_EQ(run("child:setRelContentSize({byPixels = {width = 10}, byRatio = {width = 1, height = 1}})"), "");
    EXPECT_TRUE(truth("child:getIsRelativeSize()"));
    // The size is the ratio of the parent's size plus the pixels: 400 * 1 + 10 = 410 wide and 300
    // * 1 + 0 = 300 high. The pixel height was left out of the table and reads as 0.
    const Case sizes[] = {
        {"child:getRelContentSize().byPixels.width", 10},
        {"child:getRelContentSize().byPixels.height", 0},
        {"child:getRelContentSize().byRatio.width", 1},
        {"child:getRelContentSize().byRatio.height", 1},
        {"child:getContentSize().width", 410},
        {"child:getContentSize().height", 300},
    };
    for (const Case& c : sizes) EXPECT_EQ(number(c.expression), c.value) << c.expression;
    auto* child = object<engine::Node>("child");
    ASSERT_NE(child, nullptr);
    // Reads the native value too, so an error made equally in both conversions can't cancel out.
    EXPECT_EQ(child->getRelContentSize(), engine::RelSize(engine::Size(10, 0), engine::Size(1, 1)));
}

TEST_F(LayoutScriptTest, MissingInnerTablesAreLuaErrors) {
    ASSERT_EQ(run("node = Node:create()"), "");
    // In turn: no byPixels, no byRatio, a number where the inner table belongs, and no table at
    // all.
    const char* calls[] = {
        "node:setRelContentSize({byRatio = {width = 1, height = 1}})",
        "node:setRelContentSize({byPixels = {width = 1}})",
        "node:setRelContentSize({byPixels = 5, byRatio = {}})",
        "node:setRelContentSize(7)",
    };
    for (const char* call : calls) {
        const std::string error = run(call);
        EXPECT_NE(error.find("relative size table"), std::string::npos) << call << ": " << error;
    }
    // The failed calls must leave the node as it was, with no half-read size switched on.
    EXPECT_FALSE(truth("node:getIsRelativeSize()"));
}

TEST_F(LayoutScriptTest, RelativePositionTablesBothWays) {
    // The value is left on top of the Lua stack, which is why the calls below use index -1. The
    // dock point has no y, so it reads as 0.
    pushValueOf("{dockPoint = {x = 1}, offset = {x = -20, y = -5}}");
    EXPECT_TRUE(IsRelPosition(L, -1));
    const engine::RelPosition read = ReadRelPosition(L, -1);
    // Neither the check nor the read takes the value off, so it is popped here to keep the stack
    // level.
    lua_pop(L, 1);
    EXPECT_EQ(read.dockPoint, engine::Point(1, 0));
    EXPECT_EQ(read.offset, engine::Point(-20, -5));
    // Both inner tables are required, and a coordinate that is present must be a number; a plain
    // number is refused as a whole.
    for (const char* table : {"{dockPoint = {x = 1}}", "{offset = {}}", "{dockPoint = {x = 'a'}, offset = {}}", "3"}) {
        pushValueOf(table);
        EXPECT_FALSE(IsRelPosition(L, -1)) << table;
        lua_pop(L, 1);
    }
    PushRelPosition(L, engine::RelPosition(engine::Point(0.5f, 1), engine::Point(3, 4)));
    // Takes the pushed table off the stack and names it, so the next line can add up its fields:
    // 0.5 + 1 + 3 + 4 = 8.5.
    lua_setglobal(L, "pushed");
    EXPECT_EQ(number("pushed.dockPoint.x + pushed.dockPoint.y + pushed.offset.x + pushed.offset.y"), 8.5);
}

TEST_F(LayoutScriptTest, GrayscaleShowFlagStageFollowAndSmallActions) {
    ASSERT_EQ(run("sprite = Sprite:create()\n"
                  "sprite:setGrayscale(true)\n"
                  "show = Show:create()\n"
                  "show:setEnable(false)"),
              "");
    EXPECT_TRUE(truth("sprite:isGrayscale()"));
    // Looks at the native sprite as well, to show that the flag set from Lua reached the engine
    // object.
    EXPECT_TRUE(object<engine::Sprite>("sprite")->isGrayscale());
    EXPECT_FALSE(truth("show:getEnable()"));

    struct Case {
        const char* factory;
        const char* type;
    };
    const Case cases[] = {
        {"StageFollow:actionWithTarget(Node:create(), {x = 1, y = 2}, true)", "StageFollow"},
        {"SkewTo:create(1, 10, 20)", "SkewTo"},
        {"SkewBy:create(1, 10, 20)", "SkewBy"},
        {"SetPropsAction:action({x = 1, y = 2}, 30, 1, 1, {x = 0.5, y = 0.5}, 0, 0, 255)", "SetPropsAction"},
        {"ActionChangeTexture:actionWithFile('images/none.png')", "ActionChangeTexture"},
        {"ShowAfter:actionWithDuration(0.5)", "ShowAfter"},
        {"HideAfter:actionWithDuration(0.5)", "HideAfter"},
        {"Emitter:action(false)", "Emitter"},
        {"EmitterAfter:actionWithDuration(1, true)", "EmitterAfter"},
    };
    // Each factory call is placed inside tolua.type, so an argument it refuses or a result of the
    // wrong class shows up against that row.
    for (const Case& c : cases) EXPECT_EQ(text("tolua.type(" + std::string(c.factory) + ")"), c.type) << c.factory;
    EXPECT_EQ(number("ShowAfter:actionWithDuration(0.5):getDuration()"), 0.5);
    // Instant and interval actions go into sequences like any other.
    EXPECT_EQ(text("tolua.type(Sequence:create({Emitter:action(true), ShowAfter:actionWithDuration(1)}))"),
              "Sequence");
}

}  // namespace
}  // namespace bindings
