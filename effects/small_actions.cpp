// Small actions of the effects.
#include "effects/small_actions.h"

#include "engine/log.h"
#include "engine/node.h"
#include "engine/particle_system.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace effects {

using engine::Node;
using engine::Point;

namespace {
// The cast gives null both for a null target and for a node that is no particle system, so either
// is passed over silently. Emitter and EmitterAfter rely on this and don't check their target
// themselves.
void switchEmission(Node* target, bool on) {
    if (auto* system = dynamic_cast<engine::ParticleSystem*>(target)) system->setIsEmitterEnabled(on);
}
}  // namespace

// --- SetPropsAction ---

SetPropsAction* SetPropsAction::action(const Point& position, float rotation, float scaleX, float scaleY,
                                       const Point& anchorPoint, float skewX, float skewY, uint8_t opacity) {
    return engine::createAutoreleased<SetPropsAction>(position, rotation, scaleX, scaleY, anchorPoint, skewX, skewY,
                                                      opacity);
}

bool SetPropsAction::init(const Point& position, float rotation, float scaleX, float scaleY, const Point& anchorPoint,
                          float skewX, float skewY, uint8_t opacity) {
    m_position = position;
    m_rotation = rotation;
    m_scaleX = scaleX;
    m_scaleY = scaleY;
    m_anchorPoint = anchorPoint;
    m_skewX = skewX;
    m_skewY = skewY;
    m_opacity = opacity;
    return true;
}

// Writes the whole stored state at once. A null target still reaches the base class, then ends the
// action before any property is set.
void SetPropsAction::startWithTarget(Node* target) {
    ActionInstant::startWithTarget(target);
    if (!target) return;
    target->setPosition(getPosition());
    target->setRotation(m_rotation);
    target->setScaleX(getScaleX());
    target->setScaleY(getScaleY());
    target->setAnchorPoint(getAnchorPoint());
    target->setSkewX(m_skewX);
    target->setSkewY(m_skewY);
    // Opacity goes through a separate interface; a target that lacks it still receives the other
    // properties.
    if (auto* colour = dynamic_cast<engine::ColorOpacity*>(target)) colour->setOpacity(m_opacity);
}

// The copy is made from the current values, so changes made through the setters, as
// VfxDelegate::delegateProperty does, carry over to it.
SetPropsAction* SetPropsAction::clone() const {
    return action(getPosition(), m_rotation, getScaleX(), getScaleY(), getAnchorPoint(), m_skewX, m_skewY, m_opacity);
}

// --- ActionChangeTexture ---

ActionChangeTexture* ActionChangeTexture::actionWithFile(const std::string& file) {
    return engine::createAutoreleased<ActionChangeTexture>(file);
}

bool ActionChangeTexture::init(const std::string& file) {
    m_file = file;
    return true;
}

// The texture is fetched when the action starts, not when it is created, so an unusable file name
// shows up only here. The sprite then keeps the texture it has.
void ActionChangeTexture::startWithTarget(Node* target) {
    ActionInstant::startWithTarget(target);
    auto* sprite = dynamic_cast<engine::Sprite*>(target);
    if (!sprite) {
        if (target) engine::log("ActionChangeTexture: the target is not a sprite; nothing changes");
        return;
    }
    engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(m_file);
    if (!texture) return;
    sprite->setTexture(texture);
    // A sprite in a batch refuses another texture; its rect then stays as well.
    if (sprite->getTexture() != texture) return;
    // The old rect was cut for the previous image. After a change from a 64 × 64 image to a 128 ×
    // 32 one, the rect must become (0, 0, 128, 32) to show the whole picture.
    const engine::Size& size = texture->getContentSize();
    sprite->setTextureRect(engine::Rect(0, 0, size.width, size.height));
}

ActionChangeTexture* ActionChangeTexture::clone() const { return actionWithFile(m_file); }

// --- ShowAfter, HideAfter ---

ShowAfter* ShowAfter::actionWithDuration(float duration) { return engine::createAutoreleased<ShowAfter>(duration); }

// Nothing happens while the duration runs. The comparison is exact, so whatever drives the action
// must deliver a last t of exactly 1.
void ShowAfter::update(float t) {
    if (t == 1 && m_target) m_target->setVisible(true);
}

ShowAfter* ShowAfter::clone() const { return actionWithDuration(m_duration); }

HideAfter* HideAfter::actionWithDuration(float duration) { return engine::createAutoreleased<HideAfter>(duration); }

// The same exact end test as in ShowAfter: the target keeps its visibility for every t below 1.
void HideAfter::update(float t) {
    if (t == 1 && m_target) m_target->setVisible(false);
}

HideAfter* HideAfter::clone() const { return actionWithDuration(m_duration); }

// --- Emitter, EmitterAfter ---

Emitter* Emitter::action(bool on) { return engine::createAutoreleased<Emitter>(on); }

bool Emitter::init(bool on) {
    m_on = on;
    return true;
}

// The switch is thrown on start; the flag stored by init is not used before that.
void Emitter::startWithTarget(Node* target) {
    ActionInstant::startWithTarget(target);
    switchEmission(target, m_on);
}

Emitter* Emitter::clone() const { return action(m_on); }

EmitterAfter* EmitterAfter::actionWithDuration(float duration, bool on) {
    return engine::createAutoreleased<EmitterAfter>(duration, on);
}

// The flag is stored here and the base class sets the duration, so its result decides whether
// creation succeeds.
bool EmitterAfter::init(float duration, bool on) {
    m_on = on;
    return initWithDuration(duration);
}

// For t below 1 the emitter stays as it was.
void EmitterAfter::update(float t) {
    if (t == 1) switchEmission(m_target, m_on);
}

EmitterAfter* EmitterAfter::clone() const { return actionWithDuration(m_duration, m_on); }

}  // namespace effects
