// VeskSimpleObjectSystem: the layer-index space, packed images with their variants and parts maps, motions and
// the index table.
#include "render/object/vesk_simple_object_system.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>  // GetParseError_En

#include <vector>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/value.h"  // parseInteger
#include "image/png_metadata.h"
#include "object/object_atlas_text.h"

namespace render {

namespace {

// Loads packed PNG images, turns the text in their metadata into quads and part maps, and caches
// the results and the motions by name. A request goes to the cache first; on a miss loadInfo
// decodes the file, then readAtlasText and, with variants, readPartsMap fill the info. Both
// readers and the motion parser turn layer names into numbers through getLayerIdx, so a name has
// the same index in images and motions. Quads and part maps meet on the image number, layer *
// totalParts + variant.
const char kRegionPivotLayerName[] = "set_region";
const char kShadowLayerName[] = "shadow";

// The layer name and variant of an atlas-line name (see readAtlasText).
void splitVariant(const std::string& name, bool withVariants, std::string& layer, int& variant) {
    if (!withVariants) {
        layer = name;
        variant = 0;
        return;
    }
    // The last underscore splits the name: "left_arm_3" gives layer "left_arm" and variant text
    // "3". Without an underscore the whole name serves as both layer and variant.
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) {
        layer = name;
        variant = atlasFieldInt(name);
    } else {
        layer = name.substr(0, underscore);
        variant = atlasFieldInt(name.substr(underscore + 1));
    }
}

// A part or variant number of the parts map: decimal text in 0..totalParts-1.
std::optional<int> partsMapNumber(const char* text, size_t length, int totalParts) {
    int64_t number = 0;
    // The range is checked on the 64-bit value, before the cast to int could cut it. With
    // totalParts 10, "9" passes and "10" gives nullopt.
    if (!engine::parseInteger(std::string(text, length), number) || number < 0 || number >= totalParts) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

}  // namespace

// --- VeskSimpleObjectInfo ---

VeskSimpleObjectInfo* VeskSimpleObjectInfo::create(engine::Texture2D* texture) {
    return new VeskSimpleObjectInfo(texture);
}

VeskSimpleObjectInfo::VeskSimpleObjectInfo(engine::Texture2D* texture) : m_texture(texture) {
    // The info holds its own reference to the texture until its destructor; a null texture is
    // accepted.
    if (m_texture) m_texture->retain();
}

VeskSimpleObjectInfo::~VeskSimpleObjectInfo() { engine::releaseAndClear(m_texture); }

// The pointer leads into m_quads, so it must not outlive this info. Null means that no atlas line
// gave this image.
const LayerQuad* VeskSimpleObjectInfo::quadForImage(ImageIndex image) const {
    const auto found = m_quads.find(image);
    return found == m_quads.end() ? nullptr : &found->second;
}

// An unknown part and a layer missing from a known part both give nullopt. Lookups use find, so
// asking never adds an entry.
std::optional<ImageIndex> VeskSimpleObjectInfo::partImage(int part, int32_t layer) const {
    const auto map = m_partMaps.find(part);
    if (map == m_partMaps.end()) return std::nullopt;
    const auto found = map->second.find(layer);
    if (found == map->second.end()) return std::nullopt;
    return found->second;
}

size_t VeskSimpleObjectInfo::readAtlasText(const std::string& text, bool withVariants, int totalParts,
                                           float textureWidth, float textureHeight,
                                           const LayerNameResolver& resolve) {
    size_t outOfRange = 0;
    std::string layerName;
    int variant = 0;
    for (AtlasRegion& region : readObjectAtlasText(text)) {
        splitVariant(region.name, withVariants, layerName, variant);
        // The range keeps image numbers unique: with totalParts 10, layer 2 with variant 12 would
        // give 32, the number of layer 3 with variant 2. Checking before resolve also keeps a
        // dropped line from using up a layer index.
        if (variant < 0 || variant >= totalParts) {
            ++outOfRange;
            continue;
        }
        const int32_t layer = resolve(layerName);
        m_layers.insert(layer);
        // Texture coordinates from image pixels to the texture's 0..1 (a texture that failed has no size).
        for (QuadVertex& vertex : region.quad.v) {
            vertex.u = textureWidth > 0 ? vertex.u / textureWidth : 0;
            vertex.v = textureHeight > 0 ? vertex.v / textureHeight : 0;
        }
        // emplace keeps the first quad when two lines give the same image number.
        m_quads.emplace(static_cast<ImageIndex>(layer) * totalParts + variant, region.quad);
    }
    return outOfRange;
}

PartsMapReading VeskSimpleObjectInfo::readPartsMap(const std::string& text, int totalParts,
                                                   const LayerNameResolver& resolve) {
    PartsMapReading reading;
    // Set before the text is looked at, so an empty or unparsable map still marks the info as
    // having part maps; partImage then finds nothing.
    m_hasPartMaps = true;
    if (text.empty()) return reading;
    rapidjson::Document document;
    // Iterative parsing: a deeply nested text must not exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError()) {
        reading.parseError = rapidjson::GetParseError_En(document.GetParseError());
        return reading;
    }
    if (!document.IsObject()) {
        reading.rootNotObject = true;
        return reading;
    }
    for (const auto& member : document.GetObject()) {
        const std::optional<int> part =
            partsMapNumber(member.name.GetString(), member.name.GetStringLength(), totalParts);
        // A bad part key, or a value that is no object, counts as one skip however many entries it
        // holds.
        if (!part || !member.value.IsObject()) {
            ++reading.skipped;
            continue;
        }
        // A part key that appears twice adds to the same map, where the first entry for a layer
        // wins.
        std::unordered_map<int32_t, ImageIndex>& map = m_partMaps[*part];
        for (const auto& entry : member.value.GetObject()) {
            // The variant must be a JSON string: "3" is read, a bare 3 is skipped.
            const std::optional<int> variant =
                entry.value.IsString()
                    ? partsMapNumber(entry.value.GetString(), entry.value.GetStringLength(), totalParts)
                    : std::nullopt;
            if (!variant) {
                ++reading.skipped;
                continue;
            }
            const int32_t layer = resolve(std::string(entry.name.GetString(), entry.name.GetStringLength()));
            // With totalParts 10 and "arm" at index 4, {"1": {"arm": "3"}} maps layer 4 of part 1
            // to image 43. The atlas is not consulted, so quadForImage can still give null for
            // that number.
            map.emplace(layer, static_cast<ImageIndex>(layer) * totalParts + *variant);
        }
    }
    return reading;
}

