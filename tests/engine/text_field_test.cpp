// Text fields and the IME dispatcher: editing by code point, placeholder, password, attach/detach and the keyboard.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/ime_dispatcher.h"
#include "engine/scene.h"
#include "engine/text_field.h"
#include "gl_test_fixture.h"

namespace engine {
namespace {

// Drives text fields through the IME dispatcher as a keyboard would, and checks the text, the
// label shown, the attachment and the keyboard state. Typed text goes to whichever field is
// attached, so a test attaches one first; with none attached the dispatch calls return false.
// RecordingDelegate logs what a field asks before a change and answers from its settings, while
// RecordingObserver logs keyboard notices. The dispatcher and the GL view are shared by the tests,
// so a test that changes the design size or adds an observer undoes that at its end.
class RecordingDelegate : public TextFieldDelegate {
public:
    bool onTextFieldAttachWithIME(TextField*) override {
        events.push_back("attach");
        return allowAttach;
    }
    bool onTextFieldDetachWithIME(TextField*) override {
        events.push_back("detach");
        return allowDetach;
    }
    bool onTextFieldInsertText(TextField* sender, const std::string& text) override {
        // Logged before the answer is worked out, so refused text appears in events as well.
        events.push_back("insert " + text);
        // The hook may destroy the sender, so nothing after it touches the field.
        if (onInsert) onInsert(sender);
        // Compares the whole inserted text, not single characters, so a test types the refused
        // text in a call of its own.
        return text != refusedText;
    }
    bool onTextFieldDeleteBackward(TextField*, const std::string& deleted) override {
        events.push_back("delete " + deleted);
        return allowDelete;
    }

    std::vector<std::string> events;
    bool allowAttach = true;
    bool allowDetach = true;
    bool allowDelete = true;
    std::string refusedText;
    std::function<void(TextField*)> onInsert;
};

// Keeps the order of the keyboard notices and the details of the latest one. Each notice
// overwrites last, so after a full opening it holds what came with "did show".
class RecordingObserver : public KeyboardNotificationDelegate {
public:
    void keyboardWillShow(const KeyboardNotificationInfo& info) override { record("will show", info); }
    void keyboardDidShow(const KeyboardNotificationInfo& info) override { record("did show", info); }
    void keyboardWillHide(const KeyboardNotificationInfo& info) override { record("will hide", info); }
    void keyboardDidHide(const KeyboardNotificationInfo& info) override { record("did hide", info); }

    std::vector<std::string> events;
    KeyboardNotificationInfo last;
    std::function<void()> onNotice;

private:
    void record(const char* what, const KeyboardNotificationInfo& info) {
        events.push_back(what);
        last = info;
        // Runs last, so a hook that removes the observer still leaves the current notice in
        // events.
        if (onNotice) onNotice();
    }
};

class TextFieldTest : public testing::GLTest {
protected:
    // The frame is 256 x 128 pixels; the expected keyboard rectangles below are worked out from
    // that size.
    void SetUp() override { SetUpContext(256, 128); }
    void TearDown() override {
        // Runs after the test body's locals are gone, so a test with a local delegate must have
        // its field detached or destroyed by its end. Otherwise this call would reach a dead
        // delegate.
        if (IMEDelegate* attached = ime()->getAttachedDelegate()) attached->detachWithIME();
        GLTest::TearDown();
        EXPECT_EQ(ime()->getAttachedDelegate(), nullptr) << "a destroyed field must not stay attached";
    }

    static IMEDispatcher* ime() { return IMEDispatcher::getInstance(); }
    static bool keyboardOpen() { return GLView::shared()->isIMEKeyboardOpen(); }
    static void type(const std::string& text) { ime()->dispatchInsertText(text.data(), text.size()); }

