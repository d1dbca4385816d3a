// The effect drivers' loading: layer keys, layer nodes and keyframe sequences on the shared timeline.
#include "effects/vfx_driver.h"

#include <algorithm>
#include <cmath>

#include "effects/vfx.h"
#include "effects/vfx_particles.h"
#include "engine/action.h"
#include "engine/log.h"
#include "vfx_file.h"

namespace effects {

using engine::Value;
using namespace vfxfile;

// Reads the parts of an effect file that the drivers share and owns the layers being played, with
// itself as the node the timeline runs on. A load calls readTimeline first, because keyframe times
// depend on the frame rate, then readLayer for each layer, and hands the finished node and action
// to addLayer. From then on the layer holds a retain on both until releaseLayer.
VfxDriver::VfxDriver() : VfxTimeline(static_cast<engine::Node&>(*this)) { setTarget(this); }

// The timeline's own destructor releases just the actions, so the node retains must be given back
// here.
VfxDriver::~VfxDriver() {
    for (Layer& layer : m_layers) releaseLayer(layer);
}

// --- loading ---

const Value* VfxDriver::readTimeline(const Value& dictionary, bool graceful) {
    const Value& layers = dictionary["Layers"];
    if (!layers.isArray()) return nullptr;
    double number = 0;
    if (numberOf(dictionary["FPS"], number)) {
        // The inverse is tested as well, because a tiny rate such as 1e-310 is above 0 but its
        // frame length overflows to infinity.
        if (number > 0 && std::isfinite(1.0 / number)) {
            m_fps = static_cast<float>(number);
        } else {
            engine::log("vfx: a frame rate must be above 0 (got %g); keeping %g", number, static_cast<double>(m_fps));
        }
    }
    if (numberOf(dictionary["DELAY"], number)) m_firstDelay = number > 0 ? static_cast<float>(number) : 0;
    if (graceful && numberOf(dictionary["GRACEFULRELEASE"], number)) m_gracefulRelease = number > 0;
    return &layers;
}

// False means there is no node layer to build, which is not always an error: a function layer is
// loaded right here and needs no anchor.
bool VfxDriver::readLayer(const Value& layer, size_t index, LayerSource& source) {
    if (!layer.isDictionary()) {
        engine::log("vfx: layer %zu is not a dictionary; left out", index);
        return false;
    }
    const bool function = textOf(layer["layerName"]) == kFunctionLayerName;
    float anchorX = 0, anchorY = 0;
    const bool anchored = readAnchor(layer, anchorX, anchorY);
    if (function) {
        loadFunctionLayer(layer, index, textOf(layer["servedNodeName"]));
        return false;
    }
    source.fileName = textOf(layer["fileName"]);
    if (source.fileName.empty()) source.fileName = VeskVfx::kDefaultLayerFile;
    if (!anchored) {
        engine::log("vfx: layer %zu (%s) has no usable anchor; left out", index, source.fileName.c_str());
        return false;
    }
    source.anchor = engine::Point(anchorX, anchorY);
    source.curveOnly = flagOf(layer["curveOnly"], false);
    source.relative = flagOf(layer["relativeCurve"], false);
    double x = 0, y = 0;
    if (!numberOf(layer["relRefX"], x)) x = 0;
    if (!numberOf(layer["relRefY"], y)) y = 0;
    source.reference = engine::Point(static_cast<float>(x), static_cast<float>(y));
    source.served = textOf(layer["servedNodeName"]);
    // A curve-only layer makes no node, so its file's suffix is ignored.
    source.particles = !source.curveOnly && endsWith(source.fileName, ".plist");
    source.nested = !source.curveOnly && !source.particles &&
                    (endsWith(source.fileName, ".efx") || endsWith(source.fileName, ".vfx"));
    return true;
}

// Retains the node but takes over the retain that buildSequence put on the action; the wrapper is
// not retained. The zero step puts the node in its starting state before the first frame.
void VfxDriver::addLayer(engine::Node* node, int kind, engine::FiniteTimeAction* action, const std::string& served,
                         engine::Node* wrapper) {
    node->retain();
    Layer layer;
    layer.node = node;
    layer.kind = kind;
    layer.particles = kind == kVfxParticleNode ? dynamic_cast<VeskParticleSystem*>(node) : nullptr;
    layer.action = action;
    layer.served = served;
    layer.wrapper = wrapper;
    action->startWithTarget(node);
    action->step(0);
    m_layers.push_back(std::move(layer));
}

void VfxDriver::releaseLayer(Layer& layer) {
    engine::releaseAndClear(layer.action);
    engine::releaseAndClear(layer.node);
}

// --- the scene ---

void VfxDriver::cleanup() {
    // With the flag down, advance returns at once, and callHandler reports a stop if a handler
    // caused this cleanup.
    m_updating = false;
    Node::cleanup();
}

// The loop handler does not survive leaving the scene and must be registered again afterwards.
void VfxDriver::onExit() {
    Node::onExit();
    unregisterLoopHandler();
}

}  // namespace effects
