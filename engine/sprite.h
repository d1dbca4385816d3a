// Sprite: a node that draws a rectangle of a texture as one coloured, textured quad.
#pragma once

#include <string>

#include "engine/node.h"
#include "engine/types.h"

namespace engine {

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

    bool init() override;
    bool init(const std::string& path);
    bool init(Texture2D* texture);
    bool init(Texture2D* texture, const Rect& rect);

    // Sets the texture (retained), taking its blend func and opacityModifyRGB from its alpha kind.
    // The texture rect is kept.
    virtual void setTexture(Texture2D* texture);
    Texture2D* getTexture() const { return m_texture; }
    // Selects the part of the texture shown; the content size becomes the rect size.
    virtual void setTextureRect(const Rect& rect);
    const Rect& getTextureRect() const { return m_rect; }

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

    void setBlendFunc(const BlendFunc& blend) { m_blendFunc = blend; }
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }

    // Vertices in node space, (0, 0) to the content size.
    const V3F_C4B_T2F_Quad& getQuad() const { return m_quad; }

    // Assumes the director's GL defaults: blending on with the premultiplied func, texturing and the vertex,
    // colour and texture-coordinate arrays enabled. One draw call.
    void draw() override;

    Sprite();

protected:
    ~Sprite() override;
    void updateVertices();
    void updateTextureCoords();
    void updateColor();

    Texture2D* m_texture = nullptr;  // retained
    Rect m_rect;
    bool m_flipX = false;
    bool m_flipY = false;
    Color3B m_color;
    uint8_t m_opacity = 255;
    bool m_opacityModifyRGB = false;
    BlendFunc m_blendFunc = kBlendStraightAlpha;
    V3F_C4B_T2F_Quad m_quad;
};

}  // namespace engine
