// Interval actions: they run over a duration; composition (sequence, spawn, repeat) and node property tweens.
#pragma once

#include <vector>

#include "engine/action.h"
#include "engine/geometry.h"
#include "engine/types.h"

namespace engine {

class ColorOpacity;

// Runs over `duration` seconds. The first step after a start counts as elapsed 0, so the action
// begins exactly at update(0); after that, step adds dt and calls update(elapsed / duration),
// clamped to [0, 1]. A zero duration updates straight to 1.
class ActionInterval : public FiniteTimeAction {
public:
    ActionInterval* clone() const override = 0;
    ActionInterval* reverse() const override;

    bool initWithDuration(float duration);
    float getElapsed() const { return m_elapsed; }
    bool isDone() const override { return m_elapsed >= m_duration; }
    void startWithTarget(Node* target) override;
    void step(float dt) override;

protected:
    float m_elapsed = 0;
    bool m_firstTick = true;
};

// Runs one action, then the other. Every member gets its final update(1) exactly once, also when a
// frame jumps past it or it has zero length.
class Sequence : public ActionInterval {
public:
    static Sequence* create(FiniteTimeAction* one, FiniteTimeAction* two);
    // Chains any number of actions (at least one); nullptr for an empty list or a null member.
    static Sequence* create(const std::vector<FiniteTimeAction*>& actions);
    bool init(FiniteTimeAction* one, FiniteTimeAction* two);

    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    Sequence* clone() const override;
    Sequence* reverse() const override;
    // The two members, first and second (a longer chain nests in the first).
    FiniteTimeAction* getFirstAction() const { return m_actions[0]; }
    FiniteTimeAction* getSecondAction() const { return m_actions[1]; }

protected:
    ~Sequence() override;

private:
    FiniteTimeAction* m_actions[2] = {nullptr, nullptr};  // retained
    float m_split = 0;  // the first member's share of the duration
    int m_last = -1;    // member updated last, -1 before the first update
    bool m_lastFinished = false;
};

// Runs two actions at the same time; the shorter one is padded with a delay.
class Spawn : public ActionInterval {
public:
    static Spawn* create(FiniteTimeAction* one, FiniteTimeAction* two);
    static Spawn* create(const std::vector<FiniteTimeAction*>& actions);
    bool init(FiniteTimeAction* one, FiniteTimeAction* two);

    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    Spawn* clone() const override;
    Spawn* reverse() const override;
    // The two members as run: the shorter one comes as a Sequence of it and the padding delay.
    FiniteTimeAction* getFirstAction() const { return m_one; }
    FiniteTimeAction* getSecondAction() const { return m_two; }

protected:
    ~Spawn() override;

private:
    FiniteTimeAction* m_one = nullptr;  // retained
    FiniteTimeAction* m_two = nullptr;  // retained
    bool m_finished = false;
};

// Runs an action `times` times; each repetition gets its final update(1) once and the next one
// starts the action afresh.
class Repeat : public ActionInterval {
public:
    static Repeat* create(FiniteTimeAction* action, unsigned times);
    bool init(FiniteTimeAction* action, unsigned times);

    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    Repeat* clone() const override;
    Repeat* reverse() const override;
    FiniteTimeAction* getInnerAction() const { return m_inner; }

protected:
    ~Repeat() override;

private:
    FiniteTimeAction* m_inner = nullptr;  // retained
    unsigned m_times = 0;
    unsigned m_completed = 0;
};

// Repeats an interval action until it is removed. A long frame carries over into the next
// repetitions, each of which still gets its final update(1).
class RepeatForever : public Action {
public:
    static RepeatForever* create(ActionInterval* action);
    bool init(ActionInterval* action);

    bool isDone() const override { return false; }
    void startWithTarget(Node* target) override;
    void stop() override;
    void step(float dt) override;
    RepeatForever* clone() const override;
    RepeatForever* reverse() const override;
    ActionInterval* getInnerAction() const { return m_inner; }

protected:
    ~RepeatForever() override;

private:
    void restartInner();

