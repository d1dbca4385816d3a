// VeskObject: the scene node of an animated object. Its parts, named by one comma-separated string, are packed
// at run time into an atlas shared with every object of the same parts string; each frame of its motion is
// drawn as textured quads in one indexed draw, with tint, opacity and silhouette, and the node tracks the box
// of what it shows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/types.h"
#include "render/character/layer_quad.h"
#include "render/object/vesk_object_system.h"

namespace engine {
class Texture2D;
}  // namespace engine

namespace render {

class VeskObject : public engine::Node, public engine::ColorOpacity {
public:
    // A new autoreleased object at position with its per-frame update scheduled.
    static VeskObject* character(const engine::Point& position);

    VeskObject();

    // Advances the clock unless paused or held after a reset.
    void update(float dt) override;
    void draw() override;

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

    // Switches to the catalogue's motion name (nothing when it is the current one).
    void setMotion(const std::string& name);
    const std::string& getMotionName() const { return m_motionName; }
    MotionInfo* getMotion() const { return m_motion; }
    int getMotionPlayedCount() const;
    void setAnimSpeed(float speed) { m_animSpeed = speed; }
    float getAnimSpeed() const { return m_animSpeed; }
    float getElapsed() const { return m_elapsed; }
    // Stops or restarts the clock; reset also returns to frame 0 and rebuilds its quads.
    void setPaused(bool paused, bool reset);
    bool isPaused() const { return m_paused; }
    // The frame whose quads are built, -1 for none.
    int getFrame() const { return m_frame; }
    // Shows frame f (modulo the frame count) and moves the clock to it; nothing for f < 0.
    void setFrame(int f);
    // Rebuilds the box (and unless boundsOnly the quads) from frame frameIndex, frame 0 when negative.
    void updateFrame(int frameIndex, bool boundsOnly);

    // Mirrors the node horizontally by the sign of its x scale.
    void setFlip(bool flip);
    void setSilhouetteMode(bool silhouette) { m_silhouette = silhouette; }
    bool isSilhouetteMode() const { return m_silhouette; }
    void setNotUseRegionLayer(bool value) { m_notUseRegionLayer = value; }
    void setNotIncludeShadowLayer(bool value) { m_notIncludeShadowLayer = value; }

    // ColorOpacity: the tint and opacity of the draw. Colours are always premultiplied by the opacity.
    void setColor(const engine::Color3B& color) override { m_color = color; }
    const engine::Color3B& getColor() const override { return m_color; }
    void setOpacity(uint8_t opacity) override { m_opacity = opacity; }
    uint8_t getOpacity() const override { return m_opacity; }
    void setOpacityModifyRGB(bool) override {}
    bool isOpacityModifyRGB() const override { return true; }

    // Whether a world-space point lies in the shown box and on a quad of the last built frame.
    bool hitTest(const engine::Point& worldPoint) const;
    // The shown box in the parent's space.
    engine::Rect getBoundingBox() const;
    // Lower-left corner of the shown box in node space (its size is the content size).
    const engine::Point& getBoundsOrigin() const { return m_boundsOrigin; }
    const std::vector<LayerQuad>& getQuads() const { return m_quads; }

    // Every live object, in order of creation.
    static const std::vector<VeskObject*>& liveObjects();
    // Before a new GL context: every live object drops its atlas, then the registry is cleared.
    static void removeAllAtlasTextures();
    // After a new GL context: recreateAtlas for every live object, in creation order.
    static void recreateAllAtlas();

protected:
    ~VeskObject() override;

private:
    VeskObjectSystem* m_system;
    int m_layerCategory = 0;
    engine::Color3B m_color;
    uint8_t m_opacity = 255;
    engine::Texture2D* m_atlas = nullptr;  // one reference
    MotionInfo* m_motion = nullptr;        // retained
    std::vector<VeskObjectPart*> m_parts;  // retained, in the order of the parts string
    std::string m_partsString;
    float m_elapsed = 0;
    int m_frame = -1;
    std::string m_motionName;
    float m_animSpeed = 1.0f;
    engine::Point m_boundsOrigin;
    std::vector<LayerQuad> m_quads;
    std::shared_ptr<const UVList> m_uvList;       // the atlas's texture coordinates per layer index
    std::vector<std::optional<PosQuad>> m_posQuads;  // per layer index, the layer's design-space positions
    int m_hold = 0;  // 1 or 2 while a reset holds the clock for two draws
    bool m_silhouette = false;
    bool m_paused = false;
    bool m_notUseRegionLayer = false;
    bool m_notIncludeShadowLayer = false;
};

}  // namespace render
