// The text widgets from Lua: factories and their overloads, nil texts, the stroke calls, the text handler's
// events with the constants, and the label and text-field additions the widgets rely on.
#include <gtest/gtest.h>

#include <string>

#include "engine/ime_dispatcher.h"
#include "engine/sprite_batch_node.h"
#include "script_test_fixture.h"
#include "widgets/edit_text.h"
#include "widgets/stylish_label.h"

namespace bindings {
namespace testing {
namespace {

// Scripts build the widgets, and the checks read them back both through Lua expressions and
// through native pointers from object<>(). What these tests leave behind is shared state, not just
// Lua values: an attached input delegate, the label's stencil threshold and the auto-resize
// switch.
class TextWidgetsScriptTest : public ScriptTest {
protected:
    // Undoes the shared state before the base teardown. Without it a later test would start with
    // threshold 255 or with auto-resize on.
    void TearDown() override {
        // The pointer is null when no field is attached. The handler test ends with its field
        // attached, so this branch does run.
        if (engine::IMEDelegate* attached = engine::IMEDispatcher::getInstance()->getAttachedDelegate())
            attached->detachWithIME();
        widgets::StylishLabelTTF::setStencilThreshold(0);
        engine::LabelTTF::setAutoResize(false);
        ScriptTest::TearDown();
    }
};

TEST_F(TextWidgetsScriptTest, FactoriesMakeTheirClassesOrNil) {
    // The size table and the alignment come before the font in the boxed form, while the plain
    // form goes straight to the font. The unknown font path and the size of -1 must not raise a
    // Lua error, since run() has to return an empty string for the whole script.
    ASSERT_EQ(run("boxed = StylishLabelTTF:labelWithString('Title', {width = 200, height = 50}, 1, 'DejaVu Sans', 24)\n"
                  "plain = StylishLabelTTF:labelWithString('Title', 'DejaVu Sans', 24)\n"
                  "empty = StylishLabelTTF:labelWithoutString({width = 100, height = 30}, 0, 'DejaVu Sans', 20)\n"
                  "badFont = StylishLabelTTF:labelWithString('x', '/no/such/font.ttf', 20)\n"
                  "field = EditText:textFieldWithPlaceHolder('Name?', {width = 200, height = 40}, 0, 'DejaVu Sans', 20, true)\n"
                  "noField = EditText:textFieldWithPlaceHolder('Name?', {width = 200, height = 40}, 0, 'DejaVu Sans', -1, true)"),
              "");
    const struct {
        const char* name;
        const char* type;
    } cases[] = {{"boxed", "StylishLabelTTF"}, {"plain", "StylishLabelTTF"}, {"empty", "StylishLabelTTF"},
                 {"badFont", "nil"},           {"field", "EditText"},        {"noField", "nil"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // tolua.type gives "nil" for a nil value, so failed factories fit in the same table as
        // successful ones.
        EXPECT_EQ(text(std::string("tolua.type(") + c.name + ")"), c.type);
    }
    EXPECT_EQ(object<widgets::StylishLabelTTF>("boxed")->getContentSize(), engine::Size(200, 50));
    // The 1 passed after the box arrives as the centred alignment.
    EXPECT_EQ(object<widgets::StylishLabelTTF>("boxed")->getHorizontalAlignment(), engine::TextHAlignment::Center);
    // Made without a box, the label reports zero dimensions, not the size of its text.
    EXPECT_EQ(object<widgets::StylishLabelTTF>("plain")->getDimensions(), engine::Size());
    EXPECT_EQ(text("empty:getString()"), "");
    // The init call is also accepted on a label that the factory has already set up.
    EXPECT_TRUE(truth("empty:initWithoutString({width = 10, height = 10}, 2, 'DejaVu Sans', 12)"));
    EXPECT_EQ(text("field:getPlaceHolder()"), "Name?");
}

TEST_F(TextWidgetsScriptTest, TheStrokeCallsReachTheLabel) {
    // The nil text must pass without an error, and the label must still take 'Hello' after it.
    ASSERT_EQ(run("l = StylishLabelTTF:labelWithString('Hi', 'DejaVu Sans', 24)\n"
                  "l:addStroke(2, Color3B(255, 0, 0))\n"
                  "l:setStrokeOpacity(100); l:setMainOpacity(200)\n"
                  "StylishLabelTTF:setStencilThreshold(255)\n"
                  "l:setString(nil); l:setString('Hello')"),
              "");
    auto* label = object<widgets::StylishLabelTTF>("l");
    ASSERT_NE(label->getStrokeBatch(), nullptr);
    // The batch is counted after the text went to nil and then to 'Hello', so the stroke has to
    // survive both changes.
    EXPECT_EQ(label->getStrokeBatch()->getChildrenCount(), 37u);
    EXPECT_EQ(label->getString(), "Hello");
    EXPECT_EQ(number("l:getStrokeOpacity()"), 100);
    EXPECT_EQ(number("l:getOpacity()"), 200);
    EXPECT_EQ(widgets::StylishLabelTTF::getStencilThreshold(), 255);
    EXPECT_EQ(run("l:setOpacity(251)"), "");
    // With 255 as the highest opacity, a sum of 510 needs both parts at 255. So 251 ends as full
    // opacity for text and stroke alike; 251 kept in both would give 502.
    EXPECT_EQ(number("l:getOpacity()") + number("l:getStrokeOpacity()"), 510);
    // The stroke is removed before the box changes, so the batch checked below has to be there in
    // spite of the removal.
    EXPECT_EQ(run("l:removeStroke(); l:setDimensions({width = 120, height = 40})"), "");
    EXPECT_EQ(label->getContentSize(), engine::Size(120, 40));
    EXPECT_NE(label->getStrokeBatch(), nullptr) << "the new box draws the stroke again";
    // The label additions the widgets rely on.
    EXPECT_GT(number("l:getTextSize('A').height"), 0);
    // Text sizes depend on the font, so only a positive number is asked for.
    EXPECT_GT(number("l:getTextWidth()"), 0);
    EXPECT_EQ(run("LabelTTF:setAutoResize(true)"), "");
    EXPECT_TRUE(truth("LabelTTF:getAutoResize()"));
}

TEST_F(TextWidgetsScriptTest, TheTextHandlerGetsItsEventsWithTheConstants) {
    // Packs the four constants into one decimal number, a digit each: 0 + 10 * 1 + 100 * 2 + 1000
    // * 3 = 3210. The digits 0 to 3 are the event numbers that the handler records below.
    ASSERT_EQ(number("kBeforeTextChange") + 10 * number("kTextChanged") + 100 * number("kKeyboardAttached") +
                  1000 * number("kKeyboardDetached"),
              3210);
    // The handler stores the event number with the text the field holds at that moment, which
    // shows whether an event comes before or after the change.
    ASSERT_EQ(run("events = {}\n"
                  "field = EditText:textFieldWithPlaceHolder('Name?', {width = 200, height = 40}, 0, 'DejaVu Sans', 20, true)\n"
                  "field:registerTextHandler(function(event) events[#events + 1] = event .. '=' .. field:getString() end)\n"
                  "field:setInputType(1)\n"
                  "field:attachWithIME()"),
              "");
    // The text is p, a and one accented letter of two UTF-8 bytes: three characters in four bytes.
    ASSERT_TRUE(engine::IMEDispatcher::getInstance()->dispatchSetText("pa\xC3\xA9"));
    ASSERT_EQ(run("field:setString(nil); field:detachWithIME()"), "");
    // Read in order: attached while empty, about to change and still empty, changed to the new
    // text, detached. Setting nil before the detach added no event and left the text as it was,
    // because event 3 still carries it.
    EXPECT_EQ(text("table.concat(events, ' ')"), "2= 0= 1=pa\xC3\xA9 3=pa\xC3\xA9");
    EXPECT_EQ(number("field:getCharCount()"), 3);
    // The qualified call goes past EditText's own getString to the text held by the label
    // underneath. It has four stars, although getCharCount gives 3.
    EXPECT_EQ(object<widgets::EditText>("field")->engine::LabelTTF::getString(), "****") << "a star per byte";

    // With the handler gone, attaching again must not add another event 2 to the list. The field
    // stays attached here, and TearDown detaches it.
    ASSERT_EQ(run("field:unregisterTextHandler(); field:attachWithIME()"), "");
    EXPECT_EQ(text("table.concat(events, ' ')"), "2= 0= 1=pa\xC3\xA9 3=pa\xC3\xA9");
}

}  // namespace
}  // namespace testing
}  // namespace bindings
