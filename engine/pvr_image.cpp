// PVR header parsing (versions 2 and 3), level layout checks against the data size, and gzip unwrapping.
#include "engine/pvr_image.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/inflate.h"
#include "engine/little_endian.h"
#include "engine/log.h"

namespace engine {

namespace {

// Loads uncompressed PVR textures, optionally wrapped in gzip, into one block of pixel data plus a
// list of mipmap levels. Files and memory buffers are unwrapped first and then meet in
// PvrImage::parse(), which picks the header version and hands over to parseV2() or parseV3().
// Those map the pixel type to a PixelFormat, let layOutLevels() compute the level offsets, and
// check that the levels fit in the input. Results are collected in a Parsed and moved into the
// image only once everything has succeeded.
constexpr uint32_t kV3Version = 0x03525650;         // "PVR" 3, read little-endian
constexpr uint32_t kV3VersionSwapped = 0x50565203;  // written by a big-endian tool
constexpr uint32_t kV2Tag = 0x21525650;             // "PVR!"
constexpr uint32_t kV3FlagPremultiplied = 0x02;

// Version 2 flags: the low byte is the pixel type.
constexpr uint32_t kV2FlagTwiddled = 0x200;
constexpr uint32_t kV2FlagCubeMap = 0x1000;
constexpr uint32_t kV2FlagVolume = 0x4000;

struct FormatInfo {
    PixelFormat format;
    bool hasAlpha;
    bool swapRedBlue;  // BGRA8888 files become RGBA8888
};

// For types 0x10 and 0x12 the type alone does not settle the alpha: the image counts as having
// alpha only when the header's alpha mask is non-zero. error is set only when the result is false.
bool v2Format(uint32_t type, uint32_t alphaMask, FormatInfo& out, const char*& error) {
    switch (type) {
        case 0x10: out = {PixelFormat::RGBA4444, alphaMask != 0, false}; return true;
        case 0x12: out = {PixelFormat::RGBA8888, alphaMask != 0, false}; return true;
        case 0x13: out = {PixelFormat::RGB565, false, false}; return true;
        case 0x15: out = {PixelFormat::RGB888, false, false}; return true;
        case 0x1A: out = {PixelFormat::RGBA8888, true, true}; return true;
        case 0x1B: out = {PixelFormat::A8, true, false}; return true;
        case 0x0C:  // PVRTC 2 and 4 bits per pixel, in both numberings
        case 0x0D:
        case 0x18:
        case 0x19:
            error = "compressed (PVRTC) pixel data is not supported";
            return false;
        default:
            error = "unsupported pixel type";
            return false;
    }
}

bool v3Format(const unsigned char* field, FormatInfo& out, const char*& error) {
    // The field is 8 bytes long: four channel letters, then four bit counts. With all the bit
    // counts zero there are no channels to describe, and the first half is a number naming a
    // compressed format.
    if (readLE32(field + 4) == 0) {
        error = "compressed pixel data (PVRTC, ETC and the like) is not supported";
        return false;
    }
    struct Known {
        char order[4];
        unsigned char bits[4];
        FormatInfo info;
    };
    static const Known kKnown[] = {
        {{'r', 'g', 'b', 'a'}, {8, 8, 8, 8}, {PixelFormat::RGBA8888, true, false}},
        {{'b', 'g', 'r', 'a'}, {8, 8, 8, 8}, {PixelFormat::RGBA8888, true, true}},
        {{'r', 'g', 'b', 'a'}, {4, 4, 4, 4}, {PixelFormat::RGBA4444, true, false}},
        {{'r', 'g', 'b', 0}, {5, 6, 5, 0}, {PixelFormat::RGB565, false, false}},
        {{'r', 'g', 'b', 0}, {8, 8, 8, 0}, {PixelFormat::RGB888, false, false}},
        {{'a', 0, 0, 0}, {8, 0, 0, 0}, {PixelFormat::A8, true, false}},
    };
    for (const Known& known : kKnown) {
        // Letters and bit counts must both match, zero fillers included. "rgb" with 5, 6, 5 is
        // accepted, while "rgb" with 5, 5, 5 is not.
        if (std::memcmp(field, known.order, 4) == 0 && std::memcmp(field + 4, known.bits, 4) == 0) {
            out = known.info;
            return true;
        }
    }
    error = "unsupported channel layout";
    return false;
}

// Everything learned from a header, kept apart from the PvrImage so that a rejected file does not
// disturb an image loaded earlier.
struct Parsed {
    int version = 0;
    int width = 0;
    int height = 0;
    FormatInfo format{PixelFormat::RGBA8888, false, false};
    bool premultiplied = false;
    size_t dataOffset = 0;
    std::vector<PvrImage::Level> levels;  // offsets relative to dataOffset
    size_t dataBytes = 0;                 // of the levels, from dataOffset
};

// Lays out `count` levels from width x height; false when level 0 breaks the limits.
bool layOutLevels(uint32_t width, uint32_t height, uint32_t count, size_t bytesPerPixel, Parsed& out,
                  const char*& error) {
    // Both sides are limited before they are multiplied below, so the 64-bit product cannot
    // overflow.
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(Image::kMaxDimension) ||
        height > static_cast<uint32_t>(Image::kMaxDimension)) {
        error = "width or height out of range";
        return false;
    }
    if (static_cast<unsigned long long>(width) * height * bytesPerPixel > Image::kMaxDecodedBytes) {
        error = "image too large";
        return false;
    }
    if (count > PvrImage::kMaxLevels) {
        error = "too many mipmap levels";
        return false;
    }
    // Level sizes shrink geometrically, so the sum stays below twice level 0: no overflow on size_t.
    size_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        PvrImage::Level level;
        // Each side is halved per level, rounding down, and stops at 1. An 8x4 image with 4 bytes
        // per pixel and 4 levels gives 8x4, 4x2, 2x1 and 1x1, with sizes 128, 32, 8 and 4 at
        // offsets 0, 128, 160 and 168, and dataBytes 172.
        level.width = static_cast<int>(std::max<uint32_t>(1, width >> i));
        level.height = static_cast<int>(std::max<uint32_t>(1, height >> i));
        level.offset = offset;
        level.size = static_cast<size_t>(level.width) * level.height * bytesPerPixel;
        offset += level.size;
        out.levels.push_back(level);
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.dataBytes = offset;
    return true;
}

// Relies on parse() having checked that size is at least kHeaderSize; otherwise the fixed-offset
// reads and the subtraction from size would go wrong.
bool parseV2(const unsigned char* bytes, size_t size, Parsed& out, const char*& error) {
    if (readLE32(bytes) != PvrImage::kHeaderSize) {
        error = "version 2 header length is not 52";
        return false;
    }
    // Height is stored before width, here and in version 3.
    const uint32_t height = readLE32(bytes + 4);
    const uint32_t width = readLE32(bytes + 8);
    const uint32_t extraLevels = readLE32(bytes + 12);
    const uint32_t flags = readLE32(bytes + 16);
    const uint32_t dataLength = readLE32(bytes + 20);
    const uint32_t bitsPerPixel = readLE32(bytes + 24);
    const uint32_t alphaMask = readLE32(bytes + 40);
    const uint32_t surfaces = readLE32(bytes + 48);
    if (flags & (kV2FlagTwiddled | kV2FlagCubeMap | kV2FlagVolume)) {
        error = "twiddled data, cube maps and volumes are not supported";
        return false;
    }
    if (surfaces > 1) {
        error = "more than one surface is not supported";
        return false;
    }
    if (!v2Format(flags & 0xFF, alphaMask, out.format, error)) return false;
    const size_t bpp = bytesPerPixel(out.format.format);
    // A cross-check between two header fields: type 0x13, for instance, is RGB565 and needs 16
    // here.
    if (bitsPerPixel != bpp * 8) {
        error = "bits per pixel do not match the pixel type";
        return false;
    }
    // This header counts only the levels after the first. Testing before the 1 is added also keeps
    // 0xFFFFFFFF from wrapping round to 0 levels.
    if (extraLevels >= PvrImage::kMaxLevels) {
        error = "too many mipmap levels";
        return false;
    }
    if (!layOutLevels(width, height, extraLevels + 1, bpp, out, error)) return false;
    // The declared length must fit in the file, and below the levels must fit in the declared
    // length, so together they keep the levels inside the file. Bytes beyond the levels are
    // ignored.
    if (dataLength > size - PvrImage::kHeaderSize) {
        error = "data length runs past the end of the file";
        return false;
    }
    if (out.dataBytes > dataLength) {
        error = "data length too short for the image and its mipmaps";
        return false;
    }
    out.version = 2;
    out.dataOffset = PvrImage::kHeaderSize;
    return true;
}

// Metadata of variable length sits between this header and the pixels; it is skipped unread. As in
// parseV2(), size must already be at least kHeaderSize.
bool parseV3(const unsigned char* bytes, size_t size, Parsed& out, const char*& error) {
    const uint32_t flags = readLE32(bytes + 4);
    const uint32_t channelType = readLE32(bytes + 20);
    const uint32_t height = readLE32(bytes + 24);
    const uint32_t width = readLE32(bytes + 28);
    const uint32_t depth = readLE32(bytes + 32);
    const uint32_t surfaces = readLE32(bytes + 36);
    const uint32_t faces = readLE32(bytes + 40);
    const uint32_t levels = readLE32(bytes + 44);
    const uint32_t metadataSize = readLE32(bytes + 48);
    if (!v3Format(bytes + 8, out.format, error)) return false;
    // Unsigned byte or short, normalised or not; signed and float channels have no GL ES 1 upload.
    if (channelType != 0 && channelType != 2 && channelType != 4 && channelType != 6) {
        error = "unsupported channel type";
        return false;
    }
    if (depth > 1 || surfaces > 1 || faces > 1) {
        error = "volumes, texture arrays and cube maps are not supported";
        return false;
    }
    // Tested before the offset is computed, so dataOffset cannot pass size and the later size -
    // out.dataOffset cannot wrap.
    if (metadataSize > PvrImage::kMaxMetadataBytes || metadataSize > size - PvrImage::kHeaderSize) {
        error = "metadata runs past the end of the file";
        return false;
    }
    // Here the count includes the first level, unlike in version 2, and a count of 0 is taken as
    // 1.
    if (!layOutLevels(width, height, std::max<uint32_t>(1, levels), bytesPerPixel(out.format.format), out, error)) {
        return false;
    }
    out.dataOffset = PvrImage::kHeaderSize + metadataSize;
    if (out.dataBytes > size - out.dataOffset) {
        error = "pixel data shorter than the image and its mipmaps";
        return false;
    }
    out.version = 3;
    out.premultiplied = (flags & kV3FlagPremultiplied) != 0;
    return true;
}

bool isGzip(const unsigned char* bytes, size_t size) { return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

// At most PvrImage::kMaxFileBytes come out.
bool inflateGzip(const unsigned char* bytes, size_t size, std::vector<unsigned char>& out) {
    InflateLimits limits;
    limits.maxSize = PvrImage::kMaxFileBytes;
    return inflateData(bytes, size, out, limits);
}

}  // namespace

PvrImage::PvrImage() = default;
PvrImage::~PvrImage() = default;

bool PvrImage::initWithFile(const std::string& fullPath) { return loadFile(fullPath, false); }

bool PvrImage::initWithFileThreadSafe(const std::string& fullPath) { return loadFile(fullPath, true); }

// threadSafe only affects how the file is read; unwrapping, filtering and parsing are the same for
// both callers.
bool PvrImage::loadFile(const std::string& fullPath, bool threadSafe) {
    FileData file = Image::readFile(fullPath, threadSafe);
    if (!file) return false;
    std::vector<unsigned char> bytes;
    // Either the magic bytes or a .gz name is enough to try inflating. With a .gz name a failure
    // is final; with the magic alone the raw bytes are used instead, and file.bytes is still
    // intact for that.
    if (isGzip(file.data(), file.size()) || endsWithIgnoringCase(fullPath, ".gz")) {
        if (inflateGzip(file.data(), file.size(), bytes)) {
            file.bytes.clear();
        } else if (endsWithIgnoringCase(fullPath, ".gz")) {
            log("PvrImage: '%s' is not valid gzip data", fullPath.c_str());
            return false;
        } else {
            // Scrambled bytes may look like the gzip magic by chance.
            bytes.swap(file.bytes);
        }
    } else {
        bytes.swap(file.bytes);
    }
    // The filter sees the PVR bytes themselves, after any gzip wrapping is gone.
    Image::applyFileDataFilter(fullPath, bytes);
    // An absolute path is treated as a file outside the package, for which parse() accepts version
    // 3 only.
    const bool onDisk = !fullPath.empty() && fullPath[0] == '/';
    if (!parse(bytes.data(), bytes.size(), onDisk)) {
        log("PvrImage: cannot load '%s'", fullPath.c_str());
        return false;
    }
    return true;
}

// Memory buffers skip the file data filter and may be of either version. Broken gzip data has no
// fallback here, and none is needed: a version 3 file begins with 'P' and a version 2 file with
// the length 52, so neither can begin with 1F 8B.
bool PvrImage::initWithData(const unsigned char* bytes, size_t size) {
    if (!bytes) return false;
    if (isGzip(bytes, size)) {
        std::vector<unsigned char> inflated;
        if (!inflateGzip(bytes, size, inflated)) {
            log("PvrImage: invalid gzip data");
            return false;
        }
        return parse(inflated.data(), inflated.size(), false);
    }
    return parse(bytes, size, false);
}

// Version 3 is recognised by its first word and version 2 by the tag at offset 44. The members
// change only after everything has succeeded, so a failed call keeps the previous image.
bool PvrImage::parse(const unsigned char* bytes, size_t size, bool requireVersion3) {
    if (!bytes || size < kHeaderSize) {
        log("PvrImage: shorter than a PVR header");
        return false;
    }
    Parsed parsed;
    const char* error = "not a PVR file";
    const uint32_t first = readLE32(bytes);
    bool ok = false;
    // Growing the level list and copying the pixels can both run out of memory, which is reported
    // as an ordinary failure instead of an exception.
    try {
        if (first == kV3Version) {
            ok = parseV3(bytes, size, parsed, error);
        } else if (first == kV3VersionSwapped) {
            error = "byte-swapped version 3 files are not supported";
        } else if (readLE32(bytes + 44) == kV2Tag) {
            ok = parseV2(bytes, size, parsed, error);
            if (ok && requireVersion3) {
                ok = false;
                error = "a version 2 file outside the package (only version 3 is accepted there)";
            }
        }
        if (ok) {
            // Copies the levels alone, without header, metadata or trailing bytes. The level
            // offsets count from dataOffset, so they index m_data directly.
            std::vector<unsigned char> data(bytes + parsed.dataOffset, bytes + parsed.dataOffset + parsed.dataBytes);
            if (parsed.format.swapRedBlue) {
                // The levels are packed without gaps and these pixels are 4 bytes each, so one
                // pass covers the whole chain. The bytes 10 20 30 FF become 30 20 10 FF.
                for (size_t i = 0; i + 3 < data.size(); i += 4) std::swap(data[i], data[i + 2]);
            }
            m_data.swap(data);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        error = "out of memory";
    }
    if (!ok) {
        log("PvrImage: %s", error);
        return false;
    }
    // Nothing from here on allocates, so the pixels swapped in above and the fields describing
    // them change together.
    m_levels = std::move(parsed.levels);
    m_version = parsed.version;
    m_width = parsed.width;
    m_height = parsed.height;
    m_pixelFormat = parsed.format.format;
    m_hasAlpha = parsed.format.hasAlpha;
    m_premultiplied = parsed.premultiplied;
    return true;
}

}  // namespace engine
