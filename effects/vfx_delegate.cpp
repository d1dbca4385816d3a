// VfxDelegate: curves kept by name and bound to the nodes added under that name.
#include "effects/vfx_delegate.h"

#include <algorithm>

#include "effects/particle_system_ext.h"
#include "effects/small_actions.h"
#include "effects/vfx.h"
#include "engine/actions_instant.h"
#include "engine/actions_interval.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "vfx_file.h"

namespace effects {

using engine::Value;
using namespace vfxfile;

namespace {

// Separate from the cache of VeskVfx: clearing one leaves the other filled, and a file used by
// both classes is parsed once for each.
DictionaryCache& dictionaryCache() {
    static DictionaryCache cache;
    return cache;
}

}  // namespace

VfxDelegate* VfxDelegate::create() {
    auto* delegate = new VfxDelegate();
    if (!delegate->init()) {
        delegate->release();
        return nullptr;
    }
    delegate->autorelease();
    return delegate;
}

VfxDelegate* VfxDelegate::vfxDelegateWithFile(const std::string& file) {
    auto* delegate = new VfxDelegate();
    if (!delegate->init() || !delegate->initWithFile(file, kClearDrivenNodes)) {
        delegate->release();
        return nullptr;
    }
    delegate->autorelease();
    return delegate;
}

// Only curves still waiting for a node are released here; bindAction has moved the bound ones into
// layers.
VfxDelegate::~VfxDelegate() { releaseCurves(); }

void VfxDelegate::purgeDictionaryCache() { dictionaryCache().clear(); }

void VfxDelegate::releaseCurves() {
    std::vector<Curve> curves;
    // The member list is empty before the first action is released, so nothing can reach a
    // released action through it.
    curves.swap(m_curves);
    for (Curve& curve : curves) engine::releaseAndClear(curve.action);
}

// Both checks of the file come before clear(), so a file that can't be used leaves the present
// layers and curves loaded. The mode decides whether nodes given by the caller are removed with
// the old content or kept and bound to the new curves.
bool VfxDelegate::initWithFile(const std::string& file, int mode) {
    m_basePath = VeskVfx::basePathOf(file);
    const std::string fullPath = engine::FileUtils::getInstance()->fullPathForFilename(file);
    const std::shared_ptr<const Value> dictionary = cachedDictionary(dictionaryCache(), fullPath, file, "vfx");
    if (!dictionary) return false;
    if (!(*dictionary)["Layers"].isArray()) {
        engine::log("vfx: %s has no \"Layers\" array", file.c_str());
        return false;
    }
    clear(mode);
    const Value* layers = readTimeline(*dictionary, false);
    for (size_t i = 0; i < layers->size(); ++i) loadLayer(layers->at(i), i);
    if (mode != kClearDrivenNodes) {
        // Binding changes no list of named children, but a copy keeps the walk independent of it.
        const std::vector<std::pair<std::string, engine::Node*>> named = m_named;
        // The names are already in m_named, so bindAction is told not to remember them; otherwise
        // each reload would add them again.
        for (const auto& child : named) bindAction(child.second, child.first, false);
    }
    sortFunctionKeys();
    return true;
}

// A layer ends in one of three ways: as a curve waiting for a node, as a particle system directly
// under this node, or as a node inside a wrapper. Layers that can't be read are skipped.
void VfxDelegate::loadLayer(const Value& layer, size_t index) {
    LayerSource source;
    if (!readLayer(layer, index, source)) return;
    std::vector<Keyframe> frames;
    if (!readKeyframes(layer, index, source.fileName, frames)) return;
    Placement placement;
    placement.anchor = source.anchor;
    if (source.curveOnly) {
        // Built without a node, because the one it will drive may be added much later.
        engine::FiniteTimeAction* sequence = buildSequence(frames, nullptr, placement, "");
        // Without a name no node could ever be matched to the curve, so its reference is given
        // back at once.
        if (source.served.empty()) {
            sequence->release();
            return;
        }
        Curve curve;
        curve.name = source.served;
        curve.action = sequence;
        curve.props.relative = source.relative;
        curve.props.referenceX = source.reference.x;
        curve.props.referenceY = source.reference.y;
        m_curves.push_back(curve);
        return;
    }
    engine::Node* node = makeLayerNode(source.fileName, source.particles, source.nested, index);
    if (!node) return;
    auto* particles = dynamic_cast<VeskParticleSystem*>(node);
    if (particles) particles->setAbsSourcePosition(m_sourcePosition);
    engine::FiniteTimeAction* sequence = buildSequence(frames, node, placement, "");
    if (particles) {
        addLayer(node, kVfxParticleNode, sequence, source.served, nullptr);
        Node::addChild(node);
        return;
    }
    engine::Node* wrapper = engine::Node::create();
    wrapper->setPosition(m_sourcePosition);
    wrapper->addChild(node);
    addLayer(node, kVfxAddedNode, sequence, source.served, wrapper);
    Node::addChild(wrapper);
}

// Binding reads the child's position, anchor, scale and visibility, so the caller must set them
// before adding it under a name. An empty name adds a plain child that no curve will drive.
void VfxDelegate::addChild(engine::Node* child, const std::string& name) {
    if (!child) return;
    Node::addChild(child);
    if (!name.empty()) bindAction(child, name, true);
}

// A waiting curve with this name is tried first and is used up by the node. Failing that, the
// first layer serving the name takes on the given node's placement and plays in its stead.
void VfxDelegate::bindAction(engine::Node* node, const std::string& name, bool remember) {
    if (!node) return;
    auto curve = std::find_if(m_curves.begin(), m_curves.end(), [&](const Curve& c) { return c.name == name; });
    const bool bound = curve != m_curves.end();
    if (bound) {
        // Copied because erasing destroys the list's entry; the action's reference moves on to the
        // new layer.
        const Curve taken = *curve;
        m_curves.erase(curve);
        delegateProperty(taken.action, taken.props, node);
        addLayer(node, kVfxGivenNode, taken.action, name, nullptr);
    }
    // Remembered even when nothing matched, so that a file loaded later can still bind the node.
    if (remember) m_named.emplace_back(name, node);
    if (bound) return;
    auto layer = std::find_if(m_layers.begin(), m_layers.end(), [&](const Layer& l) { return l.served == name; });
    if (layer == m_layers.end()) return;
    engine::Node* own = layer->node;
    // A node can't stand in for itself, and adjusting its sequence again would apply its scale
    // twice: an end scale of 1 on a node scaled by 2 would become 2, then 4.
    if (own == node) return;
    own->setPosition(node->getPosition());
    own->setDockPoint(node->getDockPoint());
    own->setAnchorPoint(node->getAnchorPoint());
    own->setVisible(node->isVisible());
    own->setScaleX(node->getScaleX());
    own->setScaleY(node->getScaleY());
    delegateProperty(layer->action, VeskRelativeProps(), node);
    layer->action->startWithTarget(own);
}

// Fits a sequence to a node by rewriting its end values in place. The changes add up, so it must
// run only once for each pairing of sequence and node. It depends on the nesting that the casts
// below expect; another shape ends the walk early.
void VfxDelegate::delegateProperty(engine::FiniteTimeAction* sequence, const VeskRelativeProps& props,
                                   engine::Node* node) {
    if (!sequence || !node) return;
    const engine::Point position = node->getPosition();
    const engine::Point anchor = node->getAnchorPoint();
    const float scaleX = node->getScaleX(), scaleY = node->getScaleY();
    const bool visible = node->isVisible();
    // For a relative curve, a node at (120, 80) with the reference (100, 100) gives an offset of
    // (20, -20), so a keyframe at (5, 5) moves to (25, -15).
    const engine::Point offset = props.relative
                                     ? engine::Point(position.x - props.referenceX, position.y - props.referenceY)
                                     : engine::Point();
    // From the last keyframe group back to the first keyframe's properties; bounded by the sequence's depth.
    engine::FiniteTimeAction* rest = sequence;
    while (auto* chain = dynamic_cast<engine::Sequence*>(rest)) {
        auto* group = dynamic_cast<engine::Spawn*>(chain->getSecondAction());
        if (!group) return;
        // A group ending in a ScaleTo belongs to a later keyframe; its move sits one level further
        // in. An end scale of 1.5 on a node scaled by 2 becomes 3.
        if (auto* scale = dynamic_cast<engine::ScaleTo*>(group->getSecondAction())) {
            scale->setEndScaleX(scale->getEndScaleX() * scaleX);
            scale->setEndScaleY(scale->getEndScaleY() * scaleY);
            if (auto* head = dynamic_cast<engine::Spawn*>(group->getFirstAction())) {
                if (auto* move = dynamic_cast<engine::MoveTo*>(head->getSecondAction())) {
                    const engine::Point end = move->getEndPosition();
                    move->setEndPosition(engine::Point(end.x + offset.x, end.y + offset.y));
                }
            }
            rest = chain->getFirstAction();
            continue;
        }
        // No ScaleTo means the walk has reached the first keyframe, which sets its values
        // directly; the loop ends after it.
        if (auto* first = dynamic_cast<SetPropsAction*>(group->getFirstAction())) {
            first->setScaleX(first->getScaleX() * scaleX);
            first->setScaleY(first->getScaleY() * scaleY);
            const engine::Point at = first->getPosition();
            first->setPosition(engine::Point(at.x + offset.x, at.y + offset.y));
            // An absolute curve keeps the anchor authored in its layer.
            if (props.relative) first->setAnchorPoint(anchor);
            // A node hidden by its owner must not be revealed just because its curve starts.
            if (!visible)
                if (auto* show = dynamic_cast<engine::Show*>(group->getSecondAction())) show->setEnable(false);
        }
        return;
    }
}

// Names and layers that refer to the child are dropped before the base class removes it, as that
// may destroy the node and leave stale pointers behind. A layer is found by its node or by its
// wrapper.
void VfxDelegate::removeChild(engine::Node* child, bool cleanup) {
    if (!child) return;
    m_named.erase(std::remove_if(m_named.begin(), m_named.end(),
                                 [&](const std::pair<std::string, engine::Node*>& named) { return named.second == child; }),
                  m_named.end());
    // Walks backwards, since erasing an entry shifts only those already visited.
    for (size_t i = m_layers.size(); i-- > 0;) {
        Layer& layer = m_layers[i];
        if (layer.node != child && layer.wrapper != child) continue;
        Layer dropped = layer;
        m_layers.erase(m_layers.begin() + static_cast<std::ptrdiff_t>(i));
        releaseLayer(dropped);
    }
    Node::removeChild(child, cleanup);
}

void VfxDelegate::removeAllChildrenWithCleanup(bool cleanup) {
    // The driven nodes go first, with their layers and curves; the base class then removes the
    // children that are left.
    clear(kClearDrivenNodes);
    m_named.clear();
    Node::removeAllChildrenWithCleanup(cleanup);
}

void VfxDelegate::clear(int mode) {
    // Removing children can drop the last outside reference to this object, so it holds itself
    // until the function is done.
    engine::RefHold keep(this);
    stopTimeline();
    releaseCurves();
    // Removing a layer's node comes back through removeChild; the list is taken first so that it sees none.
    std::vector<Layer> layers;
    layers.swap(m_layers);
    for (Layer& layer : layers) {
        // The caller's own nodes stay in the tree unless the mode asks for their removal; nodes
        // made by loadLayer always go.
        if (layer.kind == kVfxGivenNode) {
            if (mode == kClearDrivenNodes) removeChild(layer.node, true);
        } else {
            removeChild(layer.wrapper ? layer.wrapper : layer.node, true);
        }
    }
    // removeChild found m_layers empty and released none of these, so each layer is released here,
    // exactly once.
    for (Layer& layer : layers) releaseLayer(layer);
    forgetTimeline();
}

void VfxDelegate::reserveRelease() {
    for (Layer& layer : m_layers) {
        if (layer.wrapper) layer.wrapper->setVisible(false);
        if (layer.particles) layer.particles->setIsEmitterEnabled(false);
        // A given node is not hidden. Stepping by the full length takes its sequence past the end
        // from any point, so the node comes to rest in its final state.
        if (layer.kind == kVfxGivenNode) layer.action->step(m_totalDuration);
    }
    m_releasing = true;
}

// Given nodes have neither a wrapper nor a source position of their own here, so they stay where
// their curve puts them.
void VfxDelegate::setSourcePosition(float x, float y) {
    m_sourcePosition = engine::Point(x, y);
    for (Layer& layer : m_layers) {
        if (layer.wrapper) layer.wrapper->setPosition(m_sourcePosition);
        if (layer.particles) layer.particles->setAbsSourcePosition(m_sourcePosition);
    }
}

}  // namespace effects
