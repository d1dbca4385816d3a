// Particle emitter: the particle record, particle-file loading, and the emission and per-particle update steps.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/types.h"

namespace engine {

class Texture2D;
class Value;

// One live particle. pos is in the system's node space, relative to where the system stood when the
// particle was emitted (startPos) for the free and relative position types.
struct Particle {
    Point pos;
    Point startPos;
    Color4F color;
    Color4F deltaColor;
    float size = 0;
    float deltaSize = 0;
    float rotation = 0;
    float deltaRotation = 0;
    float timeToLive = 0;

    struct GravityMode {
        Point dir;
        float radialAccel = 0;
        float tangentialAccel = 0;
    } gravityMode;

    // angle and degreesPerSecond hold radians (per second); the particle sits at radius from the source position.
    struct RadiusMode {
        float angle = 0;
        float degreesPerSecond = 0;
        float radius = 0;
        float deltaRadius = 0;
    } radiusMode;
};

// Whether value is one of GL's blend factors (particle files give their blend function as numbers).
bool isBlendFactor(int value);

// The emitter. It draws nothing itself: ParticleSystemQuad renders the particles. Subclasses reach every
// property and every step of update(); parallel per-particle data of a subclass follows the pool through
// allocateParticles and removeParticleAt.
class ParticleSystem : public Node {
public:
    enum class EmitterMode { Gravity = 0, Radius = 1 };
    // Free: emitted particles stay where they are in the world. Relative: they stay in the parent's space
    // and follow the parent. Grouped: they move with the system node.
    enum class PositionType { Free = 0, Relative = 1, Grouped = 2 };

    static constexpr float kDurationInfinity = -1;
    static constexpr float kStartSizeEqualToEndSize = -1;
    static constexpr float kStartRadiusEqualToEndRadius = -1;
    // Pool limit: keeps every vertex of a quad batch addressable with 16-bit indices.
    static constexpr unsigned kMaxParticles = 10000;
    static constexpr unsigned kDefaultTotalParticles = 150;

    // From a particle property-list file; nullptr (with a log line) when it cannot be read.
    static ParticleSystem* create(const std::string& plistFile);
    static ParticleSystem* createWithTotalParticles(unsigned count);

    bool init() override { return initWithTotalParticles(kDefaultTotalParticles); }
    // Reads the file through FileUtils; the texture file name is taken relative to the file's folder.
    virtual bool initWithFile(const std::string& plistFile);
    // Fails when the dictionary is not one or has no usable "maxParticles"; other missing or unusable keys
    // take defaults (unusable ones with a log line). dirname, when not empty, ends with '/'.
    virtual bool initWithDictionary(const Value& dictionary, const std::string& dirname);
    // An empty, active, emitting-forever gravity system without texture. count is capped at kMaxParticles.
    virtual bool initWithTotalParticles(unsigned count);

    // Emits one particle now; false when the pool is full.
    bool addParticle();
    // Ends emission; live particles finish their lives.
    void stopSystem();
    // Restarts emission from elapsed 0; live particles die at the next step.
    void resetSystem();
    // The emission switch (on at start): while off, no particle is emitted and the emission counter stays 0;
    // live particles finish their lives.
    void setIsEmitterEnabled(bool enabled) { m_emitterEnabled = enabled; }
    bool isEmitterEnabled() const { return m_emitterEnabled; }
    bool isFull() const { return m_particleCount == m_totalParticles; }
    bool isActive() const { return m_active; }

    // One step: emission, then every live particle ages, moves and refreshes its quad, then postStep.
    void update(float dt) override;
    // Entering the scene puts update on the scheduler unless setScheduleUpdateOnEnter(false) was called
    // (for owners that advance the system themselves).
    void onEnter() override;
    void onExit() override;
    void setScheduleUpdateOnEnter(bool value);
    bool isScheduleUpdateOnEnter() const { return m_scheduleUpdateOnEnter; }

    // Randomness. Every random draw goes through randomMinus1To1 (uniform in -1..1); the default source is a
    // per-system generator, reproducible after setRandomSeed.
    void setRandomSeed(uint32_t seed) { m_random.seed(seed); }
    virtual float randomMinus1To1();

