// EditText: the shown text and its mask, the caret's place, what reaches the keyboard, the handler's events
// in order, touches that attach the keyboard, the dialog's keyboard shift, and when the handler goes.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl_test_fixture.h"
#include "engine/gl_view.h"
#include "engine/ime_dispatcher.h"
#include "engine/layer.h"
#include "engine/log.h"
#include "engine/recording_script_engine.h"
#include "engine/script_engine.h"
#include "engine/touch_dispatcher.h"
#include "widgets/dialog_helper.h"
#include "widgets/button.h"
#include "widgets/edit_text.h"
#include "widgets/touch_node.h"

namespace widgets {
namespace {

using engine::testing::RecordingScriptEngine;
using Log = std::vector<std::string>;

constexpr int kHandler = 5;
const char* const kFont = "DejaVu Sans";

class EditTextTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        SetUpContext(640, 360);
        m_engine = engine::createAutoreleased<RecordingScriptEngine>();
        m_engine->log = &m_log;
        engine::ScriptEngineManager::shared().setScriptEngine(m_engine);
        m_root = TouchNode::touchNode();
        m_root->retain();
        m_root->setContentSize(engine::Size(640, 360));
        DialogHelper::onOpen(m_root, DialogHelper::kNormal);
    }
    void TearDown() override {
        if (engine::IMEDelegate* attached = ime()->getAttachedDelegate()) attached->detachWithIME();
        DialogHelper::cleanUp();
        m_root->release();
        engine::AutoreleasePool::shared().drain();
        engine::ScriptEngineManager::shared().removeScriptEngine();
        GLTest::TearDown();
    }

    static engine::IMEDispatcher* ime() { return engine::IMEDispatcher::getInstance(); }
    static engine::TouchDispatcher* touches() { return engine::Director::getInstance()->getTouchDispatcher(); }
    static engine::Point view(float x, float y) {
        return engine::Director::getInstance()->convertToUI(engine::Point(x, y));
    }
    static void down(float x, float y) {
        const engine::Point v = view(x, y);
        touches()->handleTouchesBegin(1, v.x, v.y);
    }
    static void up(float x, float y) {
        const engine::Point v = view(x, y);
        touches()->handleTouchesEnd(1, v.x, v.y);
    }
    static void cancel(float x, float y) {
        const int id = 1;
        const engine::Point v = view(x, y);
        touches()->handleTouchesCancel(1, &id, &v.x, &v.y);
    }
    // The keyboard's whole new text, as the platform hands it over.
    static void keyboardTyped(const std::string& whole) { ASSERT_TRUE(ime()->dispatchSetText(whole)); }

    // A field of 200 x 40 at (100, 100), bottom-left anchored, in the root, with a caret and the handler.
    EditText* field(int alignment = 0, const char* placeholder = "Name?", engine::Size size = engine::Size(200, 40)) {
        EditText* f = EditText::textFieldWithPlaceHolder(placeholder, size, alignment, kFont, 20, true);
        EXPECT_NE(f, nullptr);
        if (!f) return nullptr;
        f->setAnchorPoint(engine::Point(0, 0));
        f->setPosition(100, 100);
        f->registerTextHandler(kHandler);
        m_root->addChild(f);
        return f;
    }
    static std::string shown(EditText* f) { return f->engine::LabelTTF::getString(); }
    std::string event(int code) const { return "integer " + std::to_string(kHandler) + " " + std::to_string(code); }

    RecordingScriptEngine* m_engine = nullptr;
    Log m_log;
    TouchNode* m_root = nullptr;
};

TEST_F(EditTextTest, ShowsTheTextOrOneStarPerByteAndCountsCharacters) {
    struct Case {
        const char* text;
        int inputType;
        const char* shown;
        size_t count;
    };
    const Case cases[] = {
        {"hello", 0, "hello", 5},
        // five characters, one of them two bytes long: six stars, five characters
        {"h\xC3\xA9llo", 1, "******", 5},
        {"\xE6\xBC\xA2", 1, "***", 1},
        {"pw", 3, "**", 2},  // only bit 0 means password
        {"pw", 2, "pw", 2},
        {"\xFF", 0, "\xEF\xBF\xBD", 1},  // an invalid byte is kept as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EditText* f = field();
        f->setInputType(c.inputType);
        f->setString(c.text);
        EXPECT_EQ(shown(f), c.shown);
        EXPECT_EQ(f->getCharCount(), c.count);
        f->removeFromParentAndCleanup();
    }
}

