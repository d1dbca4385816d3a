// VeskVfx: loading effect files into per-layer action sequences on the effect's timeline, and its nodes.
#include "effects/vfx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "effects/vfx_particles.h"
#include "engine/action.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/plist.h"
#include "engine/script_engine.h"
#include "engine/sprite.h"
#include "vfx_file.h"

namespace effects {

using engine::Value;

namespace {

engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

}  // namespace

namespace vfxfile {

// The caller's variable is zeroed before the engine is called, so a second release through the
// same variable does nothing, even one made during the removal. With 7 the variable becomes 0 and
// handler 7 is removed; zero and negative values count as no handler.
void releaseHandler(int& handler) {
    const int h = handler;
    handler = 0;
    if (h > 0)
        if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(h);
}

// The size test comes first because text.size() - n would wrap around for a text shorter than the
// suffix. Case matters: "a.EFX" does not end with ".efx".
bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The reader gives typed scalars; text is parsed as the authoring tool writes numbers.
bool numberOf(const Value& value, double& out) {
    switch (value.type()) {
        case Value::Type::Integer:
        case Value::Type::Real: out = value.asDouble(); break;
        case Value::Type::Bool: out = value.asBool() ? 1 : 0; break;
        case Value::Type::String:
            if (!engine::parseReal(value.asString(), out)) return false;
            break;
        default: return false;
    }
    // Infinity and NaN are refused after out has already been written, so a caller must not use
    // out when the result is false.
    return std::isfinite(out);
}

bool integerOf(const Value& value, int64_t& out) {
    switch (value.type()) {
        case Value::Type::Integer: out = value.asInt64(); return true;
        case Value::Type::Bool: out = value.asBool() ? 1 : 0; return true;
        case Value::Type::Real: {
            const double d = value.asDouble();
            // A real passes only when it is whole: 12.0 gives 12, 12.5 is refused. The limit of
            // 1e15 keeps the cast within int64_t and within the range where a double holds whole
            // numbers exactly.
            if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 1e15) return false;
            out = static_cast<int64_t>(d);
            return true;
        }
        case Value::Type::String: return engine::parseInteger(value.asString(), out);
        default: return false;
    }
}

// A flag is on only when it reads as exactly 1; absent (or empty text) gives the default.
bool flagOf(const Value& value, bool absent) {
    if (value.isNull() || (value.isString() && value.asString().empty())) return absent;
    int64_t n = 0;
    // A value that is present but unreadable turns the flag off, whatever the default is. With
    // absent set to true, an integer 2 still gives false.
    return integerOf(value, n) && n == 1;
}

// A number or any other type that is not text reads as empty, just like a missing key.
std::string textOf(const Value& value) { return value.isString() ? value.asString() : std::string(); }

// The cast drops the fraction, so an alpha of 0.5 becomes 127, not 128.
uint8_t opacityOf(double alpha) {
    // Clamped first: 1.5 × 255 would otherwise wrap around in the byte.
    return static_cast<uint8_t>(std::min(1.0, std::max(0.0, alpha)) * 255);
}

// Reads one keyframe of a shown layer; false with the missing or unusable key named.
bool readKeyframe(const Value& key, float secondsPerFrame, Keyframe& out, std::string& problem) {
    if (!key.isDictionary()) {
        problem = "is not a dictionary";
        return false;
    }
    int64_t frame = 0;
    if (!integerOf(key["frame"], frame)) {
        problem = "has no usable \"frame\"";
        return false;
    }
    // The product is formed in double and narrowed once. Frame 12 at 0.05 seconds per frame gives
    // 0.6 seconds.
    out.time = static_cast<float>(static_cast<double>(frame) * secondsPerFrame);
    // The order of the names fixes the index each value has below; a name moved here must move
    // there too.
    static const char* const kNames[] = {"x", "y", "scaleX", "scaleY", "skewX", "skewY", "rotation", "alpha"};
    double values[8] = {};
    for (size_t i = 0; i < 8; ++i) {
        if (!numberOf(key[kNames[i]], values[i])) {
            problem = std::string("has no usable \"") + kNames[i] + "\"";
            return false;
        }
    }
    out.position = engine::Point(static_cast<float>(values[0]), static_cast<float>(values[1]));
    out.scaleX = static_cast<float>(values[2]);
    out.scaleY = static_cast<float>(values[3]);
    out.skewX = static_cast<float>(values[4]);
    out.skewY = static_cast<float>(values[5]);
    out.rotation = static_cast<float>(values[6]);
    out.opacity = opacityOf(values[7]);
    out.fileName = textOf(key["fileName"]);
    // Unlike the eight numbers, the flags may be missing; both then count as on.
    out.visible = flagOf(key["visible"], true);
    out.emitter = flagOf(key["emitter"], true);
    return true;
}

// Files are read and parsed once for each full path. A failure is not stored, so the next request
// tries the file again. The shared pointer keeps a dictionary alive for a loader that is still
// using it, even if the cache is cleared meanwhile.
std::shared_ptr<const Value> cachedDictionary(DictionaryCache& cache, const std::string& fullPath,
                                              const std::string& file, const char* who) {
    auto cached = cache.find(fullPath);
    if (cached != cache.end()) return cached->second;
    engine::FileData data = engine::FileUtils::getInstance()->getFileData(fullPath);
    if (!data) {
        engine::log("%s: cannot read %s", who, file.c_str());
        return nullptr;
    }
    Value parsed = engine::parsePlist(data.data(), data.size());
    if (!parsed.isDictionary()) {
        engine::log("%s: %s is not an effect file (no property-list dictionary)", who, file.c_str());
        return nullptr;
    }
    auto dictionary = std::make_shared<const Value>(std::move(parsed));
    cache.emplace(fullPath, dictionary);
    return dictionary;
}

}  // namespace vfxfile

