// Helpers for tests of PNG decoding: chunks spliced into PNG bytes and a scoped text-chunk handler.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/image.h"

namespace engine {
namespace testing {

inline void putBigEndian(std::vector<unsigned char>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Offset just past IHDR in a PNG from Image::saveToFile or libpng.
constexpr size_t kPngAfterIhdr = 33;

// Inserts a chunk before the chunk that starts at offset.
inline void insertChunk(std::vector<unsigned char>& png, size_t offset, const char type[4],
                        const std::vector<unsigned char>& data) {
    std::vector<unsigned char> chunk(4);
    putBigEndian(chunk, 0, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    std::vector<unsigned char> crc(4);
    putBigEndian(crc, 0, static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    chunk.insert(chunk.end(), crc.begin(), crc.end());
    png.insert(png.begin() + static_cast<long>(offset), chunk.begin(), chunk.end());
}

// The data of a tEXt chunk.
inline std::vector<unsigned char> textChunk(const std::string& key, const std::string& text) {
    std::vector<unsigned char> data(key.begin(), key.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

// Installs a text-chunk handler for the length of a scope.
struct TextHandlerGuard {
    Image::PngTextChunkHandler saved;
    explicit TextHandlerGuard(Image::PngTextChunkHandler handler)
        : saved(Image::setPngTextChunkHandler(std::move(handler))) {}
    ~TextHandlerGuard() { Image::setPngTextChunkHandler(std::move(saved)); }
};

}  // namespace testing
}  // namespace engine
