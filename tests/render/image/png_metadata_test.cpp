// PNG metadata chunks: decode options from the chunks, the part-image texts, atlas-text splitting and the hit mask.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/image.h"
#include "engine/texture_test_support.h"
#include "render/image/png_metadata.h"
#include "tools/png_text_chunks.h"

namespace render {
namespace {

using Bytes = std::vector<unsigned char>;
using engine::Image;
using engine::PixelFormat;
using ImageHolder = engine::testing::HeldRef<Image>;
using tools::PngTextChunk;

// Runs each test with the metadata handler in place. The handler slot belongs to Image and not to
// one image, so whatever was there before is put back afterwards and other tests in the process
// see no change.
class PngMetadataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The setter returns the handler it replaces, so this one call both saves the old handler
        // and empties the slot before the install.
        m_savedHandler = Image::setPngTextChunkHandler(nullptr);
        installPngMetadataHandler();
    }
    void TearDown() override { Image::setPngTextChunkHandler(m_savedHandler); }

    // A PNG of the straight RGBA pixels (or of their RGB part), with the text chunks after IHDR.
    Bytes png(const Bytes& rgba, int width, int height, const std::vector<PngTextChunk>& chunks,
              bool rgb = false) {
        // The pixels are encoded through a file in the test's own folder, read back, and the
        // chunks are then put into the encoded bytes. The file name is reused by every call, so a
        // test works on the returned bytes and not on the file.
        ImageHolder source;
        EXPECT_TRUE(source->initWithRawData(rgba.data(), width, height));
        const std::string file = m_folder.file("source.png");
        EXPECT_TRUE(source->saveToFile(file, rgb));
        const std::string bytes = engine::testing::readFile(file);
        Bytes out;
        std::string error;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(tools::insertPngTextChunks(Bytes(bytes.begin(), bytes.end()), chunks, out, error)) << error;
        return out;
    }

    engine::testing::TempFolder m_folder;
    Image::PngTextChunkHandler m_savedHandler;
};

// Copies the whole buffer, so comparing two results compares their lengths as well as their bytes.
Bytes dataOf(const Image* image) { return Bytes(image->getData(), image->getData() + image->getDataLen()); }

// Reads the first pixel in the machine's own byte order. The copy avoids reading the byte buffer
// through a pointer of another type. The image must hold at least two bytes.
uint16_t pixel16(const Image* image) {
    uint16_t value;
    std::memcpy(&value, image->getData(), 2);
    return value;
}

// Premultiplying by alpha 128 gives 255 * 128 / 255 = 128, 128 * 128 / 255 = 64, 0 and 128. In
// four bits per channel that is 8, 4, 0, 8, or 0x8408; left straight it is 15, 8, 0, 8, or 0xF808.
// The three results differ, so each test can tell which path the decoder took.
const Bytes kExamplePixel = {255, 128, 0, 128};

TEST_F(PngMetadataTest, PngWithoutTheChunksDecodesAsWithoutTheHandler) {
    // The four alphas 128, 255, 0 and 68 cover partly transparent, opaque and fully transparent
    // pixels.
    const Bytes pixels = {255, 128, 0, 128, 10, 20, 30, 255, 200, 100, 50, 0, 17, 34, 51, 68};
    for (const bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "RGB" : "RGBA");
        // The image carries a text chunk under a foreign key, so the handler has something to pass
        // over and the comparison is not just between two files without text.
        const Bytes bytes = png(pixels, 2, 2, {{"Comment", "not ours"}}, rgb);
        ImageHolder withHandler, without;
        ASSERT_TRUE(withHandler->initWithData(bytes.data(), bytes.size()));
        // The handler is taken out for the second decode only and put back before the next round.
        // If the assertion below returns early, TearDown still restores the handler saved in
        // SetUp.
        Image::PngTextChunkHandler installed = Image::setPngTextChunkHandler(nullptr);
        ASSERT_TRUE(without->initWithData(bytes.data(), bytes.size()));
        Image::setPngTextChunkHandler(installed);

        EXPECT_EQ(dataOf(withHandler.get()), dataOf(without.get()));
        EXPECT_EQ(withHandler->getPixelFormat(), PixelFormat::RGBA8888);
        // An RGB image reports the same pixel format as an RGBA one but stores 3 bytes per pixel,
        // so the format alone does not give the size of a pixel.
        EXPECT_EQ(withHandler->getBytesPerPixel(), rgb ? 3 : 4);
        EXPECT_EQ(withHandler->hasAlpha(), !rgb);
        EXPECT_EQ(withHandler->isPremultipliedAlpha(), !rgb);
        if (!rgb) {
            EXPECT_EQ(Bytes(withHandler->getData(), withHandler->getData() + 4), (Bytes{128, 64, 0, 128}));
        }
        const PngMetadata metadata = readPngMetadata(*withHandler.get());
        EXPECT_EQ(metadata.atlasText, "");
        EXPECT_EQ(metadata.hitTestText, "");
        EXPECT_EQ(metadata.partsMapText, "");
    }
}

