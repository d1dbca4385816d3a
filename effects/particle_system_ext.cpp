// The extended quad particle system: reading its particle files, emission, the step with its delay and
// long-frame guard, the colour phases, and quads with a height and a tint.
#include "effects/particle_system_ext.h"

#include <algorithm>
#include <cmath>

#include "engine/file_utils.h"
#include "engine/gl.h"
#include "engine/log.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/value.h"
#include "particle_file_cache.h"

namespace effects {

using engine::Color3B;
using engine::Color4B;
using engine::Color4F;
using engine::Particle;
using engine::Point;
using engine::Value;

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kRadiansToDegrees = 180.0f / kPi;
// Lives and phases shorter than this get no colour, size or rotation change: they end at the next step
// anyway, and dividing by them would give infinities.
constexpr float kMinSpan = 1e-6f;

float clamp01(float value) { return std::min(1.0f, std::max(0.0f, value)); }

// Change per second that takes from to to over span seconds; none when there is no span to spread it over.
float perSecond(float from, float to, float span) { return span > kMinSpan ? (to - from) / span : 0.0f; }

Color4F perSecond(const Color4F& from, const Color4F& to, float span) {
    return Color4F(perSecond(from.r, to.r, span), perSecond(from.g, to.g, span), perSecond(from.b, to.b, span),
                   perSecond(from.a, to.a, span));
}

// Clamped first: a colour that stepped past 0..1 must not wrap around when it becomes a byte.
uint8_t toByte(float component) { return static_cast<uint8_t>(clamp01(component) * 255.0f); }

std::string textOf(const Value& value) { return value.isNull() ? std::string() : value.asString(); }

}  // namespace

VeskParticleSystem* VeskParticleSystem::particleWithFile(const std::string& path) {
    return createWith<VeskParticleSystem>([&](VeskParticleSystem* s) { return s->initWithFile(path); });
}

VeskParticleSystem::VeskParticleSystem() = default;

VeskParticleSystem::~VeskParticleSystem() = default;

bool VeskParticleSystem::initWithFile(const std::string& path) {
    m_configName = path;
    const size_t slash = path.find_last_of("/\\");
    const std::string basePath = slash == std::string::npos ? path : path.substr(0, slash + 1);
    const std::string fullPath = engine::FileUtils::getInstance()->fullPathForFilename(path);
    const Value* dictionary = ParticleFileCache::dictionaryFor(fullPath);
    if (!dictionary) return false;
    return initWithDictionary(*dictionary, basePath);
}

