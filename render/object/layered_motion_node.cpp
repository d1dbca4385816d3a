// LayeredMotionNode: the motion clock with pause, hold and jumps, the box of the shown layers, drawing with
// tint, opacity and silhouette, and hit tests.
#include "render/object/layered_motion_node.h"

#include <cmath>

#include "engine/gl.h"
#include "engine/texture.h"

namespace render {

namespace {

// Bounds start from these extremes; a frame that counts no layer keeps them (size 0 at (-1e7, -1e7)).
constexpr float kBoundsExtreme = 10000000.0f;
// Opacities above this draw fully opaque.
constexpr uint8_t kOpaqueThreshold = 249;
// Quads of one frame before the list has to grow.
constexpr size_t kReservedQuads = 28;

}  // namespace

std::vector<std::string> LayeredMotionNode::splitPartsString(const std::string& partsString) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = partsString.find(',', start);
        items.push_back(partsString.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

LayeredMotionNode::LayeredMotionNode() { m_quads.reserve(kReservedQuads); }

LayeredMotionNode::~LayeredMotionNode() { engine::releaseAndClear(m_motion); }

void LayeredMotionNode::update(float dt) {
    if (!m_paused && m_hold == 0) m_elapsed += dt;
}

void LayeredMotionNode::setMotion(const std::string& name) {
    if (name == m_motionName) return;
    engine::releaseAndClear(m_motion);
    m_motion = findMotion(name);
    if (m_motion) m_motion->retain();
    m_motionName = name;
    m_elapsed = 0;
    if (m_motion) {
        // A running node only takes the box of frame 0 here; a paused one also builds its quads.
        updateFrame(-1, !m_paused);
        m_frame = -1;
        m_hold = 1;
    }
}

int LayeredMotionNode::getMotionPlayedCount() const {
    if (!m_motion) return 0;
    return MotionClock::playedCount(MotionClock::framePosition(m_elapsed, m_animSpeed), m_motion->frameCount());
}

void LayeredMotionNode::setPaused(bool paused, bool reset) {
    if (paused == m_paused) return;
    m_paused = paused;
    if (paused) {
        unscheduleUpdate();
    } else {
        scheduleUpdate();
    }
    if (reset) {
        updateFrame(-1, false);
        m_elapsed = 0;
        m_frame = -1;
        m_hold = 1;
    }
}

void LayeredMotionNode::setFrame(int f) {
    if (f < 0 || !m_motion || m_motion->frameCount() == 0) return;
    m_hold = 1;
    f = static_cast<int>(static_cast<size_t>(f) % m_motion->frameCount());
    m_frame = f;
    updateFrame(f, false);
    // A speed of zero or below has no time for the frame: the clock is set as for speed 1.
    const float speed = m_animSpeed > 0 ? m_animSpeed : 1.0f;
    m_elapsed = static_cast<float>(f) / static_cast<float>(MotionClock::kFramesPerSecond) / speed;
    // f / 24 / s times s times 24 can round to just below f, and the next draw would then step back one
    // frame: take the next larger times until the clock shows f.
    for (int step = 0; step < 8 && MotionClock::framePosition(m_elapsed, speed) < f; ++step) {
        m_elapsed = std::nextafter(m_elapsed, HUGE_VALF);
    }
}

void LayeredMotionNode::setFlip(bool flip) {
    const float x = std::fabs(getScaleX());
    setScaleX(flip ? -x : x);
}

void LayeredMotionNode::updateFrame(int frameIndex, bool boundsOnly) {
    if (!m_motion || !hasLayerQuads() || m_motion->frameCount() == 0) return;
    const size_t index = frameIndex < 0 ? 0 : static_cast<size_t>(frameIndex);
    // Scripts may ask for any frame: one past the end has nothing to read.
    if (index >= m_motion->frameCount()) return;
    const MotionFrame& frame = m_motion->frames()[index];
    if (!boundsOnly) m_quads.clear();

    const int32_t region = m_notUseRegionLayer ? -1 : regionPivotLayer();
    const int32_t excluded = m_notIncludeShadowLayer ? shadowLayer() : -1;
    engine::Point high(-kBoundsExtreme, -kBoundsExtreme), low(kBoundsExtreme, kBoundsExtreme);
    bool regionSeen = false;
    for (const MotionPlacement& placement : frame) {
        const int32_t layer = placement.layer;
        LayerQuad source;
        if (!layerQuad(layer, source)) continue;
        const LayerQuad quad = placeLayerQuad(source, placement.matrix);
        if (layer == region) {
            // From the region layer on, it alone decides the box.
            regionSeen = true;
            high = low = engine::Point(quad.v[0].x, quad.v[0].y);
        }
        if (layer == region || (!regionSeen && layer != excluded)) {
            for (const QuadVertex& vertex : quad.v) {
                high = engine::Point(std::max(high.x, vertex.x), std::max(high.y, vertex.y));
                low = engine::Point(std::min(low.x, vertex.x), std::min(low.y, vertex.y));
            }
        }
        if (!boundsOnly) m_quads.push_back(quad);
    }
    const engine::Point origin(std::min(high.x, low.x), std::min(high.y, low.y));
    setContentSize(engine::Size(high.x - origin.x, high.y - origin.y));
    m_boundsOrigin = origin;
}

void LayeredMotionNode::draw() {
    if (!m_motion || m_motion->frameCount() == 0) return;
    // A reset holds the clock for two draws: 1 becomes 2 at the first, 2 becomes 0 at the second.
    if (m_hold == 2) {
        m_hold = 0;
    } else if (m_hold == 1) {
        m_hold = 2;
    }
    if (!m_paused) {
        const int shown =
            MotionClock::frameShown(MotionClock::framePosition(m_elapsed, m_animSpeed), m_motion->frameCount());
        if (shown != m_frame) {
            m_frame = shown;
            updateFrame(shown, false);
        }
    }
    engine::Texture2D* texture = drawTexture();
    if (m_quads.empty() || !texture) return;
    // The silhouette darkens what lies behind the node by the node's alpha.
    if (m_silhouette) glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
    // Layers beyond the index table's kMaxQuads quads are not drawn.
    const float r = m_color.r / 255.0f, g = m_color.g / 255.0f, b = m_color.b / 255.0f;
    if (m_opacity > kOpaqueThreshold) {
        drawLayerQuads(texture->getName(), m_quads.data(), m_quads.size(), drawIndexTable(), r, g, b, 1.0f);
    } else {
        const float a = m_opacity / 255.0f;
        drawLayerQuads(texture->getName(), m_quads.data(), m_quads.size(), drawIndexTable(), a * r, a * g, a * b, a);
    }
    if (m_silhouette || resetsBlendAfterEveryDraw()) {
        glBlendFunc(engine::kBlendPremultiplied.src, engine::kBlendPremultiplied.dst);
    }
}

bool LayeredMotionNode::hitTest(const engine::Point& worldPoint) const {
    const engine::Point p = convertToNodeSpace(worldPoint);
    const engine::Rect box(m_boundsOrigin.x, m_boundsOrigin.y, getContentSize().width, getContentSize().height);
    if (!box.containsPoint(p)) return false;
    for (const LayerQuad& quad : m_quads) {
        if (quadContainsPoint(quad, p)) return true;
    }
    return false;
}

engine::Rect LayeredMotionNode::getBoundingBox() const {
    const engine::Rect box(m_boundsOrigin.x, m_boundsOrigin.y, getContentSize().width, getContentSize().height);
    return nodeToParentTransform().applyToRect(box);
}

}  // namespace render
