// Small actions of the effects: a whole transform at once, a texture swap, and show, hide and emission
// switches that act exactly when a keyframe is reached. Each factory returns an autoreleased action.
#pragma once

#include <string>

#include "engine/actions_instant.h"
#include "engine/actions_interval.h"
#include "engine/geometry.h"

namespace effects {

// Sets, when started, the target's position, rotation, scale x, scale y, anchor point, skew x and skew y,
// in this order, and its opacity when the target has one. Without a target it does nothing.
class SetPropsAction : public engine::ActionInstant {
public:
    static SetPropsAction* action(const engine::Point& position, float rotation, float scaleX, float scaleY,
                                  const engine::Point& anchorPoint, float skewX, float skewY, uint8_t opacity);
    bool init(const engine::Point& position, float rotation, float scaleX, float scaleY,
              const engine::Point& anchorPoint, float skewX, float skewY, uint8_t opacity);

    void startWithTarget(engine::Node* target) override;
    void update(float) override {}
    SetPropsAction* clone() const override;

    // What an effect adapts to the node it plays on before the action runs.
    virtual const engine::Point& getPosition() const { return m_position; }
    virtual void setPosition(const engine::Point& position) { m_position = position; }
    virtual const engine::Point& getAnchorPoint() const { return m_anchorPoint; }
    virtual void setAnchorPoint(const engine::Point& anchor) { m_anchorPoint = anchor; }
    virtual float getScaleX() const { return m_scaleX; }
    virtual void setScaleX(float scaleX) { m_scaleX = scaleX; }
    virtual float getScaleY() const { return m_scaleY; }
    virtual void setScaleY(float scaleY) { m_scaleY = scaleY; }

    float getRotation() const { return m_rotation; }
    float getSkewX() const { return m_skewX; }
    float getSkewY() const { return m_skewY; }
    uint8_t getOpacity() const { return m_opacity; }

private:
    engine::Point m_position;
    float m_rotation = 0;
    float m_scaleX = 1, m_scaleY = 1;
    engine::Point m_anchorPoint;
    float m_skewX = 0, m_skewY = 0;
    uint8_t m_opacity = 255;
};

// Gives the target sprite, when started, the texture of the image (through the texture cache) and a texture
// rect over all of it. An image that cannot be loaded, or a target that is not a sprite, changes nothing.
class ActionChangeTexture : public engine::ActionInstant {
public:
    static ActionChangeTexture* actionWithFile(const std::string& file);
    bool init(const std::string& file);

    void startWithTarget(engine::Node* target) override;
    void update(float) override {}
    ActionChangeTexture* clone() const override;
    const std::string& getFile() const { return m_file; }

private:
    std::string m_file;
};

// Makes the target visible at the end of its time (the update of exactly 1), not before.
class ShowAfter : public engine::ActionInterval {
public:
    static ShowAfter* actionWithDuration(float duration);
    bool init(float duration) { return initWithDuration(duration); }
    void update(float t) override;
    ShowAfter* clone() const override;
};

// Hides the target at the end of its time.
class HideAfter : public engine::ActionInterval {
public:
    static HideAfter* actionWithDuration(float duration);
    bool init(float duration) { return initWithDuration(duration); }
    void update(float t) override;
    HideAfter* clone() const override;
};

// Switches a particle system's emission on or off when started; other targets are left alone.
class Emitter : public engine::ActionInstant {
public:
    static Emitter* action(bool on);
    bool init(bool on);

    void startWithTarget(engine::Node* target) override;
    void update(float) override {}
    Emitter* clone() const override;
    bool isOn() const { return m_on; }

private:
    bool m_on = true;
};

// Switches a particle system's emission at the end of its time.
class EmitterAfter : public engine::ActionInterval {
public:
    static EmitterAfter* actionWithDuration(float duration, bool on);
    bool init(float duration, bool on);
    void update(float t) override;
    EmitterAfter* clone() const override;
    bool isOn() const { return m_on; }

private:
    bool m_on = true;
};

}  // namespace effects
