// Interval actions: timing, composition and node property tweens.
#include "engine/actions_interval.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "engine/node.h"

namespace engine {

namespace {

// Beyond this many whole repetitions skipped in one frame (a stall), RepeatForever drops the rest
// instead of replaying them.
constexpr int kMaxCatchUpRepetitions = 100;

// Finds the colour interface of a node by a cross-cast, giving nullptr for no target (silently) or
// for a node without colour (logged once per start). The result points into the target itself, so
// the fades and the tint test m_target as well before using it.
ColorOpacity* colorOpacityOf(Node* target, const char* action) {
    if (!target) return nullptr;
    auto* color = dynamic_cast<ColorOpacity*>(target);
    if (!color) log("%s: the target has no colour or opacity; the action does nothing", action);
    return color;
}

uint8_t lerpByte(uint8_t from, uint8_t to, float t) {
    // Computed in float, so that fading down does not wrap in uint8_t. Halfway from 255 to 0 gives
    // 127.5, which lround takes to 128.
    const float value = static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * t;
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Left fold: {a, b, c} becomes Make(Make(a, b), c). A single action is paired with an empty delay.
template <typename T>
T* chain(const std::vector<FiniteTimeAction*>& actions, const char* name) {
    // Checked before anything is built, so the code below can index the list freely.
    if (actions.empty() || std::find(actions.begin(), actions.end(), nullptr) != actions.end()) {
        log("%s::create: %s", name, actions.empty() ? "empty list" : "null action in the list");
        return nullptr;
    }
    if (actions.size() == 1) return T::create(actions[0], DelayTime::create(0));
    T* result = T::create(actions[0], actions[1]);
    // Nesting keeps the timing. For lengths 1, 1 and 2 the inner Sequence lasts 2 and the outer 4,
    // split at 0.5. At outer t = 0.25 the inner one gets 0.5, its own split, so the second action
    // begins after 1 second. A failed create ends the loop with nullptr.
    for (size_t i = 2; i < actions.size() && result; ++i) result = T::create(result, actions[i]);
    return result;
}

}  // namespace

// --- ActionInterval ---

bool ActionInterval::initWithDuration(float duration) {
    m_duration = duration > 0 ? duration : 0;  // also turns NaN into 0
    // A length of 0 is allowed: step() then delivers update(1) at once instead of dividing by it.
    m_elapsed = 0;
    m_firstTick = true;
    return true;
}

ActionInterval* ActionInterval::reverse() const {
    log("ActionInterval::reverse: this action cannot be reversed");
    return nullptr;
}

// Resets the clock, so the same object can be run again; Repeat and RepeatForever depend on this.
void ActionInterval::startWithTarget(Node* target) {
    FiniteTimeAction::startWithTarget(target);
    m_elapsed = 0;
    m_firstTick = true;
}

// Turns frame time into a fraction of the duration. The first tick discards its dt, so a run
// begins exactly at t = 0. With a duration of 2 and steps of 0.5, the updates get 0, 0.25, 0.5 and
// so on.
void ActionInterval::step(float dt) {
    if (m_firstTick) {
        m_firstTick = false;
        m_elapsed = 0;
    } else {
        // Left unclamped past the end, because RepeatForever reads the excess to carry it over.
        m_elapsed += dt;
    }
    update(m_duration > 0 ? std::clamp(m_elapsed / m_duration, 0.0f, 1.0f) : 1.0f);
}

// --- Sequence ---

Sequence* Sequence::create(FiniteTimeAction* one, FiniteTimeAction* two) {
    return createAutoreleased<Sequence>(one, two);
}

Sequence* Sequence::create(const std::vector<FiniteTimeAction*>& actions) {
    return chain<Sequence>(actions, "Sequence");
}

bool Sequence::init(FiniteTimeAction* one, FiniteTimeAction* two) {
    if (!one || !two) {
        log("Sequence::create: null action");
        return false;
    }
    const float duration = one->getDuration() + two->getDuration();
    initWithDuration(duration);
    // The fraction of the total at which the second member takes over: 1 s followed by 3 s gives
    // 0.25. If both have zero length it is 0, and the first update runs the first member whole and
    // goes on to the second.
    m_split = duration > 0 ? one->getDuration() / duration : 0;
    assignRetained(m_actions[0], one);
    assignRetained(m_actions[1], two);
    return true;
}

Sequence::~Sequence() {
    releaseAndClear(m_actions[0]);
    releaseAndClear(m_actions[1]);
}

// Starts no member yet; -1 means none has run. update() starts each one when its turn comes, so a
// MoveTo in second place reads the position the first member left behind.
void Sequence::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    m_last = -1;
    m_lastFinished = false;
}

void Sequence::stop() {
    // Only the member last run needs stopping, as the other was stopped at the handover or has not
    // started.
    if (m_last >= 0) m_actions[m_last]->stop();
    ActionInterval::stop();
}

// Picks the member that t falls in, settles the one being left, then starts the new one if needed
// and passes on its local fraction. With a split of 0.25, t = 0.1 gives the first member 0.4, and
// t = 0.625 gives the second 0.5.
void Sequence::update(float t) {
    int found;
    float local;
    if (t < m_split) {
        found = 0;
        local = m_split > 0 ? t / m_split : 1;
    } else {
        found = 1;
        // A split of 1 means the second member has no length, so it goes straight to its end and
        // the division by zero is avoided.
        local = m_split >= 1 ? 1 : (t - m_split) / (1 - m_split);
    }

    if (found == 1) {
        if (m_last == -1) {
            // The frame jumped over the whole first member: it still runs, start to end.
            m_actions[0]->startWithTarget(m_target);
            m_actions[0]->update(1);
            m_actions[0]->stop();
        } else if (m_last == 0) {
            // Frames seldom land exactly on the split, so the first member gets its exact end
            // state here, before the second reads the node in its startWithTarget().
            m_actions[0]->update(1);
            m_actions[0]->stop();
        }
    } else if (m_last == 1) {
        // Stepped backwards by hand: rewind the second member before the first runs again.
        m_actions[1]->update(0);
        m_actions[1]->stop();
    }

    // Without this, a repeated update(1) would fire a CallFunc or flip a ToggleVisibility again.
    if (found == m_last && m_lastFinished) return;  // its final update has been delivered
    // Started only on a change of member; doing it each frame would make tweens take their start
    // values afresh.
    if (found != m_last) m_actions[found]->startWithTarget(m_target);
    m_actions[found]->update(local);
    m_last = found;
    m_lastFinished = local >= 1;
}

// The members are cloned too, since each holds its own running state and target.
Sequence* Sequence::clone() const { return create(m_actions[0]->clone(), m_actions[1]->clone()); }

// Plays the reversed members in the opposite order. If either has no reverse the whole has none,
// because half a reversal would not lead back to the start.
Sequence* Sequence::reverse() const {
    FiniteTimeAction* two = m_actions[1]->reverse();
    FiniteTimeAction* one = m_actions[0]->reverse();
    return one && two ? create(two, one) : nullptr;
}

// --- Spawn ---

Spawn* Spawn::create(FiniteTimeAction* one, FiniteTimeAction* two) { return createAutoreleased<Spawn>(one, two); }

Spawn* Spawn::create(const std::vector<FiniteTimeAction*>& actions) { return chain<Spawn>(actions, "Spawn"); }

bool Spawn::init(FiniteTimeAction* one, FiniteTimeAction* two) {
    if (!one || !two) {
        log("Spawn::create: null action");
        return false;
    }
    const float d1 = one->getDuration();
    const float d2 = two->getDuration();
    // Both members are brought to this one length, so that the same t can drive them both.
    initWithDuration(std::max(d1, d2));
    // The shorter member reaches its end at its own time and then waits.
    if (d1 > d2) two = Sequence::create(two, DelayTime::create(d1 - d2));
    // For lengths 1 and 3, the first becomes a Sequence with a 2 s delay, split at 1/3, and so
    // still ends after 1 second.
    if (d2 > d1) one = Sequence::create(one, DelayTime::create(d2 - d1));
    assignRetained(m_one, one);
    assignRetained(m_two, two);
    return true;
}

Spawn::~Spawn() {
    releaseAndClear(m_one);
    releaseAndClear(m_two);
}

void Spawn::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    m_finished = false;
    // Both start before either is updated, so both read the node's state as it was before the
    // Spawn changed it.
    m_one->startWithTarget(target);
    m_two->startWithTarget(target);
}

