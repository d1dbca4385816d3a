// Touch arbitration and modal dialogs: which registered root and which child widget gets a touch, how
// dialogs of each type block or pass touches, the dialog lock, the keyboard shift, and script handlers that
// remove nodes, close dialogs or clean everything up in the middle of a touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl_test_fixture.h"
#include "engine/gl_view.h"
#include "engine/text_field.h"
#include "engine/node.h"
#include "engine/recording_script_engine.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "engine/touch.h"
#include "engine/touch_dispatcher.h"
#include "widgets/dialog_helper.h"
#include "widgets/touch_node.h"

namespace widgets {
namespace {

using engine::testing::RecordingScriptEngine;
using Log = std::vector<std::string>;

// A widget that claims touches inside its rectangle (after its child handlers) and logs what reaches it.
class Probe : public TouchNode {
public:
    Probe() = default;
    bool init() override { return TouchNode::init(); }

    std::string name;
    // Borrowed, not owned: it points at the fixture's log, which has to outlive the probe because
    // the destructor still writes to it.
    Log* log = nullptr;
    // When false, the probe refuses even a touch inside its rectangle, so a test can make the
    // front one of two overlapping probes pass a touch on.
    bool claims = true;
    // Run after the log line is written. They may drop the last outside hold on the probe that
    // stores them, so whoever delivers the touch has to keep the probe alive until the call
    // returns.
    std::function<void()> onBegan, onEnded;

    // Child handlers come first. If one of them claims the touch, this probe returns true without
    // a log line, so the log names the widget that really took it.
    bool touchBegan(engine::Touch* touch) override {
        if (TouchNode::touchBegan(touch)) return true;
        if (!claims || !isTouchInMyRect(touch)) return false;
        log->push_back(name + " began");
        if (onBegan) onBegan();
        return true;
    }
    // Unlike the down, this checks no rectangle: once a touch is claimed, its moves are logged
    // wherever they land. The same holds for the end and the cancel below.
    bool touchMoved(engine::Touch* touch) override {
        if (TouchNode::touchMoved(touch)) return true;
        log->push_back(name + " moved");
        return true;
    }
    bool touchEnded(engine::Touch* touch) override {
        if (TouchNode::touchEnded(touch)) return true;
        log->push_back(name + " ended");
        if (onEnded) onEnded();
        return true;
    }
    bool touchCancelled(engine::Touch* touch) override {
        if (TouchNode::touchCancelled(touch)) return true;
        log->push_back(name + " cancelled");
        return true;
    }

protected:
    ~Probe() override {
        // Makes the moment of destruction visible in the log, so the tests can check that a node
        // removed in the middle of a touch lives until the touch is over. A probe that was given
        // no log stays silent.
        if (log) log->push_back(name + " destroyed");
    }
};

// The engine's ordinary delegates below the widgets: logs the touches that reach them.
class EngineDelegate : public engine::TargetedTouchDelegate {
public:
    explicit EngineDelegate(Log* log) : m_log(log) {}
    // Returning true claims the touch, and the down is the one event logged here. An "engine
    // began" line therefore means that the widgets let a touch through.
    bool touchBegan(engine::Touch*) override {
        m_log->push_back("engine began");
        return true;
    }

private:
    Log* m_log;
};

// Shared set-up of the touch tests: a script engine, the probes and an ordinary engine delegate
// write to one log, so an expected log fixes the order between script calls, widget events,
// releases and destructions.
class TouchArbitrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_engine = engine::createAutoreleased<RecordingScriptEngine>();
        m_engine->log = &m_log;
        // The engine is autoreleased and the tests go on using m_engine after draining the pool,
        // so they rely on the manager's hold on it.
        engine::ScriptEngineManager::shared().setScriptEngine(m_engine);
        dispatcher()->addTargetedDelegate(&m_engineDelegate, 0, true);
    }
    // The order matters. The delegate is a plain member, so it leaves the dispatcher before the
    // fixture goes. Dialog functions and the lock handler are given up while the script engine is
    // still set. The pool is drained last, while m_log still exists for the probes that log their
    // destruction.
    void TearDown() override {
        dispatcher()->removeDelegate(&m_engineDelegate);
        DialogHelper::cleanUp();
        TouchNodeConfig::unregisterDialogLockHandler();
        engine::ScriptEngineManager::shared().removeScriptEngine();
        engine::AutoreleasePool::shared().drain();
    }

