// VfxDispatcher: an effect file played on referenced nodes, and putting them back.
#include "effects/vfx_dispatcher.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "effects/particle_system_ext.h"
#include "effects/vfx.h"
#include "engine/action.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/sprite.h"
#include "vfx_file.h"

namespace effects {

using engine::Value;
using namespace vfxfile;

namespace {

// Plays an effect file on nodes that the caller registers by name beforehand. addReference retains
// a node and takes a snapshot of its properties; loading then matches each layer to a registered
// node by its served name, and either animates that node itself or adds a new node beside it. The
// names are dropped once a file has loaded, while the snapshots stay until clear(true) or cleanup,
// because clearLayer needs them to put the nodes back. Parsed files come from one cache shared by
// all dispatchers.
DictionaryCache& dictionaryCache() {
    static DictionaryCache cache;
    return cache;
}

// A node without opacity support keeps the struct's default here; restore makes the same cast, so
// that default is never written to a node.
VeskRestoreProps propsOf(engine::Node* node) {
    VeskRestoreProps props;
    props.positionX = node->getPosition().x;
    props.positionY = node->getPosition().y;
    props.anchorX = node->getAnchorPoint().x;
    props.anchorY = node->getAnchorPoint().y;
    props.scaleX = node->getScaleX();
    props.scaleY = node->getScaleY();
    props.rotation = node->getRotation();
    props.skewX = node->getSkewX();
    props.skewY = node->getSkewY();
    if (auto* colour = dynamic_cast<engine::ColorOpacity*>(node)) props.opacity = colour->getOpacity();
    props.visible = node->isVisible();
    return props;
}

void restore(engine::Node* node, const VeskRestoreProps& props) {
    node->setPosition(engine::Point(props.positionX, props.positionY));
    node->setAnchorPoint(engine::Point(props.anchorX, props.anchorY));
    node->setRotation(props.rotation);
    node->setScaleX(props.scaleX);
    node->setScaleY(props.scaleY);
    node->setSkewX(props.skewX);
    node->setSkewY(props.skewY);
    node->setVisible(props.visible);
    if (auto* colour = dynamic_cast<engine::ColorOpacity*>(node)) colour->setOpacity(props.opacity);
}

}  // namespace

VfxDispatcher* VfxDispatcher::vfxDispatcher() {
    auto* dispatcher = new VfxDispatcher();
    if (!dispatcher->init()) {
        dispatcher->release();
        return nullptr;
    }
    dispatcher->autorelease();
    return dispatcher;
}

// The base destructor releases the layers; the retains held by the two maps are given back here.
VfxDispatcher::~VfxDispatcher() {
    forgetReferences();
    forgetSaved();
}

void VfxDispatcher::purgeDictionaryCache() { dictionaryCache().clear(); }

// The map is emptied before the first release, so code that runs while a node is destroyed finds
// no stale pointer in it.
void VfxDispatcher::forgetReferences() {
    std::map<std::string, engine::Node*> references;
    references.swap(m_references);
    for (auto& reference : references) reference.second->release();
}

void VfxDispatcher::forgetSaved() {
    std::map<engine::Node*, VeskRestoreProps> saved;
    saved.swap(m_saved);
    for (auto& entry : saved) entry.first->release();
}

// A node has one snapshot however many names it is given, and the snapshot has its own retain:
// registered as "a" and "b", it is retained three times. The new node is retained before the old
// one in the slot is released, so giving the same node the same name again cannot destroy it.
void VfxDispatcher::addReference(engine::Node* node, const std::string& name) {
    if (!node) return;
    node->retain();
    engine::Node*& slot = m_references[name];
    if (slot) slot->release();
    slot = node;
    auto saved = m_saved.find(node);
    if (saved == m_saved.end()) {
        node->retain();
        m_saved.emplace(node, propsOf(node));
    } else {
        // Registering a node again moves its restore point to the state it is in now.
        saved->second = propsOf(node);
    }
}

engine::Node* VfxDispatcher::referenceNodeForKey(const std::string& name) const {
    auto found = m_references.find(name);
    return found == m_references.end() ? nullptr : found->second;
}

// References must be added first, since layers without a registered node are skipped. If the
// dictionary cannot be had, the running effect and the references are left as they were; if
// "Layers" is missing, the old effect is already gone and the references are dropped too.
bool VfxDispatcher::initWithFileAfterAddReference(const std::string& file) {
    m_basePath = VeskVfx::basePathOf(file);
    const std::string fullPath = engine::FileUtils::getInstance()->fullPathForFilename(file);
    const std::shared_ptr<const Value> dictionary = cachedDictionary(dictionaryCache(), fullPath, file, "vfx");
    if (!dictionary) return false;
    // Snapshots taken by addReference must survive this, hence no restoring. It must come before
    // reading, because layers are appended and the total duration only grows while loading.
    clear(false);
    const Value* layers = readTimeline(*dictionary, true);
    if (!layers) {
        engine::log("vfx: %s has no \"Layers\" array", file.c_str());
        forgetReferences();
        return false;
    }
    for (size_t i = 0; i < layers->size(); ++i) loadLayer(layers->at(i), i);
    forgetReferences();
    sortFunctionKeys();
    return true;
}

// Keyframes are read before a node is made, so a layer with a bad keyframe leaves nothing behind.
void VfxDispatcher::loadLayer(const Value& layer, size_t index) {
    LayerSource source;
    if (!readLayer(layer, index, source)) return;
    engine::Node* referenced = referenceNodeForKey(source.served);
    if (!referenced) return;
    // The first curve on a node wins; a second sequence would write the same properties in every
    // frame.
    if (source.curveOnly) {
        for (const Layer& entry : m_layers)
            if (entry.node == referenced) return;
    }
    std::vector<Keyframe> frames;
    if (!readKeyframes(layer, index, source.fileName, frames)) return;

    engine::Node* node = referenced;
    int kind = kVfxGivenNode;
    if (!source.curveOnly) {
        node = makeLayerNode(source.fileName, source.particles, source.nested, index);
        if (!node) return;
        kind = source.particles ? kVfxParticleNode : kVfxAddedNode;
        if (auto* sprite = dynamic_cast<engine::Sprite*>(node)) sprite->setColor(m_color);
        if (auto* nested = dynamic_cast<VeskVfx*>(node)) nested->setColor(m_color);
        if (auto* particles = dynamic_cast<VeskParticleSystem*>(node)) particles->setColor(m_color);
    }
    Placement placement;
    placement.anchor = source.anchor;
    // Shifts the curve so that the file's reference point falls on the node: a node at (100, 50)
    // with reference (20, 10) gives offset (80, 40), and a keyframe at (20, 10) lands on (100,
    // 50).
    if (source.relative) {
        placement.offset = engine::Point(referenced->getPosition().x - source.reference.x,
                                         referenced->getPosition().y - source.reference.y);
        placement.anchor = referenced->getAnchorPoint();
    }
    // The sign is dropped, so a node mirrored with scale -2 passes on a factor of 2.
    placement.scaleX = std::fabs(referenced->getScaleX());
    placement.scaleY = std::fabs(referenced->getScaleY());
    engine::FiniteTimeAction* action = buildSequence(frames, node, placement, "");
    addLayer(node, kind, action, source.served, nullptr);
    // The layer's action has already started and taken its zero step when the new node joins the
    // scene as a sibling of the referenced one.
    if (kind != kVfxGivenNode) {
        if (engine::Node* parent = referenced->getParent()) parent->addChild(node);
    }
}

void VfxDispatcher::setAutoRemove(bool autoRemove, bool autoRestore) {
    m_autoRemove = autoRemove;
    m_autoRestore = autoRestore;
}

// Added nodes leave the scene in either mode. A given node goes back to its snapshot, or, without
// auto-restore, jumps to the end of its curve if the effect was cut short: with duration 2 and
// delay 0.5, a clock of 1.0 jumps and 2.5 does not.
void VfxDispatcher::clearLayer(Layer& layer, bool restoring) {
    if (layer.kind != kVfxGivenNode) {
        layer.node->removeFromParentAndCleanup(true);
        return;
    }
    auto saved = m_saved.find(layer.node);
    if (saved == m_saved.end() || !restoring) return;
    if (m_autoRestore) {
        restore(layer.node, saved->second);
    } else if (m_clock < m_totalDuration + delayInForce()) {
        layer.action->step(m_totalDuration);
    }
}

// Layers are released after all are cleared, and forgetTimeline comes last because clearLayer
// still reads m_totalDuration. The hold keeps this object alive if removing a node drops its last
// outside reference.
void VfxDispatcher::clear(bool restoring) {
    engine::RefHold keep(this);
    stopTimeline();
    // Clearing a layer removes nodes from the scene; the list is taken first so nothing sees it half-cleared.
    std::vector<Layer> layers;
    layers.swap(m_layers);
    for (Layer& layer : layers) clearLayer(layer, restoring);
    for (Layer& layer : layers) releaseLayer(layer);
    if (restoring) forgetSaved();
    forgetTimeline();
}

void VfxDispatcher::clearMotion(const std::string& name) {
    engine::RefHold keep(this);
    // Bounded: each round removes one layer.
    while (true) {
        auto found = std::find_if(m_layers.rbegin(), m_layers.rend(),
                                  [&](const Layer& layer) { return layer.served == name; });
        if (found == m_layers.rend()) return;
        Layer layer = *found;
        // A reverse iterator's base lies one past its element, so stepping on by one first gives
        // the element itself. The copy now carries the layer's retains.
        m_layers.erase(std::next(found).base());
        clearLayer(layer, true);
        releaseLayer(layer);
    }
}

// Switches emitters off but lets living particles run out; advance then updates nothing but
// particles until all systems are empty.
void VfxDispatcher::reserveRelease() {
    for (Layer& layer : m_layers) {
        if (layer.particles) {
            layer.particles->setIsEmitterEnabled(false);
        } else if (layer.kind == kVfxAddedNode) {
            layer.node->setVisible(false);
        } else {
            layer.action->step(m_totalDuration);
        }
    }
    m_releasing = true;
}

// Without auto-remove the layers stay in their end state and play can start them again.
void VfxDispatcher::finish() {
    if (!m_autoRemove) {
        setUpdating(false);
        return;
    }
    clear(true);
    removeFromParentAndCleanup(true);
}

void VfxDispatcher::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    // m_updating keeps its value during a pause, so resuming restarts the updates only if the
    // effect was playing.
    setUpdating(m_updating);
    for (Layer& layer : m_layers)
        if (auto* nested = dynamic_cast<VeskVfx*>(layer.node)) nested->setPaused(paused);
}

void VfxDispatcher::setColor(const engine::Color3B& color) {
    m_color = color;
    for (Layer& layer : m_layers) {
        if (auto* nested = dynamic_cast<VeskVfx*>(layer.node)) {
            nested->setColor(color);
        } else if (auto* sprite = dynamic_cast<engine::Sprite*>(layer.node)) {
            sprite->setColor(color);
        } else if (layer.particles) {
            layer.particles->setColor(color);
        }
    }
}

void VfxDispatcher::cleanup() {
    // Leaving the scene for good: what it added goes, and it holds no node any more (a referenced ancestor
    // would otherwise keep it alive). The referenced nodes stay where the effect left them.
    clear(false);
    forgetReferences();
    forgetSaved();
    VfxDriver::cleanup();
}

}  // namespace effects
