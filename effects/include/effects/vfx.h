// VeskVfx: an authored effect played on its own clock. An effect file (a property list) holds layers of
// images, particle systems, nested effects and script functions, each driven through keyframes; the effect
// builds one action sequence per layer at load and advances them on its timeline, frame by frame.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effects/vfx_timeline.h"
#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/types.h"
#include "engine/value.h"

namespace engine {
class FiniteTimeAction;
}

namespace effects {

class VeskParticleSystem;

class VeskVfx : public engine::Node, private VfxTimeline {
public:
    // Frame rate of a new effect, and the name a layer without "fileName" shows.
    using VfxTimeline::kDefaultFPS;
    static constexpr const char* kDefaultLayerFile = "detach.png";
    using VfxTimeline::kFunctionLayerName;
    // Effects nested deeper than this are refused (a chain of distinct files can still be long).
    static constexpr int kMaxNesting = 8;

    // A new effect loaded from the file (and playing when play is true); nullptr when the file cannot be
    // loaded. Autoreleased.
    static VeskVfx* vfxWithFile(const std::string& file, bool play = true, bool autoRemove = true);
    static VeskVfx* create();

    // Loads the file through the process-wide dictionary cache; false when it cannot be read or parsed,
    // is no dictionary or has no "Layers" array, or nests an effect that is being loaded (a cycle).
    bool initWithFile(const std::string& file, bool play, bool autoRemove);
    // Loads a parsed effect dictionary with the current base path. False (nothing loaded) under the same
    // conditions as initWithFile; a malformed layer is skipped with a log line.
    bool initWithDictionary(const engine::Value& dictionary);

    using VfxTimeline::play;
    using VfxTimeline::reset;
    void clear();
    using VfxTimeline::setGracefulRelease;
    using VfxTimeline::setRepeatForever;
    void reserveRelease() override;

    // Frames per second; values that are not above 0 are refused with a log line.
    void setFPS(float fps);
    float getFPS() const { return m_fps; }
    int getFrame() const;
    void setFirstDelay(float seconds);
    float getFirstDelay() const { return m_firstDelay; }
    // Pausing stops the effect's frame updates (and those of its nested effects); an effect played while
    // paused starts when it is resumed.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    void setSourcePosition(float x, float y);
    engine::Point getSourcePosition() const { return m_sourcePosition; }
    void setSourceRotation(float degrees);
    void setParticleWorld(engine::Node* world);
    engine::Node* getParticleWorld() const { return m_particleWorld; }

    virtual const engine::Color3B& getColor() const { return m_color; }
    virtual void setColor(const engine::Color3B& color);

    using VfxTimeline::registerFunctionHandler;
    using VfxTimeline::registerLoopHandler;
    using VfxTimeline::unregisterFunctionHandler;
    using VfxTimeline::unregisterLoopHandler;

    void update(float dt) override { advance(dt); }
    void onExit() override;
    void cleanup() override;

    // What tests and the other effect players read.
    using VfxTimeline::getBasePath;
    using VfxTimeline::getClock;
    using VfxTimeline::getTotalDuration;
    using VfxTimeline::isReleasing;
    using VfxTimeline::isRepeatForever;
    using VfxTimeline::isUpdating;
    using VfxTimeline::getLayerCount;
    // The layer node of entry index (a sprite, an empty node, a nested effect or a particle system).
    using VfxTimeline::getLayerNode;
    const std::vector<engine::Node*>& getWrappers() const { return m_wrappers; }
    std::vector<VeskParticleSystem*> getParticleLayers() const;

    // The base path of a name passed to initWithFile (a name without any folder gives "").
    static std::string basePathOf(const std::string& file);
    // Drops the cached dictionaries (tests, and a host that republishes effects).
    static void purgeDictionaryCache();

    VeskVfx() : VfxTimeline(static_cast<engine::Node&>(*this)) {}

protected:
    ~VeskVfx() override;

private:
    void loadLayer(const engine::Value& layer, size_t index);
    void finish() override;

    engine::Color3B m_color{255, 255, 255};
    bool m_autoRemove = false;
    engine::Point m_sourcePosition;
    engine::Node* m_particleWorld = nullptr;  // retained
    std::vector<engine::Node*> m_wrappers;  // children of the effect
};

}  // namespace effects
