// RenderTexture: texture and framebuffer set-up, the begin/end state swap, clearing, read-back and re-creation.
#include "engine/render_texture.h"

#include <cstring>
#include <vector>

#include "engine/image.h"
#include "engine/log.h"
#include "engine/sprite.h"

namespace engine {

namespace {

// Draws into a texture by attaching it to a framebuffer object, and shows the result through a
// sprite flipped upright. init() builds the texture, then the framebuffer around it, then the
// sprite; recreate() repeats the first two for the same texture object. begin() saves the current
// GL state in the object and redirects drawing, and end() puts that state back, so the two must be
// paired. Clearing reuses this pair when no pass is open, while read-back binds the framebuffer by
// itself and returns rows top first.
void drainGLErrors() {
    // Bounded: without a context some drivers keep reporting an error.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// A packed format such as GL_DEPTH24_STENCIL8_OES satisfies both this test and hasStencil(), so
// one renderbuffer is attached twice and both bits are cleared. Format 0 satisfies neither.
bool hasDepth(GLenum format) { return format != 0 && format != GL_STENCIL_INDEX8_OES; }

bool hasStencil(GLenum format) { return format == GL_DEPTH24_STENCIL8_OES || format == GL_STENCIL_INDEX8_OES; }

}  // namespace

RenderTexture* RenderTexture::create(int width, int height, PixelFormat format, GLenum depthStencilFormat) {
    return createAutoreleased<RenderTexture>(width, height, format, depthStencilFormat);
}

RenderTexture::RenderTexture() = default;

RenderTexture::~RenderTexture() {
    // Closes a pass that is still open, so that the caller's framebuffer is bound again before
    // this one is deleted.
    end();
    releaseGLObjects();
    releaseAndClear(m_sprite);
    releaseAndClear(m_texture);
}

bool RenderTexture::init(int width, int height, PixelFormat format, GLenum depthStencilFormat) {
    if (!Node::init()) return false;
    if (width <= 0 || height <= 0) {
        log("RenderTexture: invalid size %dx%d", width, height);
        return false;
    }
    if (!gl::hasFramebufferObjects()) {
        log("RenderTexture: framebuffer objects are not available");
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The limit is compared with the padded size, not the requested one. With a limit of 1024, a
    // width of 600 pads to 1024 and passes, while 1025 pads to 2048 and is refused.
    if (maxSize <= 0 || Texture2D::nextPowerOfTwo(width) > maxSize || Texture2D::nextPowerOfTwo(height) > maxSize) {
        log("RenderTexture: %dx%d exceeds the GL texture limit of %d", width, height, static_cast<int>(maxSize));
        return false;
    }
    m_width = width;
    m_height = height;
    m_format = format;
    m_depthStencilFormat = depthStencilFormat;
    m_texture = new Texture2D();
    // The texture has to come first, because makeFramebuffer() attaches it by name and takes the
    // renderbuffer size from it.
    if (!makeTexture() || !makeFramebuffer()) return false;
    m_sprite = Sprite::createWithTexture(m_texture);
    if (!m_sprite) return false;
    // The sprite comes from an autoreleasing factory, so this reference is what keeps it alive;
    // the destructor gives it back.
    m_sprite->retain();
    // GL puts the bottom row of the drawing first in the texture, while Sprite takes the first row
    // as the top. For a height of 60 padded to 64, the flip gives the sprite's bottom edge t = 0
    // and its top edge t = 60/64.
    m_sprite->setFlipY(true);
    m_sprite->setAnchorPoint(Point(0, 0));
    // What the engine draws into a cleared target is premultiplied, whatever the texture format says.
    m_sprite->setBlendFunc(kBlendPremultiplied);
    // Creating the sprite ran setTexture(), which chose the blend function and this flag from the
    // texture. Both overrides therefore have to follow creation, and another setTexture() on the
    // sprite would undo them.
    m_sprite->setOpacityModifyRGB(true);
    setContentSize(Size(static_cast<float>(width), static_cast<float>(height)));
    return true;
}

bool RenderTexture::makeTexture() {
    const Size content(static_cast<float>(m_width), static_cast<float>(m_height));
    if (m_format == PixelFormat::RGBA8888) {
        // Through an image, so that the texture is marked premultiplied like everything drawn into it.
        std::vector<unsigned char> zeros(static_cast<size_t>(m_width) * m_height * 4, 0);
        Image* image = new Image();
        const bool ok = image->initWithRawData(zeros.data(), m_width, m_height, 8, true) &&
                        m_texture->initWithImage(image);
        // The image only carries the zeroed pixels to the texture, so its reference is dropped
        // whether or not the upload worked.
        image->release();
        if (!ok) log("RenderTexture: cannot make a %dx%d texture", m_width, m_height);
        return ok;
    }
    const int potWide = Texture2D::nextPowerOfTwo(m_width);
    const int potHigh = Texture2D::nextPowerOfTwo(m_height);
    // The buffer covers the padded size: 100x60 at two bytes per pixel needs 128 * 64 * 2 = 16384
    // bytes. The cast comes first so that the multiplication is done in size_t rather than int.
    std::vector<unsigned char> zeros(static_cast<size_t>(potWide) * potHigh * bytesPerPixel(m_format), 0);
    if (!m_texture->initWithData(zeros.data(), m_format, potWide, potHigh, content)) {
        log("RenderTexture: cannot make a %dx%d texture", m_width, m_height);
        return false;
    }
    return true;
}

bool RenderTexture::makeFramebuffer() {
    GLint previous = 0;
    // The caller may be drawing into another framebuffer, so its binding is noted here and
    // restored before either return.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &previous);
    // Ties the names generated below to the current context; releaseGLObjects() deletes them only
    // while this number still matches.
    m_generation = gl::contextGeneration();
    gl::genFramebuffers(1, &m_framebuffer);
    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, m_framebuffer);
    gl::framebufferTexture2D(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_TEXTURE_2D, m_texture->getName(), 0);
    if (m_depthStencilFormat != 0) {
        gl::genRenderbuffers(1, &m_depthStencil);
        gl::bindRenderbuffer(GL_RENDERBUFFER_OES, m_depthStencil);
        // Every attachment must have the size of the padded texture.
        gl::renderbufferStorage(GL_RENDERBUFFER_OES, m_depthStencilFormat, m_texture->getPixelsWide(),
                                m_texture->getPixelsHigh());
        if (hasDepth(m_depthStencilFormat)) {
            gl::framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES,
                                        m_depthStencil);
        }
        if (hasStencil(m_depthStencilFormat)) {
            gl::framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_STENCIL_ATTACHMENT_OES, GL_RENDERBUFFER_OES,
                                        m_depthStencil);
        }
        gl::bindRenderbuffer(GL_RENDERBUFFER_OES, 0);
    }
    // The check applies to the bound framebuffer, so it has to run before the previous one is
    // bound again.
    const GLenum status = gl::checkFramebufferStatus(GL_FRAMEBUFFER_OES);
    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, static_cast<GLuint>(previous));
    if (status != GL_FRAMEBUFFER_COMPLETE_OES) {
        log("RenderTexture: the %dx%d framebuffer is incomplete (status 0x%04x)", m_width, m_height, status);
        // Drops both names, leaving m_framebuffer at 0, which begin() and newImage() treat as
        // having no target.
        releaseGLObjects();
        return false;
    }
    return true;
}

