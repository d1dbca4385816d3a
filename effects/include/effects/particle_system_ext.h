// The extended quad particle system of the effects: a middle colour reached, held and left, a separate
// particle height, rotation along the direction of travel, elliptical emission, a start delay, a tint, an
// emission origin offset, a reference node for world positions, a guard on long frames, and particle
// files read once per process.
#pragma once

#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/particle_system_quad.h"
#include "engine/types.h"

namespace effects {

class VeskParticleSystem : public engine::ParticleSystemQuad {
public:
    enum class PositionVarType { Rectangle = 0, Ellipse = 1 };

    // The reach time that gives particles no middle phase, and the rotation end that turns particles to
    // face their direction of travel.
    static constexpr float kNoMiddleColor = -1;
    static constexpr float kRotationFollowsMotion = -2;
    // A step at least this long (and at least kLongFrameIntervals emission intervals) counts as one
    // emission interval: a stalled frame must not age or emit a whole burst at once.
    static constexpr float kLongFrameSeconds = 5.0f;
    static constexpr float kLongFrameIntervals = 30.0f;

    // From a particle property-list file, resolved through the file utilities and parsed once per process;
    // nullptr (with a log line) when it cannot be read or initialised.
    static VeskParticleSystem* particleWithFile(const std::string& path);

    // The texture base path is path up to its last '/' or '\'. The dictionary comes from the file cache.
    bool initWithFile(const std::string& path) override;
    // Fails on a "maxParticles" below 1, an "emitterType" other than 0 or 1, or a texture that cannot be
    // loaded (neither the named file nor "detach.png" beside the particle file). dirname is the texture base
    // path.
    bool initWithDictionary(const engine::Value& dictionary, const std::string& dirname) override;

    // Middle colour (components 0..1) and its variance.
    const engine::Color4F& getMiddleColor() const { return m_middleColor; }
    void setMiddleColor(const engine::Color4F& color) { m_middleColor = color; }
    const engine::Color4F& getMiddleColorVar() const { return m_middleColorVar; }
    void setMiddleColorVar(const engine::Color4F& color) { m_middleColorVar = color; }
    // Seconds from birth to the middle colour; kNoMiddleColor (or any value <= 0) for a two-colour system.
    float getMiddleColorReachTime() const { return m_middleReachTime; }
    void setMiddleColorReachTime(float seconds) { m_middleReachTime = seconds; }
    float getMiddleColorReachTimeVar() const { return m_middleReachTimeVar; }
    void setMiddleColorReachTimeVar(float seconds) { m_middleReachTimeVar = seconds; }
    // Seconds the middle colour is held.
    float getMiddleColorLife() const { return m_middleLife; }
    void setMiddleColorLife(float seconds) { m_middleLife = seconds; }
    float getMiddleColorLifeVar() const { return m_middleLifeVar; }
    void setMiddleColorLifeVar(float seconds) { m_middleLifeVar = seconds; }

    // Particle height in points; a start size Y of -1 makes particles square (height follows the size), an
    // end size Y of -1 keeps the start height.
    float getStartSizeY() const { return m_startSizeY; }
    void setStartSizeY(float size) { m_startSizeY = size; }
    float getStartSizeYVar() const { return m_startSizeYVar; }
    void setStartSizeYVar(float size) { m_startSizeYVar = size; }
    float getEndSizeY() const { return m_endSizeY; }
    void setEndSizeY(float size) { m_endSizeY = size; }
    float getEndSizeYVar() const { return m_endSizeYVar; }
    void setEndSizeYVar(float size) { m_endSizeYVar = size; }

    // Shape of the emission area around the origin: the position variance is the half extent of a rectangle
    // or the semi-axes of an ellipse.
    PositionVarType getPositionVarType() const { return m_positionVarType; }
    void setPositionVarType(PositionVarType type) { m_positionVarType = type; }

    // Seconds of the first emission after a start or reset; live particles stay frozen meanwhile.
    float getDelay() const { return m_delay; }
    void setDelay(float seconds) { m_delay = seconds; }

    // Multiplies every particle's red, green and blue.
    const engine::Color3B& getColor() const { return m_tint; }
    void setColor(const engine::Color3B& tint) { m_tint = tint; }

    // Offset of the emission origin in the parent's units: divided by the node's scale, added to the source
    // position (the radius-mode centre moves with it).
    const engine::Point& getAbsSourcePosition() const { return m_absSourcePosition; }
    void setAbsSourcePosition(const engine::Point& position) { m_absSourcePosition = position; }

    // Free particles are kept in this node's space instead of the world's, so they move with it. Not
    // retained: whoever sets it keeps it alive while it is set.
    engine::Node* getParticleWorld() const { return m_particleWorld; }
    void setParticleWorld(engine::Node* world) { m_particleWorld = world; }

    // True when no particle is alive.
    bool isEmpty() const { return m_particleCount == 0; }

    VeskParticleSystem();

protected:
    ~VeskParticleSystem() override;

    // What a particle adds to the engine's record, kept in a pool parallel to it.
    struct ParticleExtra {
        engine::Color4F middleColor;
        // Seconds left until the middle colour; kNoMiddleColor for a particle without a middle phase, 0 once
        // it has been reached.
        float reachLeft = kNoMiddleColor;
        float holdLeft = 0;
        float sizeY = 0;
        float deltaSizeY = 0;
    };

    bool emitStep(float& dt) override;
    engine::Point currentEmitterPosition() const override;
    void updateParticle(engine::Particle& particle, float dt) override;
    void moveParticle(engine::Particle& particle, float dt) override;
    void updateQuadWithParticle(const engine::Particle& particle, const engine::Point& newPosition) override;
    void initParticle(engine::Particle& particle) override;
    float perSecondOverLife(float from, float to, float life) const override;
    bool allocateParticles(unsigned count) override;
    void removeParticleAt(unsigned index) override;

    ParticleExtra& extraOf(const engine::Particle& particle) { return m_extras[indexOf(particle)]; }
    // Uniform in 0..1, from the system's one random source.
    float random0To1() { return (randomMinus1To1() + 1.0f) * 0.5f; }
    // Where particles are emitted around: the source position plus the absolute offset over the scale.
    engine::Point emissionOrigin() const;
    // Puts the particle at its middle colour and aims it at a finish colour over what is left of its life
    // after the hold.
    void beginFinishPhase(engine::Particle& particle, ParticleExtra& extra);
    engine::Color4F randomFinishColor();

    std::vector<ParticleExtra> m_extras;

    engine::Color4F m_middleColor{0, 0, 0, 0}, m_middleColorVar{0, 0, 0, 0};
    float m_middleReachTime = kNoMiddleColor, m_middleReachTimeVar = 0;
    float m_middleLife = 0, m_middleLifeVar = 0;
    float m_startSizeY = -1, m_startSizeYVar = 0;
    float m_endSizeY = -1, m_endSizeYVar = 0;
    PositionVarType m_positionVarType = PositionVarType::Rectangle;
    float m_delay = 0;
    engine::Color3B m_tint{255, 255, 255};
    engine::Point m_absSourcePosition;
    engine::Node* m_particleWorld = nullptr;
};

}  // namespace effects
