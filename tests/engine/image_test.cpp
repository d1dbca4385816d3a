// Image: PNG and JPEG save/load round trips, colour-type conversions, corrupt data, the file-data and text hooks
// and the 16-bit pixels a text handler may ask for.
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
#include "file_test_support.h"
#include "png_test_support.h"

namespace engine {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::insertChunk;
using testing::kPngAfterIhdr;
using testing::putBigEndian;
using testing::textChunk;
using testing::TextHandlerGuard;

// Owns a heap Image for the length of a test.
struct ImageHolder {
    Image* image = new Image();
    // The image is given up through release() rather than delete, because it is a counted
    // reference.
    ~ImageHolder() { image->release(); }
    Image* operator->() const { return image; }
};

// Sets the premultiplication switch for one scope. The switch belongs to the Image class and not
// to one image, so without the restore a test would change how later tests decode.
struct PremultiplyGuard {
    // The member initialiser runs before the constructor's body, so this reads the old value
    // before it is replaced.
    bool saved = Image::isPNGPremultipliedAlphaEnabled();
    explicit PremultiplyGuard(bool enabled) { Image::setPNGPremultipliedAlphaEnabled(enabled); }
    ~PremultiplyGuard() { Image::setPNGPremultipliedAlphaEnabled(saved); }
};

// Gives each test a new folder of its own, so that tests can use the same file names and
// SaveFailuresLeaveNoFileBehind can check the complete listing.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "image_test_XXXXXX";
        // mkdtemp() writes the real name over the six X characters, so it needs the string's own
        // buffer. If it fails, the ASSERT keeps the test body from running without a folder.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern + "/";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const std::string& name) const { return m_dir + name; }

    // Returns no bytes when the file cannot be opened, so callers check the size before they index
    // the result.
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
            // All values fit into a byte: red climbs to 17 * 14 = 238 and green falls to 255 - 13
            // * 14 = 73. Alpha goes 0, 18, 36 up to 234, and the last pixel has 255.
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
        // EXPECT, because ASSERT leaves the function with a plain return and does not compile
        // where a value has to be returned.
        EXPECT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
        EXPECT_TRUE(source->saveToFile(path("sample.png")));
        return readFile(path("sample.png"));
    }

    // Ends with a slash, so path() only has to append the name.
    std::string m_dir;
};

TEST_F(ImageTest, RoundTripKeepsSizeAndPixels) {
    const Bytes pixels = samplePixels();
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
    ASSERT_TRUE(source->saveToFile(path("round.png")));

    {
        // With premultiplication off the bytes must come back exactly, even the colour of the
        // first pixel, whose alpha is 0.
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
                // Alpha 255 multiplies by 256 / 256 and leaves a colour as it is, while alpha 0
                // turns it into 0. For the second pixel, green 242 with alpha 18 becomes (242 *
                // 19) >> 8 = 17.
                EXPECT_EQ(loaded->getData()[i + c], (pixels[i + c] * (a + 1)) >> 8) << "byte " << i + c;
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
    // No PremultiplyGuard is needed here: without alpha there is nothing to multiply by, whatever
    // the switch says.
    EXPECT_FALSE(loaded->isPremultipliedAlpha());
    EXPECT_EQ(loaded->getBytesPerPixel(), 3);
    ASSERT_EQ(loaded->getDataLen(), 5u * 3 * 3);
    for (size_t p = 0; p < 15; ++p) {
        // The loaded pixels are 3 bytes apart and the originals 4, so the two sides are indexed
        // with different steps. The colours are the straight ones; dropping alpha does not blend
        // them.
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(loaded->getData()[p * 3 + c], pixels[p * 4 + c]);
    }
}

TEST_F(ImageTest, PremultipliedPixelsAreSavedAsStraightAlpha) {
    // Half-transparent red, premultiplied: PNG must hold the straight colour.
    const Bytes premultiplied = {64, 0, 32, 128, 0, 0, 0, 0};
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(premultiplied.data(), 2, 1, 8, true));
    // The upper-case extension has to be recognised as well.
    ASSERT_TRUE(source->saveToFile(path("straight.PNG")));

    PremultiplyGuard guard(false);
    ImageHolder loaded;
    ASSERT_TRUE(loaded->initWithFile(path("straight.PNG")));
    const unsigned char* p = loaded->getData();
    // Dividing by alpha gives 64 * 255 / 128 = 127.5 and 32 * 255 / 128 = 63.75, so the tolerance
    // of 1 leaves the direction of rounding open.
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[2], 64, 1);
    EXPECT_EQ(p[3], 128);
    // With alpha 0 the straight colour cannot be worked out, so the second pixel is checked only
    // for its alpha.
    EXPECT_EQ(p[7], 0);
}

