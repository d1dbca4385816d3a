// DialogHelper: registered roots and dialogs, the one touch delegate every widget touch flows through, and
// the keyboard shift of the dialog holding the attached text field.
#include "widgets/dialog_helper.h"

#include <algorithm>

#include "engine/director.h"
#include "engine/node.h"
#include "engine/scene.h"
#include "engine/script_engine.h"
#include "engine/text_field.h"
#include "engine/touch.h"
#include "engine/touch_dispatcher.h"
#include "widgets/touch_node.h"

namespace widgets {

namespace {

engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

// A bound on the search of one touch: each dialog is asked at most once per search, and a type-2 dialog's
// function restarts the search at most once; this only stops a script that keeps opening dialogs.
constexpr int kMaxSearchSteps = 100000;

}  // namespace

// The targeted delegate registered with the engine's touch dispatcher while any root is registered.
class DialogHelper::DummyDelegate : public engine::TargetedTouchDelegate, public engine::Ref {
public:
    DummyDelegate() = default;
    bool init() { return true; }

    bool touchBegan(engine::Touch* touch) override;
    void touchMoved(engine::Touch* touch) override;
    void touchEnded(engine::Touch* touch) override;
    void touchCancelled(engine::Touch* touch) override;

    bool isProcessing() const { return m_processingDepth > 0; }
    void setCancelTouchesPending(bool pending) { m_cancelTouchesPending = pending; }
    // Cancels the touches the handler claimed (every claimed touch for null).
    void cancelClaimedTouches(VeskTouchHandler* handler);
    bool tryTouchBegin(VeskTouchHandler* handler, engine::Node* node, engine::Touch* touch);

protected:
    ~DummyDelegate() override {
        for (auto& entry : m_claimed) entry.second.node->release();
    }

private:
    // Held over each touch operation: a dialog function may close the last dialog (dropping the delegate)
    // while the operation runs. A cancel asked for meanwhile runs when the outermost operation ends.
    class AutoRelease {
    public:
        explicit AutoRelease(DummyDelegate* owner) : m_owner(owner) {
            m_owner->retain();
            ++m_owner->m_processingDepth;
        }
        ~AutoRelease() {
            if (--m_owner->m_processingDepth == 0 && m_owner->m_cancelTouchesPending) {
                m_owner->m_cancelTouchesPending = false;
                m_owner->cancelClaimedTouches(nullptr);
            }
            m_owner->release();
        }
        AutoRelease(const AutoRelease&) = delete;
        AutoRelease& operator=(const AutoRelease&) = delete;

    private:
        DummyDelegate* m_owner;
    };

    enum class End { Ended, Cancelled };
    void endTouch(engine::Touch* touch, End end);

