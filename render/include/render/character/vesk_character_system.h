// VeskCharacterSystem: the character catalogue. The fixed table of character layers, the cached part images
// (VeskCharacterPart) and motions, the food sheet and tray image, and the index table of every character draw.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/geometry.h"
#include "engine/ref.h"
#include "render/character/layer_quad.h"
#include "render/character/motion_info.h"

namespace engine {
class Image;
class Sprite;
}  // namespace engine

namespace render {

// A food image in the food sheet, in sheet pixels with y down; the anchor is measured from the rect's
// top-left corner.
struct FoodImageInfo {
    float anchorX = 0;
    float anchorY = 0;
    engine::Rect rect;
};

// A decoded character part image with its layer quads. Quads are never erased once added, so pointers to
// them stay valid for the life of the part (character nodes point at them).
class VeskCharacterPart : public engine::Ref {
public:
    // An empty part (empty image, no quads), reference count 1, not autoreleased.
    static VeskCharacterPart* create();
    // A part of the decoded image (retained), reference count 1, not autoreleased.
    static VeskCharacterPart* createWithImage(engine::Image* image);

    // Never null; empty (zero size) when the part image was missing or undecodable.
    engine::Image* getImage() const { return m_image; }
    const std::map<int32_t, LayerQuad>& getQuads() const { return m_quads; }
    // The quad of a layer id, or null.
    const LayerQuad* quadForLayer(int32_t layerId) const;
    // Adds the quad unless the part has one for the id already; returns the quad kept for the id.
    const LayerQuad* addQuad(int32_t layerId, const LayerQuad& quad);
    // Adds or replaces the quad of the id (in place, so pointers to it see the new values).
    const LayerQuad* setQuad(int32_t layerId, const LayerQuad& quad);

private:
    VeskCharacterPart() = default;
    ~VeskCharacterPart() override;

    engine::Image* m_image = nullptr;  // retained
    std::map<int32_t, LayerQuad> m_quads;
};

class VeskCharacterSystem {
public:
    // The 182 layers of the fixed layer table; part metadata refers to layers by these indices.
    static constexpr int kLayerCount = 182;
    // Character atlases are this many pixels square; layer texture coordinates are atlas pixels / 512.
    static constexpr int kAtlasSize = 512;
    // The category of the effect part, whose layers are centred on their origin and scaled.
    static constexpr int kEffectCategory = 5;

    // Made on first use; lives for the process unless destroyInstance ends it.
    static VeskCharacterSystem* sharedSystem();
    // Releases every cached part and motion reference and the food and tray sprites; the next sharedSystem()
    // starts a new, empty catalogue. Characters keep the parts they retain.
    static void destroyInstance();

    int getLayerSize() const { return kLayerCount; }
    // 0 for a name not known; adds nothing.
    int getLayerIdFromName(const std::string& name) const;
    // The table's name of a layer id ("" outside the table).
    static const std::string& getLayerName(int layerId);
    // (sx, sy) scale of an effect layer's width and height.
    static engine::Point getEffectScale(int layerId);

    // The cached part of name, loading "charAtlas/<name>.png" on first use (whatever the category of later
    // calls). Never null: a missing image gives a cached empty part.
    VeskCharacterPart* getVeskCharacterPart(int category, const std::string& name);

    // Parses dance-info bytes into a new motion (count 1) with names resolved through the layer table.
    MotionInfo* readDanceInfo(const unsigned char* bytes, size_t length);
    // The cached motion "ani/<name>", loaded on first use; an empty motion when the file is missing.
    MotionInfo* getDanceInfo(const std::string& name);

    // The shared food sprite (loading the food sheet on first use), showing name's rectangle when the sheet
    // knows name (info, when not null, then receives its entry); unchanged otherwise.
    engine::Sprite* getSharedFoodImage(const std::string& name, FoodImageInfo* info);
    // A new autoreleased sprite of the food, anchored at its anchor; null when the loaded sheet does not know
    // name. Does not load the sheet.
    engine::Sprite* getStandAloneFoodImage(const std::string& name);
    // A new autoreleased sprite of the tray inside "charAtlas/effect.png".
    engine::Sprite* getTrayImage();
    // Places the shared food sprite at the reserved food slot of the character atlas.
    void setFoodImagePos();

    // Releases and erases the parts, then the motions, that only the cache holds.
    void removeUnusedParts();

    // The 16-bit index table for QuadIndexTable::kMaxQuads quads.
    const uint16_t* getIndices() const { return m_indices.indices; }
    const QuadIndexTable& indexTable() const { return m_indices; }
    // The index table as an opaque pointer (script API).
    void* GetIndexBuffer() { return m_indices.indices; }

    // Cache contents, for diagnostics and tests.
    size_t partCount() const { return m_parts.size(); }
    size_t motionCount() const { return m_motions.size(); }
    bool isFoodSheetLoaded() const { return m_foodSprite != nullptr; }

private:
    VeskCharacterSystem();
    ~VeskCharacterSystem();
    VeskCharacterSystem(const VeskCharacterSystem&) = delete;
    VeskCharacterSystem& operator=(const VeskCharacterSystem&) = delete;

    void loadFoodSheet();
    int32_t resolveMotionLayer(const std::string& name);

    std::map<std::string, VeskCharacterPart*> m_parts;  // each holds the reference it was created with
    std::map<std::string, MotionInfo*> m_motions;       // likewise
    std::map<std::string, int> m_layerIds;
    engine::Sprite* m_foodSprite = nullptr;  // retained
    std::map<std::string, FoodImageInfo> m_foodInfos;
    engine::Sprite* m_traySprite = nullptr;  // retained
    QuadIndexTable m_indices;
};

}  // namespace render
