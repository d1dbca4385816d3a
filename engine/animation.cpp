// Sprite-frame animations and the Animate action.
#include "engine/animation.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "engine/sprite.h"
#include "engine/sprite_frame.h"

namespace engine {

namespace {
// Holds a list of sprite frames with a delay and loop count, and plays it on a sprite. Delays pass
// through this check, which refuses negative, infinite and NaN values but allows 0. Animation
// keeps a reference to each frame it lists, and Animate keeps one to its Animation. Animate takes
// its duration from the Animation when created, then turns the fraction t from the interval clock
// into a frame index.
bool isDelay(float delay) { return std::isfinite(delay) && delay >= 0; }
}  // namespace

// --- Animation ---

Animation* Animation::create() { return createAutoreleased<Animation>(); }

Animation* Animation::createWithSpriteFrames(const std::vector<SpriteFrame*>& frames, float delayPerUnit,
                                             unsigned loops) {
    return createAutoreleased<Animation>(frames, delayPerUnit, loops);
}

bool Animation::init(const std::vector<SpriteFrame*>& frames, float delayPerUnit, unsigned loops) {
    if (!isDelay(delayPerUnit)) {
        log("Animation: the delay must be a finite number of seconds, not negative (got %g)",
            static_cast<double>(delayPerUnit));
        return false;
    }
    // Looked for before the first frame is added, so a refused list leaves no frames retained.
    if (std::find(frames.begin(), frames.end(), nullptr) != frames.end()) {
        log("Animation: a frame of the list is null");
        return false;
    }
    for (SpriteFrame* frame : frames) addSpriteFrame(frame);
    m_delayPerUnit = delayPerUnit;
    m_loops = loops;
    return true;
}

Animation::~Animation() {
    // Balances the retain made for each entry, so a frame listed twice is released twice.
    for (SpriteFrame* frame : m_frames) frame->release();
}

void Animation::addSpriteFrame(SpriteFrame* frame) {
    if (!frame) {
        log("Animation::addSpriteFrame: no frame");
        return;
    }
    frame->retain();
    m_frames.push_back(frame);
}

void Animation::setDelayPerUnit(float delay) {
    if (!isDelay(delay)) {
        log("Animation::setDelayPerUnit: not a delay (%g)", static_cast<double>(delay));
        return;
    }
    m_delayPerUnit = delay;
}

float Animation::getDuration() const {
    // Four frames at 0.1 s with 2 loops last 0.8 s; zero loops give a duration of 0.
    return m_delayPerUnit * static_cast<float>(m_frames.size()) * static_cast<float>(m_loops);
}

// --- Animate ---

Animate* Animate::create(Animation* animation) { return createAutoreleased<Animate>(animation); }

bool Animate::init(Animation* animation) {
    if (!animation || animation->getFrames().empty()) {
        log("Animate: %s", animation ? "the animation has no frames" : "no animation");
        return false;
    }
    // Fixed from here on: frames added to the animation later share this same time, while update()
    // reads the list afresh.
    initWithDuration(animation->getDuration());
    assignRetained(m_animation, animation);
    return true;
}

Animate::~Animate() {
    releaseAndClear(m_originalFrame);
    releaseAndClear(m_animation);
}

void Animate::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // Matches no index, so the first update always sets a frame.
    m_shownIndex = -1;
    releaseAndClear(m_originalFrame);
    auto* sprite = dynamic_cast<Sprite*>(target);
    // Taken before the first update replaces it, and retained because the sprite may drop it once
    // another frame is shown.
    if (sprite && m_animation->getRestoreOriginalFrame()) assignRetained(m_originalFrame, sprite->displayFrame());
}

void Animate::stop() {
    auto* sprite = dynamic_cast<Sprite*>(getTarget());
    // Done before the base stop, while getTarget() still gives the sprite.
    if (sprite && m_originalFrame) sprite->setDisplayFrame(m_originalFrame);
    releaseAndClear(m_originalFrame);
    ActionInterval::stop();
}

void Animate::update(float t) {
    auto* sprite = dynamic_cast<Sprite*>(getTarget());
    if (!sprite) return;
    const std::vector<SpriteFrame*>& frames = m_animation->getFrames();
    const size_t count = frames.size();
    // Zero loops count as one here, so the cap below cannot underflow; with a duration of 0 the
    // last frame is shown at once.
    const unsigned loops = std::max(1u, m_animation->getLoops());
    const float clamped = std::min(1.0f, std::max(0.0f, t));
    // The step that would start past the end is the last frame of the last loop.
    const double units = static_cast<double>(clamped) * static_cast<double>(count) * loops;
    // With 4 frames and 2 loops there are 8 steps. At t = 0.6, 4.8 gives step 4, which is frame 0
    // of the second loop; at t = 1, step 8 is cut to 7, frame 3.
    const size_t step = std::min(static_cast<size_t>(units), count * loops - 1);
    const int index = static_cast<int>(step % count);
    // Several updates usually fall within one frame's delay, so the sprite is touched only on a
    // change.
    if (index == m_shownIndex) return;
    m_shownIndex = index;
    sprite->setDisplayFrame(frames[static_cast<size_t>(index)]);
}

// Shares the Animation instead of copying it, so later changes to its frames reach both actions.
Animate* Animate::clone() const { return create(m_animation); }

Animate* Animate::reverse() const {
    std::vector<SpriteFrame*> frames(m_animation->getFrames().rbegin(), m_animation->getFrames().rend());
    Animation* backwards =
        Animation::createWithSpriteFrames(frames, m_animation->getDelayPerUnit(), m_animation->getLoops());
    if (!backwards) return nullptr;
    // createWithSpriteFrames() does not take this setting, so it is carried over by hand.
    backwards->setRestoreOriginalFrame(m_animation->getRestoreOriginalFrame());
    return create(backwards);
}

}  // namespace engine
