// PVR textures: parsing of versions 2 and 3, damaged headers, gzip, file loads through the data filter and
// the package, uploads with mipmaps and the texture cache.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_utils.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/message_box.h"
#include "engine/pvr_image.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "tests/engine/pattern_bytes.h"
#include "texture_test_support.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::HeldRef;
using testing::patternBytes;
using testing::PvrFile;
using testing::set32le;

// Packing and file writing work on std::string while PVR data is a byte vector; both conversions
// copy by range, so zero bytes survive.
std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each format is loaded as version 2 and as version 3, and the pixels must come out byte for byte
// as they went in. The trace names the pair that failed, as the assertions are shared by all ten
// runs.
TEST(PvrParseTest, ReadsEveryUncompressedFormatOfBothVersions) {
    struct Case {
        PixelFormat format;
        bool hasAlpha;
    };
    const Case cases[] = {{PixelFormat::RGBA8888, true}, {PixelFormat::RGB888, false}, {PixelFormat::RGBA4444, true},
                          {PixelFormat::RGB565, false}, {PixelFormat::A8, true}};
    for (const int version : {2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("version " + std::to_string(version) + ", format " +
                         std::to_string(static_cast<int>(c.format)));
            PvrFile file;
            file.version = version;
            file.format = c.format;
            // Odd, unequal sides would reveal swapped dimensions, padded rows or rounding to a
            // power of two.
            file.width = 5;
            file.height = 3;
            // In version 3 the metadata lies between header and pixels, so a reader that
            // overlooked its 12 bytes would return shifted data. Seed 99 differs from the default
            // seed of the pixels, so metadata taken for pixels does not match by chance.
            file.metadata = patternBytes<Bytes>(version == 3 ? 12 : 0, 99);
            const Bytes pixels = patternBytes<Bytes>(file.levelBytes());
            const Bytes bytes = file.build(pixels);
            HeldRef<PvrImage> pvr;
            ASSERT_TRUE(pvr->initWithData(bytes.data(), bytes.size()));
            EXPECT_EQ(pvr->getVersion(), version);
            EXPECT_EQ(pvr->getWidth(), 5);
            EXPECT_EQ(pvr->getHeight(), 3);
            EXPECT_EQ(pvr->getPixelFormat(), c.format);
            EXPECT_EQ(pvr->hasAlpha(), c.hasAlpha);
            EXPECT_FALSE(pvr->isPremultipliedAlpha());
            ASSERT_EQ(pvr->getLevelCount(), 1u);
            // With a single level, that level spans the whole data.
            EXPECT_EQ(pvr->getLevel(0).size, pixels.size());
            EXPECT_EQ(Bytes(pvr->getData(), pvr->getData() + pvr->getDataLen()), pixels);
        }
    }
}

TEST(PvrParseTest, LaysOutMipmapsSwapsBGRAAndReadsThePremultipliedFlag) {
    // Each level halves both sides, with 1 as the smallest. At four bytes a texel the levels take
    // 64, 16, 8 and 4 bytes, so they start at 0, 64, 80 and 88 and end at 92.
    PvrFile file;
    file.width = 8;
    file.height = 2;
    file.levels = 4;  // 8x2, 4x1, 2x1, 1x1
    file.bgra = true;
    file.premultiplied = true;
    Bytes pixels = patternBytes<Bytes>(file.levelBytes());
    const Bytes bytes = file.build(pixels);
    HeldRef<PvrImage> pvr;
    ASSERT_TRUE(pvr->initWithData(bytes.data(), bytes.size()));
    EXPECT_TRUE(pvr->isPremultipliedAlpha());
    EXPECT_EQ(pvr->getPixelFormat(), PixelFormat::RGBA8888);
    ASSERT_EQ(pvr->getLevelCount(), 4u);
    const int sizes[4][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
    // The running sum demands that levels follow each other without gaps, the largest first.
    size_t offset = 0;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pvr->getLevel(i).width, sizes[i][0]);
        EXPECT_EQ(pvr->getLevel(i).height, sizes[i][1]);
        EXPECT_EQ(pvr->getLevel(i).offset, offset);
        offset += pvr->getLevel(i).size;
    }
    // The file was built from these bytes before the swap, so it holds BGRA; exchanging bytes 0
    // and 2 of each texel turns them into the RGBA that the reader must deliver for all levels.
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    EXPECT_EQ(Bytes(pvr->getData(), pvr->getData() + pvr->getDataLen()), pixels);

    // Version 2 BGRA too.
    file.version = 2;
    file.levels = 1;
    Bytes v2pixels = patternBytes<Bytes>(file.levelBytes());
    const Bytes v2 = file.build(v2pixels);
    // The same object is loaded again, so the four-level content from before has to give way
    // completely to the new data.
    ASSERT_TRUE(pvr->initWithData(v2.data(), v2.size()));
    for (size_t i = 0; i < v2pixels.size(); i += 4) std::swap(v2pixels[i], v2pixels[i + 2]);
    EXPECT_EQ(Bytes(pvr->getData(), pvr->getData() + pvr->getDataLen()), v2pixels);
}

