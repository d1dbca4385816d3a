// Sprite-frame animations: a list of frames with a delay between them, and the action that plays one on a sprite.
#pragma once

#include <vector>

#include "engine/actions_interval.h"
#include "engine/ref.h"

namespace engine {

class SpriteFrame;

// Frames shown in order, each for delayPerUnit seconds, the whole run `loops` times.
class Animation : public Ref {
public:
    static Animation* create();
    // nullptr (with a log line) for a null frame in the list or a delay that is negative or not finite.
    static Animation* createWithSpriteFrames(const std::vector<SpriteFrame*>& frames, float delayPerUnit,
                                             unsigned loops = 1);
    bool init() { return true; }
    bool init(const std::vector<SpriteFrame*>& frames, float delayPerUnit, unsigned loops);

    // A null frame is ignored (with a log line).
    void addSpriteFrame(SpriteFrame* frame);
    const std::vector<SpriteFrame*>& getFrames() const { return m_frames; }
    float getDelayPerUnit() const { return m_delayPerUnit; }
    // A negative or non-finite delay is refused (with a log line).
    void setDelayPerUnit(float delay);
    unsigned getLoops() const { return m_loops; }
    void setLoops(unsigned loops) { m_loops = loops; }
    // Whether the sprite shows its earlier frame again when the animation ends.
    bool getRestoreOriginalFrame() const { return m_restoreOriginalFrame; }
    void setRestoreOriginalFrame(bool restore) { m_restoreOriginalFrame = restore; }
    // One run of every frame, times the loops.
    float getDuration() const;

    Animation() = default;

protected:
    ~Animation() override;

private:
    std::vector<SpriteFrame*> m_frames;  // retained
    float m_delayPerUnit = 0;
    unsigned m_loops = 1;
    bool m_restoreOriginalFrame = false;
};

// Plays an animation on the sprite it runs on (on any other node it does nothing): at progress t it shows
// frame floor(t * frames * loops) mod frames, the last frame at t = 1.
class Animate : public ActionInterval {
public:
    // nullptr (with a log line) without an animation or without frames.
    static Animate* create(Animation* animation);
    bool init(Animation* animation);

    Animation* getAnimation() const { return m_animation; }
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    Animate* clone() const override;
    // The frames backwards.
    Animate* reverse() const override;

    Animate() = default;

protected:
    ~Animate() override;

private:
    Animation* m_animation = nullptr;      // retained
    SpriteFrame* m_originalFrame = nullptr;  // retained while running
    int m_shownIndex = -1;
};

}  // namespace engine
