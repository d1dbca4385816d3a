// The atlas text of object and simple-object part images: one line per layer region, "name,x,y,w,h,u,v", read
// into quads without any GL or catalogue state (so the reader can be fuzzed on its own).
#pragma once

#include <string>
#include <vector>

#include "render/character/layer_quad.h"  // LayerQuad

namespace render {

// One region of a part image: the line's name as written, and its quad with positions in design space
// (x0 = x - 128, y0 = y - 128, x1 = x0 + w, y1 = y0 + h) and texture coordinates in image pixels
// (u, v to u + w, v + h).
struct AtlasRegion {
    std::string name;
    LayerQuad quad;
};

// The regions of the text's lines in order. Lines with fewer than seven fields (the empty last line of a text
// ending in "\n" among them) and regions of at most one pixel each way (|w| < 2 and |h| < 2) are no layers
// and are left out; fields beyond the seventh are ignored.
std::vector<AtlasRegion> readObjectAtlasText(const std::string& atlasText);

}  // namespace render
