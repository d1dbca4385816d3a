// Texture uploads, pixel format conversion, power-of-two padding and texture parameters.
#include "engine/texture.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/image.h"
#include "engine/log.h"
#include "engine/pvr_image.h"

namespace engine {

namespace {

// Turns decoded images, PVR data or raw pixels into a GL texture and keeps the values needed to
// draw it. The init methods check their input, convert or pad the pixels in a temporary buffer
// where needed, and hand one or more levels to upload, the one place that creates the GL texture.
// Upload replaces the old texture only once the new one has succeeded, then applies the stored
// filter and wrap settings. The default format and the format chooser are shared by all textures
// and guarded against use from several threads.
struct GLFormat {
    GLenum format;
    GLenum type;
};

// The format and type returned here must describe the same byte layout that convertRows writes and
// bytesPerPixel measures; a new pixel format has to be added to all three.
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
    // A row of 3 RGB888 pixels has 9 bytes and needs alignment 1: with GL's default of 4, GL would
    // expect each row to start 12 bytes after the last and skew the image.
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 0) return 2;
    return 1;
}

// glGetError also reports errors left by earlier calls, so without this upload would blame itself
// for one of them and drop a good texture.
void clearGLErrors() {
    // Bounded: without a context some drivers keep reporting an error.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

std::atomic<PixelFormat> g_defaultFormat{PixelFormat::RGBA8888};
// Guards g_chooser, which is swapped and copied under this lock; the default format is atomic and
// needs none.
std::mutex g_chooserMutex;
Texture2D::FileFormatChooser g_chooser;

inline void store16(unsigned char* dst, unsigned value) {
    const uint16_t packed = static_cast<uint16_t>(value);
    // memcpy puts no alignment demand on dst, which is a plain byte pointer.
    std::memcpy(dst, &packed, 2);  // GL reads 16-bit pixels as native shorts
}

// Writes width x height pixels of 3 or 4 bytes as `format` into dst, whose rows are dstRowBytes apart.
void convertRows(const unsigned char* src, int srcBpp, int width, int height, PixelFormat format, unsigned char* dst,
                 size_t dstRowBytes) {
    const size_t outBpp = bytesPerPixel(format);
    for (int y = 0; y < height; ++y) {
        // Source rows are tightly packed, while destination rows may be wider. The bytes between
        // the end of a converted row and the next one are not touched, so the caller must have set
        // them.
        const unsigned char* s = src + static_cast<size_t>(y) * width * srcBpp;
        unsigned char* d = dst + static_cast<size_t>(y) * dstRowBytes;
        for (int x = 0; x < width; ++x, s += srcBpp, d += outBpp) {
            // A source without alpha counts as opaque, so converting one to A8 gives 255 for each
            // pixel.
            const unsigned r = s[0], g = s[1], b = s[2], a = srcBpp == 4 ? s[3] : 255;
            switch (format) {
                case PixelFormat::RGBA8888:
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = static_cast<unsigned char>(a);
                    break;
                case PixelFormat::RGB888:
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    break;
                // Keeps the top 4 bits of each channel, red highest: (255, 128, 0, 255) becomes
                // 0xF80F. As RGB565, the line below, the same colour gives 0xFC00.
                case PixelFormat::RGBA4444: store16(d, (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | a >> 4); break;
                case PixelFormat::RGB565: store16(d, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3); break;
                case PixelFormat::A8: d[0] = static_cast<unsigned char>(a); break;
            }
        }
    }
}

// Tests the padded size, since that is what gets allocated: an image 1030 wide needs 2048. maxSize
// starts at 0 so that a query that writes nothing, as without a context, is refused as well.
bool fitsGL(int width, int height, int potWide, int potHigh) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize <= 0 || potWide > maxSize || potHigh > maxSize) {
        log("Texture2D: image of %dx%d needs %dx%d, over the GL limit of %d", width, height, potWide, potHigh,
            static_cast<int>(maxSize));
        return false;
    }
    return true;
}