    unsigned getTotalParticles() const { return m_totalParticles; }
    // Resizes the pool (capped at kMaxParticles); particles beyond the new size are dropped.
    virtual void setTotalParticles(unsigned count);
    unsigned getParticleCount() const { return m_particleCount; }

    // Seconds of emission, kDurationInfinity (or any negative value) for ever.
    float getDuration() const { return m_duration; }
    void setDuration(float seconds) { m_duration = seconds; }
    float getElapsed() const { return m_elapsed; }
    bool isAutoRemoveOnFinish() const { return m_autoRemoveOnFinish; }
    // Removes the system from its parent once it is no longer active and its last particle has died.
    void setAutoRemoveOnFinish(bool value) { m_autoRemoveOnFinish = value; }

    // Particles per second.
    float getEmissionRate() const { return m_emissionRate; }
    void setEmissionRate(float rate) { m_emissionRate = rate; }

    EmitterMode getEmitterMode() const { return m_emitterMode; }
    void setEmitterMode(EmitterMode mode) { m_emitterMode = mode; }
    PositionType getPositionType() const { return m_positionType; }
    void setPositionType(PositionType type) { m_positionType = type; }

    // Emission origin in node space, and the half extent of the area around it particles start in.
    const Point& getSourcePosition() const { return m_sourcePosition; }
    void setSourcePosition(const Point& position) { m_sourcePosition = position; }
    const Point& getPosVar() const { return m_posVar; }
    void setPosVar(const Point& variance) { m_posVar = variance; }

    float getLife() const { return m_life; }
    void setLife(float seconds) { m_life = seconds; }
    float getLifeVar() const { return m_lifeVar; }
    void setLifeVar(float seconds) { m_lifeVar = seconds; }
    // Degrees, counter-clockwise from the x axis.
    float getAngle() const { return m_angle; }
    void setAngle(float degrees) { m_angle = degrees; }
    float getAngleVar() const { return m_angleVar; }
    void setAngleVar(float degrees) { m_angleVar = degrees; }

    // Sizes in points; an end size of kStartSizeEqualToEndSize keeps the start size.
    float getStartSize() const { return m_startSize; }
    void setStartSize(float size) { m_startSize = size; }
    float getStartSizeVar() const { return m_startSizeVar; }
    void setStartSizeVar(float size) { m_startSizeVar = size; }
    float getEndSize() const { return m_endSize; }
    void setEndSize(float size) { m_endSize = size; }
    float getEndSizeVar() const { return m_endSizeVar; }
    void setEndSizeVar(float size) { m_endSizeVar = size; }

    // Colours with components in 0..1.
    const Color4F& getStartColor() const { return m_startColor; }
    void setStartColor(const Color4F& color) { m_startColor = color; }
    const Color4F& getStartColorVar() const { return m_startColorVar; }
    void setStartColorVar(const Color4F& color) { m_startColorVar = color; }
    const Color4F& getEndColor() const { return m_endColor; }
    void setEndColor(const Color4F& color) { m_endColor = color; }
    const Color4F& getEndColorVar() const { return m_endColorVar; }
    void setEndColorVar(const Color4F& color) { m_endColorVar = color; }

    // Particle rotation in degrees, clockwise, at birth and at death.
    float getStartSpin() const { return m_startSpin; }
    void setStartSpin(float degrees) { m_startSpin = degrees; }
    float getStartSpinVar() const { return m_startSpinVar; }
    void setStartSpinVar(float degrees) { m_startSpinVar = degrees; }
    float getEndSpin() const { return m_endSpin; }
    void setEndSpin(float degrees) { m_endSpin = degrees; }
    float getEndSpinVar() const { return m_endSpinVar; }
    void setEndSpinVar(float degrees) { m_endSpinVar = degrees; }

