// Encodes decoded images as uncompressed PVR version 3 textures, the form the store serves images in.
#pragma once

#include <string>
#include <vector>

namespace engine {
class Image;
}

namespace tools {

// One RGBA8888 (or RGB888 for images without alpha) level, rows top first. The premultiplied flag
// follows the image, so a converted PNG blends as the PNG itself would. False with a reason when the
// image holds no pixels or a layout the format cannot carry.
bool encodePvr3(const engine::Image& image, std::vector<unsigned char>& out, std::string& error);

}  // namespace tools
