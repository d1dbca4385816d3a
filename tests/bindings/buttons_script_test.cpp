// Buttons and draggables from Lua: how they are made, their handlers, and the drag constants.
#include <gtest/gtest.h>

#include <string>

#include "engine/director.h"
#include "engine/touch_dispatcher.h"
#include "script_test_fixture.h"
#include "widgets/button.h"
#include "widgets/dialog_helper.h"
#include "widgets/touch_node.h"

namespace bindings {
namespace {

// Runs Lua snippets through the script fixture and checks the outcome from C++, reading values
// back with text() and number(). Globals set by one run() stay readable in later calls of the same
// test. Touch input goes through the director's dispatcher, so the drag test covers the path from
// a finger to a Lua handler.
class ButtonsScriptTest : public testing::ScriptTest {
protected:
    void TearDown() override {
        // Dialog state and the lock handler are reached through static calls, so they could
        // outlast the test that set them. They are cleared before the base teardown because the
        // handler is a Lua function.
        widgets::DialogHelper::cleanUp();
        widgets::TouchNodeConfig::unregisterDialogLockHandler();
        ScriptTest::TearDown();
    }
};

TEST_F(ButtonsScriptTest, ButtonsAreMadeLikeNodesAndDraggablesByTheirFactory) {
    ASSERT_EQ(run("a = Button:new(); b = Button:new_local(); c = Button(); d = Draggable:draggable()"), "");
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(std::string("tolua.type(") + name + ")"), "Button");
        EXPECT_EQ(text(std::string("tostring(") + name + ":getIsEnabled())"), "false");
    }
    EXPECT_EQ(text("tolua.type(d)"), "Draggable");
    EXPECT_EQ(text("tostring(d:getIsEnabled())"), "false");
    EXPECT_EQ(text("tostring(Button:itemFromFilePath('no/such.png'))"), "nil");
    EXPECT_EQ(run("a:setImagePosition({x = 3, y = 4})"), "");
    EXPECT_EQ(number("a:getImagePosition().y"), 4);
    // Joined without separators, "012" pins began to 0, moved to 1 and ended to 2.
    EXPECT_EQ(text("kDragBegan .. kDragMoved .. kDragEnded"), "012");
    EXPECT_EQ(run("a:delete()"), "");
}

TEST_F(ButtonsScriptTest, ClickAndActiveHandlersRunWithTheTag) {
    ASSERT_EQ(run("b = Button:new(); b:setTag(7); b:setIsEnabled(true)\n"
                  "b:registerActiveHandler(function(t) got = (got or '') .. 'a' .. t end)\n"
                  "b:registerClickHandler(function(t) got = (got or '') .. 'c' .. t end)\n"
                  "b:activate(); b:executeClickHandler()"),
              "");
    // activate() runs the active handler, then the click handler, giving "a7c7";
    // executeClickHandler() adds only "c7".
    EXPECT_EQ(text("got"), "a7c7c7");
    // Taken while both handlers are registered, so unregistering them must lower the count by
    // exactly two.
    const int before = storedHandlers();
    ASSERT_EQ(run("b:unregisterClickHandler(); b:unregisterActiveHandler(); got = nil; b:activate()"), "");
    EXPECT_EQ(storedHandlers(), before - 2);
    EXPECT_EQ(text("tostring(got)"), "nil");
}

TEST_F(ButtonsScriptTest, TheLockHandlerGetsTheEightArgumentDragMove) {
    ASSERT_EQ(run("d = Draggable:draggable(); d:setContentSize(100, 100); d:setIsEnabled(true)\n"
                  "d:registerDragHandler(function() end)\n"
                  "TouchNodeConfig:registerDialogLockHandler(function(...)\n"
                  "  local a = {...}; n = select('#', ...); same = a[1] == d\n"
                  "  rest = table.concat({a[3], a[4], a[5], a[6], a[7], a[8]}, ' ') end)\n"
                  "DialogHelper:onOpen(d, 0)"),
              "");
    engine::Director* director = engine::Director::getInstance();
    engine::TouchDispatcher* dispatcher = director->getTouchDispatcher();
    const int id = 1;
    // The dispatcher takes view coordinates, so the GL points are converted first.
    engine::Point v = director->convertToUI(engine::Point(10, 20));
    dispatcher->handleTouchesBegin(id, v.x, v.y);
    v = director->convertToUI(engine::Point(15, 17));
    dispatcher->handleTouchesMove(1, &id, &v.x, &v.y);
    EXPECT_EQ(number("n"), 8);
    EXPECT_EQ(text("tostring(same)"), "true");
    // Phase 1 is kDragMoved; the move from (10, 20) to (15, 17) gives the deltas 5 and -3, and the
    // last two values are the new position. This is read before the touch ends, as another handler
    // call would overwrite the globals.
    EXPECT_EQ(text("rest"), "1 5 -3 1 15 17");
    dispatcher->handleTouchesEnd(id, v.x, v.y);
}

}  // namespace
}  // namespace bindings