    // Gravity mode. Speeds in points per second, accelerations in points per second squared.
    const Point& getGravity() const { return m_gravityMode.gravity; }
    void setGravity(const Point& gravity) { m_gravityMode.gravity = gravity; }
    float getSpeed() const { return m_gravityMode.speed; }
    void setSpeed(float speed) { m_gravityMode.speed = speed; }
    float getSpeedVar() const { return m_gravityMode.speedVar; }
    void setSpeedVar(float speed) { m_gravityMode.speedVar = speed; }
    float getRadialAccel() const { return m_gravityMode.radialAccel; }
    void setRadialAccel(float accel) { m_gravityMode.radialAccel = accel; }
    float getRadialAccelVar() const { return m_gravityMode.radialAccelVar; }
    void setRadialAccelVar(float accel) { m_gravityMode.radialAccelVar = accel; }
    float getTangentialAccel() const { return m_gravityMode.tangentialAccel; }
    void setTangentialAccel(float accel) { m_gravityMode.tangentialAccel = accel; }
    float getTangentialAccelVar() const { return m_gravityMode.tangentialAccelVar; }
    void setTangentialAccelVar(float accel) { m_gravityMode.tangentialAccelVar = accel; }

    // Radius mode: particles start at the start radius and reach the end radius (kStartRadiusEqualToEndRadius:
    // stay) when they die, turning by rotatePerSecond degrees per second around the source position.
    float getStartRadius() const { return m_radiusMode.startRadius; }
    void setStartRadius(float radius) { m_radiusMode.startRadius = radius; }
    float getStartRadiusVar() const { return m_radiusMode.startRadiusVar; }
    void setStartRadiusVar(float radius) { m_radiusMode.startRadiusVar = radius; }
    float getEndRadius() const { return m_radiusMode.endRadius; }
    void setEndRadius(float radius) { m_radiusMode.endRadius = radius; }
    float getEndRadiusVar() const { return m_radiusMode.endRadiusVar; }
    void setEndRadiusVar(float radius) { m_radiusMode.endRadiusVar = radius; }
    float getRotatePerSecond() const { return m_radiusMode.rotatePerSecond; }
    void setRotatePerSecond(float degrees) { m_radiusMode.rotatePerSecond = degrees; }
    float getRotatePerSecondVar() const { return m_radiusMode.rotatePerSecondVar; }
    void setRotatePerSecondVar(float degrees) { m_radiusMode.rotatePerSecondVar = degrees; }

    // The texture (retained). Setting one adjusts the blend function to its alpha kind (updateBlendFunc).
    virtual void setTexture(Texture2D* texture);
    Texture2D* getTexture() const { return m_texture; }
    void setBlendFunc(const BlendFunc& blend);
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }
    // Additive: (SRC_ALPHA, ONE); switching it off restores the texture's default blending.
    void setBlendAdditive(bool additive);
    bool isBlendAdditive() const;
    // True when quad colours are premultiplied by their alpha (premultiplied texture, GL_ONE source factor).
    bool isOpacityModifyRGB() const { return m_opacityModifyRGB; }
    void setOpacityModifyRGB(bool value) { m_opacityModifyRGB = value; }
    // True (the default) draws the texture upright; false mirrors it vertically.
    bool isYCoordFlipped() const { return m_yCoordFlipped; }
    void setYCoordFlipped(bool value) { m_yCoordFlipped = value; }

    ParticleSystem();

protected:
    ~ParticleSystem() override;

    // new T, then init(system); autoreleased, or nullptr (released) when init fails.
    template <typename T, typename Init>
    static T* createWith(Init&& init) {
        T* system = new T();
        if (!init(system)) {
            system->release();
            return nullptr;
        }
        system->autorelease();
        return system;
    }

    // --- the steps of update(), in order ---
    // Emission for one step: the elapsed time, the emission counter, and stopping after the duration. May
    // change dt for the rest of the step; returning false ends the step before any particle is touched.
    virtual bool emitStep(float& dt);
    // Where the system stands now, in the terms of the position type (see drawPosition).
    virtual Point currentEmitterPosition() const;
    // For a particle still alive after this step's ageing: moves it, then updates its look.
    virtual void updateParticle(Particle& particle, float dt);
    virtual void moveParticle(Particle& particle, float dt);
    // The move itself, with the accelerations (gravity mode) or the circle (radius mode) about centre.
    void moveAround(Particle& particle, float dt, const Point& centre);
    // Colour, size and rotation.
    virtual void updateParticleLook(Particle& particle, float dt);
    // Node-space position the particle is drawn at.
    virtual Point drawPosition(const Particle& particle, const Point& currentPosition) const;
    // Refreshes the drawing data of the particle at m_particleIdx.
    virtual void updateQuadWithParticle(const Particle& particle, const Point& newPosition);
    // After every particle of the step was updated.
    virtual void postStep() {}
    // Called once the system is inactive and empty with auto-removal on.
    virtual void finishAndRemove();

