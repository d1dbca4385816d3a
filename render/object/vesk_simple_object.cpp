// VeskSimpleObject: the choice of a variant per layer from the part numbers, and the layer quads of its
// frames from the packed image.
#include "render/object/vesk_simple_object.h"

#include "engine/value.h"  // parseInteger

namespace render {

namespace {

using LiveSimpleObjects = LiveNodeList<VeskSimpleObject>;

}  // namespace

VeskSimpleObject* VeskSimpleObject::character(const engine::Point& position) {
    return createAt<VeskSimpleObject>(position);
}

VeskSimpleObject::VeskSimpleObject() : m_system(VeskSimpleObjectSystem::getInstance()) {
    LiveSimpleObjects::add(this);
}

VeskSimpleObject::~VeskSimpleObject() {
    LiveSimpleObjects::remove(this);
    engine::releaseAndClear(m_info);
}

const std::vector<VeskSimpleObject*>& VeskSimpleObject::liveObjects() { return LiveSimpleObjects::all(); }

void VeskSimpleObject::setParts(const std::string& partsString, bool withVariants) {
    m_partsString = partsString;
    m_partItems = splitPartsString(partsString);
    engine::releaseAndClear(m_info);
    // An empty image name names no file.
    if (!m_partItems[0].empty()) {
        m_info = m_system->getVeskSimpleObjectInfo(m_partItems[0], withVariants);
        if (m_info) m_info->retain();
    }
    m_layerImage.clear();
    invalidateFrame();
    if (!m_info) return;

    const int totalParts = m_system->getTotalPartsCount();
    for (size_t i = 1; i < m_partItems.size(); ++i) {
        int64_t number = 0;
        // A part outside 0..totalParts-1 selects nothing: part + layer * totalParts would name a variant of
        // another layer. Items that are no number (empty ones among them) select nothing either.
        if (!engine::parseInteger(m_partItems[i], number) || number < 0 || number >= totalParts) continue;
        const int part = static_cast<int>(number);
        for (const int32_t layer : m_info->getLayers()) {
            // An info first loaded without variants has no part maps: the direct index serves.
            const std::optional<ImageIndex> mapped = withVariants ? m_info->partImage(part, layer) : std::nullopt;
            if (mapped) {
                m_layerImage[layer] = *mapped;
                continue;
            }
            const ImageIndex image = m_system->getImageIdxFromLayerIdx(layer, part);
            if (m_info->quadForImage(image)) m_layerImage[layer] = image;
        }
    }
}

bool VeskSimpleObject::layerQuad(int32_t layer, LayerQuad& quad) const {
    if (!m_info) return false;
    const auto image = m_layerImage.find(layer);
    if (image == m_layerImage.end()) return false;
    const LayerQuad* source = m_info->quadForImage(image->second);
    if (!source) return false;
    quad = *source;
    return true;
}

}  // namespace render