    static engine::TouchDispatcher* dispatcher() { return engine::Director::getInstance()->getTouchDispatcher(); }

    // A probe with its rectangle at (x, y) in its parent (or the world), autoreleased.
    Probe* probe(const std::string& name, float x, float y, float w = 100, float h = 100,
                 engine::Node* parent = nullptr, int z = 0) {
        // Until a parent or a registration takes hold, the pool alone keeps the probe. A test that
        // drains the pool must have attached it by then.
        Probe* p = engine::createAutoreleased<Probe>();
        p->name = name;
        p->log = &m_log;
        p->setPosition(x, y);
        p->setContentSize(engine::Size(w, h));
        p->setZOrder(z);
        if (parent) parent->addChild(p, z);
        return p;
    }
    // A container that claims only through its children.
    TouchNode* container(float w = 1000, float h = 1000, int z = 0) {
        // The default 1000 x 1000 covers the points tapped in these tests, so whether a touch is
        // claimed depends on the children, not on the container's edge.
        TouchNode* node = TouchNode::touchNode();
        node->setContentSize(engine::Size(w, h));
        node->setZOrder(z);
        return node;
    }

    // Touches in world coordinates (GL, y upwards), as the platform would report them.
    static void down(int id, float x, float y) {
        // The dispatcher is fed view coordinates, so the world point is converted first. The tests
        // can then use the same coordinates for touches as for node positions.
        const engine::Point v = engine::Director::getInstance()->convertToUI(engine::Point(x, y));
        dispatcher()->handleTouchesBegin(id, v.x, v.y);
    }
    static void move(int id, float x, float y) {
        const engine::Point v = engine::Director::getInstance()->convertToUI(engine::Point(x, y));
        // The move call takes a count and arrays; the addresses of the locals serve as arrays of
        // length one.
        dispatcher()->handleTouchesMove(1, &id, &v.x, &v.y);
    }
    static void up(int id, float x, float y) {
        const engine::Point v = engine::Director::getInstance()->convertToUI(engine::Point(x, y));
        dispatcher()->handleTouchesEnd(id, v.x, v.y);
    }
    static void tap(float x, float y) {
        down(1, x, y);
        up(1, x, y);
    }
    Log take() {
        Log out;
        // Swapping empties m_log but leaves the object at its address, which the probes, the
        // delegate and the script engine hold. Each take() thus returns what was logged since the
        // one before.
        out.swap(m_log);
        return out;
    }

    Log m_log;
    RecordingScriptEngine* m_engine = nullptr;
    EngineDelegate m_engineDelegate{&m_log};
};

// --- the handler base's claiming and forwarding ---