    // The autorelease pool holds the new field, so a test that drains the pool must first retain
    // the field or add it to a parent.
    static TextField* makeField(const std::string& placeholder = "Name?") {
        TextField* field = TextField::create(placeholder, "DejaVu Sans", 20);
        EXPECT_NE(field, nullptr);
        return field;
    }
    // What the label shows, as opposed to the input text.
    static std::string shown(const TextField* field) { return field->LabelTTF::getString(); }
};

// All steps act on one field, so each row's text builds on the row before. Counts are code points,
// not bytes: the row with two three-byte characters raises the count from 2 to 4, and a delete
// then takes three bytes at once.
TEST_F(TextFieldTest, EditsCountAndDeleteWholeCharacters) {
    struct Step {
        const char* typed;  // nullptr: delete backward
        const char* text;
        size_t count;
    };
    const Step steps[] = {
        {nullptr, "", 0},  // nothing to delete
        {"a", "a", 1},
        {"\xC3\xA9", "a\xC3\xA9", 2},
        {"\xE6\xBC\xA2\xE5\xAD\x97", "a\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97", 4},
        {"\xF0\x9F\x98\x80", "a\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80", 5},
        {nullptr, "a\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97", 4},
        {nullptr, "a\xC3\xA9\xE6\xBC\xA2", 3},
        {"\xFF", "a\xC3\xA9\xE6\xBC\xA2\xEF\xBF\xBD", 4},  // an invalid byte is kept as U+FFFD
        {nullptr, "a\xC3\xA9\xE6\xBC\xA2", 3},
        {nullptr, "a\xC3\xA9", 2},
        {nullptr, "a", 1},
        {nullptr, "", 0},
    };
    TextField* field = makeField();
    ASSERT_TRUE(field->attachWithIME());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed ? std::string("type ") + step.typed : "delete");
        if (step.typed) {
            type(step.typed);
        } else {
            // True even in the first step, where there is nothing to delete: the result does not
            // say that a character went.
            EXPECT_TRUE(ime()->dispatchDeleteBackward());
        }
        EXPECT_EQ(field->getString(), step.text);
        EXPECT_EQ(field->getCharCount(), step.count);
        EXPECT_EQ(ime()->getContentText(), step.text);
        // The first character of an empty text is the terminator, so this expects the placeholder
        // exactly when no input is left.
        EXPECT_EQ(shown(field), *step.text ? step.text : "Name?");
    }
}

TEST_F(TextFieldTest, PlaceholderShowsInItsColourWhileEmpty) {
    TextField* field = makeField("Name?");
    field->setColor(Color3B(255, 0, 0));
    field->setColorSpaceHolder(Color3B(0, 0, 255));
    EXPECT_TRUE(field->isShowingPlaceHolder());
    EXPECT_EQ(shown(field), "Name?");
    EXPECT_EQ(field->getString(), "");
    EXPECT_EQ(field->getColor(), Color3B(255, 0, 0)) << "the text colour, not the one shown";
    // The qualified call reads the colour being drawn, which differs from the text colour while
    // the placeholder shows.
    EXPECT_EQ(field->Sprite::getColor(), Color3B(0, 0, 255));
    const Size placeholderSize = field->getContentSize();

    field->setString("Al");
    EXPECT_EQ(shown(field), "Al");
    EXPECT_EQ(field->Sprite::getColor(), Color3B(255, 0, 0));
    // A changed size shows that the label was laid out again for the new string.
    EXPECT_NE(field->getContentSize(), placeholderSize);
    field->setColorSpaceHolder(Color3B(0, 255, 0));
    EXPECT_EQ(field->Sprite::getColor(), Color3B(255, 0, 0)) << "the placeholder colour waits until it shows";

    field->setString("");
    EXPECT_EQ(shown(field), "Name?");
    EXPECT_EQ(field->Sprite::getColor(), Color3B(0, 255, 0));
    // With the field empty, a new placeholder must appear at once, without another setString.
    field->setPlaceHolder("Who?");
    EXPECT_EQ(shown(field), "Who?");
    EXPECT_EQ(field->getPlaceHolder(), "Who?");
}

