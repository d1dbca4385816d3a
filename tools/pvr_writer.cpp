// PVR version 3 writer: the 52-byte header, no metadata, one surface, one mipmap level.
#include "pvr_writer.h"

#include <cstdint>

#include "engine/image.h"

namespace tools {

namespace {

// Serialises a decoded image into a PVR 3 texture by appending header fields one after another and
// then the pixels unchanged. The image's layout and data length are checked first, so a refused
// image leaves out as it was. The fields carry no labels or offsets, so the order of the calls is
// the file format.
constexpr uint32_t kVersion3 = 0x03525650;  // "PVR" 3, little-endian
constexpr uint32_t kFlagPremultiplied = 0x02;
constexpr uint32_t kColourSpaceLinear = 0;
constexpr uint32_t kChannelUnsignedByteNormalised = 0;

// Shifting puts the low byte first whatever the byte order of the host.
void put32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

}  // namespace

bool encodePvr3(const engine::Image& image, std::vector<unsigned char>& out, std::string& error) {
    const int bpp = image.getBytesPerPixel();
    if (image.getWidth() <= 0 || image.getHeight() <= 0 || (bpp != 3 && bpp != 4) ||
        image.getBitsPerComponent() != 8) {
        error = "the image has no 8-bit RGB or RGBA pixels";
        return false;
    }
    // Widening the first factor makes the whole product size_t, so large images do not overflow
    // int.
    const size_t pixelBytes = static_cast<size_t>(image.getWidth()) * image.getHeight() * bpp;
    if (image.getDataLen() != pixelBytes) {
        error = "the image's pixel data does not match its size";
        return false;
    }
    out.clear();
    out.reserve(52 + pixelBytes);
    put32(out, kVersion3);
    // Without an alpha channel there is nothing to premultiply, so RGB images never carry the
    // flag.
    put32(out, image.isPremultipliedAlpha() && bpp == 4 ? kFlagPremultiplied : 0);
    // Channel order as characters, then the bits of each channel.
    const unsigned char order[4] = {'r', 'g', 'b', static_cast<unsigned char>(bpp == 4 ? 'a' : 0)};
    const unsigned char bits[4] = {8, 8, 8, static_cast<unsigned char>(bpp == 4 ? 8 : 0)};
    out.insert(out.end(), order, order + 4);
    out.insert(out.end(), bits, bits + 4);
    put32(out, kColourSpaceLinear);
    put32(out, kChannelUnsignedByteNormalised);
    // The format puts height before width.
    put32(out, static_cast<uint32_t>(image.getHeight()));
    put32(out, static_cast<uint32_t>(image.getWidth()));
    put32(out, 1);  // depth
    put32(out, 1);  // surfaces
    put32(out, 1);  // faces
    put32(out, 1);  // mipmap levels
    put32(out, 0);  // metadata bytes
    out.insert(out.end(), image.getData(), image.getData() + pixelBytes);
    return true;
}

}  // namespace tools
