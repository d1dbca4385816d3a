// Particle layers of effects: the extended particle system, driven by the effect instead of the engine.
#include "effects/vfx_particles.h"

namespace effects {

VeskParticleSystem* makeParticleLayer(const std::string& file) {
    VeskParticleSystem* system = VeskParticleSystem::particleWithFile(file);
    if (!system) return nullptr;
    system->stopSystem();
    system->setScheduleUpdateOnEnter(false);
    return system;
}

}  // namespace effects
