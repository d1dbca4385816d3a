// Helpers for the texture tests: PVR files written field by field, a textured quad drawn and read back, a
// texture's own pixels read back through a framebuffer, temp files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gl.h"
#include "engine/image.h"
#include "engine/texture.h"
#include "engine/types.h"
#include "file_test_support.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"  // describe

namespace engine {
namespace testing {

using Bytes = std::vector<unsigned char>;

// Owns a heap Ref for the length of a test.
template <typename T>
struct HeldRef {
    T* object;
    explicit HeldRef(T* o = new T()) : object(o) {}
    ~HeldRef() {
        if (object) object->release();
    }
    HeldRef(const HeldRef&) = delete;
    HeldRef& operator=(const HeldRef&) = delete;
    T* operator->() const { return object; }
    T* get() const { return object; }
};

inline void put32le(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline void set32le(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A PVR file of the given layout; `pixels` holds every level, level 0 first.
struct PvrFile {
    int version = 3;
    PixelFormat format = PixelFormat::RGBA8888;
    int width = 1;
    int height = 1;
    int levels = 1;
    bool premultiplied = false;
    bool bgra = false;  // BGRA8888 channel order instead of RGBA
    Bytes metadata;     // version 3 only

    // Field offsets of the version 3 header, for damaging one of them.
    static constexpr size_t kV3Flags = 4, kV3Format = 8, kV3ChannelType = 20, kV3Height = 24, kV3Width = 28,
                            kV3Depth = 32, kV3Surfaces = 36, kV3Faces = 40, kV3Levels = 44, kV3Metadata = 48;
    // And of version 2.
    static constexpr size_t kV2HeaderLength = 0, kV2Height = 4, kV2Width = 8, kV2ExtraLevels = 12, kV2Flags = 16,
                            kV2DataLength = 20, kV2Bits = 24, kV2AlphaMask = 40, kV2Tag = 44, kV2Surfaces = 48;

    size_t levelBytes() const {
        size_t total = 0;
        for (int i = 0; i < levels; ++i) {
            total += static_cast<size_t>(std::max(1, width >> i)) * std::max(1, height >> i) * bytesPerPixel(format);
        }
        return total;
    }

    Bytes build(const Bytes& pixels) const { return version == 3 ? buildV3(pixels) : buildV2(pixels); }

    Bytes buildV3(const Bytes& pixels) const {
        Bytes out;
        put32le(out, 0x03525650);
        put32le(out, premultiplied ? 2 : 0);
        const char* order = "rgba";
        unsigned char bits[4] = {8, 8, 8, 8};
        switch (format) {
            case PixelFormat::RGBA8888: order = bgra ? "bgra" : "rgba"; break;
            case PixelFormat::RGB888: order = "rgb"; bits[3] = 0; break;
            case PixelFormat::RGBA4444: bits[0] = bits[1] = bits[2] = bits[3] = 4; break;
            case PixelFormat::RGB565: order = "rgb"; bits[0] = 5; bits[1] = 6; bits[2] = 5; bits[3] = 0; break;
            case PixelFormat::A8: order = "a"; bits[1] = bits[2] = bits[3] = 0; break;
        }
        const size_t orderLength = std::strlen(order);
        for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(i < orderLength ? order[i] : 0));
        out.insert(out.end(), bits, bits + 4);
        put32le(out, 0);  // colour space: linear
        put32le(out, bytesPerPixel(format) == 2 ? 4 : 0);  // unsigned short or byte, normalised
        put32le(out, static_cast<uint32_t>(height));
        put32le(out, static_cast<uint32_t>(width));
        put32le(out, 1);
        put32le(out, 1);
        put32le(out, 1);
        put32le(out, static_cast<uint32_t>(levels));
        put32le(out, static_cast<uint32_t>(metadata.size()));
        out.insert(out.end(), metadata.begin(), metadata.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }

    Bytes buildV2(const Bytes& pixels) const {
        uint32_t type = 0x12, alphaMask = 0xFF;
        switch (format) {
            case PixelFormat::RGBA8888: type = bgra ? 0x1A : 0x12; break;
            case PixelFormat::RGB888: type = 0x15; alphaMask = 0; break;
            case PixelFormat::RGBA4444: type = 0x10; alphaMask = 0xF; break;
            case PixelFormat::RGB565: type = 0x13; alphaMask = 0; break;
            case PixelFormat::A8: type = 0x1B; break;
        }
        Bytes out;
        put32le(out, 52);
        put32le(out, static_cast<uint32_t>(height));
        put32le(out, static_cast<uint32_t>(width));
        put32le(out, static_cast<uint32_t>(levels - 1));
        put32le(out, type | (levels > 1 ? 0x100 : 0));
        put32le(out, static_cast<uint32_t>(pixels.size()));
        put32le(out, static_cast<uint32_t>(bytesPerPixel(format) * 8));
        for (int i = 0; i < 3; ++i) put32le(out, 0);  // colour masks: informative only
        put32le(out, alphaMask);
        put32le(out, 0x21525650);  // "PVR!"
        put32le(out, 1);
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// A fixture with a GL context, black background and a textured quad drawn at a given place.
class TextureDrawTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        glClearColor(0, 0, 0, 1);
    }

    // Clears, draws the texture's content at (x, y) (bottom-left, GL coordinates) scaled by `scale`, blended
    // as its alpha kind asks, with a white vertex colour.
    void drawTexture(Texture2D* texture, float x, float y, float scale = 1) {
        clear();
        const Size size = texture->getContentSize();
        const float w = size.width * scale, h = size.height * scale;
        const float s = texture->getMaxS(), t = texture->getMaxT();
        // Top corners sample the first row of the texture.
        const GLfloat vertices[] = {x, y + h, x, y, x + w, y + h, x + w, y};
        const GLfloat texCoords[] = {0, 0, 0, t, s, 0, s, t};
        const GLubyte colours[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
        gl::bindTexture2D(texture->getName());
        if (!texture->hasPremultipliedAlpha()) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glVertexPointer(2, GL_FLOAT, 0, vertices);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
        glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
        gl::drawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }

    // The drawn pixel of texel (tx, ty) (ty counted from the top) after drawTexture at (x, y) with scale 1.
    Color4B texelOnScreen(Texture2D* texture, float x, float y, int tx, int ty) const {
        const int height = static_cast<int>(texture->getContentSize().height);
        return pixelAt(static_cast<int>(x) + tx, static_cast<int>(y) + height - 1 - ty);
    }
};

// The texture's pixels through a framebuffer of its own, rows in upload order: for an atlas, row 0 is the
// atlas image's top row. The framebuffer bound before is bound again.
inline std::vector<Color4B> readTexture(const Texture2D* texture) {
    const int w = texture->getPixelsWide(), h = texture->getPixelsHigh();
    std::vector<Color4B> pixels(static_cast<size_t>(w) * h);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &previous);
    GLuint framebuffer = 0;
    gl::genFramebuffers(1, &framebuffer);
    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, framebuffer);
    gl::framebufferTexture2D(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_TEXTURE_2D, texture->getName(), 0);
    EXPECT_EQ(gl::checkFramebufferStatus(GL_FRAMEBUFFER_OES), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_OES));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl::bindFramebuffer(GL_FRAMEBUFFER_OES, static_cast<GLuint>(previous));
    gl::deleteFramebuffers(1, &framebuffer);
    return pixels;
}

inline bool nearRGB(const Color4B& a, const Color4B& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace testing
}  // namespace engine
