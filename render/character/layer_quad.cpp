// Placing layer quads, the quad hit test and the shared quad index table.
#include "render/character/layer_quad.h"

#include <algorithm>

namespace render {

namespace {

// Sign of (b.x − a.x)(b.y − p.y) − (b.y − a.y)(b.x − p.x): which side of the line a→b the point lies on.
int side(const QuadVertex& a, const QuadVertex& b, const engine::Point& p) {
    const float cross = (b.x - a.x) * (b.y - p.y) - (b.y - a.y) * (b.x - p.x);
    return (cross > 0.0f) - (cross < 0.0f);
}

}  // namespace

LayerQuad placeLayerQuad(const LayerQuad& quadTemplate, const Matrix& placement) {
    LayerQuad placed = quadTemplate;
    for (QuadVertex& vertex : placed.v) {
        const engine::Point p = transformPlacement(placement, vertex.x, vertex.y);
        vertex.x = p.x;
        vertex.y = p.y;
    }
    return placed;
}

bool quadContainsPoint(const LayerQuad& quad, const engine::Point& p) {
    const QuadVertex* v = quad.v;
    return side(v[0], v[1], p) != side(v[2], v[3], p) && side(v[0], v[2], p) != side(v[1], v[3], p);
}

QuadIndexTable::QuadIndexTable() {
    // Triangles (0, 1, 2) and (3, 2, 1) of each quad's vertices, both wound the same way.
    static constexpr uint16_t kCorners[6] = {0, 1, 2, 3, 2, 1};
    for (int q = 0; q < kMaxQuads; ++q) {
        for (int i = 0; i < 6; ++i) indices[6 * q + i] = static_cast<uint16_t>(4 * q + kCorners[i]);
    }
}

void drawLayerQuads(GLuint texture, const LayerQuad* quads, size_t count, const QuadIndexTable& table, float r,
                    float g, float b, float a) {
    count = std::min(count, static_cast<size_t>(QuadIndexTable::kMaxQuads));
    engine::gl::bindTexture2D(texture);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glDisableClientState(GL_COLOR_ARRAY);
    glColor4f(r, g, b, a);
    glVertexPointer(2, GL_FLOAT, sizeof(QuadVertex), &quads[0].v[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(QuadVertex), &quads[0].v[0].u);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    engine::gl::drawElements(GL_TRIANGLES, static_cast<GLsizei>(count * 6), GL_UNSIGNED_SHORT, table.indices);
    glEnableClientState(GL_COLOR_ARRAY);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

}  // namespace render
