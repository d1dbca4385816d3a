// Buttons and draggables: which touches press and fire a button, the images each state shows, the dialog
// lock, the slice-number file names, handler release, drags and their events, and handlers that remove
// their own widget mid-touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/node.h"
#include "engine/recording_script_engine.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "engine/touch_dispatcher.h"
#include "widgets/button.h"
#include "widgets/dialog_helper.h"
#include "widgets/touch_node.h"

namespace widgets {
namespace {

using engine::testing::RecordingScriptEngine;
using Log = std::vector<std::string>;

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_engine = engine::createAutoreleased<RecordingScriptEngine>();
        m_engine->log = &m_log;
        engine::ScriptEngineManager::shared().setScriptEngine(m_engine);
        m_root = TouchNode::touchNode();
        m_root->retain();
        m_root->setContentSize(engine::Size(1000, 1000));
        DialogHelper::onOpen(m_root, DialogHelper::kNormal);
    }
    void TearDown() override {
        DialogHelper::cleanUp();
        TouchNodeConfig::unregisterDialogLockHandler();
        m_root->release();
        engine::AutoreleasePool::shared().drain();
        engine::ScriptEngineManager::shared().removeScriptEngine();
        engine::AutoreleasePool::shared().drain();
    }

    static engine::TouchDispatcher* dispatcher() { return engine::Director::getInstance()->getTouchDispatcher(); }
    static engine::Point view(float x, float y) {
        return engine::Director::getInstance()->convertToUI(engine::Point(x, y));
    }
    static void down(float x, float y) {
        const engine::Point v = view(x, y);
        dispatcher()->handleTouchesBegin(1, v.x, v.y);
    }
    static void move(float x, float y) {
        const int id = 1;
        const engine::Point v = view(x, y);
        dispatcher()->handleTouchesMove(1, &id, &v.x, &v.y);
    }
    static void up(float x, float y) {
        const engine::Point v = view(x, y);
        dispatcher()->handleTouchesEnd(1, v.x, v.y);
    }
    static void cancel(float x, float y) {
        const int id = 1;
        const engine::Point v = view(x, y);
        dispatcher()->handleTouchesCancel(1, &id, &v.x, &v.y);
    }

    // An enabled button at (100, 100) sized 100 x 100 with plain-node images, tag 7, under the root.
    Button* button(engine::Node* parent = nullptr) {
        Button* b = engine::createAutoreleased<Button>();
        b->setNormalImage(engine::Node::create());
        b->setSelectedImage(engine::Node::create());
        b->setPosition(100, 100);
        b->setContentSize(engine::Size(100, 100));
        b->setTag(7);
        b->setIsEnabled(true);
        (parent ? parent : m_root)->addChild(b);
        return b;
    }
    Log take() {
        Log out;
        out.swap(m_log);
        return out;
    }

    Log m_log;
    RecordingScriptEngine* m_engine = nullptr;
    TouchNode* m_root = nullptr;
};