    std::map<engine::Touch*, Root> m_claimed;  // each entry retains its root's node
    int m_processingDepth = 0;
    bool m_cancelTouchesPending = false;
};

std::vector<DialogHelper::Root> DialogHelper::s_normal;
std::vector<DialogHelper::Dialog> DialogHelper::s_special;
DialogHelper::DummyDelegate* DialogHelper::s_delegate = nullptr;
engine::TextField* DialogHelper::s_editText = nullptr;
engine::Node* DialogHelper::s_rootOfEditText = nullptr;
float DialogHelper::s_yDelta = 0;

// --- the delegate ---

bool DialogHelper::DummyDelegate::tryTouchBegin(VeskTouchHandler* handler, engine::Node* node,
                                               engine::Touch* touch) {
    const engine::RefHold keep(node);
    if (!handler->touchBegan(touch)) return false;
    if (!isRegistered(handler) && handler != VeskTouchHandler::of(s_editText)) {
        // Its root was closed (or everything cleaned up) while the press ran: no end would reach it.
        handler->touchCancelled(touch);
        return true;
    }
    node->retain();
    auto found = m_claimed.find(touch);
    if (found != m_claimed.end()) {
        engine::Node* old = found->second.node;
        found->second = Root{handler, node};
        old->release();
    } else {
        m_claimed.emplace(touch, Root{handler, node});
    }
    return true;
}

void DialogHelper::DummyDelegate::cancelClaimedTouches(VeskTouchHandler* handler) {
    // Taken out of the map before any call: a cancelled widget's script may open or close dialogs.
    std::vector<std::pair<engine::Touch*, Root>> cancelled;
    for (auto it = m_claimed.begin(); it != m_claimed.end();) {
        if (!handler || it->second.handler == handler) {
            cancelled.emplace_back(it->first, it->second);
            it = m_claimed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : cancelled) {
        entry.second.handler->touchCancelled(entry.first);
        entry.second.node->release();
    }
}

bool DialogHelper::DummyDelegate::touchBegan(engine::Touch* touch) {
    const AutoRelease guard(this);
    engine::TextField* const editText = s_editText;
    const engine::RefHold keepEditText(editText);
    if (editText) {
        if (VeskTouchHandler* handler = VeskTouchHandler::of(editText))
            if (tryTouchBegin(handler, editText, touch)) return true;
    }

    bool claimed = false;
    int skip = 0;
    bool notified = false;
    for (int step = 0; step < kMaxSearchSteps && !claimed; ++step) {
        const int i = static_cast<int>(s_special.size()) - 1 - skip;
        if (i < 0) break;
        // A copy, and the node held: the dialog's function may close it.
        const Dialog dialog = s_special[static_cast<size_t>(i)];
        const engine::RefHold keep(dialog.node);
        if (tryTouchBegin(dialog.handler, dialog.node, touch)) {
            claimed = true;
        } else if (dialog.type == kCloseOutside) {
            if (notified || dialog.handler->isTouchInMyRect(touch)) {
                claimed = true;
            } else if (TouchNodeConfig::isLockActivated()) {
                TouchNodeConfig::executeDialogLockHandler(dialog.scriptFunction, 0, 0);
                claimed = true;
            } else {
                if (engine::ScriptEngine* engine = currentEngine())
                    engine->executeFunctionWithIntegerData(dialog.scriptFunction, 0);
                notified = true;  // searched again from the top dialog, over the lists as they are now
            }
        } else if (dialog.type == kPassOutside) {
            if (dialog.handler->isTouchInMyRect(touch))
                claimed = true;
            else
                ++skip;
        } else {
            claimed = true;
        }
    }

    if (!claimed) {
        // A snapshot of the roots, held: a widget's script may close roots while it runs.
        const std::vector<Root> roots = s_normal;
        for (const Root& root : roots) root.node->retain();
        for (auto it = roots.rbegin(); it != roots.rend() && !claimed; ++it)
            claimed = tryTouchBegin(it->handler, it->node, touch);
        for (const Root& root : roots) root.node->release();
        if (!claimed) return false;  // the keyboard stays
    }

    if (editText && s_editText == editText) editText->detachWithIME();
    return true;
}

void DialogHelper::DummyDelegate::touchMoved(engine::Touch* touch) {
    const AutoRelease guard(this);
    auto found = m_claimed.find(touch);
    if (found == m_claimed.end()) return;
    const Root root = found->second;
    const engine::RefHold keep(root.node);
    root.handler->touchMoved(touch);
}

void DialogHelper::DummyDelegate::touchEnded(engine::Touch* touch) { endTouch(touch, End::Ended); }

void DialogHelper::DummyDelegate::touchCancelled(engine::Touch* touch) { endTouch(touch, End::Cancelled); }

void DialogHelper::DummyDelegate::endTouch(engine::Touch* touch, End end) {
    const AutoRelease guard(this);
    auto found = m_claimed.find(touch);
    if (found == m_claimed.end()) return;
    const Root root = found->second;
    m_claimed.erase(found);
    if (end == End::Ended)
        root.handler->touchEnded(touch);
    else
        root.handler->touchCancelled(touch);
    root.node->release();
}

// --- registration ---

void DialogHelper::onOpen(engine::Node* node, int type, int scriptHandler) {
    static const bool watching =
        (engine::ScriptEngineManager::shared().addReplacedObserver(&DialogHelper::forgetEngine), true);
    (void)watching;
    VeskTouchHandler* handler = node ? VeskTouchHandler::of(node) : nullptr;
    if (!handler) {
        releaseScriptFunction(scriptHandler);
        return;
    }
    if (!s_delegate) {
        s_delegate = new DummyDelegate();
        engine::Director::getInstance()->getTouchDispatcher()->addTargetedDelegate(s_delegate, kDelegatePriority,
                                                                                     true);
    }
    const int z = node->getZOrder();
    node->retain();
    if (type == kNormal) {
        // Just after the last root whose z-order is not above z: equal z-orders put the newer one above.
        auto at = std::find_if(s_normal.rbegin(), s_normal.rend(),
                               [z](const Root& root) { return root.node->getZOrder() <= z; });
        s_normal.insert(at.base(), Root{handler, node});
        releaseScriptFunction(scriptHandler);  // only dialogs call theirs
        return;
    }
    if (s_delegate->isProcessing())
        s_delegate->setCancelTouchesPending(true);
    else
        s_delegate->cancelClaimedTouches(nullptr);
    auto at = std::find_if(s_special.rbegin(), s_special.rend(), [z](const Dialog& d) { return d.zOrder <= z; });
    s_special.insert(at.base(), Dialog{handler, node, type, scriptHandler, z});
}

void DialogHelper::onClose(engine::Node* node) {
    VeskTouchHandler* handler = node ? VeskTouchHandler::of(node) : nullptr;
    const engine::RefHold keep(node);  // until the cancels below have run
    if (node && node == s_rootOfEditText) {
        if (s_editText) s_editText->detachWithIME();
        if (s_rootOfEditText == node) onDetachWithIME();
    }
    if (handler) {
        auto root = std::find_if(s_normal.begin(), s_normal.end(), [handler](const Root& r) { return r.handler == handler; });
        if (root != s_normal.end()) {
            s_normal.erase(root);
            node->release();
        }
        auto dialog =
            std::find_if(s_special.begin(), s_special.end(), [handler](const Dialog& d) { return d.handler == handler; });
        if (dialog != s_special.end()) {
            const int function = dialog->scriptFunction;
            s_special.erase(dialog);
            node->release();
            releaseScriptFunction(function);
        }
    }
    if (!s_delegate) return;
    s_delegate->cancelClaimedTouches(handler);
    if (s_normal.empty() && s_special.empty()) dropDelegate();
}

void DialogHelper::cleanUp() {
    s_editText = nullptr;
    releaseAndClear(s_rootOfEditText);
    s_yDelta = 0;
    std::vector<Root> normal;
    std::vector<Dialog> special;
    normal.swap(s_normal);
    special.swap(s_special);
    for (const Root& root : normal) root.node->release();
    for (const Dialog& dialog : special) {
        dialog.node->release();
        releaseScriptFunction(dialog.scriptFunction);
    }
    dropDelegate();
}

bool DialogHelper::isRegistered(VeskTouchHandler* handler) {
    return std::any_of(s_normal.begin(), s_normal.end(), [handler](const Root& r) { return r.handler == handler; }) ||
           std::any_of(s_special.begin(), s_special.end(), [handler](const Dialog& d) { return d.handler == handler; });
}

void DialogHelper::dropDelegate() {
    if (!s_delegate) return;
    DummyDelegate* delegate = s_delegate;
    s_delegate = nullptr;
    engine::Director::getInstance()->getTouchDispatcher()->removeDelegate(delegate);
    delegate->release();
}

void DialogHelper::releaseScriptFunction(int handler) {
    if (handler == 0) return;
    if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(handler);
}

// The old engine's handler ids mean nothing to the new one: forgotten, not released there.
void DialogHelper::forgetEngine() {
    for (Dialog& dialog : s_special) dialog.scriptFunction = 0;
}

// --- the keyboard shift ---

bool DialogHelper::isAncestorOf(engine::Node* root, engine::Node* node) {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    for (engine::Node* p = node ? node->getParent() : nullptr; p && p != scene; p = p->getParent())
        if (p == root) return true;
    return false;
}

void DialogHelper::onAttachWithIME(engine::TextField* editText) {
    if (!editText) return;
    engine::Director* director = engine::Director::getInstance();
    // In points, like the node's position: the window's height in points under every display mode.
    const float screenHeight = director->getWinSize().height;
    const float fieldHeight = editText->getContentSize().height;
    const float y = editText->convertToWorldSpace(engine::Point(0, 0)).y;
    const float delta = std::max(0.0f, (screenHeight - fieldHeight * 0.5f) * 0.75f - y);

    engine::Node* found = nullptr;
    for (const Dialog& dialog : s_special)
        if (!found && isAncestorOf(dialog.node, editText)) found = dialog.node;
    for (const Root& root : s_normal)
        if (!found && isAncestorOf(root.node, editText)) found = root.node;
    if (!found) return;
    if (s_rootOfEditText) onDetachWithIME();  // one shift at a time
    s_yDelta = delta;
    found->setPositionY(found->getPosition().y + delta);
    assignRetained(s_rootOfEditText, found);
    s_editText = editText;
}

void DialogHelper::onDetachWithIME() {
    if (!s_rootOfEditText) return;
    s_rootOfEditText->setPositionY(s_rootOfEditText->getPosition().y - s_yDelta);
    releaseAndClear(s_rootOfEditText);
    s_editText = nullptr;
}

}  // namespace widgets
