// tEXt chunks inserted into PNGs as the tool does for part images, read back by the engine's image loader,
// and the sidecar form that lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/image.h"
#include "tools/png_text_chunks.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Chunks = std::vector<tools::PngTextChunk>;

// Bytes of a small RGBA PNG saved by the engine, every pixel different.
Bytes enginePng() {
    std::vector<unsigned char> pixels(5 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 17 + 3);
    engine::Image* image = new engine::Image();
    EXPECT_TRUE(image->initWithRawData(pixels.data(), 5, 3));
    // A folder of this test's own: tests run side by side, each in its own process.
    const engine::testing::TempFolder folder;
    const std::string path = folder.file("engine.png");
    EXPECT_TRUE(image->saveToFile(path));
    image->release();
    return engine::FileUtils::getInstance()->getFileData(path).bytes;
}

// When ok is false, pixels and chunks stay empty.
struct Decoded {
    bool ok = false;
    Bytes pixels;
    Chunks chunks;
};

Decoded decode(const Bytes& png) {
    Decoded out;
    engine::Image* image = new engine::Image();
    out.ok = image->initWithData(png.data(), png.size());
    if (out.ok) {
        // Pixels and chunks are copied out because the image is released before the function
        // returns.
        out.pixels.assign(image->getData(), image->getData() + image->getDataLen());
        out.chunks = image->getTextChunks();
    }
    image->release();
    return out;
}

// Signature and IHDR: where the chunks go.
constexpr size_t kAfterIhdr = 8 + 12 + 13;

// Compares at two levels: what the loader sees (pixels and chunk list) and the raw bytes on both
// sides of the insertion.
TEST(PngTextChunks, InsertedChunksAreReadBackInOrderAndNothingElseChanges) {
    const Bytes png = enginePng();
    const Decoded before = decode(png);
    ASSERT_TRUE(before.ok);
    // A repeated key, line breaks, a Latin-1 byte, an empty text and the longest key.
    const Chunks chunks = {{"VESK_Atlas", "1,0,0,30,20,300,400\n2,30,0,10,10,330,400"},
                           {"VESK_DesiredFormat", "RGBA4444"},
                           {"Caf\xe9", "cr\xe8me"},
                           {"VESK_PremultipliedAlpha", ""},
                           {std::string(79, 'k'), "long key"},
                           {"VESK_Atlas", "last one wins"}};
    Bytes out;
    std::string error;
    ASSERT_TRUE(tools::insertPngTextChunks(png, chunks, out, error)) << error;

    const Decoded after = decode(out);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.pixels, before.pixels);
    // The new chunks sit right after IHDR, so they are read first, and chunks the engine may have
    // saved itself follow them. The repeated "VESK_Atlas" must appear twice, in its place, and not
    // be merged.
    Chunks expected = chunks;
    expected.insert(expected.end(), before.chunks.begin(), before.chunks.end());
    EXPECT_EQ(after.chunks, expected);

    // Byte-exact apart from the insertion: the original's head and tail surround the new chunks.
    ASSERT_GT(out.size(), png.size());
    EXPECT_TRUE(std::equal(png.begin(), png.begin() + kAfterIhdr, out.begin()));
    // The tail is matched from the end of the output. The two ranges cover the whole original: its
    // first 33 bytes (8 of signature, 12 of chunk framing, 13 of IHDR data) and all the rest.
    EXPECT_TRUE(std::equal(png.begin() + kAfterIhdr, png.end(), out.end() - (png.size() - kAfterIhdr)));
}

TEST(PngTextChunks, ChunksAlreadyInTheFileStayAfterTheNewOnes) {
    Bytes first;
    Bytes second;
    std::string error;
    ASSERT_TRUE(tools::insertPngTextChunks(enginePng(), {{"VESK_HitTest", "\x05"}}, first, error)) << error;
    // The second call inserts at the same place after IHDR, which pushes the earlier
    // "VESK_HitTest" chunk to second position.
    ASSERT_TRUE(tools::insertPngTextChunks(first, {{"VESK_Atlas", "1,2,3,4,5,6,7"}}, second, error)) << error;
    const Decoded decoded = decode(second);
    ASSERT_TRUE(decoded.ok);
    // At least two, since the engine's own saving may have added chunks behind these.
    ASSERT_GE(decoded.chunks.size(), 2u);
    EXPECT_EQ(decoded.chunks[0], tools::PngTextChunk("VESK_Atlas", "1,2,3,4,5,6,7"));
    EXPECT_EQ(decoded.chunks[1], tools::PngTextChunk("VESK_HitTest", "\x05"));
}

