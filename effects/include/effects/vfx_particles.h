// The one place an effect makes a particle layer: the extended particle system of the file, stopped, off the
// engine's per-frame updates (the effect advances it and gives it its delay, tint, source offset and world).
#pragma once

#include <string>

#include "effects/particle_system_ext.h"

namespace effects {

// nullptr (with a log line) when the file cannot be read. Autoreleased.
VeskParticleSystem* makeParticleLayer(const std::string& file);

}  // namespace effects
