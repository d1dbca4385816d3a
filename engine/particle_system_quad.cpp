// Particle quads: corners, colours and texture coordinates per particle, the index buffer and the draw call.
#include "engine/particle_system_quad.h"

#include <algorithm>
#include <cmath>

#include "engine/image.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace engine {

namespace {

// Side, in pixels, of the square default texture: its RGBA buffer takes 32 * 32 * 4 = 4096 bytes.
constexpr int kDotSize = 32;

// Clamps before converting, because casting a float too large or too small for uint8_t is
// undefined. The product is cut, not rounded: 0.5 gives 127, and only 1.0 or more gives 255. A NaN
// comes out as 0, since std::max keeps its first argument when the comparison fails.
uint8_t toByte(float component) {
    return static_cast<uint8_t>(std::min(1.0f, std::max(0.0f, component)) * 255.0f);
}

}  // namespace

ParticleSystemQuad* ParticleSystemQuad::create(const std::string& plistFile) {
    return createWith<ParticleSystemQuad>([&](ParticleSystemQuad* s) { return s->initWithFile(plistFile); });
}

ParticleSystemQuad* ParticleSystemQuad::createWithTotalParticles(unsigned count) {
    return createWith<ParticleSystemQuad>([&](ParticleSystemQuad* s) { return s->initWithTotalParticles(count); });
}

ParticleSystemQuad::ParticleSystemQuad() {
    // Until updateTexCoords() has a usable texture to measure, the corners span the full 0 to 1
    // range.
    m_texTopLeft = {0, 0};
    m_texBottomLeft = {0, 1};
    m_texTopRight = {1, 0};
    m_texBottomRight = {1, 1};
}

ParticleSystemQuad::~ParticleSystemQuad() = default;