TEST(PvrParseTest, GzipWrappedBytesAreInflated) {
    PvrFile file;
    file.format = PixelFormat::RGB565;
    file.width = 16;
    file.height = 16;
    const Bytes pixels = patternBytes<Bytes>(file.levelBytes());
    // The whole file is packed, header included, so the bytes have to be inflated before a PVR
    // header can be recognised.
    const Bytes packed = asBytes(testing::gzipCompress(asString(file.build(pixels))));
    HeldRef<PvrImage> pvr;
    ASSERT_TRUE(pvr->initWithData(packed.data(), packed.size()));
    EXPECT_EQ(Bytes(pvr->getData(), pvr->getData() + pvr->getDataLen()), pixels);

    // A gzip stream ends with an 8-byte trailer of checksum and length. Removing 12 bytes takes
    // that trailer and the last 4 bytes of compressed data too.
    Bytes cut(packed.begin(), packed.end() - 12);
    testing::LogRecorder log;
    EXPECT_FALSE(pvr->initWithData(cut.data(), cut.size()));
    EXPECT_TRUE(log.contains("invalid gzip data")) << log.joined();
}

// One way to spoil a valid file. apply edits the built bytes in place, so it can set header fields
// to values that a builder would not write, or change the length of the data.
struct Damage {
    const char* name;
    int version;
    std::function<void(Bytes&)> apply;
    const char* logged;  // part of the reason logged
};

// A 4x4 RGBA8888 file with 3 mipmap levels (4x4, 2x2, 1x1) and 8 bytes of metadata.
PvrFile damagedBase(int version) {
    // The levels have 16, 4 and 1 texels, which makes 84 bytes of pixels. The damages below are
    // chosen against these sizes.
    PvrFile file;
    file.version = version;
    file.width = 4;
    file.height = 4;
    file.levels = 3;
    // Only version 3 has a metadata block.
    if (version == 3) file.metadata = Bytes(8, 0xAB);
    return file;
}