void Spawn::stop() {
    m_one->stop();
    m_two->stop();
    ActionInterval::stop();
}

void Spawn::update(float t) {
    // Members with one-time effects must get the final update just once; a later t below 1 clears
    // the flag again.
    if (m_finished && t >= 1) return;
    m_one->update(t);
    m_two->update(t);
    m_finished = t >= 1;
}

Spawn* Spawn::clone() const { return create(m_one->clone(), m_two->clone()); }

// Works on the padded members: a short action followed by a delay reverses into the delay followed
// by the reversed action, so it still ends level with the longer one.
Spawn* Spawn::reverse() const {
    FiniteTimeAction* one = m_one->reverse();
    FiniteTimeAction* two = m_two->reverse();
    return one && two ? create(one, two) : nullptr;
}

// --- Repeat ---

Repeat* Repeat::create(FiniteTimeAction* action, unsigned times) { return createAutoreleased<Repeat>(action, times); }

bool Repeat::init(FiniteTimeAction* action, unsigned times) {
    if (!action) {
        log("Repeat::create: null action");
        return false;
    }
    // With times = 0 the length is 0, the inner action is not started, and update() returns at
    // once.
    initWithDuration(action->getDuration() * static_cast<float>(times));
    m_times = times;
    assignRetained(m_inner, action);
    return true;
}