bool VeskParticleSystem::initWithDictionary(const Value& dictionary, const std::string& dirname) {
    if (m_configName.empty()) m_configName = "particle system";
    const char* name = m_configName.c_str();
    if (!dictionary.isDictionary()) {
        engine::log("VeskParticleSystem: %s: not a dictionary", name);
        return false;
    }
    // Absent keys read as 0 unless a default is given.
    const auto number = [&](const char* key, float fallback = 0) { return readFloat(dictionary, key, fallback); };
    const auto integer = [&](const char* key, int fallback = 0) { return readInt(dictionary, key, fallback); };

    // A pool of no particle would make a system that can never show anything: refused.
    const int maxParticles = integer("maxParticles");
    if (maxParticles <= 0) {
        engine::log("VeskParticleSystem: %s: maxParticles %d is not a pool size", name, maxParticles);
        return false;
    }
    if (!initWithTotalParticles(static_cast<unsigned>(maxParticles))) return false;

    m_angle = number("angle");
    m_angleVar = number("angleVariance");
    m_duration = number("duration");

    int source = integer("blendFuncSource");
    int destination = integer("blendFuncDestination");
    if (source == GL_SRC_COLOR || source == GL_ONE_MINUS_SRC_COLOR) source = GL_ONE;
    if (destination == GL_DST_COLOR || destination == GL_ONE_MINUS_DST_COLOR || destination == GL_SRC_ALPHA_SATURATE) {
        destination = GL_ONE_MINUS_SRC_ALPHA;
    }
    // GL ignores a blend call with a value that is no factor, which would leave whatever blending was last set.
    if (engine::isBlendFactor(source) && engine::isBlendFactor(destination)) {
        setBlendFunc(engine::BlendFunc{static_cast<GLenum>(source), static_cast<GLenum>(destination)});
    } else {
        engine::log("VeskParticleSystem: %s: blend function (%d, %d) is not one, using straight alpha", name, source,
                    destination);
        setBlendFunc(engine::kBlendStraightAlpha);
    }
    const int additive = integer("blendAdditive", -1);
    if (additive == 0 || additive == 1) setBlendAdditive(additive == 1);

    const auto color = [&](const std::string& prefix) {
        return Color4F(number((prefix + "Red").c_str()), number((prefix + "Green").c_str()),
                       number((prefix + "Blue").c_str()), number((prefix + "Alpha").c_str()));
    };
    m_startColor = color("startColor");
    m_startColorVar = color("startColorVariance");
    m_endColor = color("finishColor");
    m_endColorVar = color("finishColorVariance");
    m_middleColor = color("middleColor");
    m_middleColorVar = color("middleColorVariance");

    m_middleReachTime = number("middleColorReachTimespan", kNoMiddleColor);
    m_middleReachTimeVar = number("middleColorReachTimespanVariance");
    m_middleLife = number("middleColorLifespan");
    // The authoring tool writes this key with a stray final "n"; the plain spelling is read when it is absent.
    m_middleLifeVar = number("middleColorLifespanVariancen", number("middleColorLifespanVariance"));

    m_startSize = number("startParticleSize");
    m_startSizeVar = number("startParticleSizeVariance");
    m_endSize = number("finishParticleSize");
    m_endSizeVar = number("finishParticleSizeVariance");
    m_startSizeY = number("startParticleSizeY", -1);
    m_startSizeYVar = number("startParticleSizeYVariance");
    m_endSizeY = number("finishParticleSizeY", -1);
    m_endSizeYVar = number("finishParticleSizeYVariance");

    setPosition(number("sourcePositionx"), number("sourcePositiony"));

    const int positionType = integer("positionType", 1);
    if (positionType < 0 || positionType > 2) {
        engine::log("VeskParticleSystem: %s: positionType %d is not one, using relative", name, positionType);
    }
    m_positionType = positionType == 0   ? PositionType::Free
                     : positionType == 2 ? PositionType::Grouped
                                         : PositionType::Relative;
    const int varianceType = integer("positionVarianceType");
    if (varianceType != 0 && varianceType != 1) {
        engine::log("VeskParticleSystem: %s: positionVarianceType %d is not one, using a rectangle", name,
                    varianceType);
    }
    m_positionVarType = varianceType == 1 ? PositionVarType::Ellipse : PositionVarType::Rectangle;
    m_posVar = Point(number("sourcePositionVariancex"), number("sourcePositionVariancey"));

    m_startSpin = number("rotationStart");
    m_startSpinVar = number("rotationStartVariance");
    m_endSpin = number("rotationEnd", -1);
    m_endSpinVar = number("rotationEndVariance");

    const int mode = integer("emitterType");
    if (mode == 0) {
        m_emitterMode = EmitterMode::Gravity;
        m_gravityMode.gravity = Point(number("gravityx"), number("gravityy"));
        m_gravityMode.speed = number("speed");
        m_gravityMode.speedVar = number("speedVariance");
        m_gravityMode.radialAccel = number("radialAcceleration");
        m_gravityMode.radialAccelVar = number("radialAccelVariance");
        m_gravityMode.tangentialAccel = number("tangentialAcceleration");
        m_gravityMode.tangentialAccelVar = number("tangentialAccelVariance");
    } else if (mode == 1) {
        m_emitterMode = EmitterMode::Radius;
        m_radiusMode.startRadius = number("maxRadius");
        m_radiusMode.startRadiusVar = number("maxRadiusVariance");
        m_radiusMode.endRadius = number("minRadius");
        m_radiusMode.endRadiusVar = number("minRadiusVariance");
        m_radiusMode.rotatePerSecond = number("rotatePerSecond");
        m_radiusMode.rotatePerSecondVar = number("rotatePerSecondVariance");
    } else {
        engine::log("VeskParticleSystem: %s: emitterType %d is neither gravity (0) nor radius (1)", name, mode);
        return false;
    }

    m_life = number("particleLifespan");
    m_lifeVar = number("particleLifespanVariance");
    m_emissionRate = number("emissionRate");
    // A negative rate would make the emission interval negative: every step would fill the pool.
    if (m_emissionRate < 0) {
        engine::log("VeskParticleSystem: %s: emissionRate %g is negative, emitting nothing", name,
                    static_cast<double>(m_emissionRate));
        m_emissionRate = 0;
    }

    // The texture: the named file beside the particle file, else "detach.png" there; no embedded image.
    std::string textureName = textOf(dictionary["textureFileName"]);
    std::replace(textureName.begin(), textureName.end(), '\\', '/');
    if (textureName.empty()) {
        engine::log("VeskParticleSystem: %s: no textureFileName", name);
        return false;
    }
    engine::FileUtils* files = engine::FileUtils::getInstance();
    std::string texturePath = files->fullPathForFilename(dirname + textureName);
    if (!files->isFileExist(texturePath)) texturePath = files->fullPathForFilename(dirname + "detach.png");
    // A missing picture is an authoring slip the fallback covers: no message box for it.
    const bool notify = files->isPopupNotify();
    files->setPopupNotify(false);
    engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(texturePath);
    files->setPopupNotify(notify);
    if (!texture) {
        engine::log("VeskParticleSystem: %s: no texture from '%s' nor from detach.png", name, textureName.c_str());
        return false;
    }
    setTexture(texture);
    return true;
}

