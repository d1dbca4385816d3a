// VeskCharacter: the character node. Part slots composed into a private 512 x 512 atlas, the motion frame drawn
// as layer quads in one indexed draw, the hit test, the pieces and food drawn into the atlas, and the registry
// of live characters.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/node.h"
#include "render/character/atlas_render_target.h"
#include "render/character/layer_quad.h"
#include "render/character/motion_info.h"

namespace engine {
class Sprite;
class Texture2D;
}  // namespace engine

namespace render {

class VeskCharacterPart;

class VeskCharacter : public engine::Node {
public:
    // Slots 0-4 hold the body parts chosen by the scripts, 5 the effect part, 6 the node's private part that
    // receives the piece and food quads.
    static constexpr int kSlotCount = 7;
    static constexpr int kBodySlotCount = 5;
    static constexpr int kEffectSlot = 5;
    static constexpr int kPieceSlot = 6;
    // The row of the effect image's reserved area where pieces are drawn, and the food erase box.
    static constexpr int kPieceRow = 368;
    static constexpr int kFoodEraseSize = 36;

    // A piece drawn into the atlas by setImgPiece, remembered to draw it again in recreateAtlas.
    struct ImgPiece {
        std::string texturePath;
        int x = 0;
        int y = 0;
    };

    // An autoreleased character at position with its per-frame update scheduled.
    static VeskCharacter* character(const engine::Point& position);
    bool init() override;

    // Puts the catalogue's part name into slot 0-5; false (nothing changes) for another slot. When slots 0-4
    // are all set, layerQuads is rebuilt from slots 0-6 (a later slot wins for the same layer).
    bool setParts(int slot, const std::string& name);
    // Composes the atlas from the images of slots 0-5; false (the old atlas kept) while any is empty.
    bool createAtlas();
    void setMotion(const std::string& name);
    void setAnimSpeed(float speed) { m_animSpeed = speed; }
    float getAnimSpeed() const { return m_animSpeed; }
    // Mirrors the node horizontally by the sign of its x scale.
    void setFlip(bool flip);
    // How often the current motion has played (0 without a motion or frames).
    int getMotionPlayedCount() const;
    // Whether a world-space point hits one of the quads last drawn.
    bool hitTest(const engine::Point& worldPoint) const;

    void removeAtlasTexture();
    static void removeAllAtlasTextures();

    // Atlas pass, erase and merge over this character's atlas (see AtlasRenderTarget).
    bool prepareRenderToTexture() { return m_atlasTarget.prepareRenderToTexture(); }
    void endRenderToTexture() { m_atlasTarget.endRenderToTexture(); }
    void renderToAtlas(engine::Node* node, const std::optional<engine::Rect>& eraseRect = std::nullopt) {
        m_atlasTarget.renderToAtlas(node, eraseRect);
    }
    void eraseAtlas(const engine::Rect& rect) { m_atlasTarget.eraseAtlas(rect); }
    void mergeTexture(engine::Texture2D* texture, int x, int y, bool turned) {
        m_atlasTarget.mergeTexture(texture, x, y, turned);
    }

    // Draws the texture into the piece place of name and gives layer name a quad for it (the first call's
    // quad stays). Nothing when the texture does not load.
    void setImgPiece(const std::string& name, const std::string& texturePath, int x, int y);
    // Draws the food into the food slot and points the cup layers at it; returns a new stand-alone food
    // sprite, or null (also when name is the current food and force is false).
    engine::Sprite* setFoodImg(const std::string& name, bool force);
    // Rebuilds the atlas with its pieces and food.
    void recreateAtlas();
    // recreateAtlas for every live character whose slots 0-5 are all set, in creation order.
    static void recreateAllAtlas();

    void update(float dt) override;
    void draw() override;

    // State, for the scripts' companions and tests.
    engine::Texture2D* getAtlas() const { return m_atlasTarget.getTexture(); }
    VeskCharacterPart* getSlotPart(int slot) const;
    MotionInfo* getMotion() const { return m_motion; }
    const std::string& getMotionName() const { return m_motionName; }
    // quads[0] is the shadow quad, then the layers of the frame last built.
    const std::vector<LayerQuad>& getQuads() const { return m_quads; }
    // The template quad drawn for a layer id, or null.
    const LayerQuad* getLayerQuad(int layerId) const;
    const std::map<std::string, ImgPiece>& getPieces() const { return m_pieces; }
    const std::string& getFoodName() const { return m_foodName; }
    // Live characters in creation order.
    static const std::vector<VeskCharacter*>& liveCharacters();

    VeskCharacter();

protected:
    ~VeskCharacter() override;

private:
    bool hasAllSlots(int slotCount) const;
    void rebuildLayerQuads();
    void buildFrameQuads(int frame);
    // Stores quad as slot 6's quad for the layer (replacing or keeping one already there) and points the
    // layer at it.
    void setPieceLayerQuad(int layerId, const LayerQuad& quad, bool replace);

    AtlasRenderTarget m_atlasTarget;  // holds the atlas
    MotionInfo* m_motion = nullptr;   // retained
    VeskCharacterPart* m_slots[kSlotCount] = {};  // retained
    float m_elapsed = 0;
    int m_builtFrame = -1;
    std::string m_motionName;
    float m_animSpeed = 1.0f;
    std::vector<LayerQuad> m_quads;
    std::vector<const LayerQuad*> m_layerQuads;  // into the slot parts' quads, which are never erased
    std::map<std::string, ImgPiece> m_pieces;
    std::string m_foodName;
};

}  // namespace render
