// Tile: a node for isometric floor tiles, one 96 x 48 diamond drawn as three textured triangles (the left
// half and two right quarters, each with its own region of the tile texture). A tile draws itself, or is a
// child of a TileBatchNode that draws all its tiles at once.
#pragma once

#include <array>
#include <string>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/types.h"

namespace engine {
class Texture2D;
}

namespace widgets {

class TileBatchNode;

class Tile : public engine::Node, public engine::ColorOpacity {
public:
    static constexpr int kVertexCount = 9;
    static constexpr float kWidth = 96;
    static constexpr float kHeight = 48;
    // Three triangles: the left half (vertices 0-2), the lower right quarter (3-5), the upper right quarter
    // (6-8); positions in node space, texture coordinates as fractions of the texture.
    using Vertices = std::array<engine::V2F_C4B_T2F, kVertexCount>;
    static const Vertices& vertexTemplate();

    // Autoreleased, without a texture (draws untextured triangles until initWithFile).
    static Tile* create();
    // Autoreleased; nullptr when the file's texture cannot be loaded.
    static Tile* tileWithFile(const std::string& file);

    // White, opaque, the template's vertices, no flips; content size 96 x 48, anchor (0.5, 0). A tile starts
    // self-rendering; initialising it again keeps its batch.
    bool init() override;
    // init, then the texture of the file from the texture cache (the name resolved through FileUtils).
    bool initWithFile(const std::string& file);
    engine::Texture2D* getTexture() const { return m_texture; }

    // Colour and opacity are independent: every vertex colour is (r, g, b, opacity).
    void setColor(const engine::Color3B& color) override;
    const engine::Color3B& getColor() const override { return m_color; }
    void setOpacity(uint8_t opacity) override;
    uint8_t getOpacity() const override { return m_opacity; }
    void setOpacityModifyRGB(bool) override {}
    bool isOpacityModifyRGB() const override { return false; }

    // Mirror the positions inside the 96 x 48 box (x becomes 96 - x, y becomes 48 - y); texture
    // coordinates stay.
    void setFlipX(bool flip);
    void setFlipY(bool flip);
    bool isFlipX() const { return m_flipX; }
    bool isFlipY() const { return m_flipY; }

    // The batch whose records hold this tile's triangles (not retained: the batch holds the tile), or none.
    void useBatchNode(TileBatchNode* batch) { m_batchNode = batch; }
    void useSelfRender() { m_batchNode = nullptr; }
    TileBatchNode* getBatchNode() const { return m_batchNode; }
    int getAtlasIndex() const { return m_atlasIndex; }
    void setAtlasIndex(int index) { m_atlasIndex = index; }
    // Set by every change that moves, recolours, flips or hides the tile; cleared by updateTransform.
    bool isDirty() const { return m_dirty; }
    void setDirty(bool dirty) { m_dirty = dirty; }

    // When dirty: the vertices in the parent's space (all at (0, 0) when hidden) go to the batch's record
    // at the atlas index. Only the tile's own transform applies: tiles are direct children of their batch.
    void updateTransform();
    // The vertices in node space, with the tile's colour and flips.
    const Vertices& getVertices() const { return m_vertices; }

    // Self rendering: the nine vertices as triangles, with straight-alpha blending.
    void draw() override;

    // Anchor offset, skew, then scale and rotation, then the position (the skew comes before the scale).
    engine::AffineTransform nodeToParentTransform() const override;

    // The node's setters; each also marks the tile dirty.
    void setPosition(const engine::Point& position) override;
    using Node::setPosition;
    void setRotation(float degrees) override;
    void setSkewX(float degrees) override;
    void setSkewY(float degrees) override;
    void setScale(float scale) override;
    void setScaleX(float scaleX) override;
    void setScaleY(float scaleY) override;
    void setAnchorPoint(const engine::Point& anchor) override;
    void setVisible(bool visible) override;
    // The anchor in points follows the content size, and with it the placement.
    void onContentSizeChanged() override { m_dirty = true; }

protected:
    ~Tile() override;

private:
    void updateColors();

    engine::Texture2D* m_texture = nullptr;  // retained
    Vertices m_vertices{};
    engine::Color3B m_color{255, 255, 255};
    uint8_t m_opacity = 255;
    TileBatchNode* m_batchNode = nullptr;
    int m_atlasIndex = 0;
    bool m_dirty = true;
    bool m_flipX = false;
    bool m_flipY = false;
};

}  // namespace widgets