void RenderTexture::releaseGLObjects() {
    // Names of a lost context may already belong to objects of the new one.
    if (m_generation == gl::contextGeneration() && gl::hasFramebufferObjects()) {
        if (m_framebuffer) gl::deleteFramebuffers(1, &m_framebuffer);
        if (m_depthStencil) gl::deleteRenderbuffers(1, &m_depthStencil);
    }
    // Zeroed even when nothing was deleted, so that stale names are not used and a second call has
    // nothing to delete.
    m_framebuffer = 0;
    m_depthStencil = 0;
}

bool RenderTexture::recreate() {
    if (!m_texture) return false;
    // An open pass is abandoned without restoring its saved state; an end() that follows returns
    // at once.
    m_begun = false;
    releaseGLObjects();
    if (!gl::hasFramebufferObjects()) {
        log("RenderTexture: framebuffer objects are not available");
        return false;
    }
    // The same Texture2D object: sprites showing it keep working.
    return makeTexture() && makeFramebuffer();
}

// --- drawing into the target ---

void RenderTexture::begin() {
    if (m_begun) {
        log("RenderTexture: begin() while already begun");
        return;
    }
    if (!m_framebuffer) {
        log("RenderTexture: no framebuffer to draw into");
        return;
    }
    // All state is read before any of it is changed. It is kept in this object, so passes on
    // different render textures can nest, provided they end in reverse order.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &m_savedFramebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    glGetIntegerv(GL_MATRIX_MODE, &m_savedMatrixMode);
    // Saved by value rather than pushed: the projection stack may hold only two entries.
    glGetFloatv(GL_PROJECTION_MATRIX, m_savedProjection);
    glGetFloatv(GL_MODELVIEW_MATRIX, m_savedModelview);
    m_savedScissorEnabled = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_SCISSOR_BOX, m_savedScissorBox);
    // The scissor box was chosen for the previous target and could cut off drawing in this one.
    glDisable(GL_SCISSOR_TEST);

    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, m_framebuffer);
    // Covers the requested size and leaves the padding alone. With the projection below, one unit
    // is one pixel and (0, 0) is the lower left corner.
    glViewport(0, 0, m_width, m_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(0, static_cast<GLfloat>(m_width), 0, static_cast<GLfloat>(m_height), -1024, 1024);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    m_begun = true;
}

