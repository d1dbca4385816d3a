// Layer quads: placement by a motion matrix, the quad hit test and the shared index table.
#include "render/character/layer_quad.h"

#include <gtest/gtest.h>

namespace render {
namespace {

// An axis-aligned quad in the vertex order (x0,y0) (x1,y0) (x0,y1) (x1,y1), texture coords per corner.
LayerQuad box(float x0, float y0, float x1, float y1) {
    return LayerQuad{{{x0, y0, 0.25f, 0.5f}, {x1, y0, 0.75f, 0.5f}, {x0, y1, 0.25f, 1.0f}, {x1, y1, 0.75f, 1.0f}}};
}

TEST(LayerQuad, PlacementMovesPositionsAndKeepsTextureCoords) {
    const LayerQuad quadTemplate = box(0, 0, 10, 20);
    // Scale x by 2, then translate by (100, 50); the y axis flips into node space.
    const Matrix placement{{2, 0, 0, 0, 1, 0, 100, 50, 1}};
    const LayerQuad placed = placeLayerQuad(quadTemplate, placement);
    const float expected[4][2] = {{100, -50}, {120, -50}, {100, -70}, {120, -70}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placed.v[i].x, expected[i][0]);
        EXPECT_EQ(placed.v[i].y, expected[i][1]);
        EXPECT_EQ(placed.v[i].u, quadTemplate.v[i].u);
        EXPECT_EQ(placed.v[i].v, quadTemplate.v[i].v);
    }
}

TEST(LayerQuad, ContainsPoint) {
    const LayerQuad square = box(0, 0, 10, 10);
    // The same square after the y flip of a placement: its winding is reversed.
    const LayerQuad flipped = placeLayerQuad(square, Matrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}});
    // Turned by 45 degrees into the diamond |x| + |y + 10| <= 10: the test must not need axis-aligned quads.
    const LayerQuad turned = placeLayerQuad(square, Matrix{{1, 1, 0, -1, 1, 0, 0, 0, 1}});
    const LayerQuad zero = box(0, 0, 0, 0);
    struct Case {
        const char* what;
        const LayerQuad& quad;
        engine::Point p;
        bool inside;
    } cases[] = {
        {"centre", square, {5, 5}, true},
        {"right of it", square, {15, 5}, false},
        {"below it", square, {5, -1}, false},
        {"diagonally outside", square, {11, 11}, false},
        {"on an edge", square, {5, 0}, true},
        {"on a corner", square, {10, 10}, true},
        {"flipped, inside", flipped, {5, -5}, true},
        {"flipped, outside", flipped, {5, 5}, false},
        {"turned, inside", turned, {3, -10}, true},
        {"turned, outside its bounding box corner", turned, {8, -3}, false},
        {"an all-zero quad contains nothing", zero, {0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quadContainsPoint(c.quad, c.p), c.inside) << c.what;
    }
}

TEST(LayerQuad, IndexTableDrawsTwoTrianglesPerQuad) {
    const QuadIndexTable table;
    const uint16_t first[6] = {0, 1, 2, 3, 2, 1};
    const uint16_t last[6] = {396, 397, 398, 399, 398, 397};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(table.indices[i], first[i]) << i;
        EXPECT_EQ(table.indices[(QuadIndexTable::kMaxQuads - 1) * 6 + i], last[i]) << i;
    }
    for (int q = 0; q < QuadIndexTable::kMaxQuads; ++q) {
        for (int i = 0; i < 6; ++i) {
            const int index = table.indices[q * 6 + i];
            ASSERT_GE(index, 4 * q);
            ASSERT_LT(index, 4 * q + 4);
        }
    }
}

}  // namespace
}  // namespace render
