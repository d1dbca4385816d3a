// VeskSimpleObject: the node of an object whose parts come pre-packed in one image. It picks one variant
// rectangle of that image per layer by the part numbers it is given and draws the motion's frames straight
// from the image's texture; the clock, box, tint, opacity, silhouette and draw are LayeredMotionNode's.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/geometry.h"
#include "render/object/layered_motion_node.h"
#include "render/object/vesk_simple_object_system.h"

namespace render {

class VeskSimpleObject : public LayeredMotionNode {
public:
    // A new autoreleased simple object at position with its per-frame update scheduled.
    static VeskSimpleObject* character(const engine::Point& position);

    VeskSimpleObject();

    // partsString is the image name followed by part numbers, comma-separated. Each later part number
    // overrides the earlier ones for the layers it provides: its variant from the image's parts map
    // (withVariants), else the layer's variant of that number when the image has one. Runs again for an
    // unchanged string. Without a loadable image the node has no layers.
    void setParts(const std::string& partsString, bool withVariants);
    const std::string& getPartsString() const { return m_partsString; }
    const std::vector<std::string>& getPartItems() const { return m_partItems; }
    VeskSimpleObjectInfo* getInfo() const { return m_info; }
    // The image index chosen per layer.
    const std::unordered_map<int32_t, ImageIndex>& getLayerImages() const { return m_layerImage; }

    // Every live simple object, in order of creation.
    static const std::vector<VeskSimpleObject*>& liveObjects();

protected:
    ~VeskSimpleObject() override;

    MotionInfo* findMotion(const std::string& name) override { return m_system->getDanceInfo(name); }
    bool hasLayerQuads() const override { return m_info != nullptr; }
    bool layerQuad(int32_t layer, LayerQuad& quad) const override;
    int32_t regionPivotLayer() const override { return m_system->getRegionPivotLayerIndex(); }
    int32_t shadowLayer() const override { return m_system->getShadowLayerIndex(); }
    engine::Texture2D* drawTexture() const override { return m_info ? m_info->getTexture() : nullptr; }
    const QuadIndexTable& drawIndexTable() const override { return m_system->indexTable(); }
    // The blend function is only changed by a silhouette draw, so only that one sets it back.
    bool resetsBlendAfterEveryDraw() const override { return false; }

private:
    VeskSimpleObjectSystem* m_system;
    std::string m_partsString;
    std::vector<std::string> m_partItems;
    VeskSimpleObjectInfo* m_info = nullptr;  // retained
    std::unordered_map<int32_t, ImageIndex> m_layerImage;
};

}  // namespace render