TEST_F(ImageTest, SaveFailuresLeaveNoFileBehind) {
    const Bytes pixels = samplePixels();
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
    ImageHolder empty;

    // The five saves fail for different reasons: an unsupported extension, a last extension that
    // is not an image type, a folder that does not exist (once for each format), and an image
    // without pixels.
    EXPECT_FALSE(source->saveToFile(path("picture.bmp")));
    EXPECT_FALSE(source->saveToFile(path("picture.jpg.txt")));
    EXPECT_FALSE(source->saveToFile(path("missing-dir/picture.jpg")));
    EXPECT_FALSE(source->saveToFile(path("missing-dir/picture.png")));
    EXPECT_FALSE(empty->saveToFile(path("empty.png")));

    // Overwriting replaces the file whole and leaves no temporary beside it.
    writeFile(path("over.png"), Bytes{'o', 'l', 'd'});
    ASSERT_TRUE(source->saveToFile(path("over.png")));
    ImageHolder loaded;
    EXPECT_TRUE(loaded->initWithFile(path("over.png")));

    // The listing is taken after all of the saves, so it would show a leftover of any failed one
    // as well as a temporary file of the successful one.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"over.png"});
}

// PNGs of other colour types, written with libpng's simplified API.
Bytes encodeWithLibpng(png_uint_32 format, int width, int height, const Bytes& pixels, const Bytes& colormap = {}) {
    png_image image;
    // libpng wants the whole structure zeroed and the version filled in before its simplified API
    // is used.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    // Counts colours, not bytes: an entry is four bytes, R, G, B and A.
    image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 4);
    png_alloc_size_t size = 0;
    const void* map = colormap.empty() ? nullptr : colormap.data();
    // This is a macro that takes the structure itself, not its address. It does a trial run that
    // only stores the needed size, so the buffer can be allocated before the real encoding. An
    // empty result signals failure, which the caller asserts on.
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
    // Gray is repeated into all three channels. In the palette case the indices 1, 0, 1 pick the
    // second colour, the first and the second again, and the alpha of the entries makes the result
    // RGBA.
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

// Rewrites IHDR's width and height and fixes its CRC, so only the size is wrong.
void setHeaderSize(Bytes& png, uint32_t width, uint32_t height) {
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width starts at
    // 16 and the height at 20. The checksum at 29 covers the type and the 13 data bytes, that is
    // 17 bytes from offset 12. Without a matching checksum the decoder would reject the header
    // before looking at the size.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    putBigEndian(png, 29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
}

