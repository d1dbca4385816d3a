// The zlib inflater that gzip files, embedded particle textures and other compressed data go through.
#include "engine/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace engine {

namespace {

// zlib counts in uInt: input and output are handed over in pieces no larger than this.
constexpr size_t kMaxPiece = size_t(1) << 30;

bool isGzipMagic(const unsigned char* data, size_t size) { return size >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

}  // namespace

bool hasGzipOrZlibHeader(const unsigned char* data, size_t size) {
    if (!data || size < 2) return false;
    if (isGzipMagic(data, size)) return true;
    // zlib: deflate with a window of at most 32 KiB, and a header check that divides by 31.
    return (data[0] & 0x0f) == 8 && (data[0] >> 4) <= 7 && ((data[0] << 8) | data[1]) % 31 == 0;
}

bool inflateData(const unsigned char* data, size_t size, std::vector<unsigned char>& out,
                 const InflateLimits& limits, InflateError* error) {
    InflateError unused;
    InflateError& why = error ? *error : unused;
    why = InflateError::None;
    out.clear();
    if (!data) size = 0;
    const size_t maxSize = limits.maxSize;
    // Output is never written past bound: one byte more than the cap, which is how output past the cap
    // shows, or one byte more than the known size, which is how data longer than that shows.
    size_t bound = maxSize == SIZE_MAX ? SIZE_MAX : maxSize + 1;
    if (limits.sizeKnown && limits.knownSize < SIZE_MAX) bound = std::min(bound, limits.knownSize + 1);

    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // 15 window bits plus 32: accept gzip and zlib headers alike.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) return false;
    size_t total = 0;
    size_t consumed = 0;
    bool ok = false;
    try {
        if (limits.sizeKnown) {
            // One buffer for it all: the known size and the one byte that shows more.
            out.assign(bound, 0);
        } else {
            out.assign(std::min(kInflateInitialBuffer, bound), 0);
        }
        for (;;) {
            if (total > maxSize) {
                why = InflateError::TooLarge;
                break;
            }
            if (limits.sizeKnown && total > limits.knownSize) {
                why = InflateError::SizeMismatch;
                break;
            }
            // Below bound here (the checks above catch total == bound), so the buffer grows.
            if (total == out.size()) out.resize(out.size() > bound / 2 ? bound : std::max<size_t>(out.size() * 2, 1));
            if (stream.avail_in == 0) {
                const size_t piece = std::min(size - consumed, kMaxPiece);
                stream.next_in = const_cast<unsigned char*>(data + consumed);
                stream.avail_in = static_cast<uInt>(piece);
                consumed += piece;
            }
            const size_t room = std::min(out.size(), bound) - total;
            stream.next_out = out.data() + total;
            stream.avail_out = static_cast<uInt>(std::min(room, kMaxPiece));
            const uInt before = stream.avail_out;
            const int status = inflate(&stream, Z_NO_FLUSH);
            total += before - stream.avail_out;
            if (status == Z_STREAM_END) {
                // Input pieces are contiguous, so the bytes after the stream start at next_in.
                const size_t left = stream.avail_in + (size - consumed);
                if (isGzipMagic(stream.next_in, left) && inflateReset(&stream) == Z_OK) continue;
                if (total > maxSize) {
                    why = InflateError::TooLarge;
                } else if (limits.sizeKnown && total != limits.knownSize) {
                    why = InflateError::SizeMismatch;
                } else {
                    ok = true;
                }
                break;
            }
            if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == size) {  // the data ends early
                why = InflateError::Damaged;
                break;
            }
            if (status != Z_OK && status != Z_BUF_ERROR) {
                why = InflateError::Damaged;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        why = InflateError::TooLarge;
    } catch (const std::length_error&) {
        ok = false;
        why = InflateError::TooLarge;
    }
    inflateEnd(&stream);
    if (ok) {
        out.resize(total);
    } else {
        out.clear();
        out.shrink_to_fit();
    }
    return ok;
}

}  // namespace engine
