// VeskSimpleObjectSystem: the simple-object catalogue. Images whose layers and layer variants were packed into
// one PNG by the content pipeline (VeskSimpleObjectInfo), one layer-index space for every simple object, the
// motion cache and the index table of simple-object draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/ref.h"
#include "render/character/layer_quad.h"   // LayerQuad, QuadIndexTable
#include "render/character/motion_info.h"  // MotionInfo, LayerNameResolver

namespace engine {
class Texture2D;
}  // namespace engine

namespace render {

// A layer variant's place among an image's quads: layer index · totalParts + variant. 64 bits wide, so no
// layer count or totalParts overflows it.
using ImageIndex = int64_t;

// What reading a parts map found; the catalogue logs it.
struct PartsMapReading {
    std::string parseError;      // the parser's message when the text is no JSON; nothing was read then
    bool rootNotObject = false;  // valid JSON but not an object: nothing was read
    size_t skipped = 0;          // members or entries left out as malformed or out of range
};

// A packed simple-object image: its texture, the layers it has a rectangle for, the quads of every layer
// variant, and per part number the variant each layer takes (from the image's parts map).
class VeskSimpleObjectInfo : public engine::Ref {
public:
    // New info holding texture (retained; may be null for reading texts alone), reference count 1, not
    // autoreleased: the catalogue's cache owns it.
    static VeskSimpleObjectInfo* create(engine::Texture2D* texture);

    engine::Texture2D* getTexture() const { return m_texture; }
    // Every layer the image has at least one rectangle for, ascending.
    const std::set<int32_t>& getLayers() const { return m_layers; }
    // Positions in design space, texture coordinates in the texture (0 to 1).
    const std::unordered_map<ImageIndex, LayerQuad>& getQuads() const { return m_quads; }
    const LayerQuad* quadForImage(ImageIndex image) const;
    // Whether the image was loaded with variants, so that its parts map was read.
    bool hasPartMaps() const { return m_hasPartMaps; }
    // The image index the parts map gives layer for part; none when the map has no such entry (or the image
    // was loaded without variants).
    std::optional<ImageIndex> partImage(int part, int32_t layer) const;

    // Reads the atlas text ("name,x,y,w,h,u,v" lines) of a texture of textureWidth x textureHeight pixels.
    // withVariants: a name's part after its last "_" is the variant (its leading decimal number, 0 when it
    // has none) and the part before it the layer name; a name without "_" is the layer name with its leading
    // number as variant. Without: the whole name is the layer and the variant 0. The first quad of an image
    // index wins. Lines whose variant lies outside 0..totalParts-1 are left out (their image index would be
    // another layer's); returns how many.
    size_t readAtlasText(const std::string& text, bool withVariants, int totalParts, float textureWidth,
                         float textureHeight, const LayerNameResolver& resolve);
    // Reads the parts map, a JSON object {"<part>": {"<layer name>": "<variant>", ...}, ...}, and marks the
    // info as having part maps. Parts and variants must lie in 0..totalParts-1 and be written as decimal
    // numbers, variants as JSON strings; anything else is skipped. The first entry of a layer in a part wins.
    // An empty text is no parts map and reads nothing.
    PartsMapReading readPartsMap(const std::string& text, int totalParts, const LayerNameResolver& resolve);

private:
    explicit VeskSimpleObjectInfo(engine::Texture2D* texture);
    ~VeskSimpleObjectInfo() override;

    engine::Texture2D* m_texture;
    std::set<int32_t> m_layers;
    std::unordered_map<ImageIndex, LayerQuad> m_quads;
    bool m_hasPartMaps = false;
    // Only parts the map names have an entry, so a large totalParts costs nothing.
    std::unordered_map<int, std::unordered_map<int32_t, ImageIndex>> m_partMaps;
};

class VeskSimpleObjectSystem {
public:
    // The catalogue, created on the first call and kept for the whole process.
    static VeskSimpleObjectSystem* getInstance();

    // Number of variants a layer may have; set by the scripts before any image is loaded (image indices
    // are computed with the value current at load time). Negative counts are taken as 0.
    void setTotalPartsCount(int count) { m_totalParts = count < 0 ? 0 : count; }
    int getTotalPartsCount() const { return m_totalParts; }
    // variant + layer · totalParts.
    ImageIndex getImageIdxFromLayerIdx(int32_t layer, int64_t variant) const {
        return variant + static_cast<ImageIndex>(layer) * m_totalParts;
    }

    // Index of name, the next free one (0, 1, 2, ... in order of first use) when it is new.
    int32_t getLayerIdx(const std::string& name);
    int getLayerCount() const { return static_cast<int>(m_layerIndices.size()); }
    // Index of "set_region" / "shadow", or -1 until that name has been seen.
    int32_t getRegionPivotLayerIndex() const { return m_regionPivot; }
    int32_t getShadowLayerIndex() const { return m_shadowLayer; }

    // The image "charAtlas/<name>.png", loaded and cached on first request (the withVariants of that first
    // load stays); nullptr, caching nothing, when it cannot be decoded or made a texture.
    VeskSimpleObjectInfo* getVeskSimpleObjectInfo(const std::string& name, bool withVariants);
    // A new motion (count 1) parsed from dance-info bytes, its layer names resolved in the one index space.
    MotionInfo* readDanceInfo(const unsigned char* bytes, size_t length);
    // The motion of name, loaded and cached on first request under name as passed: byPath false reads
    // "ani/<name>", byPath true the file at name. A missing file gives (and caches) an empty motion.
    MotionInfo* getDanceInfo(const std::string& name, bool byPath = false);

    // Drops the images and motions that only the catalogue holds.
    void removeUnusedParts();

    const QuadIndexTable& indexTable() const { return m_indices; }

private:
    VeskSimpleObjectSystem();
    ~VeskSimpleObjectSystem() = delete;  // lives for the whole process: no engine object is released at exit

    VeskSimpleObjectInfo* loadInfo(const std::string& name, bool withVariants);

    int m_totalParts = 0;
    std::unordered_map<std::string, VeskSimpleObjectInfo*> m_infos;  // one reference each
    std::unordered_map<std::string, MotionInfo*> m_motions;          // one reference each
    QuadIndexTable m_indices;
    std::unordered_map<std::string, int32_t> m_layerIndices;
    int32_t m_regionPivot = -1;
    int32_t m_shadowLayer = -1;
};

}  // namespace render