TEST_F(ImageTest, CorruptOrTruncatedDataFailsCleanly) {
    const Bytes good = samplePng();
    // The cases below cut and patch at fixed offsets, which must lie inside the file.
    ASSERT_GT(good.size(), 60u);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The lengths follow the layout of a PNG: 8 bytes are the signature, 33 also take in the
    // complete 25-byte IHDR chunk, and the last 12 bytes are the IEND chunk. Some cases damage the
    // structure, while those that go through setHeaderSize() keep a valid checksum, so that only
    // the size can be the reason for the failure.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"signature only", [](Bytes& b) { b.resize(8); }},
        {"cut inside IHDR", [](Bytes& b) { b.resize(20); }},
        {"header without data", [](Bytes& b) { b.resize(33); }},
        {"cut inside the image data", [](Bytes& b) { b.resize(b.size() / 2 + 10); }},
        {"missing IEND", [](Bytes& b) { b.resize(b.size() - 12); }},
        {"text chunk declaring 1.7 GB", [](Bytes& b) {
             insertChunk(b, kPngAfterIhdr, "zTXt", textChunk("Comment", std::string(1, '\0') + "x"));
             // A chunk begins with its length, so this overwrites the length of the chunk just
             // inserted. It now claims far more data than the file has, and the decoder must fail
             // instead of believing it.
             putBigEndian(b, kPngAfterIhdr, 0x66000022);
         }},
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
        // Each case damages its own copy, so the damage does not add up.
        Bytes bytes = good;
        c.damage(bytes);
        ImageHolder fresh;
        EXPECT_FALSE(fresh->initWithData(bytes.data(), bytes.size()));
        // Size and data are both checked, since a decoder that set the width early could leave a
        // half-filled image behind.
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

// The array holds a single pixel, so the oversized width has to be refused before any pixel is
// read.
TEST(ImageRawDataTest, RejectsBadArguments) {
    const unsigned char pixel[4] = {1, 2, 3, 4};
    ImageHolder image;
    EXPECT_FALSE(image->initWithRawData(nullptr, 1, 1));
    EXPECT_FALSE(image->initWithRawData(pixel, 0, 1));
    EXPECT_FALSE(image->initWithRawData(pixel, 1, -1));
    // Only 8 bits per component are accepted; the last call passes that value together with the
    // premultiplied flag.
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
    // setFileDataFilter() returns the filter it replaces, so one call both installs the new filter
    // and saves the old one for the destructor.
    explicit FilterGuard(Image::FileDataFilter filter) : saved(Image::setFileDataFilter(std::move(filter))) {}
    ~FilterGuard() { Image::setFileDataFilter(std::move(saved)); }
};

TEST_F(ImageTest, FileDataFilterRunsBeforeDecodingOnEveryFileLoad) {
    // The file on disk is scrambled; only the filter makes it a PNG again.
    Bytes scrambled = samplePng();
    // XOR with the same value undoes itself, so the filter below restores the file with the very
    // operation that scrambled it.
    for (unsigned char& b : scrambled) b ^= 0x5A;
    writeFile(path("scrambled.png"), scrambled);

    ImageHolder unfiltered;
    // Shows that the scrambled bytes really cannot be decoded, so the successes below must be due
    // to the filter.
    EXPECT_FALSE(unfiltered->initWithFile(path("scrambled.png")));

    std::vector<std::string> seen;
    // The lambda refers to seen, which is declared first and therefore outlives the guard. The
    // filter changes the bytes in place, and the decoder gets them afterwards.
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
    // One call for each load, with the path as it was given to the loader.
    EXPECT_EQ(seen, (std::vector<std::string>{path("scrambled.png"), path("scrambled.png")}));

    // Bytes handed in directly are not a file load: the filter stays out of it.
    const Bytes plain = samplePng();
    ImageHolder fromMemory;
    EXPECT_TRUE(fromMemory->initWithData(plain.data(), plain.size()));
    // Still the two calls from the file loads.
    EXPECT_EQ(seen.size(), 2u);
}

using Chunks = std::vector<Image::TextChunk>;

TEST_F(ImageTest, TextChunksBeforeAndAfterTheImageDataReachTheHandlerAndTheImage) {
    Bytes png = samplePng();
    // The last 12 bytes are the IEND chunk, so this lands after the image data. It is inserted
    // before the others because they would shift the end, although png.size() is read anew each
    // time.
    insertChunk(png, png.size() - 12, "tEXt", textChunk("Comment", "after the data"));
    insertChunk(png, kPngAfterIhdr, "tEXt", textChunk("Title", "before the data"));
    // Goes to the same place as the chunk before and pushes it back, so in the file "first title"
    // precedes "before the data". Both have the same key and both must be reported.
    insertChunk(png, kPngAfterIhdr, "tEXt", textChunk("Title", "first title"));
    const Chunks expected = {{"Title", "first title"}, {"Title", "before the data"}, {"Comment", "after the data"}};

    Chunks seen;
    // Starts as true, so the check after the block fails unless the truncated decode really ran
    // and returned false.
    bool truncatedOk = true;
    ImageHolder image, truncated;
    {
        // Also active while the truncated copy is decoded. That decode fails and must not call the
        // handler, or seen would hold more than the expected three chunks.
        TextHandlerGuard guard([&seen](const std::string& key, const std::string& text, Image::PngDecodeHints&) {
            seen.emplace_back(key, text);
        });
        ASSERT_TRUE(image->initWithData(png.data(), png.size()));
        Bytes cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
        truncatedOk = truncated->initWithData(cut.data(), cut.size());
    }
    EXPECT_FALSE(truncatedOk);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(image->getTextChunks(), expected);
    EXPECT_TRUE(truncated->getTextChunks().empty());

    // Another kind of load drops the chunks of the last one.
    const Bytes pixels = samplePixels();
    ASSERT_TRUE(image->initWithRawData(pixels.data(), 5, 3));
    EXPECT_TRUE(image->getTextChunks().empty());
}

TEST_F(ImageTest, HandlerCanSayTheColoursArePremultipliedAlready) {
    Bytes png = samplePng();
    insertChunk(png, kPngAfterIhdr, "tEXt", textChunk("Premultiplied", "yes"));
    const Bytes stored = samplePixels();
    TextHandlerGuard guard([](const std::string& key, const std::string&, Image::PngDecodeHints& hints) {
        // Tells the decoder that the colours have been multiplied before they were stored, so
        // doing it again would darken them.
        if (key == "Premultiplied") hints.alreadyPremultiplied = true;
    });
    // The hint must win in both positions of the switch: the stored bytes come back untouched, and
    // the image still reports premultiplied alpha.
    for (const bool premultiplyEnabled : {true, false}) {
        SCOPED_TRACE(premultiplyEnabled ? "premultiplication on" : "premultiplication off");
        PremultiplyGuard premultiply(premultiplyEnabled);
        ImageHolder image;
        ASSERT_TRUE(image->initWithData(png.data(), png.size()));
        EXPECT_TRUE(image->isPremultipliedAlpha());
        EXPECT_EQ(Bytes(image->getData(), image->getData() + image->getDataLen()), stored);
    }
}

// Straight-alpha pixels and what the decoder makes of them: premultiplied as (c * (a + 1)) >> 8 in 32 bits,
// and packed into RGBA4444 with or without premultiplying ((c * (a + 1)) >> 12).
struct PackCase {
    // R, G, B, A as they are saved to the PNG.
    unsigned char straight[4];
    unsigned char premultiplied32[4];
    // Red sits in the highest four bits and alpha in the lowest. Alpha itself is not multiplied,
    // only shortened to its upper four bits.
    uint16_t premultiplied4444;
    uint16_t plain4444;
};
// The fourth row, 17, 34, 51, 68, shows the difference: 17 * 69 = 1173 gives 4 after >> 8 but 0
// after >> 12, and the other two colours also drop to 0, so only alpha 4 is left and the pixel is
// 0x0004. Without premultiplying, the upper halves 1, 2, 3 and 4 make 0x1234. The third row has
// alpha 0, which wipes the colours in one form and keeps them as 0xC630 in the other.
const PackCase kPackCases[] = {
    {{255, 128, 0, 128}, {128, 64, 0, 128}, 0x8408, 0xF808},
    {{255, 255, 255, 255}, {255, 255, 255, 255}, 0xFFFF, 0xFFFF},
    {{200, 100, 50, 0}, {0, 0, 0, 0}, 0x0000, 0xC630},
    {{17, 34, 51, 68}, {4, 9, 13, 68}, 0x0004, 0x1234},
    {{240, 16, 255, 200}, {188, 12, 200, 200}, 0xB0CC, 0xF1FC},
};
// One pixel per case, so the x position in the decoded image is also the index into kPackCases.
constexpr int kPackWidth = sizeof kPackCases / sizeof kPackCases[0];

// The pack cases as one row of a PNG, with a text chunk for each key given.
Bytes packCasesPng(const std::string& file, const std::vector<std::string>& keys) {
    Bytes pixels;
    for (const PackCase& c : kPackCases) pixels.insert(pixels.end(), c.straight, c.straight + 4);
    ImageHolder source;
    EXPECT_TRUE(source->initWithRawData(pixels.data(), kPackWidth, 1));
    EXPECT_TRUE(source->saveToFile(file));
    const std::string bytes = testing::readFile(file);
    Bytes png(bytes.begin(), bytes.end());
    // Every key goes in directly after the header, so the last one given comes first in the file.
    // The handler in use does not depend on the order.
    for (const std::string& key : keys) insertChunk(png, kPngAfterIhdr, "tEXt", textChunk(key, "1"));
    return png;
}

uint16_t pixel16(const Image* image, int x) {
    uint16_t value;
    // Copied rather than read through a cast pointer, because the byte buffer need not be aligned
    // for 16-bit access. The value is in the machine's own byte order.
    std::memcpy(&value, image->getData() + 2 * x, 2);
    return value;
}

// Asks for 16-bit pixels on "Pack" and says the colours are premultiplied on "Premultiplied".
void packingHandler(const std::string& key, const std::string&, Image::PngDecodeHints& hints) {
    // Hints are only switched on, never off, so the chunks may arrive in any order and unknown
    // keys do no harm.
    if (key == "Pack") hints.packRGBA4444 = true;
    if (key == "Premultiplied") hints.alreadyPremultiplied = true;
}

TEST_F(ImageTest, PremultipliesEightBitChannelsByAlphaPlusOne) {
    // No keys, hence no text chunk and no request to pack: the pixels stay at 32 bits. The test
    // does not set the premultiplication switch itself and expects it to be on.
    const Bytes png = packCasesPng(path("plain.png"), {});
    ImageHolder image;
    ASSERT_TRUE(image->initWithData(png.data(), png.size()));
    EXPECT_EQ(image->getPixelFormat(), PixelFormat::RGBA8888);
    EXPECT_TRUE(image->isPremultipliedAlpha());
    ASSERT_EQ(image->getDataLen(), 4u * kPackWidth);
    for (int x = 0; x < kPackWidth; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(Bytes(image->getData() + 4 * x, image->getData() + 4 * x + 4),
                  Bytes(kPackCases[x].premultiplied32, kPackCases[x].premultiplied32 + 4));
    }
}

TEST_F(ImageTest, HandlerCanAskForRGBA4444Pixels) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        bool premultiplyEnabled;
        bool packedPremultiplied;  // which column of kPackCases the pixels must match
        // Differs from the field above in the second case: colours said to be premultiplied
        // already are packed without multiplying, so they match the plain column, yet the image
        // must report them as premultiplied.
        bool reportsPremultiplied;
    };
    const Case cases[] = {
        {"premultiplied on the way", {"Pack"}, true, true, true},
        {"colours premultiplied already", {"Pack", "Premultiplied"}, true, false, true},
        {"premultiplication off", {"Pack"}, false, false, false},
    };
    TextHandlerGuard guard(packingHandler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PremultiplyGuard premultiply(c.premultiplyEnabled);
        const Bytes png = packCasesPng(path("packed.png"), c.keys);
        ImageHolder image;
        ASSERT_TRUE(image->initWithData(png.data(), png.size()));
        EXPECT_EQ(image->getPixelFormat(), PixelFormat::RGBA4444);
        EXPECT_EQ(image->getBytesPerPixel(), 2);
        EXPECT_TRUE(image->hasAlpha());
        // Stays at 8 although a packed channel has only four bits.
        EXPECT_EQ(image->getBitsPerComponent(), 8);
        EXPECT_EQ(image->isPremultipliedAlpha(), c.reportsPremultiplied);
        ASSERT_EQ(image->getDataLen(), 2u * kPackWidth);
        for (int x = 0; x < kPackWidth; ++x) {
            const uint16_t expected =
                c.packedPremultiplied ? kPackCases[x].premultiplied4444 : kPackCases[x].plain4444;
            // The first pixel, for example, must be 0x8408 when it is multiplied on the way and
            // 0xF808 when it is not.
            EXPECT_EQ(pixel16(image.image, x), expected) << "pixel " << x;
        }
    }
}

