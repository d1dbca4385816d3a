/*
 * Cuts a texture into a centre, four edges and four corners, and works out how these cover a box
 * of another size. sliceTexture normalises the requested centre and derives the nine texture
 * rectangles; capSizes and repeatTiles then take that slice with a target size. repeatTiles calls
 * capSizes itself, so tiled edges shrink by the same factors as the corners. Texture rectangles
 * count y down from the top, tile positions count y up from the bottom.
 */
#include "widgets/nine_slice.h"

#include <algorithm>
#include <cmath>

namespace widgets {

namespace {

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Step of one axis: origin and length of the centre inside [0, size].
void normaliseAxis(float size, float& origin, float& length) {
    origin = finiteOrZero(origin);
    length = finiteOrZero(length);
    // A length of 0, which is also what NaN or infinity became above, selects the whole axis. A
    // negative length does not: it is clamped to 0 below.
    if (length == 0) {
        origin = 0;
        length = size;
    }
    // An origin past the end wraps back once: with size 30, origin 40 becomes 10. What still lies
    // outside is clamped, and the length gets at most the room left after the origin.
    if (origin > size) origin -= size;
    origin = std::min(std::max(origin, 0.0f), size);
    length = std::min(std::max(length, 0.0f), size - origin);
}

// Tile count along one axis: steps of `step` over `span`, none when the step rounds to 0, bounded.
int tileCount(float span, float step) {
    if (!(span > 0) || std::round(step) < 1) return 0;
    // A partial tile counts as one: span 25 with step 10 gives 3. The bound is applied in double
    // because a huge quotient would not fit the int.
    const double count = std::ceil(static_cast<double>(span) / step);
    return static_cast<int>(std::min<double>(count, kMaxSliceTilesPerDirection));
}

}  // namespace

NineSlice sliceTexture(float tw, float th, float x, float y, float w, float h) {
    NineSlice s;
    s.tw = std::max(finiteOrZero(tw), 0.0f);
    s.th = std::max(finiteOrZero(th), 0.0f);
    normaliseAxis(s.tw, x, w);
    normaliseAxis(s.th, y, h);
    const float right = s.tw - (x + w), bottom = s.th - (y + h);
    s.centre = engine::Rect(x, y, w, h);
    s.top = engine::Rect(x, 0, w, y);
    s.bottom = engine::Rect(x, y + h, w, bottom);
    s.left = engine::Rect(0, y, x, h);
    s.right = engine::Rect(x + w, y, right, h);
    s.topLeft = engine::Rect(0, 0, x, y);
    s.topRight = engine::Rect(x + w, 0, right, y);
    s.bottomLeft = engine::Rect(0, y + h, x, bottom);
    s.bottomRight = engine::Rect(x + w, y + h, right, bottom);
    return s;
}

CapSizes capSizes(const NineSlice& slice, float width, float height) {
    const float capW = slice.tw - slice.centre.size.width, capH = slice.th - slice.centre.size.height;
    CapSizes caps;
    caps.left = slice.centre.origin.x;
    caps.right = capW - caps.left;
    caps.top = slice.centre.origin.y;
    caps.bottom = capH - caps.top;
    // Both caps shrink by one factor when they no longer fit: 10 and 20 in a width of 15 become 5
    // and 10.
    if (width < capW) {
        const float f = std::max(width, 0.0f) / capW;
        caps.left *= f;
        caps.right *= f;
    }
    if (height < capH) {
        const float f = std::max(height, 0.0f) / capH;
        caps.top *= f;
        caps.bottom *= f;
    }
    return caps;
}

std::vector<SliceTile> repeatTiles(const NineSlice& slice, float width, float height) {
    std::vector<SliceTile> tiles;
    width = finiteOrZero(width);
    height = finiteOrZero(height);
    const float X = slice.centre.origin.x, Y = slice.centre.origin.y;
    const float W = slice.centre.size.width, H = slice.centre.size.height;
    const CapSizes caps = capSizes(slice, width, height);
    // Width 45 with a 30 wide texture whose centre spans 10 to 20 gives xEnd 35: columns at 10, 20
    // and 30, the last cut to 5. Rows run down from yStart to yEnd.
    const float xEnd = width - (slice.tw - X - W), yEnd = slice.th - Y - H, yStart = height - Y;
    const int columns = tileCount(xEnd - X, W), rows = tileCount(yStart - yEnd, H);
    tiles.reserve(static_cast<size_t>(columns) * rows + 2 * (columns + rows));
    for (int i = 0; i < columns; ++i) {
        const float x = X + W * i, tileW = std::min(W, xEnd - x);
        for (int j = 0; j < rows; ++j) {
            const float y = yStart - H * j;
            tiles.push_back({engine::Rect(slice.centre.origin.x, slice.centre.origin.y, tileW, std::min(H, y - yEnd)),
                             engine::Point(0, 1), engine::Point(x, y), 0});
        }
        tiles.push_back({engine::Rect(slice.top.origin.x, slice.top.origin.y, tileW, caps.top), engine::Point(0, 1),
                         engine::Point(x, height), 1});
        // Measured back from the texture's lower end, so a shrunk cap loses its inner part and
        // keeps the outer border.
        tiles.push_back({engine::Rect(slice.bottom.origin.x, slice.th - caps.bottom, tileW, caps.bottom),
                         engine::Point(0, 0), engine::Point(x, 0), 1});
    }
    for (int j = 0; j < rows; ++j) {
        const float y = yStart - H * j, tileH = std::min(H, y - yEnd);
        tiles.push_back({engine::Rect(slice.left.origin.x, slice.left.origin.y, caps.left, tileH), engine::Point(0, 1),
                         engine::Point(0, y), 1});
        tiles.push_back({engine::Rect(slice.tw - caps.right, slice.right.origin.y, caps.right, tileH),
                         engine::Point(1, 1), engine::Point(width, y), 1});
    }
    return tiles;
}

}  // namespace widgets
