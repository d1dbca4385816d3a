// The timeline shared by the effect classes that drive nodes they are given (VfxDispatcher, VfxDelegate):
// an effect file's layers as per-layer action sequences on the driver's own clock, with a first delay,
// loops, a graceful ending, function layers and the loop handler, as VeskVfx plays them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/value.h"
#include "widgets/touch_node.h"

namespace engine {
class FiniteTimeAction;
}

namespace effects {

class VeskParticleSystem;
class VeskVfx;
namespace vfxfile {
struct Keyframe;
}

// What a layer entry's node is: a node the driver was given, or one it added for the layer.
enum VfxLayerKind { kVfxGivenNode = 0, kVfxAddedNode = 1, kVfxParticleNode = 2 };

class VfxDriver : public engine::Node, public widgets::VeskTouchHandler {
public:
    static constexpr float kDefaultFPS = 24;

    void play();
    void reset();
    void setRepeatForever() { m_repeatForever = true; }
    void setGracefulRelease(bool on) { m_gracefulRelease = on; }
    virtual void reserveRelease() = 0;

    void registerLoopHandler(int handler);
    void unregisterLoopHandler();
    // Replacing or unregistering a function handler releases it; one for a name no function layer has is
    // released at once.
    void registerFunctionHandler(const std::string& name, int handler);
    void unregisterFunctionHandler(const std::string& name);

    void update(float dt) override;
    void onExit() override;
    void cleanup() override;

    // What tests read.
    float getTotalDuration() const { return m_totalDuration; }
    float getClock() const { return m_clock; }
    bool isUpdating() const { return m_updating; }
    bool isReleasing() const { return m_releasing; }
    const std::string& getBasePath() const { return m_basePath; }
    size_t getLayerCount() const { return m_layers.size(); }
    engine::Node* getLayerNode(size_t index) const { return index < m_layers.size() ? m_layers[index].node : nullptr; }
    int getLayerKind(size_t index) const { return index < m_layers.size() ? m_layers[index].kind : -1; }
    std::string getServedName(size_t index) const { return index < m_layers.size() ? m_layers[index].served : ""; }

protected:
    VfxDriver();
    ~VfxDriver() override;

    struct Layer {
        engine::Node* node = nullptr;              // retained
        int kind = kVfxAddedNode;
        VeskParticleSystem* particles = nullptr;   // node as a particle system (kind 2)
        engine::FiniteTimeAction* action = nullptr;  // retained
        std::string served;
        engine::Node* wrapper = nullptr;           // the node's wrapper, when it has one (held by the scene)
    };
    // A layer as the file gives it, before its node exists.
    struct LayerSource {
        std::string fileName;
        engine::Point anchor;
        bool curveOnly = false;
        bool relative = false;
        engine::Point reference;
        std::string served;
        bool particles = false, nested = false;
    };
    // The changes a driver makes to the authored keyframes of a layer.
    struct Placement {
        engine::Point offset;
        float scaleX = 1, scaleY = 1;
        engine::Point anchor;
    };

    // Reads "FPS", "DELAY" and (when asked) "GRACEFULRELEASE"; the "Layers" array, or nullptr without one.
    const engine::Value* readTimeline(const engine::Value& dictionary, bool graceful);
    // The layer's own keys; false (with a log line) for a malformed layer. A function layer is loaded here
    // and gives false too.
    bool readLayer(const engine::Value& layer, size_t index, LayerSource& source);
    bool readKeyframes(const engine::Value& layer, size_t index, const LayerSource& source,
                       std::vector<vfxfile::Keyframe>& frames);
    // The node a shown layer displays: a stopped particle system, a hidden repeating nested effect or a
    // sprite; nullptr (with a log line) when its file cannot be loaded.
    engine::Node* makeLayerNode(const LayerSource& source, size_t index);
    // One retained action sequence for the keyframes: an instant hide, the first keyframe's delay and
    // properties, then one group per later keyframe. target is the layer node (nullptr for a curve kept for
    // a node given later); fades and texture switches are made unless it is a particle system or effect.
    engine::FiniteTimeAction* buildSequence(const std::vector<vfxfile::Keyframe>& frames, engine::Node* target,
                                            const Placement& placement);
    void sortFunctionKeys();
    // Drops the function layers and the loop handler, and stops.
    void stopTimeline();
    // Empties the timeline's length and flags (after its layers are cleared, which may read them).
    void forgetTimeline();
    static void releaseLayer(Layer& layer);
    void addLayer(engine::Node* node, int kind, engine::FiniteTimeAction* action, const std::string& served,
                  engine::Node* wrapper);

    void setUpdating(bool on);
    // The first delay until the first cycle has ended, 0 afterwards.
    float delayInForce() const { return m_looped ? 0 : m_firstDelay; }
    // What the driver does when its timeline has ended.
    virtual void finish() = 0;
    // Calls a handler with the driver's tag; false when the call cleared, restarted or removed the driver.
    bool callHandler(int handler);
    bool fireFunctionKeys();

    bool m_repeatForever = false;
    float m_totalDuration = 0;
    float m_clock = 0;
    float m_fps = kDefaultFPS;
    float m_firstDelay = 0;
    bool m_updating = false;
    bool m_paused = false;
    bool m_looped = false;
    bool m_gracefulRelease = false;
    bool m_releasing = false;
    // A repeating timeline of zero length holds its end after its one cycle instead of looping every frame.
    bool m_holding = false;
    std::string m_basePath;
    int m_loopHandler = 0;
    std::vector<Layer> m_layers;
    struct FunctionKey {
        float time = 0;
        int layer = 0;
    };
    std::vector<FunctionKey> m_functionKeys;
    int m_functionCursor = -1;
    std::vector<int> m_functionSlots;
    std::vector<std::pair<std::string, int>> m_functionNames;
    // Bumped by clear and play, so that an update learns that a handler it called restarted the driver.
    unsigned m_generation = 0;

private:
    void loadFunctionLayer(const engine::Value& layer, size_t index, const std::string& name);
};

}  // namespace effects