TEST_F(ImageTest, RGBA4444RequestOnAPngWithoutAlphaIsIgnored) {
    const Bytes pixels = samplePixels();
    ImageHolder source;
    ASSERT_TRUE(source->initWithRawData(pixels.data(), 5, 3));
    // Saved without alpha, which is the one thing that makes this file differ from those where the
    // request to pack is honoured.
    ASSERT_TRUE(source->saveToFile(path("rgb.png"), true));
    Bytes png = readFile(path("rgb.png"));
    insertChunk(png, kPngAfterIhdr, "tEXt", textChunk("Pack", "1"));

    TextHandlerGuard guard(packingHandler);
    ImageHolder image;
    ASSERT_TRUE(image->initWithData(png.data(), png.size()));
    EXPECT_EQ(image->getPixelFormat(), PixelFormat::RGBA8888);
    // The format says RGBA8888 while a pixel takes only 3 bytes, so buffer sizes have to be worked
    // out from getBytesPerPixel().
    EXPECT_EQ(image->getBytesPerPixel(), 3);
    EXPECT_FALSE(image->hasAlpha());
    ASSERT_EQ(image->getDataLen(), 5u * 3 * 3);
    for (size_t p = 0; p < 15; ++p) {
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(image->getData()[p * 3 + c], pixels[p * 4 + c]);
    }
}