// Builds the soft dot once and keeps it in the texture cache, so later calls find it there by key.
// Returns null if the image cannot be set up, which setTexture() has to cope with.
Texture2D* ParticleSystemQuad::defaultTexture() {
    TextureCache* cache = TextureCache::getInstance();
    if (Texture2D* texture = cache->textureForKey(kDefaultTextureKey)) return texture;
    std::vector<unsigned char> pixels(static_cast<size_t>(kDotSize) * kDotSize * 4);
    // 15.5 lies between the two middle pixels, so columns 0 and 31 are equally far away and the
    // dot is symmetric.
    const float centre = (kDotSize - 1) * 0.5f;
    for (int y = 0; y < kDotSize; ++y) {
        for (int x = 0; x < kDotSize; ++x) {
            // Scaled so that 1 means 16 pixels from the centre. A corner pixel gets about 1.37,
            // which the clamp below turns into zero alpha; one of the four middle pixels gets
            // about 0.04 and ends up at alpha 253.
            const float distance = std::hypot(x - centre, y - centre) / (kDotSize * 0.5f);
            // Smooth falloff to nothing at the edge; premultiplied white, so every channel is the alpha.
            const float t = std::max(0.0f, 1.0f - distance);
            const uint8_t alpha = static_cast<uint8_t>(t * t * (3 - 2 * t) * 255.0f);
            unsigned char* pixel = &pixels[(static_cast<size_t>(y) * kDotSize + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = pixel[3] = alpha;
        }
    }
    Image* image = new Image();
    Texture2D* texture = nullptr;
    if (image->initWithRawData(pixels.data(), kDotSize, kDotSize, 8, true)) {
        texture = cache->addImage(image, kDefaultTextureKey);
    }
    // Reached on success and failure alike, so the reference from new is dropped either way.
    image->release();
    return texture;
}

bool ParticleSystemQuad::initWithTotalParticles(unsigned count) {
    if (!ParticleSystem::initWithTotalParticles(count)) return false;
    // Null selects the default dot. A texture that is already set by now is kept.
    if (!m_texture) setTexture(nullptr);
    return true;
}

// Sizes the quad and index arrays to the particle capacity. The indices depend only on the slot
// number, so they are written once here and stay right when removeParticleAt() moves quads about.
bool ParticleSystemQuad::allocateParticles(unsigned count) {
    if (!ParticleSystem::allocateParticles(count)) return false;
    m_quads.resize(count);
    m_indices.resize(static_cast<size_t>(count) * 6);
    for (unsigned i = 0; i < count; ++i) {
        // Corners are stored tl, bl, tr, br: triangles (tl, bl, tr) and (tr, bl, br).
        const GLushort first = static_cast<GLushort>(i * 4);
        GLushort* index = &m_indices[static_cast<size_t>(i) * 6];
        // For i = 2, first is 8 and the six indices are 8, 9, 10, 10, 9, 11.
        index[0] = first;
        index[1] = static_cast<GLushort>(first + 1);
        index[2] = static_cast<GLushort>(first + 2);
        index[3] = static_cast<GLushort>(first + 2);
        index[4] = static_cast<GLushort>(first + 1);
        index[5] = static_cast<GLushort>(first + 3);
    }
    return true;
}

void ParticleSystemQuad::removeParticleAt(unsigned index) {
    // Taken before the base class call, while m_particleCount still includes the particle being
    // removed. With no particles it wraps to the largest unsigned value, but then the index test
    // below fails and nothing is copied.
    const unsigned last = m_particleCount - 1;
    if (index < m_particleCount && index != last) m_quads[index] = m_quads[last];
    ParticleSystem::removeParticleAt(index);
}

void ParticleSystemQuad::setTexture(Texture2D* texture) {
    if (!texture) texture = defaultTexture();
    // If even the default texture could not be made, the rectangle is empty and a null texture is
    // passed on.
    const Size size = texture ? texture->getContentSize() : Size();
    setTextureWithRect(texture, Rect(0, 0, size.width, size.height));
}

void ParticleSystemQuad::setTextureWithRect(Texture2D* texture, const Rect& rect) {
    ParticleSystem::setTexture(texture);
    m_textureRect = rect;
    // Must come last, as it reads both the texture and m_textureRect. Quads already placed keep
    // their old coordinates until placeQuad() next writes them.
    updateTexCoords();
}

void ParticleSystemQuad::updateTexCoords() {
    // Avoids dividing by zero; the previous coordinates stay in force.
    if (!m_texture || m_texture->getPixelsWide() == 0 || m_texture->getPixelsHigh() == 0) return;
    const float potWide = static_cast<float>(m_texture->getPixelsWide());
    const float potHigh = static_cast<float>(m_texture->getPixelsHigh());
    const float left = m_textureRect.minX() / potWide;
    // The divisor is the full pixel width, not the content width: a rectangle 100 wide in a
    // texture of 128 ends at 100 / 128 = 0.78125.
    const float right = m_textureRect.maxX() / potWide;
    // Texture rows run top first: the top of the picture has the smaller t.
    const float top = m_textureRect.minY() / potHigh;
    const float bottom = m_textureRect.maxY() / potHigh;
    m_texTopLeft = {left, top};
    m_texBottomLeft = {left, bottom};
    m_texTopRight = {right, top};
    m_texBottomRight = {right, bottom};
}

void ParticleSystemQuad::updateQuadWithParticle(const Particle& particle, const Point& newPosition) {
    // The slot comes from m_particleIdx, not from the particle, so the caller must have it on this
    // particle's index, below m_quads.size().
    V3F_C4B_T2F_Quad& quad = m_quads[m_particleIdx];

    const Color4F& c = particle.color;
    // Clamped before it scales the colour, so an alpha above 1 cannot brighten it. With red 1 and
    // alpha 0.5, red becomes 127 if m_opacityModifyRGB is set and 255 if not.
    const float alpha = std::min(1.0f, std::max(0.0f, c.a));
    const float rgbScale = m_opacityModifyRGB ? alpha : 1.0f;
    const Color4B color(toByte(c.r * rgbScale), toByte(c.g * rgbScale), toByte(c.b * rgbScale), toByte(alpha));
    quad.tl.colors = quad.bl.colors = quad.tr.colors = quad.br.colors = color;

    const float half = particle.size * 0.5f;
    placeQuad(quad, newPosition.x, newPosition.y, half, half, particle.rotation);
}

// Writes positions and texture coordinates only; the colours in the quad are left as they are.
void ParticleSystemQuad::placeQuad(V3F_C4B_T2F_Quad& quad, float x, float y, float halfWidth, float halfHeight,
                                   float rotation) const {
    if (rotation != 0) {
        // Positive rotation turns clockwise, as node rotation does.
        const float radians = -degreesToRadians(rotation);
        const float cr = std::cos(radians), sr = std::sin(radians);
        // Rotates an offset about the centre, then moves it to (x, y). At 90 degrees the cosine is
        // 0 and the sine -1, so the top left offset (-h, h) becomes (h, h), the top right.
        const auto corner = [&](float dx, float dy) {
            return Vertex3F{dx * cr - dy * sr + x, dx * sr + dy * cr + y, 0};
        };
        quad.bl.vertices = corner(-halfWidth, -halfHeight);
        quad.br.vertices = corner(halfWidth, -halfHeight);
        quad.tr.vertices = corner(halfWidth, halfHeight);
        quad.tl.vertices = corner(-halfWidth, halfHeight);
    } else {
        quad.bl.vertices = {x - halfWidth, y - halfHeight, 0};
        quad.br.vertices = {x + halfWidth, y - halfHeight, 0};
        quad.tr.vertices = {x + halfWidth, y + halfHeight, 0};
        quad.tl.vertices = {x - halfWidth, y + halfHeight, 0};
    }

    // Without the flag, top and bottom coordinates change places while left and right stay, which
    // mirrors the picture vertically.
    if (m_yCoordFlipped) {
        quad.tl.texCoords = m_texTopLeft;
        quad.bl.texCoords = m_texBottomLeft;
        quad.tr.texCoords = m_texTopRight;
        quad.br.texCoords = m_texBottomRight;
    } else {
        quad.tl.texCoords = m_texBottomLeft;
        quad.bl.texCoords = m_texTopLeft;
        quad.tr.texCoords = m_texBottomRight;
        quad.br.texCoords = m_texTopRight;
    }
}

void ParticleSystemQuad::draw() {
    // Quads past m_particleIdx belong to particles added since the last step and hold nothing yet.
    const unsigned count = std::min(m_particleIdx, m_particleCount);
    if (count == 0) return;
    gl::bindTexture2D(m_texture ? m_texture->getName() : 0);
    // The blend function is touched only when it differs from premultiplied, and is put back after
    // the draw. That relies on kBlendPremultiplied being the current state whenever draw() starts.
    const bool customBlend = !(m_blendFunc == kBlendPremultiplied);
    if (customBlend) glBlendFunc(m_blendFunc.src, m_blendFunc.dst);
    constexpr GLsizei stride = sizeof(V3F_C4B_T2F);
    // Safe to index only after the zero check above. The stride of one vertex walks through the
    // four corners of a quad and straight on into the next quad.
    const V3F_C4B_T2F_Quad& first = m_quads[0];
    glVertexPointer(3, GL_FLOAT, stride, &first.tl.vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, &first.tl.colors);
    glTexCoordPointer(2, GL_FLOAT, stride, &first.tl.texCoords);
    gl::drawElements(GL_TRIANGLES, static_cast<GLsizei>(count * 6), GL_UNSIGNED_SHORT, m_indices.data());
    if (customBlend) glBlendFunc(kBlendPremultiplied.src, kBlendPremultiplied.dst);
}

}  // namespace engine
