// Nine-slice geometry: the nine texture rectangles cut from a picture by its centre rectangle, the cap sizes
// at a node size, and the tiles of repeat mode. Pure arithmetic, so the nine-slice sprite only places sprites.
#pragma once

#include <vector>

#include "engine/geometry.h"

namespace widgets {

// Texture rectangles in texture pixels, origin at the picture's top-left, y downwards.
struct NineSlice {
    float tw = 0, th = 0;  // the picture's size
    engine::Rect centre, top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight;
};

// Cuts a tw x th picture by the centre (x, y, w, h), y from the top. w = 0 (h = 0) takes the whole width
// (height) as the centre; x > tw is folded back by tw, and the centre is then clamped into the picture
// (negative, oversized or non-finite numbers included), so no rectangle is negative or outside it.
NineSlice sliceTexture(float tw, float th, float x, float y, float w, float h);

// The caps shown at a node size: left = X, right = capW - X, top = Y, bottom = capH - Y, scaled down by
// size / cap when the node is narrower (lower) than its caps.
struct CapSizes {
    float left = 0, right = 0, top = 0, bottom = 0;
};
CapSizes capSizes(const NineSlice& slice, float width, float height);

// One sprite of repeat mode: its texture rectangle, anchor, position in the node and z-order.
struct SliceTile {
    engine::Rect texture;
    engine::Point anchor;
    engine::Point position;
    int zOrder = 0;
};

// Tiles per direction at most; a larger node leaves the rest of its centre untiled.
constexpr int kMaxSliceTilesPerDirection = 256;

// The centre, top, bottom, left and right tiles of repeat mode at a node size (corners not included): centre
// tiles from x = X in steps of W while x < width - rightCap, and from y = height - Y down in steps of H while
// y > bottomCap; partial tiles at the right and bottom show the left and top part of their rectangle. A
// centre width (height) that rounds to 0 gives no tiles in that direction.
std::vector<SliceTile> repeatTiles(const NineSlice& slice, float width, float height);

}  // namespace widgets
