// Ease actions: rate curves applied to an inner action's progress.
#include "engine/actions_ease.h"

#include <cmath>

#include "engine/log.h"

namespace engine {

// Wraps an interval action and bends its progress: the ease runs for the inner action's duration,
// and update passes the inner one ease(t) instead of t. The classes differ in their curve and in
// the class that reverse builds around the reversed inner action. The inner action is retained for
// the life of the ease, which starts and stops it along with itself, so it should not be run
// separately.
bool ActionEase::initWithAction(ActionInterval* action) {
    if (!action) {
        log("ActionEase: null inner action");
        return false;
    }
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

void ActionEase::update(float t) { m_inner->update(ease(t)); }

bool EaseRateAction::init(ActionInterval* action, float rate) {
    // Written as a negation so that NaN is refused too. A rate of 0 would make EaseOut divide by
    // zero.
    if (!(rate > 0)) {
        log("Ease action: the rate must be positive (got %g)", static_cast<double>(rate));
        return false;
    }
    m_rate = rate;
    return initWithAction(action);
}

EaseIn* EaseIn::create(ActionInterval* action, float rate) { return createAutoreleased<EaseIn>(action, rate); }
// Rate 2 turns 0.5 into 0.25: slow at first, then catching up.
float EaseIn::ease(float t) const { return std::pow(t, m_rate); }
// The copy gets its own inner action, because an action holds the state of a single target.
EaseIn* EaseIn::clone() const { return create(m_inner->clone(), m_rate); }
// Null when the inner action cannot be reversed; the other eases pass that on in the same way.
ActionEase* EaseIn::reverse() const {
    ActionInterval* inner = m_inner->reverse();
    return inner ? EaseOut::create(inner, m_rate) : nullptr;
}

EaseOut* EaseOut::create(ActionInterval* action, float rate) { return createAutoreleased<EaseOut>(action, rate); }
// The inverse power of EaseIn: rate 2 turns 0.25 into 0.5.
float EaseOut::ease(float t) const { return std::pow(t, 1 / m_rate); }
EaseOut* EaseOut::clone() const { return create(m_inner->clone(), m_rate); }
ActionEase* EaseOut::reverse() const {
    ActionInterval* inner = m_inner->reverse();
    return inner ? EaseIn::create(inner, m_rate) : nullptr;
}

EaseInOut* EaseInOut::create(ActionInterval* action, float rate) {
    return createAutoreleased<EaseInOut>(action, rate);
}
// Two half-size curves that meet at 0.5, the second being the first turned around: with rate 2,
// 0.25 gives 0.125 and 0.75 gives 0.875.
float EaseInOut::ease(float t) const {
    t *= 2;
    if (t < 1) return 0.5f * std::pow(t, m_rate);
    return 1.0f - 0.5f * std::pow(2 - t, m_rate);
}
EaseInOut* EaseInOut::clone() const { return create(m_inner->clone(), m_rate); }
// The curve is symmetric about its middle, so its reverse is the same ease with the same rate.
ActionEase* EaseInOut::reverse() const {
    ActionInterval* inner = m_inner->reverse();
    return inner ? EaseInOut::create(inner, m_rate) : nullptr;
}

// --- eases without a parameter ---

namespace {

constexpr float kPi = 3.14159265358979f;
// The overshoot of the back eases (about 10 % past the end).
constexpr float kBackOvershoot = 1.70158f;

// Four parabolas with the same steepness, 7.5625 being 2.75 squared. They meet at the value 1, and
// the added constants are the low points of the bounces: 0.75, 0.9375 and 0.984375. The first
// reaches 1 at t = 1 / 2.75.
float bounceOut(float t) {
    if (t < 1 / 2.75f) return 7.5625f * t * t;
    if (t < 2 / 2.75f) {
        t -= 1.5f / 2.75f;
        return 7.5625f * t * t + 0.75f;
    }
    if (t < 2.5f / 2.75f) {
        t -= 2.25f / 2.75f;
        return 7.5625f * t * t + 0.9375f;
    }
    t -= 2.625f / 2.75f;
    return 7.5625f * t * t + 0.984375f;
}

// The same bounces turned around in both time and value, so they come at the start.
float bounceIn(float t) { return 1 - bounceOut(1 - t); }

// Every curve is pinned to 0 at the start and 1 at the end, whatever its float rounding.
float pinned(float t, float value) {
    // Without this, EaseExponentialIn would begin at 2 to the power -10, about 0.001, and the
    // target would jump slightly on the first step.
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return value;
}

}  // namespace

// The curve is pasted in as an expression over ease's parameter t, so it must use that name, and a
// comma outside parentheses would split it into two arguments.
#define ENGINE_DEFINE_FIXED_EASE(Name, Reverse, curve)                                     \
    Name* Name::create(ActionInterval* action) { return createAutoreleased<Name>(action); } \
    Name* Name::clone() const { return create(m_inner->clone()); }                         \
    ActionEase* Name::reverse() const {                                                    \
        ActionInterval* inner = m_inner->reverse();                                        \
        return inner ? Reverse::create(inner) : nullptr;                                   \
    }                                                                                      \
    float Name::ease(float t) const { return pinned(t, curve); }

// In and Out variants name each other as reverse, while InOut variants name themselves because
// their curves are symmetric. Back curves leave the range 0 to 1 on the way: EaseBackIn gives
// about -0.088 at t = 0.5, so the inner action must cope with such progress values.
ENGINE_DEFINE_FIXED_EASE(EaseSineIn, EaseSineOut, 1 - std::cos(t * kPi / 2))
ENGINE_DEFINE_FIXED_EASE(EaseSineOut, EaseSineIn, std::sin(t * kPi / 2))
ENGINE_DEFINE_FIXED_EASE(EaseSineInOut, EaseSineInOut, -0.5f * (std::cos(kPi * t) - 1))
ENGINE_DEFINE_FIXED_EASE(EaseExponentialIn, EaseExponentialOut, std::pow(2.0f, 10 * (t - 1)))
ENGINE_DEFINE_FIXED_EASE(EaseExponentialOut, EaseExponentialIn, 1 - std::pow(2.0f, -10 * t))
ENGINE_DEFINE_FIXED_EASE(EaseExponentialInOut, EaseExponentialInOut,
                         t < 0.5f ? 0.5f * std::pow(2.0f, 10 * (2 * t - 1))
                                  : 0.5f * (2 - std::pow(2.0f, -10 * (2 * t - 1))))
ENGINE_DEFINE_FIXED_EASE(EaseBackIn, EaseBackOut, t * t * ((kBackOvershoot + 1) * t - kBackOvershoot))
ENGINE_DEFINE_FIXED_EASE(EaseBackOut, EaseBackIn,
                         (t - 1) * (t - 1) * ((kBackOvershoot + 1) * (t - 1) + kBackOvershoot) + 1)
ENGINE_DEFINE_FIXED_EASE(EaseBackInOut, EaseBackInOut,
                         t < 0.5f ? 2 * t * t * ((kBackOvershoot * 1.525f + 1) * 2 * t - kBackOvershoot * 1.525f)
                                  : 0.5f * ((2 * t - 2) * (2 * t - 2) *
                                                ((kBackOvershoot * 1.525f + 1) * (2 * t - 2) + kBackOvershoot * 1.525f) +
                                            2))
ENGINE_DEFINE_FIXED_EASE(EaseBounceIn, EaseBounceOut, bounceIn(t))
ENGINE_DEFINE_FIXED_EASE(EaseBounceOut, EaseBounceIn, bounceOut(t))
ENGINE_DEFINE_FIXED_EASE(EaseBounceInOut, EaseBounceInOut,
                         t < 0.5f ? 0.5f * bounceIn(2 * t) : 0.5f * bounceOut(2 * t - 1) + 0.5f)

#undef ENGINE_DEFINE_FIXED_EASE

}  // namespace engine