TEST_F(ImageTest, RGBA4444ImageSavesItsExpandedColours) {
    TextHandlerGuard guard(packingHandler);
    // Must be off for both decodes: otherwise the first would pack multiplied colours, and the
    // second would multiply what was saved.
    PremultiplyGuard premultiply(false);
    const Bytes png = packCasesPng(path("source.png"), {"Pack"});
    ImageHolder packed;
    ASSERT_TRUE(packed->initWithData(png.data(), png.size()));
    ASSERT_TRUE(packed->saveToFile(path("expanded.png")));

    ImageHolder loaded;
    ASSERT_TRUE(loaded->initWithFile(path("expanded.png")));
    ASSERT_EQ(loaded->getDataLen(), 4u * kPackWidth);
    for (int x = 0; x < kPackWidth; ++x) {
        for (int c = 0; c < 4; ++c) {
            // Takes the channels from the top down: for 0x1234, channel 0 shifts by 12 and gives
            // 1, channel 3 shifts by 0 and gives 4. Multiplying by 17 stretches 0 to 15 over the
            // full range, so 1 becomes 17 and 15 becomes 255.
            const unsigned nibble = (kPackCases[x].plain4444 >> (12 - 4 * c)) & 0xF;
            EXPECT_EQ(loaded->getData()[4 * x + c], nibble * 17) << "pixel " << x << " channel " << c;
        }
    }
}