TEST_F(PngMetadataTest, FormatAndPremultipliedChunksSetTheDecodedPixels) {
    struct Case {
        const char* name;
        std::vector<PngTextChunk> chunks;
        bool rgb;
        Bytes rgba32;        // expected 32-bit (or 24-bit) pixel; empty when 16-bit
        uint16_t rgba4444;   // expected 16-bit pixel
        bool premultiplied;  // reported by the image
    };
    // The premultiplied key has the same effect with 1, true or an empty value: the stored pixels
    // pass through unchanged. The format key acts only on the exact value RGBA4444, and once set
    // it is not undone by a later chunk with another value. Both keys can act on the same image,
    // and without an alpha channel the format key is ignored.
    const Case cases[] = {
        {"no chunk: premultiplied 32-bit", {}, false, {128, 64, 0, 128}, 0, true},
        {"RGBA4444: premultiplied nibbles 8 4 0 8", {{"VESK_DesiredFormat", "RGBA4444"}}, false, {}, 0x8408, true},
        {"premultiplied already: 32-bit unchanged", {{"VESK_PremultipliedAlpha", "1"}}, false, {255, 128, 0, 128}, 0,
         true},
        {"both: nibbles 15 8 0 8",
         {{"VESK_PremultipliedAlpha", "true"}, {"VESK_DesiredFormat", "RGBA4444"}}, false, {}, 0xF808, true},
        {"premultiplied already with an empty value", {{"VESK_PremultipliedAlpha", ""}}, false, {255, 128, 0, 128},
         0, true},
        {"another format keeps 32 bits", {{"VESK_DesiredFormat", "RGBA8888"}}, false, {128, 64, 0, 128}, 0, true},
        {"format compared exactly", {{"VESK_DesiredFormat", "rgba4444"}}, false, {128, 64, 0, 128}, 0, true},
        {"key compared exactly", {{"vesk_desiredformat", "RGBA4444"}}, false, {128, 64, 0, 128}, 0, true},
        {"a later other value changes nothing",
         {{"VESK_DesiredFormat", "RGBA4444"}, {"VESK_DesiredFormat", "RGB565"}}, false, {}, 0x8408, true},
        {"RGBA4444 on a PNG without alpha is ignored", {{"VESK_DesiredFormat", "RGBA4444"}}, true, {255, 128, 0}, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input pixel is the same for each case, so a different result can only come from the
        // chunks or from the missing alpha channel.
        const Bytes bytes = png(kExamplePixel, 1, 1, c.chunks, c.rgb);
        ImageHolder image;
        ASSERT_TRUE(image->initWithData(bytes.data(), bytes.size()));
        EXPECT_EQ(image->isPremultipliedAlpha(), c.premultiplied);
        if (c.rgba32.empty()) {
            EXPECT_EQ(image->getPixelFormat(), PixelFormat::RGBA4444);
            // Fatal, because pixel16 reads two bytes from the buffer whatever its length.
            ASSERT_EQ(image->getDataLen(), 2u);
            EXPECT_EQ(pixel16(image.get()), c.rgba4444);
        } else {
            EXPECT_EQ(image->getPixelFormat(), PixelFormat::RGBA8888);
            EXPECT_EQ(dataOf(image.get()), c.rgba32);
        }
    }
}

TEST_F(PngMetadataTest, TextsComeFromTheirKeysAndTheLastRepeatWins) {
    // Two keys are repeated with different values, and one key differs from VESK_Atlas only in
    // case. The lower-case chunk comes after both real ones, so a comparison that ignored case
    // would let it win.
    const Bytes bytes = png(kExamplePixel, 1, 1,
                            {{"VESK_Atlas", "1,0,0,2,2,0,0"},
                             {"VESK_HitTest", "first mask"},
                             {"VESK_PartsMap", "{\"1\":{\"arm\":\"2\"}}"},
                             {"VESK_Atlas", "5,1,1,3,3,10,10\n6,0,0,1,1,0,0"},
                             {"VESK_atlas", "not the key"},
                             {"VESK_HitTest", "%"}});
    ImageHolder image;
    ASSERT_TRUE(image->initWithData(bytes.data(), bytes.size()));
    const PngMetadata metadata = readPngMetadata(*image.get());
    EXPECT_EQ(metadata.atlasText, "5,1,1,3,3,10,10\n6,0,0,1,1,0,0");
    EXPECT_EQ(metadata.hitTestText, "%");
    EXPECT_EQ(metadata.partsMapText, "{\"1\":{\"arm\":\"2\"}}");

    // A failed decode gives no texts.
    ImageHolder broken;
    // The chunks sit right after IHDR, so the first of them is still whole in the half that
    // remains. The texts must be empty because the decode failed, not because there was nothing to
    // read.
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    EXPECT_FALSE(broken->initWithData(cut.data(), cut.size()));
    const PngMetadata none = readPngMetadata(*broken.get());
    EXPECT_TRUE(none.atlasText.empty() && none.hitTestText.empty() && none.partsMapText.empty());
}

TEST_F(PngMetadataTest, InstallingAgainFromOtherThreadsKeepsOneHandler) {
    std::vector<std::thread> threads;
    // SetUp has already installed the handler once, so these four calls all meet an existing
    // installation while racing each other.
    for (int i = 0; i < 4; ++i) threads.emplace_back(installPngMetadataHandler);
    // Every install has to be finished before the decode below uses the handler.
    for (std::thread& thread : threads) thread.join();
    const Bytes bytes = png(kExamplePixel, 1, 1, {{"VESK_DesiredFormat", "RGBA4444"}});
    ImageHolder image;
    ASSERT_TRUE(image->initWithData(bytes.data(), bytes.size()));
    EXPECT_EQ(image->getPixelFormat(), PixelFormat::RGBA4444);
    EXPECT_EQ(pixel16(image.get()), 0x8408);
}

using Lines = std::vector<std::vector<std::string>>;

TEST(AtlasTextTest, SplitsLinesAndFieldsKeepingEmptyOnes) {
    struct Case {
        const char* text;
        Lines lines;
    };
    // A separator always yields one more piece, so a trailing newline adds a line with one empty
    // field and a trailing comma adds an empty field. Only the empty text differs: it gives no
    // lines at all. A carriage return is not a separator and stays at the end of its field.
    const Case cases[] = {
        {"", {}},
        {"1,2,3", {{"1", "2", "3"}}},
        {"1,2\n3,4", {{"1", "2"}, {"3", "4"}}},
        {"1,2\n", {{"1", "2"}, {""}}},
        {"\n", {{""}, {""}}},
        {"a,,b,", {{"a", "", "b", ""}}},
        {",", {{"", ""}}},
        {"x\n\ny", {{"x"}, {""}, {"y"}}},
        {"name,1\r\n", {{"name", "1\r"}, {""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitAtlasText(c.text), c.lines);
    }
}

TEST(AtlasTextTest, FieldsConvertToTheirLeadingInteger) {
    struct Case {
        const char* field;
        int value;
    };
    // Leading space and one sign are accepted, then digits are read up to the first other
    // character; with no digit there the value is 0, as for "+-3". Values out of range stop at the
    // nearest limit: 2147483648 is one above INT_MAX and gives INT_MAX. The padded 42 shows that
    // the number of digits alone does not count as overflow.
    const Case cases[] = {
        {"154", 154},
        {"-75", -75},
        {"+12", 12},
        {"0", 0},
        {"12abc", 12},
        {"3.9", 3},
        {"7\r", 7},
        {" 42", 42},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+-3", 0},
        {"x12", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
        {"000000000000000000000042", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(atlasFieldInt(c.field), c.value);
    }
}

TEST(HitMaskTest, SevenBitsPerCharacterBitZeroFirst) {
    // One character with bits 0 and 2 set: cells 0 and 2 of the top row.
    const std::string oneChar(1, static_cast<char>(0x05));
    std::vector<size_t> set;
    // Runs to 14, twice what one character holds, so the indices from 7 on also check that a bit
    // past the text reads as clear.
    for (size_t bit = 0; bit < 14; ++bit) {
        if (hitMaskBit(oneChar, bit)) set.push_back(bit);
    }
    EXPECT_EQ(set, (std::vector<size_t>{0, 2}));

    // Bit 7 of each character is ignored; the second character supplies bits 7 to 13.
    const std::string twoChars = {static_cast<char>(0x80 | 0x40), static_cast<char>(0x01)};
    // Bit n is bit n % 7 of character n / 7, so 6 is the 0x40 of the first character and 7 the
    // 0x01 of the second. With eight bits per character that 0x01 would be bit 8 instead, which
    // the loop below expects to be clear.
    EXPECT_TRUE(hitMaskBit(twoChars, 6));
    EXPECT_TRUE(hitMaskBit(twoChars, 7));
    for (size_t bit : {0u, 1u, 5u, 8u, 13u}) EXPECT_FALSE(hitMaskBit(twoChars, bit)) << bit;
    // Two characters hold bits 0 to 13, so 14 is the first index past the end. The largest index
    // must be answered in the same way and not wrap round into the text.
    EXPECT_FALSE(hitMaskBit(twoChars, 14));
    EXPECT_FALSE(hitMaskBit(twoChars, SIZE_MAX));
    EXPECT_FALSE(hitMaskBit("", 0));
}

TEST(HitMaskTest, CellsCoverTheImageInFoursRoundingThreeUp) {
    // The count is (size + 1) / 4 in whole numbers: 6 gives 7 / 4 = 1 and 7 gives 8 / 4 = 2. For
    // INT_MAX the sum is 2147483648, which does not fit an int, yet the result must still be
    // 536870912. A negative size gives no cells.
    const int cases[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {6, 1}, {7, 2}, {10, 2}, {11, 3},
                            {-1, 0}, {INT_MAX, 536870912}};
    for (const auto& c : cases) {
        EXPECT_EQ(hitMaskCellsWide(c[0]), c[1]) << c[0];
        EXPECT_EQ(hitMaskCellsHigh(c[0]), c[1]) << c[0];
    }
}

}  // namespace
}  // namespace render