TEST_F(TextFieldTest, PasswordInputShowsOneMaskPerCharacter) {
    TextField* field = makeField();
    field->setInputType(TextField::kInputFlagPassword);
    EXPECT_TRUE(field->isSecureTextEntry());
    EXPECT_EQ(shown(field), "Name?") << "the placeholder is not masked";
    // One, two and three bytes: six bytes but three characters, hence three asterisks.
    field->setString("p\xC3\xA4\xE6\xBC\xA2");
    EXPECT_EQ(shown(field), "***");
    EXPECT_EQ(field->getString(), "p\xC3\xA4\xE6\xBC\xA2");
    EXPECT_EQ(field->getCharCount(), 3u);
    // Clearing the flag must bring the text back by itself, as the string is not set again.
    field->setInputType(0);
    EXPECT_EQ(shown(field), "p\xC3\xA4\xE6\xBC\xA2");
}

// Text before the line break is kept, and the break, a carriage return before it and whatever
// follows are dropped. The field then detaches, which closes the keyboard, so each round needs a
// new field attached.
TEST_F(TextFieldTest, NewlineEndsTheInput) {
    for (const char* typed : {"ab\ncd", "ab\r\ncd", "ab\n"}) {
        SCOPED_TRACE(typed);
        TextField* field = makeField();
        ASSERT_TRUE(field->attachWithIME());
        type(typed);
        EXPECT_EQ(field->getString(), "ab");
        EXPECT_FALSE(field->isAttachedWithIME());
        EXPECT_FALSE(keyboardOpen());
    }
}

TEST_F(TextFieldTest, TheDelegateCanRefuseEachChange) {
    RecordingDelegate delegate;
    TextField* field = makeField();
    field->setDelegate(&delegate);

    // A refused attach must leave no trace: no field in the dispatcher and no open keyboard.
    delegate.allowAttach = false;
    EXPECT_FALSE(field->attachWithIME());
    EXPECT_EQ(ime()->getAttachedDelegate(), nullptr);
    EXPECT_FALSE(keyboardOpen());
    delegate.allowAttach = true;
    ASSERT_TRUE(field->attachWithIME());

    delegate.refusedText = "x";
    // Three separate calls, so that refusing "x" leaves its neighbours in place.
    type("a");
    type("x");
    type("b");
    EXPECT_EQ(field->getString(), "ab");
    delegate.allowDelete = false;
    ime()->dispatchDeleteBackward();
    EXPECT_EQ(field->getString(), "ab");
    delegate.allowDetach = false;
    EXPECT_FALSE(field->detachWithIME());
    EXPECT_TRUE(field->isAttachedWithIME());
    EXPECT_TRUE(keyboardOpen());
    delegate.allowDetach = true;
    EXPECT_TRUE(field->detachWithIME());
    // The log holds questions, not changes. The refused attach, insert, delete and detach are all
    // in it, so "attach" and "detach" appear twice and "delete b" appears although b stayed.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"attach", "attach", "insert a", "insert x", "insert b",
                                                         "delete b", "detach", "detach"}));
}

TEST_F(TextFieldTest, AttachingOpensTheKeyboardAndMovesInputBetweenFields) {
    RecordingDelegate firstLog;
    TextField* first = makeField();
    first->setDelegate(&firstLog);
    first->setString("one");
    TextField* second = makeField();
    second->setString("two");

    EXPECT_FALSE(ime()->dispatchInsertText("lost", 4)) << "nothing attached";
    // Detaching a field that is not attached fails without asking its delegate; the log checked at
    // the end has no entry for it.
    EXPECT_FALSE(first->detachWithIME());

    ASSERT_TRUE(first->attachWithIME());
    EXPECT_EQ(ime()->getAttachedDelegate(), first);
    EXPECT_TRUE(keyboardOpen());
    EXPECT_EQ(GLView::shared()->getIMEText(), "one");
    // The second attach also stays out of the log, so the delegate is asked only when the
    // attachment would change.
    EXPECT_TRUE(first->attachWithIME()) << "attaching again changes nothing";

    // Attaching the second field makes the first one detach, which is the single "detach" in
    // firstLog. The keyboard stays open and takes over the second field's text.
    ASSERT_TRUE(second->attachWithIME());
    EXPECT_FALSE(first->isAttachedWithIME());
    EXPECT_TRUE(second->isAttachedWithIME());
    EXPECT_TRUE(keyboardOpen());
    EXPECT_EQ(GLView::shared()->getIMEText(), "two");
    type("!");
    EXPECT_EQ(first->getString(), "one");
    EXPECT_EQ(second->getString(), "two!");
    // Replaces the whole text instead of adding to it: "two!" becomes the eight characters of
    // "replaced".
    EXPECT_TRUE(ime()->dispatchSetText("replaced"));
    EXPECT_EQ(second->getString(), "replaced");
    EXPECT_EQ(second->getCharCount(), 8u);

    EXPECT_TRUE(second->detachWithIME());
    EXPECT_FALSE(keyboardOpen());
    EXPECT_FALSE(ime()->dispatchDeleteBackward());
    EXPECT_EQ(firstLog.events, (std::vector<std::string>{"attach", "detach"}));
}

