// StageFollow: a target kept over a followed node through world coordinates.
#include "widgets/stage_follow.h"

#include "engine/node.h"

namespace widgets {

StageFollow* StageFollow::actionWithTarget(engine::Node* followed, const engine::Point& offset,
                                           bool followVisibility) {
    StageFollow* action = engine::createAutoreleased<StageFollow>();
    if (action && !action->initWithTarget(followed, offset, followVisibility)) return nullptr;
    return action;
}

bool StageFollow::initWithTarget(engine::Node* followed, const engine::Point& offset, bool followVisibility) {
    // The action holds a reference to the followed node, so the pointer stays valid until the
    // destructor gives it back.
    engine::assignRetained(m_followed, followed);
    m_offset = offset;
    m_followVisibility = followVisibility;
    return true;
}

StageFollow::~StageFollow() { engine::releaseAndClear(m_followed); }

StageFollow* StageFollow::clone() const {
    StageFollow* copy = actionWithTarget(m_followed, m_offset, m_followVisibility);
    if (copy) copy->setTag(m_tag);
    return copy;
}

// Ends the action once the followed node is gone from the running scene, even though the reference
// still keeps it in memory.
bool StageFollow::isDone() const { return !m_followed || !m_followed->isRunning(); }

void StageFollow::startWithTarget(engine::Node* target) {
    engine::Action::startWithTarget(target);
    // Places the target right away, so it does not show at its old position until the first
    // regular step.
    if (target && target->isRunning()) step(0);
}

void StageFollow::stop() {
    m_target = nullptr;
    engine::Action::stop();
}

void StageFollow::step(float) {
    if (!m_target || !m_followed) return;
    if (m_followVisibility) {
        // A node is hidden when any ancestor is, so the whole parent chain is checked. A hidden
        // target keeps its last position.
        for (const engine::Node* node = m_followed; node; node = node->getParent()) {
            if (!node->isVisible()) {
                m_target->setVisible(false);
                return;
            }
        }
        m_target->setVisible(true);
    }
    engine::Node* followedParent = m_followed->getParent();
    engine::Node* targetParent = m_target->getParent();
    if (!followedParent || !targetParent) return;
    // The offset is added in the space of the followed node's parent, so that parent's scale and
    // rotation apply to it too.
    const engine::Point world = followedParent->convertToWorldSpace(m_followed->getPosition() + m_offset);
    m_target->setPosition(targetParent->convertToNodeSpace(world));
}

}  // namespace widgets