TEST_F(EditTextTest, ThePlaceholderShowsOnlyWhileEmptyAndUnattached) {
    EditText* f = field(0, "Name?");
    EXPECT_EQ(shown(f), "Name?");
    EXPECT_FALSE(f->getCaret()->isVisible());

    ASSERT_TRUE(f->attachWithIME());
    EXPECT_EQ(shown(f), "") << "typing hides the placeholder";
    EXPECT_TRUE(f->getCaret()->isVisible());
    EXPECT_GT(f->getCaret()->numberOfRunningActions(), 0u) << "the caret blinks";
    EXPECT_EQ(f->getCaret()->getPosition().x, 0) << "left aligned, after no text";
    EXPECT_EQ(f->getCaret()->getContentSize(), engine::Size(EditText::kCaretWidth, f->getFontHeight()));

    ASSERT_TRUE(f->detachWithIME());
    EXPECT_EQ(shown(f), "Name?");
    EXPECT_FALSE(f->getCaret()->isVisible());
    EXPECT_EQ(f->getCaret()->numberOfRunningActions(), 0u);

    EditText* noPlaceholder = field(0, nullptr);
    EXPECT_EQ(noPlaceholder->getPlaceHolder(), "");
    EXPECT_EQ(shown(noPlaceholder), "");
}

