// Colour, blending, pixel format and vertex records shared by the engine's drawing and image code.
#pragma once

#include <cstdint>

#include <GLES/gl.h>

namespace engine {

// Pixel layouts of images and textures. The 16-bit ones are native-endian shorts, red in the highest bits.
enum class PixelFormat { RGBA8888, RGB888, RGBA4444, RGB565, A8 };

struct Color3B {
    uint8_t r = 255, g = 255, b = 255;
    Color3B() = default;
    Color3B(uint8_t r_, uint8_t g_, uint8_t b_) : r(r_), g(g_), b(b_) {}
    bool operator==(const Color3B& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Color4B {
    uint8_t r = 255, g = 255, b = 255, a = 255;
    Color4B() = default;
    Color4B(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color4B& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct Color4F {
    float r = 1, g = 1, b = 1, a = 1;
    Color4F() = default;
    Color4F(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
};

struct BlendFunc {
    GLenum src = GL_ONE;
    GLenum dst = GL_ONE_MINUS_SRC_ALPHA;
    bool operator==(const BlendFunc& o) const { return src == o.src && dst == o.dst; }
};

// Premultiplied-alpha blending: the engine's default.
constexpr BlendFunc kBlendPremultiplied{GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
// Straight-alpha blending, for textures whose colours are not premultiplied.
constexpr BlendFunc kBlendStraightAlpha{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};

struct Vertex2F { float x = 0, y = 0; };
struct Vertex3F { float x = 0, y = 0, z = 0; };
struct Tex2F { float u = 0, v = 0; };

// One vertex of a textured, coloured quad.
struct V3F_C4B_T2F {
    Vertex3F vertices;
    Color4B colors;
    Tex2F texCoords;
};

// Quad corners in the order top-left, bottom-left, top-right, bottom-right (a triangle strip).
struct V3F_C4B_T2F_Quad {
    V3F_C4B_T2F tl, bl, tr, br;
};

struct V2F_C4B_T2F {
    Vertex2F vertices;
    Color4B colors;
    Tex2F texCoords;
};

}  // namespace engine