TEST_F(TouchArbitrationTest, ContainersOfferTouchesToTheirChildHandlers) {
    // Both probes have the same rectangle, so only child order and the claims flag decide between
    // them. In the last case the down at (500, 500) misses both, and the move and end at (50, 50)
    // inside them still log nothing, because the claim is settled at the down.
    struct Case {
        const char* name;
        bool containerVisible;
        bool frontClaims;
        float x, y;       // the touch's down
        float endX, endY;  // its move and end
        Log expected;
    };
    const Case cases[] = {
        {"an invisible container refuses", false, true, 50, 50, 50, 50, {"engine began"}},
        {"the later child is asked first", true, true, 50, 50, 50, 50, {"front began", "front ended"}},
        {"a refusing later child passes to the earlier", true, false, 50, 50, 50, 50, {"back began", "back ended"}},
        {"moves and end outside reach the claimant", true, true, 50, 50, 900, 900,
         {"front began", "front moved", "front ended"}},
        {"a touch no child claims produces nothing", true, true, 500, 500, 50, 50, {"engine began"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TouchNode* root = container();
        probe("back", 0, 0, 100, 100, root);
        probe("front", 0, 0, 100, 100, root)->claims = c.frontClaims;
        root->setVisible(c.containerVisible);
        DialogHelper::onOpen(root, DialogHelper::kNormal);
        down(1, c.x, c.y);
        // Only x is compared, so a case that wants a move has to change x: 50 to 900 sends one, 50
        // to 50 sends none.
        if (c.endX != c.x) move(1, c.endX, c.endY);
        up(1, c.endX, c.endY);
        EXPECT_EQ(take(), c.expected);
        DialogHelper::onClose(root);
        // Destroys this case's nodes now; the take() after it throws their "destroyed" lines away,
        // so the next case starts with an empty log.
        engine::AutoreleasePool::shared().drain();
        take();
    }
}

// Node classes whose handler part lies elsewhere in the object: after a second polymorphic base, and in a class
// with two node parts, each of which leads to the one handler part.
class Extra {
public:
    virtual ~Extra() = default;
    double data[3] = {};
};
// The handler part lies behind the Node and Extra parts, at another address than the node.
// Treating a Node pointer as a handler pointer without a proper cast would give a wrong address
// here.
class HandlerAfterExtra : public engine::Node, public Extra, public VeskTouchHandler {
public:
    HandlerAfterExtra() { setTarget(this); }
};
class NodeA : public engine::Node {};
class NodeB : public engine::Node {};
// A conversion straight to engine::Node* would be ambiguous, since there are two Node parts. The
// test therefore names NodeA or NodeB wherever it needs a node.
class TwoNodeParts : public NodeA, public NodeB, public VeskTouchHandler {};

TEST_F(TouchArbitrationTest, TheHandlerPartOfANodeIsFoundWhateverItsClass) {
    engine::Node* plain = engine::Node::create();
    TouchNode* touchNode = TouchNode::touchNode();
    Probe* widget = probe("widget", 0, 0);
    HandlerAfterExtra* afterExtra = new HandlerAfterExtra();
    TwoNodeParts* twoParts = new TwoNodeParts();
    struct Case {
        const char* name;
        engine::Node* node;
        VeskTouchHandler* expected;
    };
    // The two rows for twoParts have the same dynamic class but different node addresses, and both
    // must give the same handler. Whatever is remembered for a class has to tell these two apart:
    // one distance from node to handler stored per class would be wrong for one of them.
    const Case cases[] = {
        {"a plain node is no handler", plain, nullptr},
        {"a touch node", touchNode, touchNode},
        {"a widget class", widget, widget},
        {"a handler part after another base", afterExtra, afterExtra},
        {"the first node part of two", static_cast<NodeA*>(twoParts), twoParts},
        {"the second node part of two", static_cast<NodeB*>(twoParts), twoParts},
        {"no node", nullptr, nullptr},
    };
    // Twice over, in turns: the second round is answered from what the first learnt of each class.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (round ? ", again" : ""));
            EXPECT_EQ(VeskTouchHandler::of(c.node), c.expected);
        }
    }
    // These two were made with new and belong to the test; the other nodes are autoreleased and go
    // with the pool.
    afterExtra->release();
    static_cast<NodeA*>(twoParts)->release();
}

// Follows the child's reference count through two touches, one ended by closing the root and one
// still claimed when the container is destroyed. The child is retained by the test so that its
// count can still be read after the container has gone.
TEST_F(TouchArbitrationTest, DestroyingAContainerMidTouchReleasesTheClaimant) {
    TouchNode* root = TouchNode::touchNode();
    root->retain();
    root->setContentSize(engine::Size(1000, 1000));
    Probe* child = probe("child", 0, 0, 100, 100, root);
    child->retain();
    engine::AutoreleasePool::shared().drain();
    // Two at this point: draining the pool took away the hold from creation. The claim raises the
    // count to three, and closing the root brings it back to two.
    const unsigned held = child->referenceCount();  // the parent's and ours
    DialogHelper::onOpen(root, DialogHelper::kNormal);
    down(1, 50, 50);
    EXPECT_EQ(root->claimedTouchCount(), 1u);
    EXPECT_EQ(child->referenceCount(), held + 1);
    DialogHelper::onClose(root);  // cancels the touch, which gives the entry's retain back
    EXPECT_EQ(child->referenceCount(), held);
    // A claim still open when the container goes: its destructor gives it back.
    DialogHelper::onOpen(root, DialogHelper::kNormal);
    down(2, 50, 50);
    // Drops the parent's hold while the claim is open. The count stays at two because the claim
    // has its own hold.
    root->removeAllChildrenWithCleanup(true);
    EXPECT_EQ(child->referenceCount(), 2u);  // the container's claim and ours
    DialogHelper::cleanUp();  // the dispatcher's claim on the delegate goes; the container's does not
    // The last hold on the container, so its destructor runs here and gives up the claim: the
    // child's count falls from two to one.
    root->release();
    EXPECT_EQ(child->referenceCount(), 1u);
    child->release();
    // Ends both touches for the dispatcher as well, which was told of their downs and is reached
    // through the shared director. The position is irrelevant, as no root is registered any more.
    dispatcher()->handleTouchesEnd(1, 0, 0);
    dispatcher()->handleTouchesEnd(2, 0, 0);
}

