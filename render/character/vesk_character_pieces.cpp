// VeskCharacter's drawing into its atlas after composition: chair and other pieces, the food it holds, and the
// rebuild of every atlas after a lost graphics context.
#include "render/character/vesk_character.h"

#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "render/character/vesk_character_system.h"

namespace render {

namespace {

// Fixed places of pieces inside the effect image's reserved area, all at row VeskCharacter::kPieceRow.
struct PiecePlace {
    const char* name;
    int column;
    bool turned;  // rotated 90° clockwise
};

const PiecePlace kPiecePlaces[] = {
    {"chair/back1", 356, false},
    {"chair/back2", 368, false},
    {"chair/front", 356, true},
};
constexpr int kOtherPieceColumn = 256;

// The cup2 layer hangs the food 9 pixels above its bottom edge.
constexpr float kCup2AnchorFromBottom = 9;

PiecePlace piecePlace(const std::string& name) {
    for (const PiecePlace& place : kPiecePlaces) {
        if (name == place.name) return place;
    }
    return PiecePlace{nullptr, kOtherPieceColumn, false};
}

// A quad from (left, top) to (right, bottom) in design space whose vertex i is textured at atlas pixel tex[i].
LayerQuad atlasQuad(float left, float top, float right, float bottom, const engine::Point (&tex)[4]) {
    const float atlas = static_cast<float>(VeskCharacterSystem::kAtlasSize);
    LayerQuad quad;
    quad.v[0] = {left, top, tex[0].x / atlas, tex[0].y / atlas};
    quad.v[1] = {right, top, tex[1].x / atlas, tex[1].y / atlas};
    quad.v[2] = {left, bottom, tex[2].x / atlas, tex[2].y / atlas};
    quad.v[3] = {right, bottom, tex[3].x / atlas, tex[3].y / atlas};
    return quad;
}

// A food layer quad: the food's rect size around its anchor, textured from where the food sits in the atlas.
LayerQuad foodQuad(const engine::Point& atlasPos, float w, float h, float anchorX, float anchorY) {
    const engine::Point tex[4] = {atlasPos, atlasPos + engine::Point(w, 0), atlasPos + engine::Point(0, h),
                                  atlasPos + engine::Point(w, h)};
    return atlasQuad(-anchorX, -anchorY, w - anchorX, h - anchorY, tex);
}

}  // namespace

void VeskCharacter::setPieceLayerQuad(int layerId, const LayerQuad& quad, bool replace) {
    VeskCharacterPart* part = m_slots[kPieceSlot];
    const LayerQuad* kept = replace ? part->setQuad(layerId, quad) : part->addQuad(layerId, quad);
    if (layerId >= 0 && static_cast<size_t>(layerId) < m_layerQuads.size()) {
        m_layerQuads[static_cast<size_t>(layerId)] = kept;
    }
}

void VeskCharacter::setImgPiece(const std::string& name, const std::string& texturePath, int x, int y) {
    engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(texturePath);
    if (!texture) return;
    const float w = texture->getContentSize().width, h = texture->getContentSize().height;
    const PiecePlace place = piecePlace(name);
    mergeTexture(texture, place.column, kPieceRow, place.turned);
    // The first call's quad (and its size) stays; later calls only redraw the texture. The latest texture is
    // remembered, so that recreateAtlas draws the piece that was shown rather than the first one.
    const auto known = m_pieces.find(name);
    if (known != m_pieces.end()) {
        known->second.texturePath = texturePath;
        return;
    }

    const float column = static_cast<float>(place.column), row = static_cast<float>(kPieceRow);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    LayerQuad quad;
    if (place.turned) {
        const engine::Point tex[4] = {{column, row + w}, {column, row}, {column + h, row + w}, {column + h, row}};
        quad = atlasQuad(-fx, -fy, w - fx, h - fy, tex);
    } else {
        const engine::Point tex[4] = {{column, row}, {column + w, row}, {column, row + h}, {column + w, row + h}};
        quad = atlasQuad(-fx, -fy, w - fx, h - fy, tex);
    }
    setPieceLayerQuad(VeskCharacterSystem::sharedSystem()->getLayerIdFromName(name), quad, false);
    m_pieces[name] = ImgPiece{texturePath, x, y};
}

engine::Sprite* VeskCharacter::setFoodImg(const std::string& name, bool force) {
    if (name == m_foodName && !force) return nullptr;
    VeskCharacterSystem* system = VeskCharacterSystem::sharedSystem();
    FoodImageInfo info;
    engine::Sprite* sprite = system->getSharedFoodImage(name, &info);
    const engine::Point atlasPos = sprite->getPosition();
    if (m_foodName.empty() || force) {
        renderToAtlas(sprite);
    } else {
        // Clears the previous food, which may be larger than this one.
        renderToAtlas(sprite, engine::Rect(atlasPos.x, atlasPos.y, kFoodEraseSize, kFoodEraseSize));
    }
    if (!force) {
        // A name the sheet does not know leaves info zero: the cup layers get no size and disappear.
        const float w = info.rect.size.width, h = info.rect.size.height;
        setPieceLayerQuad(system->getLayerIdFromName("replace/cup"),
                          foodQuad(atlasPos, w, h, info.anchorX, info.anchorY), true);
        setPieceLayerQuad(system->getLayerIdFromName("replace/cup2"),
                          foodQuad(atlasPos, w, h, info.anchorX, h - kCup2AnchorFromBottom), true);
    }
    m_foodName = name;
    return system->getStandAloneFoodImage(name);
}

void VeskCharacter::recreateAtlas() {
    if (!createAtlas()) return;
    // One pass for every piece and the food. When it cannot be opened nothing could be drawn, and the quads
    // are all in place already.
    if (!prepareRenderToTexture()) return;
    for (const auto& entry : m_pieces) {
        setImgPiece(entry.first, entry.second.texturePath, entry.second.x, entry.second.y);
    }
    if (!m_foodName.empty()) setFoodImg(m_foodName, true);
    endRenderToTexture();
}

void VeskCharacter::recreateAllAtlas() {
    // A copy: nothing here should create or free characters, but the walk must not depend on it.
    const std::vector<VeskCharacter*> characters = liveCharacters();
    for (VeskCharacter* character : characters) {
        // Slots 0-5 not all set yet: the scripts have not composed this character.
        if (character->hasAllSlots(kEffectSlot + 1)) character->recreateAtlas();
    }
}

}  // namespace render