TEST(PvrParseTest, DamagedFilesFailWithALogLineAndKeepThePreviousContent) {
    using F = PvrFile;
    // The expected log text pins down which check refuses the file. 16384 x 16384 passes the range
    // check on each side, but at 4 bytes a texel needs 1 GiB. Five levels need 92 bytes where 84
    // are present. A metadata size of 0xFFFFFFF0 added to the 52-byte header wraps to 36 in 32
    // bits and would then look harmless; likewise 0xFFFFFFFF extra levels plus the base level wrap
    // to 0. In version 2, a data length of 64 covers the 4x4 level alone.
    const Damage damages[] = {
        {"shorter than a header", 3, [](Bytes& b) { b.resize(51); }, "shorter than a PVR header"},
        {"not a PVR at all", 3, [](Bytes& b) { b[0] = 'X'; }, "not a PVR file"},
        {"byte-swapped version", 3, [](Bytes& b) { set32le(b, 0, 0x50565203); }, "byte-swapped"},
        {"zero width", 3, [](Bytes& b) { set32le(b, F::kV3Width, 0); }, "out of range"},
        {"height over the limit", 3, [](Bytes& b) { set32le(b, F::kV3Height, Image::kMaxDimension + 1); },
         "out of range"},
        {"size over the decode limit", 3,
         [](Bytes& b) { set32le(b, F::kV3Width, 16384); set32le(b, F::kV3Height, 16384); },
         "too large"},
        {"size larger than the data", 3, [](Bytes& b) { set32le(b, F::kV3Width, 64); }, "shorter than the image"},
        {"last byte missing", 3, [](Bytes& b) { b.pop_back(); }, "shorter than the image"},
        {"more levels than data", 3, [](Bytes& b) { set32le(b, F::kV3Levels, 5); }, "shorter than the image"},
        {"absurd level count", 3, [](Bytes& b) { set32le(b, F::kV3Levels, 0xFFFFFFFF); }, "too many mipmap levels"},
        {"metadata past the end", 3, [](Bytes& b) { set32le(b, F::kV3Metadata, static_cast<uint32_t>(b.size())); },
         "metadata runs past"},
        {"metadata size wrapping around", 3, [](Bytes& b) { set32le(b, F::kV3Metadata, 0xFFFFFFF0); },
         "metadata runs past"},
        {"compressed format", 3, [](Bytes& b) { set32le(b, F::kV3Format, 3); set32le(b, F::kV3Format + 4, 0); },
         "compressed pixel data"},
        {"unknown channel layout", 3, [](Bytes& b) { b[F::kV3Format + 1] = 'x'; }, "unsupported channel layout"},
        {"float channels", 3, [](Bytes& b) { set32le(b, F::kV3ChannelType, 12); }, "unsupported channel type"},
        {"volume", 3, [](Bytes& b) { set32le(b, F::kV3Depth, 2); }, "not supported"},
        {"cube map", 3, [](Bytes& b) { set32le(b, F::kV3Faces, 6); }, "not supported"},
        {"texture array", 3, [](Bytes& b) { set32le(b, F::kV3Surfaces, 0x80000000); }, "not supported"},
        {"version 2 header length", 2, [](Bytes& b) { set32le(b, F::kV2HeaderLength, 44); }, "header length"},
        {"version 2 data length past the end", 2, [](Bytes& b) { set32le(b, F::kV2DataLength, 0xFFFFFFFF); },
         "past the end"},
        {"version 2 data length too short", 2, [](Bytes& b) { set32le(b, F::kV2DataLength, 64); }, "too short"},
        {"version 2 file cut short", 2, [](Bytes& b) { b.resize(b.size() - 1); }, "past the end"},
        {"version 2 level count wrapping around", 2, [](Bytes& b) { set32le(b, F::kV2ExtraLevels, 0xFFFFFFFF); },
         "too many mipmap levels"},
        {"version 2 PVRTC", 2, [](Bytes& b) { set32le(b, F::kV2Flags, 0x19); }, "compressed (PVRTC)"},
        {"version 2 unknown type", 2, [](Bytes& b) { set32le(b, F::kV2Flags, 0x11); }, "unsupported pixel type"},
        {"version 2 twiddled", 2, [](Bytes& b) { set32le(b, F::kV2Flags, 0x212); }, "twiddled"},
        {"version 2 bits per pixel", 2, [](Bytes& b) { set32le(b, F::kV2Bits, 16); }, "bits per pixel"},
        {"version 2 two surfaces", 2, [](Bytes& b) { set32le(b, F::kV2Surfaces, 2); }, "surface"},
        {"version 2 width over the limit", 2, [](Bytes& b) { set32le(b, F::kV2Width, 0x7FFFFFFF); }, "out of range"},
    };
    // Differs from the damaged files in both format and size, so content that stayed can be told
    // from content that was partly replaced.
    PvrFile goodFile;
    goodFile.format = PixelFormat::A8;
    goodFile.width = goodFile.height = 2;
    const Bytes goodPixels = {1, 2, 3, 4};
    const Bytes good = goodFile.build(goodPixels);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const PvrFile file = damagedBase(d.version);
        Bytes bytes = file.build(patternBytes<Bytes>(file.levelBytes()));
        {
            // The file has to load before it is damaged; otherwise the failure below could have
            // another cause than the damage.
            HeldRef<PvrImage> intact;
            ASSERT_TRUE(intact->initWithData(bytes.data(), bytes.size()));
        }
        d.apply(bytes);
        // Created after the intact load, so the log holds lines of the failing loads alone.
        testing::LogRecorder log;
        // An object that never held an image must still look empty after the failure: no levels
        // and no width taken over from the bad header.
        HeldRef<PvrImage> fresh;
        EXPECT_FALSE(fresh->initWithData(bytes.data(), bytes.size()));
        EXPECT_EQ(fresh->getLevelCount(), 0u);
        EXPECT_EQ(fresh->getWidth(), 0);
        EXPECT_TRUE(log.contains(d.logged)) << log.joined();

        // The second half of the contract: an object that already holds an image keeps its format
        // and pixels when a later load fails. A parser that wrote into the object while still
        // checking would break this.
        HeldRef<PvrImage> loaded;
        ASSERT_TRUE(loaded->initWithData(good.data(), good.size()));
        EXPECT_FALSE(loaded->initWithData(bytes.data(), bytes.size()));
        EXPECT_EQ(loaded->getPixelFormat(), PixelFormat::A8);
        EXPECT_EQ(Bytes(loaded->getData(), loaded->getData() + loaded->getDataLen()), goodPixels);
    }
}