// --- the dialog lock ---

TEST_F(TouchArbitrationTest, DialogLockIsActiveExactlyWhileAHandlerIsStored) {
    // Zero stands for no handler, so registering it leaves the lock off and puts nothing in the
    // log.
    TouchNodeConfig::registerDialogLockHandler(0);
    EXPECT_FALSE(TouchNodeConfig::isLockActivated());
    TouchNodeConfig::registerDialogLockHandler(4);
    EXPECT_TRUE(TouchNodeConfig::isLockActivated());
    TouchNodeConfig::registerDialogLockHandler(5);  // the previous handler is released
    TouchNodeConfig::executeDialogLockHandler();
    // With arguments the handler is reached by the general call, logged as "call 5 0 9 1.5 2";
    // without them, by the integer call with -10000. Both forms are run so that the log shows the
    // difference.
    EXPECT_EQ(TouchNodeConfig::executeDialogLockHandler(9, 1.5f, 2), 0);
    TouchNodeConfig::unregisterDialogLockHandler();
    EXPECT_FALSE(TouchNodeConfig::isLockActivated());
    TouchNodeConfig::executeDialogLockHandler();  // nothing stored: nothing called
    TouchNodeConfig::executeFunctionHandler(0, 1, 2, 3, 4);
    TouchNodeConfig::executeFunctionHandler(7, 1, 2, 3, 4);
    // The log also proves what did not happen: nothing stands between "release 5" and "call 7", so
    // neither the emptied lock nor function 0 called into the engine.
    EXPECT_EQ(take(), (Log{"release 4", "integer 5 -10000", "call 5 0 9 1.5 2", "release 5", "call 7 1 2 3 4"}));
}

TEST_F(TouchArbitrationTest, DialogLockForgetsTheHandlerOfAReplacedEngine) {
    TouchNodeConfig::registerDialogLockHandler(4);
    auto* next = engine::createAutoreleased<RecordingScriptEngine>();
    // The new engine writes to the same log, so a handler wrongly released in it would show up as
    // "release 4". Handler numbers have a meaning only in the engine that gave them out.
    next->log = &m_log;
    engine::ScriptEngineManager::shared().setScriptEngine(next);
    m_engine = next;
    EXPECT_FALSE(TouchNodeConfig::isLockActivated());
    TouchNodeConfig::unregisterDialogLockHandler();
    EXPECT_EQ(take(), (Log{"terminate"}));  // not released in the new engine
}

// --- dialogs ---

