// VeskVfx: an authored effect played on its own clock. An effect file (a property list) holds layers of
// images, particle systems, nested effects and script functions, each driven through keyframes; the effect
// builds one action sequence per layer at load and advances them itself, frame by frame.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/types.h"
#include "engine/value.h"

namespace engine {
class FiniteTimeAction;
}

namespace effects {

class VeskParticleSystem;

class VeskVfx : public engine::Node {
public:
    // Frame rate of a new effect, and the name a layer without "fileName" shows.
    static constexpr float kDefaultFPS = 24;
    static constexpr const char* kDefaultLayerFile = "detach.png";
    static constexpr const char* kFunctionLayerName = "_FUNCTION";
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

    void play();
    void reset();
    void clear();
    void setRepeatForever() { m_repeatForever = true; }
    void setGracefulRelease(bool on) { m_gracefulRelease = on; }
    void reserveRelease();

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

    void registerLoopHandler(int handler);
    void unregisterLoopHandler();
    // Replacing or unregistering a function handler releases it; one for a name no function layer has is
    // released at once.
    void registerFunctionHandler(const std::string& name, int handler);
    void unregisterFunctionHandler(const std::string& name);

    void update(float dt) override;
    void onExit() override;
    void cleanup() override;

    // What tests and the other effect players read.
    float getTotalDuration() const { return m_totalDuration; }
    float getClock() const { return m_clock; }
    bool isUpdating() const { return m_updating; }
    bool isReleasing() const { return m_releasing; }
    bool isRepeatForever() const { return m_repeatForever; }
    const std::string& getBasePath() const { return m_basePath; }
    size_t getLayerCount() const { return m_layers.size(); }
    // The layer node of entry index (a sprite, an empty node, a nested effect or a particle system).
    engine::Node* getLayerNode(size_t index) const { return index < m_layers.size() ? m_layers[index].node : nullptr; }
    const std::vector<engine::Node*>& getWrappers() const { return m_wrappers; }
    std::vector<VeskParticleSystem*> getParticleLayers() const;

    // The base path of a name passed to initWithFile (a name without any folder gives "").
    static std::string basePathOf(const std::string& file);
    // Drops the cached dictionaries (tests, and a host that republishes effects).
    static void purgeDictionaryCache();

    VeskVfx() = default;

protected:
    ~VeskVfx() override;

private:
    struct LayerEntry {
        engine::Node* node = nullptr;         // held by its wrapper or by the effect
        VeskParticleSystem* particles = nullptr;  // node as a particle system, or nullptr
        engine::FiniteTimeAction* action = nullptr;  // retained
    };
    struct FunctionKey {
        float time = 0;
        int layer = 0;
    };

    void setUpdating(bool on);
    void loadLayer(const engine::Value& layer, size_t index);
    void loadFunctionLayer(const engine::Value& layer, size_t index);
    void restartLayers(float advance);
    // Fires the due function keys; false when a handler cleared, restarted or removed the effect.
    bool fireFunctionKeys();
    // Calls a handler with the effect's tag; false when the call cleared, restarted or removed the effect.
    bool callHandler(int handler);
    void finish();

    engine::Color3B m_color{255, 255, 255};
    bool m_repeatForever = false;
    bool m_autoRemove = false;
    float m_totalDuration = 0;
    float m_clock = 0;
    float m_fps = kDefaultFPS;
    float m_firstDelay = 0;
    engine::Point m_sourcePosition;
    engine::Node* m_particleWorld = nullptr;  // retained
    bool m_paused = false;
    bool m_updating = false;
    std::vector<engine::Node*> m_wrappers;  // children of the effect
    bool m_looped = false;
    bool m_gracefulRelease = false;
    bool m_releasing = false;
    // A repeating effect of zero length holds its end after its one cycle instead of looping every frame.
    bool m_holding = false;
    std::string m_basePath;
    int m_loopHandler = 0;
    std::vector<LayerEntry> m_layers;
    std::vector<FunctionKey> m_functionKeys;
    int m_functionCursor = -1;
    std::vector<int> m_functionSlots;
    std::vector<std::pair<std::string, int>> m_functionNames;
    // Bumped by clear and play, so that an update learns that a handler it called restarted the effect.
    unsigned m_generation = 0;
};

}  // namespace effects
