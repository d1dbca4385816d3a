// GL textures: power-of-two uploads of images, PVR files or raw pixels, pixel format conversion, texture parameters.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "engine/geometry.h"
#include "engine/gl.h"
#include "engine/ref.h"
#include "engine/types.h"

namespace engine {

class Image;
class PvrImage;

// Bytes of one pixel in the given format.
size_t bytesPerPixel(PixelFormat format);

struct TexParams {
    GLenum minFilter = GL_LINEAR;
    GLenum magFilter = GL_LINEAR;
    GLenum wrapS = GL_CLAMP_TO_EDGE;
    GLenum wrapT = GL_CLAMP_TO_EDGE;
};

class Texture2D : public Ref {
public:
    // Chooses the pixel format of a texture made from a file-loaded image: given the file's full path, the
    // decoded image and the format it would get otherwise (defaultFormatFor), returns the format to upload.
    // Runs on the GL thread.
    using FileFormatChooser =
        std::function<PixelFormat(const std::string& fullPath, const Image& image, PixelFormat defaultFormat)>;

    Texture2D();

    // Uploads the image padded to power-of-two width and height (rounded up separately, padding zeroed); the
    // content size stays the image size. Fails when the padded size exceeds GL_MAX_TEXTURE_SIZE. Calling it
    // again on a live texture replaces its GL texture (used when rebuilding after a lost context). The
    // texture takes the image's premultiplied-alpha flag. The format is defaultFormatFor(image).
    bool initWithImage(Image* image);
    // Converts the image's RGBA8888 or RGB888 pixels to `format` on the way: RGBA4444 and RGB565 keep the
    // high bits of each channel (R in the highest), A8 keeps alpha only; an image without alpha gets alpha 255.
    // An RGBA4444 image (Image::getPixelFormat) is uploaded as its 16-bit pixels stand, as RGBA4444, whatever
    // `format` says: its pixels are not converted back.
    bool initWithImage(Image* image, PixelFormat format);
    // For images decoded from a file: the format is the installed chooser's answer, else defaultFormatFor.
    // The one place the chooser is consulted; not for RGBA4444 images, whose format is fixed.
    bool initWithFileImage(Image* image, const std::string& fullPath);
    // Uploads a parsed PVR texture in its own pixel format. A power-of-two texture gets every mipmap level of
    // the file; another is padded and gets level 0 only.
    bool initWithPvr(const PvrImage* pvr);
    // Uploads pixelsWide x pixelsHigh pixels (rows first-row-on-top) of which contentSize is used.
    // RGBA8888, RGB888, RGBA4444, RGB565 (16-bit packed) and A8 layouts are accepted.
    bool initWithData(const void* data, PixelFormat pixelFormat, int pixelsWide, int pixelsHigh,
                      const Size& contentSize);

    // GL texture id; 0 when nothing is uploaded.
    GLuint getName() const { return m_name; }
    int getPixelsWide() const { return m_pixelsWide; }
    int getPixelsHigh() const { return m_pixelsHigh; }
    PixelFormat getPixelFormat() const { return m_pixelFormat; }
    // Pixels and points are the same until the engine takes a content scale factor into account here.
    const Size& getContentSize() const { return m_contentSize; }
    const Size& getContentSizeInPixels() const { return m_contentSize; }
    // Fraction of the padded texture the content covers.
    float getMaxS() const { return m_maxS; }
    float getMaxT() const { return m_maxT; }
    bool hasPremultipliedAlpha() const { return m_premultipliedAlpha; }

    // Parameters persist across re-uploads.
    void setTexParameters(const TexParams& params);
    const TexParams& getTexParameters() const { return m_params; }
    // Linear filtering / nearest filtering, wrap modes unchanged.
    void setAntiAliasTexParameters();
    void setAliasTexParameters();

    // Drops the GL name without deleting it: its context is gone, and in a new context the same number may
    // already belong to another texture.
    void forgetGLName() { m_name = 0; }

    // Smallest power of two >= value (1 for values <= 1).
    static int nextPowerOfTwo(int value);

    // Format of images uploaded without an explicit choice (process-wide; RGBA8888 at start).
    static void setDefaultPixelFormat(PixelFormat format);
    static PixelFormat getDefaultPixelFormat();
    // The default format as it applies to the image: an image without alpha gets RGB888 instead of
    // RGBA8888 and RGB565 instead of RGBA4444, as it has no alpha to keep. An RGBA4444 image gets RGBA4444.
    static PixelFormat defaultFormatFor(const Image& image);
    // Installs the chooser (an empty function removes it); returns the previous one. Thread-safe.
    static FileFormatChooser setFileFormatChooser(FileFormatChooser chooser);

protected:
    ~Texture2D() override;

private:
    struct Level {
        const void* data;
        int width;
        int height;
    };

    // Uploads levels[0] as pixelsWide x pixelsHigh and the others as mipmap levels 1, 2, ...
    bool upload(const Level* levels, size_t count, PixelFormat pixelFormat, const Size& contentSize);
    void releaseGLTexture();
    void applyTexParameters();

    GLuint m_name = 0;
    unsigned m_nameGeneration = 0;  // gl::contextGeneration() when m_name was made
    int m_pixelsWide = 0;
    int m_pixelsHigh = 0;
    PixelFormat m_pixelFormat = PixelFormat::RGBA8888;
    Size m_contentSize;
    float m_maxS = 0;
    float m_maxT = 0;
    bool m_premultipliedAlpha = false;
    TexParams m_params;
};

}  // namespace engine
