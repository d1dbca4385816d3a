// Texture uploads, power-of-two padding and texture parameters.
#include "engine/texture.h"

#include <cstring>
#include <vector>

#include "engine/image.h"
#include "engine/log.h"

namespace engine {

namespace {

struct GLFormat {
    GLenum format;
    GLenum type;
};

GLFormat glFormatFor(PixelFormat format) {
    switch (format) {
        case PixelFormat::RGBA8888: return {GL_RGBA, GL_UNSIGNED_BYTE};
        case PixelFormat::RGB888: return {GL_RGB, GL_UNSIGNED_BYTE};
        case PixelFormat::RGBA4444: return {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4};
        case PixelFormat::RGB565: return {GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
        case PixelFormat::A8: return {GL_ALPHA, GL_UNSIGNED_BYTE};
    }
    return {GL_RGBA, GL_UNSIGNED_BYTE};
}

// Rows are tightly packed, so the unpack alignment must divide the row length.
GLint unpackAlignmentFor(size_t rowBytes) {
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 0) return 2;
    return 1;
}

void clearGLErrors() {
    // Bounded: without a context some drivers keep reporting an error.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace

size_t bytesPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::RGBA8888: return 4;
        case PixelFormat::RGB888: return 3;
        case PixelFormat::RGBA4444:
        case PixelFormat::RGB565: return 2;
        case PixelFormat::A8: return 1;
    }
    return 4;
}

int Texture2D::nextPowerOfTwo(int value) {
    int pot = 1;
    while (pot < value && pot < (1 << 30)) pot <<= 1;
    return pot;
}

Texture2D::Texture2D() = default;

Texture2D::~Texture2D() { releaseGLTexture(); }

void Texture2D::releaseGLTexture() {
    // A name from an earlier context is not ours to delete any more.
    if (m_name != 0 && m_nameGeneration == gl::contextGeneration()) gl::deleteTexture(m_name);
    m_name = 0;
}

bool Texture2D::initWithImage(Image* image) {
    if (!image || image->getDataLen() == 0) {
        log("Texture2D: no image data");
        return false;
    }
    const int width = image->getWidth();
    const int height = image->getHeight();
    const int potWide = nextPowerOfTwo(width);
    const int potHigh = nextPowerOfTwo(height);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize <= 0 || potWide > maxSize || potHigh > maxSize) {
        log("Texture2D: image of %dx%d needs %dx%d, over the GL limit of %d", width, height, potWide, potHigh,
            static_cast<int>(maxSize));
        return false;
    }
    const PixelFormat format = image->getBytesPerPixel() == 3 ? PixelFormat::RGB888 : PixelFormat::RGBA8888;
    const size_t bpp = bytesPerPixel(format);
    const unsigned char* pixels = image->getData();
    std::vector<unsigned char> padded;
    if (potWide != width || potHigh != height) {
        // Zero padding keeps linear filtering at the content edge from picking up garbage.
        padded.assign(static_cast<size_t>(potWide) * potHigh * bpp, 0);
        const size_t srcRow = static_cast<size_t>(width) * bpp;
        const size_t dstRow = static_cast<size_t>(potWide) * bpp;
        for (int y = 0; y < height; ++y) std::memcpy(&padded[y * dstRow], pixels + y * srcRow, srcRow);
        pixels = padded.data();
    }
    if (!initWithData(pixels, format, potWide, potHigh, Size(static_cast<float>(width), static_cast<float>(height)))) {
        return false;
    }
    m_premultipliedAlpha = image->isPremultipliedAlpha();
    return true;
}

bool Texture2D::initWithData(const void* data, PixelFormat pixelFormat, int pixelsWide, int pixelsHigh,
                             const Size& contentSize) {
    if (!data || pixelsWide <= 0 || pixelsHigh <= 0 || contentSize.width <= 0 || contentSize.height <= 0 ||
        contentSize.width > pixelsWide || contentSize.height > pixelsHigh) {
        log("Texture2D: invalid texture data (%dx%d, content %gx%g)", pixelsWide, pixelsHigh,
            static_cast<double>(contentSize.width), static_cast<double>(contentSize.height));
        return false;
    }
    clearGLErrors();
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        log("Texture2D: glGenTextures failed (no GL context?)");
        return false;
    }
    const GLFormat glFormat = glFormatFor(pixelFormat);
    gl::bindTexture2D(name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignmentFor(static_cast<size_t>(pixelsWide) * bytesPerPixel(pixelFormat)));
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glFormat.format), pixelsWide, pixelsHigh, 0, glFormat.format,
                 glFormat.type, data);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        log("Texture2D: upload of %dx%d failed with GL error 0x%04x", pixelsWide, pixelsHigh, error);
        gl::deleteTexture(name);
        return false;
    }
    // The new texture is complete: only now drop the one it replaces.
    releaseGLTexture();
    m_name = name;
    m_nameGeneration = gl::contextGeneration();
    m_pixelsWide = pixelsWide;
    m_pixelsHigh = pixelsHigh;
    m_pixelFormat = pixelFormat;
    m_contentSize = contentSize;
    m_maxS = contentSize.width / static_cast<float>(pixelsWide);
    m_maxT = contentSize.height / static_cast<float>(pixelsHigh);
    m_premultipliedAlpha = false;
    applyTexParameters();
    return true;
}

void Texture2D::setTexParameters(const TexParams& params) {
    m_params = params;
    applyTexParameters();
}

void Texture2D::setAntiAliasTexParameters() {
    TexParams params = m_params;
    params.minFilter = GL_LINEAR;
    params.magFilter = GL_LINEAR;
    setTexParameters(params);
}

void Texture2D::setAliasTexParameters() {
    TexParams params = m_params;
    params.minFilter = GL_NEAREST;
    params.magFilter = GL_NEAREST;
    setTexParameters(params);
}

void Texture2D::applyTexParameters() {
    if (m_name == 0) return;
    gl::bindTexture2D(m_name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(m_params.minFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(m_params.magFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(m_params.wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(m_params.wrapT));
}

}  // namespace engine
