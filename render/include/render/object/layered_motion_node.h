// LayeredMotionNode: what the object and simple-object nodes share. It plays a motion whose layers each come
// from one quad of a texture: the clock with pause, hold after resets and jumps to a frame, the box of the
// shown layers (or of the region layer alone), tint, opacity and silhouette, the one indexed draw of the
// frame's quads, and hit tests. The subclass supplies the catalogue's motions, layer quads, region and shadow
// layers, the texture and index table to draw with, and whether the blend function is reset after drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/ref.h"  // createAutoreleased
#include "engine/types.h"
#include "render/character/layer_quad.h"
#include "render/character/live_node_list.h"
#include "render/character/motion_info.h"

namespace engine {
class Texture2D;
}  // namespace engine

namespace render {

class LayeredMotionNode : public engine::Node, public engine::ColorOpacity {
public:
    // Advances the clock unless paused or held after a reset.
    void update(float dt) override;
    void draw() override;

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

protected:
    LayeredMotionNode();
    ~LayeredMotionNode() override;

    // A new autoreleased node of kind Node at position with its per-frame update scheduled.
    template <typename Node>
    static Node* createAt(const engine::Point& position) {
        Node* node = engine::createAutoreleased<Node>();
        if (!node) return nullptr;
        node->setPosition(position);
        node->scheduleUpdate();
        return node;
    }

    // A parts string's items: every comma separates, so empty items are kept and "" gives one empty item.
    static std::vector<std::string> splitPartsString(const std::string& partsString);

    // The catalogue's motion of name, or nullptr when there is none.
    virtual MotionInfo* findMotion(const std::string& name) = 0;
    // Whether layer quads can be had at all; without them updateFrame leaves quads and box as they are.
    virtual bool hasLayerQuads() const = 0;
    // Layer's quad, positions in design space and texture coordinates in the draw texture; false when the
    // layer has none (its placements are skipped).
    virtual bool layerQuad(int32_t layer, LayerQuad& quad) const = 0;
    // The catalogue's "set_region" and "shadow" layers, -1 when it has none.
    virtual int32_t regionPivotLayer() const = 0;
    virtual int32_t shadowLayer() const = 0;
    // What the quads are drawn from; nothing is drawn without a texture.
    virtual engine::Texture2D* drawTexture() const = 0;
    virtual const QuadIndexTable& drawIndexTable() const = 0;
    // Whether the blend function is set back to (one, one minus source alpha) after every draw, or only
    // after a silhouette draw changed it.
    virtual bool resetsBlendAfterEveryDraw() const = 0;

    // The frame is no longer the one built (new parts or texture): the next draw rebuilds its quads.
    void invalidateFrame() { m_frame = -1; }

private:
    engine::Color3B m_color;
    uint8_t m_opacity = 255;
    MotionInfo* m_motion = nullptr;  // retained
    float m_elapsed = 0;
    int m_frame = -1;
    std::string m_motionName;
    float m_animSpeed = 1.0f;
    engine::Point m_boundsOrigin;
    std::vector<LayerQuad> m_quads;
    int m_hold = 0;  // 1 or 2 while a reset holds the clock for two draws
    bool m_silhouette = false;
    bool m_paused = false;
    bool m_notUseRegionLayer = false;
    bool m_notIncludeShadowLayer = false;
};

}  // namespace render
