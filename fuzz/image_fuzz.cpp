// libFuzzer target: bytes as PNG or JPEG for Image::initWithData and as PVR for PvrImage::initWithData.
//
// The first byte picks the path: 0 raw image bytes, 1 a PNG chunk stream whose CRCs the driver repairs (so
// mutations get past libpng's checks), 2 raw PVR bytes, 3 PVR bytes the driver wraps in gzip. Set
// IMAGE_FUZZ_WRITE_SEEDS=dir to have the driver write a few valid inputs of each kind into dir first.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image.h"
#include "engine/log.h"
#include "engine/pvr_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Inputs of the chunk stream kind do not contain these bytes; repairPng puts them in front, so
// mutations cannot damage them.
const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t readBig32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Most significant byte first, by shifts of 24, 16, 8 and 0, matching readBig32 and the order PNG
// uses.
void writeBig32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Prepends the signature and rewrites the CRC of every whole chunk.
Bytes repairPng(const unsigned char* data, size_t size) {
    Bytes png(kPngSignature, kPngSignature + sizeof kPngSignature);
    png.insert(png.end(), data, data + size);
    size_t at = sizeof kPngSignature;
    // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each. A shorter rest
    // is left as it is.
    while (at + 12 <= png.size()) {
        const uint32_t length = readBig32(&png[at]);
        // The loop condition guarantees at + 12 <= size, so the subtraction cannot wrap. A length
        // reaching past the end stops the repair, and the remaining bytes go to the decoder
        // unchanged.
        if (length > png.size() - at - 12) break;
        // The CRC covers type and data but not the length field. A chunk at 8 with length 13 is
        // summed over bytes 12 to 28, its CRC goes to 29, and the next chunk starts at 33.
        const uLong crc = crc32(0, &png[at + 4], static_cast<uInt>(length + 4));
        writeBig32(&png[at + 8 + length], static_cast<uint32_t>(crc));
        at += 12 + length;
    }
    return png;
}

Bytes gzip(const unsigned char* data, size_t size) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // 15 is the largest window, and adding 16 selects a gzip wrapper instead of a zlib one. If
    // setup fails the result is empty and the decoder sees an empty input.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound covers the worst case, so a single deflate call with Z_FINISH can complete the
    // stream without a loop.
    Bytes out(deflateBound(&stream, size) + 32);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Least significant byte first, the opposite of writeBig32: 52 is appended as the bytes 52, 0, 0,
// 0.
void put32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A version 3 RGBA4444 file with two levels, or a version 2 RGB565 file.
Bytes pvrSeed(int version) {
    Bytes out;
    if (version == 3) {
        put32(out, 0x03525650);
        put32(out, 2);
        out.insert(out.end(), {'r', 'g', 'b', 'a', 4, 4, 4, 4});
        for (uint32_t field : {0u, 4u, 4u, 4u, 1u, 1u, 1u, 2u, 4u}) put32(out, field);
        // Four bytes of metadata, as announced by the last header field; the two must change
        // together.
        out.insert(out.end(), {1, 2, 3, 4});
        // Two bytes per pixel for a 4x4 level and a 2x2 level: 2 * (16 + 4) = 40 bytes.
        out.insert(out.end(), 2 * (16 + 4), 0x5A);
    } else {
        for (uint32_t field : {52u, 4u, 4u, 0u, 0x13u, 32u, 16u, 0u, 0u, 0u, 0u, 0x21525650u, 1u}) put32(out, field);
        out.insert(out.end(), 32, 0xA5);
    }
    return out;
}

// Puts the mode byte ahead of the body, so the file has the layout LLVMFuzzerTestOneInput expects.
// A file that cannot be opened is skipped.
void writeSeed(const std::string& dir, const std::string& name, unsigned char mode, const Bytes& body) {
    const std::string path = dir + "/" + name;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fputc(mode, file);
        std::fwrite(body.data(), 1, body.size(), file);
        std::fclose(file);
    }
}

void writeSeeds(const std::string& dir) {
    std::vector<unsigned char> rgba(8 * 6 * 4);
    // The cast keeps the product modulo 256, giving varied pixels that are the same on every run.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 37);
    engine::Image* image = new engine::Image();
    const std::string scratch = dir + "/.seed";
    for (const char* ext : {".png", ".jpg"}) {
        if (image->initWithRawData(rgba.data(), 8, 6) && image->saveToFile(scratch + ext)) {
            Bytes bytes;
            if (FILE* file = std::fopen((scratch + ext).c_str(), "rb")) {
                for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
                std::fclose(file);
            }
            std::remove((scratch + ext).c_str());
            writeSeed(dir, std::string("raw") + ext, 0, bytes);
            if (std::string(ext) == ".png") writeSeed(dir, "chunks.png", 1, Bytes(bytes.begin() + 8, bytes.end()));
        }
    }
    image->release();
    writeSeed(dir, "v3.pvr", 2, pvrSeed(3));
    writeSeed(dir, "v2.pvr", 2, pvrSeed(2));
    // The body is stored uncompressed despite its name: mode 3 makes the driver apply gzip at run
    // time, so mutations act on the PVR bytes and not on the compressed stream.
    writeSeed(dir, "v3.pvr.gz", 3, pvrSeed(3));
}

}  // namespace

// libFuzzer calls this once before the first input. The log is silenced first, so that rejected
// inputs do not flood the output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::setLogSink([](const std::string&) {});
    if (const char* dir = std::getenv("IMAGE_FUZZ_WRITE_SEEDS")) writeSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The remainder maps all 256 values to a path, so no mutation of this byte is wasted: 5
    // selects the same path as 1.
    const unsigned char mode = data[0] % 4;
    const unsigned char* body = data + 1;
    const size_t bodySize = size - 1;
    if (mode == 0 || mode == 1) {
        const Bytes bytes = mode == 0 ? Bytes(body, body + bodySize) : repairPng(body, bodySize);
        engine::Image* image = new engine::Image();
        if (image->initWithData(bytes.data(), bytes.size())) {
            // Whatever decodes must be whole: touch every byte the image claims.
            const size_t expected =
                static_cast<size_t>(image->getWidth()) * image->getHeight() * image->getBytesPerPixel();
            // A rejected input is a normal result, but an accepted one with inconsistent sizes is
            // a bug; abort() makes libFuzzer report it and save the input.
            if (image->getDataLen() != expected) std::abort();
            // volatile keeps the compiler from removing the reads, whose purpose is to let a
            // sanitizer notice an undersized buffer.
            volatile unsigned sum = 0;
            for (size_t i = 0; i < image->getDataLen(); ++i) sum = sum + image->getData()[i];
        }
        image->release();
    } else {
        const Bytes bytes = mode == 2 ? Bytes(body, body + bodySize) : gzip(body, bodySize);
        engine::PvrImage* pvr = new engine::PvrImage();
        if (pvr->initWithData(bytes.data(), bytes.size())) {
            // Running end of the levels seen so far. Levels must be packed without gaps or
            // overlap: at two bytes per pixel, 4x4 and 2x2 levels occupy 0 to 32 and 32 to 40, and
            // the data length must then be 40.
            size_t end = 0;
            for (size_t i = 0; i < pvr->getLevelCount(); ++i) {
                const engine::PvrImage::Level& level = pvr->getLevel(i);
                if (level.offset != end || level.size != static_cast<size_t>(level.width) * level.height *
                                                              engine::bytesPerPixel(pvr->getPixelFormat())) {
                    std::abort();
                }
                end += level.size;
            }
            if (end != pvr->getDataLen()) std::abort();
        }
        pvr->release();
    }
    return 0;
}