TEST(PngTextChunks, RefusesBadInputAndLeavesTheOutputAlone) {
    const Bytes png = enginePng();
    Bytes notIhdrFirst = png;
    // Offset 12 is the first letter of the type: 8 bytes of signature and 4 of length come before
    // it.
    notIhdrFirst[12] = 'X';  // the first chunk's type: XHDR
    // IEND has no data and takes 12 bytes, so 8 more are lost from the chunk before it.
    Bytes truncated(png.begin(), png.end() - 20);  // IEND and part of IDAT cut off
    Bytes bigLength = png;
    // Offset 33 is the first byte after IHDR, the highest byte of the next chunk's big-endian
    // length.
    bigLength[8 + 25] = 0x80;  // the chunk after IHDR claims 2^31 bytes or more

    // The strings with a NUL are built with an explicit length (10 and 6), as a plain literal
    // would end at the NUL. 0x85 lies in the control range 0x80 to 0x9F of Latin-1. In the last
    // case a good chunk comes before the bad one, so the good one must not reach the output
    // either.
    const struct {
        const char* what;
        Bytes png;
        Chunks chunks;
        const char* message;
    } kCases[] = {
        {"empty file", {}, {{"k", "v"}}, "no PNG signature"},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1}, {{"k", "v"}}, "no PNG signature"},
        {"IHDR not first", notIhdrFirst, {{"k", "v"}}, "not a 13-byte IHDR"},
        {"truncated", truncated, {{"k", "v"}}, "truncated PNG"},
        {"huge chunk length", bigLength, {{"k", "v"}}, "runs past the end"},
        {"empty key", png, {{"", "v"}}, "is empty"},
        {"80-byte key", png, {{std::string(80, 'k'), "v"}}, "longer than 79"},
        {"NUL in key", png, {{std::string("VESK\0Atlas", 10), "v"}}, "not printable Latin-1"},
        {"line break in key", png, {{"VESK\nAtlas", "v"}}, "not printable Latin-1"},
        {"C1 control in key", png, {{"VESK\x85", "v"}}, "not printable Latin-1"},
        {"NUL in text", png, {{"VESK_Atlas", std::string("1,2\0,3", 6)}}, "NUL byte"},
        {"second chunk bad", png, {{"VESK_Atlas", "ok"}, {"", "v"}}, "is empty"},
    };
    for (const auto& test : kCases) {
        // Three marker bytes that must survive each refusal.
        Bytes out = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(tools::insertPngTextChunks(test.png, test.chunks, out, error)) << test.what;
        EXPECT_NE(error.find(test.message), std::string::npos) << test.what << ": " << error;
        EXPECT_EQ(out, (Bytes{1, 2, 3})) << test.what;
    }
}

TEST(PngTextChunks, InsertingNothingCopiesTheFile) {
    const Bytes png = enginePng();
    Bytes out;
    std::string error;
    ASSERT_TRUE(tools::insertPngTextChunks(png, {}, out, error)) << error;
    EXPECT_EQ(out, png);
}

// A string is taken as it is, an array is joined with line breaks, and an object becomes compact
// JSON text. Chunks keep the order of the members, and so does the nested object: "1" stays before
// "0".
TEST(PngChunkSidecar, TextFormsAndKeyOrder) {
    const std::string json = R"({
        "VESK_PartsMap": {"1": {"1_head": "2"}, "0": {}},
        "VESK_Atlas": ["1,0,0,30,20,300,400", "2,30,0,10,10,330,400", ""],
        "VESK_DesiredFormat": "RGBA4444",
        "VESK_HitTest": "\u0005\u007f",
        "Note": "caf\u00e9"
    })";
    Chunks chunks;
    std::string error;
    ASSERT_TRUE(tools::parsePngChunkSidecar(json, chunks, error)) << error;
    // The empty last element of the array leaves a line break at the end of the atlas text. The é
    // comes out as the two UTF-8 bytes c3 a9 and is not turned into Latin-1.
    EXPECT_EQ(chunks, (Chunks{{"VESK_PartsMap", R"({"1":{"1_head":"2"},"0":{}})"},
                              {"VESK_Atlas", "1,0,0,30,20,300,400\n2,30,0,10,10,330,400\n"},
                              {"VESK_DesiredFormat", "RGBA4444"},
                              {"VESK_HitTest", "\x05\x7f"},
                              {"Note", "caf\xc3\xa9"}}));
}

TEST(PngChunkSidecar, Errors) {
    const struct {
        const char* json;
        const char* message;
    } kCases[] = {
        {"", "line 1, column 1"},
        {"{\"VESK_Atlas\": \"a\",\n \"x\" \"b\"}", "line 2, column 6"},
        {"[\"VESK_Atlas\"]", "is an object"},
        {"{}", "gives no chunks"},
        {R"({"VESK_Atlas": "a", "VESK_Atlas": "b"})", "\"VESK_Atlas\" is given twice"},
        {R"({"VESK_Atlas": 7})", "a text is a string"},
        {R"({"VESK_Atlas": null})", "a text is a string"},
        {R"({"VESK_Atlas": ["a", 2]})", "line 1 of the array is not a string"},
    };
    for (const auto& test : kCases) {
        // The earlier content must stay, even where a valid member comes before the one that is
        // refused.
        Chunks chunks = {{"kept", "as it was"}};
        std::string error;
        EXPECT_FALSE(tools::parsePngChunkSidecar(test.json, chunks, error)) << test.json;
        EXPECT_NE(error.find(test.message), std::string::npos) << test.json << ": " << error;
        EXPECT_EQ(chunks, (Chunks{{"kept", "as it was"}}));
    }
}

}  // namespace