TEST_F(TouchArbitrationTest, DialogTypesBlockOrPassTouches) {
    // The dialog's button covers (200, 200) to (300, 300) in the world. So (250, 250) hits the
    // button, (350, 350) the dialog beside its button, (50, 50) the layer's button outside the
    // dialog, and (700, 700) no widget at all.
    struct Case {
        const char* name;
        int type;
        bool functionCloses;  // the type-2 function closes its dialog
        bool lock;
        float x, y;
        Log expected;
    };
    // The layer's button at (0, 0)-(100, 100); the dialog at (200, 200)-(400, 400) with a button in it.
    const Case cases[] = {
        {"type 0 refuses what nothing claims", 0, false, false, 700, 700, {"engine began"}},
        {"type 0 passes to the lower root", 0, false, false, 50, 50, {"layer began", "layer ended"}},
        {"type 1 swallows outside", 1, false, false, 50, 50, {}},
        {"type 1 passes to its own widgets", 1, false, false, 250, 250, {"dialog began", "dialog ended"}},
        {"type 2 swallows inside", 2, false, false, 350, 350, {}},
        {"type 2 outside calls its function and swallows", 2, false, false, 50, 50, {"integer 8 0"}},
        {"type 2 closed by its function lets the touch through", 2, true, false, 50, 50,
         {"integer 8 0", "release 8", "layer began", "layer ended"}},
        {"type 2 under the lock calls the lock handler", 2, false, true, 50, 50, {"call 6 0 8 0 0"}},
        {"type 3 swallows inside", 3, false, false, 350, 350, {}},
        {"type 3 passes outside", 3, false, false, 50, 50, {"layer began", "layer ended"}},
        {"another type is modal", 7, false, false, 700, 700, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TouchNode* layer = container();
        probe("layer", 0, 0, 100, 100, layer);
        DialogHelper::onOpen(layer, DialogHelper::kNormal);
        // The higher z-order puts the dialog before the layer, so the layer sees a touch only if
        // the dialog lets it pass.
        TouchNode* dialog = container(200, 200, 5);
        dialog->setPosition(200, 200);
        probe("dialog", 0, 0, 100, 100, dialog);
        if (c.lock) TouchNodeConfig::registerDialogLockHandler(6);
        // Function 8 is also given to the types that do not call it; a stray call would then
        // appear in the log.
        DialogHelper::onOpen(dialog, c.type, c.type == 0 ? 0 : 8);
        // Captures the locals of this round by reference, so it is cleared again after the tap. In
        // the closing case the dialog is gone after the first call, and the pointer must not be
        // used again.
        m_engine->onIntegerCall = [&] {
            if (c.functionCloses) DialogHelper::onClose(dialog);
        };
        engine::AutoreleasePool::shared().drain();  // the roots live by their registration only
        tap(c.x, c.y);
        m_engine->onIntegerCall = nullptr;
        if (c.lock) TouchNodeConfig::unregisterDialogLockHandler();
        // Taken before cleanUp(), so a "release 8" left in it comes from the dialog being closed
        // during the tap, not from tidying up afterwards.
        Log log = take();
        // Closing and releasing are not the point of the case.
        log.erase(std::remove_if(log.begin(), log.end(),
                                 [&](const std::string& line) {
                                     // The lock handler was unregistered just above, which logs
                                     // "release 6" as part of the tidying. It is dropped only in
                                     // the lock case, so an unexpected one elsewhere would still
                                     // fail.
                                     return line.find("destroyed") != std::string::npos ||
                                            (line == "release 6" && c.lock);
                                 }),
                  log.end());
        EXPECT_EQ(log, c.expected);
        DialogHelper::cleanUp();
        take();
    }
}

// Each tap is a down and an up outside the dialog, and the function leaves the dialog open. Two
// taps giving two calls show that the up does not call it a second time.
TEST_F(TouchArbitrationTest, TypeTwoFunctionIsCalledOncePerTouch) {
    TouchNode* layer = container();
    probe("layer", 0, 0, 100, 100, layer);
    DialogHelper::onOpen(layer, DialogHelper::kNormal);
    TouchNode* dialog = container(100, 100, 1);
    dialog->setPosition(500, 500);
    DialogHelper::onOpen(dialog, DialogHelper::kCloseOutside, 8);
    tap(50, 50);
    tap(50, 50);
    EXPECT_EQ(take(), (Log{"integer 8 0", "integer 8 0"}));
}

TEST_F(TouchArbitrationTest, DialogFunctionsOfAReplacedEngineAreForgotten) {
    TouchNode* dialog = container(100, 100, 1);
    dialog->setPosition(500, 500);
    DialogHelper::onOpen(dialog, DialogHelper::kCloseOutside, 8);
    auto* next = engine::createAutoreleased<RecordingScriptEngine>();
    next->log = &m_log;
    engine::ScriptEngineManager::shared().setScriptEngine(next);
    m_engine = next;
    tap(50, 50);  // the dialog is still there; its function is none in the new engine
    DialogHelper::cleanUp();  // and is not released there
    // The tap still asks for a call, but with function 0 instead of 8. There is no "engine began",
    // so the dialog goes on swallowing touches, and no "release 8", which would have reached an
    // engine that never gave that number out.
    EXPECT_EQ(take(), (Log{"terminate", "integer 0 0"}));
}

TEST_F(TouchArbitrationTest, OpeningAModalDialogCancelsAPressUnderIt) {
    TouchNode* layer = container();
    probe("layer", 0, 0, 100, 100, layer);
    DialogHelper::onOpen(layer, DialogHelper::kNormal);
    down(1, 50, 50);
    // The dialog covers only 10 x 10 at the origin, away from the press at (50, 50): the press is
    // cancelled because the dialog is modal, not because it lies on top. The up that follows then
    // reaches nobody.
    DialogHelper::onOpen(container(10, 10, 1), DialogHelper::kModal);
    up(1, 50, 50);
    EXPECT_EQ(take(), (Log{"layer began", "layer cancelled"}));
}

TEST_F(TouchArbitrationTest, EqualZOrdersAskTheLaterRegistrationFirst) {
    TouchNode* first = container();
    probe("first", 0, 0, 100, 100, first);
    TouchNode* second = container();
    probe("second", 0, 0, 100, 100, second);
    // Registered last but with a lower z-order, so it is asked last: registration order counts
    // only between equal z-orders. The three roots stay in the pool throughout, which is why
    // closing them logs no destruction.
    TouchNode* below = container(1000, 1000, -1);
    probe("below", 0, 0, 100, 100, below);
    DialogHelper::onOpen(first, DialogHelper::kNormal);
    DialogHelper::onOpen(second, DialogHelper::kNormal);
    DialogHelper::onOpen(below, DialogHelper::kNormal);
    tap(50, 50);
    DialogHelper::onClose(second);
    tap(50, 50);
    DialogHelper::onClose(first);
    tap(50, 50);
    EXPECT_EQ(take(), (Log{"second began", "second ended", "first began", "first ended", "below began", "below ended"}));
}

TEST_F(TouchArbitrationTest, TheDelegateExistsWhileARootIsRegistered) {
    // Relies on the clean-up after the previous test, as the registrations are static state that
    // outlasts a fixture.
    EXPECT_FALSE(DialogHelper::hasDelegate());
    engine::Node* plain = engine::Node::create();
    // The function is handed over even when the node is refused, so onOpen() has to release it
    // itself; otherwise nobody would.
    DialogHelper::onOpen(plain, DialogHelper::kModal, 3);  // not a handler: nothing registered, function released
    EXPECT_FALSE(DialogHelper::hasDelegate());
    TouchNode* a = container();
    TouchNode* b = container();
    DialogHelper::onOpen(a, DialogHelper::kNormal);
    DialogHelper::onOpen(b, DialogHelper::kModal, 4);
    EXPECT_TRUE(DialogHelper::hasDelegate());
    DialogHelper::onClose(a);
    EXPECT_TRUE(DialogHelper::hasDelegate());
    DialogHelper::onClose(b);  // the dialog's function is released with it
    EXPECT_FALSE(DialogHelper::hasDelegate());
    DialogHelper::onClose(b);  // nothing registered: nothing happens
    EXPECT_EQ(take(), (Log{"release 3", "release 4"}));
}

TEST_F(TouchArbitrationTest, RootsAreHeldWhileRegistered) {
    TouchNode* root = container();
    root->retain();
    engine::AutoreleasePool::shared().drain();
    EXPECT_EQ(root->referenceCount(), 1u);
    DialogHelper::onOpen(root, DialogHelper::kNormal);
    DialogHelper::onOpen(root, DialogHelper::kModal, 2);
    // The test's hold plus one for each registration. The same root may be registered as a normal
    // root and as a dialog at once, and one onClose() takes both away, from three back to one.
    EXPECT_EQ(root->referenceCount(), 3u);
    DialogHelper::onClose(root);  // the first registration in each list
    EXPECT_EQ(root->referenceCount(), 1u);
    DialogHelper::onOpen(root, DialogHelper::kModal);
    DialogHelper::cleanUp();
    EXPECT_EQ(root->referenceCount(), 1u);
    root->release();
}

// --- script handlers that change the lists in the middle of a touch (run these under ASan) ---

TEST_F(TouchArbitrationTest, HandlersMayRemoveNodesAndCloseDialogsMidTouch) {
    // A case acts either at the down or at the up. The logs show who kept what alive: the claim
    // holds front until its touch is over, while back has only its parent and goes as soon as that
    // lets go of it. When the root is closed during the press, front gets a cancel in place of its
    // end.
    struct Case {
        const char* name;
        std::function<void(TouchNode* root, Probe* front, Probe* back)> onBegan;
        std::function<void(TouchNode* root, Probe* front, Probe* back)> onEnded;
        Log expected;
    };
    const Case cases[] = {
        {"a widget removes itself when pressed",
         [](TouchNode*, Probe* front, Probe*) { front->removeFromParentAndCleanup(true); }, nullptr,
         {"front began", "front ended", "front destroyed"}},
        {"a widget removes the whole layer when pressed",
         [](TouchNode* root, Probe*, Probe*) { root->removeAllChildrenWithCleanup(true); }, nullptr,
         {"front began", "back destroyed", "front ended", "front destroyed"}},
        {"a widget closes its own root when released",
         nullptr, [](TouchNode* root, Probe*, Probe*) { DialogHelper::onClose(root); },
         {"front began", "front ended", "back destroyed", "front destroyed"}},
        {"a widget closes its root when pressed",
         [](TouchNode* root, Probe*, Probe*) { DialogHelper::onClose(root); }, nullptr,
         {"front began", "front cancelled", "back destroyed", "front destroyed"}},
        {"a widget cleans everything up when pressed",
         [](TouchNode*, Probe*, Probe*) { DialogHelper::cleanUp(); }, nullptr,
         {"front began", "front cancelled", "back destroyed", "front destroyed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TouchNode* root = container();
        Probe* back = probe("back", 0, 0, 100, 100, root);
        Probe* front = probe("front", 0, 0, 100, 100, root);
        // Left empty when the case has no action, which the probe checks before calling. The
        // lambdas refer to this round's locals, so the nodes must be gone before the round ends;
        // cleanUp() below sees to that.
        if (c.onBegan) front->onBegan = [&] { c.onBegan(root, front, back); };
        if (c.onEnded) front->onEnded = [&] { c.onEnded(root, front, back); };
        DialogHelper::onOpen(root, DialogHelper::kModal);
        // Without this the pool would hold the nodes through the tap and hide one that is
        // destroyed too early.
        engine::AutoreleasePool::shared().drain();  // held by the registration only
        tap(50, 50);
        engine::AutoreleasePool::shared().drain();
        // Separates what the touch caused from what the tidying causes. In the first case the
        // layer is still registered here, so "back destroyed" comes after the marker and is cut
        // off.
        m_log.push_back("end of case");
        DialogHelper::cleanUp();
        Log log = take();
        // What goes when the registration ends after the case is not its point.
        const auto end = std::find(log.begin(), log.end(), "end of case");
        EXPECT_EQ(Log(log.begin(), end), c.expected);
    }
}

// Here no other root is left once the dialog closes, so the helper's delegate is removed during
// its own call. "engine began" at the end shows that the dispatcher still carries the same touch
// on to the next delegate.
TEST_F(TouchArbitrationTest, ADialogFunctionThatClosesTheLastDialogKeepsTheTouchSafe) {
    TouchNode* dialog = container(100, 100, 1);
    dialog->setPosition(500, 500);
    probe("inside", 0, 0, 100, 100, dialog);
    DialogHelper::onOpen(dialog, DialogHelper::kCloseOutside, 8);
    engine::AutoreleasePool::shared().drain();
    // After the drain only the registration holds the dialog, so this frees it. The up of the same
    // tap must not call the function again, as the pointer is dead by then.
    m_engine->onIntegerCall = [&] { DialogHelper::onClose(dialog); };
    tap(50, 50);  // the delegate goes while its touch operation runs; the touch goes on to the engine
    m_engine->onIntegerCall = nullptr;
    EXPECT_FALSE(DialogHelper::hasDelegate());
    EXPECT_EQ(take(), (Log{"integer 8 0", "release 8", "inside destroyed", "engine began"}));
}

// --- the keyboard shift ---

// Under OnlyHD: 640x360 points on a 1280x720 surface.
class KeyboardShiftTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // The surface has twice as many pixels as the screen has points in each direction, so a
        // shift worked out in pixels by mistake would miss the expected values.
        engine::GLView::shared()->setFrameSize(1280, 720);
        engine::GLView::shared()->create(640, 360);
        engine::Director* director = engine::Director::getInstance();
        director->setProjection2D();
        ASSERT_TRUE(director->setDisplayMode(engine::VeskDisplayMode_OnlyHD));
        ASSERT_EQ(director->getWinSize(), engine::Size(640, 360));
    }
    // The director and the GL view are shared by the whole test program, so mode and scale are set
    // back. The small context is made again before the base class tears down.
    void TearDown() override {
        DialogHelper::cleanUp();
        engine::Director* director = engine::Director::getInstance();
        director->setDisplayMode(engine::VeskDisplayMode_Normal);
        engine::GLView::shared()->setContentScaleFactor(1);
        director->end();
        SetUpContext(64, 64);
        GLTest::TearDown();
    }
};

TEST_F(KeyboardShiftTest, TheDialogHoldingTheFieldMovesUpInPoints) {
    struct Case {
        const char* name;
        float fieldY;    // world y of the 40-point-high field
        float expected;  // (360 - 40 / 2) * 0.75 - y, at least 0
    };
    // The target line is (360 - 20) * 0.75 = 255. A field at 10 needs 255 - 10 = 245; one at 300
    // would need -45, which is cut to 0, so a dialog is never pushed down.
    const Case cases[] = {
        {"a low field moves up", 10, 245},
        {"a field above the line stays", 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TouchNode* dialog = TouchNode::touchNode();
        dialog->setContentSize(engine::Size(640, 360));
        engine::TextField* field = engine::TextField::create("name", "Arial", 12);
        ASSERT_NE(field, nullptr);
        // With the anchor at its corner, and the dialog at the origin, the field's y is the world
        // y of its lower edge, as the formula expects.
        field->setAnchorPoint(engine::Point(0, 0));
        field->setContentSize(engine::Size(100, 40));
        field->setPosition(0, c.fieldY);
        dialog->addChild(field);
        // A second root that must stay out of it: the shift has to go to the root that contains
        // the field, not simply to the first one registered.
        DialogHelper::onOpen(TouchNode::touchNode(), DialogHelper::kNormal);  // not an ancestor of the field
        DialogHelper::onOpen(dialog, DialogHelper::kModal);
        // Called directly, in place of a keyboard opening, with the field that starts the editing.
        DialogHelper::onAttachWithIME(field);
        EXPECT_EQ(DialogHelper::getEditText(), field);
        EXPECT_FLOAT_EQ(DialogHelper::getYDelta(), c.expected);
        EXPECT_FLOAT_EQ(dialog->getPosition().y, c.expected);
        // The field shows on the 360-point screen.
        EXPECT_LT(field->convertToWorldSpace(engine::Point(0, 40)).y, 360.0f);
        DialogHelper::onDetachWithIME();
        EXPECT_FLOAT_EQ(dialog->getPosition().y, 0);
        EXPECT_EQ(DialogHelper::getEditText(), nullptr);
        // cleanUp while shifted leaves the dialog where it is, and gives back its holds on it.
        DialogHelper::onAttachWithIME(field);
        // Keeps the dialog readable after cleanUp() and the drain. The count of one checked below
        // is this hold; a higher one would mean that the registration or the shift had kept
        // theirs.
        dialog->retain();
        DialogHelper::cleanUp();
        EXPECT_FLOAT_EQ(dialog->getPosition().y, c.expected);
        engine::AutoreleasePool::shared().drain();
        EXPECT_EQ(dialog->referenceCount(), 1u);
        dialog->release();
    }
}

}  // namespace
}  // namespace widgets