// Flat 16x16 blocks of colour (one per JPEG unit of 4:2:0 sampling), so that only pixels near a block edge
// pick up colour from a neighbour.
constexpr int kBlock = 16;

Bytes blockPixels(int w, int h, unsigned char alpha) {
    static const unsigned char kColours[4][3] = {{200, 30, 40}, {20, 180, 60}, {30, 60, 220}, {240, 240, 240}};
    Bytes pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Numbers the blocks two to a row. A 32 x 32 picture has red and green on top, blue
            // and light gray below, and so uses each colour once.
            const unsigned char* c = kColours[((y / kBlock) * 2 + x / kBlock) % 4];
            pixels.insert(pixels.end(), {c[0], c[1], c[2], alpha});
        }
    }
    return pixels;
}

// Compares the pixels at least 2 away from a block edge.
void expectNearRGB(const Bytes& rgba, int w, const Image* image, int tolerance) {
    // The reference has four bytes per pixel and the image three; its alpha is ignored. The size
    // is asserted first because the loop indexes both by the same pixel number.
    ASSERT_EQ(image->getDataLen(), rgba.size() / 4 * 3);
    int mismatches = 0;
    // Gives up after a handful of mismatches, so that a completely wrong picture does not flood
    // the test output.
    for (size_t p = 0; p < rgba.size() / 4 && mismatches < 5; ++p) {
        const int x = static_cast<int>(p) % w, y = static_cast<int>(p) / w;
        // Skips the two outermost pixels on each side of a block and keeps positions 2 to 13,
        // where lossy coding has no neighbouring colour to mix in.
        if (x % kBlock < 2 || x % kBlock >= kBlock - 2 || y % kBlock < 2 || y % kBlock >= kBlock - 2) continue;
        for (size_t c = 0; c < 3; ++c) {
            const int got = image->getData()[p * 3 + c], want = rgba[p * 4 + c];
            if (std::abs(got - want) > tolerance) {
                ADD_FAILURE() << "pixel (" << x << "," << y << ") channel " << c << ": " << got << ", expected "
                              << want;
                ++mismatches;
            }
        }
    }
}