// --- VeskSimpleObjectSystem ---

VeskSimpleObjectSystem* VeskSimpleObjectSystem::getInstance() {
    // Created on the first call and never deleted, so the caches are not torn down at exit.
    static VeskSimpleObjectSystem* const instance = new VeskSimpleObjectSystem();
    return instance;
}

// The handler is installed here so that it is in place before loadInfo decodes its first image.
VeskSimpleObjectSystem::VeskSimpleObjectSystem() { installPngMetadataHandler(); }

int32_t VeskSimpleObjectSystem::getLayerIdx(const std::string& name) {
    const auto found = m_layerIndices.find(name);
    if (found != m_layerIndices.end()) return found->second;
    // The next index is the count of names so far: 0, then 1, and so on. This stays unique only as
    // long as no name is removed from the map.
    const int32_t index = static_cast<int32_t>(m_layerIndices.size());
    m_layerIndices.emplace(name, index);
    if (name == kRegionPivotLayerName) m_regionPivot = index;
    if (name == kShadowLayerName) m_shadowLayer = index;
    return index;
}

// The key is the name alone, so withVariants matters only for the call that loads the image. A
// failed load is not cached, and the next call tries the file again.
VeskSimpleObjectInfo* VeskSimpleObjectSystem::getVeskSimpleObjectInfo(const std::string& name, bool withVariants) {
    const auto found = m_infos.find(name);
    if (found != m_infos.end()) return found->second;
    VeskSimpleObjectInfo* info = loadInfo(name, withVariants);
    if (info) m_infos.emplace(name, info);
    return info;
}

VeskSimpleObjectInfo* VeskSimpleObjectSystem::loadInfo(const std::string& name, bool withVariants) {
    const std::string fullPath = engine::FileUtils::getInstance()->fullPathForFilename("charAtlas/" + name + ".png");
    engine::Image* image = new engine::Image();
    if (!image->initWithFile(fullPath)) {
        image->release();
        return nullptr;
    }
    // The cache keeps the image to rebuild the texture after a lost GL context.
    engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(image, fullPath);
    // The metadata must be read before release, which gives up this function's reference to the
    // image.
    const PngMetadata metadata = readPngMetadata(*image);
    image->release();
    if (!texture) return nullptr;

    VeskSimpleObjectInfo* info = VeskSimpleObjectInfo::create(texture);
    const LayerNameResolver resolve = [this](const std::string& layer) { return getLayerIdx(layer); };
    const size_t outOfRange =
        info->readAtlasText(metadata.atlasText, withVariants, m_totalParts, static_cast<float>(texture->getPixelsWide()),
                            static_cast<float>(texture->getPixelsHigh()), resolve);
    if (outOfRange != 0) {
        engine::log("VeskSimpleObjectSystem: %zu atlas lines of '%s' have a variant outside 0..%d; left out",
                    outOfRange, name.c_str(), m_totalParts - 1);
    }
    if (withVariants) {
        const PartsMapReading reading = info->readPartsMap(metadata.partsMapText, m_totalParts, resolve);
        // A bad parts map is only logged; the info is still returned with the quads from its atlas
        // text.
        if (!reading.parseError.empty()) {
            engine::log("GetParseError %s\n", reading.parseError.c_str());
        } else if (reading.rootNotObject) {
            engine::log("VeskSimpleObjectSystem: the parts map of '%s' is no JSON object; ignored", name.c_str());
        } else if (reading.skipped != 0) {
            engine::log("VeskSimpleObjectSystem: %zu entries of the parts map of '%s' are malformed or outside "
                        "0..%d; skipped",
                        reading.skipped, name.c_str(), m_totalParts - 1);
        }
    }
    return info;
}

MotionInfo* VeskSimpleObjectSystem::readDanceInfo(const unsigned char* bytes, size_t length) {
    return parseDanceInfo(bytes, length, [this](const std::string& name) { return getLayerIdx(name); });
}

// With byPath the name is itself the path, otherwise a file under "ani/". The cache key is the
// name as given in both cases.
MotionInfo* VeskSimpleObjectSystem::getDanceInfo(const std::string& name, bool byPath) {
    const auto found = m_motions.find(name);
    if (found != m_motions.end()) return found->second;
    const std::string path = byPath ? name : engine::FileUtils::getInstance()->fullPathForFilename("ani/" + name);
    std::vector<unsigned char> bytes;
    // An unreadable file gives a fresh MotionInfo, which is cached too, so the file is not tried
    // again while that entry stays.
    MotionInfo* motion =
        readMotionFile(path, true, bytes) ? readDanceInfo(bytes.data(), bytes.size()) : MotionInfo::create();
    m_motions.emplace(name, motion);
    return motion;
}

void VeskSimpleObjectSystem::removeUnusedParts() {
    // Callers that keep a pointer from the getters across this call must hold a reference of their
    // own, or the object may be released here.
    engine::releaseUnreferenced(m_infos);
    engine::releaseUnreferenced(m_motions);
}

}  // namespace render