    ActionInterval* m_inner = nullptr;  // retained
};

class DelayTime : public ActionInterval {
public:
    static DelayTime* create(float duration);
    bool init(float duration) { return initWithDuration(duration); }
    DelayTime* clone() const override;
    DelayTime* reverse() const override;
};

class MoveTo : public ActionInterval {
public:
    static MoveTo* create(float duration, const Point& position);
    bool init(float duration, const Point& position);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    MoveTo* clone() const override;
    // The end position; a change applies from the next start.
    const Point& getEndPosition() const { return m_end; }
    void setEndPosition(const Point& position) { m_end = position; }

private:
    Point m_end, m_start, m_delta;
};

class MoveBy : public ActionInterval {
public:
    static MoveBy* create(float duration, const Point& delta);
    bool init(float duration, const Point& delta);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    MoveBy* clone() const override;
    MoveBy* reverse() const override;

private:
    Point m_delta, m_start;
};

class ScaleTo : public ActionInterval {
public:
    static ScaleTo* create(float duration, float scale) { return create(duration, scale, scale); }
    static ScaleTo* create(float duration, float scaleX, float scaleY);
    bool init(float duration, float scaleX, float scaleY);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    ScaleTo* clone() const override;
    float getEndScaleX() const { return m_endX; }
    void setEndScaleX(float scaleX) { m_endX = scaleX; }
    float getEndScaleY() const { return m_endY; }
    void setEndScaleY(float scaleY) { m_endY = scaleY; }

private:
    float m_endX = 1, m_endY = 1, m_startX = 1, m_startY = 1;
};

// Multiplies the scale the target has when the action starts.
class ScaleBy : public ActionInterval {
public:
    static ScaleBy* create(float duration, float factor) { return create(duration, factor, factor); }
    static ScaleBy* create(float duration, float factorX, float factorY);
    bool init(float duration, float factorX, float factorY);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    ScaleBy* clone() const override;
    // nullptr for a zero factor, which cannot be undone.
    ScaleBy* reverse() const override;

private:
    float m_factorX = 1, m_factorY = 1, m_startX = 1, m_startY = 1;
};

// Rotates to an angle in degrees along the shorter way round.
class RotateTo : public ActionInterval {
public:
    static RotateTo* create(float duration, float degrees);
    bool init(float duration, float degrees);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    RotateTo* clone() const override;

private:
    float m_end = 0, m_start = 0, m_diff = 0;
};

class RotateBy : public ActionInterval {
public:
    static RotateBy* create(float duration, float degrees);
    bool init(float duration, float degrees);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    RotateBy* clone() const override;
    RotateBy* reverse() const override;

private:
    float m_delta = 0, m_start = 0;
};

// Skews to angles in degrees, each axis along the shorter way round.
class SkewTo : public ActionInterval {
public:
    static SkewTo* create(float duration, float skewX, float skewY);
    bool init(float duration, float skewX, float skewY);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    SkewTo* clone() const override;
    float getEndSkewX() const { return m_endX; }
    float getEndSkewY() const { return m_endY; }

private:
    float m_endX = 0, m_endY = 0, m_startX = 0, m_startY = 0, m_deltaX = 0, m_deltaY = 0;
};

class SkewBy : public ActionInterval {
public:
    static SkewBy* create(float duration, float deltaX, float deltaY);
    bool init(float duration, float deltaX, float deltaY);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    SkewBy* clone() const override;
    SkewBy* reverse() const override;

private:
    float m_deltaX = 0, m_deltaY = 0, m_startX = 0, m_startY = 0;
};

// Opacity and tint actions act on targets that implement ColorOpacity and do nothing on others.
class FadeTo : public ActionInterval {
public:
    static FadeTo* create(float duration, uint8_t opacity);
    bool init(float duration, uint8_t opacity);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    FadeTo* clone() const override;

private:
    ColorOpacity* m_colorTarget = nullptr;
    uint8_t m_end = 255, m_start = 255;
};

// From opacity 0 to 255, whatever the opacity at the start.
class FadeIn : public ActionInterval {
public:
    static FadeIn* create(float duration);
    bool init(float duration) { return initWithDuration(duration); }
    void startWithTarget(Node* target) override;
    void update(float t) override;
    FadeIn* clone() const override;
    ActionInterval* reverse() const override;

private:
    ColorOpacity* m_colorTarget = nullptr;
};

// From opacity 255 to 0, whatever the opacity at the start.
class FadeOut : public ActionInterval {
public:
    static FadeOut* create(float duration);
    bool init(float duration) { return initWithDuration(duration); }
    void startWithTarget(Node* target) override;
    void update(float t) override;
    FadeOut* clone() const override;
    ActionInterval* reverse() const override;

private:
    ColorOpacity* m_colorTarget = nullptr;
};

class TintTo : public ActionInterval {
public:
    static TintTo* create(float duration, uint8_t r, uint8_t g, uint8_t b);
    bool init(float duration, uint8_t r, uint8_t g, uint8_t b);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    TintTo* clone() const override;

private:
    ColorOpacity* m_colorTarget = nullptr;
    Color3B m_end, m_start;
};

// Toggles visibility `blinks` times (at least once); restores the visibility of the start at the end.
class Blink : public ActionInterval {
public:
    static Blink* create(float duration, unsigned blinks);
    bool init(float duration, unsigned blinks);
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    Blink* clone() const override;
    Blink* reverse() const override;

private:
    unsigned m_blinks = 1;
    bool m_originalVisible = true;
};

}  // namespace engine