Repeat::~Repeat() { releaseAndClear(m_inner); }

void Repeat::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    m_completed = 0;
    if (m_times > 0) m_inner->startWithTarget(target);
}

void Repeat::stop() {
    // The inner action is running only while repetitions remain; update() has already stopped it
    // after the last one.
    if (m_completed < m_times) m_inner->stop();
    ActionInterval::stop();
}

// Works out how many repetitions should be over by t, finishes the outstanding ones in a loop,
// then gives the current one its local fraction. A long frame may cross several ends, and each
// crossed repetition still gets its update(1), stop and restart.
void Repeat::update(float t) {
    if (m_completed >= m_times) return;
    // Repetitions whose end t has reached; with zero length they all end at t = 1.
    float position = 0;
    unsigned reached;
    if (t >= 1) {
        // Set directly instead of multiplied out, so rounding cannot lose the last repetition.
        reached = m_times;
    } else if (m_duration <= 0) {
        reached = 0;
    } else {
        position = (t > 0 ? t : 0) * static_cast<float>(m_times);  // also turns NaN into 0
        // With 3 repetitions, t = 0.5 gives position 1.5: one is over and the next is at 0.5. The
        // minimum holds the count in range if the product rounds up.
        reached = std::min(m_times, static_cast<unsigned>(position));
    }
    while (m_completed < reached) {
        m_inner->update(1);
        m_inner->stop();
        ++m_completed;
        // No restart after the last one, which would leave the inner action running with nobody to
        // stop it.
        if (m_completed < m_times) m_inner->startWithTarget(m_target);
    }
    // A zero-length inner action is skipped here, as it gets only the update(1) calls of the loop.
    if (m_completed < m_times && m_duration > 0) {
        m_inner->update(position - static_cast<float>(m_completed));
    }
}

Repeat* Repeat::clone() const { return create(m_inner->clone(), m_times); }

Repeat* Repeat::reverse() const {
    FiniteTimeAction* inner = m_inner->reverse();
    return inner ? create(inner, m_times) : nullptr;
}

// --- RepeatForever ---

RepeatForever* RepeatForever::create(ActionInterval* action) { return createAutoreleased<RepeatForever>(action); }

bool RepeatForever::init(ActionInterval* action) {
    if (!action) {
        log("RepeatForever::create: null action");
        return false;
    }
    assignRetained(m_inner, action);
    return true;
}

RepeatForever::~RepeatForever() { releaseAndClear(m_inner); }

// Calls Action directly: an endless action has no duration or fraction, and step() hands the frame
// time to the inner action's own clock.
void RepeatForever::startWithTarget(Node* target) {
    Action::startWithTarget(target);
    m_inner->startWithTarget(target);
}

void RepeatForever::stop() {
    m_inner->stop();
    Action::stop();
}

void RepeatForever::restartInner() {
    // Stop comes first so that the inner action can clean up, as Blink does by restoring
    // visibility, before the next run reads the node.
    m_inner->stop();
    m_inner->startWithTarget(m_target);
}

// Steps the inner action and, when it is done, restarts it with the unused time, so the rhythm
// does not drift with the frame rate. With a duration of 1 and 2.3 elapsed, the first pass carries
// over 1.3 and the second 0.3, where the loop ends.
void RepeatForever::step(float dt) {
    m_inner->step(dt);
    const float duration = m_inner->getDuration();
    // Each pass ends one repetition and carries what the frame had left into the next.
    for (int pass = 0; m_inner->isDone(); ++pass) {
        // Must be read before the restart, which sets the elapsed time to 0.
        float overflow = m_inner->getElapsed() - duration;
        restartInner();
        // Without this return the loop would not end, since such an action is done again after
        // each step.
        if (duration <= 0) return;  // a zero-length action runs once per frame
        // With a duration of 0.01 and a 5 s stall, a hundred passes replay normally; the next one
        // cuts the remaining 3.99 s to less than one duration, so the loop soon ends while the
        // phase is kept.
        if (pass >= kMaxCatchUpRepetitions) overflow = std::fmod(overflow, duration);
        m_inner->step(0);  // the first step only starts the clock
        if (overflow > 0) m_inner->step(overflow);
    }
}

