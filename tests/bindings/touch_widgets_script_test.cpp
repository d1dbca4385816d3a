// The touch node, the dialog lock and the dialog registry from Lua: object lifetime, the overloads of
// DialogHelper:onOpen, and the lock handler receiving a dialog's function to run it later.
#include <gtest/gtest.h>

#include <string>

#include "engine/director.h"
#include "engine/touch_dispatcher.h"
#include "script_test_fixture.h"
#include "widgets/dialog_helper.h"
#include "widgets/touch_node.h"

namespace bindings {
namespace {

// Scripts make touch nodes and open dialogs, and the tests then send taps through the real
// dispatcher to see which Lua function runs. The dialog registry and the lock handler are static,
// so both are emptied after each test, and the handler counts are compared with a value taken
// during the same test.
class TouchWidgetsScriptTest : public testing::ScriptTest {
protected:
    // Both the registry and the lock can hold Lua functions, so they are cleared before the base
    // teardown.
    void TearDown() override {
        widgets::DialogHelper::cleanUp();
        widgets::TouchNodeConfig::unregisterDialogLockHandler();
        ScriptTest::TearDown();
    }
    // A tap at (x, y) in GL points.
    static void tap(float x, float y) {
        engine::Director* director = engine::Director::getInstance();
        // The dispatcher takes UI coordinates, so the GL point is converted first.
        const engine::Point v = director->convertToUI(engine::Point(x, y));
        director->getTouchDispatcher()->handleTouchesBegin(1, v.x, v.y);
        // The end uses the same touch id and place as the begin, which makes the pair a tap and
        // not a drag.
        director->getTouchDispatcher()->handleTouchesEnd(1, v.x, v.y);
    }
};

TEST_F(TouchWidgetsScriptTest, TouchNodesAreMadeAndDeletedLikeNodes) {
    ASSERT_EQ(run("a = TouchNode:touchNode(); b = TouchNode:new(); c = TouchNode:new_local(); d = TouchNode()"), "");
    for (const char* name : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(std::string("tolua.type(") + name + ")"), "TouchNode");
        auto* node = object<engine::Node>(name);
        ASSERT_NE(node, nullptr);
        // Whichever way the node was made, it must carry its touch handler; a plain node with the
        // right type name would not be enough.
        EXPECT_NE(widgets::VeskTouchHandler::of(node), nullptr);
    }
    EXPECT_EQ(run("a:setContentSize(10, 20); b:addChild(a)"), "");  // the node's methods apply
    EXPECT_EQ(number("a:getContentSize().height"), 20);
    // Deleting a node that has a parent must also take it out of that parent, as the child count
    // of b shows next.
    EXPECT_EQ(run("a:delete(); TouchNode.delete(nil)"), "");
    EXPECT_EQ(object<engine::Node>("b")->getChildrenCount(), 0u);
}

TEST_F(TouchWidgetsScriptTest, OnOpenTakesAFunctionOnlyAsItsThirdArgument) {
    struct Case {
        const char* name;
        const char* call;
        bool function;
    };
    // A third argument that is no function is accepted without an error, but no handler may be
    // stored for it.
    const Case cases[] = {
        {"with a function", "DialogHelper:onOpen(node, 2, function(i) closedWith = i end)", true},
        {"with a number", "DialogHelper:onOpen(node, 2, 5)", false},
        {"with two arguments", "DialogHelper:onOpen(node, 2)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so the comparison does not depend on what earlier code stored.
        const int handlersBefore = storedHandlers();
        // The dialog is 10 by 10 points at (50, 50), well away from the tap at (5, 5). closedWith
        // is reset so that a value from an earlier case cannot satisfy the check.
        ASSERT_EQ(run(std::string("node = TouchNode:touchNode(); node:setContentSize(10, 10); "
                                  "node:setPosition(50, 50); closedWith = nil; ") +
                      c.call),
                  "");
        ASSERT_EQ(widgets::DialogHelper::dialogCount(), 1u);
        // A dialog without a function reports 0 as its function.
        EXPECT_EQ(widgets::DialogHelper::dialogFunction(0) != 0, c.function);
        EXPECT_EQ(storedHandlers(), handlersBefore + (c.function ? 1 : 0));
        if (c.function) {
            tap(5, 5);  // outside the dialog
            // The tap outside calls the dialog's function with 0.
            EXPECT_EQ(number("closedWith"), 0);
        }
        ASSERT_EQ(run("DialogHelper:onClose(node)"), "");
        EXPECT_EQ(widgets::DialogHelper::dialogCount(), 0u);
        EXPECT_EQ(storedHandlers(), handlersBefore);  // the dialog's function went with it
    }
}

TEST_F(TouchWidgetsScriptTest, TheLockHandlerReceivesTheDialogsFunctionToRunItLater) {
    // The lock handler overwrites `locked` on each call, so `asked` saves the first argument of
    // the script's own call before the tap replaces it.
    ASSERT_EQ(run(R"(
        node = TouchNode:touchNode()
        node:setContentSize(10, 10)
        node:setPosition(50, 50)
        DialogHelper:onOpen(node, 2, function(...) ran = {...} end)
        TouchNodeConfig:registerDialogLockHandler(function(widget, f, x, y)
            locked = {widget, f, x, y}
            return 0
        end)
        TouchNodeConfig:executeDialogLockHandler()
        asked = locked[1]
    )"),
              "");
    // Asked directly by the script, with no dialog event behind it, the handler gets -10000 in the
    // widget's place.
    EXPECT_EQ(number("asked"), -10000);
    tap(5, 5);
    // For the tap, the handler gets 0 first and then the dialog's function as a positive number,
    // which the script can keep.
    EXPECT_EQ(number("locked[1]"), 0);
    EXPECT_GT(number("locked[2]"), 0);
    EXPECT_TRUE(truth("ran == nil"));  // the lock took the event in place of the dialog's function
    // Passing that number back runs the dialog's function with the four values, well after the tap
    // is over.
    ASSERT_EQ(run("TouchNodeConfig:executeFunctionHandler(locked[2], 1, 2, 3, 4)"), "");
    EXPECT_EQ(text("table.concat(ran, ' ')"), "1 2 3 4");
    const int handlers = storedHandlers();
    // Running function 0 must do nothing and raise no error.
    ASSERT_EQ(run("TouchNodeConfig:unregisterDialogLockHandler(); TouchNodeConfig:executeFunctionHandler(0, 1, 2, 3, 4)"),
              "");
    EXPECT_FALSE(widgets::TouchNodeConfig::isLockActivated());
    // Just the lock's own function is released here; the dialog's function was only lent to the
    // handler and stays stored.
    EXPECT_EQ(storedHandlers(), handlers - 1);
    ASSERT_EQ(run("DialogHelper:cleanUp()"), "");
    // Clearing the registry takes its touch delegate away as well.
    EXPECT_FALSE(widgets::DialogHelper::hasDelegate());
}

}  // namespace
}  // namespace bindings