// Setting a filter returns the one it replaces, which the destructor puts back. The filter is
// shared by all loads, so without this it would stay active in later tests. Guards in one scope
// undo themselves in reverse order, as nesting requires.
struct FilterGuard {
    Image::FileDataFilter saved;
    explicit FilterGuard(Image::FileDataFilter filter) : saved(Image::setFileDataFilter(std::move(filter))) {}
    ~FilterGuard() { Image::setFileDataFilter(std::move(saved)); }
};

// Flips the first min(size, 200) bytes, as a content scrambler would.
void scramble(Bytes& bytes) {
    // XOR with a constant is its own inverse, so the same function both scrambles and restores: a
    // byte of 0x50 becomes 0xF5 and then 0x50 again.
    for (size_t i = 0; i < bytes.size() && i < 200; ++i) bytes[i] ^= 0xA5;
}

// Collects message boxes instead of showing them. The handler, the package path and the popup
// setting belong to shared state that outlives a test, so they are saved in SetUp and restored in
// TearDown.
class PvrFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_files = FileUtils::getInstance();
        // The handler captures this fixture; TearDown has to replace it before the fixture is
        // destroyed.
        m_previousHandler = setMessageBoxHandler(
            [this](const std::string& message, const std::string&) { m_boxes.push_back(message); });
        m_previousPackage = m_files->getResourcePath();
        m_previousPopup = m_files->isPopupNotify();
        // Popups are switched on explicitly, so that an empty m_boxes means that no box was raised
        // rather than that boxes were off.
        m_files->setPopupNotify(true);
    }
    void TearDown() override {
        setMessageBoxHandler(m_previousHandler);
        if (!m_previousPackage.empty()) m_files->setResourcePath(m_previousPackage);
        m_files->setPopupNotify(m_previousPopup);
    }

    // Returns the full path, so the result can be passed straight to a load.
    std::string write(const std::string& name, const Bytes& bytes) {
        testing::writeFile(m_folder.file(name), asString(bytes));
        return m_folder.file(name);
    }

    FileUtils* m_files = nullptr;
    testing::TempFolder m_folder;
    std::vector<std::string> m_boxes;
    MessageBoxHandler m_previousHandler;
    std::string m_previousPackage;
    bool m_previousPopup = true;
};

