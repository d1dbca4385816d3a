// VeskObject: the object node and its private atlas (placeholder until it lands: only the atlas statics).
#pragma once

namespace render {

class VeskObject {
public:
    // Releases the atlas texture of every live object (before a new GL context).
    static void removeAllAtlasTextures();
    // Rebuilds the atlas of every live object, in creation order (after a new GL context).
    static void recreateAllAtlas();
};

}  // namespace render
