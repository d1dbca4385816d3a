// Sprite quads: vertices, texture coordinates, colour and the draw call.
#include "engine/sprite.h"

#include <utility>

#include "engine/gl.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace engine {

Sprite* Sprite::create() { return createAutoreleased<Sprite>(); }

Sprite* Sprite::create(const std::string& path) { return createAutoreleased<Sprite>(path); }

Sprite* Sprite::createWithTexture(Texture2D* texture) { return createAutoreleased<Sprite>(texture); }

Sprite* Sprite::createWithTexture(Texture2D* texture, const Rect& rect) {
    return createAutoreleased<Sprite>(texture, rect);
}

Sprite::Sprite() = default;

Sprite::~Sprite() { releaseAndClear(m_texture); }

bool Sprite::init() { return init(nullptr, Rect()); }

bool Sprite::init(const std::string& path) {
    Texture2D* texture = TextureCache::getInstance()->addImage(path);
    return texture && init(texture);
}

bool Sprite::init(Texture2D* texture) {
    if (!texture) return false;
    const Size& size = texture->getContentSize();
    return init(texture, Rect(0, 0, size.width, size.height));
}

bool Sprite::init(Texture2D* texture, const Rect& rect) {
    if (!Node::init()) return false;
    setAnchorPoint(Point(0.5f, 0.5f));
    m_flipX = m_flipY = false;
    m_color = Color3B();
    m_opacity = 255;
    m_quad = V3F_C4B_T2F_Quad();
    setTexture(texture);
    setTextureRect(rect);
    return true;
}

void Sprite::setTexture(Texture2D* texture) {
    assignRetained(m_texture, texture);
    // Without a texture there are no colours to be premultiplied.
    const bool premultiplied = m_texture && m_texture->hasPremultipliedAlpha();
    m_blendFunc = premultiplied ? kBlendPremultiplied : kBlendStraightAlpha;
    m_opacityModifyRGB = premultiplied;
    updateColor();
    updateTextureCoords();
}

void Sprite::setTextureRect(const Rect& rect) {
    m_rect = rect;
    setContentSize(rect.size);
    updateVertices();
    updateTextureCoords();
}

void Sprite::setFlipX(bool flip) {
    if (flip == m_flipX) return;
    m_flipX = flip;
    updateTextureCoords();
}

void Sprite::setFlipY(bool flip) {
    if (flip == m_flipY) return;
    m_flipY = flip;
    updateTextureCoords();
}

void Sprite::setColor(const Color3B& color) {
    m_color = color;
    updateColor();
}

void Sprite::setOpacity(uint8_t opacity) {
    m_opacity = opacity;
    updateColor();
}

void Sprite::setOpacityModifyRGB(bool value) {
    m_opacityModifyRGB = value;
    updateColor();
}

void Sprite::updateVertices() {
    const float w = m_rect.size.width, h = m_rect.size.height;
    m_quad.bl.vertices = {0, 0, 0};
    m_quad.br.vertices = {w, 0, 0};
    m_quad.tl.vertices = {0, h, 0};
    m_quad.tr.vertices = {w, h, 0};
}

void Sprite::updateTextureCoords() {
    if (!m_texture || m_texture->getPixelsWide() == 0 || m_texture->getPixelsHigh() == 0) return;
    const float potWide = static_cast<float>(m_texture->getPixelsWide());
    const float potHigh = static_cast<float>(m_texture->getPixelsHigh());
    float left = m_rect.minX() / potWide;
    float right = m_rect.maxX() / potWide;
    // Texture rows run top first, so the top of the picture has the smaller t.
    float top = m_rect.minY() / potHigh;
    float bottom = m_rect.maxY() / potHigh;
    if (m_flipX) std::swap(left, right);
    if (m_flipY) std::swap(top, bottom);
    m_quad.tl.texCoords = {left, top};
    m_quad.bl.texCoords = {left, bottom};
    m_quad.tr.texCoords = {right, top};
    m_quad.br.texCoords = {right, bottom};
}

void Sprite::updateColor() {
    Color4B color(m_color.r, m_color.g, m_color.b, m_opacity);
    if (m_opacityModifyRGB) {
        color.r = static_cast<uint8_t>((color.r * m_opacity + 127) / 255);
        color.g = static_cast<uint8_t>((color.g * m_opacity + 127) / 255);
        color.b = static_cast<uint8_t>((color.b * m_opacity + 127) / 255);
    }
    m_quad.tl.colors = m_quad.bl.colors = m_quad.tr.colors = m_quad.br.colors = color;
}

void Sprite::draw() {
    // Name 0 is the default texture, incomplete in ES 1: the quad then shows its vertex colour.
    gl::bindTexture2D(m_texture ? m_texture->getName() : 0);
    const bool customBlend = !(m_blendFunc == kBlendPremultiplied);
    if (customBlend) glBlendFunc(m_blendFunc.src, m_blendFunc.dst);
    constexpr GLsizei stride = sizeof(V3F_C4B_T2F);
    glVertexPointer(3, GL_FLOAT, stride, &m_quad.tl.vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, &m_quad.tl.colors);
    glTexCoordPointer(2, GL_FLOAT, stride, &m_quad.tl.texCoords);
    // The corners are stored tl, bl, tr, br: one triangle strip.
    gl::drawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (customBlend) glBlendFunc(kBlendPremultiplied.src, kBlendPremultiplied.dst);
}

}  // namespace engine
