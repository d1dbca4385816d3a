// Instant actions: they take no time and do their work in one update(1).
#pragma once

#include <functional>

#include "engine/action.h"
#include "engine/geometry.h"

namespace engine {

class ActionInstant : public FiniteTimeAction {
public:
    ActionInstant* clone() const override = 0;
    ActionInstant* reverse() const override;
    bool isDone() const override { return true; }
    void step(float dt) override;
};

// Sets the target's visibility to its enable flag (on by default): a disabled show leaves the target hidden.
class Show : public ActionInstant {
public:
    static Show* create();
    bool init() { return true; }
    void update(float t) override;
    Show* clone() const override;
    ActionInstant* reverse() const override;
    void setEnable(bool enable) { m_enable = enable; }
    bool getEnable() const { return m_enable; }

private:
    bool m_enable = true;
};

class Hide : public ActionInstant {
public:
    static Hide* create();
    bool init() { return true; }
    void update(float t) override;
    Hide* clone() const override;
    ActionInstant* reverse() const override;
};

class ToggleVisibility : public ActionInstant {
public:
    static ToggleVisibility* create();
    bool init() { return true; }
    void update(float t) override;
    ToggleVisibility* clone() const override;
    ToggleVisibility* reverse() const override;
};

// Sets the target's position.
class Place : public ActionInstant {
public:
    static Place* create(const Point& position);
    bool init(const Point& position);
    void update(float t) override;
    Place* clone() const override;

private:
    Point m_position;
};

// Calls a function, optionally with the target.
class CallFunc : public ActionInstant {
public:
    static CallFunc* create(std::function<void()> function);
    static CallFunc* createWithNode(std::function<void(Node*)> function);
    bool init(std::function<void()> function, std::function<void(Node*)> withNode);
    void update(float t) override;
    CallFunc* clone() const override;
    // A call has no direction: reversed, it is the same call.
    CallFunc* reverse() const override;

private:
    std::function<void()> m_function;
    std::function<void(Node*)> m_functionWithNode;
};

// Removes the target from its parent.
class RemoveSelf : public ActionInstant {
public:
    static RemoveSelf* create(bool cleanup = true);
    bool init(bool cleanup);
    void update(float t) override;
    RemoveSelf* clone() const override;

private:
    bool m_cleanup = true;
};

}  // namespace engine
