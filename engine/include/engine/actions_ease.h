// Ease actions: run an inner interval action with its progress reshaped by a curve.
#pragma once

#include "engine/actions_interval.h"

namespace engine {

// Wraps an inner action and has its duration; the curve maps 0 to 0 and 1 to exactly 1, so the
// inner action still gets its final update(1).
class ActionEase : public ActionInterval {
public:
    bool initWithAction(ActionInterval* action);

    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    ActionEase* clone() const override = 0;
    ActionEase* reverse() const override = 0;
    ActionInterval* getInnerAction() const { return m_inner; }

protected:
    ~ActionEase() override;
    virtual float ease(float t) const = 0;

    ActionInterval* m_inner = nullptr;  // retained
};

// An ease with a rate (the curve's exponent); the rate must be positive.
class EaseRateAction : public ActionEase {
public:
    bool init(ActionInterval* action, float rate);
    float getRate() const { return m_rate; }

protected:
    float m_rate = 1;
};

// Starts slowly: t^rate.
class EaseIn : public EaseRateAction {
public:
    static EaseIn* create(ActionInterval* action, float rate);
    EaseIn* clone() const override;
    // Backwards, a slow start is a slow end.
    ActionEase* reverse() const override;

protected:
    float ease(float t) const override;
};

// Ends slowly: t^(1/rate).
class EaseOut : public EaseRateAction {
public:
    static EaseOut* create(ActionInterval* action, float rate);
    EaseOut* clone() const override;
    ActionEase* reverse() const override;

protected:
    float ease(float t) const override;
};

// Slow at both ends: an ease-in over the first half, mirrored over the second.
class EaseInOut : public EaseRateAction {
public:
    static EaseInOut* create(ActionInterval* action, float rate);
    EaseInOut* clone() const override;
    ActionEase* reverse() const override;

protected:
    float ease(float t) const override;
};

// Eases without a parameter. Each reverses to its mirror (In <-> Out; InOut to itself) on the reversed
// inner action.
#define ENGINE_DECLARE_FIXED_EASE(Name)                                 \
    class Name : public ActionEase {                                    \
    public:                                                             \
        static Name* create(ActionInterval* action);                    \
        bool init(ActionInterval* action) { return initWithAction(action); } \
        Name* clone() const override;                                   \
        ActionEase* reverse() const override;                           \
                                                                        \
    protected:                                                          \
        float ease(float t) const override;                             \
    }

// Quarter sine waves: 1 - cos(t * pi / 2), sin(t * pi / 2), and half a cosine over both ends.
ENGINE_DECLARE_FIXED_EASE(EaseSineIn);
ENGINE_DECLARE_FIXED_EASE(EaseSineOut);
ENGINE_DECLARE_FIXED_EASE(EaseSineInOut);
// Powers of two: 2^(10 (t - 1)) and its mirror, starting at exactly 0 and ending at exactly 1.
ENGINE_DECLARE_FIXED_EASE(EaseExponentialIn);
ENGINE_DECLARE_FIXED_EASE(EaseExponentialOut);
ENGINE_DECLARE_FIXED_EASE(EaseExponentialInOut);
// Overshoots: first back below 0 (In), past 1 before settling (Out), or both.
ENGINE_DECLARE_FIXED_EASE(EaseBackIn);
ENGINE_DECLARE_FIXED_EASE(EaseBackOut);
ENGINE_DECLARE_FIXED_EASE(EaseBackInOut);
// A ball dropped on the end value: bounces of shrinking height (Out), mirrored (In), or both.
ENGINE_DECLARE_FIXED_EASE(EaseBounceIn);
ENGINE_DECLARE_FIXED_EASE(EaseBounceOut);
ENGINE_DECLARE_FIXED_EASE(EaseBounceInOut);

#undef ENGINE_DECLARE_FIXED_EASE

}  // namespace engine