TEST_F(PvrFileTest, FileDataFilterSeesTheBytesOfEveryPvrLoad) {
    PvrFile file;
    file.format = PixelFormat::RGBA4444;
    file.width = 8;
    file.height = 8;
    const Bytes pixels = patternBytes<Bytes>(file.levelBytes());
    Bytes scrambled = file.build(pixels);
    scramble(scrambled);
    const std::string plainPath = write("tex__3.pvr", scrambled);
    // The gzip wrapping is around the scrambled PVR bytes: the filter sees them inflated.
    const std::string gzPath = write("tex__4.pvr.gz", asBytes(testing::gzipCompress(asString(scrambled))));

    // Without the filter both loads must fail, which proves that the stored bytes really are
    // scrambled and that the successes below are due to the filter.
    for (const std::string& path : {plainPath, gzPath}) {
        HeldRef<PvrImage> unfiltered;
        EXPECT_FALSE(unfiltered->initWithFile(path));
    }
    // Declared before the guard and so destroyed after it: the filter holds a reference to this
    // list for as long as it is installed.
    std::vector<std::string> seen;
    FilterGuard guard([&seen](const std::string& path, Bytes& bytes) {
        seen.push_back(path);
        scramble(bytes);
    });
    for (const std::string& path : {plainPath, gzPath}) {
        SCOPED_TRACE(path);
        HeldRef<PvrImage> viaFile, viaThreadSafe;
        ASSERT_TRUE(viaFile->initWithFile(path));
        // The thread-safe load is a separate entry point and has to pass through the filter as
        // well.
        ASSERT_TRUE(viaThreadSafe->initWithFileThreadSafe(path));
        EXPECT_EQ(Bytes(viaFile->getData(), viaFile->getData() + viaFile->getDataLen()), pixels);
        EXPECT_EQ(Bytes(viaThreadSafe->getData(), viaThreadSafe->getData() + viaThreadSafe->getDataLen()), pixels);
    }
    // One call for each load, two loads for each path. The packed file is reported under its own
    // name, with the .gz ending, even though the filter receives inflated bytes.
    EXPECT_EQ(seen, (std::vector<std::string>{plainPath, plainPath, gzPath, gzPath}));
}

TEST_F(PvrFileTest, Version2IsAcceptedInThePackageOnly) {
    PvrFile v2;
    v2.version = 2;
    v2.width = v2.height = 2;
    const Bytes v2bytes = v2.build(patternBytes<Bytes>(v2.levelBytes()));
    // A copy that differs in its version alone, so nothing else can explain why one file is
    // accepted on disk and the other is not.
    PvrFile v3 = v2;
    v3.version = 3;
    const Bytes v3bytes = v3.build(patternBytes<Bytes>(v3.levelBytes()));

    const std::string package = m_folder.file("game.apk");
    testing::ZipBuilder zip;
    // Entries are stored under assets/, while the loads below name them without that folder.
    zip.add("assets/old.pvr", asString(v2bytes)).add("assets/new.pvr", asString(v3bytes));
    testing::writeFile(package, zip.build());
    m_files->setResourcePath(package);

    HeldRef<PvrImage> pvr;
    EXPECT_TRUE(pvr->initWithFile("old.pvr"));
    EXPECT_EQ(pvr->getVersion(), 2);
    EXPECT_TRUE(pvr->initWithFile("new.pvr"));
    EXPECT_EQ(pvr->getVersion(), 3);

    // A version 3 file on disk loads, so being outside the package is no obstacle in itself.
    EXPECT_TRUE(pvr->initWithFile(write("new.pvr", v3bytes)));
    testing::LogRecorder log;
    HeldRef<PvrImage> onDisk;
    // These are the same bytes that loaded from the package a moment ago; where they come from
    // decides.
    EXPECT_FALSE(onDisk->initWithFile(write("old.pvr", v2bytes)));
    EXPECT_TRUE(log.contains("version 2 file outside the package")) << log.joined();
}