// --- emission ---

Point VeskParticleSystem::emissionOrigin() const {
    // A node scaled to nothing has no scale to undo: the offset is left out rather than made infinite.
    const float scaleX = getScaleX(), scaleY = getScaleY();
    const Point offset(scaleX != 0 ? m_absSourcePosition.x / scaleX : 0.0f,
                       scaleY != 0 ? m_absSourcePosition.y / scaleY : 0.0f);
    return m_sourcePosition + offset;
}

Color4F VeskParticleSystem::randomFinishColor() {
    return Color4F(clamp01(m_endColor.r + m_endColorVar.r * randomMinus1To1()),
                   clamp01(m_endColor.g + m_endColorVar.g * randomMinus1To1()),
                   clamp01(m_endColor.b + m_endColorVar.b * randomMinus1To1()),
                   clamp01(m_endColor.a + m_endColorVar.a * randomMinus1To1()));
}

void VeskParticleSystem::initParticle(Particle& p) {
    p = Particle();
    ParticleExtra& extra = extraOf(p);
    extra = ParticleExtra();

    p.timeToLive = std::max(0.0f, m_life + m_lifeVar * randomMinus1To1());
    const float life = p.timeToLive;

    const Point origin = emissionOrigin();
    if (m_positionVarType == PositionVarType::Ellipse) {
        // Scaling a point of the unit disc by the semi-axes keeps it inside the ellipse and spreads particles
        // evenly over it (the square root undoes the disc's growth of area with radius).
        const float angle = random0To1() * 2.0f * kPi;
        const float distance = std::sqrt(random0To1());
        p.pos = origin + Point(std::cos(angle) * m_posVar.x, std::sin(angle) * m_posVar.y) * distance;
    } else {
        p.pos.x = origin.x + m_posVar.x * randomMinus1To1();
        p.pos.y = origin.y + m_posVar.y * randomMinus1To1();
    }

    const Color4F start(clamp01(m_startColor.r + m_startColorVar.r * randomMinus1To1()),
                        clamp01(m_startColor.g + m_startColorVar.g * randomMinus1To1()),
                        clamp01(m_startColor.b + m_startColorVar.b * randomMinus1To1()),
                        clamp01(m_startColor.a + m_startColorVar.a * randomMinus1To1()));
    p.color = start;
    if (m_middleReachTime > 0) {
        extra.reachLeft = std::max(0.0f, m_middleReachTime + m_middleReachTimeVar * randomMinus1To1());
        extra.holdLeft = std::max(0.0f, m_middleLife + m_middleLifeVar * randomMinus1To1());
        extra.middleColor = Color4F(clamp01(m_middleColor.r + m_middleColorVar.r * randomMinus1To1()),
                                    clamp01(m_middleColor.g + m_middleColorVar.g * randomMinus1To1()),
                                    clamp01(m_middleColor.b + m_middleColorVar.b * randomMinus1To1()),
                                    clamp01(m_middleColor.a + m_middleColorVar.a * randomMinus1To1()));
        if (extra.reachLeft > 0) {
            p.deltaColor = perSecond(start, extra.middleColor, extra.reachLeft);
        } else {
            // A reach time varied down to nothing: the particle is born at its middle colour.
            beginFinishPhase(p, extra);
        }
    } else {
        p.deltaColor = perSecond(start, randomFinishColor(), life);
    }

    p.size = std::max(0.0f, m_startSize + m_startSizeVar * randomMinus1To1());
    if (m_endSize != kStartSizeEqualToEndSize) {
        p.deltaSize = perSecond(p.size, std::max(0.0f, m_endSize + m_endSizeVar * randomMinus1To1()), life);
    }
    if (m_startSizeY == -1) {
        extra.sizeY = p.size;
        extra.deltaSizeY = p.deltaSize;
    } else {
        extra.sizeY = std::max(0.0f, m_startSizeY + m_startSizeYVar * randomMinus1To1());
        if (m_endSizeY != -1) {
            extra.deltaSizeY =
                perSecond(extra.sizeY, std::max(0.0f, m_endSizeY + m_endSizeYVar * randomMinus1To1()), life);
        }
    }

    p.rotation = m_startSpin + m_startSpinVar * randomMinus1To1();
    const float endSpin = (m_endSpin == -1 ? p.rotation : m_endSpin) + m_endSpinVar * randomMinus1To1();
    p.deltaRotation = perSecond(p.rotation, endSpin, life);

    if (m_positionType != PositionType::Grouped) p.startPos = currentEmitterPosition();

    initMotion(p, origin);
}

