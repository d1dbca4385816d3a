// libFuzzer target: PNGs with text chunks decoded with the part-image metadata handler installed, their texts
// read, split and used as hit masks, and the decoded pixels composed into an image of the same format.
//
// The first byte picks the path: even, the rest is the PNG file as it stands; odd, the rest describes a PNG
// that the driver writes with libpng (colour type, size, pixels, and text chunks of tEXt, zTXt or iTXt kind
// before and after the image data, their keys mostly the metadata keys), so that the values themselves get
// fuzzed past the chunk CRCs. Set PNG_CHUNK_FUZZ_WRITE_SEEDS=dir to have a few valid inputs written there.
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image.h"
#include "engine/log.h"
#include "render/image/png_metadata.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kMaxSide = 24;
constexpr size_t kMaxChunks = 12;

const char* const kKeys[] = {"VESK_Atlas",    "VESK_HitTest",           "VESK_DesiredFormat",
                             "VESK_PartsMap", "VESK_PremultipliedAlpha", "Comment"};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Reads the structured description byte by byte; runs out into zeros.
struct Reader {
    const unsigned char* data;
    size_t size;
    size_t at = 0;
    unsigned char next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

struct TextEntry {
    std::string key;
    std::string text;
    int compression;  // PNG_TEXT_COMPRESSION_NONE, _zTXt or PNG_ITXT_COMPRESSION_NONE, _zTXt
    bool afterData;
};

struct PngPlan {
    int width = 1, height = 1, colourType = PNG_COLOR_TYPE_RGBA, channels = 4;
    Bytes pixels;
    std::vector<TextEntry> texts;
};

PngPlan readPlan(Reader& in) {
    static const int kTypes[][2] = {{PNG_COLOR_TYPE_RGBA, 4}, {PNG_COLOR_TYPE_RGB, 3}, {PNG_COLOR_TYPE_GRAY_ALPHA, 2},
                                    {PNG_COLOR_TYPE_GRAY, 1}};
    PngPlan plan;
    const unsigned char type = in.next();
    plan.colourType = kTypes[type % 4][0];
    plan.channels = kTypes[type % 4][1];
    plan.width = 1 + in.next() % kMaxSide;
    plan.height = 1 + in.next() % kMaxSide;
    // A few pixel bytes from the input, repeated over the image.
    Bytes seed;
    for (int i = 0, n = 1 + in.next() % 16; i < n; ++i) seed.push_back(in.next());
    plan.pixels.resize(static_cast<size_t>(plan.width) * plan.height * plan.channels);
    for (size_t i = 0; i < plan.pixels.size(); ++i) {
        plan.pixels[i] = static_cast<unsigned char>(seed[i % seed.size()] + i / seed.size());
    }
    while (!in.done() && plan.texts.size() < kMaxChunks) {
        const unsigned char kind = in.next();
        TextEntry entry;
        if (kind & 0x80) {
            // A key of the input's own, kept to what libpng accepts: 1-79 printable Latin-1 bytes.
            for (int i = 0, n = 1 + in.next() % 20; i < n; ++i) {
                entry.key.push_back(static_cast<char>('!' + in.next() % 94));
            }
        } else {
            entry.key = kKeys[kind % kKeyCount];
        }
        static const int kCompressions[] = {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt,
                                            PNG_ITXT_COMPRESSION_NONE, PNG_ITXT_COMPRESSION_zTXt};
        entry.compression = kCompressions[(kind >> 3) % 4];
        entry.afterData = kind & 0x40;
        if (kind & 0x20) {
            entry.text = "RGBA4444";
        } else {
            // Up to the next 0 byte (texts end there when written).
            for (unsigned char c; !in.done() && (c = in.next()) != 0;) entry.text.push_back(static_cast<char>(c));
        }
        plan.texts.push_back(entry);
    }
    return plan;
}

void pngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWriteWarning(png_structp, png_const_charp) {}
void pngAppend(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void pngFlush(png_structp) {}

// Writes the plan with libpng. The setjmp frame holds only plain data; the texts live in the caller.
bool encode(const PngPlan& plan, png_text* before, int beforeCount, png_text* after, int afterCount, Bytes& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngWriteError, pngWriteWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngAppend, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(plan.width), static_cast<png_uint_32>(plan.height), 8,
                 plan.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (beforeCount > 0) png_set_text(png, info, before, beforeCount);
    png_write_info(png, info);
    const size_t rowBytes = static_cast<size_t>(plan.width) * plan.channels;
    for (int y = 0; y < plan.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(plan.pixels.data() + static_cast<size_t>(y) * rowBytes));
    }
    if (afterCount > 0) png_set_text(png, info, after, afterCount);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writePlan(const PngPlan& plan, Bytes& out) {
    std::vector<png_text> before, after;
    for (const TextEntry& entry : plan.texts) {
        png_text text;
        std::memset(&text, 0, sizeof text);
        text.compression = entry.compression;
        text.key = const_cast<char*>(entry.key.c_str());
        text.text = const_cast<char*>(entry.text.c_str());
        text.text_length = entry.text.size();
        (entry.afterData ? after : before).push_back(text);
    }
    return encode(plan, before.data(), static_cast<int>(before.size()), after.data(), static_cast<int>(after.size()),
                  out);
}

// The texts as the file holds them, in file order: all chunks before the image data, then those after.
render::PngMetadata expectedMetadata(const PngPlan& plan) {
    render::PngMetadata expected;
    for (const bool afterData : {false, true}) {
        for (const TextEntry& entry : plan.texts) {
            if (entry.afterData != afterData) continue;
            if (entry.key == "VESK_Atlas") expected.atlasText = entry.text;
            if (entry.key == "VESK_HitTest") expected.hitTestText = entry.text;
            if (entry.key == "VESK_PartsMap") expected.partsMapText = entry.text;
        }
    }
    return expected;
}

bool asksFor4444(const PngPlan& plan) {
    for (const TextEntry& entry : plan.texts) {
        if (entry.key == "VESK_DesiredFormat" && entry.text == "RGBA4444") return true;
    }
    return false;
}

// Splitting loses nothing: joined again, the lines give the text back.
void checkAtlasText(const std::string& text) {
    const std::vector<std::vector<std::string>> lines = render::splitAtlasText(text);
    std::string joined;
    for (size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].empty()) __builtin_trap();
        for (size_t f = 0; f < lines[l].size(); ++f) {
            joined += lines[l][f];
            if (f + 1 < lines[l].size()) joined += ',';
            volatile int value = render::atlasFieldInt(lines[l][f]);
            (void)value;
        }
        if (l + 1 < lines.size()) joined += '\n';
    }
    if (joined != text) __builtin_trap();
}

