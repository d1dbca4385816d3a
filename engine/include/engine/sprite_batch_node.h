// SpriteBatchNode: draws all its sprites, of one texture, from one atlas of quads with a single indexed draw call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/node.h"
#include "engine/types.h"

namespace engine {

class Sprite;
class Texture2D;

class SpriteBatchNode : public Node {
public:
    // Room for a handful of sprites; the atlas grows by a third whenever it is full.
    static constexpr size_t kDefaultCapacity = 16;
    // 16-bit indices address 65536 vertices, four per quad.
    static constexpr size_t kMaxQuads = 16384;

    // The texture of the file through the texture cache; nullptr when it cannot be loaded.
    static SpriteBatchNode* create(const std::string& path, size_t capacity = kDefaultCapacity);
    static SpriteBatchNode* createWithTexture(Texture2D* texture, size_t capacity = kDefaultCapacity);

    using Node::init;
    bool init(const std::string& path, size_t capacity);
    bool init(Texture2D* texture, size_t capacity);

    Texture2D* getTexture() const { return m_texture; }
    // Taken from the texture's alpha kind; the one blend func of every sprite in the batch.
    void setBlendFunc(const BlendFunc& blend) { m_blendFunc = blend; }
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }

    // Children must be sprites of the batch's texture, their own children likewise; others are refused
    // with a log line. Sprites added to sprites of the batch join it too.
    using Node::addChild;
    void addChild(Node* child, int zOrder, int tag) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup = true) override;
    void reorderChild(Node* child, int zOrder) override;

    // Quads the atlas has room for before it grows.
    size_t getCapacity() const { return m_capacity; }
    // Sprites drawn by the batch, at every depth.
    size_t getSpriteCount() const { return m_spriteCount; }
    // Brings the atlas up to date: slots in drawing order, quads of changed sprites in the batch's space.
    void updateAtlas();
    // The atlas as last brought up to date, in drawing order; hidden sprites have all-zero positions.
    const std::vector<V3F_C4B_T2F_Quad>& getQuads() const { return m_quads; }

    // Draws the batch itself; sprites are not visited one by one.
    void visit() override;
    void draw() override;

    SpriteBatchNode();

protected:
    ~SpriteBatchNode() override;

private:
    friend class Sprite;
    void spriteJoined();
    void spriteLeft();
    bool ensureCapacity(size_t quads);
    // Grows the atlas for the sprite and its children; false (with a log line) past kMaxQuads.
    bool makeRoomFor(const Sprite* sprite);
    void collectInDrawingOrder(Node* node, std::vector<Sprite*>& order);
    void updateSprite(Sprite* sprite, const AffineTransform& parentToBatch, bool parentChanged, bool parentVisible);

    Texture2D* m_texture = nullptr;  // retained
    BlendFunc m_blendFunc = kBlendPremultiplied;
    std::vector<V3F_C4B_T2F_Quad> m_quads;
    std::vector<GLushort> m_indices;
    size_t m_capacity = 0;
    size_t m_spriteCount = 0;
    // Sprites joined, left or moved: slots are reassigned before the next draw.
    bool m_orderDirty = true;
};

}  // namespace engine