// All loads here run on the test's own thread, so it is the method called, not the thread, that
// decides whether a box appears.
TEST_F(PvrFileTest, MissingFileOffTheGLThreadShowsNoMessageBox) {
    HeldRef<PvrImage> pvr;
    HeldRef<Image> image;
    testing::LogRecorder log;
    EXPECT_FALSE(pvr->initWithFileThreadSafe(m_folder.file("absent.pvr")));
    EXPECT_FALSE(image->initWithFileThreadSafe(m_folder.file("absent.png")));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(log.contains("absent.pvr")) << log.joined();
    // The counterpart: the plain load of the same missing file raises exactly one box, which shows
    // that the handler was listening all along.
    EXPECT_FALSE(pvr->initWithFile(m_folder.file("absent.pvr")));
    EXPECT_EQ(m_boxes.size(), 1u);
}

// 2x2 RGBA texels: red, green / blue, half-transparent white.
const Bytes kQuad8888 = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};

class PvrTextureTest : public testing::TextureDrawTest {
protected:
    void TearDown() override {
        // The cache is shared between tests, so it is emptied here, before the base class takes
        // down what it set up.
        TextureCache::getInstance()->removeAllTextures();
        TextureDrawTest::TearDown();
    }

    // Returns a new object that the caller must take over, here by a HeldRef. The built bytes are
    // gone when this returns, so the image has to keep its own copy of the pixels. EXPECT is used
    // because ASSERT cannot leave a function that returns a value.
    PvrImage* parse(const PvrFile& file, const Bytes& pixels) {
        const Bytes bytes = file.build(pixels);
        PvrImage* pvr = new PvrImage();
        EXPECT_TRUE(pvr->initWithData(bytes.data(), bytes.size()));
        return pvr;
    }

    testing::TempFolder m_folder;
};

// Colours are what blending over black leaves: white with alpha 128 gives 128 in each channel. The
// last RGBA4444 texel is stored as 8F 93, the short 0x938F on a little-endian machine. Its digits
// 9, 3, 8 and F times 17 give 153, 51, 136 and an alpha of 255. A8 draws as white weighted by its
// alpha, so 51 gives grey 51.
TEST_F(PvrTextureTest, UploadsEachFormatAsStored) {
    struct Case {
        const char* name;
        PixelFormat format;
        Bytes pixels;
        Color4B expected[4];  // drawn over black, straight alpha
    };
    // 16-bit texels are native shorts: RGBA4444 0xF00F is opaque red.
    const Case cases[] = {
        {"RGBA8888", PixelFormat::RGBA8888, kQuad8888,
         {Color4B(255, 0, 0, 255), Color4B(0, 255, 0, 255), Color4B(0, 0, 255, 255), Color4B(128, 128, 128, 255)}},
        {"RGB888", PixelFormat::RGB888, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30},
         {Color4B(255, 0, 0, 255), Color4B(0, 255, 0, 255), Color4B(0, 0, 255, 255), Color4B(10, 20, 30, 255)}},
        {"RGBA4444", PixelFormat::RGBA4444, {0x0F, 0xF0, 0x0F, 0x0F, 0xFF, 0x00, 0x8F, 0x93},
         {Color4B(255, 0, 0, 255), Color4B(0, 255, 0, 255), Color4B(0, 0, 255, 255), Color4B(153, 51, 136, 255)}},
        {"RGB565", PixelFormat::RGB565, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF},
         {Color4B(255, 0, 0, 255), Color4B(0, 255, 0, 255), Color4B(0, 0, 255, 255), Color4B(255, 255, 255, 255)}},
        {"A8", PixelFormat::A8, {255, 0, 128, 51},
         {Color4B(255, 255, 255, 255), Color4B(0, 0, 0, 255), Color4B(128, 128, 128, 255), Color4B(51, 51, 51, 255)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PvrFile file;
        file.format = c.format;
        file.width = file.height = 2;
        HeldRef<PvrImage> pvr(parse(file, c.pixels));
        HeldRef<Texture2D> texture;
        ASSERT_TRUE(texture->initWithPvr(pvr.get()));
        EXPECT_EQ(texture->getPixelFormat(), c.format);
        EXPECT_FALSE(texture->hasPremultipliedAlpha());
        // Nearest filtering keeps neighbouring texels from blending, so each one can be compared
        // by itself.
        texture->setAliasTexParameters();
        drawTexture(texture.get(), 20, 20);
        for (int i = 0; i < 4; ++i) {
            // Texels run row by row: i = 2 is column 0 of row 1.
            const Color4B actual = texelOnScreen(texture.get(), 20, 20, i % 2, i / 2);
            // The tolerance of 2 leaves room for rounding in the blend and in the 16-bit formats.
            EXPECT_TRUE(testing::nearRGB(actual, c.expected[i], 2))
                << "texel " << i << " is " << testing::describe(actual) << ", expected "
                << testing::describe(c.expected[i]);
        }
    }
}

