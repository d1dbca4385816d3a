// Sprite: a node that draws a rectangle of a texture as one coloured, textured quad, alone or in a batch.
#pragma once

#include <string>

#include "engine/node.h"
#include "engine/types.h"

namespace engine {

class SpriteBatchNode;
class SpriteFrame;
class Texture2D;

class Sprite : public Node, public ColorOpacity {
public:
    // A sprite without texture and with an empty rect; with a rect set it draws its colour.
    static Sprite* create();
    // The whole image of the file, through the texture cache; nullptr when it cannot be loaded.
    static Sprite* create(const std::string& path);
    static Sprite* createWithTexture(Texture2D* texture);
    // rect is in content pixels of the texture, origin at the top-left of the picture.
    static Sprite* createWithTexture(Texture2D* texture, const Rect& rect);
    static Sprite* createWithSpriteFrame(SpriteFrame* frame);
    // The frame of that name in the sprite frame cache; nullptr (with a log line) when there is none.
    static Sprite* createWithSpriteFrameName(const std::string& name);

    bool init() override;
    bool init(const std::string& path);
    bool init(Texture2D* texture);
    bool init(Texture2D* texture, const Rect& rect);
    bool init(SpriteFrame* frame);

    // Sets the texture (retained), taking its blend func and opacityModifyRGB from its alpha kind.
    // The texture rect is kept. Inside a batch only the batch's texture is accepted.
    virtual void setTexture(Texture2D* texture);
    Texture2D* getTexture() const { return m_texture; }
    // Selects the part of the texture shown; the content size becomes the rect size.
    virtual void setTextureRect(const Rect& rect);
    // rect has the size shown; rotated as in SpriteFrame. The content size becomes untrimmedSize and the
    // quad sits in it at the centre, moved by the offset of the displayed frame.
    void setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize);
    const Rect& getTextureRect() const { return m_rect; }
    bool isTextureRectRotated() const { return m_rectRotated; }

    // Shows the frame: its texture, rect, rotation, offset and original size.
    void setDisplayFrame(SpriteFrame* frame);
    bool isFrameDisplayed(const SpriteFrame* frame) const;
    // A new (autoreleased) frame describing what the sprite shows now.
    SpriteFrame* displayFrame() const;

    void setFlipX(bool flip);
    bool isFlipX() const { return m_flipX; }
    void setFlipY(bool flip);
    bool isFlipY() const { return m_flipY; }

    void setColor(const Color3B& color) override;
    const Color3B& getColor() const override { return m_color; }
    void setOpacity(uint8_t opacity) override;
    uint8_t getOpacity() const override { return m_opacity; }
    void setOpacityModifyRGB(bool value) override;
    bool isOpacityModifyRGB() const override { return m_opacityModifyRGB; }

    // Draws the sprite in grey: the luminance of its tinted texture colour, alpha unchanged. Done with texture
    // combiners on two texture units, so any texture format works and nothing is copied. Ignored while the
    // sprite is drawn by a batch (one draw for all its sprites).
    void setGrayscale(bool grayscale) { m_grayscale = grayscale; }
    bool isGrayscale() const { return m_grayscale; }

    // Ignored while the sprite is drawn by a batch, which has one blend func for all its sprites.
    void setBlendFunc(const BlendFunc& blend) { m_blendFunc = blend; }
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }

    // Vertices in node space, (0, 0) to the content size for an untrimmed rect.
    const V3F_C4B_T2F_Quad& getQuad() const { return m_quad; }

    // Transform setters also mark the sprite dirty, so a batch rewrites its quad.
    using Node::setPosition;
    void setPosition(const Point& position) override;
    void setAnchorPoint(const Point& anchor) override;
    void setContentSize(const Size& size) override;
    void setScale(float scale) override;
    void setScaleX(float scaleX) override;
    void setScaleY(float scaleY) override;
    void setRotation(float degrees) override;
    void setSkewX(float degrees) override;
    void setSkewY(float degrees) override;
    void setVisible(bool visible) override;
    void setIgnoreAnchorPointForPosition(bool ignore) override;

    // Inside a batch, children must be sprites of the batch's texture; others are refused with a log line.
    using Node::addChild;
    void addChild(Node* child, int zOrder, int tag) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup = true) override;
    void reorderChild(Node* child, int zOrder) override;

    // The batch that draws this sprite (directly or through sprite parents), or nullptr.
    SpriteBatchNode* getBatchNode() const { return m_batchNode; }
    // Slot of the quad in the batch's atlas; -1 until the batch has placed it.
    int getAtlasIndex() const { return m_atlasIndex; }
    // Whether the batch still has to rewrite the quad.
    bool isDirty() const { return m_dirty; }

    // Assumes the director's GL defaults: blending on with the premultiplied func, texturing and the vertex,
    // colour and texture-coordinate arrays enabled. One draw call; nothing inside a batch.
    void draw() override;

    Sprite();

protected:
    ~Sprite() override;
    void updateVertices();
    void updateTextureCoords();
    void updateColor();
    void markDirty() { m_dirty = true; }

    Texture2D* m_texture = nullptr;  // retained
    Rect m_rect;
    bool m_rectRotated = false;
    // Offset of the displayed frame (y up), before flipping, and the size the rect was trimmed from; the
    // quad is placed by these, not by the content size, which subclasses may set otherwise.
    Point m_unflippedOffset;
    Size m_untrimmedSize;
    bool m_flipX = false;
    bool m_flipY = false;
    Color3B m_color;
    uint8_t m_opacity = 255;
    bool m_opacityModifyRGB = false;
    bool m_grayscale = false;
    BlendFunc m_blendFunc = kBlendStraightAlpha;
    V3F_C4B_T2F_Quad m_quad;

private:
    friend class SpriteBatchNode;
    // Joins (batch set) or leaves (nullptr) a batch, with all sprite children.
    void setBatchNode(SpriteBatchNode* batch);
    // Whether this sprite and all its children may be drawn by a batch of that texture.
    bool canJoinBatch(const Texture2D* texture) const;

    SpriteBatchNode* m_batchNode = nullptr;  // not retained: the batch is an ancestor
    int m_atlasIndex = -1;
    bool m_dirty = true;
    AffineTransform m_transformToBatch;
};

}  // namespace engine
