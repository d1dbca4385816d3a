// Tests of scrambled image content: the operation, which names are scrambled, and unscrambling in every image load.
#include "patcher/scramble.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/image.h"
#include "engine/pvr_image.h"
#include "engine/texture_test_support.h"
#include "patch_store_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace {

using engine::testing::Bytes;
using engine::testing::HeldRef;
using engine::testing::patternBytes;
using engine::testing::PvrFile;
using testing::PatchStoreTest;

// The iterator range keeps zero bytes inside the content; building the string from a char pointer
// would cut binary image data at the first one.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ScrambleTest, OnlyWholeWordsOfTheFirst200BytesChange) {
    // The four mask bytes differ and none is zero, so a wrong byte order or offset shows up and
    // each scrambled byte really changes. On a little-endian machine they lie in memory as 01 02
    // 03 04.
    const uint32_t mask = 0x04030201;
    struct Case {
        size_t size;
        size_t changed;
    };
    // 7 bytes: one word; 1000 bytes: 50 words; 203: still 50; 3: no whole word.
    const Case cases[] = {{7, 4}, {1000, 200}, {203, 200}, {200, 200}, {199, 196}, {3, 0}, {0, 0}};
    // The changed count is the smaller of size and 200, rounded down to a multiple of 4. For 199
    // bytes that is 49 words or 196 bytes, and the last three bytes stay as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes original = patternBytes<Bytes>(c.size);
        Bytes bytes = original;
        // In the size 0 case data() may be a null pointer, so the call must cope with null and a
        // length of 0.
        ScrambleBytes(bytes.data(), bytes.size(), mask);
        for (size_t i = 0; i < c.size; ++i) {
            // Little-endian: byte i of a word meets byte i % 4 of the mask.
            const unsigned char expected = i < c.changed ? original[i] ^ static_cast<unsigned char>(1 + i % 4) : original[i];
            ASSERT_EQ(bytes[i], expected) << "byte " << i;
        }
        // XOR undoes itself when the same mask is used again: (b ^ m) ^ m = b. One function
        // therefore serves for both directions.
        ScrambleBytes(bytes.data(), bytes.size(), mask);
        EXPECT_EQ(bytes, original) << "scrambling twice gives the original back";
    }
}

TEST(ScrambleTest, TheMaskIsOneProcessWideSetting) {
    // The mask is global state shared with the other tests of the process. The comparison with the
    // default holds only as long as whoever changes the mask puts it back.
    const uint32_t built = DefaultScrambleMask();
    EXPECT_EQ(ScrambleMask(), built);
    EXPECT_NE(built, 0u) << "a zero mask would store images in the clear";
    SetScrambleMask(0xA5A5A5A5u);
    Bytes bytes(8, 0);
    // The overload without a mask argument takes the process-wide one. Zero bytes XORed with the
    // mask show the mask itself, here twice because 8 bytes are two words.
    ScrambleBytes(bytes);
    EXPECT_EQ(bytes, Bytes({0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}));
    // The checks before this line are EXPECTs, which do not leave the test, so the mask is
    // restored even when one of them fails. Otherwise later image tests would work with the wrong
    // mask.
    SetScrambleMask(built);
    EXPECT_EQ(ScrambleMask(), built);
}

TEST(ScrambleTest, WhichNamesAreScrambled) {
    struct Case {
        const char* name;
        bool scrambled;
    };
    const Case cases[] = {
        {"img/a__3.png", true},
        {"IMG/A__3.PNG", true},
        {"/data/data/pkg/patch/img/a__12.jpg", true},
        {"img/a__3.pvr", true},
        {"img/a.pvr", true},  // every PVR texture
        {"img/a.PVR", true},
        {"img/a.pvr.gz", true},
        {"img/a.png", false},  // unversioned images are stored as they are
        {"img/a__x.png", false},
        {"img/a__3.jpeg", false},
        {"img/a__3.png.txt", false},
        {"img/a__3.gif", false},
        {"data/x__3", false},
    };
    // The decision rests on the name alone: a PVR name with or without a version, or a numbered
    // .png or .jpg. Upper and lower case count the same, and folders before the name do not
    // matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsScrambledContentName(c.name), c.scrambled);
    }
}

class ScrambledImageTest : public PatchStoreTest {
protected:
    // A small PNG made by the image encoder.
    Bytes pngBytes() {
        // 4 by 3 pixels of 4 bytes make 48 bytes, which must match the width and height passed
        // below, as that call gets no length. The values wrap at 256: byte 29 is 261 - 256 = 5.
        Bytes pixels(4 * 3 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 9);
        HeldRef<engine::Image> image;
        EXPECT_TRUE(image->initWithRawData(pixels.data(), 4, 3));
        const std::string path = m_folder.file("made.png");
        EXPECT_TRUE(image->saveToFile(path));
        const std::string bytes = testing::readFile(path);
        return Bytes(bytes.begin(), bytes.end());
    }