TEST_F(ImageTest, JpegSavesAsStraightRGBAndLoadsThroughEveryPath) {
    const int w = 2 * kBlock, h = 2 * kBlock;
    const Bytes opaque = blockPixels(w, h, 255);
    // Half-transparent and premultiplied: the file must hold the straight colours.
    Bytes premultiplied = blockPixels(w, h, 128);
    for (size_t i = 0; i < premultiplied.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            // Multiplies by 128 / 255 with rounding: 200 becomes (200 * 128 + 127) / 255 = 100.
            // Saving has to undo this, and 100 * 255 / 128 is about 199, within the tolerance used
            // below.
            premultiplied[i + c] = static_cast<unsigned char>((premultiplied[i + c] * 128 + 127) / 255);
        }
    }
    struct Case {
        const char* file;
        const Bytes* pixels;
        bool premultiplied;
    };
    // The second name also checks the longer extension in upper case.
    const Case cases[] = {{"opaque.jpg", &opaque, false}, {"premultiplied.JPEG", &premultiplied, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ImageHolder source;
        ASSERT_TRUE(source->initWithRawData(c.pixels->data(), w, h, 8, c.premultiplied));
        ASSERT_TRUE(source->saveToFile(path(c.file)));
        const Bytes file = readFile(path(c.file));
        ASSERT_GE(file.size(), 3u);
        // 0xFF 0xD8 opens every JPEG file, so this proves that the extension really chose the
        // format.
        EXPECT_EQ(file[0], 0xFF);
        EXPECT_EQ(file[1], 0xD8);

        ImageHolder viaFile, viaThreadSafe, viaData;
        ASSERT_TRUE(viaFile->initWithFile(path(c.file)));
        ASSERT_TRUE(viaThreadSafe->initWithFileThreadSafe(path(c.file)));
        ASSERT_TRUE(viaData->initWithData(file.data(), file.size()));
        // The three ways to load must agree in everything, including the type found from the
        // content.
        for (Image* image : {viaFile.image, viaThreadSafe.image, viaData.image}) {
            EXPECT_EQ(image->getFileType(), Image::Format::Jpeg);
            EXPECT_EQ(image->getWidth(), w);
            EXPECT_EQ(image->getHeight(), h);
            EXPECT_EQ(image->getBytesPerPixel(), 3);
            EXPECT_FALSE(image->hasAlpha());
            EXPECT_FALSE(image->isPremultipliedAlpha());
            // Both files are compared with the opaque picture: the saved colours must be the
            // straight ones, whether or not the source was premultiplied.
            expectNearRGB(blockPixels(w, h, 255), w, image, 6);
        }
    }
}

// Offset of the first marker of the given type (the byte after 0xFF), or 0.
size_t findMarker(const Bytes& jpeg, unsigned char type) {
    // Starts behind the two-byte opening marker, so a real hit is at least 2 and 0 is free to mean
    // not found. The offset returned is that of the 0xFF byte.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == type) return i;
    }
    return 0;
}

