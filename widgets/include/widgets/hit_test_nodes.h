// Pixel-shaped touch areas: a picture's hit mask (its "VESK_HitTest" text chunk) says which 4 x 4-pixel cells
// of the picture count as hits. SpriteWithHitTest shows the picture; NodeWithHitTest is an invisible node of
// the picture's size. Masks are decoded once per file and kept for the life of the process.
#pragma once

#include <map>
#include <string>

#include "engine/geometry.h"
#include "engine/node.h"
#include "engine/sprite.h"

namespace engine {
class Image;
}

namespace widgets {

// A picture's hit mask. Cells are numbered row by row from the picture's top row.
struct HitMask {
    int width = 0, height = 0;
    int cellsWide = 0, cellsHigh = 0;
    bool hasBits = false;  // false: every cell of the grid is a hit
    std::string bits;      // the mask text, 7 bits a character

    // Whether a point in the picture's node space (origin bottom-left) is a hit, after mirroring it across
    // the picture for the flips. Points outside the cell grid are not; bits beyond the text are not set.
    bool hit(engine::Point point, bool flipX, bool flipY) const;
};

class NodeWithHitTest : public engine::Node {
public:
    // Autoreleased; nullptr for an empty name or a file that cannot be decoded.
    static NodeWithHitTest* hitTestWithFile(const std::string& file);
    // Takes the file's mask (decoding the file the first time); content size = the picture's, anchor (0.5, 0.5).
    bool initWithFile(const std::string& file);
    bool hitTest(const engine::Point& worldPoint, bool flipX, bool flipY) const;

    // The shared masks by full path of the file; entries are never removed.
    static const std::map<std::string, HitMask>& hitTestMap();
    // The mask of a file (made on first use), or nullptr when the file cannot be decoded. With image set, a
    // decode made here is handed back (retained) for the caller to use and release; otherwise it is null.
    static const HitMask* maskForFile(const std::string& file, std::string& fullPath, engine::Image** image);

private:
    const HitMask* m_mask = nullptr;  // shared, not owned
};

class SpriteWithHitTest : public engine::Sprite {
public:
    // Autoreleased; nullptr for an empty name or a file that cannot be loaded.
    static SpriteWithHitTest* spriteWithFile(const std::string& file);
    // Shows the file and takes its mask (decoding the file the first time).
    bool initWithFile(const std::string& file);
    // With the sprite's own flips.
    bool hitTest(const engine::Point& worldPoint) const;

private:
    const HitMask* m_mask = nullptr;  // shared, not owned
};

}  // namespace widgets