void checkHitMask(const std::string& mask, int width, int height) {
    const int cellsWide = render::hitMaskCellsWide(width), cellsHigh = render::hitMaskCellsHigh(height);
    if (cellsWide < 0 || cellsHigh < 0 || cellsWide > (width + 1) / 4 || cellsHigh > (height + 1) / 4) __builtin_trap();
    const size_t cells = static_cast<size_t>(cellsWide) * cellsHigh;
    for (size_t bit = 0; bit < cells + 8; ++bit) {
        const bool set = render::hitMaskBit(mask, bit);
        const size_t index = bit / 7;
        const bool expected = index < mask.size() && ((static_cast<unsigned char>(mask[index]) >> (bit % 7)) & 1);
        if (set != expected) __builtin_trap();
    }
}

// The decoded pixels composed at an offset into an image of their format; the copy stays in its rows.
void checkCompose(const engine::Image& image, unsigned char offset) {
    if (image.getBytesPerPixel() == 3) return;  // only RGBA8888 and RGBA4444 images are composed
    engine::Image* target = new engine::Image();
    const int side = 32;
    if (!target->initWithSize(side, side, image.getPixelFormat())) __builtin_trap();
    const int x = offset % 40, y = offset / 40 % 40;
    if (!target->copyFrom(image, x, y)) __builtin_trap();
    const size_t bpp = static_cast<size_t>(target->getBytesPerPixel());
    for (int ty = 0; ty < side; ++ty) {
        for (int tx = 0; tx < side; ++tx) {
            const bool inside = tx >= x && ty >= y && tx - x < image.getWidth() && ty - y < image.getHeight();
            const unsigned char* got = target->getData() + (static_cast<size_t>(ty) * side + tx) * bpp;
            if (inside) {
                const unsigned char* want =
                    image.getData() + (static_cast<size_t>(ty - y) * image.getWidth() + (tx - x)) * bpp;
                if (std::memcmp(got, want, bpp) != 0) __builtin_trap();
            } else {
                for (size_t b = 0; b < bpp; ++b) {
                    if (got[b] != 0) __builtin_trap();
                }
            }
        }
    }
    target->release();
}