void RenderTexture::beginWithClear(float r, float g, float b, float a) {
    begin();
    // begin() reports failure only through m_begun. If a pass was already open, begin() logs and
    // returns, but the flag is set and the clear still takes place in that pass.
    if (m_begun) clearBound(r, g, b, a);
}

void RenderTexture::end() {
    if (!m_begun) return;
    // Reset first, so a repeated end(), such as the one from the destructor, does not restore old
    // state a second time.
    m_begun = false;
    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, static_cast<GLuint>(m_savedFramebuffer));
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m_savedProjection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m_savedModelview);
    // Comes after both matrix loads, since each of them needs its own matrix mode selected.
    glMatrixMode(static_cast<GLenum>(m_savedMatrixMode));
    glScissor(m_savedScissorBox[0], m_savedScissorBox[1], m_savedScissorBox[2], m_savedScissorBox[3]);
    if (m_savedScissorEnabled) {
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

void RenderTexture::clear(float r, float g, float b, float a) {
    if (m_begun) {
        clearBound(r, g, b, a);
        return;
    }
    // Without a framebuffer the pass does not open, nothing is cleared, and the end() below
    // returns at once.
    beginWithClear(r, g, b, a);
    end();
}

void RenderTexture::clearBound(float r, float g, float b, float a) {
    GLfloat savedClear[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, savedClear);
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
    // glClear obeys the scissor box, and something drawn since begin() may have switched the test
    // on. It ignores the viewport, so the padding is cleared as well.
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, a);
    GLbitfield mask = GL_COLOR_BUFFER_BIT;
    if (hasDepth(m_depthStencilFormat)) mask |= GL_DEPTH_BUFFER_BIT;
    if (hasStencil(m_depthStencilFormat)) mask |= GL_STENCIL_BUFFER_BIT;
    glClear(mask);
    glClearColor(savedClear[0], savedClear[1], savedClear[2], savedClear[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

void RenderTexture::draw() {
    // A sprite that has a parent is drawn with that parent's tree; visiting it here too would draw
    // it twice.
    if (m_sprite && !m_sprite->getParent()) m_sprite->visit();
}

// --- reading back ---

Image* RenderTexture::newImage() {
    if (!m_framebuffer) {
        log("RenderTexture: no framebuffer to read");
        return nullptr;
    }
    const size_t rowBytes = static_cast<size_t>(m_width) * 4;
    std::vector<unsigned char> bottomUp(rowBytes * m_height);
    // Old errors are discarded so that the glGetError() after the read does not report a failure
    // from earlier code.
    drainGLErrors();
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &previous);
    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, m_framebuffer);
    // Rows must be packed without gaps to fit the buffer. With an alignment of 8, a row of 3
    // pixels would take 16 bytes instead of 12 and the read would run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    const GLenum error = glGetError();
    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, static_cast<GLuint>(previous));
    if (error != GL_NO_ERROR) {
        log("RenderTexture: reading %dx%d pixels failed with GL error 0x%04x", m_width, m_height, error);
        return nullptr;
    }
    std::vector<unsigned char> topDown(bottomUp.size());
    // GL returns the bottom row first. For a height of 60, output row 0 is copied from row 59 and
    // output row 59 from row 0.
    for (int y = 0; y < m_height; ++y) {
        std::memcpy(&topDown[static_cast<size_t>(y) * rowBytes],
                    &bottomUp[static_cast<size_t>(m_height - 1 - y) * rowBytes], rowBytes);
    }
    Image* image = new Image();
    if (!image->initWithRawData(topDown.data(), m_width, m_height, 8, true)) {
        log("RenderTexture: cannot make an image of %dx%d pixels", m_width, m_height);
        image->release();
        return nullptr;
    }
    // The caller owns this reference and must release it, as saveToFile() does.
    return image;
}

bool RenderTexture::saveToFile(const std::string& path) {
    Image* image = newImage();
    if (!image) return false;
    const bool saved = image->saveToFile(path);
    image->release();
    if (!saved) log("RenderTexture: cannot save %s", path.c_str());
    return saved;
}

}  // namespace engine
