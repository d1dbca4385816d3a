// Image benchmarks: PNG decoding through Image (premultiplication included) against plain libpng decoding of
// the same in-memory files.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/image.h"
#include "ratio_reporter.h"

using namespace engine;

namespace {

// Side of the square test image, used both to generate it and to work out the bytes processed.
constexpr int kSize = 512;

// Gradient plus noise: compresses like artwork, not like a flat colour. Alpha varies across the image so that
// premultiplication does real work.
std::vector<unsigned char> makePng(bool withAlpha) {
    const int channels = withAlpha ? 4 : 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(kSize) * kSize * channels);
    // A fixed start value gives the same noise, and so the same PNG, in every run.
    uint32_t state = 12345;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Rows are stored one after another without padding: with 4 channels, x = 10 and y = 2
            // start at byte (2 * 512 + 10) * 4 = 4136.
            unsigned char* p = &pixels[(static_cast<size_t>(y) * kSize + x) * channels];
            state = state * 1103515245u + 12345u;
            // Five bits give 0 to 31, shifted to -16 to 15. They come from the upper half because
            // the low bits of such a generator repeat after short periods.
            const int noise = static_cast<int>((state >> 16) & 31) - 16;
            // Without the clamp the narrowing would wrap: at x = 0 a noise of -16 would turn into
            // 240 instead of 0.
            const auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(x / 2 + noise);
            p[1] = clamp(y / 2 - noise);
            p[2] = clamp((x + y) / 4 + noise / 2);
            // The alpha ramp starts again after 255: x = 100 and y = 20 give 320 & 255 = 64, to
            // which the noise adds -4 to 3.
            if (withAlpha) p[3] = clamp(((x * 3 + y) & 255) + noise / 4);
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kSize;
    image.height = kSize;
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Encodes once only to learn the size, which it stores in size; the second call below writes
    // the bytes. The row stride of 0 means tightly packed rows.
    png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
    std::vector<unsigned char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    // The write call takes the capacity in size and returns the bytes written there, so the buffer
    // is cut to the PNG's real length.
    out.resize(size);
    return out;
}

// Encoded on the first call and kept. Callers pass the result as an argument, so the encoding is
// over before their timed loop begins.
const std::vector<unsigned char>& alphaPng() {
    static const std::vector<unsigned char> png = makePng(true);
    return png;
}

const std::vector<unsigned char>& opaquePng() {
    static const std::vector<unsigned char> png = makePng(false);
    return png;
}

// The premultiplication switch is static on Image and outlives this call, so the old value is
// saved and put back for the benchmarks that follow.
void decodeWithImage(benchmark::State& state, const std::vector<unsigned char>& png, bool premultiply) {
    const bool saved = Image::isPNGPremultipliedAlphaEnabled();
    Image::setPNGPremultipliedAlphaEnabled(premultiply);
    for (auto _ : state) {
        Image* image = new Image();
        if (!image->initWithData(png.data(), png.size())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image->getData());
        image->release();
    }
    Image::setPNGPremultipliedAlphaEnabled(saved);
    // Counts four bytes per pixel for opaque images too, as decodeWithLibpng does, so equal byte
    // rates mean equal pixel rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * 4);
}

// Baseline: libpng's simplified API straight to 8-bit rows, into a fresh buffer each time as Image does.
void decodeWithLibpng(benchmark::State& state, const std::vector<unsigned char>& png, png_uint_32 format) {
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) state.SkipWithError("begin failed");
        // Must come after the begin call, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it: 1048576 bytes for RGBA, 786432 for RGB.
        image.format = format;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * 4);
}

void BM_DecodePngAlpha(benchmark::State& state) { decodeWithImage(state, alphaPng(), true); }
BENCHMARK(BM_DecodePngAlpha)->Unit(benchmark::kMillisecond);

// Decodes the same file as BM_DecodePngAlpha with premultiplication off, so the gap between the
// two is what that step costs.
void BM_DecodePngStraightAlpha(benchmark::State& state) { decodeWithImage(state, alphaPng(), false); }
BENCHMARK(BM_DecodePngStraightAlpha)->Unit(benchmark::kMillisecond);

void BM_BaselineDecodePngAlpha(benchmark::State& state) { decodeWithLibpng(state, alphaPng(), PNG_FORMAT_RGBA); }
BENCHMARK(BM_BaselineDecodePngAlpha)->Unit(benchmark::kMillisecond);

void BM_DecodePngOpaque(benchmark::State& state) { decodeWithImage(state, opaquePng(), true); }
BENCHMARK(BM_DecodePngOpaque)->Unit(benchmark::kMillisecond);

void BM_BaselineDecodePngOpaque(benchmark::State& state) { decodeWithLibpng(state, opaquePng(), PNG_FORMAT_RGB); }
BENCHMARK(BM_BaselineDecodePngOpaque)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Both alpha variants are paired with the same libpng baseline, which leaves the colours
    // unpremultiplied.
    return bench::runWithRatios(argc, argv,
                                {{"BM_DecodePngAlpha", "BM_BaselineDecodePngAlpha"},
                                 {"BM_DecodePngStraightAlpha", "BM_BaselineDecodePngAlpha"},
                                 {"BM_DecodePngOpaque", "BM_BaselineDecodePngOpaque"}});
}