// What must hold for any decoded image; returns its metadata.
render::PngMetadata checkDecoded(const engine::Image& image) {
    const size_t expected =
        static_cast<size_t>(image.getWidth()) * image.getHeight() * image.getBytesPerPixel();
    if (image.getDataLen() != expected) __builtin_trap();
    const bool packed = image.getPixelFormat() == engine::PixelFormat::RGBA4444;
    if (packed != (image.getBytesPerPixel() == 2) || (packed && !image.hasAlpha())) __builtin_trap();
    const render::PngMetadata metadata = render::readPngMetadata(image);
    checkAtlasText(metadata.atlasText);
    checkAtlasText(metadata.partsMapText);
    checkHitMask(metadata.hitTestText, image.getWidth(), image.getHeight());
    return metadata;
}

void writeSeeds(const std::string& dir) {
    // Structured seeds: a mode byte 1, colour type, width, height, pixel seed, then text chunks.
    const std::vector<Bytes> seeds = {
        {1, 0, 7, 5, 4, 255, 128, 0, 128, 0, 'a', 't', 'l', 'a', 's', 0, 0x20 | 2, 4, 1, 0x41, 0},
        {1, 0, 3, 3, 1, 77, 0x08, '1', ',', '2', ',', '3', '\n', '4', 0, 0x43, '{', '}', 0, 0x20 | 2},
        {1, 1, 4, 2, 3, 9, 8, 7, 0x20 | 2, 0x19, 'x', 0},
        {1, 2, 9, 9, 2, 3, 200, 0x81, 5, 'A', 'B', 'C', 'D', 'E', 'v', 0},
    };
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = dir + "/plan" + std::to_string(i);
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), file);
            std::fclose(file);
        }
        // And the PNG each plan writes, as a raw seed.
        Reader in{seeds[i].data() + 1, seeds[i].size() - 1};
        Bytes png;
        if (!writePlan(readPlan(in), png)) continue;
        png.insert(png.begin(), 0);
        if (FILE* file = std::fopen((path + ".png").c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), file);
            std::fclose(file);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::setLogSink([](const std::string&) {});
    render::installPngMetadataHandler();
    if (const char* dir = std::getenv("PNG_CHUNK_FUZZ_WRITE_SEEDS")) writeSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool structured = data[0] & 1;
    Bytes png;
    PngPlan plan;
    if (structured) {
        Reader in{data + 1, size - 1};
        plan = readPlan(in);
        if (!writePlan(plan, png)) return 0;
    } else {
        png.assign(data + 1, data + size);
    }
    engine::Image* image = new engine::Image();
    const bool decoded = image->initWithData(png.data(), png.size());
    if (structured && !decoded) __builtin_trap();  // libpng wrote it, so it must decode
    if (decoded) {
        const render::PngMetadata metadata = checkDecoded(*image);
        if (structured) {
            const render::PngMetadata expected = expectedMetadata(plan);
            if (metadata.atlasText != expected.atlasText || metadata.hitTestText != expected.hitTestText ||
                metadata.partsMapText != expected.partsMapText) {
                __builtin_trap();
            }
            const bool alpha = plan.channels == 2 || plan.channels == 4;
            if ((image->getPixelFormat() == engine::PixelFormat::RGBA4444) != (alpha && asksFor4444(plan))) {
                __builtin_trap();
            }
        }
        checkCompose(*image, size > 1 ? data[size - 1] : 0);
    }
    image->release();
    return 0;
}
