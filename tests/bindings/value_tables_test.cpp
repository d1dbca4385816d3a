// Points, sizes, rectangles and colours as Lua tables: what is read from partial or odd tables, what
// comes back, and which arguments are refused.
#include <gtest/gtest.h>

#include <string>

#include "bindings/value_tables.h"
#include "engine/layer.h"
#include "engine/node.h"
#include "engine/sprite.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

// Each test gets a fresh `node` and `sprite` as Lua globals. Values are written through their
// setters and read back through their getters, so a check covers both directions of the conversion
// between tables and native values.
class ValueTableTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ASSERT_EQ(run("node = Node:create(); sprite = Sprite:create()"), "");
    }
};

// One setter call and the numbers expected back. readBack uses the short names p, s, r, c and o,
// which the test fills after each call.
struct ReadCase {
    const char* call;      // run on `node` or `sprite`
    const char* readBack;  // an expression giving the numbers read, joined by ","
    const char* expected;
};

TEST_F(ValueTableTest, TablesAreReadByFieldWithMissingNumbersAsZero) {
    // The cases share one node and one sprite, so a missing field has to overwrite the old value:
    // {x = 3} comes right after (3, 4) and must give 3,0, not 3,4. Numeric strings count as
    // numbers, and list entries such as the 1 and 2 in {1, 2, x = 8} are ignored. Colour parts are
    // limited to 0..255 and lose their fraction: 300 gives 255, -5 gives 0 and 7.9 gives 7.
    const ReadCase cases[] = {
        {"node:setPosition({x = 3, y = 4})", "p.x .. ',' .. p.y", "3,4"},
        {"node:setPosition({x = 3})", "p.x .. ',' .. p.y", "3,0"},
        {"node:setPosition({})", "p.x .. ',' .. p.y", "0,0"},
        {"node:setPosition({x = '2.5', y = -1})", "p.x .. ',' .. p.y", "2.5,-1"},
        {"node:setPosition(6, 7)", "p.x .. ',' .. p.y", "6,7"},
        {"node:setPosition({1, 2, x = 8})", "p.x .. ',' .. p.y", "8,0"},
        {"node:setContentSize({width = 10})", "s.width .. ',' .. s.height", "10,0"},
        {"node:setContentSize(11, 12)", "s.width .. ',' .. s.height", "11,12"},
        {"sprite:setTextureRect({origin = {x = 1}, size = {height = 5}})",
         "r.origin.x .. ',' .. r.origin.y .. ',' .. r.size.width .. ',' .. r.size.height", "1,0,0,5"},
        {"sprite:setTextureRect({origin = {}, size = {}})",
         "r.origin.x .. ',' .. r.origin.y .. ',' .. r.size.width .. ',' .. r.size.height", "0,0,0,0"},
        {"sprite:setColor({r = 300, g = -5, b = 7.9})", "c.r .. ',' .. c.g .. ',' .. c.b", "255,0,7"},
        {"sprite:setColor({g = 9})", "c.r .. ',' .. c.g .. ',' .. c.b", "0,9,0"},
        {"sprite:setOpacity(400)", "o", "255"},
        {"sprite:setOpacity(-3)", "o", "0"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(run(c.call), "");
        // Reads everything again after each call, whichever object it changed, so that any
        // readBack expression finds current values.
        ASSERT_EQ(run("p = node:getPositionLua(); s = node:getContentSize(); r = sprite:getTextureRect();"
                      "c = sprite:getColor(); o = sprite:getOpacity()"),
                  "");
        EXPECT_EQ(text(c.readBack), c.expected);
    }
}

TEST_F(ValueTableTest, ResultsAreNewTablesWithEveryField) {
    // Writing 99 into one result must change neither the other result nor the node, which holds if
    // each getter call builds its own table.
    ASSERT_EQ(run("node:setPosition(1, 2); a = node:getPositionLua(); b = node:getPositionLua(); a.x = 99"), "");
    // rawequal compares the tables themselves and goes past any metamethod.
    EXPECT_FALSE(truth("rawequal(a, b)"));
    EXPECT_EQ(number("b.x"), 1);
    EXPECT_EQ(number("node:getPositionLua().x"), 1);
    ASSERT_EQ(run("box = node:getBoundingBox()"), "");
    // Four type names joined without separators: two nested tables, then a number from each of
    // them.
    EXPECT_EQ(text("type(box.origin) .. type(box.size) .. type(box.origin.x) .. type(box.size.height)"),
              "tabletablenumbernumber");
}

TEST_F(ValueTableTest, ColourTablesWithoutAlphaAreOpaque) {
    // The colour table has no `a`, so the opacity checked below has to come from the default of
    // 255, not from the zero that other missing numbers get.
    ASSERT_EQ(run("layer = ColorLayer:create({r = 10, g = 20, b = 30}, 5, 6)"), "");
    auto* layer = object<engine::ColorLayer>("layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getColor(), engine::Color3B(10, 20, 30));
    EXPECT_EQ(layer->getOpacity(), 255);
    EXPECT_EQ(layer->getContentSize(), engine::Size(5, 6));
    // The size is left out here, and the `a` of the table becomes the layer's opacity.
    ASSERT_EQ(run("half = ColorLayer:create({r = 1, g = 2, b = 3, a = 128})"), "");
    EXPECT_EQ(number("half:getOpacity()"), 128);
}

// A call that must fail, with the words its message must use for the expected kind.
struct RefusedCase {
    const char* call;
    const char* expectedInMessage;
};

TEST_F(ValueTableTest, WrongKindsAreArgumentErrors) {
    // A field may be missing, but one of the wrong kind is refused, as with x = 'left' or width =
    // {}. A rect is stricter: both `origin` and `size` must be there as tables, though each may be
    // empty.
    const RefusedCase cases[] = {
        {"node:setPosition(5)", "point table"},
        {"node:setPosition('far')", "point table"},
        {"node:setPosition({x = 'left'})", "point table"},
        {"node:setPosition(nil)", "point table"},
        {"node:setPosition()", "point table"},
        {"node:setAnchorPoint(true)", "point table"},
        {"node:setContentSize('big')", "size table"},
        {"node:setContentSize({width = {}})", "size table"},
        {"sprite:setTextureRect({origin = {x = 1}})", "rect table"},
        {"sprite:setTextureRect({size = {width = 1}})", "rect table"},
        {"sprite:setTextureRect({origin = 1, size = {}})", "rect table"},
        {"sprite:setColor(255)", "colour table"},
        {"ColorLayer:create(0, 5, 5)", "colour table"},
        {"sprite:setOpacity('half')", "number"},
        {"MoveTo:create(1, 5)", "point table"},
        {"CallFunc:create(5)", "function"},
        {"CallFunc:create()", "function"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string error = run(c.call);
        EXPECT_NE(error.find(c.expectedInMessage), std::string::npos) << error;
        // The message has to give the argument's position as well as the expected kind.
        EXPECT_NE(error.find("argument #"), std::string::npos) << error;
    }
    // Nothing was changed by the refused calls.
    EXPECT_EQ(text("node:getPositionLua().x .. ',' .. node:getPositionLua().y"), "0,0");
}

TEST_F(ValueTableTest, NativeHelpersReadWhatTheyWrite) {
    // Each push leaves one value on top of the stack, which index -1 then reads. The pops keep the
    // stack level between the steps.
    PushRect(L, engine::Rect(1, 2, 3, 4));
    EXPECT_TRUE(IsRect(L, -1));
    EXPECT_EQ(ReadRect(L, -1), engine::Rect(1, 2, 3, 4));
    lua_pop(L, 1);
    PushColor4(L, engine::Color4B(1, 2, 3, 4));
    EXPECT_EQ(ReadColor4(L, -1), engine::Color4B(1, 2, 3, 4));
    // The three-part reader accepts a table that also has an `a` and ignores it.
    EXPECT_EQ(ReadColor3(L, -1), engine::Color3B(1, 2, 3));
    lua_pop(L, 1);
    lua_pushinteger(L, 3);
    EXPECT_FALSE(IsPoint(L, -1));
    // Reading a value that is no table gives a default point and raises nothing, so native callers
    // need IsPoint to tell a bad value from a real zero.
    EXPECT_EQ(ReadPoint(L, -1), engine::Point());
    lua_pop(L, 1);
}

}  // namespace
}  // namespace testing
}  // namespace bindings
