// Image: PNG save/load round trips, colour-type conversions, corrupt data, and the file-data and text hooks.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/image.h"

namespace engine {
namespace {

using Bytes = std::vector<unsigned char>;

// Owns a heap Image for the length of a test.
struct ImageHolder {
    Image* image = new Image();
    ~ImageHolder() { image->release(); }
    Image* operator->() const { return image; }
};

struct PremultiplyGuard {
    bool saved = Image::isPNGPremultipliedAlphaEnabled();
    explicit PremultiplyGuard(bool enabled) { Image::setPNGPremultipliedAlphaEnabled(enabled); }
    ~PremultiplyGuard() { Image::setPNGPremultipliedAlphaEnabled(saved); }
};

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "image_test_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern + "/";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const std::string& name) const { return m_dir + name; }

    static Bytes readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::string& file, const Bytes& bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // 5x3 RGBA pixels with alpha from transparent to opaque and colours that premultiply unevenly.
    static Bytes samplePixels() {
        Bytes pixels;
        for (int i = 0; i < 15; ++i) {
            pixels.push_back(static_cast<unsigned char>(17 * i));
            pixels.push_back(static_cast<unsigned char>(255 - 13 * i));
            pixels.push_back(static_cast<unsigned char>(i % 2 ? 200 : 7));
            pixels.push_back(static_cast<unsigned char>(i == 0 ? 0 : i == 14 ? 255 : 18 * i));
        }
        return pixels;
    }

    // A valid PNG of samplePixels(), as bytes.
    Bytes samplePng() {
        ImageHolder source;
        const Bytes pixels = samplePixels();
        EXPECT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
        EXPECT_TRUE(source->saveToFile(path("sample.png")));
        return readFile(path("sample.png"));
    }

    std::string m_dir;
};

TEST_F(ImageTest, RoundTripKeepsSizeAndPixels) {
    const Bytes pixels = samplePixels();
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
    ASSERT_TRUE(source->saveToFile(path("round.png")));

    {
        PremultiplyGuard guard(false);
        ImageHolder loaded;
        ASSERT_TRUE(loaded->initWithFile(path("round.png")));
        EXPECT_EQ(loaded->getFileType(), Image::Format::Png);
        EXPECT_EQ(loaded->getWidth(), 5);
        EXPECT_EQ(loaded->getHeight(), 3);
        EXPECT_EQ(loaded->getBytesPerPixel(), 4);
        EXPECT_TRUE(loaded->hasAlpha());
        EXPECT_FALSE(loaded->isPremultipliedAlpha());
        EXPECT_EQ(Bytes(loaded->getData(), loaded->getData() + loaded->getDataLen()), pixels);
    }
    {
        PremultiplyGuard guard(true);
        ImageHolder loaded;
        ASSERT_TRUE(loaded->initWithFile(path("round.png")));
        EXPECT_TRUE(loaded->isPremultipliedAlpha());
        ASSERT_EQ(loaded->getDataLen(), pixels.size());
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const unsigned a = pixels[i + 3];
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_EQ(loaded->getData()[i + c], (pixels[i + c] * a + 127) / 255) << "byte " << i + c;
            }
            EXPECT_EQ(loaded->getData()[i + 3], a);
        }
    }
}

TEST_F(ImageTest, SavingToRGBDropsAlphaAndLoadsAsRGB) {
    const Bytes pixels = samplePixels();
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
    ASSERT_TRUE(source->saveToFile(path("rgb.png"), true));

    ImageHolder loaded;
    ASSERT_TRUE(loaded->initWithFile(path("rgb.png")));
    EXPECT_FALSE(loaded->hasAlpha());
    EXPECT_FALSE(loaded->isPremultipliedAlpha());
    EXPECT_EQ(loaded->getBytesPerPixel(), 3);
    ASSERT_EQ(loaded->getDataLen(), 5u * 3 * 3);
    for (size_t p = 0; p < 15; ++p) {
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(loaded->getData()[p * 3 + c], pixels[p * 4 + c]);
    }
}

TEST_F(ImageTest, PremultipliedPixelsAreSavedAsStraightAlpha) {
    // Half-transparent red, premultiplied: PNG must hold the straight colour.
    const Bytes premultiplied = {64, 0, 32, 128, 0, 0, 0, 0};
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(premultiplied.data(), 2, 1, 8, true));
    ASSERT_TRUE(source->saveToFile(path("straight.PNG")));

    PremultiplyGuard guard(false);
    ImageHolder loaded;
    ASSERT_TRUE(loaded->initWithFile(path("straight.PNG")));
    const unsigned char* p = loaded->getData();
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[2], 64, 1);
    EXPECT_EQ(p[3], 128);
    EXPECT_EQ(p[7], 0);
}