TEST_F(PvrTextureTest, PowerOfTwoTexturesGetTheirMipmapsOthersArePadded) {
    // Level 0 red, level 1 green, level 2 blue: a quarter-size draw with mipmapped filtering shows blue.
    PvrFile file;
    file.width = file.height = 4;
    file.levels = 3;
    Bytes pixels;
    const unsigned char colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (int level = 0; level < 3; ++level) {
        // The shift gives 16, 4 and 1 texels for levels 0 to 2, the counts of 4x4, 2x2 and 1x1.
        for (int i = 0; i < (16 >> (2 * level)); ++i) pixels.insert(pixels.end(), colours[level], colours[level] + 4);
    }
    HeldRef<PvrImage> pvr(parse(file, pixels));
    HeldRef<Texture2D> texture;
    ASSERT_TRUE(texture->initWithPvr(pvr.get()));
    // This filter takes one whole level without mixing, so the colour on screen identifies the
    // level that was sampled.
    texture->setTexParameters(TexParams{GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE});
    // At a quarter of its size four texels fall on one pixel along each side, and log2(4) selects
    // level 2.
    drawTexture(texture.get(), 8, 8, 0.25f);
    EXPECT_TRUE(testing::nearRGB(pixelAt(8, 8), Color4B(0, 0, 255, 255), 1)) << testing::describe(pixelAt(8, 8));
    // At full size one texel falls on one pixel, so the same texture must show level 0.
    drawTexture(texture.get(), 8, 8, 1);
    EXPECT_TRUE(testing::nearRGB(pixelAt(9, 9), Color4B(255, 0, 0, 255), 1)) << testing::describe(pixelAt(9, 9));

    // 3x5 pads to 4x8 and keeps level 0 only.
    PvrFile odd;
    odd.format = PixelFormat::RGB888;
    odd.width = 3;
    odd.height = 5;
    odd.levels = 2;
    Bytes oddPixels;
    // Red rises by 15 from texel to texel, from 0 to 210, so a texel that landed in the wrong row
    // or column shows.
    for (int i = 0; i < 15; ++i) oddPixels.insert(oddPixels.end(), {static_cast<unsigned char>(15 * i), 100, 200});
    // Fills the second level, 1x2 texels or 6 bytes, with a value that must not appear in the
    // drawing.
    oddPixels.resize(odd.levelBytes(), 7);
    HeldRef<PvrImage> oddPvr(parse(odd, oddPixels));
    HeldRef<Texture2D> padded;
    ASSERT_TRUE(padded->initWithPvr(oddPvr.get()));
    EXPECT_EQ(padded->getPixelsWide(), 4);
    EXPECT_EQ(padded->getPixelsHigh(), 8);
    // The padding enlarges the texture but not the content, so a sprite keeps the size of the
    // picture.
    EXPECT_EQ(padded->getContentSize(), Size(3, 5));
    padded->setAliasTexParameters();
    drawTexture(padded.get(), 30, 30);
    for (int i = 0; i < 15; ++i) {
        // Three texels to a row: i = 7 is column 1 of row 2 and has red 105. A copy that ignored
        // the wider padded rows would shift every row after the first.
        const Color4B actual = texelOnScreen(padded.get(), 30, 30, i % 3, i / 3);
        EXPECT_TRUE(testing::nearRGB(actual, Color4B(15 * i, 100, 200, 255), 1)) << "texel " << i;
    }
}