float VeskParticleSystem::perSecondOverLife(float from, float to, float life) const { return perSecond(from, to, life); }

void VeskParticleSystem::beginFinishPhase(Particle& p, ParticleExtra& extra) {
    p.color = extra.middleColor;
    extra.reachLeft = 0;
    p.deltaColor = perSecond(extra.middleColor, randomFinishColor(), p.timeToLive - std::max(0.0f, extra.holdLeft));
}

// --- the step ---

bool VeskParticleSystem::emitStep(float& dt) {
    if (!m_active || m_emissionRate == 0) return true;
    const float before = m_elapsed;
    m_elapsed += dt;
    // While the delay runs nothing moves, ages or is emitted. Particles a reset has ended still go: they would
    // otherwise stay on screen, frozen, for the whole delay.
    if (m_elapsed <= m_delay) {
        for (unsigned i = m_particleCount; i-- > 0;) {
            if (m_particles[i].timeToLive <= 0) removeParticleAt(i);
        }
        return false;
    }
    if (before <= m_delay) dt = m_elapsed - m_delay;
    const float interval = 1.0f / m_emissionRate;
    if (dt >= kLongFrameSeconds && dt >= kLongFrameIntervals * interval) dt = interval;
    m_emitCounter += dt;
    if (!m_emitterEnabled) {
        m_emitCounter = 0;
    } else {
        // Bounded by the pool however long the step or short the interval.
        while (m_particleCount < m_totalParticles && m_emitCounter >= interval) {
            addParticle();
            m_emitCounter -= interval;
        }
    }
    if (m_duration >= 0 && m_duration + m_delay < m_elapsed) stopSystem();
    return true;
}

