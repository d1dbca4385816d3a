// Hit masks of pictures: the "VESK_HitTest" text chunk marks which 4 x 4-pixel cells count as hits.
#pragma once

#include <cstddef>
#include <string>

namespace engine {
class Image;
}

namespace render {

// The hit-mask text of a decoded image (the last "VESK_HitTest" chunk, to its first zero byte); empty for an
// image without one.
std::string readHitMaskText(const engine::Image& image);

// Hit mask: bit n (cell number) of the mask text, 7 bits per character (bit 0 first, bit 7 ignored); false
// beyond the text.
bool hitMaskBit(const std::string& maskText, size_t bit);

// Cells of the hit mask for an image: floor((w+1)/4) x floor((h+1)/4); 0 for negative sizes.
int hitMaskCellsWide(int width);
int hitMaskCellsHigh(int height);

}  // namespace render
