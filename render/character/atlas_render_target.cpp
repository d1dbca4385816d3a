// AtlasRenderTarget: the framebuffer pass over an atlas texture, erasing with a transparent sprite and merging
// textures as flipped (and optionally turned) sprites.
#include "render/character/atlas_render_target.h"

#include "engine/log.h"
#include "engine/node.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace render {

// Draws engine nodes into the atlas texture through a temporary framebuffer object.
// prepareRenderToTexture saves the GL state that endRenderToTexture later puts back, and
// m_renderingToAtlas marks the time between them. renderToAtlas and eraseAtlas open a pass only
// when none is open and close only the pass they opened, so a caller can wrap many draws in a
// single pass. mergeTexture goes through renderToAtlas and follows the same rule.
AtlasRenderTarget::~AtlasRenderTarget() { setTexture(nullptr); }

void AtlasRenderTarget::setTexture(engine::Texture2D* atlas) {
    if (atlas == m_atlas) return;
    // Must come before the swap: closing the pass sets linear filtering on m_atlas, which has to
    // be the texture the pass was opened on.
    endRenderToTexture();
    engine::assignRetained(m_atlas, atlas);
}

bool AtlasRenderTarget::prepareRenderToTexture() {
    // Passes do not nest, as a second one would overwrite the saved state; false here leaves the
    // open pass untouched.
    if (!m_atlas || m_renderingToAtlas) return false;
    if (!engine::gl::hasFramebufferObjects()) {
        engine::log("AtlasRenderTarget: framebuffer objects are not available");
        return false;
    }
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &m_savedFramebuffer);
    engine::gl::genFramebuffers(1, &m_framebuffer);
    engine::gl::bindFramebuffer(GL_FRAMEBUFFER_OES, m_framebuffer);
    engine::gl::framebufferTexture2D(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_TEXTURE_2D,
                                     m_atlas->getName(), 0);
    const GLenum status = engine::gl::checkFramebufferStatus(GL_FRAMEBUFFER_OES);
    if (status != GL_FRAMEBUFFER_COMPLETE_OES) {
        engine::log("ccglCheckFramebufferStatus: %d", static_cast<int>(status));
        engine::gl::bindFramebuffer(GL_FRAMEBUFFER_OES, static_cast<GLuint>(m_savedFramebuffer));
        engine::gl::deleteFramebuffers(1, &m_framebuffer);
        m_framebuffer = 0;
        return false;
    }
    // Set only once the framebuffer is complete, so the failure path above has no filtering to
    // undo.
    m_atlas->setAliasTexParameters();

    // Saved by value and replaced rather than multiplied onto the current matrices: the mapping of engine
    // positions to atlas pixels then holds whatever camera, display scale or enclosing render target is
    // current, and the projection stack (which may hold only two entries) is left alone.
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    glGetIntegerv(GL_MATRIX_MODE, &m_savedMatrixMode);
    glGetFloatv(GL_PROJECTION_MATRIX, m_savedProjection);
    glGetFloatv(GL_MODELVIEW_MATRIX, m_savedModelview);
    const GLsizei width = m_atlas->getPixelsWide(), height = m_atlas->getPixelsHigh();
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one atlas pixel, and y = 0 is the first texture row: in a 256 x 128 atlas,
    // position (10, 20) is column 10, row 20.
    glOrthof(0, static_cast<GLfloat>(width), 0, static_cast<GLfloat>(height), -1024, 1024);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_TEXTURE_2D);
    m_renderingToAtlas = true;
    return true;
}

void AtlasRenderTarget::endRenderToTexture() {
    if (!m_renderingToAtlas) return;
    m_renderingToAtlas = false;
    engine::gl::bindFramebuffer(GL_FRAMEBUFFER_OES, static_cast<GLuint>(m_savedFramebuffer));
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m_savedProjection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m_savedModelview);
    // Comes after both loads, since glLoadMatrixf writes to whichever stack is current.
    glMatrixMode(static_cast<GLenum>(m_savedMatrixMode));
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    engine::gl::deleteFramebuffers(1, &m_framebuffer);
    m_framebuffer = 0;
    m_atlas->setAntiAliasTexParameters();
}

void AtlasRenderTarget::renderToAtlas(engine::Node* node, const std::optional<engine::Rect>& eraseRect) {
    // Remembers whether this call owns the pass; eraseAtlas below then finds it open and leaves it
    // open for the node.
    const bool opened = !m_renderingToAtlas;
    if (opened && !prepareRenderToTexture()) return;
    if (eraseRect) eraseAtlas(*eraseRect);
    if (node) node->visit();
    if (opened) endRenderToTexture();
}

void AtlasRenderTarget::eraseAtlas(const engine::Rect& rect) {
    engine::Texture2D* transparent = engine::TextureCache::getInstance()->transparentTexture();
    if (!transparent) return;
    const bool opened = !m_renderingToAtlas;
    if (opened && !prepareRenderToTexture()) return;
    engine::Sprite* eraser = engine::Sprite::createWithTexture(transparent);
    eraser->setAnchorPoint(engine::Point(0, 0));
    eraser->setPosition(rect.origin);
    // The size serves directly as the scale, so a texture of 1 x 1 covers exactly the rectangle.
    eraser->setScaleX(rect.size.width);
    eraser->setScaleY(rect.size.height);
    // (one, zero) replaces what lies below with the transparent texel.
    eraser->setBlendFunc(engine::BlendFunc{GL_ONE, GL_ZERO});
    eraser->visit();
    if (opened) endRenderToTexture();
}

void AtlasRenderTarget::mergeTexture(engine::Texture2D* texture, int x, int y, bool turned) {
    if (!m_atlas || !texture) return;
    engine::Sprite* sprite = engine::Sprite::createWithTexture(texture);
    if (!sprite) return;
    sprite->setAnchorPoint(engine::Point(0, 0));
    // Engine y grows with the atlas row, so the flip puts the texture's top row at the lowest y.
    sprite->setFlipY(true);
    const float left = static_cast<float>(x), top = static_cast<float>(y);
    if (turned) {
        // Turning clockwise about the anchor swings the width towards lower y, so the anchor
        // starts one width further on. A 4 x 2 texture merged at (10, 20) is anchored at (10, 24)
        // and covers columns 10 to 11 and rows 20 to 23.
        sprite->setPosition(left, top + texture->getContentSize().width);
        sprite->setRotation(90);
    } else {
        sprite->setPosition(left, top);
    }
    renderToAtlas(sprite);
}

}  // namespace render
