// The timeline every effect player runs: an effect file's layers as per-layer action sequences advanced on
// the player's own clock, with a first delay, loops, a graceful ending, function layers and the loop
// handler. VeskVfx and the effect drivers hold it as a base; the node that owns it schedules its frame
// updates and gives the tag that handlers are called with.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/geometry.h"
#include "engine/value.h"

namespace engine {
class FiniteTimeAction;
class Node;
}  // namespace engine

namespace effects {

class VeskParticleSystem;
namespace vfxfile {
struct Keyframe;
}

// What a driver's layer node is: a node the driver was given, or one it added for the layer.
enum VfxLayerKind { kVfxGivenNode = 0, kVfxAddedNode = 1, kVfxParticleNode = 2 };

class VfxTimeline {
public:
    static constexpr float kDefaultFPS = 24;
    static constexpr const char* kFunctionLayerName = "_FUNCTION";

    // Starts from the beginning (after the first delay).
    void play();
    // Stops and puts every layer back at its first keyframe.
    void reset();
    void setRepeatForever() { m_repeatForever = true; }
    void setGracefulRelease(bool on) { m_gracefulRelease = on; }
    // Ends the timeline gracefully: what the owner hides, and its particle layers stop emitting.
    virtual void reserveRelease() = 0;

    void registerLoopHandler(int handler);
    void unregisterLoopHandler();
    // Replacing or unregistering a function handler releases it; one for a name no function layer has is
    // released at once.
    void registerFunctionHandler(const std::string& name, int handler);
    void unregisterFunctionHandler(const std::string& name);

    float getTotalDuration() const { return m_totalDuration; }
    float getClock() const { return m_clock; }
    bool isUpdating() const { return m_updating; }
    bool isReleasing() const { return m_releasing; }
    bool isRepeatForever() const { return m_repeatForever; }
    const std::string& getBasePath() const { return m_basePath; }
    size_t getLayerCount() const { return m_layers.size(); }
    // The layer node of entry index.
    engine::Node* getLayerNode(size_t index) const { return index < m_layers.size() ? m_layers[index].node : nullptr; }

    VfxTimeline(const VfxTimeline&) = delete;
    VfxTimeline& operator=(const VfxTimeline&) = delete;

protected:
    explicit VfxTimeline(engine::Node& owner) : m_owner(owner) {}
    // Releases the layers' actions and the handlers; the layer nodes are the owner's to release.
    virtual ~VfxTimeline();

    struct Layer {
        engine::Node* node = nullptr;                // held by the owner
        VeskParticleSystem* particles = nullptr;     // node as a particle system, or nullptr
        engine::FiniteTimeAction* action = nullptr;  // retained
        // What a driver records of the layer (VeskVfx leaves them as they are).
        int kind = kVfxAddedNode;
        std::string served;
        engine::Node* wrapper = nullptr;  // the node's wrapper, when it has one (held by the scene)
    };
    struct FunctionKey {
        float time = 0;
        int layer = 0;
    };

    // The changes a player makes to the authored keyframes of a layer (none but the anchor for VeskVfx).
    struct Placement {
        engine::Point offset;
        float scaleX = 1, scaleY = 1;
        engine::Point anchor;
    };

    // What the owner does when the timeline has ended.
    virtual void finish() = 0;

    // One frame of the timeline (the owner's update).
    void advance(float dt);
    void setUpdating(bool on);
    // The first delay until the first cycle has ended, 0 afterwards.
    float delayInForce() const { return m_looped ? 0 : m_firstDelay; }
    // Calls a handler with the owner's tag; false when the call cleared, restarted or removed the timeline.
    bool callHandler(int handler);
    // Fires the due function keys; false when a handler cleared, restarted or removed the timeline.
    bool fireFunctionKeys();

    // A layer's anchor point; false when "anchorX" or "anchorY" is no number.
    static bool readAnchor(const engine::Value& layer, float& x, float& y);
    // The "KeyFrames" of a shown layer at the current frame rate; false (with a log line naming the layer
    // by index and fileName) when it has none or one is malformed.
    bool readKeyframes(const engine::Value& layer, size_t index, const std::string& fileName,
                       std::vector<vfxfile::Keyframe>& frames) const;
    // Adds a function layer's keys under name (nothing for an empty name), and lengthens the timeline to its
    // last key.
    void loadFunctionLayer(const engine::Value& layer, size_t index, const std::string& name);
    // The node a shown layer displays (its file under the base path, an image under "images/"): a stopped
    // particle system, a hidden repeating nested effect or a sprite; nullptr (with a log line) when the
    // file cannot be loaded. Autoreleased.
    engine::Node* makeLayerNode(const std::string& fileName, bool particles, bool nested, size_t index);
    // One retained action sequence for the keyframes: an instant hide, the first keyframe's delay and
    // properties, then one group per later keyframe; lengthens the timeline to the last keyframe. target is
    // the layer node (nullptr for a curve kept for a node given later); fades and texture switches are made
    // unless it is a particle system or effect. A keyframe naming an image (under the base path's "images/")
    // other than the one shown so far switches to it; shownImage is the path the target shows at first
    // ("" for none).
    engine::FiniteTimeAction* buildSequence(const std::vector<vfxfile::Keyframe>& frames, engine::Node* target,
                                            const Placement& placement, std::string shownImage);
    // Puts the function keys in time order, once every layer is loaded.
    void sortFunctionKeys();
    // Drops the function layers and the loop handler, and stops.
    void stopTimeline();
    // Empties the timeline's length and flags (after its layers are cleared, which may read them).
    void forgetTimeline();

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
    std::vector<FunctionKey> m_functionKeys;
    int m_functionCursor = -1;
    std::vector<int> m_functionSlots;
    std::vector<std::pair<std::string, int>> m_functionNames;
    // Bumped by clear and play, so that an update learns that a handler it called restarted the timeline.
    unsigned m_generation = 0;

private:
    engine::Node& m_owner;
};

}  // namespace effects