TEST_F(TextFieldTest, AnAttachedFieldThatRefusesToDetachKeepsTheKeyboard) {
    RecordingDelegate stubborn;
    stubborn.allowDetach = false;
    TextField* first = makeField();
    first->setDelegate(&stubborn);
    TextField* second = makeField();
    ASSERT_TRUE(first->attachWithIME());
    // The first field has to let go before the second can attach, so its delegate's refusal makes
    // this call fail.
    EXPECT_FALSE(second->attachWithIME());
    EXPECT_TRUE(first->isAttachedWithIME());
    // The field must detach while stubborn still exists, because TearDown runs after this local is
    // destroyed.
    stubborn.allowDetach = true;
    EXPECT_TRUE(first->detachWithIME());
}

TEST_F(TextFieldTest, KeyboardObserversHearItOpenAndClose) {
    RecordingObserver observer;
    ime()->addKeyboardObserver(&observer);
    // Added twice on purpose: each notice must still arrive once.
    ime()->addKeyboardObserver(&observer);
    TextField* first = makeField();
    TextField* second = makeField();

    ASSERT_TRUE(first->attachWithIME());
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will show", "did show"}));
    const Size window = Director::getInstance()->getWinSize();
    // No platform keyboard reports a size here, so the height is a fixed share of the window.
    const float height = window.height * IMEDispatcher::kStandInKeyboardShare;
    EXPECT_EQ(observer.last.end, Rect(0, 0, window.width, height));
    // The keyboard slides up from just below the window, so begin is end moved down by one height.
    // Hiding swaps the two.
    EXPECT_EQ(observer.last.begin, Rect(0, -height, window.width, height));
    EXPECT_TRUE(ime()->isKeyboardShown());

    ASSERT_TRUE(second->attachWithIME());
    EXPECT_EQ(observer.events.size(), 2u) << "the keyboard stays up between fields";

    ASSERT_TRUE(second->detachWithIME());
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will show", "did show", "will hide", "did hide"}));
    EXPECT_EQ(observer.last.begin, Rect(0, 0, window.width, height));
    EXPECT_FALSE(ime()->isKeyboardShown());

    // An observer that leaves during a notice is not told the rest.
    observer.events.clear();
    // Removes the observer while the dispatcher is still going through its notices, so "did show"
    // must not reach it.
    observer.onNotice = [&observer] { IMEDispatcher::getInstance()->removeKeyboardObserver(&observer); };
    ASSERT_TRUE(first->attachWithIME());
    EXPECT_EQ(observer.events, (std::vector<std::string>{"will show"}));
    // Covers a hook that did not run, as the dispatcher must not keep a pointer to this local.
    ime()->removeKeyboardObserver(&observer);
}

