// VeskCharacter: construction and the live registry, part slots, atlas composition, motion playback, the
// per-frame quad build and indexed draw, and the hit test.
#include "render/character/vesk_character.h"

#include <algorithm>
#include <cmath>

#include "engine/gl.h"
#include "engine/image.h"
#include "engine/texture.h"
#include "render/character/live_node_list.h"
#include "render/character/vesk_character_system.h"

namespace render {

namespace {

struct AtlasPlace {
    int x, y;
};

// Where each slot's image is copied in the atlas (pixels from the top-left); the part images are authored
// for these places.
const AtlasPlace kSlotPlaces[VeskCharacter::kEffectSlot + 1] = {
    {384, 0}, {0, 256}, {0, 0}, {320, 0}, {256, 256}, {256, 368},
};

constexpr size_t kInitialQuadCapacity = 28;

// The hit rectangle in node space: x from -75 to 75, y from 0 to 200, edges included.
constexpr float kHitLeft = -75, kHitRight = 75, kHitBottom = 0, kHitTop = 200;

// The effect part's shadow quad as the first character found it; every character draws it under its layers.
LayerQuad s_shadowQuad = {};
bool s_shadowQuadTaken = false;

using LiveCharacters = LiveNodeList<VeskCharacter>;

}  // namespace

VeskCharacter* VeskCharacter::character(const engine::Point& position) {
    VeskCharacter* character = engine::createAutoreleased<VeskCharacter>();
    if (!character) return nullptr;
    character->setPosition(position);
    character->scheduleUpdate();
    return character;
}

VeskCharacter::VeskCharacter() { LiveCharacters::add(this); }

VeskCharacter::~VeskCharacter() {
    LiveCharacters::remove(this);
    m_atlasTarget.setTexture(nullptr);
    for (VeskCharacterPart*& part : m_slots) engine::releaseAndClear(part);
    engine::releaseAndClear(m_motion);
}

bool VeskCharacter::init() {
    if (!Node::init()) return false;
    VeskCharacterSystem* system = VeskCharacterSystem::sharedSystem();
    m_layerQuads.assign(static_cast<size_t>(system->getLayerSize()), nullptr);
    m_quads.reserve(kInitialQuadCapacity);
    setParts(kEffectSlot, "effect");
    m_slots[kPieceSlot] = VeskCharacterPart::create();
    if (!s_shadowQuadTaken) {
        // addQuad keeps the effect part's quad when it has one, else enters a zero quad.
        s_shadowQuad = *m_slots[kEffectSlot]->addQuad(system->getLayerIdFromName("effect/shadow"), LayerQuad{});
        s_shadowQuadTaken = true;
    }
    m_quads.push_back(s_shadowQuad);
    return true;
}

const std::vector<VeskCharacter*>& VeskCharacter::liveCharacters() { return LiveCharacters::all(); }

VeskCharacterPart* VeskCharacter::getSlotPart(int slot) const {
    return slot >= 0 && slot < kSlotCount ? m_slots[slot] : nullptr;
}

const LayerQuad* VeskCharacter::getLayerQuad(int layerId) const {
    return layerId >= 0 && static_cast<size_t>(layerId) < m_layerQuads.size() ? m_layerQuads[layerId] : nullptr;
}

bool VeskCharacter::hasAllSlots(int slotCount) const {
    return std::all_of(m_slots, m_slots + slotCount, [](const VeskCharacterPart* part) { return part != nullptr; });
}

// --- slots and atlas ---

bool VeskCharacter::setParts(int slot, const std::string& name) {
    // Slot 6 belongs to the node; any other index names no slot.
    if (slot < 0 || slot > kEffectSlot) return false;
    VeskCharacterPart* part = VeskCharacterSystem::sharedSystem()->getVeskCharacterPart(slot, name);
    if (part == m_slots[slot]) return true;
    engine::assignRetained(m_slots[slot], part);
    if (hasAllSlots(kBodySlotCount)) rebuildLayerQuads();
    return true;
}

void VeskCharacter::rebuildLayerQuads() {
    std::fill(m_layerQuads.begin(), m_layerQuads.end(), nullptr);
    for (const VeskCharacterPart* part : m_slots) {
        if (!part) continue;
        for (const auto& entry : part->getQuads()) {
            if (entry.first >= 0 && static_cast<size_t>(entry.first) < m_layerQuads.size()) {
                m_layerQuads[static_cast<size_t>(entry.first)] = &entry.second;
            }
        }
    }
}

bool VeskCharacter::createAtlas() {
    // An empty slot has no image to place.
    if (!hasAllSlots(kEffectSlot + 1)) return false;
    m_atlasTarget.setTexture(nullptr);
    const int size = VeskCharacterSystem::kAtlasSize;
    engine::Image* image = new engine::Image();
    if (image->initWithSize(size, size, m_slots[0]->getImage()->getPixelFormat())) {
        // Later copies overwrite earlier ones where they overlap. An empty image or one of another pixel
        // size contributes no pixels.
        for (int slot = 0; slot <= kEffectSlot; ++slot) {
            image->copyFrom(*m_slots[slot]->getImage(), kSlotPlaces[slot].x, kSlotPlaces[slot].y);
        }
        engine::Texture2D* atlas = new engine::Texture2D();
        // The image's own format, whatever the process-wide default texture format is.
        if (atlas->initWithImage(image, image->getPixelFormat())) m_atlasTarget.setTexture(atlas);
        atlas->release();
    }
    image->release();
    m_builtFrame = -1;
    return getAtlas() != nullptr;
}

void VeskCharacter::removeAtlasTexture() { m_atlasTarget.setTexture(nullptr); }

void VeskCharacter::removeAllAtlasTextures() {
    for (VeskCharacter* character : LiveCharacters::all()) character->removeAtlasTexture();
}

// --- motion ---

void VeskCharacter::setMotion(const std::string& name) {
    if (name == m_motionName) return;
    engine::assignRetained(m_motion, VeskCharacterSystem::sharedSystem()->getDanceInfo(name));
    m_motionName = name;
    m_elapsed = 0;
    m_builtFrame = -1;
}

void VeskCharacter::setFlip(bool flip) {
    const float scale = std::fabs(getScaleX());
    setScaleX(flip ? -scale : scale);
}

int VeskCharacter::getMotionPlayedCount() const {
    if (!m_motion) return 0;
    return MotionClock::playedCount(MotionClock::framePosition(m_elapsed, m_animSpeed), m_motion->frameCount());
}

void VeskCharacter::update(float dt) { m_elapsed += dt; }

// --- drawing ---

void VeskCharacter::buildFrameQuads(int frame) {
    m_builtFrame = frame;
    if (m_quads.empty()) m_quads.push_back(LayerQuad{});
    m_quads.resize(1);
    // A motion without frames shows only the shadow.
    if (static_cast<size_t>(frame) >= m_motion->frameCount()) return;
    for (const MotionPlacement& placement : m_motion->frames()[static_cast<size_t>(frame)]) {
        // The index table covers the shadow and 99 layers; further placements are not drawn.
        if (m_quads.size() >= static_cast<size_t>(QuadIndexTable::kMaxQuads)) break;
        const LayerQuad* quadTemplate = getLayerQuad(placement.layer);
        if (!quadTemplate) continue;
        m_quads.push_back(placeLayerQuad(*quadTemplate, placement.matrix));
    }
}

void VeskCharacter::draw() {
    engine::Texture2D* atlas = getAtlas();
    // Without an atlas (not yet composed, or dropped with a lost context) there is nothing to draw from.
    if (!m_motion || !atlas) return;
    const int frame =
        MotionClock::frameShown(MotionClock::framePosition(m_elapsed, m_animSpeed), m_motion->frameCount());
    if (frame != m_builtFrame) buildFrameQuads(frame);

    drawLayerQuads(atlas->getName(), m_quads.data(), m_quads.size(), VeskCharacterSystem::sharedSystem()->indexTable(),
                   1, 1, 1, 1);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

bool VeskCharacter::hitTest(const engine::Point& worldPoint) const {
    const engine::Point p = convertToNodeSpace(worldPoint);
    if (!(p.x >= kHitLeft && p.x <= kHitRight && p.y >= kHitBottom && p.y <= kHitTop)) return false;
    return std::any_of(m_quads.begin(), m_quads.end(),
                       [&p](const LayerQuad& quad) { return quadContainsPoint(quad, p); });
}

}  // namespace render
