// VeskCharacter: the character node and its private atlas (placeholder until it lands: only the atlas statics).
#pragma once

namespace render {

class VeskCharacter {
public:
    // Releases the atlas texture of every live character (before a new GL context).
    static void removeAllAtlasTextures();
    // Rebuilds the atlas of every live character, in creation order (after a new GL context).
    static void recreateAllAtlas();
};

}  // namespace render