// A platform keyboard reports itself in frame pixels: observers hear it in points, and the GL view keeps
// the area it covers for painting over the frame.
TEST_F(TextFieldTest, APlatformKeyboardIsReportedInPoints) {
    struct Case {
        float designWide, designHigh;  // over the 256 x 128 frame
        float pixels;
        Rect shown;
    };
    // With 512 x 256 points on 256 x 128 pixels, 51 pixels are 102 points. A 128 x 128 design fits
    // at scale 1 and leaves 64 pixels on each side, so the frame starts at x = -64; a 256 x 64
    // design leaves 32 below, so y = -32. A negative height counts as 0.
    const Case cases[] = {
        {256, 128, 51, Rect(0, 0, 256, 51)},
        {512, 256, 51, Rect(0, 0, 512, 102)},  // two points a pixel
        // A design of another shape sits in a centred viewport: the keyboard rises from the frame's edge.
        {128, 128, 40, Rect(-64, 0, 256, 40)},
        {256, 64, 40, Rect(0, -32, 256, 40)},
        {256, 128, -5, Rect(0, 0, 256, 0)},
    };
    RecordingObserver observer;
    ime()->addKeyboardObserver(&observer);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.designWide) + "x" + std::to_string(c.designHigh) + " " + std::to_string(c.pixels));
        GLView::shared()->create(c.designWide, c.designHigh);
        observer.events.clear();
        ime()->dispatchPlatformKeyboard(true, c.pixels);
        EXPECT_EQ(observer.events, (std::vector<std::string>{"will show", "did show"}));
        EXPECT_EQ(observer.last.end, c.shown);
        Rect below = c.shown;
        // The start lies one keyboard height lower: in the second case y goes from 0 to -102.
        below.origin.y -= c.shown.size.height;
        EXPECT_EQ(observer.last.begin, below);
        // The view keeps the height in frame pixels: 51 in the second case, where observers hear
        // 102 points.
        EXPECT_EQ(GLView::shared()->getKeyboardAreaHeight(), std::max(0.0f, c.pixels));
        // The same pixel height is passed on hiding, yet the covered area must drop to 0 and the
        // notice must start from the rectangle last shown.
        ime()->dispatchPlatformKeyboard(false, c.pixels);
        EXPECT_EQ(observer.last.begin, c.shown);
        EXPECT_EQ(GLView::shared()->getKeyboardAreaHeight(), 0);
    }
    ime()->removeKeyboardObserver(&observer);
    // Gives the shared view its usual design size again, for the tests that follow.
    GLView::shared()->create(256, 128);
}

TEST_F(TextFieldTest, DestroyingTheAttachedFieldClosesTheKeyboard) {
    TextField* field = makeField();
    // Retaining and then draining leaves this test with the only reference, so release below
    // destroys the field at once, while it is attached.
    field->retain();
    AutoreleasePool::shared().drain();
    ASSERT_TRUE(field->attachWithIME());
    field->release();
    EXPECT_EQ(ime()->getAttachedDelegate(), nullptr);
    EXPECT_FALSE(keyboardOpen());
    EXPECT_FALSE(ime()->dispatchInsertText("x", 1));
}

TEST_F(TextFieldTest, AFieldDroppedByItsDelegateDuringInsertGoesCleanly) {
    Scene* scene = Scene::create();
    // Keeps the scene alive through the drain; the release at the end of the test pairs with it.
    scene->retain();
    TextField* field = makeField();
    scene->addChild(field);
    AutoreleasePool::shared().drain();  // the scene's child list holds the only reference to the field
    RecordingDelegate delegate;
    // Drops the field's last reference while its own insert is still running, so the code that
    // returns from the delegate must cope with that.
    delegate.onInsert = [](TextField* sender) { sender->removeFromParentAndCleanup(); };
    field->setDelegate(&delegate);
    ASSERT_TRUE(field->attachWithIME());
    type("x");
    EXPECT_EQ(scene->getChildrenCount(), 0u);
    EXPECT_EQ(ime()->getAttachedDelegate(), nullptr);
    EXPECT_FALSE(keyboardOpen());
    scene->release();
}

TEST_F(TextFieldTest, LeavingTheSceneDetachesEvenAgainstTheDelegate) {
    Scene* scene = Scene::create();
    TextField* field = makeField();
    RecordingDelegate delegate;
    delegate.allowDetach = false;
    field->setDelegate(&delegate);
    scene->addChild(field);
    // Called by hand, as no director runs this scene.
    scene->onEnter();
    ASSERT_TRUE(field->attachWithIME());
    // Leaving the stage overrides the delegate's refusal, or the keyboard would stay open for a
    // field that is no longer shown.
    scene->onExit();
    EXPECT_FALSE(field->isAttachedWithIME());
    EXPECT_FALSE(keyboardOpen());
}

}  // namespace
}  // namespace engine
