// VeskCharacterSystem: the layer table and effect scales, part and motion loading and caching, the food sheet
// and the tray image.
#include "render/character/vesk_character_system.h"

#include <vector>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/sprite.h"
#include "engine/texture_cache.h"
#include "image/png_metadata.h"

namespace render {

namespace {

// Part metadata and motions refer to layers by these indices, so the order is fixed.
const char* const kLayerNames[VeskCharacterSystem::kLayerCount] = {
    "",
    // Body set 1: 1-41.
    "1_arm_L_hand", "1_arm_L_hand1", "1_arm_L_hand3", "1_arm_L_lower", "1_arm_L_upper", "1_arm_R_hand",
    "1_arm_R_hand1", "1_arm_R_hand2", "1_arm_R_lower", "1_arm_R_upper", "1_body_pelvis", "1_body_upper",
    "1_face", "1_face_angry1", "1_face_angry2", "1_face_annoyed1", "1_face_annoyed2", "1_face_blink1",
    "1_face_blink2", "1_face_laugh1", "1_face_laugh2", "1_face_smile1", "1_face_smile2", "1_face_talk1",
    "1_face_wakeup1", "1_face_wakeup2", "1_face_wakeup3", "1_face_wakeup4", "1_hair_B", "1_hair_C", "1_hair_L",
    "1_hair_R", "1_hair_T", "1_head", "1_leg_L_foot", "1_leg_L_lower", "1_leg_L_upper", "1_leg_R_foot",
    "1_leg_R_lower", "1_leg_R_upper", "1_pants",
    // Body set 2: 42-81.
    "2_arm_L_hand", "2_arm_L_hand2", "2_arm_L_lower", "2_arm_L_upper", "2_arm_R_hand", "2_arm_R_lower",
    "2_arm_R_upper", "2_body_pelvis", "2_body_pelvis_sit", "2_body_upper", "2_face", "2_face_angry1",
    "2_face_angry2", "2_face_annoyed1", "2_face_annoyed2", "2_face_blink1", "2_face_blink2", "2_face_laugh1",
    "2_face_laugh2", "2_face_smile1", "2_face_smile2", "2_face_talk1", "2_face_wakeup1", "2_face_wakeup2",
    "2_face_wakeup3", "2_face_wakeup4", "2_hair_B", "2_hair_C", "2_hair_L", "2_hair_R", "2_hair_T", "2_head",
    "2_leg_L_foot", "2_leg_L_lower", "2_leg_L_upper", "2_leg_R_foot", "2_leg_R_lower", "2_leg_R_upper",
    "2_pants", "2_pants_sit",
    // Body set 3: 82-106.
    "3_arm_L_hand", "3_arm_L_hand1", "3_arm_L_lower", "3_arm_L_upper", "3_arm_R_hand", "3_arm_R_hand1",
    "3_arm_R_lower", "3_arm_R_upper", "3_body_pelvis", "3_body_pelvis_sit", "3_body_upper", "3_hair_B",
    "3_hair_C", "3_hair_L", "3_hair_R", "3_hair_T", "3_head", "3_leg_L_foot", "3_leg_L_lower", "3_leg_L_upper",
    "3_leg_R_foot", "3_leg_R_lower", "3_leg_R_upper", "3_pants", "3_pants_sit",
    // Body set 4: 107-129.
    "4_arm_L_hand", "4_arm_L_lower", "4_arm_L_upper", "4_arm_R_hand", "4_arm_R_lower", "4_arm_R_upper",
    "4_body_pelvis", "4_body_upper", "4_face", "4_hair_B", "4_hair_B_1", "4_hair_C", "4_hair_L", "4_hair_R",
    "4_hair_T", "4_head", "4_leg_L_foot", "4_leg_L_lower", "4_leg_L_upper", "4_leg_R_foot", "4_leg_R_lower",
    "4_leg_R_upper", "4_pants",
    // Body set 5: 130-150.
    "5_arm_L_hand", "5_arm_L_lower", "5_arm_L_upper", "5_arm_R_hand", "5_arm_R_lower", "5_arm_R_upper",
    "5_body_pelvis", "5_body_upper", "5_hair_B", "5_hair_C", "5_hair_L", "5_hair_R", "5_hair_T", "5_head",
    "5_leg_L_foot", "5_leg_L_lower", "5_leg_L_upper", "5_leg_R_foot", "5_leg_R_lower", "5_leg_R_upper",
    "5_pants",
    // Chair pieces: 151-153.
    "chair/back1", "chair/back2", "chair/front",
    // Effect layers: 154-176.
    "effect/Z", "effect/annoyed", "effect/cup", "effect/fork", "effect/fork1", "effect/heung", "effect/mop",
    "effect/notebook_back", "effect/notebook_front", "effect/question", "effect/rythem1", "effect/rythem2",
    "effect/smartphone", "effect/smartphone1", "effect/speechbubble", "effect/suggestion", "effect/tray",
    "effect/wowtext_1", "effect/wowtext_2", "effect/wowtext_3", "effect/shadow", "effect/reserved_Chair",
    "effect/reserved_Menu",
    // Food replacement layers: 177-178.
    "replace/cup", "replace/cup2",
    // Further effect layers: 179-181.
    "effect/star", "effect/mop1", "effect/mop2",
};

// The factors multiply a layer's width and height separately, so a layer can be stretched along
// one axis: "effect/mop2" is drawn 16 times as wide and at its own height.
struct EffectScale {
    const char* name;
    float sx, sy;
};

// Keyed by layer name, so every name must match its spelling in kLayerNames. Effect layers not
// listed, such as "effect/star", are drawn at scale 1.
const EffectScale kEffectScales[] = {
    {"effect/Z", 10.0f / 3, 10.0f / 3},
    {"effect/shadow", 10.0f / 3, 10.0f / 3},
    {"effect/heung", 2.5f, 2.5f},
    {"effect/speechbubble", 2.0f, 2.0f},
    {"effect/fork", 10.0f / 7, 10.0f / 7},
    {"effect/fork1", 10.0f / 7, 10.0f / 7},
    {"effect/notebook_back", 10.0f / 7, 10.0f / 7},
    {"effect/notebook_front", 10.0f / 7, 10.0f / 7},
    {"effect/annoyed", 10.0f / 7, 10.0f / 7},
    {"effect/suggestion", 4.0f / 3, 4.0f / 3},
    {"effect/mop2", 16.0f, 1.0f},
};

// Where the body parts place their layers relative to the character's origin (the feet, mid-width).
constexpr float kBodyOriginX = 75;
// Rows count downwards in part metadata, so a layer whose top edge is at y 80 starts at -20, above
// the origin. transformPlacement turns the axis round later.
constexpr float kBodyOriginY = 100;
// A character atlas line: layer id, x, y, w, h, u, v.
constexpr size_t kPartAtlasFields = 7;
// A food sheet line: name, anchor x, anchor y, x, y, w, h.
constexpr size_t kFoodAtlasFields = 7;

// Serves both as the file name to decode and as the key of the sheet's texture in the texture
// cache.
const char* const kFoodSheetPath = "charAtlas/food.png";
const char* const kEffectImagePath = "charAtlas/effect.png";
// VeskCharacter::init passes the same name to setParts, so characters and this system share one
// cached effect part.
const char* const kEffectPartName = "effect";

// Where the effect image sits in every character atlas.
constexpr float kEffectImageX = 256;
// Both offsets must equal the entry for kEffectSlot in kSlotPlaces (vesk_character.cpp).
// getTrayImage subtracts them to get from atlas pixels back to pixels of the effect image, and
// would cut out the wrong area if the two differed.
constexpr float kEffectImageY = 368;

VeskCharacterSystem* s_sharedSystem = nullptr;

// A decoded image (empty when the file is missing or undecodable), reference count 1.
engine::Image* loadImage(const std::string& name) {
    // The result of initWithFile is not checked, so the caller gets an image object even after a
    // failed load. The caller owns it and must release it.
    engine::Image* image = new engine::Image();
    image->initWithFile(engine::FileUtils::getInstance()->fullPathForFilename(name));
    return image;
}

float fieldFloat(const std::string& field) { return static_cast<float>(atlasFieldInt(field)); }

// Builds a layer's quad around the character's origin, y downwards. For a body part, x 60, y 80, w
// 30, h 40 gives corners (-15, -20) and (15, 20). An effect layer ignores x and y: a 60 by 30
// "effect/shadow" is scaled by 10/3 to 200 by 100 and centred, from (-100, -50) to (100, 50).
LayerQuad partLayerQuad(int category, int id, float x, float y, float w, float h, float u, float v) {
    float x0, y0, x1, y1;
    if (category == VeskCharacterSystem::kEffectCategory) {
        const engine::Point scale = VeskCharacterSystem::getEffectScale(id);
        x0 = -w * scale.x / 2;
        y0 = -h * scale.y / 2;
        x1 = x0 + w * scale.x;
        y1 = y0 + h * scale.y;
    } else {
        x0 = x - kBodyOriginX;
        y0 = y - kBodyOriginY;
        x1 = x0 + w;
        y1 = y0 + h;
    }
    // u and v are pixels in the composed atlas, not in the part's own image, and the texture area
    // uses the unscaled w and h, so effect scaling only enlarges the drawn quad.
    const float atlas = static_cast<float>(VeskCharacterSystem::kAtlasSize);
    const float left = u / atlas, top = v / atlas, right = (u + w) / atlas, bottom = (v + h) / atlas;
    LayerQuad quad;
    // The corner order is top left, top right, bottom left, bottom right. Other code relies on it:
    // setFoodImagePos reads corner 0, and getTrayImage takes corners 0 and 3 as opposite ends.
    quad.v[0] = {x0, y0, left, top};
    quad.v[1] = {x1, y0, right, top};
    quad.v[2] = {x0, y1, left, bottom};
    quad.v[3] = {x1, y1, right, bottom};
    return quad;
}

}  // namespace

// --- VeskCharacterPart ---

VeskCharacterPart* VeskCharacterPart::create() {
    engine::Image* image = new engine::Image();
    VeskCharacterPart* part = createWithImage(image);
    // The part has retained the image, so dropping the local reference leaves the part as its
    // owner.
    image->release();
    return part;
}

// The part takes its own reference, so the caller still has to release the one it holds. A null
// image is replaced through create(), which passes a real image back here, so the two calls cannot
// loop.
VeskCharacterPart* VeskCharacterPart::createWithImage(engine::Image* image) {
    if (!image) return create();
    VeskCharacterPart* part = new VeskCharacterPart();
    engine::assignRetained(part->m_image, image);
    return part;
}

VeskCharacterPart::~VeskCharacterPart() { engine::releaseAndClear(m_image); }

const LayerQuad* VeskCharacterPart::quadForLayer(int32_t layerId) const {
    const auto it = m_quads.find(layerId);
    return it == m_quads.end() ? nullptr : &it->second;
}

// The first quad entered for a layer stays, and a later call returns that one unchanged.
// Characters store the returned address in m_layerQuads, so entries must keep their place in
// memory while others are added.
const LayerQuad* VeskCharacterPart::addQuad(int32_t layerId, const LayerQuad& quad) {
    return &m_quads.emplace(layerId, quad).first->second;
}

// Overwrites the entry in place, so a pointer handed out earlier for this layer shows the new
// quad. setFoodImg needs this replacement because each food has its own size and anchor.
const LayerQuad* VeskCharacterPart::setQuad(int32_t layerId, const LayerQuad& quad) {
    LayerQuad& kept = m_quads[layerId];
    kept = quad;
    return &kept;
}

// --- VeskCharacterSystem ---

VeskCharacterSystem* VeskCharacterSystem::sharedSystem() {
    if (!s_sharedSystem) s_sharedSystem = new VeskCharacterSystem();
    return s_sharedSystem;
}

void VeskCharacterSystem::destroyInstance() {
    // Only the system's own references go. A character's parts and motion survive because it
    // retained them, and the next sharedSystem() call starts with empty caches.
    delete s_sharedSystem;
    s_sharedSystem = nullptr;
}

VeskCharacterSystem::VeskCharacterSystem() {
    // Part images ask for RGBA4444 pixels or say they are premultiplied through their text chunks.
    installPngMetadataHandler();
    // A layer's id is its index in kLayerNames. resolveMotionLayer later adds unknown names to
    // this same map with id 0.
    for (int id = 0; id < kLayerCount; ++id) m_layerIds.emplace(kLayerNames[id], id);
}

VeskCharacterSystem::~VeskCharacterSystem() {
    // Each cache entry owns the reference its object was created with, so it is released exactly
    // once here.
    for (auto& entry : m_parts) entry.second->release();
    for (auto& entry : m_motions) entry.second->release();
    engine::releaseAndClear(m_foodSprite);
    engine::releaseAndClear(m_traySprite);
}

// An unknown name gives 0 and, unlike in resolveMotionLayer, is not added to the map.
int VeskCharacterSystem::getLayerIdFromName(const std::string& name) const {
    const auto it = m_layerIds.find(name);
    return it == m_layerIds.end() ? 0 : it->second;
}

const std::string& VeskCharacterSystem::getLayerName(int layerId) {
    // Built once and kept, so the returned reference stays valid; an id outside the table gets the
    // shared empty string instead.
    static const std::vector<std::string> names(kLayerNames, kLayerNames + kLayerCount);
    static const std::string none;
    return layerId >= 0 && layerId < kLayerCount ? names[static_cast<size_t>(layerId)] : none;
}

engine::Point VeskCharacterSystem::getEffectScale(int layerId) {
    const std::string& name = getLayerName(layerId);
    for (const EffectScale& scale : kEffectScales) {
        if (name == scale.name) return engine::Point(scale.sx, scale.sy);
    }
    return engine::Point(1, 1);
}

// The result belongs to the cache, so a caller that keeps it must retain it, as setParts does. The
// cache is keyed by name alone and category matters only on the first load, so a name has to be
// used with one category.
VeskCharacterPart* VeskCharacterSystem::getVeskCharacterPart(int category, const std::string& name) {
    const auto cached = m_parts.find(name);
    if (cached != m_parts.end()) return cached->second;

    // A file that cannot be loaded still yields a part, which is cached like any other, so later
    // requests do not go back to the disk.
    engine::Image* image = loadImage("charAtlas/" + name + ".png");
    VeskCharacterPart* part = VeskCharacterPart::createWithImage(image);
    const PngMetadata metadata = readPngMetadata(*image);
    image->release();
    for (const std::vector<std::string>& fields : splitAtlasText(metadata.atlasText)) {
        // Short lines (the empty last line of a text ending in "\n" among them) have nothing to place.
        if (fields.size() < kPartAtlasFields) continue;
        const int id = atlasFieldInt(fields[0]);
        // An id outside the layer table names no layer a motion could refer to.
        if (id < 0 || id >= kLayerCount) continue;
        // When two lines name the same layer, addQuad keeps the first.
        part->addQuad(id, partLayerQuad(category, id, fieldFloat(fields[1]), fieldFloat(fields[2]),
                                        fieldFloat(fields[3]), fieldFloat(fields[4]), fieldFloat(fields[5]),
                                        fieldFloat(fields[6])));
    }
    // The map takes over the creation reference, which is why nothing is released here.
    m_parts.emplace(name, part);
    return part;
}

int32_t VeskCharacterSystem::resolveMotionLayer(const std::string& name) {
    // A name missing from the table is remembered with id 0, so it stays 0 however often it is looked up.
    return m_layerIds.emplace(name, 0).first->second;
}

MotionInfo* VeskCharacterSystem::readDanceInfo(const unsigned char* bytes, size_t length) {
    // The parser calls the resolver only while it runs and does not store it, so capturing this is
    // enough.
    return parseDanceInfo(bytes, length, [this](const std::string& name) { return resolveMotionLayer(name); });
}

MotionInfo* VeskCharacterSystem::getDanceInfo(const std::string& name) {
    const auto cached = m_motions.find(name);
    if (cached != m_motions.end()) return cached->second;
    std::vector<unsigned char> bytes;
    const std::string path = engine::FileUtils::getInstance()->fullPathForFilename("ani/" + name);
    // Passing false for gzipAware means the bytes are parsed as they are, even if they start with
    // the gzip magic. An unreadable file becomes a motion without frames, with which a character
    // draws only its shadow.
    MotionInfo* motion = readMotionFile(path, false, bytes) ? readDanceInfo(bytes.data(), bytes.size())
                                                            : MotionInfo::create();
    m_motions.emplace(name, motion);
    return motion;
}

// --- food and tray ---

void VeskCharacterSystem::loadFoodSheet() {
    // The image is held until the end because its metadata text is still needed after the texture
    // has been made from it.
    engine::Image* image = loadImage(kFoodSheetPath);
    engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(image, kFoodSheetPath);
    // Without a sheet the sprite has no texture and an empty rect: it draws nothing.
    m_foodSprite = texture ? engine::Sprite::createWithTexture(texture) : engine::Sprite::create();
    // This reference keeps the sprite for the life of the system; the destructor gives it back.
    m_foodSprite->retain();
    for (const std::vector<std::string>& fields : splitAtlasText(readPngMetadata(*image).atlasText)) {
        if (fields.size() < kFoodAtlasFields) continue;
        FoodImageInfo info;
        info.anchorX = fieldFloat(fields[1]);
        info.anchorY = fieldFloat(fields[2]);
        info.rect = engine::Rect(fieldFloat(fields[3]), fieldFloat(fields[4]), fieldFloat(fields[5]),
                                 fieldFloat(fields[6]));
        m_foodInfos.emplace(fields[0], info);  // the first line of a name counts
    }
    image->release();
    // Has to come after m_foodSprite is set, since setFoodImagePos does nothing without it.
    setFoodImagePos();
}

void VeskCharacterSystem::setFoodImagePos() {
    if (!m_foodSprite) return;
    // Loaded here when no character has loaded it yet, so the slot is known before the first food is drawn.
    const VeskCharacterPart* effect = getVeskCharacterPart(kEffectCategory, kEffectPartName);
    // Corner 0 is the slot's top left, and multiplying by the atlas size turns its texture
    // coordinates back into pixels. setFoodImg reads this position again to texture the cup layers
    // and to clear the previous food. Without the slot the sprite keeps its default position and
    // anchor.
    if (const LayerQuad* slot = effect->quadForLayer(getLayerIdFromName("effect/reserved_Menu"))) {
        const float atlas = static_cast<float>(kAtlasSize);
        m_foodSprite->setPosition(slot->v[0].u * atlas, slot->v[0].v * atlas);
        m_foodSprite->setAnchorPoint(engine::Point(0, 0));
    }
    // The atlas render target draws rows bottom-up.
    m_foodSprite->setFlipY(true);
}

// One sprite serves all foods, so its picture holds only until the next call. For an unknown name
// the sprite keeps its previous rect and info is not written, so the caller must pass info already
// initialised.
engine::Sprite* VeskCharacterSystem::getSharedFoodImage(const std::string& name, FoodImageInfo* info) {
    if (!m_foodSprite) loadFoodSheet();
    const auto it = m_foodInfos.find(name);
    if (it == m_foodInfos.end()) return m_foodSprite;
    m_foodSprite->setTextureRect(it->second.rect);
    if (info) *info = it->second;
    return m_foodSprite;
}

engine::Sprite* VeskCharacterSystem::getStandAloneFoodImage(const std::string& name) {
    const auto it = m_foodInfos.find(name);
    // The sheet is not loaded here: until getSharedFoodImage has run once the result is null,
    // which is why setFoodImg calls that first.
    if (it == m_foodInfos.end() || !m_foodSprite) return nullptr;
    const FoodImageInfo& info = it->second;
    engine::Sprite* sprite = engine::Sprite::createWithTexture(m_foodSprite->getTexture(), info.rect);
    // The anchor in the engine's normalised, y-up terms; a zero-sized rect keeps the sprite's default.
    if (info.rect.size.width != 0 && info.rect.size.height != 0) {
        // The sheet measures the anchor in pixels from the top left. For a 40 by 50 food with
        // anchor (20, 40) this gives (0.5, 0.2).
        sprite->setAnchorPoint(
            engine::Point(info.anchorX / info.rect.size.width, 1 - info.anchorY / info.rect.size.height));
    }
    return sprite;
}

engine::Sprite* VeskCharacterSystem::getTrayImage() {
    if (!m_traySprite) {
        // The effect part holds the decoded "charAtlas/effect.png" already.
        VeskCharacterPart* effect = getVeskCharacterPart(kEffectCategory, kEffectPartName);
        engine::Texture2D* texture =
            engine::TextureCache::getInstance()->addImage(effect->getImage(), kEffectImagePath);
        const LayerQuad* found = effect->quadForLayer(getLayerIdFromName("effect/tray"));
        // Without a tray layer the zero quad leads to a rect of no size.
        const LayerQuad tray = found ? *found : LayerQuad{};
        const float atlas = static_cast<float>(kAtlasSize);
        const float uA = tray.v[0].u, vA = tray.v[0].v, uB = tray.v[3].u, vB = tray.v[3].v;
        // The quad's atlas pixels are moved into the effect image: a tray from (300, 400) to (340,
        // 420) becomes the rect at (44, 32), 40 wide and 20 high.
        m_traySprite = engine::Sprite::createWithTexture(
            texture, engine::Rect(uA * atlas - kEffectImageX, vA * atlas - kEffectImageY, (uB - uA) * atlas,
                                  (vB - vA) * atlas));
        m_traySprite->retain();
    }
    // Each call makes a new sprite, so a caller can move or scale it without changing the kept
    // template.
    return engine::Sprite::createWithTexture(m_traySprite->getTexture(), m_traySprite->getTextureRect());
}

// Parts and motions that nobody retained may be freed here, so a bare pointer from
// getVeskCharacterPart or getDanceInfo must not be kept across this call. The food and tray
// sprites hold copies of the values they took from the effect part and do not need it to stay
// cached.
void VeskCharacterSystem::removeUnusedParts() {
    engine::releaseUnreferenced(m_parts);
    engine::releaseUnreferenced(m_motions);
}

}  // namespace render