    // Fills a freshly emitted particle from the system's properties.
    virtual void initParticle(Particle& particle);
    // The motion of a freshly emitted particle, drawn from the emission angle on: its direction and
    // accelerations (gravity mode), or its circle around centre, where it starts (radius mode).
    void initMotion(Particle& particle, const Point& centre);
    // The per-second change from `from` to `to` over a life of `life` seconds (0 for a life too short).
    virtual float perSecondOverLife(float from, float to, float life) const;
    // Resizes the pool to count particles (count <= kMaxParticles); m_particleCount is already <= count.
    virtual bool allocateParticles(unsigned count);
    // Drops the particle at index by moving the last live particle into its place.
    virtual void removeParticleAt(unsigned index);
    unsigned indexOf(const Particle& particle) const {
        return static_cast<unsigned>(&particle - m_particles.data());
    }

    // Plain alpha blending follows the texture's alpha kind (straight ↔ premultiplied); sets opacityModifyRGB.
    void updateBlendFunc();
    // The texture named by the dictionary: the file textureFileName beside the particle file, else the
    // decoded textureImageData. False when neither gives a texture (with a log line unless neither is named).
    bool loadTextureFromDictionary(const Value& dictionary, const std::string& dirname);
    // base64 text of a PNG, gzip- or zlib-compressed or not; the texture is cached under key.
    Texture2D* textureFromImageData(const std::string& base64, const std::string& key);
    // Number of the dictionary's key: fallback when missing, fallback with a log line when unusable.
    float readFloat(const Value& dictionary, const char* key, float fallback) const;
    int readInt(const Value& dictionary, const char* key, int fallback) const;

    // Name used in log lines: the particle file, or "particle system".
    std::string m_configName;

    std::vector<Particle> m_particles;  // m_totalParticles slots, the first m_particleCount alive
    unsigned m_totalParticles = 0;
    unsigned m_particleCount = 0;
    unsigned m_particleIdx = 0;  // particle being updated during a step

    float m_duration = kDurationInfinity;
    float m_elapsed = 0;
    float m_emitCounter = 0;
    float m_emissionRate = 0;
    bool m_emitterEnabled = true;
    bool m_active = true;
    bool m_autoRemoveOnFinish = false;
    bool m_scheduleUpdateOnEnter = true;

    EmitterMode m_emitterMode = EmitterMode::Gravity;
    PositionType m_positionType = PositionType::Free;
    Point m_sourcePosition;
    Point m_posVar;
    float m_life = 0, m_lifeVar = 0;
    float m_angle = 0, m_angleVar = 0;
    float m_startSize = 0, m_startSizeVar = 0;
    float m_endSize = 0, m_endSizeVar = 0;
    Color4F m_startColor, m_startColorVar{0, 0, 0, 0};
    Color4F m_endColor, m_endColorVar{0, 0, 0, 0};
    float m_startSpin = 0, m_startSpinVar = 0;
    float m_endSpin = 0, m_endSpinVar = 0;

    struct GravityModeProperties {
        Point gravity;
        float speed = 0, speedVar = 0;
        float radialAccel = 0, radialAccelVar = 0;
        float tangentialAccel = 0, tangentialAccelVar = 0;
    } m_gravityMode;

    struct RadiusModeProperties {
        float startRadius = 0, startRadiusVar = 0;
        float endRadius = 0, endRadiusVar = 0;
        float rotatePerSecond = 0, rotatePerSecondVar = 0;
    } m_radiusMode;

    Texture2D* m_texture = nullptr;  // retained
    BlendFunc m_blendFunc = kBlendStraightAlpha;
    bool m_opacityModifyRGB = false;
    bool m_yCoordFlipped = true;

    std::mt19937 m_random;
};

}  // namespace engine