TEST_F(ImageTest, CorruptJpegFailsCleanlyWithALogLine) {
    ImageHolder source;
    const Bytes pixels = blockPixels(32, 24, 255);
    ASSERT_TRUE(source->initWithRawData(pixels.data(), 32, 24));
    ASSERT_TRUE(source->saveToFile(path("good.jpg")));
    const Bytes good = readFile(path("good.jpg"));
    // 0xC0 marks the baseline frame header, which holds the picture's size, and 0xDA the start of
    // the scan, behind which the compressed data follows.
    const size_t sof = findMarker(good, 0xC0);
    const size_t sos = findMarker(good, 0xDA);
    ASSERT_NE(sof, 0u);
    // The cases cut at these offsets, so both markers must exist and come in this order.
    ASSERT_GT(sos, sof);

    const auto setSize = [sof](Bytes& b, unsigned width, unsigned height) {
        // After the two marker bytes come a two-byte length and one byte of precision, then height
        // and width, two bytes each with the high one first. That puts the height at 5 and the
        // width at 7. A height of 240 is stored as 0x00 0xF0.
        b[sof + 5] = static_cast<unsigned char>(height >> 8);
        b[sof + 6] = static_cast<unsigned char>(height);
        b[sof + 7] = static_cast<unsigned char>(width >> 8);
        b[sof + 8] = static_cast<unsigned char>(width);
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The cases move through the file from front to back: headers cut short, a scan that is
    // missing or incomplete, sizes that contradict the data, and markers that make no sense. Even
    // a file that lacks nothing but its two-byte end marker has to be refused.
    const Case cases[] = {
        {"signature only", [](Bytes& b) { b.resize(3); }},
        {"cut inside the headers", [sof](Bytes& b) { b.resize(sof + 4); }},
        {"cut before the scan", [sos](Bytes& b) { b.resize(sos); }},
        {"cut inside the scan", [sos](Bytes& b) { b.resize(sos + (b.size() - sos) / 2); }},
        {"end marker missing", [](Bytes& b) { b.resize(b.size() - 2); }},
        {"zero height", [&setSize](Bytes& b) { setSize(b, 32, 0); }},
        {"width over the limit", [&setSize](Bytes& b) { setSize(b, Image::kMaxDimension + 1, 24); }},
        {"decoded size over the limit", [&setSize](Bytes& b) { setSize(b, 16000, 16000); }},
        {"size larger than the data", [&setSize](Bytes& b) { setSize(b, 320, 240); }},
        {"scan replaced by garbage", [sos](Bytes& b) { for (size_t i = sos + 20; i + 2 < b.size(); ++i) b[i] = 0xFF; }},
        {"unknown marker after the signature", [](Bytes& b) { b[3] = 0x01; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.damage(bytes);
        // A new recorder for each case, so the line looked for below cannot come from an earlier
        // one.
        testing::LogRecorder log;
        ImageHolder fresh;
        EXPECT_FALSE(fresh->initWithData(bytes.data(), bytes.size()));
        EXPECT_EQ(fresh->getDataLen(), 0u);
        EXPECT_EQ(fresh->getWidth(), 0);
        EXPECT_TRUE(log.contains("JPEG decoding failed")) << log.joined();

        ImageHolder loaded;
        ASSERT_TRUE(loaded->initWithRawData(pixels.data(), 32, 24));
        EXPECT_FALSE(loaded->initWithData(bytes.data(), bytes.size()));
        // The image loaded before keeps its type after the failed decode, so it was not partly
        // replaced.
        EXPECT_EQ(loaded->getFileType(), Image::Format::RawData);
    }
}

TEST_F(ImageTest, HugeDeclaredPngSizeFailsBeforeDecoding) {
    // Well inside the decode limits, far beyond what the few bytes of data could inflate to.
    Bytes png = samplePng();
    // 8000 x 8000 is 64 million pixels, 256 MB as RGBA, in a file made for 15. Unlike the 16000 x
    // 16000 case, no fixed limit stops it.
    setHeaderSize(png, 8000, 8000);
    testing::LogRecorder log;
    ImageHolder image;
    EXPECT_FALSE(image->initWithData(png.data(), png.size()));
    // The message matters here: it shows that the size was compared with the amount of data,
    // rather than the decoder running until the data gave out.
    EXPECT_TRUE(log.contains("declared size larger than the data")) << log.joined();
}

}  // namespace
}  // namespace engine
