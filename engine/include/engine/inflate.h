// Inflating gzip and zlib data into memory, with an optional known size and a size cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// First output buffer when the size is not known; doubled whenever it fills.
constexpr size_t kInflateInitialBuffer = 524288;

struct InflateLimits {
    // The uncompressed size when the caller knows it: the output goes into one buffer of knownSize + 1
    // bytes, and the data must inflate (to its end, trailer checked) to exactly knownSize bytes; more or
    // fewer fail, without reading past the buffer.
    bool sizeKnown = false;
    size_t knownSize = 0;
    // Data that inflates to more bytes than this fails.
    size_t maxSize = SIZE_MAX;
};

// Why inflateData failed.
enum class InflateError {
    None,
    Damaged,       // not compressed data, damaged, or cut short
    TooLarge,      // more than limits.maxSize bytes, or no memory for them
    SizeMismatch,  // sound data of another size than limits.knownSize
};

// True when the bytes start with a gzip header or a zlib header of deflate data.
bool hasGzipOrZlibHeader(const unsigned char* data, size_t size);

// Inflates gzip or zlib data, telling them apart by their header; gzip members that follow one another
// are read as one stream, and anything else after the end of the stream is ignored. False (out empty, and
// *error set when given) for damaged or cut data, for output past limits.maxSize and for a size other
// than a known one.
bool inflateData(const unsigned char* data, size_t size, std::vector<unsigned char>& out,
                 const InflateLimits& limits = InflateLimits(), InflateError* error = nullptr);

}  // namespace engine