Point VeskParticleSystem::currentEmitterPosition() const {
    const Point position = ParticleSystem::currentEmitterPosition();
    // Free particles live in the particle world's space when one is set.
    if (m_positionType == PositionType::Free && m_particleWorld) return m_particleWorld->convertToNodeSpace(position);
    return position;
}

void VeskParticleSystem::moveParticle(Particle& p, float dt) { moveAround(p, dt, emissionOrigin()); }

void VeskParticleSystem::updateParticle(Particle& p, float dt) {
    ParticleExtra& extra = extraOf(p);
    const Point before = p.pos;
    moveParticle(p, dt);

    const auto advanceColor = [&] {
        p.color.r += p.deltaColor.r * dt;
        p.color.g += p.deltaColor.g * dt;
        p.color.b += p.deltaColor.b * dt;
        p.color.a += p.deltaColor.a * dt;
    };
    if (extra.reachLeft < 0) {
        advanceColor();
    } else if (extra.reachLeft > 0) {
        advanceColor();
        extra.reachLeft -= dt;
        // Reaching it exactly counts: the hold and the finish phase start from the middle colour.
        if (extra.reachLeft <= 0) beginFinishPhase(p, extra);
    } else if (extra.holdLeft > 0) {
        extra.holdLeft -= dt;
    } else {
        advanceColor();
    }

    p.size = std::max(0.0f, p.size + p.deltaSize * dt);
    extra.sizeY = std::max(0.0f, extra.sizeY + extra.deltaSizeY * dt);

    if (m_endSpin == kRotationFollowsMotion) {
        const Point back = before - p.pos;
        // A particle that did not move keeps the way it faced.
        if (back.x != 0 || back.y != 0) p.rotation = m_startSpin - std::atan2(back.y, back.x) * kRadiansToDegrees;
    } else {
        p.rotation += p.deltaRotation * dt;
    }
}

void VeskParticleSystem::updateQuadWithParticle(const Particle& particle, const Point& newPosition) {
    engine::V3F_C4B_T2F_Quad& quad = m_quads[m_particleIdx];
    const ParticleExtra& extra = m_extras[m_particleIdx];

    const Color4F& c = particle.color;
    const float alpha = clamp01(c.a);
    Color4B color(static_cast<uint8_t>(m_tint.r * clamp01(c.r)), static_cast<uint8_t>(m_tint.g * clamp01(c.g)),
                  static_cast<uint8_t>(m_tint.b * clamp01(c.b)), toByte(alpha));
    if (m_texture && m_texture->hasPremultipliedAlpha() && m_blendFunc == engine::kBlendPremultiplied) {
        color.r = static_cast<uint8_t>(color.r * alpha);
        color.g = static_cast<uint8_t>(color.g * alpha);
        color.b = static_cast<uint8_t>(color.b * alpha);
    }
    quad.tl.colors = quad.bl.colors = quad.tr.colors = quad.br.colors = color;

    placeQuad(quad, newPosition.x, newPosition.y, particle.size * 0.5f, extra.sizeY * 0.5f, particle.rotation);
}

// --- the pool ---

bool VeskParticleSystem::allocateParticles(unsigned count) {
    if (!ParticleSystemQuad::allocateParticles(count)) return false;
    m_extras.resize(count);
    return true;
}

void VeskParticleSystem::removeParticleAt(unsigned index) {
    const unsigned last = m_particleCount - 1;
    if (index < m_particleCount && index != last) m_extras[index] = m_extras[last];
    ParticleSystemQuad::removeParticleAt(index);
}

}  // namespace effects
