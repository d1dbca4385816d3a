// The particle system an effect's particle layers are made of: a quad particle system from a particle file,
// with what the effect player drives besides the engine's system (a start delay, a tint, an emission origin
// shifted by the effect's source position, the particle world node).
#pragma once

#include <string>

#include "engine/geometry.h"
#include "engine/particle_system_quad.h"
#include "engine/types.h"

namespace effects {

class VfxParticleSystem : public engine::ParticleSystemQuad {
public:
    // From a particle property-list file; nullptr (with a log line) when it cannot be read. Autoreleased.
    static VfxParticleSystem* create(const std::string& plistFile);

    // Emission waits this long after a reset (or the creation) before it starts; the wait counts down in
    // update and is restarted by resetSystem.
    void setStartDelay(float seconds);
    float getStartDelay() const { return m_startDelay; }
    // No live particle.
    bool isEmpty() const { return getParticleCount() == 0; }
    // Emission origin: the keyframed origin plus the effect's source position.
    void setOrigin(const engine::Point& origin);
    void setSourceOffset(const engine::Point& offset);
    // Multiplies every particle's colour.
    void setTint(const engine::Color3B& tint) { m_tint = tint; }
    const engine::Color3B& getTint() const { return m_tint; }
    // The node particles are placed relative to; kept for the extended system, not yet used by this one.
    void setParticleWorld(engine::Node* world) { m_world = world; }
    engine::Node* getParticleWorld() const { return m_world; }

    void resetSystem();

protected:
    bool emitStep(float& dt) override;
    void updateQuadWithParticle(const engine::Particle& particle, const engine::Point& newPosition) override;

private:
    float m_startDelay = 0;
    float m_delayLeft = 0;
    engine::Point m_origin;
    engine::Point m_offset;
    engine::Color3B m_tint{255, 255, 255};
    engine::Node* m_world = nullptr;  // not retained: the effect holds it
};

// The one place an effect makes a particle layer: the system of the file, stopped, off the engine's
// per-frame updates (the effect advances it). nullptr when the file cannot be read.
VfxParticleSystem* makeParticleLayer(const std::string& file);

}  // namespace effects
