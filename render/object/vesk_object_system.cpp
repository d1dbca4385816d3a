// VeskObjectSystem: layer categories, the part and motion caches, the atlas registry and the index table.
#include "render/object/vesk_object_system.h"

#include <utility>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/texture.h"
#include "image/png_metadata.h"
#include "object/object_atlas_text.h"

namespace render {

namespace {

// getLayerIdx compares layer names with these two exactly, case included.
const char kRegionPivotLayerName[] = "set_region";
const char kShadowLayerName[] = "shadow";

}  // namespace

VeskObjectPart* VeskObjectPart::create(engine::Image* image) { return new VeskObjectPart(image); }

// The part takes its own reference to the image, so whoever created the image still has to release
// theirs, as loadPart does.
VeskObjectPart::VeskObjectPart(engine::Image* image) : m_image(image) {
    if (m_image) m_image->retain();
}

VeskObjectPart::~VeskObjectPart() {
    if (m_image) m_image->release();
}

VeskObjectSystem* VeskObjectSystem::sharedSystem() {
    // Only the pointer is static, so no destructor runs at program exit and nodes destroyed late
    // can still use the instance.
    static VeskObjectSystem* const instance = new VeskObjectSystem();
    return instance;
}

VeskObjectSystem::VeskObjectSystem() { installPngMetadataHandler(); }

// Numbers the layers of a category densely in order of first request: the first new name gets 0,
// the second 1, and a repeated name its old index. Parts and motions both go through here, so a
// motion's layer index finds the quad of the part layer of the same name.
int32_t VeskObjectSystem::getLayerIdx(int category, const std::string& name) {
    std::unordered_map<std::string, int32_t>& names = m_layerIndices[category];
    const auto found = names.find(name);
    if (found != names.end()) return found->second;
    // Taken before the insertion; afterwards the first index would be 1 and the last would equal
    // getLayerSize, outside tables of that size.
    const int32_t index = static_cast<int32_t>(names.size());
    names.emplace(name, index);
    if (name == kRegionPivotLayerName) m_regionPivot[category] = index;
    if (name == kShadowLayerName) m_shadowLayer[category] = index;
    return index;
}

// The size grows as later parts or motions bring new names, so a table sized from it earlier can
// be shorter than a newer index.
int VeskObjectSystem::getLayerSize(int category) const {
    const auto found = m_layerIndices.find(category);
    return found == m_layerIndices.end() ? 0 : static_cast<int>(found->second.size());
}

int32_t VeskObjectSystem::getRegionPivotLayerIndex(int category) const {
    const auto found = m_regionPivot.find(category);
    return found == m_regionPivot.end() ? -1 : found->second;
}

int32_t VeskObjectSystem::getShadowLayerIndex(int category) const {
    const auto found = m_shadowLayer.find(category);
    return found == m_shadowLayer.end() ? -1 : found->second;
}

// The cache key is the name alone, so category counts only on the first load. The cache keeps its
// reference; a caller that stores the part must retain it.
VeskObjectPart* VeskObjectSystem::getVeskObjectPart(int category, const std::string& name) {
    const auto found = m_parts.find(name);
    if (found != m_parts.end()) return found->second;
    VeskObjectPart* part = loadPart(category, name);
    // A failed load is not cached, so the next request tries the file again.
    if (part) m_parts.emplace(name, part);
    return part;
}

VeskObjectPart* VeskObjectSystem::loadPart(int category, const std::string& name) {
    const std::string fullPath = engine::FileUtils::getInstance()->fullPathForFilename("charAtlas/" + name + ".png");
    engine::Image* image = new engine::Image();
    if (!image->initWithFile(fullPath)) {
        image->release();
        return nullptr;
    }
    VeskObjectPart* part = VeskObjectPart::create(image);
    image->release();

    for (const AtlasRegion& region : readObjectAtlasText(readPngMetadata(*part->getImage()).atlasText)) {
        part->addQuad(getLayerIdx(category, region.name), region.quad);
    }
    return part;
}

MotionInfo* VeskObjectSystem::readDanceInfo(int category, const unsigned char* bytes, size_t length) {
    return parseDanceInfo(bytes, length, [this, category](const std::string& name) {
        return getLayerIdx(category, name);
    });
}

MotionInfo* VeskObjectSystem::getDanceInfo(int category, const std::string& name) {
    const auto found = m_motions.find(name);
    if (found != m_motions.end()) return found->second;
    const std::string fullPath = engine::FileUtils::getInstance()->fullPathForFilename("ani/" + name);
    std::vector<unsigned char> bytes;
    if (!readMotionFile(fullPath, true, bytes)) return nullptr;
    MotionInfo* motion = readDanceInfo(category, bytes.data(), bytes.size());
    m_motions.emplace(name, motion);
    return motion;
}

// The copy shares ownership of the coordinates but adds no reference to the texture, so the caller
// must retain that.
VeskObjectAtlas VeskObjectSystem::getVeskObjectAtlas(const std::string& partsString) const {
    const auto found = m_atlases.find(partsString);
    return found == m_atlases.end() ? VeskObjectAtlas() : found->second;
}

bool VeskObjectSystem::setVeskObjectAtlas(const std::string& partsString, engine::Texture2D* texture,
                                          std::shared_ptr<const UVList> uvList) {
    // The first atlas registered for a parts string stays; refusing before the retain leaves the
    // texture's count unchanged.
    if (!texture || !uvList || m_atlases.count(partsString) != 0) return false;
    texture->retain();
    m_atlases.emplace(partsString, VeskObjectAtlas{texture, std::move(uvList)});
    return true;
}

void VeskObjectSystem::clearVeskObjectAtlas() {
    std::unordered_map<std::string, VeskObjectAtlas> atlases;
    // The registry is already empty when the textures are released.
    atlases.swap(m_atlases);
    for (auto& entry : atlases) entry.second.texture->release();
}

void VeskObjectSystem::removeUnusedParts() {
    engine::releaseUnreferenced(m_parts);
    engine::releaseUnreferenced(m_motions);
    for (auto it = m_atlases.begin(); it != m_atlases.end();) {
        // A count of 1 is the registry's own reference; with two objects sharing the atlas it
        // would be 3.
        if (it->second.texture->referenceCount() == 1) {
            it->second.texture->release();
            it = m_atlases.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace render
