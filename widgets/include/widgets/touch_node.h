// Touch arbitration of the widgets: the handler base mixed into nodes, the plain touch node, and the
// process-wide dialog lock.
#pragma once

#include <map>

#include "engine/node.h"

namespace engine {
class Touch;
}  // namespace engine

namespace widgets {

// Mixed into engine nodes as a second base. A handler that does not take a touch itself offers it to its
// visible children that are handlers, front-most first, and sends the rest of that touch (moves, end,
// cancel) to the child that claimed it. Widgets override the operations and call these defaults to let
// their child handlers go first or last.
class VeskTouchHandler {
public:
    VeskTouchHandler() = default;
    VeskTouchHandler(const VeskTouchHandler&) = delete;
    VeskTouchHandler& operator=(const VeskTouchHandler&) = delete;
    // Releases the claimants of touches still under way.
    virtual ~VeskTouchHandler();

    // The touch's location in the target's node space lies in (0, 0)-(content size), edges included.
    virtual bool isTouchInMyRect(engine::Touch* touch);
    // Claims the touch through the first child handler (front-most first) that claims it; never itself.
    virtual bool touchBegan(engine::Touch* touch);
    // The claimant's result; false for a touch no child claimed.
    virtual bool touchMoved(engine::Touch* touch);
    // Passed to the claimant, whose entry ends; false for a touch no child claimed.
    virtual bool touchEnded(engine::Touch* touch);
    virtual bool touchCancelled(engine::Touch* touch);

    // The node this handler acts for; not owned.
    void setTarget(engine::Node* target) { m_target = target; }
    engine::Node* getTarget() const { return m_target; }

    // How many touches a child has claimed through this handler (for tests and widgets).
    size_t claimedTouchCount() const { return m_claimed.size(); }

    // The handler part of a node, or null when the node is not a handler.
    static VeskTouchHandler* of(engine::Node* node);

private:
    enum class End { Ended, Cancelled };
    bool endTouch(engine::Touch* touch, End end);

    engine::Node* m_target = nullptr;
    // Touch → the child handler that claimed it; each entry holds a retain on the child's target.
    std::map<engine::Touch*, VeskTouchHandler*> m_claimed;
};

// A plain node that is a touch handler: the container used as a root or a grouping node, and the base of
// the touch widgets.
class TouchNode : public engine::Node, public VeskTouchHandler {
public:
    static TouchNode* touchNode();
    // Hides Node::create, so that a generic create of this class makes a touch node.
    static TouchNode* create() { return touchNode(); }
    TouchNode() { setTarget(this); }  // for createAutoreleased; use touchNode()
    bool init() override { return engine::Node::init(); }

protected:
    ~TouchNode() override = default;
};

// The dialog lock: while a script handler is registered, lock-aware widgets call it in place of their own
// handlers, passing their own handler along, so the script decides whether (and when) the event runs.
// A handler belongs to the script engine that made it; when that engine is replaced it is forgotten.
class TouchNodeConfig {
public:
    TouchNodeConfig() = delete;

    // Releases a previous handler and stores this one (0 stores none).
    static void registerDialogLockHandler(int handler);
    // Releases the stored handler through the script host.
    static void unregisterDialogLockHandler();
    static bool isLockActivated() { return s_dialogLockFuncRefId > 0; }
    static int getDialogLockHandler() { return s_dialogLockFuncRefId; }

    // The scripts' own call: the lock handler with the integer -10000.
    static void executeDialogLockHandler();
    // The lock handler with (0, f, x, y); 0 when no handler is stored.
    static int executeDialogLockHandler(int f, float x, float y);
    // The lock handler with (widget as its typed script object (nil for null), f, x, y).
    static int executeDialogLockHandler(engine::Node* widget, int f, float x, float y);
    // Calls script handler f with the four numbers; nothing for f = 0.
    static void executeFunctionHandler(int f, float a, float b, float c, float d);

private:
    static void forgetEngine();
    static int s_dialogLockFuncRefId;
};

}  // namespace widgets