    // Takes its argument by value, so the caller keeps the clear bytes for comparison, and uses
    // the process-wide mask.
    static Bytes scrambled(Bytes bytes) {
        ScrambleBytes(bytes);
        return bytes;
    }

    // Starts from a new image object on each call, so an earlier successful load cannot hide a
    // failure.
    static bool loads(const std::string& fullPath, bool threadSafe) {
        HeldRef<engine::Image> image;
        return threadSafe ? image->initWithFileThreadSafe(fullPath) : image->initWithFile(fullPath);
    }
};

TEST_F(ScrambledImageTest, VersionedImagesAreUnscrambledByBothImageLoads) {
    const Bytes png = pngBytes();
    // The loads below name the stored files directly, such as img/a__2.png, so picking a version
    // plays no part in this test.
    usePackage({{"assets/img/a__2.png", text(scrambled(png))},
                {"assets/img/clear__2.png", text(png)},
                {"assets/img/plain.png", text(png)}});
    putPatched("img/b__5.png", text(scrambled(png)));
    for (const bool threadSafe : {false, true}) {
        SCOPED_TRACE(threadSafe ? "thread-safe load" : "load");
        EXPECT_TRUE(loads("img/a__2.png", threadSafe));
        EXPECT_TRUE(loads(patchPath() + "img/b__5.png", threadSafe));
        EXPECT_TRUE(loads("img/plain.png", threadSafe));
        // A versioned image stored in the clear is garbled by the unscrambling.
        EXPECT_FALSE(loads("img/clear__2.png", threadSafe));
    }
    // Without the store's filter the scrambled bytes are no PNG.
    VeskPatcher::destroyInstance();
    // The same file loaded in the loop above, so what fails here is the missing unscrambling. This
    // step has to come last because the loop needs the store.
    EXPECT_FALSE(loads("img/a__2.png", false));
}

TEST_F(ScrambledImageTest, PvrTexturesAreUnscrambledAndTheFileSystemTakesVersion3Only) {
    PvrFile v3;
    v3.width = 8;
    v3.height = 8;
    const Bytes pixels = patternBytes<Bytes>(v3.levelBytes());
    PvrFile v2 = v3;
    // A copy of v3 with the same dimensions, so one pixel buffer fits both versions and the
    // version number is what differs.
    v2.version = 2;
    usePackage({{"assets/img/old__1.pvr", text(scrambled(v2.build(pixels)))},
                {"assets/img/gz__1.pvr", engine::testing::gzipCompress(text(scrambled(v3.build(pixels))))}});
    putPatched("img/a__4.pvr", text(scrambled(v3.build(pixels))));
    putPatched("img/v2__4.pvr", text(scrambled(v2.build(pixels))));
    putPatched("img/clear__4.pvr", text(v3.build(pixels)));
    // Needed because the requests below carry no number: img/a.png becomes the key img/a.pvr,
    // which the rebuilt table leads to img/a__4.pvr in the patch folder.
    store()->RebuildVersionTable();

    // Resolves a request, loads it and compares the pixels with the pattern. On failure the
    // version variable is left alone, so a caller expecting failure can pass null.
    auto load = [](const std::string& request, int* version) {
        HeldRef<engine::PvrImage> pvr;
        const bool ok = pvr->initWithFile(files()->fullPathForFilename(request));
        if (ok && version) *version = pvr->getVersion();
        if (ok) {
            EXPECT_EQ(Bytes(pvr->getData(), pvr->getData() + pvr->getDataLen()), patternBytes<Bytes>(pvr->getDataLen()));
        }
        return ok;
    };
    int version = 0;
    EXPECT_TRUE(load("img/a.png", &version));
    EXPECT_EQ(version, 3);
    EXPECT_TRUE(load("img/old.png", &version)) << "version 2 is fine inside the package";
    EXPECT_EQ(version, 2);
    EXPECT_TRUE(load("img/gz.png", &version)) << "gzip-wrapped, scrambled inside";
    EXPECT_FALSE(load("img/v2.png", nullptr)) << "a version 2 file from the patch folder";
    EXPECT_FALSE(load("img/clear.png", nullptr)) << "a PVR stored in the clear";

    HeldRef<engine::PvrImage> threadSafe;
    // The lambda covers the ordinary load only. The path is resolved beforehand here too, so the
    // thread-safe load gets a full path.
    EXPECT_TRUE(threadSafe->initWithFileThreadSafe(files()->fullPathForFilename("img/a.png")));
}

}  // namespace
}  // namespace patcher
