// The effect drivers' loading: layer keys, layer nodes and keyframe sequences on the shared timeline.
#include "effects/vfx_driver.h"

#include <algorithm>
#include <cmath>

#include "effects/small_actions.h"
#include "effects/vfx.h"
#include "effects/vfx_particles.h"
#include "engine/actions_instant.h"
#include "engine/actions_interval.h"
#include "engine/log.h"
#include "engine/script_engine.h"
#include "engine/sprite.h"
#include "vfx_file.h"

namespace effects {

using engine::Value;
using namespace vfxfile;

VfxDriver::VfxDriver() : VfxTimeline(static_cast<engine::Node&>(*this)) { setTarget(this); }

VfxDriver::~VfxDriver() {
    for (Layer& layer : m_layers) releaseLayer(layer);
}

// --- loading ---

const Value* VfxDriver::readTimeline(const Value& dictionary, bool graceful) {
    const Value& layers = dictionary["Layers"];
    if (!layers.isArray()) return nullptr;
    double number = 0;
    if (numberOf(dictionary["FPS"], number)) {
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
    source.particles = !source.curveOnly && endsWith(source.fileName, ".plist");
    source.nested = !source.curveOnly && !source.particles &&
                    (endsWith(source.fileName, ".efx") || endsWith(source.fileName, ".vfx"));
    return true;
}

engine::Node* VfxDriver::makeLayerNode(const LayerSource& source, size_t index) {
    const std::string image = m_basePath + "images/" + source.fileName;
    engine::Node* node = nullptr;
    if (source.particles) {
        node = makeParticleLayer(image);
    } else if (source.nested) {
        if (VeskVfx* nested = VeskVfx::vfxWithFile(m_basePath + source.fileName, true, true)) {
            nested->setRepeatForever();
            nested->setVisible(false);
            node = nested;
        }
    } else {
        node = engine::Sprite::create(image);
    }
    if (!node)
        engine::log("vfx: layer %zu: cannot load %s; left out", index,
                    (source.nested ? m_basePath + source.fileName : image).c_str());
    return node;
}

engine::FiniteTimeAction* VfxDriver::buildSequence(const std::vector<Keyframe>& frames, engine::Node* target,
                                                   const Placement& placement) {
    auto* particles = dynamic_cast<VeskParticleSystem*>(target);
    auto* nested = dynamic_cast<VeskVfx*>(target);
    // Curves kept for a later node, and the nodes given to the driver, fade and switch images like sprites.
    const bool image = !particles && !nested;
    const float secondsPerFrame = 1.0f / m_fps;
    // A curve without a layer image switches at its first keyframe that names one.
    std::string currentImage;
    std::vector<engine::FiniteTimeAction*> steps{engine::Hide::create()};
    float previous = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const Keyframe& key = frames[k];
        // Keyframes out of order get no negative time.
        const float d = std::max(0.0f, key.time - previous);
        previous = std::max(previous, key.time);
        const engine::Point position(key.position.x + placement.offset.x, key.position.y + placement.offset.y);
        const float scaleX = key.scaleX * placement.scaleX;
        const float scaleY = key.scaleY * placement.scaleY;
        if (k == 0) {
            if (d > 0) {
                if (particles) particles->setDelay(d);
                if (nested && d - secondsPerFrame > 0) nested->setFirstDelay(d - secondsPerFrame);
                steps.push_back(engine::DelayTime::create(d));
            }
            if (particles) steps.push_back(Emitter::action(key.emitter));
            engine::FiniteTimeAction* visibility =
                key.visible ? static_cast<engine::FiniteTimeAction*>(engine::Show::create()) : engine::Hide::create();
            steps.push_back(engine::Spawn::create(
                SetPropsAction::action(position, key.rotation, scaleX, scaleY, placement.anchor, key.skewX, key.skewY,
                                       key.opacity),
                visibility));
            continue;
        }
        std::vector<engine::FiniteTimeAction*> group{engine::DelayTime::create(d)};
        group.push_back(key.visible ? static_cast<engine::FiniteTimeAction*>(ShowAfter::actionWithDuration(d))
                                    : HideAfter::actionWithDuration(d));
        if (particles) group.push_back(EmitterAfter::actionWithDuration(d, key.emitter));
        group.push_back(engine::SkewTo::create(d, key.skewX, key.skewY));
        group.push_back(engine::RotateTo::create(d, key.rotation));
        if (image) group.push_back(engine::FadeTo::create(d, key.opacity));
        engine::FiniteTimeAction* head = engine::Spawn::create(group);
        if (image && !key.fileName.empty()) {
            const std::string path = m_basePath + "images/" + key.fileName;
            if (path != currentImage) {
                // Only the members so far: the switch comes when the group's time is complete.
                head = engine::Sequence::create(head, ActionChangeTexture::actionWithFile(path));
                currentImage = path;
            }
        }
        steps.push_back(engine::Spawn::create(
            {head, engine::MoveTo::create(d, position), engine::ScaleTo::create(d, scaleX, scaleY)}));
    }
    engine::FiniteTimeAction* sequence = engine::Sequence::create(steps);
    sequence->retain();
    if (!frames.empty()) m_totalDuration = std::max(m_totalDuration, frames.back().time);
    return sequence;
}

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
    m_updating = false;
    Node::cleanup();
}

void VfxDriver::onExit() {
    Node::onExit();
    unregisterLoopHandler();
}

}  // namespace effects
