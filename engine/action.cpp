// Action base behaviour: target bookkeeping and the default "cannot reverse".
#include "engine/action.h"

#include "engine/log.h"

namespace engine {

Action* Action::reverse() const {
    log("Action::reverse: this action cannot be reversed");
    return nullptr;
}

void Action::startWithTarget(Node* target) {
    m_originalTarget = target;
    m_target = target;
}

void Action::stop() { m_target = nullptr; }

FiniteTimeAction* FiniteTimeAction::reverse() const {
    log("FiniteTimeAction::reverse: this action cannot be reversed");
    return nullptr;
}

}  // namespace engine