TEST_F(ButtonTest, TouchSequencesFireTheClickHandlerOnlyForARelease) {
    enum class Seq { Tap, OutAndRelease, OutBackInRelease, Cancel, TapOutside };
    struct Case {
        const char* name;
        Seq seq;
        bool enabled;
        int click;
        bool parentVisible;
        Log expected;
    };
    const Case cases[] = {
        {"a tap clicks once", Seq::Tap, true, 5, true, {"integer 5 7"}},
        {"press, move out, release: nothing", Seq::OutAndRelease, true, 5, true, {}},
        {"moving back in does not select again", Seq::OutBackInRelease, true, 5, true, {}},
        {"a cancel while pressed: nothing", Seq::Cancel, true, 5, true, {}},
        {"a tap outside: nothing", Seq::TapOutside, true, 5, true, {}},
        {"a new (disabled) button ignores the tap", Seq::Tap, false, 5, true, {}},
        {"no click handler: the button refuses", Seq::Tap, true, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button* b = button();
        b->setIsEnabled(c.enabled);
        if (c.click) b->registerClickHandler(c.click);
        take();
        switch (c.seq) {
            case Seq::Tap: down(150, 150); up(150, 150); break;
            case Seq::OutAndRelease: down(150, 150); move(500, 500); up(500, 500); break;
            case Seq::OutBackInRelease:
                down(150, 150); move(500, 500);
                EXPECT_FALSE(b->getIsSelected());
                EXPECT_FALSE(b->getSelectedImage()->isVisible());
                move(150, 150);
                EXPECT_FALSE(b->getIsSelected());
                up(150, 150);
                break;
            case Seq::Cancel:
                down(150, 150);
                EXPECT_EQ(b->getIsSelected(), c.click > 0 && c.enabled);
                cancel(150, 150);
                break;
            case Seq::TapOutside: down(50, 50); up(50, 50); break;
        }
        EXPECT_EQ(take(), c.expected);
        EXPECT_FALSE(b->getIsSelected());
        EXPECT_TRUE(b->getNormalImage()->isVisible());
        m_root->removeChild(b, true);
        take();
    }
}

TEST_F(ButtonTest, InvisibleParentStopsTheClickEvenWhenTheTouchIsDelivered) {
    TouchNode* parent = TouchNode::touchNode();
    m_root->addChild(parent);
    Button* b = button(parent);
    b->registerClickHandler(5);
    take();
    down(150, 150);
    ASSERT_TRUE(b->getIsSelected());
    parent->setVisible(false);
    up(150, 150);
    EXPECT_EQ(take(), Log{});
}

TEST_F(ButtonTest, ImagesShownInEachState) {
    Button* b = engine::createAutoreleased<Button>();
    b->setNormalImage(engine::Node::create());
    EXPECT_TRUE(b->getNormalImage()->isVisible()) << "a new button shows its normal image";
    EXPECT_FALSE(b->getIsEnabled());
    b->setIsEnabled(false);
    EXPECT_TRUE(b->getNormalImage()->isVisible()) << "disabled without a disabled image";
    b->setDisabledImage(engine::Node::create());
    EXPECT_FALSE(b->getDisabledImage()->isVisible());
    b->setIsEnabled(false);
    EXPECT_TRUE(b->getDisabledImage()->isVisible());
    EXPECT_FALSE(b->getNormalImage()->isVisible());
    b->setIsEnabled(true);
    EXPECT_FALSE(b->getDisabledImage()->isVisible());
    EXPECT_TRUE(b->getNormalImage()->isVisible());
    b->selected();
    EXPECT_TRUE(b->getNormalImage()->isVisible()) << "no selected image: the normal one stays";
    b->setImagePosition(engine::Point(3, 4));
    EXPECT_EQ(b->getDisabledImage()->getPosition().x, 3);
    b->setContentSize(engine::Size(40, 30));
    EXPECT_EQ(b->getNormalImage()->getContentSize().width, 40);
    EXPECT_EQ(b->getDisabledImage()->getContentSize().height, 30);
}

TEST_F(ButtonTest, DialogLockTakesTheClickButNotTheActiveHandler) {
    struct Case {
        const char* name;
        bool ignoreLock;
        Log expected;
    };
    for (const Case& c : {Case{"lock-aware", false, {}}, Case{"ignoring the lock", true, {"integer 3 7", "integer 5 7"}}}) {
        SCOPED_TRACE(c.name);
        Button* b = button();
        b->registerActiveHandler(3);
        b->registerClickHandler(5);
        b->setIgnoreLock(c.ignoreLock);
        TouchNodeConfig::registerDialogLockHandler(9);
        take();
        down(150, 150);
        up(150, 150);
        Log expected = c.expected;
        if (!c.ignoreLock)
            expected = {"integer 3 7", "call 9 object " + std::to_string(b->objectId()) + " 5 7 0"};
        EXPECT_EQ(take(), expected);
        TouchNodeConfig::unregisterDialogLockHandler();
        m_root->removeChild(b, true);
        take();
    }
}

TEST_F(ButtonTest, AChildButtonGetsTheTouchFirst) {
    Button* outer = button();
    outer->registerClickHandler(5);
    Button* inner = button(outer);
    inner->setPosition(0, 0);
    inner->setTag(8);
    inner->registerClickHandler(6);
    take();
    down(150, 150);
    EXPECT_FALSE(outer->getIsSelected());
    EXPECT_TRUE(inner->getIsSelected());
    up(150, 150);
    EXPECT_EQ(take(), Log{"integer 6 8"});
}

TEST_F(ButtonTest, HandlersAreReleasedWhenReplacedAndWhenTheButtonGoes) {
    Button* b = engine::createAutoreleased<Button>();
    b->retain();
    b->registerClickHandler(5);
    b->registerClickHandler(6);
    b->registerActiveHandler(3);
    b->registerActiveHandler(4);
    EXPECT_EQ(take(), (Log{"release 5", "release 3"}));
    b->executeClickHandler();
    EXPECT_EQ(take(), Log{"integer 6 " + std::to_string(b->getTag())});
    b->release();
    engine::AutoreleasePool::shared().drain();
    EXPECT_EQ(take(), (Log{"release 6", "release 4"}));
}

TEST_F(ButtonTest, AHandlerThatRemovesItsButtonOrClosesItsDialog) {
    enum class Way { TapRemoves, TapCloses, ActivateRemoves, ExecuteRemoves };
    struct Case {
        const char* name;
        Way way;
        Log expected;
    };
    const Case cases[] = {
        {"a tap whose active handler removes the button", Way::TapRemoves, {"integer 3 7", "integer 5 7"}},
        {"a tap whose active handler closes the dialog", Way::TapCloses, {"integer 3 7", "integer 5 7"}},
        {"activate, the parent holding the only reference", Way::ActivateRemoves, {"integer 3 7", "integer 5 7"}},
        {"executeClickHandler likewise", Way::ExecuteRemoves, {"integer 5 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TouchNode* dialog = TouchNode::touchNode();
        dialog->setContentSize(engine::Size(1000, 1000));
        DialogHelper::onOpen(dialog, DialogHelper::kNormal);
        Button* b = button(dialog);
        b->registerActiveHandler(3);
        b->registerClickHandler(5);
        engine::AutoreleasePool::shared().drain();
        bool done = false;
        m_engine->onIntegerCall = [&] {
            if (done) return;
            done = true;
            if (c.way == Way::TapCloses) DialogHelper::onClose(dialog);
            else b->removeFromParentAndCleanup(true);
        };
        take();
        switch (c.way) {
            case Way::TapRemoves:
            case Way::TapCloses: down(150, 150); up(150, 150); break;
            case Way::ActivateRemoves: b->activate(); break;
            case Way::ExecuteRemoves: b->executeClickHandler(); break;
        }
        m_engine->onIntegerCall = nullptr;
        Log log = take();
        // The button's handlers are released as it goes, after the calls.
        log.erase(std::remove_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("release", 0) == 0; }),
                  log.end());
        EXPECT_EQ(log, c.expected);
        if (c.way != Way::TapCloses) DialogHelper::onClose(dialog);
        engine::AutoreleasePool::shared().drain();
        take();
    }
}

TEST(ButtonSliceName, FileNamesWithSliceNumbers) {
    struct Case {
        std::string path;
        bool slices;
        float a, b, c, d;
        bool stretch;
    };
    const Case cases[] = {
        {"ui/Btn_Ok.10.8.10.8.stretch.png", true, 10, 8, 10, 8, true},
        {"PANEL.4.4.4.4.REPEAT.PNG", true, 4, 4, 4, 4, false},
        {"a\\b\\panel.1.2.3.4.repeat.png", true, 1, 2, 3, 4, false},
        {"a.b.c.png", false, 0, 0, 0, 0, true},
        {"x.1.2.3.stretch.png", false, 0, 0, 0, 0, true},
        {"ui/btn_ok.png", false, 0, 0, 0, 0, true},
        {std::string(5000, 'n') + ".1.2.3.4.stretch." + std::string(5000, 'e'), true, 1, 2, 3, 4, true},
        {std::string(5000, 'n') + ".png", false, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        SliceName s;
        ASSERT_EQ(parseSliceName(c.path, &s), c.slices);
        if (!c.slices) continue;
        EXPECT_EQ(s.a, c.a);
        EXPECT_EQ(s.b, c.b);
        EXPECT_EQ(s.c, c.c);
        EXPECT_EQ(s.d, c.d);
        EXPECT_EQ(s.stretch, c.stretch);
    }
}

// --- draggables ---

class DraggableTest : public ButtonTest {
protected:
    // An enabled draggable at (100, 100) sized 100 x 100, tag 4, under the root.
    Draggable* draggable() {
        Draggable* d = Draggable::draggable();
        d->setPosition(100, 100);
        d->setContentSize(engine::Size(100, 100));
        d->setTag(4);
        d->setIsEnabled(true);
        m_root->addChild(d);
        return d;
    }
};

TEST_F(DraggableTest, EventsOfEachHandlerSet) {
    enum class Seq { Drag, Cancel };
    struct Case {
        const char* name;
        int drag, begin, end;
        bool enabled;
        Seq seq;
        Log expected;
    };
    const Case cases[] = {
        {"a drag reports its deltas in order", 5, 0, 0, true, Seq::Drag,
         {"call 5 0 0 0 0 10 20", "call 5 1 5 -3 1 15 17", "call 5 1 200 0 0 215 17", "call 5 2 0 0 0 215 17"}},
        {"a touch-begin handler ends the press at the first move", 5, 6, 7, true, Seq::Drag,
         {"call 5 0 0 0 0 10 20"}},
        {"press and release only", 0, 6, 7, true, Seq::Cancel, {"integer 6 4", "integer 7 4"}},
        {"a cancelled drag reports (2, 0, 0)", 5, 0, 7, true, Seq::Cancel,
         {"call 5 0 0 0 0 10 20", "integer 7 4", "call 5 2 0 0"}},
        {"a new (disabled) draggable refuses", 5, 0, 0, false, Seq::Drag, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Draggable* d = draggable();
        d->setIsEnabled(c.enabled);
        if (c.drag) d->registerDragHandler(c.drag);
        if (c.begin) d->registerTouchBeginHandler(c.begin);
        if (c.end) d->registerTouchEndHandler(c.end);
        take();
        down(110, 120);
        if (c.seq == Seq::Drag) {
            move(115, 117);
            move(315, 117);
            up(315, 117);
        } else {
            cancel(110, 120);
        }
        EXPECT_EQ(take(), c.expected);
        EXPECT_FALSE(d->isDragging());
        m_root->removeChild(d, true);
        take();
    }
}

TEST_F(DraggableTest, LockHandlerGetsTheDragEvents) {
    Draggable* d = draggable();
    d->registerDragHandler(5);
    TouchNodeConfig::registerDialogLockHandler(9);
    take();
    down(110, 120);
    move(115, 117);
    up(115, 117);
    const std::string self = "call 9 object " + std::to_string(d->objectId());
    EXPECT_EQ(take(), (Log{self + " 5 0 0", self + " 5 1 5 -3 1 15 17", self + " 5 2 0"}));
}

TEST_F(DraggableTest, HandlersAreReleasedWhenTheDraggableLeaves) {
    Draggable* d = draggable();
    d->registerDragHandler(5);
    d->registerDragHandler(6);
    d->registerTouchBeginHandler(7);
    d->registerTouchEndHandler(8);
    EXPECT_EQ(take(), Log{"release 5"});
    m_root->removeChild(d, true);
    engine::AutoreleasePool::shared().drain();
    const Log log = take();
    EXPECT_EQ(log, (Log{"release 6", "release 7", "release 8"}));
}

TEST_F(DraggableTest, ADragHandlerThatRemovesItsDraggable) {
    Draggable* d = draggable();
    d->registerDragHandler(5);
    engine::AutoreleasePool::shared().drain();
    bool done = false;
    m_engine->onCall = [&] {
        if (done) return;
        done = true;
        d->removeFromParentAndCleanup(true);
    };
    down(110, 120);
    move(120, 120);
    up(120, 120);
    m_engine->onCall = nullptr;
    EXPECT_EQ(take().front(), "call 5 0 0 0 0 10 20");
}

}  // namespace
}  // namespace widgets
