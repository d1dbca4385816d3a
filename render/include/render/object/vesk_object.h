// VeskObject: the scene node of an animated object. Its parts, named by one comma-separated string, are packed
// at run time into an atlas shared with every object of the same parts string; the clock, box, tint, opacity,
// silhouette and the one indexed draw of each frame are LayeredMotionNode's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "render/character/layer_quad.h"
#include "render/object/layered_motion_node.h"
#include "render/object/vesk_object_system.h"

namespace engine {
class Texture2D;
}  // namespace engine

namespace render {

class VeskObject : public LayeredMotionNode {
public:
    // A new autoreleased object at position with its per-frame update scheduled.
    static VeskObject* character(const engine::Point& position);

    VeskObject();

    // Category of every catalogue call; set it before setParts and setMotion.
    void setLayerCategory(int category) { m_layerCategory = category; }
    int getLayerCategory() const { return m_layerCategory; }

    // Takes the parts named by the comma-separated string (names whose image is missing are left out);
    // they show after the next createAtlas. An empty string or the current one changes nothing.
    void setParts(const std::string& partsString);
    const std::string& getPartsString() const { return m_partsString; }
    size_t getPartCount() const { return m_parts.size(); }
    // Takes the registered atlas of the parts string, or packs the parts into a new one and registers it.
    void createAtlas();
    void recreateAtlas() { createAtlas(); }
    // Releases the atlas and forgets its texture coordinates.
    void removeAtlasTexture();
    engine::Texture2D* getAtlas() const { return m_atlas; }

    // Every live object, in order of creation.
    static const std::vector<VeskObject*>& liveObjects();
    // Before a new GL context: every live object drops its atlas, then the registry is cleared.
    static void removeAllAtlasTextures();
    // After a new GL context: recreateAtlas for every live object, in creation order.
    static void recreateAllAtlas();

protected:
    ~VeskObject() override;

    MotionInfo* findMotion(const std::string& name) override;
    bool hasLayerQuads() const override { return m_uvList != nullptr; }
    bool layerQuad(int32_t layer, LayerQuad& quad) const override;
    int32_t regionPivotLayer() const override;
    int32_t shadowLayer() const override;
    engine::Texture2D* drawTexture() const override { return m_atlas; }
    const QuadIndexTable& drawIndexTable() const override { return m_system->indexTable(); }
    bool resetsBlendAfterEveryDraw() const override { return true; }

private:
    VeskObjectSystem* m_system;
    int m_layerCategory = 0;
    engine::Texture2D* m_atlas = nullptr;  // one reference
    std::vector<VeskObjectPart*> m_parts;  // retained, in the order of the parts string
    std::string m_partsString;
    std::shared_ptr<const UVList> m_uvList;          // the atlas's texture coordinates per layer index
    std::vector<std::optional<PosQuad>> m_posQuads;  // per layer index, the layer's design-space positions
};

}  // namespace render