namespace {

using namespace vfxfile;

// Parsed effect files of the effect player.
DictionaryCache& dictionaryCache() {
    // Built on first use and shared by all VeskVfx objects. VfxDelegate keeps a cache of its own.
    static DictionaryCache cache;
    return cache;
}

// Full paths of the effect files being loaded, outermost first: a nested effect that is already on it would
// load itself for ever.
std::vector<std::string>& loadingFiles() {
    static std::vector<std::string> files;
    return files;
}

// Puts a path on the list for the length of a scope. Scopes end in reverse order, so removing the
// last entry removes the guard's own path, also on an early return. A copy would remove an entry
// it never added, hence no copying.
class LoadingFile {
public:
    explicit LoadingFile(const std::string& path) { loadingFiles().push_back(path); }
    ~LoadingFile() { loadingFiles().pop_back(); }
    LoadingFile(const LoadingFile&) = delete;
    LoadingFile& operator=(const LoadingFile&) = delete;
};

}  // namespace

// --- creation and loading ---

VeskVfx* VeskVfx::create() {
    VeskVfx* vfx = new VeskVfx();
    if (!vfx->init()) {
        vfx->release();
        return nullptr;
    }
    vfx->autorelease();
    return vfx;
}

// Loads before autorelease, so a failed effect can be released on the spot. The caller gets a
// reference it doesn't own and must add the effect to a parent or retain it to keep it.
VeskVfx* VeskVfx::vfxWithFile(const std::string& file, bool play, bool autoRemove) {
    VeskVfx* vfx = new VeskVfx();
    if (!vfx->init() || !vfx->initWithFile(file, play, autoRemove)) {
        vfx->release();
        return nullptr;
    }
    vfx->autorelease();
    return vfx;
}

// Gives back the reference that setParticleWorld took.
VeskVfx::~VeskVfx() { engine::releaseAndClear(m_particleWorld); }