TEST_F(PvrTextureTest, CacheLoadsPvrPathsAndRebuildsThemAfterAContextLoss) {
    PvrFile file;
    file.width = file.height = 2;
    file.premultiplied = true;
    const Bytes bytes = file.build(kQuad8888);
    const std::string plain = m_folder.file("quad.pvr");
    // Capitals in the ending check that the cache recognises PVR paths regardless of case.
    const std::string packed = m_folder.file("quad.PVR.GZ");
    testing::writeFile(plain, asString(bytes));
    testing::writeFile(packed, testing::gzipCompress(asString(bytes)));
    const std::string broken = m_folder.file("broken.pvr");
    // Sixty bytes hold the 52-byte header but not all 16 bytes of pixels.
    testing::writeFile(broken, asString(bytes).substr(0, 60));

    TextureCache* cache = TextureCache::getInstance();
    Texture2D* fromPlain = cache->addImage(plain);
    Texture2D* fromPacked = cache->addImage(packed);
    ASSERT_NE(fromPlain, nullptr);
    ASSERT_NE(fromPacked, nullptr);
    // The cache goes by path: equal content in two files makes two textures, and the same path
    // asked for again gives the same object.
    EXPECT_NE(fromPlain, fromPacked);
    EXPECT_EQ(cache->addImage(plain), fromPlain);
    EXPECT_TRUE(fromPlain->hasPremultipliedAlpha());
    {
        testing::LogRecorder log;
        EXPECT_EQ(cache->addImage(broken), nullptr);
        EXPECT_TRUE(log.contains("cannot load texture")) << log.joined();
    }
    // The failed load must leave no entry behind.
    EXPECT_EQ(cache->textureCount(), 2u);

    // Texture names belong to a context, so those in the cache are worthless from here on. The
    // Texture2D objects stay and have to receive new names.
    GLView::shared()->destroyContext();
    SetUpContext(64, 64);
    // The clear colour is part of the context's state and was lost with it.
    glClearColor(0, 0, 0, 1);
    // Takes a name in the new context before the reload. A cached texture that kept its old number
    // could now pass glIsTexture by sharing this name, which is why the names are compared below.
    HeldRef<Texture2D> decoy;
    ASSERT_TRUE(decoy->initWithData(kQuad8888.data(), PixelFormat::RGBA8888, 2, 2, Size(2, 2)));
    cache->reloadAllTextures();
    // The pointers from before the loss are used on purpose: holders of a cached texture must not
    // need to fetch it again.
    for (Texture2D* texture : {fromPlain, fromPacked}) {
        EXPECT_TRUE(glIsTexture(texture->getName()));
        EXPECT_NE(texture->getName(), decoy->getName());
        texture->setAliasTexParameters();
        drawTexture(texture, 12, 12);
        // Green at (1, 0) and blue at (0, 1) together show that the pixels were read again and
        // that rows and columns kept their places.
        EXPECT_TRUE(testing::nearRGB(texelOnScreen(texture, 12, 12, 1, 0), Color4B(0, 255, 0, 255), 1));
        EXPECT_TRUE(testing::nearRGB(texelOnScreen(texture, 12, 12, 0, 1), Color4B(0, 0, 255, 255), 1));
    }
}

}  // namespace
}  // namespace engine
