// The particle system of effect layers: the engine's quad system with a start delay, a tint and a shifted origin.
#include "effects/vfx_particles.h"

namespace effects {

VfxParticleSystem* VfxParticleSystem::create(const std::string& plistFile) {
    return createWith<VfxParticleSystem>([&](VfxParticleSystem* system) { return system->initWithFile(plistFile); });
}

void VfxParticleSystem::setStartDelay(float seconds) {
    m_startDelay = seconds > 0 ? seconds : 0;
    m_delayLeft = m_startDelay;
}

void VfxParticleSystem::setOrigin(const engine::Point& origin) {
    m_origin = origin;
    setSourcePosition(engine::Point(m_origin.x + m_offset.x, m_origin.y + m_offset.y));
}

void VfxParticleSystem::setSourceOffset(const engine::Point& offset) {
    m_offset = offset;
    setSourcePosition(engine::Point(m_origin.x + m_offset.x, m_origin.y + m_offset.y));
}

void VfxParticleSystem::resetSystem() {
    ParticleSystemQuad::resetSystem();
    m_delayLeft = m_startDelay;
}

bool VfxParticleSystem::emitStep(float& dt) {
    if (!m_active || m_delayLeft <= 0) return ParticleSystemQuad::emitStep(dt);
    // Live particles still age by the whole step; only emission waits.
    if (dt <= m_delayLeft) {
        m_delayLeft -= dt;
        return true;
    }
    float rest = dt - m_delayLeft;
    m_delayLeft = 0;
    ParticleSystemQuad::emitStep(rest);
    return true;
}

void VfxParticleSystem::updateQuadWithParticle(const engine::Particle& particle, const engine::Point& newPosition) {
    ParticleSystemQuad::updateQuadWithParticle(particle, newPosition);
    if (m_tint == engine::Color3B(255, 255, 255)) return;
    engine::V3F_C4B_T2F_Quad& quad = m_quads[m_particleIdx];
    const auto tint = [this](engine::Color4B& c) {
        c.r = static_cast<uint8_t>(c.r * m_tint.r / 255);
        c.g = static_cast<uint8_t>(c.g * m_tint.g / 255);
        c.b = static_cast<uint8_t>(c.b * m_tint.b / 255);
    };
    tint(quad.tl.colors);
    tint(quad.bl.colors);
    tint(quad.tr.colors);
    tint(quad.br.colors);
}

VfxParticleSystem* makeParticleLayer(const std::string& file) {
    VfxParticleSystem* system = VfxParticleSystem::create(file);
    if (!system) return nullptr;
    system->stopSystem();
    system->setScheduleUpdateOnEnter(false);
    return system;
}

}  // namespace effects
