// VeskObjectSystem: the object catalogue. Per-category layer indices assigned on first use, the caches of
// object parts and motions, the registry of packed atlases shared by objects with the same parts, and the
// index table of object draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ref.h"
#include "render/character/layer_quad.h"   // LayerQuad, UVQuad, QuadIndexTable
#include "render/character/motion_info.h"  // MotionInfo

namespace engine {
class Image;
class Texture2D;
}  // namespace engine

namespace render {

// A part image of objects with the quads of its layers. The quads are keyed by layer index within the
// category the part was first loaded for; their texture coordinates are pixels of the part image itself
// until an object packs them into its atlas.
class VeskObjectPart : public engine::Ref {
public:
    // New part holding image (retained), reference count 1, not autoreleased: the catalogue's cache owns it.
    static VeskObjectPart* create(engine::Image* image);

    engine::Image* getImage() const { return m_image; }
    const std::unordered_map<int32_t, LayerQuad>& getQuads() const { return m_quads; }
    // Enters quad under index unless the part has one for it already (the first one wins).
    void addQuad(int32_t index, const LayerQuad& quad) { m_quads.emplace(index, quad); }

private:
    explicit VeskObjectPart(engine::Image* image);
    ~VeskObjectPart() override;

    engine::Image* m_image;
    std::unordered_map<int32_t, LayerQuad> m_quads;
};

// Atlas texture coordinates per layer index; empty entries for layers the parts do not have.
using UVList = std::vector<std::optional<UVQuad>>;

// A registered atlas. The registry holds one reference to the texture; the UV list is shared with the
// objects drawing from it, so clearing the registry never leaves an object with a dangling list.
struct VeskObjectAtlas {
    engine::Texture2D* texture = nullptr;
    std::shared_ptr<const UVList> uvList;
};

class VeskObjectSystem {
public:
    // The catalogue, created on first use and kept for the whole process.
    static VeskObjectSystem* sharedSystem();

    // The part "charAtlas/<name>.png", loaded and cached on first request (for whichever category asks
    // first: the cache is keyed by name only). nullptr, caching nothing, when the image cannot be decoded.
    VeskObjectPart* getVeskObjectPart(int category, const std::string& name);
    // A new motion (count 1) parsed from dance-info bytes, its layer names resolved in category.
    MotionInfo* readDanceInfo(int category, const unsigned char* bytes, size_t length);
    // The motion "ani/<name>", loaded and cached on first request (keyed by name only); nullptr, caching
    // nothing, when the file cannot be read.
    MotionInfo* getDanceInfo(int category, const std::string& name);

    // Index of name in category, the next free one (0, 1, 2, ... in order of first use) when it is new.
    int32_t getLayerIdx(int category, const std::string& name);
    // Number of layer names category has; 0 for a category never used.
    int getLayerSize(int category) const;
    // Index of "set_region" / "shadow" in category, or -1 when the category has no such layer.
    int32_t getRegionPivotLayerIndex(int category) const;
    int32_t getShadowLayerIndex(int category) const;

    // The atlas registered for partsString; an empty record when there is none.
    VeskObjectAtlas getVeskObjectAtlas(const std::string& partsString) const;
    // Registers (retaining the texture) unless partsString is registered already; false, changing nothing,
    // in that case and for a null texture or list.
    bool setVeskObjectAtlas(const std::string& partsString, engine::Texture2D* texture,
                            std::shared_ptr<const UVList> uvList);
    // Gives back every registered texture and forgets every entry (the graphics context is being lost).
    void clearVeskObjectAtlas();
    size_t atlasCount() const { return m_atlases.size(); }

    // Drops the parts, motions and atlases that only the catalogue holds.
    void removeUnusedParts();

    const QuadIndexTable& indexTable() const { return m_indices; }
    // The index table as an opaque pointer, for scripts.
    void* GetIndexBuffer() { return m_indices.indices; }

private:
    VeskObjectSystem();
    ~VeskObjectSystem() = delete;  // lives for the whole process: no engine object is released at exit

    VeskObjectPart* loadPart(int category, const std::string& name);

    std::unordered_map<std::string, VeskObjectPart*> m_parts;  // one reference each
    std::unordered_map<std::string, MotionInfo*> m_motions;    // one reference each
    std::unordered_map<std::string, VeskObjectAtlas> m_atlases;
    QuadIndexTable m_indices;
    std::unordered_map<int, std::unordered_map<std::string, int32_t>> m_layerIndices;
    std::unordered_map<int, int32_t> m_regionPivot;
    std::unordered_map<int, int32_t> m_shadowLayer;
};

}  // namespace render