std::string VeskVfx::basePathOf(const std::string& file) {
    if (endsWith(file, ".efx")) {
        static const std::string kToolFolder = "\\effect\\";
        if (file.size() > 1 && file[1] == ':') {
            const size_t at = file.rfind(kToolFolder);
            if (at != std::string::npos) return file.substr(0, at + kToolFolder.size());
        }
        return "effect/";
    }
    const size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

void VeskVfx::purgeDictionaryCache() { dictionaryCache().clear(); }

// The base path must be in place before the layers load, because loadLayer builds image paths from
// it.
bool VeskVfx::initWithFile(const std::string& file, bool play, bool autoRemove) {
    m_autoRemove = autoRemove;
    m_basePath = basePathOf(file);
    const std::string fullPath = engine::FileUtils::getInstance()->fullPathForFilename(file);
    std::vector<std::string>& loading = loadingFiles();
    // Full paths are compared, so two spellings that resolve to the same file are recognised as
    // one.
    if (std::find(loading.begin(), loading.end(), fullPath) != loading.end()) {
        engine::log("vfx: %s nests itself (through %s); its layer is left out", file.c_str(), loading.front().c_str());
        return false;
    }
    // The list holds only the files around this one. A file is refused once kMaxNesting of them
    // are still open, and the outer effect goes on without that layer.
    if (static_cast<int>(loading.size()) >= kMaxNesting) {
        engine::log("vfx: %s is nested more than %d deep; its layer is left out", file.c_str(), kMaxNesting);
        return false;
    }
    const std::shared_ptr<const Value> dictionary = cachedDictionary(dictionaryCache(), fullPath, file, "vfx");
    if (!dictionary) return false;
    bool loaded = false;
    {
        // The guard covers only the loading itself. The path is off the list again before play()
        // runs, so an effect created from there is not mistaken for a nested one.
        LoadingFile guard(fullPath);
        loaded = initWithDictionary(*dictionary);
    }
    if (!loaded) {
        engine::log("vfx: %s has no \"Layers\" array", file.c_str());
        return false;
    }
    if (play) this->play();
    return true;
}

// The layers are checked before clear(), so a dictionary without them leaves the present content
// alone. Faulty single layers don't fail the load; loadLayer skips them one by one.
bool VeskVfx::initWithDictionary(const Value& dictionary) {
    const Value& layers = dictionary["Layers"];
    if (!dictionary.isDictionary() || !layers.isArray()) return false;
    clear();
    double number = 0;
    // A missing rate keeps the current one without a word; an unusable one is logged first.
    if (dictionary.contains("FPS")) {
        if (numberOf(dictionary["FPS"], number) && number > 0) {
            m_fps = static_cast<float>(number);
        } else {
            engine::log("vfx: \"FPS\" must be a number above 0; keeping %g", static_cast<double>(m_fps));
        }
    }
    // setFirstDelay turns a negative delay into 0, so -0.5 in the file means no delay.
    if (numberOf(dictionary["DELAY"], number)) setFirstDelay(static_cast<float>(number));
    if (numberOf(dictionary["GRACEFULRELEASE"], number)) m_gracefulRelease = number > 0;
    for (size_t i = 0; i < layers.size(); ++i) loadLayer(layers.at(i), i);
    sortFunctionKeys();
    return true;
}

void VeskVfx::loadLayer(const Value& layer, size_t index) {
    if (!layer.isDictionary()) {
        engine::log("vfx: layer %zu is not a dictionary; left out", index);
        return;
    }
    // A layer that is only a curve has nothing to show here; VfxDelegate is the class that binds
    // such curves to nodes.
    if (flagOf(layer["curveOnly"], false)) return;
    // Function layers branch off before the anchor and keyframe checks, so they need neither to be
    // accepted here.
    if (textOf(layer["layerName"]) == kFunctionLayerName) {
        loadFunctionLayer(layer, index, textOf(layer["servedNodeName"]));
        return;
    }
    std::string fileName = textOf(layer["fileName"]);
    if (fileName.empty()) fileName = kDefaultLayerFile;
    float anchorX = 0, anchorY = 0;
    if (!readAnchor(layer, anchorX, anchorY)) {
        engine::log("vfx: layer %zu (%s) has no usable anchor; left out", index, fileName.c_str());
        return;
    }
    const engine::Point anchor(anchorX, anchorY);
    std::vector<Keyframe> frames;
    if (!readKeyframes(layer, index, fileName, frames)) return;
    // The timeline keeps its authored length even when the layer's file fails below.
    if (!frames.empty()) m_totalDuration = std::max(m_totalDuration, frames.back().time);

    const bool particle = endsWith(fileName, ".plist");
    const bool nested = !particle && (endsWith(fileName, ".efx") || endsWith(fileName, ".vfx"));
    engine::Node* node = makeLayerNode(fileName, particle, nested, index);
    if (!node) return;
    // This cast and those below are unchecked. They hold only while makeLayerNode creates the type
    // that particle and nested announce, so both must change together.
    auto* particles = particle ? static_cast<VeskParticleSystem*>(node) : nullptr;
    if (particles) {
        particles->setAbsSourcePosition(m_sourcePosition);
        particles->setParticleWorld(m_particleWorld);
        particles->setColor(m_color);
    } else if (nested) {
        static_cast<VeskVfx*>(node)->setColor(m_color);
    } else {
        static_cast<engine::Sprite*>(node)->setColor(m_color);
    }

    Placement placement;
    placement.anchor = anchor;
    engine::FiniteTimeAction* action = buildSequence(frames, node, placement, m_basePath + "images/" + fileName);
    // Starting the sequence and stepping it by 0 runs its beginning now, so the node does not wait
    // for the clock before its first keyframe applies.
    action->startWithTarget(node);
    action->step(0);
    Layer entry;
    entry.node = node;
    entry.particles = particles;
    // The entry takes over the sequence's reference, which clear() gives back later.
    entry.action = action;
    m_layers.push_back(std::move(entry));
    if (particles) {
        // A particle system is a direct child because it is told the source position itself.
        addChild(particles);
    } else {
        // The wrapper carries the source position and rotation, which leaves the node's own
        // position to the keyframes. With the source at (100, 50) and a keyframe at (10, 0), an
        // unrotated wrapper shows the node at (110, 50).
        engine::Node* wrapper = engine::Node::create();
        wrapper->setPosition(m_sourcePosition);
        wrapper->addChild(node);
        addChild(wrapper);
        m_wrappers.push_back(wrapper);
    }
}

// --- playing ---

void VeskVfx::clear() {
    stopTimeline();
    std::vector<Layer> layers;
    // The lists are emptied before anything is released or removed, so code that runs during the
    // removal finds no half-released layers in them.
    layers.swap(m_layers);
    std::vector<engine::Node*> wrappers;
    wrappers.swap(m_wrappers);
    for (Layer& entry : layers) {
        engine::releaseAndClear(entry.action);
        if (entry.particles) removeChild(entry.particles, true);
    }
    // Sprites and nested effects leave together with their wrappers, which is why the loop above
    // removes only particle systems.
    for (engine::Node* wrapper : wrappers) removeChild(wrapper, true);
    forgetTimeline();
}

// Hides sprites and nested effects at once but only stops the emitters, so particles already in
// the air can live out their time. No layer is removed here.
void VeskVfx::reserveRelease() {
    for (engine::Node* wrapper : m_wrappers) wrapper->setVisible(false);
    for (Layer& entry : m_layers)
        if (entry.particles) entry.particles->setIsEmitterEnabled(false);
    m_releasing = true;
}

// Removal from the parent may drop the last reference to this object, so it must stay the final
// step; no member may be touched after it.
void VeskVfx::finish() {
    setUpdating(false);
    if (m_autoRemove && getParent()) removeFromParentAndCleanup(true);
}

// Rounds to the nearest frame, since a clock that falls slightly short of a frame would otherwise
// report the one before. At 30 frames per second, 0.49 seconds is 14.7 and gives frame 15.
int VeskVfx::getFrame() const { return static_cast<int>(std::floor(m_clock * m_fps + 0.5f)); }

void VeskVfx::setFPS(float fps) {
    // Written as a negation so that NaN, for which every comparison is false, is refused as well.
    if (!(fps > 0) || !std::isfinite(fps)) {
        engine::log("vfx: a frame rate must be above 0 (got %g); keeping %g", static_cast<double>(fps),
                    static_cast<double>(m_fps));
        return;
    }
    m_fps = fps;
}

// Negative, infinite and NaN delays all become 0.
void VeskVfx::setFirstDelay(float seconds) { m_firstDelay = std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

void VeskVfx::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    setUpdating(m_updating);
    for (engine::Node* wrapper : m_wrappers) {
        // loadLayer puts nested effects directly under the wrappers. Each one passes the pause on
        // to its own nested effects in the same way.
        for (engine::Node* child : wrapper->getChildren())
            if (auto* nested = dynamic_cast<VeskVfx*>(child)) nested->setPaused(paused);
    }
}

// The position is also kept for layers loaded later. Wrappers move their nodes, while particle
// systems are told the point directly.
void VeskVfx::setSourcePosition(float x, float y) {
    m_sourcePosition = engine::Point(x, y);
    for (engine::Node* wrapper : m_wrappers) wrapper->setPosition(m_sourcePosition);
    for (Layer& entry : m_layers)
        if (entry.particles) entry.particles->setAbsSourcePosition(m_sourcePosition);
}

// Only wrappers turn; particle systems are not under one and keep their own rotation.
void VeskVfx::setSourceRotation(float degrees) {
    for (engine::Node* wrapper : m_wrappers) wrapper->setRotation(degrees);
}

void VeskVfx::setParticleWorld(engine::Node* world) {
    // Retained before the old one is released: if the same node is passed again and ours is its
    // last reference, the other order would destroy it. Null is allowed and just drops the old
    // world.
    if (world) world->retain();
    engine::releaseAndClear(m_particleWorld);
    m_particleWorld = world;
    for (Layer& entry : m_layers)
        if (entry.particles) entry.particles->setParticleWorld(world);
}

// The colour is kept for layers loaded later, then handed to the present ones; nested effects
// spread it to their own layers.
void VeskVfx::setColor(const engine::Color3B& color) {
    m_color = color;
    for (engine::Node* wrapper : m_wrappers) {
        for (engine::Node* child : wrapper->getChildren()) {
            if (auto* nested = dynamic_cast<VeskVfx*>(child)) {
                nested->setColor(color);
            } else if (auto* sprite = dynamic_cast<engine::Sprite*>(child)) {
                sprite->setColor(color);
            }
        }
    }
    for (Layer& entry : m_layers)
        if (entry.particles) entry.particles->setColor(color);
}

// The pointers are borrowed and nothing is retained for the caller, so they should not be kept
// across clear() or a new load.
std::vector<VeskParticleSystem*> VeskVfx::getParticleLayers() const {
    std::vector<VeskParticleSystem*> systems;
    for (const Layer& entry : m_layers)
        if (entry.particles) systems.push_back(entry.particles);
    return systems;
}

// --- the scene ---

void VeskVfx::onExit() {
    Node::onExit();
    unregisterLoopHandler();
}

void VeskVfx::cleanup() {
    // Cleared so that a later setPaused, which applies m_updating again, does not set a cleaned-up
    // effect running.
    m_updating = false;
    Node::cleanup();
}

}  // namespace effects
