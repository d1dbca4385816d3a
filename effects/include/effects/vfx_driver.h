// The base of the effect classes that drive nodes they are given (VfxDispatcher, VfxDelegate): an effect
// file's layers on the shared effect timeline, onto given nodes or nodes the driver adds for them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/value.h"
#include "effects/vfx_timeline.h"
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

class VfxDriver : public engine::Node, public widgets::VeskTouchHandler, protected VfxTimeline {
public:
    using VfxTimeline::kDefaultFPS;

    using VfxTimeline::play;
    using VfxTimeline::reset;
    using VfxTimeline::setGracefulRelease;
    using VfxTimeline::setRepeatForever;
    void reserveRelease() override = 0;

    using VfxTimeline::registerFunctionHandler;
    using VfxTimeline::registerLoopHandler;
    using VfxTimeline::unregisterFunctionHandler;
    using VfxTimeline::unregisterLoopHandler;

    void update(float dt) override { advance(dt); }
    void onExit() override;
    void cleanup() override;

    // What tests read.
    using VfxTimeline::getBasePath;
    using VfxTimeline::getClock;
    using VfxTimeline::getLayerCount;
    using VfxTimeline::getLayerNode;
    using VfxTimeline::getTotalDuration;
    using VfxTimeline::isReleasing;
    using VfxTimeline::isUpdating;
    int getLayerKind(size_t index) const { return index < m_layers.size() ? m_layers[index].kind : -1; }
    std::string getServedName(size_t index) const { return index < m_layers.size() ? m_layers[index].served : ""; }

protected:
    VfxDriver();
    ~VfxDriver() override;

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
    // Reads "FPS", "DELAY" and (when asked) "GRACEFULRELEASE"; the "Layers" array, or nullptr without one.
    const engine::Value* readTimeline(const engine::Value& dictionary, bool graceful);
    // The layer's own keys; false (with a log line) for a malformed layer. A function layer is loaded here
    // and gives false too.
    bool readLayer(const engine::Value& layer, size_t index, LayerSource& source);
    static void releaseLayer(Layer& layer);
    void addLayer(engine::Node* node, int kind, engine::FiniteTimeAction* action, const std::string& served,
                  engine::Node* wrapper);
};

}  // namespace effects
