// Instant actions: visibility, placement, calls and removal.
#include "engine/actions_instant.h"

#include "engine/log.h"
#include "engine/node.h"

namespace engine {

// Runs actions that do their whole work in one go: step() ignores the frame time and calls
// update(1), and the updates here ignore that argument and make one change. The change is to the
// target node's visibility, position or place in the tree, or a call to a stored function. Updates
// that touch the node do nothing without a target. clone() builds a new action from the same
// settings, while the base reverse() logs and gives nullptr unless a subclass supplies an
// opposite.
ActionInstant* ActionInstant::reverse() const {
    log("ActionInstant::reverse: this action cannot be reversed");
    return nullptr;
}

void ActionInstant::step(float dt) {
    (void)dt;
    update(1);
}

Show* Show::create() { return createAutoreleased<Show>(); }
void Show::update(float) {
    if (m_target) m_target->setVisible(m_enable);
}
Show* Show::clone() const {
    Show* copy = create();
    // Without this a clone of a Show switched to hide would fall back to the default setting.
    copy->setEnable(m_enable);
    return copy;
}
ActionInstant* Show::reverse() const { return Hide::create(); }

Hide* Hide::create() { return createAutoreleased<Hide>(); }
void Hide::update(float) {
    if (m_target) m_target->setVisible(false);
}
Hide* Hide::clone() const { return create(); }
ActionInstant* Hide::reverse() const { return Show::create(); }

ToggleVisibility* ToggleVisibility::create() { return createAutoreleased<ToggleVisibility>(); }
void ToggleVisibility::update(float) {
    // Not idempotent: a second update in the same run would undo the first, so containers must
    // deliver it once.
    if (m_target) m_target->setVisible(!m_target->isVisible());
}
ToggleVisibility* ToggleVisibility::clone() const { return create(); }
ToggleVisibility* ToggleVisibility::reverse() const { return create(); }

Place* Place::create(const Point& position) { return createAutoreleased<Place>(position); }
bool Place::init(const Point& position) {
    m_position = position;
    return true;
}
void Place::update(float) {
    if (m_target) m_target->setPosition(m_position);
}
Place* Place::clone() const { return create(m_position); }

CallFunc* CallFunc::create(std::function<void()> function) {
    return createAutoreleased<CallFunc>(std::move(function), nullptr);
}
CallFunc* CallFunc::createWithNode(std::function<void(Node*)> function) {
    return createAutoreleased<CallFunc>(nullptr, std::move(function));
}
bool CallFunc::init(std::function<void()> function, std::function<void(Node*)> withNode) {
    // The two create functions each fill one of these and leave the other empty; update() tries
    // m_function first.
    m_function = std::move(function);
    m_functionWithNode = std::move(withNode);
    return true;
}
void CallFunc::update(float) {
    // Run from a copy: the call may stop this action, and with it the last reference to it.
    if (m_function) {
        auto function = m_function;
        function();
    } else if (m_functionWithNode) {
        auto function = m_functionWithNode;
        function(m_target);
    }
}
CallFunc* CallFunc::clone() const { return createAutoreleased<CallFunc>(m_function, m_functionWithNode); }
CallFunc* CallFunc::reverse() const { return clone(); }

RemoveSelf* RemoveSelf::create(bool cleanup) { return createAutoreleased<RemoveSelf>(cleanup); }
bool RemoveSelf::init(bool cleanup) {
    m_cleanup = cleanup;
    return true;
}
void RemoveSelf::update(float) {
    // Kept as the last step, since removing the node may also end this action.
    if (m_target) m_target->removeFromParentAndCleanup(m_cleanup);
}
RemoveSelf* RemoveSelf::clone() const { return create(m_cleanup); }

}  // namespace engine
