// Inflating gzip and zlib data into memory, with an optional known size and a size cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// First output buffer when the size is not known; doubled whenever it fills.
constexpr size_t kInflateInitialBuffer = 524288;

struct InflateLimits {
    // The uncompressed size when the caller knows it: inflation stops after knownSize bytes, in a first
    // buffer one byte larger, even if the stream goes on (or is damaged) past them.
    bool sizeKnown = false;
    size_t knownSize = 0;
    // Data that inflates to more bytes than this fails.
    size_t maxSize = SIZE_MAX;
};

// True when the bytes start with a gzip header or a zlib header of deflate data.
bool hasGzipOrZlibHeader(const unsigned char* data, size_t size);

// Inflates gzip or zlib data, telling them apart by their header; gzip members that follow one another
// are read as one stream, and anything else after the end of the stream is ignored. False (out empty) for
// damaged or cut data and for output past limits.maxSize.
bool inflateData(const unsigned char* data, size_t size, std::vector<unsigned char>& out,
                 const InflateLimits& limits = InflateLimits());

}  // namespace engine