// The label wraps a boxed text at the box's width, so its text is never wider than the field: the caret
// stays inside it however long the text.
TEST_F(EditTextTest, TheCaretFollowsTheTextAsTheAlignmentPlacesIt) {
    struct Case {
        int alignment;
        const char* text;
    };
    const Case cases[] = {
        {0, "abc"}, {1, "abc"}, {2, "abc"}, {0, "a text far too long for a field of two hundred"},
        {1, "Supercalifragilisticexpialidocious-and-more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.alignment) + " " + c.text);
        EditText* f = field(c.alignment);
        f->setString(c.text);
        const float w = f->getContentSize().width;
        const float tw = f->getTextWidth();
        ASSERT_EQ(w, 200);
        ASSERT_GT(tw, 0);
        ASSERT_LE(tw, w);
        const float expected[] = {tw, (w + tw) * 0.5f, w};
        EXPECT_FLOAT_EQ(f->getCaret()->getPosition().x, expected[c.alignment]);
        EXPECT_FLOAT_EQ(f->getCaret()->getPosition().y, 20);
        EXPECT_EQ(f->getCaret()->getAnchorPoint(), engine::Point(0, 0.5f));
        f->removeFromParentAndCleanup();
    }
}

TEST_F(EditTextTest, AnEmptyAttachedFieldsCaretSitsWhereTheAlignmentStartsAText) {
    const float expected[] = {0, 100, 200};
    for (int alignment = 0; alignment < 3; ++alignment) {
        SCOPED_TRACE(alignment);
        EditText* f = field(alignment);
        ASSERT_TRUE(f->attachWithIME());
        EXPECT_FLOAT_EQ(f->getCaret()->getPosition().x, expected[alignment]);
        f->detachWithIME();
        f->removeFromParentAndCleanup();
    }
}

TEST_F(EditTextTest, OnlyANewTextReachesTheKeyboard) {
    EditText* f = field();
    ASSERT_TRUE(f->attachWithIME());
    f->setString("one");
    EXPECT_EQ(engine::GLView::shared()->getIMEText(), "one");
    engine::GLView::shared()->setIMEText("typed meanwhile");
    const engine::Point caret = f->getCaret()->getPosition();
    f->setString("one");
    EXPECT_EQ(engine::GLView::shared()->getIMEText(), "typed meanwhile") << "the same text is not pushed";
    EXPECT_EQ(f->getCaret()->getPosition(), caret);
    f->setString(static_cast<const char*>(nullptr));
    EXPECT_EQ(f->getString(), "one") << "null is ignored";
    f->setString("two");
    EXPECT_EQ(engine::GLView::shared()->getIMEText(), "two");

    // Another field's keyboard keeps its text.
    EditText* other = field();
    other->setString("elsewhere");
    EXPECT_EQ(engine::GLView::shared()->getIMEText(), "two");
    f->setRawString(nullptr);
    EXPECT_EQ(f->getString(), "");
}

TEST_F(EditTextTest, TheHandlerHearsTheKeyboardAndTheTextInOrder) {
    EditText* f = field();
    m_engine->onIntegerCall = [&] {
        // Each event sees the field as it is at that moment.
        m_log.push_back("text=" + f->getString());
    };
    ASSERT_TRUE(f->attachWithIME());
    keyboardTyped("ab");
    keyboardTyped("abc");
    ASSERT_TRUE(f->detachWithIME());
    f->setString("script");  // a script's own change sends nothing
    const Log expected = {event(EditText::kKeyboardAttached), "text=",
                          event(EditText::kBeforeTextChange), "text=",
                          event(EditText::kTextChanged),      "text=ab",
                          event(EditText::kBeforeTextChange), "text=ab",
                          event(EditText::kTextChanged),      "text=abc",
                          event(EditText::kKeyboardDetached), "text=abc"};
    EXPECT_EQ(m_log, expected);
}

TEST_F(EditTextTest, APieceTypedOnAnInsertingKeyboardBecomesTheWholeText) {
    EditText* f = field();
    ASSERT_TRUE(f->attachWithIME());
    ime()->dispatchInsertText("ab", 2);
    ime()->dispatchInsertText("c\nrest", 6);
    EXPECT_EQ(f->getString(), "abc");
    EXPECT_FALSE(f->isAttachedWithIME()) << "the newline is the done key";
    ASSERT_TRUE(f->attachWithIME());
    ime()->dispatchDeleteBackward();
    EXPECT_EQ(f->getString(), "ab");
}

TEST_F(EditTextTest, APressThatBeganInsideAttachesWhereverItEnds) {
    struct Case {
        const char* name;
        engine::Point begin;
        engine::Point end;
        bool cancelled;
        bool attaches;
    };
    const Case cases[] = {
        {"tap inside", {150, 120}, {150, 120}, false, true},
        {"ends outside", {150, 120}, {500, 300}, false, true},
        {"begins outside", {50, 50}, {150, 120}, false, false},
        {"cancelled", {150, 120}, {150, 120}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditText* f = field();
        down(c.begin.x, c.begin.y);
        if (c.cancelled)
            cancel(c.end.x, c.end.y);
        else
            up(c.end.x, c.end.y);
        EXPECT_EQ(f->isAttachedWithIME(), c.attaches);
        EXPECT_FALSE(f->isPressed());
        if (f->isAttachedWithIME()) f->detachWithIME();
        f->removeFromParentAndCleanup();
    }
}

// With a field attached, a touch that a widget claims closes the keyboard and still reaches that widget; one on
// empty space that nothing claims, or inside the field, leaves the keyboard open. (The root holding the field
// has slid up above the keyboard: places are taken from the widgets where they are now.)
TEST_F(EditTextTest, ATouchClosesTheKeyboardOnlyWhenAnotherWidgetClaimsIt) {
    enum class Where { Button, EmptySpace, Field };
    struct Case {
        const char* name;
        Where where;
        bool staysOpen;
        bool clicks;
    };
    const Case cases[] = {
        {"a button elsewhere", Where::Button, false, true},
        {"empty space", Where::EmptySpace, true, false},
        {"inside the field", Where::Field, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditText* f = field();
        Button* button = Button::create();
        button->setTag(3);
        button->setContentSize(engine::Size(100, 50));
        button->setPosition(400, 200);
        button->registerClickHandler(kHandler + 1);
        button->setIsEnabled(true);
        m_root->addChild(button);
        down(150, 120);
        up(150, 120);
        ASSERT_TRUE(f->isAttachedWithIME());
        m_log.clear();
        const engine::Point at = c.where == Where::Button ? button->convertToWorldSpace(engine::Point(50, 25))
                                 : c.where == Where::Field ? f->convertToWorldSpace(engine::Point(50, 20))
                                                           : m_root->convertToWorldSpace(engine::Point(20, 200));
        down(at.x, at.y);
        up(at.x, at.y);
        EXPECT_EQ(f->isAttachedWithIME(), c.staysOpen);
        const bool clicked =
            std::find(m_log.begin(), m_log.end(), "integer " + std::to_string(kHandler + 1) + " 3") != m_log.end();
        EXPECT_EQ(clicked, c.clicks) << ::testing::PrintToString(m_log);
        if (f->isAttachedWithIME()) f->detachWithIME();
        f->removeFromParentAndCleanup();
        button->removeFromParentAndCleanup();
    }
}

TEST_F(EditTextTest, TheDialogHoldingTheFieldSlidesUpWhileTheKeyboardIsAttached) {
    TouchNode* dialog = TouchNode::touchNode();
    dialog->setContentSize(engine::Size(640, 360));
    m_root->addChild(dialog);
    DialogHelper::onOpen(dialog, DialogHelper::kModal);
    EditText* f = EditText::textFieldWithPlaceHolder("Name?", engine::Size(200, 40), 0, kFont, 20, true);
    ASSERT_NE(f, nullptr);
    f->setAnchorPoint(engine::Point(0, 0));
    f->setPosition(100, 20);
    dialog->addChild(f);

    down(150, 40);
    up(150, 40);
    ASSERT_TRUE(f->isAttachedWithIME());
    EXPECT_EQ(DialogHelper::getEditText(), f);
    // (360 - 40 / 2) * 0.75 - 20
    EXPECT_FLOAT_EQ(dialog->getPosition().y, 235);
    EXPECT_GT(f->convertToWorldSpace(engine::Point(0, 0)).y, 360 * engine::IMEDispatcher::kStandInKeyboardShare)
        << "the field sits above the keyboard";

    down(600, 300);  // a touch elsewhere closes the keyboard
    up(600, 300);
    EXPECT_FALSE(f->isAttachedWithIME());
    EXPECT_FLOAT_EQ(dialog->getPosition().y, 0);
    DialogHelper::onClose(dialog);
}

TEST_F(EditTextTest, TheHandlerIsReleasedWhenTheFieldLeavesTheSceneOrIsDestroyed) {
    m_root->onEnter();  // as in a running scene
    EditText* leaving = field();
    ASSERT_TRUE(leaving->attachWithIME());
    m_log.clear();
    leaving->removeFromParentAndCleanup();
    const Log leftScene = {event(EditText::kKeyboardDetached), "release " + std::to_string(kHandler)};
    EXPECT_EQ(m_log, leftScene) << "detached first, then released";
    m_root->onExit();

    m_log.clear();
    {
        EditText* destroyed = EditText::textFieldWithPlaceHolder("", engine::Size(), 0, kFont, 20, false);
        ASSERT_NE(destroyed, nullptr);
        destroyed->registerTextHandler(9);
        destroyed->registerTextHandler(10);
        engine::AutoreleasePool::shared().drain();
    }
    EXPECT_EQ(m_log, (Log{"release 9", "release 10"}));
}

TEST_F(EditTextTest, AFieldWithoutACaretOrWithAnUnknownFontIsMadeAsAsked) {
    EditText* plain = EditText::textFieldWithPlaceHolder("Name?", engine::Size(), 0, kFont, 20, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getCaret(), nullptr);
    EXPECT_TRUE(plain->attachWithIME());
    EXPECT_EQ(EditText::textFieldWithPlaceHolder("Name?", engine::Size(), 0, "/no/such/font.ttf", 20, true), nullptr);
    EXPECT_EQ(EditText::textFieldWithPlaceHolder("Name?", engine::Size(), 0, kFont, -1, true), nullptr);
}

TEST_F(EditTextTest, NoTypedOrPasswordTextReachesTheLog) {
    std::vector<std::string> lines;
    const engine::LogSink previous = engine::setLogSink([&](const std::string& line) { lines.push_back(line); });
    EditText* f = field();
    f->setInputType(1);
    ASSERT_TRUE(f->attachWithIME());
    keyboardTyped("s3cretPW");
    f->setString("s3cretPW2");
    ime()->dispatchInsertText("x", 1);
    f->detachWithIME();
    // With nothing attached the text is dropped, and that is logged without it.
    ime()->dispatchSetText("s3cretPW3");
    engine::setLogSink(previous);
    for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

}  // namespace
}  // namespace widgets
