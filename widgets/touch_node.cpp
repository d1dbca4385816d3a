// Touch arbitration: the handler base's claiming and forwarding, the touch node, and the dialog lock.
#include "widgets/touch_node.h"

#include <algorithm>
#include <cstddef>
#include <typeinfo>
#include <vector>

#include "engine/director.h"
#include "engine/script_engine.h"
#include "engine/touch.h"

namespace widgets {

namespace {

engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

// Holds a retain on each node for the life of a walk, so a script handler that removes a node from the
// list (or its parent) does not free it under the walk.
class RetainedNodes {
public:
    explicit RetainedNodes(const std::vector<engine::Node*>& nodes) : m_nodes(nodes) {
        for (engine::Node* node : m_nodes)
            if (node) node->retain();
    }
    ~RetainedNodes() {
        for (engine::Node* node : m_nodes)
            if (node) node->release();
    }
    RetainedNodes(const RetainedNodes&) = delete;
    RetainedNodes& operator=(const RetainedNodes&) = delete;
    const std::vector<engine::Node*>& nodes() const { return m_nodes; }

private:
    std::vector<engine::Node*> m_nodes;
};

void retainTarget(VeskTouchHandler* handler) {
    if (engine::Node* target = handler->getTarget()) target->retain();
}

void releaseTarget(VeskTouchHandler* handler) {
    if (engine::Node* target = handler->getTarget()) target->release();
}

}  // namespace

// --- VeskTouchHandler ---

// The cross-cast from a node to its handler part walks the class hierarchy, and a touch asks it of every child
// of every container it passes. Where the handler part lies in the whole object depends only on the object's
// class, so that is kept per class (or that the class is no handler). GL thread only.
VeskTouchHandler* VeskTouchHandler::of(engine::Node* node) {
    if (!node) return nullptr;
    struct Known {
        const std::type_info* type;
        std::ptrdiff_t handlerAt;  // offset in the whole object; -1 for a class that is no handler
    };
    static std::vector<Known> known;
    const std::type_info* type = &typeid(*node);
    char* const object = static_cast<char*>(dynamic_cast<void*>(node));
    for (const Known& k : known)
        if (k.type == type)
            return k.handlerAt < 0 ? nullptr : reinterpret_cast<VeskTouchHandler*>(object + k.handlerAt);
    VeskTouchHandler* handler = dynamic_cast<VeskTouchHandler*>(node);
    known.push_back(Known{type, handler ? reinterpret_cast<char*>(handler) - object : -1});
    return handler;
}

VeskTouchHandler::~VeskTouchHandler() {
    std::map<engine::Touch*, VeskTouchHandler*> claimed;
    claimed.swap(m_claimed);
    for (auto& entry : claimed) releaseTarget(entry.second);
}

bool VeskTouchHandler::isTouchInMyRect(engine::Touch* touch) {
    if (!m_target || !touch) return false;
    // Node space is in points, like the content size.
    const engine::Point gl = engine::Director::getInstance()->convertToGL(touch->getLocationInView());
    const engine::Point local = m_target->convertToNodeSpace(gl);
    const engine::Size& size = m_target->getContentSize();
    return local.x >= 0 && local.y >= 0 && local.x <= size.width && local.y <= size.height;
}

bool VeskTouchHandler::touchBegan(engine::Touch* touch) {
    if (!m_target || !m_target->isVisible()) return false;
    // No child to ask (a widget whose children are only its images): nothing runs, so no snapshot is needed.
    const std::vector<engine::Node*>& current = m_target->getChildren();
    if (std::none_of(current.begin(), current.end(),
                     [](engine::Node* child) { return child && child->isVisible() && of(child); }))
        return false;
    // A snapshot: a child's handler may add or remove children (even this node's parent's) while it runs.
    const RetainedNodes children(current);
    const auto& list = children.nodes();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        engine::Node* child = *it;
        if (!child || !child->isVisible()) continue;
        VeskTouchHandler* handler = of(child);
        if (!handler || !handler->touchBegan(touch)) continue;
        retainTarget(handler);
        auto found = m_claimed.find(touch);
        if (found != m_claimed.end()) {
            VeskTouchHandler* old = found->second;
            found->second = handler;
            releaseTarget(old);
        } else {
            m_claimed.emplace(touch, handler);
        }
        return true;
    }
    return false;
}

bool VeskTouchHandler::touchMoved(engine::Touch* touch) {
    auto found = m_claimed.find(touch);
    if (found == m_claimed.end()) return false;
    VeskTouchHandler* claimant = found->second;
    // The entry holds the claimant's target for as long as the call runs, unless the call ends the
    // touch; keep it for the call.
    retainTarget(claimant);
    const bool result = claimant->touchMoved(touch);
    releaseTarget(claimant);
    return result;
}

bool VeskTouchHandler::touchEnded(engine::Touch* touch) { return endTouch(touch, End::Ended); }

bool VeskTouchHandler::touchCancelled(engine::Touch* touch) { return endTouch(touch, End::Cancelled); }

bool VeskTouchHandler::endTouch(engine::Touch* touch, End end) {
    auto found = m_claimed.find(touch);
    if (found == m_claimed.end()) return false;
    VeskTouchHandler* claimant = found->second;
    m_claimed.erase(found);
    // The entry's retain is given back only after the call, so the claimant outlives it.
    if (end == End::Ended)
        claimant->touchEnded(touch);
    else
        claimant->touchCancelled(touch);
    releaseTarget(claimant);
    return true;
}

// --- TouchNode ---

TouchNode* TouchNode::touchNode() { return engine::createAutoreleased<TouchNode>(); }

// --- TouchNodeConfig ---

int TouchNodeConfig::s_dialogLockFuncRefId = 0;

void TouchNodeConfig::registerDialogLockHandler(int handler) {
    static const bool watching =
        (engine::ScriptEngineManager::shared().addReplacedObserver(&TouchNodeConfig::forgetEngine), true);
    (void)watching;
    unregisterDialogLockHandler();
    s_dialogLockFuncRefId = handler;
}

void TouchNodeConfig::unregisterDialogLockHandler() {
    const int handler = s_dialogLockFuncRefId;
    s_dialogLockFuncRefId = 0;
    if (handler != 0)
        if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(handler);
}

// The old engine's handler id means nothing to the new one: forgotten, not released there.
void TouchNodeConfig::forgetEngine() { s_dialogLockFuncRefId = 0; }

void TouchNodeConfig::executeDialogLockHandler() {
    engine::ScriptEngine* engine = currentEngine();
    if (s_dialogLockFuncRefId == 0 || !engine) return;
    engine->executeFunctionWithIntegerData(s_dialogLockFuncRefId, -10000);
}

int TouchNodeConfig::executeDialogLockHandler(int f, float x, float y) {
    engine::ScriptEngine* engine = currentEngine();
    if (s_dialogLockFuncRefId == 0 || !engine) return 0;
    return engine->callHandler(s_dialogLockFuncRefId, 0, f, x, y);
}

int TouchNodeConfig::executeDialogLockHandler(engine::Node* widget, int f, float x, float y) {
    engine::ScriptEngine* engine = currentEngine();
    if (s_dialogLockFuncRefId == 0 || !engine) return 0;
    return engine->callHandler(s_dialogLockFuncRefId, widget, f, x, y);
}

void TouchNodeConfig::executeFunctionHandler(int f, float a, float b, float c, float d) {
    engine::ScriptEngine* engine = currentEngine();
    if (f == 0 || !engine) return;
    engine->callHandler(f, a, b, c, d);
}

}  // namespace widgets