RepeatForever* RepeatForever::clone() const { return create(m_inner->clone()); }

RepeatForever* RepeatForever::reverse() const {
    ActionInterval* inner = m_inner->reverse();
    return inner ? create(inner) : nullptr;
}

// --- DelayTime ---

DelayTime* DelayTime::create(float duration) { return createAutoreleased<DelayTime>(duration); }
DelayTime* DelayTime::clone() const { return create(m_duration); }
DelayTime* DelayTime::reverse() const { return create(m_duration); }

// --- moves ---

MoveTo* MoveTo::create(float duration, const Point& position) {
    return createAutoreleased<MoveTo>(duration, position);
}

bool MoveTo::init(float duration, const Point& position) {
    initWithDuration(duration);
    m_end = position;
    return true;
}

void MoveTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    // Read at start and not at creation, so the move begins wherever the node is by then.
    // Repeating a MoveTo therefore changes nothing after the first run.
    m_start = target->getPosition();
    m_delta = m_end - m_start;
}

void MoveTo::update(float t) {
    if (m_target) m_target->setPosition(m_start + m_delta * t);
}

MoveTo* MoveTo::clone() const { return create(m_duration, m_end); }

MoveBy* MoveBy::create(float duration, const Point& delta) { return createAutoreleased<MoveBy>(duration, delta); }

bool MoveBy::init(float duration, const Point& delta) {
    initWithDuration(duration);
    m_delta = delta;
    return true;
}

void MoveBy::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // Read anew on each start, so repetitions add up: a MoveBy of 10 repeated 3 times moves the
    // node by 30.
    if (target) m_start = target->getPosition();
}

void MoveBy::update(float t) {
    // Sets an absolute position worked out from the start, which keeps rounding errors from
    // building up. Two moves running together on one node do not add up: the later update
    // overwrites the earlier.
    if (m_target) m_target->setPosition(m_start + m_delta * t);
}

MoveBy* MoveBy::clone() const { return create(m_duration, m_delta); }
MoveBy* MoveBy::reverse() const { return create(m_duration, m_delta * -1.0f); }

// --- scales ---

ScaleTo* ScaleTo::create(float duration, float scaleX, float scaleY) {
    return createAutoreleased<ScaleTo>(duration, scaleX, scaleY);
}

bool ScaleTo::init(float duration, float scaleX, float scaleY) {
    initWithDuration(duration);
    m_endX = scaleX;
    m_endY = scaleY;
    return true;
}

void ScaleTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    m_startX = target->getScaleX();
    m_startY = target->getScaleY();
}

void ScaleTo::update(float t) {
    if (!m_target) return;
    m_target->setScaleX(m_startX + (m_endX - m_startX) * t);
    m_target->setScaleY(m_startY + (m_endY - m_startY) * t);
}

ScaleTo* ScaleTo::clone() const { return create(m_duration, m_endX, m_endY); }

ScaleBy* ScaleBy::create(float duration, float factorX, float factorY) {
    return createAutoreleased<ScaleBy>(duration, factorX, factorY);
}

bool ScaleBy::init(float duration, float factorX, float factorY) {
    initWithDuration(duration);
    m_factorX = factorX;
    m_factorY = factorY;
    return true;
}

void ScaleBy::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    m_startX = target->getScaleX();
    m_startY = target->getScaleY();
}

void ScaleBy::update(float t) {
    if (!m_target) return;
    // The factor applies to the starting scale: from 2 with factor 3, the halfway value is 2 + (6
    // - 2) * 0.5 = 4.
    m_target->setScaleX(m_startX + (m_startX * m_factorX - m_startX) * t);
    m_target->setScaleY(m_startY + (m_startY * m_factorY - m_startY) * t);
}

ScaleBy* ScaleBy::clone() const { return create(m_duration, m_factorX, m_factorY); }

