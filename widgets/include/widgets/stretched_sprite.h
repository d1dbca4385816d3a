// StretchedSprite: one textured quad that always fills the node's content size (the whole texture is
// stretched over it), with flips, colour, opacity and blending like an engine sprite.
#pragma once

#include <string>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/types.h"

namespace engine {
class Texture2D;
}

namespace widgets {

class StretchedSprite : public engine::Node, public engine::ColorOpacity {
public:
    // Autoreleased; nullptr for no texture. The content size is the texture's, or the size given.
    static StretchedSprite* spriteWithTexture(engine::Texture2D* texture);
    static StretchedSprite* spriteWithTexture(engine::Texture2D* texture, const engine::Size& size);
    // The texture comes from the texture cache (the name resolved through FileUtils); nullptr for a file
    // that cannot be loaded.
    static StretchedSprite* spriteWithFile(const std::string& file);
    static StretchedSprite* spriteWithFile(const std::string& file, const engine::Size& size);

    // White, opaque, opacity modifying the colour, premultiplied blending, no texture, no flips, anchor
    // (0.5, 0.5).
    bool init() override;
    // false for no texture; otherwise init, the texture, then the size.
    bool initWithTexture(engine::Texture2D* texture, const engine::Size& size);

    // Retains the new texture and releases the old one; the blending follows the texture's alpha kind.
    virtual void setTexture(engine::Texture2D* texture);
    virtual engine::Texture2D* getTexture() const { return m_texture; }

    void setFlipX(bool flip);
    void setFlipY(bool flip);
    bool isFlipX() const { return m_flipX; }
    bool isFlipY() const { return m_flipY; }

    // With opacity modifying the colour, the displayed channels are channel * opacity / 255.
    void setColor(const engine::Color3B& color) override;
    // The requested colour when opacity modifies the colour, else the displayed one.
    const engine::Color3B& getColor() const override;
    void setOpacity(uint8_t opacity) override;
    uint8_t getOpacity() const override { return m_opacity; }
    void setOpacityModifyRGB(bool value) override { m_opacityModifyRGB = value; }
    bool isOpacityModifyRGB() const override { return m_opacityModifyRGB; }

    virtual void setBlendFunc(const engine::BlendFunc& blend) { m_blendFunc = blend; }
    virtual const engine::BlendFunc& getBlendFunc() const { return m_blendFunc; }

    // Every vertex colour = (displayed r, g, b, opacity).
    void updateColor();
    const engine::V3F_C4B_T2F_Quad& getQuad() const { return m_quad; }

    void draw() override;
    // Spans the quad over the new content size.
    void onContentSizeChanged() override;

protected:
    ~StretchedSprite() override;

private:
    void updateTextureCoords();
    void updateBlendFunc();

    engine::Texture2D* m_texture = nullptr;  // retained
    engine::V3F_C4B_T2F_Quad m_quad;
    engine::Color3B m_displayedColor{255, 255, 255};
    engine::Color3B m_requestedColor{255, 255, 255};
    uint8_t m_opacity = 255;
    bool m_opacityModifyRGB = true;
    engine::BlendFunc m_blendFunc = engine::kBlendPremultiplied;
    bool m_flipX = false;
    bool m_flipY = false;
};

}  // namespace widgets
