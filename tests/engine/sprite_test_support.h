// Helpers for the rendering tests of sprites, frames, batches and render targets: owned refs, generated
// pictures and frame read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/image.h"
#include "engine/texture.h"
#include "engine/types.h"

namespace engine {
namespace testing {

const Color4B kRed(255, 0, 0, 255);
const Color4B kGreen(0, 255, 0, 255);
const Color4B kBlue(0, 0, 255, 255);
const Color4B kWhite(255, 255, 255, 255);
const Color4B kClear(0, 0, 0, 0);
// Clear colour of the frame: grey, so that blending mistakes show.
constexpr float kBackgroundLevel = 0.2f;
const Color4B kBackground(51, 51, 51, 255);

// Owns a heap Ref for the length of a test.
template <typename T>
struct Owned {
    T* object;
    explicit Owned(T* o) : object(o) {}
    ~Owned() {
        if (object) object->release();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return object; }
    T* get() const { return object; }
};

// w x h RGBA pixels, rows top first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Color4B> pixels;

    Picture(int w, int h, Color4B fill = kClear) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    Color4B& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    Color4B at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out;
        out.reserve(pixels.size() * 4);
        for (const Color4B& c : pixels) out.insert(out.end(), {c.r, c.g, c.b, c.a});
        return out;
    }
};

// The colour at (x, y from the top) of a 2x2 layout stretched over w x h.
inline Color4B quadrantColour(int x, int y, int w, int h, Color4B tl = kRed, Color4B tr = kGreen,
                              Color4B bl = kBlue, Color4B br = kWhite) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? br : bl) : (right ? tr : tl);
}

// Red | green over blue | white.
inline Picture quadrantPicture(int w, int h) {
    Picture picture(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) picture.at(x, y) = quadrantColour(x, y, w, h);
    }
    return picture;
}

inline Image* makeImage(const Picture& picture, bool premultiplied = true) {
    Image* image = new Image();
    const std::vector<unsigned char> bytes = picture.bytes();
    EXPECT_TRUE(image->initWithRawData(bytes.data(), picture.width, picture.height, 8, premultiplied));
    return image;
}

inline Texture2D* makeTexture(const Picture& picture) {
    Owned<Image> image(makeImage(picture));
    Texture2D* texture = new Texture2D();
    EXPECT_TRUE(texture->initWithImage(image.get()));
    return texture;
}

inline bool near(const Color4B& a, const Color4B& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

inline std::string describe(const Color4B& c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

// The bound framebuffer's w x h pixels from (0, 0), rows bottom first as GL reads them.
inline std::vector<Color4B> readFramebuffer(int w, int h) {
    std::vector<Color4B> frame(static_cast<size_t>(w) * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

// Compares a frame (rows bottom first) with expected(x, glY) over w x h; reports the first few mismatches.
inline void expectPixels(const std::vector<Color4B>& frame, int w, int h,
                         const std::function<Color4B(int x, int y)>& expected, int tolerance = 1) {
    int mismatches = 0;
    for (int y = 0; y < h && mismatches < 5; ++y) {
        for (int x = 0; x < w && mismatches < 5; ++x) {
            const Color4B want = expected(x, y);
            const Color4B got = frame[static_cast<size_t>(y) * w + x];
            if (!near(got, want, tolerance)) {
                ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << describe(got) << ", expected "
                              << describe(want);
                ++mismatches;
            }
        }
    }
}

// The expectation of a picture drawn upright with its bottom-left corner at (left, bottom), background
// elsewhere. colourAt takes y counted from the picture's top.
inline std::function<Color4B(int, int)> pictureAt(int left, int bottom, int w, int h,
                                                  std::function<Color4B(int x, int yFromTop)> colourAt,
                                                  Color4B background = kBackground) {
    return [=](int x, int y) {
        if (x < left || x >= left + w || y < bottom || y >= bottom + h) return background;
        return colourAt(x - left, bottom + h - 1 - y);
    };
}

}  // namespace testing
}  // namespace engine