ScaleBy* ScaleBy::reverse() const {
    // The reverse uses reciprocals (a factor of 4 becomes 0.25), and zero has none.
    if (m_factorX == 0 || m_factorY == 0) {
        log("ScaleBy::reverse: a zero factor cannot be reversed");
        return nullptr;
    }
    return create(m_duration, 1 / m_factorX, 1 / m_factorY);
}

// --- rotations ---

RotateTo* RotateTo::create(float duration, float degrees) { return createAutoreleased<RotateTo>(duration, degrees); }

bool RotateTo::init(float duration, float degrees) {
    initWithDuration(duration);
    m_end = degrees;
    return true;
}

void RotateTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    // Both angles within one turn, so that the difference picks the shorter way.
    m_start = std::fmod(target->getRotation(), 360.0f);
    // From 350 to 10 the raw difference is -340, which becomes 20 below. The node then ends at
    // 370, the same direction as 10 but not the same number.
    m_diff = std::fmod(m_end, 360.0f) - m_start;
    if (m_diff > 180) m_diff -= 360;
    if (m_diff < -180) m_diff += 360;
}

void RotateTo::update(float t) {
    if (m_target) m_target->setRotation(m_start + m_diff * t);
}

RotateTo* RotateTo::clone() const { return create(m_duration, m_end); }

RotateBy* RotateBy::create(float duration, float degrees) { return createAutoreleased<RotateBy>(duration, degrees); }

bool RotateBy::init(float duration, float degrees) {
    initWithDuration(duration);
    m_delta = degrees;
    return true;
}

void RotateBy::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // No reduction to one turn here, unlike RotateTo: a delta of 720 makes two full turns.
    if (target) m_start = target->getRotation();
}

void RotateBy::update(float t) {
    if (m_target) m_target->setRotation(m_start + m_delta * t);
}

RotateBy* RotateBy::clone() const { return create(m_duration, m_delta); }
RotateBy* RotateBy::reverse() const { return create(m_duration, -m_delta); }

// --- skews ---

namespace {
// The change from one angle to another along the shorter way round, both taken within one turn.
float shorterTurn(float from, float to) {
    // From 10 to 350 the difference is 340, which becomes -20. A difference of exactly 180 is left
    // as it is.
    float diff = std::fmod(to, 360.0f) - std::fmod(from, 360.0f);
    if (diff > 180) diff -= 360;
    if (diff < -180) diff += 360;
    return diff;
}
}  // namespace

SkewTo* SkewTo::create(float duration, float skewX, float skewY) {
    return createAutoreleased<SkewTo>(duration, skewX, skewY);
}

bool SkewTo::init(float duration, float skewX, float skewY) {
    initWithDuration(duration);
    m_endX = skewX;
    m_endY = skewY;
    return true;
}

void SkewTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    // Reduced the same way as inside shorterTurn(), so that start and delta fit together. A skew
    // of 370 is set to 10 by the first update, which looks the same.
    m_startX = std::fmod(target->getSkewX(), 360.0f);
    m_startY = std::fmod(target->getSkewY(), 360.0f);
    m_deltaX = shorterTurn(m_startX, m_endX);
    m_deltaY = shorterTurn(m_startY, m_endY);
}

void SkewTo::update(float t) {
    if (!m_target) return;
    m_target->setSkewX(m_startX + m_deltaX * t);
    m_target->setSkewY(m_startY + m_deltaY * t);
}

SkewTo* SkewTo::clone() const { return create(m_duration, m_endX, m_endY); }

SkewBy* SkewBy::create(float duration, float deltaX, float deltaY) {
    return createAutoreleased<SkewBy>(duration, deltaX, deltaY);
}

bool SkewBy::init(float duration, float deltaX, float deltaY) {
    initWithDuration(duration);
    m_deltaX = deltaX;
    m_deltaY = deltaY;
    return true;
}

void SkewBy::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    // Taken unreduced, and the deltas are applied in full, so a SkewBy can pass through more than
    // one turn.
    m_startX = target->getSkewX();
    m_startY = target->getSkewY();
}

void SkewBy::update(float t) {
    if (!m_target) return;
    m_target->setSkewX(m_startX + m_deltaX * t);
    m_target->setSkewY(m_startY + m_deltaY * t);
}

SkewBy* SkewBy::clone() const { return create(m_duration, m_deltaX, m_deltaY); }
SkewBy* SkewBy::reverse() const { return create(m_duration, -m_deltaX, -m_deltaY); }

// --- opacity and colour ---

FadeTo* FadeTo::create(float duration, uint8_t opacity) { return createAutoreleased<FadeTo>(duration, opacity); }

