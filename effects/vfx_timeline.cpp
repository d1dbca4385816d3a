// The effect players' timeline: the clock, function keys, handlers and the readers the players share.
#include "effects/vfx_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effects/small_actions.h"
#include "effects/vfx.h"
#include "effects/vfx_particles.h"
#include "engine/actions_instant.h"
#include "engine/actions_interval.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/script_engine.h"
#include "engine/sprite.h"
#include "vfx_file.h"

namespace effects {

using engine::Value;
using namespace vfxfile;

// Turns keyframes into action sequences and runs them on one clock, together with function keys
// that call script handlers at set times. Loading fills the layers and keys, sortFunctionKeys puts
// the keys in order, play rewinds and starts, and advance then moves everything on by one frame
// until the effect loops, winds down or finishes. Handlers may stop, clear or restart the effect
// from inside advance; m_generation, raised by play and stopTimeline, is how advance notices and
// backs out.
VfxTimeline::~VfxTimeline() {
    for (Layer& layer : m_layers) engine::releaseAndClear(layer.action);
    releaseHandler(m_loopHandler);
    for (int& slot : m_functionSlots) releaseHandler(slot);
}

// --- reading ---

bool VfxTimeline::readAnchor(const Value& layer, float& x, float& y) {
    double anchorX = 0, anchorY = 0;
    if (!numberOf(layer["anchorX"], anchorX) || !numberOf(layer["anchorY"], anchorY)) return false;
    x = static_cast<float>(anchorX);
    y = static_cast<float>(anchorY);
    return true;
}

// One unusable keyframe rejects the whole layer, and frames may then be partly filled. m_fps must
// already hold the file's rate.
bool VfxTimeline::readKeyframes(const Value& layer, size_t index, const std::string& fileName,
                                std::vector<Keyframe>& frames) const {
    const Value& keys = layer["KeyFrames"];
    if (!keys.isArray()) {
        engine::log("vfx: layer %zu (%s) has no \"KeyFrames\" array; left out", index, fileName.c_str());
        return false;
    }
    const float secondsPerFrame = 1.0f / m_fps;
    frames.assign(keys.size(), Keyframe());
    for (size_t k = 0; k < keys.size(); ++k) {
        std::string problem;
        if (!readKeyframe(keys.at(k), secondsPerFrame, frames[k], problem)) {
            engine::log("vfx: layer %zu (%s), keyframe %zu %s; left out", index, fileName.c_str(), k,
                        problem.c_str());
            return false;
        }
    }
    return true;
}

// All times are read before anything is stored, so a bad key leaves no half-registered layer. At
// 30 frames per second, frame 45 becomes 1.5 seconds.
void VfxTimeline::loadFunctionLayer(const Value& layer, size_t index, const std::string& name) {
    if (name.empty()) return;
    const Value& keys = layer["KeyFrames"];
    const float secondsPerFrame = 1.0f / m_fps;
    std::vector<float> times;
    for (size_t k = 0; k < keys.size(); ++k) {
        int64_t frame = 0;
        if (!integerOf(keys.at(k)["frame"], frame)) {
            engine::log("vfx: function layer %zu (%s), keyframe %zu has no usable \"frame\"; left out", index,
                        name.c_str(), k);
            return;
        }
        times.push_back(static_cast<float>(static_cast<double>(frame) * secondsPerFrame));
    }
    // This index is valid in both m_functionNames and m_functionSlots, so the two must grow and be
    // cleared together.
    const int n = static_cast<int>(m_functionNames.size());
    m_functionNames.emplace_back(name, n);
    m_functionSlots.push_back(0);
    for (float t : times) m_functionKeys.push_back(FunctionKey{t, n});
    // A function key after the last picture keyframe lengthens the effect, so that it still fires
    // before the end.
    if (!times.empty()) m_totalDuration = std::max(m_totalDuration, times.back());
}

// Nested effects are looked up in the base folder, images and particle files in its "images/"
// subfolder.
engine::Node* VfxTimeline::makeLayerNode(const std::string& fileName, bool particles, bool nested, size_t index) {
    const std::string image = m_basePath + "images/" + fileName;
    engine::Node* node = nullptr;
    if (particles) {
        node = makeParticleLayer(image);
    } else if (nested) {
        if (VeskVfx* effect = VeskVfx::vfxWithFile(m_basePath + fileName, true, true)) {
            // The outer effect decides how long a nested one plays, so it repeats by itself and
            // stays hidden until a keyframe shows it.
            effect->setRepeatForever();
            effect->setVisible(false);
            node = effect;
        }
    } else {
        node = engine::Sprite::create(image);
    }
    if (!node)
        engine::log("vfx: layer %zu: cannot load %s; left out", index,
                    (nested ? m_basePath + fileName : image).c_str());
    return node;
}

// The first keyframe sets all properties at once; each later one becomes a step that runs its
// changes in parallel over the time since the keyframe before. The result carries a retain that
// the caller must hand to a layer.
engine::FiniteTimeAction* VfxTimeline::buildSequence(const std::vector<Keyframe>& frames, engine::Node* target,
                                                   const Placement& placement, std::string shownImage) {
    auto* particles = dynamic_cast<VeskParticleSystem*>(target);
    auto* nested = dynamic_cast<VeskVfx*>(target);
    // Curves kept for a later node, and the nodes given to a driver, fade and switch images like sprites.
    const bool image = !particles && !nested;
    const float secondsPerFrame = 1.0f / m_fps;
    // Keeps the node out of sight until the time of its first keyframe.
    std::vector<engine::FiniteTimeAction*> steps{engine::Hide::create()};
    float previous = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const Keyframe& key = frames[k];
        // Keyframes out of order get no negative time.
        const float d = std::max(0.0f, key.time - previous);
        // Never moves back: times 1.0, 0.5, 1.2 give steps of 1.0, 0 and 0.2, so the step after a
        // misplaced keyframe still ends on time.
        previous = std::max(previous, key.time);
        const engine::Point position(key.position.x + placement.offset.x, key.position.y + placement.offset.y);
        const float scaleX = key.scaleX * placement.scaleX;
        const float scaleY = key.scaleY * placement.scaleY;
        if (k == 0) {
            if (d > 0) {
                if (particles) particles->setDelay(d);
                // A nested effect's delay is one frame shorter than the wait: at 30 frames per
                // second a wait of 0.5 gives about 0.467.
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
            if (path != shownImage) {
                // Only the members so far: the switch comes when the group's time is complete.
                head = engine::Sequence::create(head, ActionChangeTexture::actionWithFile(path));
                shownImage = path;
            }
        }
        steps.push_back(engine::Spawn::create(
            {head, engine::MoveTo::create(d, position), engine::ScaleTo::create(d, scaleX, scaleY)}));
    }
    engine::FiniteTimeAction* sequence = engine::Sequence::create(steps);
    // The created actions are autoreleased, so without this the sequence would be gone before a
    // later frame could step it.
    sequence->retain();
    if (!frames.empty()) m_totalDuration = std::max(m_totalDuration, frames.back().time);
    return sequence;
}

// fireFunctionKeys stops at the first key still to come, so it needs them in time order. Stable
// sorting keeps keys with equal times in file order.
void VfxTimeline::sortFunctionKeys() {
    std::stable_sort(m_functionKeys.begin(), m_functionKeys.end(),
                     [](const FunctionKey& a, const FunctionKey& b) { return a.time < b.time; });
}

// Raising the generation makes an advance that is waiting on a handler give up. Handlers are
// released here, so they have to be registered after loading.
void VfxTimeline::stopTimeline() {
    ++m_generation;
    m_functionKeys.clear();
    for (int& slot : m_functionSlots) releaseHandler(slot);
    m_functionSlots.clear();
    m_functionNames.clear();
    m_functionCursor = -1;
    setUpdating(false);
    unregisterLoopHandler();
}

// Kept apart from stopTimeline because clearing layers in between still needs the total duration.
void VfxTimeline::forgetTimeline() {
    m_totalDuration = 0;
    m_repeatForever = false;
    m_looped = false;
    m_releasing = false;
    m_holding = false;
}

// --- playing ---

void VfxTimeline::setUpdating(bool on) {
    m_updating = on;
    if (on && !m_paused) {
        m_owner.scheduleUpdate();
    } else {
        m_owner.unscheduleUpdate();
    }
}

// Takes every layer back to its start without starting the clock.
void VfxTimeline::reset() {
    setUpdating(false);
    m_releasing = false;
    m_holding = false;
    for (Layer& layer : m_layers) {
        layer.action->startWithTarget(layer.node);
        layer.action->step(0);
        if (layer.particles) layer.particles->resetSystem();
    }
}

void VfxTimeline::play() {
    reset();
    ++m_generation;
    m_functionCursor = -1;
    m_clock = 0;
    m_looped = false;
    setUpdating(true);
}

// False means the handler stopped, cleared or restarted the effect, and the caller must return
// without touching layers or keys again. With no handler or no script engine nothing can have
// changed, so the answer is true.
bool VfxTimeline::callHandler(int handler) {
    engine::ScriptEngine* engine = engine::ScriptEngineManager::shared().currentEngine();
    if (handler <= 0 || !engine) return true;
    const unsigned generation = m_generation;
    engine->executeFunctionWithIntegerData(handler, m_owner.getTag());
    return generation == m_generation && m_updating;
}

bool VfxTimeline::fireFunctionKeys() {
    // Bounded: the cursor moves on by one key each round.
    while (m_functionCursor + 1 < static_cast<int>(m_functionKeys.size())) {
        // Copied, and the cursor moved on before the call, since the handler may empty the key
        // list or start the effect over.
        const FunctionKey key = m_functionKeys[static_cast<size_t>(m_functionCursor + 1)];
        if (key.time > m_clock) break;
        ++m_functionCursor;
        const int handler = m_functionSlots[static_cast<size_t>(key.layer)];
        if (handler > 0 && !callHandler(handler)) return false;
    }
    return true;
}

void VfxTimeline::advance(float dt) {
    if (!m_updating || m_paused) return;
    if (!std::isfinite(dt) || dt < 0) dt = 0;
    // A handler may remove the owner from its parent, which may hold its last reference.
    engine::RefHold keep(&m_owner);
    // A clock of exactly 0 becomes 0.01 whatever dt is, so a long first frame does not eat into
    // the timeline.
    if (m_clock == 0) {
        m_clock = 0.01f;
    } else {
        m_clock += dt;
    }
    const float delay = delayInForce();
    // The delay holds back just the first pass; once looped, the test is skipped.
    if (!m_looped && m_clock < delay) return;

    // Winding down: each particle system is updated even after one is found with particles left,
    // and the effect finishes when all are empty. Function keys still fire meanwhile.
    if (m_releasing) {
        bool empty = true;
        for (Layer& layer : m_layers) {
            if (!layer.particles) continue;
            layer.particles->update(dt);
            if (empty && !layer.particles->isEmpty()) empty = false;
        }
        if (!fireFunctionKeys() || !empty) return;
        if (m_loopHandler > 0 && !callHandler(m_loopHandler)) return;
        finish();
        return;
    }

    // Layers move before the keys fire, so handlers see the nodes as they are in this frame.
    for (Layer& layer : m_layers) {
        layer.action->step(dt);
        if (layer.particles) layer.particles->update(dt);
    }
    if (!fireFunctionKeys()) return;
    if (m_holding || m_clock < delay + m_totalDuration) return;

    // The loop handler is not called yet; that happens once the particles have run out.
    if (m_gracefulRelease && !m_repeatForever) {
        reserveRelease();
        return;
    }
    if (m_loopHandler > 0 && !callHandler(m_loopHandler)) return;
    if (!m_repeatForever) {
        finish();
        return;
    }
    const float overshoot = m_clock - m_totalDuration - delay;
    m_looped = true;
    if (!(m_totalDuration > 0)) {
        // Nothing to repeat (and nothing to divide by): the end state stays, the loop handler is not called again.
        m_holding = true;
        return;
    }
    // Drops whole passes from the overshoot: with a total of 2 and an overshoot of 4.5 the new
    // pass starts at 0.5. Function keys in the dropped passes do not fire.
    m_clock = overshoot - m_totalDuration * std::trunc(overshoot / m_totalDuration);
    for (Layer& layer : m_layers) {
        layer.action->startWithTarget(layer.node);
        layer.action->step(m_clock);
        if (layer.particles) {
            // A system with a start delay has to wait it out again in each pass; one without keeps
            // its particles across the seam.
            if (layer.particles->getDelay() > 0) layer.particles->resetSystem();
            layer.particles->update(m_clock);
        }
    }
    m_functionCursor = -1;
    // Fires the keys the new pass has already reached. The result can be ignored because nothing
    // follows.
    fireFunctionKeys();
}

// --- handlers ---

void VfxTimeline::registerLoopHandler(int handler) {
    releaseHandler(m_loopHandler);
    m_loopHandler = handler;
}

void VfxTimeline::unregisterLoopHandler() { releaseHandler(m_loopHandler); }

// The handler is taken over in any case: if no function layer has this name, it is released at
// once. If several share the name, the first one gets it.
void VfxTimeline::registerFunctionHandler(const std::string& name, int handler) {
    unregisterFunctionHandler(name);
    for (const auto& function : m_functionNames) {
        if (function.first == name) {
            m_functionSlots[static_cast<size_t>(function.second)] = handler;
            return;
        }
    }
    releaseHandler(handler);
}

void VfxTimeline::unregisterFunctionHandler(const std::string& name) {
    for (const auto& function : m_functionNames) {
        if (function.first == name) {
            releaseHandler(m_functionSlots[static_cast<size_t>(function.second)]);
            return;
        }
    }
}

}  // namespace effects