TEST_F(ImageTest, SaveFailuresLeaveNoFileBehind) {
    const Bytes pixels = samplePixels();
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
    ImageHolder empty;

    EXPECT_FALSE(source->saveToFile(path("picture.jpg")));
    EXPECT_FALSE(source->saveToFile(path("picture.bmp")));
    EXPECT_FALSE(source->saveToFile(path("missing-dir/picture.png")));
    EXPECT_FALSE(empty->saveToFile(path("empty.png")));

    // Overwriting replaces the file whole and leaves no temporary beside it.
    writeFile(path("over.png"), Bytes{'o', 'l', 'd'});
    ASSERT_TRUE(source->saveToFile(path("over.png")));
    ImageHolder loaded;
    EXPECT_TRUE(loaded->initWithFile(path("over.png")));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"over.png"});
}

// PNGs of other colour types, written with libpng's simplified API.
Bytes encodeWithLibpng(png_uint_32 format, int width, int height, const Bytes& pixels, const Bytes& colormap = {}) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 4);
    png_alloc_size_t size = 0;
    const void* map = colormap.empty() ? nullptr : colormap.data();
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, map)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, map)) return {};
    out.resize(size);
    return out;
}

TEST(ImageDecodeTest, OtherColourTypesDecodeToRGBOrRGBA) {
    PremultiplyGuard guard(false);
    struct Case {
        const char* name;
        Bytes png;
        int bytesPerPixel;
        Bytes expected;
    };
    const Case cases[] = {
        {"gray", encodeWithLibpng(PNG_FORMAT_GRAY, 2, 1, {10, 250}), 3, {10, 10, 10, 250, 250, 250}},
        {"gray+alpha", encodeWithLibpng(PNG_FORMAT_GA, 2, 1, {10, 0, 250, 99}), 4,
         {10, 10, 10, 0, 250, 250, 250, 99}},
        {"palette with transparency",
         encodeWithLibpng(PNG_FORMAT_RGBA_COLORMAP, 3, 1, {1, 0, 1}, {1, 2, 3, 40, 200, 100, 50, 255}), 4,
         {200, 100, 50, 255, 1, 2, 3, 40, 200, 100, 50, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.png.empty());
        ImageHolder image;
        ASSERT_TRUE(image->initWithData(c.png.data(), c.png.size()));
        EXPECT_EQ(image->getBytesPerPixel(), c.bytesPerPixel);
        EXPECT_EQ(image->hasAlpha(), c.bytesPerPixel == 4);
        EXPECT_EQ(Bytes(image->getData(), image->getData() + image->getDataLen()), c.expected);
    }
}

void putBigEndian(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Rewrites IHDR's width and height and fixes its CRC, so only the size is wrong.
void setHeaderSize(Bytes& png, uint32_t width, uint32_t height) {
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    putBigEndian(png, 29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
}

TEST_F(ImageTest, CorruptOrTruncatedDataFailsCleanly) {
    const Bytes good = samplePng();
    ASSERT_GT(good.size(), 60u);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"signature only", [](Bytes& b) { b.resize(8); }},
        {"cut inside IHDR", [](Bytes& b) { b.resize(20); }},
        {"header without data", [](Bytes& b) { b.resize(33); }},
        {"cut inside the image data", [](Bytes& b) { b.resize(b.size() / 2 + 10); }},
        {"missing IEND", [](Bytes& b) { b.resize(b.size() - 12); }},
        {"last byte missing", [](Bytes& b) { b.pop_back(); }},
        {"IHDR CRC wrong", [](Bytes& b) { b[18] ^= 0x40; }},
        {"image data flipped", [](Bytes& b) { b[45] ^= 0xFF; }},
        {"zero width", [](Bytes& b) { setHeaderSize(b, 0, 3); }},
        {"width over the limit", [](Bytes& b) { setHeaderSize(b, Image::kMaxDimension + 1, 3); }},
        {"decoded size over the limit", [](Bytes& b) { setHeaderSize(b, 16000, 16000); }},
        {"size larger than the data", [](Bytes& b) { setHeaderSize(b, 50, 30); }},
        {"garbage after the signature", [](Bytes& b) { for (size_t i = 8; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7); }},
        {"JPEG signature", [](Bytes& b) { b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}; }},
        {"unknown format", [](Bytes& b) { b = {'G', 'I', 'F', '8', '9', 'a'}; }},
    };
    const Bytes pixels = samplePixels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.damage(bytes);
        ImageHolder fresh;
        EXPECT_FALSE(fresh->initWithData(bytes.data(), bytes.size()));
        EXPECT_EQ(fresh->getDataLen(), 0u);
        EXPECT_EQ(fresh->getWidth(), 0);

        // A failed decode leaves an image that was loaded before as it was.
        ImageHolder loaded;
        ASSERT_TRUE(loaded->initWithRawData(pixels.data(), 5, 3));
        EXPECT_FALSE(loaded->initWithData(bytes.data(), bytes.size()));
        EXPECT_EQ(loaded->getFileType(), Image::Format::RawData);
        EXPECT_EQ(Bytes(loaded->getData(), loaded->getData() + loaded->getDataLen()), pixels);
    }
}

