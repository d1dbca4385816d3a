// Reading the atlas text of object part images into design-space quads.
#include "object/object_atlas_text.h"

#include <utility>

#include "image/png_metadata.h"  // splitAtlasText, atlasFieldInt

namespace render {

namespace {

// Part quads are authored with their origin 128 pixels in from the part image's left and top edges.
constexpr float kPartOrigin = 128.0f;
// An atlas line holds: layer name, x, y, w, h, u, v.
constexpr size_t kAtlasLineFields = 7;

}  // namespace

std::vector<AtlasRegion> readObjectAtlasText(const std::string& atlasText) {
    std::vector<AtlasRegion> regions;
    for (const std::vector<std::string>& fields : splitAtlasText(atlasText)) {
        if (fields.size() < kAtlasLineFields) continue;
        const int x = atlasFieldInt(fields[1]);
        const int y = atlasFieldInt(fields[2]);
        const int w = atlasFieldInt(fields[3]);
        const int h = atlasFieldInt(fields[4]);
        const int u = atlasFieldInt(fields[5]);
        const int v = atlasFieldInt(fields[6]);
        // Compared without abs(), which INT_MIN would overflow.
        if (w > -2 && w < 2 && h > -2 && h < 2) continue;

        // Float arithmetic throughout: fields saturate at the int range, where int sums would overflow.
        const float x0 = static_cast<float>(x) - kPartOrigin, y0 = static_cast<float>(y) - kPartOrigin;
        const float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
        const float left = static_cast<float>(u), top = static_cast<float>(v);
        const float right = left + static_cast<float>(w), bottom = top + static_cast<float>(h);
        AtlasRegion region;
        region.name = fields[0];
        region.quad.v[0] = {x0, y0, left, top};
        region.quad.v[1] = {x1, y0, right, top};
        region.quad.v[2] = {x0, y1, left, bottom};
        region.quad.v[3] = {x1, y1, right, bottom};
        regions.push_back(std::move(region));
    }
    return regions;
}

}  // namespace render
