/*
 * Draws one texture stretched over the node's content size as a single quad. The factories end in
 * initWithTexture, which resets the state, takes the texture and then sets the size. From there
 * each setter rewrites its own part of the quad: the size gives the vertices, texture and flips
 * give the texture coordinates, colour and opacity give the vertex colours. draw just hands the
 * finished quad to OpenGL.
 */
#include "widgets/stretched_sprite.h"

#include <utility>

#include "engine/file_utils.h"
#include "engine/gl.h"
#include "engine/ref.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace widgets {

namespace {

StretchedSprite* fromTexture(engine::Texture2D* texture, const engine::Size& size) {
    if (!texture) return nullptr;
    auto* sprite = new StretchedSprite();
    if (!sprite->initWithTexture(texture, size)) {
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

engine::Texture2D* textureOfFile(const std::string& file) {
    if (file.empty()) return nullptr;
    return engine::TextureCache::getInstance()->addImage(engine::FileUtils::getInstance()->fullPathForFilename(file));
}

}  // namespace

StretchedSprite* StretchedSprite::spriteWithTexture(engine::Texture2D* texture) {
    // The null check has to come before getContentSize; the overload with a size can leave it to
    // fromTexture.
    return texture ? fromTexture(texture, texture->getContentSize()) : nullptr;
}

StretchedSprite* StretchedSprite::spriteWithTexture(engine::Texture2D* texture, const engine::Size& size) {
    return fromTexture(texture, size);
}

StretchedSprite* StretchedSprite::spriteWithFile(const std::string& file) {
    return spriteWithTexture(textureOfFile(file));
}

StretchedSprite* StretchedSprite::spriteWithFile(const std::string& file, const engine::Size& size) {
    return fromTexture(textureOfFile(file), size);
}

StretchedSprite::~StretchedSprite() { engine::releaseAndClear(m_texture); }

bool StretchedSprite::init() {
    if (!Node::init()) return false;
    m_opacityModifyRGB = true;
    m_requestedColor = m_displayedColor = engine::Color3B(255, 255, 255);
    m_opacity = 255;
    m_blendFunc = engine::kBlendPremultiplied;
    // Gives back a texture from an earlier init. Having no texture also selects straight alpha
    // blending and turns m_opacityModifyRGB off, until initWithTexture sets the real texture.
    setTexture(nullptr);
    m_quad = engine::V3F_C4B_T2F_Quad();
    m_flipX = m_flipY = false;
    setAnchorPoint(engine::Point(0.5f, 0.5f));
    updateColor();
    return true;
}

bool StretchedSprite::initWithTexture(engine::Texture2D* texture, const engine::Size& size) {
    if (!texture || !init()) return false;
    setTexture(texture);
    setContentSize(size);
    return true;
}

void StretchedSprite::setTexture(engine::Texture2D* texture) {
    engine::assignRetained(m_texture, texture);
    // Coordinates depend on the texture's used extent and the blending on its alpha format, so
    // both are derived again for a new texture.
    if (m_texture) updateTextureCoords();
    updateBlendFunc();
}

void StretchedSprite::setFlipX(bool flip) {
    if (flip == m_flipX) return;
    m_flipX = flip;
    updateTextureCoords();
}

void StretchedSprite::setFlipY(bool flip) {
    if (flip == m_flipY) return;
    m_flipY = flip;
    updateTextureCoords();
}

void StretchedSprite::setColor(const engine::Color3B& color) {
    m_requestedColor = m_displayedColor = color;
    if (m_opacityModifyRGB) {
        // Premultiplied drawing needs the colour scaled by the opacity: 200 at opacity 128 becomes
        // 100. The unscaled colour stays in m_requestedColor, so repeated fades do not add up
        // rounding losses.
        m_displayedColor.r = static_cast<uint8_t>(color.r * m_opacity / 255);
        m_displayedColor.g = static_cast<uint8_t>(color.g * m_opacity / 255);
        m_displayedColor.b = static_cast<uint8_t>(color.b * m_opacity / 255);
    }
    updateColor();
}

const engine::Color3B& StretchedSprite::getColor() const {
    return m_opacityModifyRGB ? m_requestedColor : m_displayedColor;
}

void StretchedSprite::setOpacity(uint8_t opacity) {
    m_opacity = opacity;
    if (m_opacityModifyRGB) setColor(m_requestedColor);
    // Needed for straight alpha, where setColor is not called and just the vertex alpha changes.
    updateColor();
}

void StretchedSprite::updateColor() {
    const engine::Color4B color(m_displayedColor.r, m_displayedColor.g, m_displayedColor.b, m_opacity);
    m_quad.tl.colors = m_quad.bl.colors = m_quad.tr.colors = m_quad.br.colors = color;
}

// The vertices follow the size while the texture coordinates stay as they are, and that is what
// stretches the image.
void StretchedSprite::onContentSizeChanged() {
    const engine::Size& size = getContentSize();
    m_quad.bl.vertices = {0, 0, 0};
    m_quad.br.vertices = {size.width, 0, 0};
    m_quad.tl.vertices = {0, size.height, 0};
    m_quad.tr.vertices = {size.width, size.height, 0};
}

void StretchedSprite::updateTextureCoords() {
    if (!m_texture) return;
    // The range ends at getMaxS and getMaxT, not at 1, so texture space beyond them is not drawn.
    // Flipping swaps coordinates and leaves the vertices alone.
    float left = 0, right = m_texture->getMaxS(), top = 0, bottom = m_texture->getMaxT();
    if (m_flipX) std::swap(left, right);
    if (m_flipY) std::swap(top, bottom);
    m_quad.bl.texCoords = {left, bottom};
    m_quad.br.texCoords = {right, bottom};
    m_quad.tl.texCoords = {left, top};
    m_quad.tr.texCoords = {right, top};
}

void StretchedSprite::updateBlendFunc() {
    // Premultiplied texels already contain their alpha, so blending must not multiply by it again,
    // and the vertex colour has to be scaled to match.
    const bool premultiplied = m_texture && m_texture->hasPremultipliedAlpha();
    m_blendFunc = premultiplied ? engine::kBlendPremultiplied : engine::kBlendStraightAlpha;
    m_opacityModifyRGB = premultiplied;
}

void StretchedSprite::draw() {
    // Premultiplied blending is taken as the state in force between draws: it is not set here, and
    // any other mode is undone at the end.
    const bool customBlend = !(m_blendFunc == engine::kBlendPremultiplied);
    if (customBlend) glBlendFunc(m_blendFunc.src, m_blendFunc.dst);
    engine::gl::bindTexture2D(m_texture ? m_texture->getName() : 0);
    constexpr GLsizei stride = sizeof(engine::V3F_C4B_T2F);
    // Three floats, four colour bytes and two floats: 12 + 4 + 8.
    static_assert(stride == 24, "interleaved vertices of 24 bytes");
    // The pointers start at tl and advance by the stride, so the quad's four vertices must lie in
    // memory from tl onwards in triangle strip order.
    glVertexPointer(3, GL_FLOAT, stride, &m_quad.tl.vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, &m_quad.tl.colors);
    glTexCoordPointer(2, GL_FLOAT, stride, &m_quad.tl.texCoords);
    engine::gl::drawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (customBlend) glBlendFunc(engine::kBlendPremultiplied.src, engine::kBlendPremultiplied.dst);
}

}  // namespace widgets
