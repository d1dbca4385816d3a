// Quad records of the layered nodes (positions and texture coordinates of four vertices), the placement of a
// layer quad, the quad hit test and the shared 16-bit index table for drawing quads as triangle pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/geometry.h"  // engine::Point
#include "engine/gl.h"
#include "engine/types.h"     // engine::Tex2F, engine::Vertex2F
#include "render/character/motion_info.h"

namespace render {

struct QuadVertex {
    float x, y, u, v;
};

// Vertex order 0=(x0,y0) 1=(x1,y0) 2=(x0,y1) 3=(x1,y1).
struct LayerQuad {
    QuadVertex v[4];
};
static_assert(sizeof(LayerQuad) == 64, "four vertices of four floats");

// Texture coordinates of a quad, same vertex order.
struct UVQuad {
    engine::Tex2F uv[4];
};
static_assert(sizeof(UVQuad) == 32, "four vertices of two floats");

// Positions of a quad, same vertex order.
struct PosQuad {
    engine::Vertex2F pos[4];
};
static_assert(sizeof(PosQuad) == 32, "four vertices of two floats");

// A copy of the template whose four positions are transformed by the placement; texture coords unchanged.
LayerQuad placeLayerQuad(const LayerQuad& quadTemplate, const Matrix& placement);

// The quad test of the node hit tests: with side(a,b) the sign of (b.x−a.x)(b.y−p.y) − (b.y−a.y)(b.x−p.x),
// inside when side(P0,P1) != side(P2,P3) and side(P0,P2) != side(P1,P3).
bool quadContainsPoint(const LayerQuad& quad, const engine::Point& p);

// The shared 16-bit index table for 100 quads: for quad q, 4q, 4q+1, 4q+2, 4q+3, 4q+2, 4q+1.
struct QuadIndexTable {
    static constexpr int kMaxQuads = 100;
    QuadIndexTable();
    uint16_t indices[kMaxQuads * 6];
};

// The one indexed draw of the layered nodes: count quads (at most kMaxQuads) textured from texture, in the
// constant colour (r, g, b, a), with the texture matrix at identity and clamped texture coordinates. The
// colour array is off for the draw and on again after it; the blend function is the caller's.
void drawLayerQuads(GLuint texture, const LayerQuad* quads, size_t count, const QuadIndexTable& table, float r,
                    float g, float b, float a);

}  // namespace render