bool allocate(std::vector<unsigned char>& buffer, size_t size) {
    try {
        // The zero fill is part of the contract: callers write only the image area and rely on the
        // rest being the padding.
        buffer.assign(size, 0);
        return true;
    } catch (const std::bad_alloc&) {
        log("Texture2D: out of memory for %zu bytes of pixels", size);
        return false;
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

// Gives 128 for 100, 64 for 64 and 1 for anything up to 1. The bound keeps the shift from
// overflowing int, so a value above 1 << 30 comes back smaller than itself.
int Texture2D::nextPowerOfTwo(int value) {
    int pot = 1;
    while (pot < value && pot < (1 << 30)) pot <<= 1;
    return pot;
}

void Texture2D::setDefaultPixelFormat(PixelFormat format) { g_defaultFormat = format; }

PixelFormat Texture2D::getDefaultPixelFormat() { return g_defaultFormat; }

// Drops an alpha channel the image does not have: RGBA8888 becomes RGB888, and RGBA4444 becomes
// RGB565, which spends the same 16 bits on colour alone. Images already packed as RGBA4444 keep
// their format.
PixelFormat Texture2D::defaultFormatFor(const Image& image) {
    if (image.getPixelFormat() == PixelFormat::RGBA4444) return PixelFormat::RGBA4444;
    // Read once into a local, so that a change from another thread cannot fall between the
    // comparisons.
    const PixelFormat format = g_defaultFormat;
    if (image.hasAlpha()) return format;
    if (format == PixelFormat::RGBA8888) return PixelFormat::RGB888;
    if (format == PixelFormat::RGBA4444) return PixelFormat::RGB565;
    return format;
}

Texture2D::FileFormatChooser Texture2D::setFileFormatChooser(FileFormatChooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserMutex);
    // After the swap the parameter holds the previous chooser, which is returned so that the
    // caller can put it back later.
    std::swap(g_chooser, chooser);
    return chooser;
}

Texture2D::Texture2D() = default;

Texture2D::~Texture2D() { releaseGLTexture(); }

void Texture2D::releaseGLTexture() {
    // A name from an earlier context is not ours to delete any more.
    if (m_name != 0 && m_nameGeneration == gl::contextGeneration()) gl::deleteTexture(m_name);
    m_name = 0;
}

bool Texture2D::initWithImage(Image* image) {
    if (!image) {
        log("Texture2D: no image data");
        return false;
    }
    return initWithImage(image, defaultFormatFor(*image));
}

bool Texture2D::initWithFileImage(Image* image, const std::string& fullPath) {
    if (!image) {
        log("Texture2D: no image data");
        return false;
    }
    PixelFormat format = defaultFormatFor(*image);
    // Packed images return before the chooser is asked, as their format cannot be changed on
    // upload.
    if (image->getPixelFormat() == PixelFormat::RGBA4444) return initWithImage(image, format);
    FileFormatChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_chooserMutex);
        // Copied under the lock but called outside it, so a chooser may take its time or call
        // setFileFormatChooser itself without a deadlock.
        chooser = g_chooser;
    }
    if (chooser) format = chooser(fullPath, *image, format);
    return initWithImage(image, format);
}

bool Texture2D::initWithImage(Image* image, PixelFormat format) {
    const int srcBpp = image ? image->getBytesPerPixel() : 0;
    // 16-bit images hold RGBA4444 pixels ready for GL; they are uploaded as they stand.
    const bool packed = image && image->getPixelFormat() == PixelFormat::RGBA4444;
    if (!image || image->getDataLen() == 0 || (packed ? srcBpp != 2 : (srcBpp != 3 && srcBpp != 4))) {
        log("Texture2D: no image data");
        return false;
    }
    if (packed) format = PixelFormat::RGBA4444;
    const int width = image->getWidth();
    const int height = image->getHeight();
    const int potWide = nextPowerOfTwo(width);
    const int potHigh = nextPowerOfTwo(height);
    if (!fitsGL(width, height, potWide, potHigh)) return false;
    const size_t outBpp = bytesPerPixel(format);
    const bool sameLayout = packed || (static_cast<size_t>(srcBpp) == outBpp &&
                                       (format == PixelFormat::RGBA8888 || format == PixelFormat::RGB888));
    const unsigned char* pixels = image->getData();
    std::vector<unsigned char> converted;
    // An image that already has the right layout and power-of-two sides skips this block and is
    // uploaded straight from its own memory.
    if (!sameLayout || potWide != width || potHigh != height) {
        // Zero padding keeps linear filtering at the content edge from picking up garbage.
        if (!allocate(converted, static_cast<size_t>(potWide) * potHigh * outBpp)) return false;
        // For a 100x60 RGBA8888 image the buffer is 128x64: each row copies 400 bytes and the next
        // one starts 512 bytes on, which leaves 28 zero pixels at the right and 4 zero rows below.
        const size_t dstRow = static_cast<size_t>(potWide) * outBpp;
        if (sameLayout) {
            const size_t srcRow = static_cast<size_t>(width) * outBpp;
            for (int y = 0; y < height; ++y) std::memcpy(&converted[y * dstRow], pixels + y * srcRow, srcRow);
        } else {
            convertRows(pixels, srcBpp, width, height, format, converted.data(), dstRow);
        }
        pixels = converted.data();
    }
    // Level only points at the pixels, so converted has to outlive the upload call; glTexImage2D
    // makes its own copy.
    const Level level{pixels, potWide, potHigh};
    if (!upload(&level, 1, format, Size(static_cast<float>(width), static_cast<float>(height)))) return false;
    // Must follow upload, which resets this flag to false.
    m_premultipliedAlpha = image->isPremultipliedAlpha();
    return true;
}