bool FadeTo::init(float duration, uint8_t opacity) {
    initWithDuration(duration);
    m_end = opacity;
    return true;
}

void FadeTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // Looked up once per start, which spares a cast per frame and logs an unsuitable target once
    // per run.
    m_colorTarget = colorOpacityOf(target, "FadeTo");
    if (m_colorTarget) m_start = m_colorTarget->getOpacity();
}

void FadeTo::update(float t) {
    if (m_target && m_colorTarget) m_colorTarget->setOpacity(lerpByte(m_start, m_end, t));
}

FadeTo* FadeTo::clone() const { return create(m_duration, m_end); }

FadeIn* FadeIn::create(float duration) { return createAutoreleased<FadeIn>(duration); }

void FadeIn::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // No start opacity is read: the fade runs from 0 to 255, so a half-transparent node jumps to 0
    // on the first update.
    m_colorTarget = colorOpacityOf(target, "FadeIn");
}

void FadeIn::update(float t) {
    if (m_target && m_colorTarget) m_colorTarget->setOpacity(lerpByte(0, 255, t));
}

FadeIn* FadeIn::clone() const { return create(m_duration); }
// The two fades cover the same fixed range in opposite directions, so each can serve as the
// other's reverse.
ActionInterval* FadeIn::reverse() const { return FadeOut::create(m_duration); }

FadeOut* FadeOut::create(float duration) { return createAutoreleased<FadeOut>(duration); }

void FadeOut::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    m_colorTarget = colorOpacityOf(target, "FadeOut");
}

void FadeOut::update(float t) {
    if (m_target && m_colorTarget) m_colorTarget->setOpacity(lerpByte(255, 0, t));
}

FadeOut* FadeOut::clone() const { return create(m_duration); }
ActionInterval* FadeOut::reverse() const { return FadeIn::create(m_duration); }

TintTo* TintTo::create(float duration, uint8_t r, uint8_t g, uint8_t b) {
    return createAutoreleased<TintTo>(duration, r, g, b);
}

bool TintTo::init(float duration, uint8_t r, uint8_t g, uint8_t b) {
    initWithDuration(duration);
    m_end = Color3B(r, g, b);
    return true;
}

void TintTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    m_colorTarget = colorOpacityOf(target, "TintTo");
    if (m_colorTarget) m_start = m_colorTarget->getColor();
}

void TintTo::update(float t) {
    if (!m_target || !m_colorTarget) return;
    // Each channel is rounded by itself, and at t = 1 all three match the end colour exactly.
    m_colorTarget->setColor(
        Color3B(lerpByte(m_start.r, m_end.r, t), lerpByte(m_start.g, m_end.g, t), lerpByte(m_start.b, m_end.b, t)));
}

TintTo* TintTo::clone() const { return create(m_duration, m_end.r, m_end.g, m_end.b); }

// --- Blink ---

Blink* Blink::create(float duration, unsigned blinks) { return createAutoreleased<Blink>(duration, blinks); }

bool Blink::init(float duration, unsigned blinks) {
    // update() divides by the count to get the length of one blink.
    if (blinks == 0) {
        log("Blink::create: needs at least one blink");
        return false;
    }
    initWithDuration(duration);
    m_blinks = blinks;
    return true;
}

void Blink::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // Remembered so that both the normal end and an early stop() can put it back.
    if (target) m_originalVisible = target->isVisible();
}

void Blink::stop() {
    // A stop in the hidden half would otherwise leave the node invisible. It comes before the base
    // stop because it needs m_target.
    if (m_target) m_target->setVisible(m_originalVisible);
    ActionInterval::stop();
}

void Blink::update(float t) {
    if (!m_target) return;
    // The end is handled apart, since the slice formula knows nothing of the original visibility
    // and a node hidden before must be hidden again.
    if (t >= 1) {
        m_target->setVisible(m_originalVisible);
        return;
    }
    // Each blink is one slice: hidden for its first half, shown for the second.
    const float slice = 1.0f / static_cast<float>(m_blinks);
    // With 2 blinks a slice is 0.5: t = 0.1 is hidden, t = 0.3 is past 0.25 and shown, and t = 0.6
    // is 0.1 into the next slice and hidden again.
    m_target->setVisible(std::fmod(t, slice) > slice / 2);
}

Blink* Blink::clone() const { return create(m_duration, m_blinks); }
Blink* Blink::reverse() const { return create(m_duration, m_blinks); }

}  // namespace engine