TEST(ImageRawDataTest, RejectsBadArguments) {
    const unsigned char pixel[4] = {1, 2, 3, 4};
    ImageHolder image;
    EXPECT_FALSE(image->initWithRawData(nullptr, 1, 1));
    EXPECT_FALSE(image->initWithRawData(pixel, 0, 1));
    EXPECT_FALSE(image->initWithRawData(pixel, 1, -1));
    EXPECT_FALSE(image->initWithRawData(pixel, 1, 1, 16));
    EXPECT_FALSE(image->initWithRawData(pixel, Image::kMaxDimension + 1, 1));
    EXPECT_TRUE(image->initWithRawData(pixel, 1, 1, 8, true));
    EXPECT_TRUE(image->isPremultipliedAlpha());
}

TEST_F(ImageTest, MissingFileFails) {
    ImageHolder image;
    EXPECT_FALSE(image->initWithFile(path("nothing-here.png")));
    EXPECT_FALSE(image->initWithFileThreadSafe(path("nothing-here.png")));
    EXPECT_EQ(image->getDataLen(), 0u);
}

struct FilterGuard {
    Image::FileDataFilter saved;
    explicit FilterGuard(Image::FileDataFilter filter) : saved(Image::setFileDataFilter(std::move(filter))) {}
    ~FilterGuard() { Image::setFileDataFilter(std::move(saved)); }
};

TEST_F(ImageTest, FileDataFilterRunsBeforeDecodingOnEveryFileLoad) {
    // The file on disk is scrambled; only the filter makes it a PNG again.
    Bytes scrambled = samplePng();
    for (unsigned char& b : scrambled) b ^= 0x5A;
    writeFile(path("scrambled.png"), scrambled);

    ImageHolder unfiltered;
    EXPECT_FALSE(unfiltered->initWithFile(path("scrambled.png")));

    std::vector<std::string> seen;
    FilterGuard guard([&seen](const std::string& file, Bytes& bytes) {
        seen.push_back(file);
        for (unsigned char& b : bytes) b ^= 0x5A;
    });
    ImageHolder viaFile, viaThreadSafe;
    EXPECT_TRUE(viaFile->initWithFile(path("scrambled.png")));
    EXPECT_TRUE(viaThreadSafe->initWithFileThreadSafe(path("scrambled.png")));
    EXPECT_EQ(viaFile->getWidth(), 5);
    EXPECT_EQ(Bytes(viaFile->getData(), viaFile->getData() + viaFile->getDataLen()),
              Bytes(viaThreadSafe->getData(), viaThreadSafe->getData() + viaThreadSafe->getDataLen()));
    EXPECT_EQ(seen, (std::vector<std::string>{path("scrambled.png"), path("scrambled.png")}));

    // Bytes handed in directly are not a file load: the filter stays out of it.
    const Bytes plain = samplePng();
    ImageHolder fromMemory;
    EXPECT_TRUE(fromMemory->initWithData(plain.data(), plain.size()));
    EXPECT_EQ(seen.size(), 2u);
}

// Inserts a chunk before the chunk that starts at offset.
void insertChunk(Bytes& png, size_t offset, const char type[4], const Bytes& data) {
    Bytes chunk(4);
    putBigEndian(chunk, 0, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    Bytes crc(4);
    putBigEndian(crc, 0, static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    chunk.insert(chunk.end(), crc.begin(), crc.end());
    png.insert(png.begin() + static_cast<long>(offset), chunk.begin(), chunk.end());
}

Bytes textChunk(const std::string& key, const std::string& text) {
    Bytes data(key.begin(), key.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

TEST_F(ImageTest, TextChunkHandlerSeesChunksBeforeAndAfterTheImageData) {
    Bytes png = samplePng();
    insertChunk(png, png.size() - 12, "tEXt", textChunk("Comment", "after the data"));
    insertChunk(png, 33, "tEXt", textChunk("Title", "before the data"));

    std::vector<std::pair<std::string, std::string>> chunks;
    Image::PngTextChunkHandler saved = Image::setPngTextChunkHandler(
        [&chunks](const std::string& key, const std::string& text) { chunks.emplace_back(key, text); });
    ImageHolder image;
    const bool ok = image->initWithData(png.data(), png.size());
    png.resize(png.size() / 2);
    ImageHolder truncated;
    const bool truncatedOk = truncated->initWithData(png.data(), png.size());
    Image::setPngTextChunkHandler(std::move(saved));

    EXPECT_TRUE(ok);
    EXPECT_FALSE(truncatedOk);
    EXPECT_EQ(chunks, (std::vector<std::pair<std::string, std::string>>{{"Title", "before the data"},
                                                                        {"Comment", "after the data"}}));
}

}  // namespace
}  // namespace engine
