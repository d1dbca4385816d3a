// Helpers for the tests of the extended particle system: particle files made by code, a white texture
// beside them, and a system whose particles and quads the tests can read.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "effects/particle_system_ext.h"
#include "engine/image.h"
#include "engine/plist.h"
#include "engine/types.h"
#include "engine/value.h"

namespace effects {
namespace testing {

// Key -> plist value element.
using Keys = std::map<std::string, std::string>;

inline std::string real(double value) {
    std::ostringstream out;
    out.precision(17);
    out << "<real>" << value << "</real>";
    return out.str();
}
inline std::string integer(long long value) { return "<integer>" + std::to_string(value) + "</integer>"; }
inline std::string text(const std::string& value) { return "<string>" + value + "</string>"; }

// A still emitter at the node's origin: white 4-point particles living 10 s, 10 a second, straight alpha,
// textured with "white.png" beside the file.
inline Keys baseKeys() {
    return {{"maxParticles", integer(100)},     {"particleLifespan", real(10)},   {"startParticleSize", real(4)},
            {"finishParticleSize", real(-1)},   {"emitterType", integer(0)},      {"duration", real(-1)},
            {"emissionRate", real(10)},         {"textureFileName", text("white.png")},
            {"blendFuncSource", integer(770)},  {"blendFuncDestination", integer(771)},
            {"startColorRed", real(1)},         {"startColorGreen", real(1)},     {"startColorBlue", real(1)},
            {"startColorAlpha", real(1)},       {"finishColorRed", real(1)},      {"finishColorGreen", real(1)},
            {"finishColorBlue", real(1)},       {"finishColorAlpha", real(1)}};
}

inline Keys with(Keys keys, const Keys& changes) {
    for (const auto& change : changes) keys[change.first] = change.second;
    return keys;
}

inline Keys without(Keys keys, const std::vector<std::string>& names) {
    for (const std::string& name : names) keys.erase(name);
    return keys;
}

// The four colour keys of a prefix ("startColor", "middleColorVariance" ...).
inline Keys colorKeys(const std::string& prefix, const engine::Color4F& c) {
    return {{prefix + "Red", real(c.r)}, {prefix + "Green", real(c.g)}, {prefix + "Blue", real(c.b)},
            {prefix + "Alpha", real(c.a)}};
}

inline Keys with(Keys keys, const std::string& prefix, const engine::Color4F& c) {
    return with(std::move(keys), colorKeys(prefix, c));
}

inline std::string particleFile(const Keys& keys) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& entry : keys) out += "  <key>" + entry.first + "</key>" + entry.second + "\n";
    return out + "</dict>\n</plist>\n";
}

inline engine::Value parse(const std::string& document) {
    return engine::parsePlist(reinterpret_cast<const unsigned char*>(document.data()), document.size());
}

// A w x h PNG of one colour (straight alpha in the file; loaded premultiplied).
inline void writeFlatPng(const std::string& path, const engine::Color4B& c, int w = 4, int h = 4) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
    engine::Image* image = new engine::Image();
    ASSERT_TRUE(image->initWithRawData(pixels.data(), w, h, 8, false));
    ASSERT_TRUE(image->saveToFile(path));
    image->release();
}

// A system whose state the tests read.
class ProbeSystem : public VeskParticleSystem {
public:
    // From keys, with the texture base path dirname (ending with '/') and a fixed seed.
    static ProbeSystem* fromKeys(const Keys& keys, const std::string& dirname, uint32_t seed = 7) {
        const engine::Value dictionary = parse(particleFile(keys));
        return createWith<ProbeSystem>([&](ProbeSystem* s) {
            s->setRandomSeed(seed);
            return s->initWithDictionary(dictionary, dirname);
        });
    }
    std::vector<engine::Particle> live() const {
        return std::vector<engine::Particle>(m_particles.begin(), m_particles.begin() + m_particleCount);
    }
    const ParticleExtra& extra(unsigned i) const { return m_extras.at(i); }
    const engine::V3F_C4B_T2F_Quad& quad(unsigned i) const { return m_quads.at(i); }
    // Width and height of the quad of particle i when it is not rotated.
    float quadWidth(unsigned i) const { return quad(i).br.vertices.x - quad(i).bl.vertices.x; }
    float quadHeight(unsigned i) const { return quad(i).tl.vertices.y - quad(i).bl.vertices.y; }
    // The quad colour a particle of this colour gets (written to the first slot).
    engine::Color4B quadColorFor(const engine::Color4F& color) {
        engine::Particle particle;
        particle.color = color;
        particle.size = 1;
        m_particleIdx = 0;
        updateQuadWithParticle(particle, engine::Point());
        return m_quads[0].tl.colors;
    }
};

}  // namespace testing
}  // namespace effects
