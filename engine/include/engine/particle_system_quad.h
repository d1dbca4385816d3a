// Quad renderer of a particle system: one textured, coloured, rotated quad per particle, drawn in one call.
#pragma once

#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/gl.h"
#include "engine/particle_system.h"
#include "engine/types.h"

namespace engine {

class Texture2D;

class ParticleSystemQuad : public ParticleSystem {
public:
    // Cache key of the generated soft dot used when a system has no texture of its own.
    static constexpr const char* kDefaultTextureKey = "engine:particle-default-dot";

    // From a particle property-list file; nullptr (with a log line) when it cannot be read. A file whose
    // texture cannot be loaded gives a system drawn with the default texture.
    static ParticleSystemQuad* create(const std::string& plistFile);
    static ParticleSystemQuad* createWithTotalParticles(unsigned count);

    bool initWithTotalParticles(unsigned count) override;

    // The whole texture; nullptr puts the default texture back.
    void setTexture(Texture2D* texture) override;
    // A part of the texture, in points with the origin at the top-left of the picture (as sprites take it).
    void setTextureWithRect(Texture2D* texture, const Rect& rect);
    const Rect& getTextureRect() const { return m_textureRect; }

    // The soft white dot (premultiplied), made once and kept in the texture cache.
    static Texture2D* defaultTexture();

    // Quads of the live particles (the first getParticleCount()), in node space.
    const std::vector<V3F_C4B_T2F_Quad>& getQuads() const { return m_quads; }

    // Assumes the director's GL defaults (see Sprite::draw). One draw call for every live particle.
    void draw() override;

    ParticleSystemQuad();

protected:
    ~ParticleSystemQuad() override;

    bool allocateParticles(unsigned count) override;
    void removeParticleAt(unsigned index) override;
    void updateQuadWithParticle(const Particle& particle, const Point& newPosition) override;
    // Corner texture coordinates from m_textureRect and the texture's padded size.
    void updateTexCoords();
    // A particle's corners around (x, y), turned by its rotation (degrees, clockwise), and the picture's
    // texture coordinates on them.
    void placeQuad(V3F_C4B_T2F_Quad& quad, float x, float y, float halfWidth, float halfHeight, float rotation) const;

    std::vector<V3F_C4B_T2F_Quad> m_quads;
    std::vector<GLushort> m_indices;  // two triangles per quad
    Rect m_textureRect;
    // Upright picture; updateQuadWithParticle swaps top and bottom when the y coordinate is not flipped.
    Tex2F m_texTopLeft, m_texBottomLeft, m_texTopRight, m_texBottomRight;
};

}  // namespace engine