bool Texture2D::initWithPvr(const PvrImage* pvr) {
    if (!pvr || pvr->getLevelCount() == 0) {
        log("Texture2D: no PVR data");
        return false;
    }
    const int width = pvr->getWidth();
    const int height = pvr->getHeight();
    const int potWide = nextPowerOfTwo(width);
    const int potHigh = nextPowerOfTwo(height);
    if (!fitsGL(width, height, potWide, potHigh)) return false;
    const PixelFormat format = pvr->getPixelFormat();
    std::vector<Level> levels;
    std::vector<unsigned char> padded;
    // With power-of-two sides the stored levels go up as they are, without a copy. Otherwise only
    // the base level is padded and uploaded, and the smaller levels are left out.
    if (potWide == width && potHigh == height) {
        for (size_t i = 0; i < pvr->getLevelCount(); ++i) {
            const PvrImage::Level& level = pvr->getLevel(i);
            levels.push_back(Level{pvr->getData() + level.offset, level.width, level.height});
        }
    } else {
        const size_t bpp = bytesPerPixel(format);
        if (!allocate(padded, static_cast<size_t>(potWide) * potHigh * bpp)) return false;
        const size_t srcRow = static_cast<size_t>(width) * bpp;
        const size_t dstRow = static_cast<size_t>(potWide) * bpp;
        for (int y = 0; y < height; ++y) std::memcpy(&padded[y * dstRow], pvr->getData() + y * srcRow, srcRow);
        levels.push_back(Level{padded.data(), potWide, potHigh});
    }
    if (!upload(levels.data(), levels.size(), format, Size(static_cast<float>(width), static_cast<float>(height)))) {
        return false;
    }
    m_premultipliedAlpha = pvr->isPremultipliedAlpha();
    return true;
}

// The content may be smaller than the pixel area but must fit inside it. Rows have to be tightly
// packed, because upload works out the alignment from the pixel width alone.
bool Texture2D::initWithData(const void* data, PixelFormat pixelFormat, int pixelsWide, int pixelsHigh,
                             const Size& contentSize) {
    if (!data || pixelsWide <= 0 || pixelsHigh <= 0 || contentSize.width <= 0 || contentSize.height <= 0 ||
        contentSize.width > pixelsWide || contentSize.height > pixelsHigh) {
        log("Texture2D: invalid texture data (%dx%d, content %gx%g)", pixelsWide, pixelsHigh,
            static_cast<double>(contentSize.width), static_cast<double>(contentSize.height));
        return false;
    }
    const Level level{data, pixelsWide, pixelsHigh};
    return upload(&level, 1, pixelFormat, contentSize);
}

// Expects at least one level, the base level first, since the stored size comes from levels[0].
// Until all levels are uploaded no member is changed, so a failure leaves the previous texture
// usable.
bool Texture2D::upload(const Level* levels, size_t count, PixelFormat pixelFormat, const Size& contentSize) {
    clearGLErrors();
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        log("Texture2D: glGenTextures failed (no GL context?)");
        return false;
    }
    const GLFormat glFormat = glFormatFor(pixelFormat);
    gl::bindTexture2D(name);
    // The index doubles as the mipmap level number, so the levels must come in order from largest
    // to smallest.
    for (size_t i = 0; i < count; ++i) {
        const Level& level = levels[i];
        glPixelStorei(GL_UNPACK_ALIGNMENT,
                      unpackAlignmentFor(static_cast<size_t>(level.width) * bytesPerPixel(pixelFormat)));
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), static_cast<GLint>(glFormat.format), level.width,
                     level.height, 0, glFormat.format, glFormat.type, level.data);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            log("Texture2D: upload of %dx%d (level %zu) failed with GL error 0x%04x", level.width, level.height, i,
                error);
            gl::deleteTexture(name);
            return false;
        }
    }
    // The new texture is complete: only now drop the one it replaces.
    releaseGLTexture();
    m_name = name;
    // Remembered so that releaseGLTexture can tell whether the name still belongs to the current
    // context.
    m_nameGeneration = gl::contextGeneration();
    m_pixelsWide = levels[0].width;
    m_pixelsHigh = levels[0].height;
    m_pixelFormat = pixelFormat;
    m_contentSize = contentSize;
    // The share of the texture that holds content, used to keep the padding out of view: 100 of
    // 128 pixels gives 0.78125, and 60 of 64 gives 0.9375.
    m_maxS = contentSize.width / static_cast<float>(m_pixelsWide);
    m_maxT = contentSize.height / static_cast<float>(m_pixelsHigh);
    m_premultipliedAlpha = false;
    // A new GL texture starts with GL's own defaults, so the stored settings are applied again.
    // This has to come after m_name is set, or applyTexParameters would return at once.
    applyTexParameters();
    return true;
}

// Works before a texture exists too: the settings are stored, and upload applies them later.
void Texture2D::setTexParameters(const TexParams& params) {
    m_params = params;
    applyTexParameters();
}

void Texture2D::setAntiAliasTexParameters() {
    // Starts from a copy of the current settings so that only the filters change and the wrap
    // modes stay.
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
    // glTexParameteri acts on whichever texture is bound, so without this bind the settings would
    // land on another one.
    gl::bindTexture2D(m_name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(m_params.minFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(m_params.magFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(m_params.wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(m_params.wrapT));
}

}  // namespace engine
