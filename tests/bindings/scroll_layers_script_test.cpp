// Clip and scroll layers from scripts: their classes and bases, their fields, the scroll handler's events
// through the touch operations, and a scroll rectangle given with three numbers.
#include <gtest/gtest.h>

#include <string>

#include "bindings/tolua_runtime.h"
#include "engine/touch.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

class ScrollLayersScriptTest : public ScriptTest {
protected:
    // A touch at (x, y) in GL points of the 64 x 64 view, as the global `name`.
    void touchAt(const char* name, float x, float y) {
        const engine::Point view = engine::Director::getInstance()->convertToUI(engine::Point(x, y));
        PushScriptObject(L, engine::Touch::create(1, view.x, view.y));
        lua_setglobal(L, name);
    }
};

TEST_F(ScrollLayersScriptTest, ClassesFieldsAndConstants) {
    ASSERT_EQ(run("clip = ClipLayer:node()\n"
                  "clip:setOrigin(3, -4)\n"
                  "scroll = ScrollLayer:nodeWithScroll(true)\n"
                  "scroll:setScrollThreshold(12)\n"),
              "");
    EXPECT_EQ(text("tolua.type(clip) .. ' ' .. tolua.type(scroll) .. ' ' .. tolua.type(scroll:getContentsNode())"),
              "ClipLayer ScrollLayer TouchNode");
    EXPECT_TRUE(truth("rawequal(getmetatable(ClipLayer), TouchNode) and rawequal(getmetatable(ScrollLayer), ClipLayer)"));
    EXPECT_EQ(text("clip:getOrigin().x .. ',' .. clip:getOrigin().y"), "3,-4");
    EXPECT_TRUE(truth("scroll:getIsVertical() and not scroll:getIsScrolling()"));
    EXPECT_EQ(number("scroll:getScrollThreshold()"), 12);
    EXPECT_TRUE(truth("(function() scroll:setIsVertical(false) return not scroll:getIsVertical() end)()"));
    EXPECT_EQ(text("table.concat({kScrollBegan, kScrollMoved, kScrollEnded, kScrollStopInertia, kTouchBegan, "
                   "kTouchEnded}, ',')"),
              "0,1,2,3,4,5");
}

TEST_F(ScrollLayersScriptTest, TheHandlerGetsTheEventsOfTheTouchOperations) {
    touchAt("touch", 10, 10);
    ASSERT_EQ(run("events = {}\n"
                  "scroll = ScrollLayer:nodeWithScroll(false)\n"
                  "scroll:setContentSize(40, 40)\n"
                  "scroll:registerScrollHandler(function(...) events[#events + 1] = table.concat({...}, ' ') end)\n"
                  "began = scroll:touchBegan(touch)\n"
                  "scroll:touchMoved(touch)\n"
                  "scroll:touchEnded(touch)\n"
                  "scroll:setIsScrolling(true)\n"
                  "scroll:touchCancelled(touch)\n"
                  "scroll:setUpdateByInertia(true)\n"
                  "scroll:touchBegan(touch)\n"
                  "scroll:unregisterScrollHandler()\n"
                  "scroll:setIsScrolling(false)"),
              "");
    EXPECT_TRUE(truth("began"));
    EXPECT_EQ(text("table.concat(events, '; ')"), "4; 5; 0 0; 2 0; 4; 0 0");
}

// The height left out is 0: the rectangle is the line y = 20 from x 10 to 40.
TEST_F(ScrollLayersScriptTest, AScrollRectangleOfThreeNumbersHasNoHeight) {
    touchAt("onLine", 15, 20);
    touchAt("above", 15, 21);
    touchAt("left", 9, 20);
    ASSERT_EQ(run("scroll = ScrollLayer:nodeWithScroll(false)\n"
                  "scroll:setContentSize(60, 60)\n"
                  "scroll:setScrollRect(10, 20, 30)"),
              "");
    EXPECT_TRUE(truth("scroll:touchBegan(onLine)"));
    EXPECT_FALSE(truth("scroll:touchBegan(above)"));
    EXPECT_FALSE(truth("scroll:touchBegan(left)"));
}

}  // namespace
}  // namespace testing
}  // namespace bindings
