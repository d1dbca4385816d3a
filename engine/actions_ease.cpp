// Ease actions: rate curves applied to an inner action's progress.
#include "engine/actions_ease.h"

#include <cmath>

#include "engine/log.h"

namespace engine {

bool ActionEase::initWithAction(ActionInterval* action) {
    if (!action) {
        log("ActionEase: null inner action");
        return false;
    }
    // The duration is copied here, so a later setDuration on the inner action does not change the
    // ease.
    initWithDuration(action->getDuration());
    assignRetained(m_inner, action);
    return true;
}

ActionEase::~ActionEase() { releaseAndClear(m_inner); }

void ActionEase::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    m_inner->startWithTarget(target);
}

void ActionEase::stop() {
    m_inner->stop();
    ActionInterval::stop();
}

// Drives the inner action by progress and not through its step(), so only the ease's own clock
// runs.
void ActionEase::update(float t) { m_inner->update(ease(t)); }

bool EaseRateAction::init(ActionInterval* action, float rate) {
    // Written as a negation so that NaN is refused along with zero and negative rates; EaseOut
    // divides by the rate.
    if (!(rate > 0)) {
        log("Ease action: the rate must be positive (got %g)", static_cast<double>(rate));
        return false;
    }
    m_rate = rate;
    return initWithAction(action);
}

EaseIn* EaseIn::create(ActionInterval* action, float rate) { return createAutoreleased<EaseIn>(action, rate); }
// With rate 2, t = 0.5 gives 0.25. A rate below 1 bends the curve the other way.
float EaseIn::ease(float t) const { return std::pow(t, m_rate); }
EaseIn* EaseIn::clone() const { return create(m_inner->clone(), m_rate); }
ActionEase* EaseIn::reverse() const {
    ActionInterval* inner = m_inner->reverse();
    // The rate passes unchanged because EaseOut takes the reciprocal itself.
    return inner ? EaseOut::create(inner, m_rate) : nullptr;
}

EaseOut* EaseOut::create(ActionInterval* action, float rate) { return createAutoreleased<EaseOut>(action, rate); }
// The inverse function of EaseIn's curve: with rate 2, t = 0.25 gives 0.5.
float EaseOut::ease(float t) const { return std::pow(t, 1 / m_rate); }
EaseOut* EaseOut::clone() const { return create(m_inner->clone(), m_rate); }
ActionEase* EaseOut::reverse() const {
    ActionInterval* inner = m_inner->reverse();
    return inner ? EaseIn::create(inner, m_rate) : nullptr;
}

EaseInOut* EaseInOut::create(ActionInterval* action, float rate) {
    return createAutoreleased<EaseInOut>(action, rate);
}
float EaseInOut::ease(float t) const {
    // With rate 2, t = 0.25 becomes 0.5 and gives 0.125, while t = 0.75 becomes 1.5 and gives
    // 0.875.
    t *= 2;
    if (t < 1) return 0.5f * std::pow(t, m_rate);
    return 1.0f - 0.5f * std::pow(2 - t, m_rate);
}
EaseInOut* EaseInOut::clone() const { return create(m_inner->clone(), m_rate); }
ActionEase* EaseInOut::reverse() const {
    ActionInterval* inner = m_inner->reverse();
    // The curve is symmetric about its midpoint, so only the inner action has to be reversed.
    return inner ? EaseInOut::create(inner, m_rate) : nullptr;
}

}  // namespace engine
