// Base classes of actions: Action (stepped once per frame by the action manager) and FiniteTimeAction.
#pragma once

#include "engine/ref.h"

namespace engine {

class Node;

constexpr int kActionTagInvalid = -1;

// Something a node does over time. The action manager calls startWithTarget when the action is
// added, step(dt) every frame, and stop() once isDone() turns true.
class Action : public Ref {
public:
    // A fresh, unstarted, autoreleased copy: an action runs on one target at a time.
    virtual Action* clone() const = 0;
    // The action played backwards (autoreleased), or nullptr when the action cannot be reversed.
    virtual Action* reverse() const;

    virtual bool isDone() const { return true; }
    virtual void startWithTarget(Node* target);
    // Called when the action is done; clears the target.
    virtual void stop();
    // Advances by dt seconds of frame time.
    virtual void step(float dt) { (void)dt; }
    // Sets the state for progress t in [0, 1].
    virtual void update(float t) { (void)t; }

    Node* getTarget() const { return m_target; }
    void setTarget(Node* target) { m_target = target; }
    // The node the action was started on; unlike the target it survives stop().
    Node* getOriginalTarget() const { return m_originalTarget; }
    void setOriginalTarget(Node* target) { m_originalTarget = target; }
    int getTag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

protected:
    Action() = default;

    Node* m_target = nullptr;          // not retained: the action manager retains it
    Node* m_originalTarget = nullptr;  // not retained
    int m_tag = kActionTagInvalid;
};

// An action with a duration in seconds.
class FiniteTimeAction : public Action {
public:
    FiniteTimeAction* clone() const override = 0;
    FiniteTimeAction* reverse() const override;

    float getDuration() const { return m_duration; }
    void setDuration(float duration) { m_duration = duration; }

protected:
    FiniteTimeAction() = default;

    float m_duration = 0;
};

}  // namespace engine
