// Texture pixel formats: conversion at upload drawn and read back, the default format, the file format chooser,
// 16-bit images uploaded as they stand and the shared transparent texture.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "png_test_support.h"
#include "texture_test_support.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::HeldRef;

// Draws small textures through GL and compares the pixels on screen with colours worked out on the
// CPU, which drop the same bits as the format and widen the rest again. Four source pixels feed
// most checks, either as an image in memory or as a file in the fixture's temp folder. The default
// format and the file chooser are static state of Texture2D, so tests change them through guards
// that put the old value back at scope exit. The texture cache is shared too and is emptied after
// a test. Context-loss tests destroy the context, set up a new one, then reload the cache.
struct DefaultFormatGuard {
    // The member initialiser runs before the constructor body, so this reads the old format before
    // the new one is set.
    PixelFormat saved = Texture2D::getDefaultPixelFormat();
    explicit DefaultFormatGuard(PixelFormat format) { Texture2D::setDefaultPixelFormat(format); }
    ~DefaultFormatGuard() { Texture2D::setDefaultPixelFormat(saved); }
};

struct ChooserGuard {
    Texture2D::FileFormatChooser saved;
    // The setter hands back the chooser it replaces, so one call installs and saves. Locals that a
    // chooser captures by reference must be declared before the guard, so that they outlive it.
    explicit ChooserGuard(Texture2D::FileFormatChooser chooser)
        : saved(Texture2D::setFileFormatChooser(std::move(chooser))) {}
    ~ChooserGuard() { Texture2D::setFileFormatChooser(std::move(saved)); }
};

// Four straight-alpha pixels whose channels differ in the bits each format drops; the last is translucent.
const Bytes kSourcePixels = {0x12, 0x9A, 0xF7, 0xFF, 0xFF, 0x00, 0x80, 0xFF,
                             0x47, 0xC3, 0x2E, 0xFF, 0xD0, 0x55, 0x99, 0x80};

// Widens a channel of the given bit count to 0..255, rounding to nearest: max / 2 is half the
// divisor. With 4 bits, 9 becomes (2295 + 7) / 15 = 153; with 5 bits, 2 becomes (510 + 15) / 31 =
// 16.
int expand(unsigned value, int bits) {
    const unsigned max = (1u << bits) - 1;
    return static_cast<int>((value * 255 + max / 2) / max);
}

// What the texel becomes in the format, as GL expands it back to 8 bits per channel.
Color4B quantised(PixelFormat format, const unsigned char* p, bool hasAlpha) {
    // An RGB source has three bytes per pixel, so p[3] would be the next pixel's red, or past the
    // end for the last one; 255 stands for opaque.
    const unsigned r = p[0], g = p[1], b = p[2], a = hasAlpha ? p[3] : 255;
    switch (format) {
        case PixelFormat::RGBA8888: return Color4B(r, g, b, a);
        case PixelFormat::RGB888: return Color4B(r, g, b, 255);
        case PixelFormat::RGBA4444:
            return Color4B(expand(r >> 4, 4), expand(g >> 4, 4), expand(b >> 4, 4), expand(a >> 4, 4));
        // The first source pixel (0x12, 0x9A, 0xF7) keeps 2, 38 and 30, which widen to 16, 154 and
        // 247.
        case PixelFormat::RGB565: return Color4B(expand(r >> 3, 5), expand(g >> 2, 6), expand(b >> 3, 5), 255);
        case PixelFormat::A8: return Color4B(255, 255, 255, a);  // the white vertex colour, modulated by alpha
    }
    // Reached only by a value that none of the cases above names.
    return Color4B();
}

// Drawn over black with straight-alpha blending.
Color4B overBlack(const Color4B& texel) {
    // A black background adds nothing to the blend, so only colour times alpha remains, rounded.
    // Alpha 136 turns a red of 221 into (30056 + 127) / 255 = 118.
    const auto mix = [&](int c) { return static_cast<uint8_t>((c * texel.a + 127) / 255); };
    return Color4B(mix(texel.r), mix(texel.g), mix(texel.b), 255);
}

class TextureFormatsTest : public testing::TextureDrawTest {
protected:
    void TearDown() override {
        // Must come out before the next test, since some tests expect a texture count of exactly 0
        // in this shared cache.
        TextureCache::getInstance()->removeAllTextures();
        TextureDrawTest::TearDown();
    }

    // The source pixels as an RGBA image, or as an RGB image read back from a PNG without alpha.
    Image* sourceImage(bool withAlpha) {
        // Releases its reference when the function returns, on both paths.
        HeldRef<Image> rgba;
        EXPECT_TRUE(rgba->initWithRawData(kSourcePixels.data(), 4, 1));
        if (withAlpha) {
            // The extra reference outlives the holder's release. The caller owns it, as it owns
            // the new image on the other path, and wraps the result in a HeldRef.
            rgba->retain();
            return rgba.get();
        }
        const std::string file = m_folder.file("rgb.png");
        // The second argument drops the alpha channel; the check for 3 bytes per pixel below
        // confirms it after decoding.
        EXPECT_TRUE(rgba->saveToFile(file, true));
        Image* rgb = new Image();
        EXPECT_TRUE(rgb->initWithFile(file));
        EXPECT_EQ(rgb->getBytesPerPixel(), 3);
        return rgb;
    }

    // Writes the source pixels and returns the full path. saveToFile's flag means "without alpha",
    // hence the negation.
    std::string savePng(const std::string& name, bool withAlpha) {
        HeldRef<Image> image;
        EXPECT_TRUE(image->initWithRawData(kSourcePixels.data(), 4, 1));
        EXPECT_TRUE(image->saveToFile(m_folder.file(name), !withAlpha));
        return m_folder.file(name);
    }

    testing::TempFolder m_folder;
};

TEST_F(TextureFormatsTest, EveryFormatDrawsTheQuantisedColours) {
    const PixelFormat formats[] = {PixelFormat::RGBA8888, PixelFormat::RGB888, PixelFormat::RGBA4444,
                                   PixelFormat::RGB565, PixelFormat::A8};
    const char* names[] = {"RGBA8888", "RGB888", "RGBA4444", "RGB565", "A8"};
    for (const bool withAlpha : {true, false}) {
        HeldRef<Image> image(sourceImage(withAlpha));
        // The step from one pixel to the next in the image's own data, from which the expected
        // colours are taken.
        const int srcBpp = withAlpha ? 4 : 3;
        for (size_t f = 0; f < 5; ++f) {
            SCOPED_TRACE(std::string(names[f]) + (withAlpha ? " from RGBA" : " from RGB"));
            HeldRef<Texture2D> texture;
            ASSERT_TRUE(texture->initWithImage(image.get(), formats[f]));
            EXPECT_EQ(texture->getPixelFormat(), formats[f]);
            EXPECT_EQ(texture->getPixelsWide(), 4);
            EXPECT_EQ(texture->getPixelsHigh(), 1);
            EXPECT_FALSE(texture->hasPremultipliedAlpha());
            texture->setAliasTexParameters();
            drawTexture(texture.get(), 10, 10);
            for (int x = 0; x < 4; ++x) {
                const Color4B expected = overBlack(quantised(formats[f], image->getData() + x * srcBpp, withAlpha));
                const Color4B actual = texelOnScreen(texture.get(), 10, 10, x, 0);
                // The tolerance of 2 leaves room for GL rounding differently from the integer
                // arithmetic here.
                EXPECT_TRUE(testing::nearRGB(actual, expected, 2))
                    << "texel " << x << " is " << testing::describe(actual) << ", expected "
                    << testing::describe(expected);
            }
        }
    }
}

TEST_F(TextureFormatsTest, DefaultFormatAppliesToImagesWithoutAnExplicitChoice) {
    struct Case {
        // The formats expected for an image with and without alpha. They differ only for the
        // defaults RGBA8888 and RGBA4444, where an opaque image gives up the alpha bits for RGB888
        // or RGB565.
        PixelFormat defaultFormat, withAlpha, withoutAlpha;
    };
    const Case cases[] = {
        {PixelFormat::RGBA8888, PixelFormat::RGBA8888, PixelFormat::RGB888},
        {PixelFormat::RGBA4444, PixelFormat::RGBA4444, PixelFormat::RGB565},
        {PixelFormat::RGB565, PixelFormat::RGB565, PixelFormat::RGB565},
        {PixelFormat::RGB888, PixelFormat::RGB888, PixelFormat::RGB888},
        {PixelFormat::A8, PixelFormat::A8, PixelFormat::A8},
    };
    HeldRef<Image> rgba(sourceImage(true));
    HeldRef<Image> rgb(sourceImage(false));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.defaultFormat));
        // Lives for one iteration, so the old default returns even if an ASSERT leaves the test
        // early.
        DefaultFormatGuard guard(c.defaultFormat);
        EXPECT_EQ(Texture2D::getDefaultPixelFormat(), c.defaultFormat);
        // The query and the upload without a format argument are held to the same table, so the
        // two cannot drift apart.
        EXPECT_EQ(Texture2D::defaultFormatFor(*rgba.get()), c.withAlpha);
        EXPECT_EQ(Texture2D::defaultFormatFor(*rgb.get()), c.withoutAlpha);
        HeldRef<Texture2D> fromRGBA, fromRGB;
        ASSERT_TRUE(fromRGBA->initWithImage(rgba.get()));
        ASSERT_TRUE(fromRGB->initWithImage(rgb.get()));
        EXPECT_EQ(fromRGBA->getPixelFormat(), c.withAlpha);
        EXPECT_EQ(fromRGB->getPixelFormat(), c.withoutAlpha);
    }
}

TEST_F(TextureFormatsTest, ChooserPicksTheFormatOfFileTexturesAndSurvivesAContextLoss) {
    // Holds copies of the chooser's arguments, so nothing refers to the image once the callback
    // has returned.
    struct Call {
        std::string path;
        int width;
        PixelFormat defaultFormat;
    };
    // Declared before the guard because the chooser writes into it by reference.
    std::vector<Call> calls;
    ChooserGuard guard([&calls](const std::string& path, const Image& image, PixelFormat defaultFormat) {
        calls.push_back(Call{path, image.getWidth(), defaultFormat});
        return path.find("small") != std::string::npos ? PixelFormat::RGBA4444 : defaultFormat;
    });
    TextureCache* cache = TextureCache::getInstance();
    const std::string small = savePng("small.png", true);
    const std::string plain = savePng("plain.png", false);
    Texture2D* smallTexture = cache->addImage(small);
    Texture2D* plainTexture = cache->addImage(plain);
    ASSERT_NE(smallTexture, nullptr);
    ASSERT_NE(plainTexture, nullptr);
    EXPECT_EQ(smallTexture->getPixelFormat(), PixelFormat::RGBA4444);
    // The chooser passed the default through, and for a file without alpha that is already
    // narrowed from RGBA8888 to RGB888.
    EXPECT_EQ(plainTexture->getPixelFormat(), PixelFormat::RGB888);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, small);
    EXPECT_EQ(calls[0].width, 4);
    EXPECT_EQ(calls[0].defaultFormat, PixelFormat::RGBA8888);
    EXPECT_EQ(calls[1].path, plain);
    EXPECT_EQ(calls[1].defaultFormat, PixelFormat::RGB888);

    // Images handed in are no file loads; their textures keep their format through a rebuild.
    HeldRef<Image> image(sourceImage(true));
    Texture2D* fromImage = nullptr;
    {
        // The guard ends before the reload further down, so a rebuild that asked for the current
        // default again would not give RGB565.
        DefaultFormatGuard format(PixelFormat::RGB565);
        fromImage = cache->addImage(image.get(), "generated");
    }
    ASSERT_NE(fromImage, nullptr);
    EXPECT_EQ(fromImage->getPixelFormat(), PixelFormat::RGB565);
    EXPECT_EQ(calls.size(), 2u);

    GLView::shared()->destroyContext();
    SetUpContext(64, 64);
    // The clear colour belongs to the context and went with the old one; drawTexture and overBlack
    // count on black.
    glClearColor(0, 0, 0, 1);
    cache->reloadAllTextures();
    // Two calls from the first loads and two from reading both files again. The texture made from
    // an image adds none.
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(smallTexture->getPixelFormat(), PixelFormat::RGBA4444);
    EXPECT_EQ(fromImage->getPixelFormat(), PixelFormat::RGB565);
    for (Texture2D* texture : {smallTexture, plainTexture, fromImage}) EXPECT_TRUE(glIsTexture(texture->getName()));

    smallTexture->setAliasTexParameters();
    drawTexture(smallTexture, 3, 3);
    // The first pixel is opaque, so only the nibbles count: 1, 9 and 15 widen to 17, 153 and 255.
    const Color4B expected = overBlack(quantised(PixelFormat::RGBA4444, &kSourcePixels[0], true));
    EXPECT_TRUE(testing::nearRGB(texelOnScreen(smallTexture, 3, 3, 0, 0), expected, 2));
}

// What GL draws over black for a texel decoded to RGBA4444 with its colours premultiplied on the way.
Color4B premultipliedNibblesOverBlack(const unsigned char* p) {
    const unsigned a = p[3];
    // Multiplies by a + 1, keeps the top four bits of the 16-bit product and widens them by 17.
    // With alpha 0x80, 0xD0 gives 208 * 129 = 26832, nibble 6, so 102. With alpha 255 this is
    // simply c >> 4.
    const auto nibble = [a](unsigned c) { return static_cast<int>(((c * (a + 1)) >> 12) * 17); };
    return Color4B(nibble(p[0]), nibble(p[1]), nibble(p[2]), 255);
}

TEST_F(TextureFormatsTest, RGBA4444ImagesUploadTheirOwnPixels) {
    // The source pixels decoded to RGBA4444, premultiplied, through the texture cache's file load.
    Bytes png;
    {
        const std::string file = testing::readFile(savePng("packed.png", true));
        png.assign(file.begin(), file.end());
    }
    // The added text chunk gives the decoder a reason to call the handler below, which ignores the
    // text and asks for packed pixels.
    testing::insertChunk(png, testing::kPngAfterIhdr, "tEXt", testing::textChunk("Pack", "1"));
    testing::writeFile(m_folder.file("packed.png"), std::string(png.begin(), png.end()));
    testing::TextHandlerGuard handler([](const std::string&, const std::string&, Image::PngDecodeHints& hints) {
        hints.packRGBA4444 = true;
    });
    int chooserCalls = 0;
    ChooserGuard chooser([&chooserCalls](const std::string&, const Image&, PixelFormat) {
        ++chooserCalls;
        // Deliberately not RGBA4444, so the format check would also show if this answer were used.
        return PixelFormat::RGB565;
    });
    Texture2D* fromFile = TextureCache::getInstance()->addImage(m_folder.file("packed.png"));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(chooserCalls, 0) << "the format of a 16-bit image is fixed";
    EXPECT_EQ(fromFile->getPixelFormat(), PixelFormat::RGBA4444);
    EXPECT_TRUE(fromFile->hasPremultipliedAlpha());
    fromFile->setAliasTexParameters();
    drawTexture(fromFile, 10, 10);
    for (int x = 0; x < 4; ++x) {
        const Color4B expected = premultipliedNibblesOverBlack(&kSourcePixels[4 * x]);
        const Color4B actual = texelOnScreen(fromFile, 10, 10, x, 0);
        // Widened nibbles lie 17 apart, so a tolerance of 1 still catches a value that is off by
        // one nibble.
        EXPECT_TRUE(testing::nearRGB(actual, expected, 1))
            << "texel " << x << " is " << testing::describe(actual) << ", expected " << testing::describe(expected);
    }

    // Composed into a 3 x 3 image (row 1 only, clipped to the 3 opaque pixels), padded to 4 x 4.
    HeldRef<Image> packed;
    // The text handler is still installed, so this decode from memory is packed as well.
    ASSERT_TRUE(packed->initWithData(png.data(), png.size()));
    HeldRef<Image> composed;
    ASSERT_TRUE(composed->initWithSize(3, 3, PixelFormat::RGBA4444));
    ASSERT_TRUE(composed->copyFrom(*packed.get(), 0, 1));
    EXPECT_EQ(Texture2D::defaultFormatFor(*composed.get()), PixelFormat::RGBA4444);
    HeldRef<Texture2D> texture;
    // The requested RGB565 must give way: the image's 16-bit pixels go up in the format they
    // already have.
    ASSERT_TRUE(texture->initWithImage(composed.get(), PixelFormat::RGB565));
    EXPECT_EQ(texture->getPixelFormat(), PixelFormat::RGBA4444);
    EXPECT_EQ(texture->getPixelsWide(), 4);
    EXPECT_EQ(texture->getPixelsHigh(), 4);
    // The content size stays at 3 x 3, and drawTexture takes its quad from that, not from the
    // padded 4 x 4.
    EXPECT_EQ(texture->getContentSize(), Size(3, 3));
    // The one translucent pixel was clipped away, so straight-alpha blending leaves the copied
    // opaque colours as they are.
    EXPECT_FALSE(texture->hasPremultipliedAlpha());
    texture->setAliasTexParameters();
    drawTexture(texture.get(), 20, 20);
    for (int ty = 0; ty < 3; ++ty) {
        for (int tx = 0; tx < 3; ++tx) {
            const Color4B expected =
                ty == 1 ? premultipliedNibblesOverBlack(&kSourcePixels[4 * tx]) : Color4B(0, 0, 0, 255);
            const Color4B actual = texelOnScreen(texture.get(), 20, 20, tx, ty);
            EXPECT_TRUE(testing::nearRGB(actual, expected, 1)) << "texel (" << tx << "," << ty << ") is "
                                                               << testing::describe(actual);
        }
    }
}

TEST_F(TextureFormatsTest, BadFilesMakeNoTextureAndSayWhy) {
    HeldRef<Image> image(sourceImage(true));
    const std::string pngPath = m_folder.file("good.png");
    const std::string jpegPath = m_folder.file("good.jpg");
    ASSERT_TRUE(image->saveToFile(pngPath));
    ASSERT_TRUE(image->saveToFile(jpegPath));
    const std::string png = testing::readFile(pngPath), jpeg = testing::readFile(jpegPath);
    // IHDR with a declared size of 30000 x 30000 and its CRC fixed.
    std::string huge = png;
    // Width and height follow the 8-byte signature, the chunk length and the chunk type, as
    // big-endian numbers; 0x7530 is 30000. The explicit length keeps the leading zero bytes in the
    // string.
    for (size_t at : {16u, 20u}) huge.replace(at, 4, std::string("\x00\x00\x75\x30", 4));
    // A PNG chunk's CRC covers its type and data, here 4 + 13 = 17 bytes from offset 12, and is
    // stored right behind them at 29. With a stale CRC the file could be refused for that and not
    // for its size.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    std::string corruptJpeg = jpeg;
    for (size_t i = corruptJpeg.size() / 2; i < corruptJpeg.size(); ++i) corruptJpeg[i] = '\xFF';
    testing::PvrFile pvr;
    pvr.width = pvr.height = 4;
    // Data for a single 4 x 4 level of 64 bytes; the three levels declared next would need 64 + 16
    // + 4 = 84.
    Bytes pvrBytes = pvr.build(Bytes(pvr.levelBytes(), 9));
    testing::set32le(pvrBytes, testing::PvrFile::kV3Levels, 3);  // more levels than data

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated.png", png.substr(0, png.size() / 2)},
        {"huge.png", huge},
        {"corrupt.jpg", corruptJpeg},
        {"damaged.pvr", std::string(pvrBytes.begin(), pvrBytes.end())},
    };
    TextureCache* cache = TextureCache::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeFile(m_folder.file(c.name), c.bytes);
        // A new recorder per case, so lines logged for an earlier file cannot satisfy the checks.
        testing::LogRecorder log;
        EXPECT_EQ(cache->addImage(m_folder.file(c.name)), nullptr);
        EXPECT_TRUE(log.contains("cannot load texture")) << log.joined();
        EXPECT_GE(log.lines().size(), 2u) << "the reason comes first: " << log.joined();
    }
    EXPECT_EQ(cache->textureCount(), 0u);
}

TEST_F(TextureFormatsTest, TransparentTextureIsSharedAndRebuiltAfterAContextLoss) {
    TextureCache* cache = TextureCache::getInstance();
    Texture2D* transparent = cache->transparentTexture();
    ASSERT_NE(transparent, nullptr);
    EXPECT_EQ(cache->transparentTexture(), transparent);
    EXPECT_EQ(transparent->getContentSize(), Size(1, 1));
    // The shared texture is kept outside the count, and the removals below must not replace it.
    EXPECT_EQ(cache->textureCount(), 0u);

    cache->removeUnusedTextures();
    cache->removeAllTextures();
    EXPECT_EQ(cache->transparentTexture(), transparent);

    GLView::shared()->destroyContext();
    SetUpContext(64, 64);
    glClearColor(0, 0, 0, 1);
    // A new context may hand out old names again. The decoy takes one before the reload, so a
    // transparent texture that kept its stale name could be valid to GL and still show the wrong
    // pixels.
    HeldRef<Texture2D> decoy;
    ASSERT_TRUE(decoy->initWithData(kSourcePixels.data(), PixelFormat::RGBA8888, 4, 1, Size(4, 1)));
    cache->reloadAllTextures();
    EXPECT_TRUE(glIsTexture(transparent->getName()));
    EXPECT_NE(transparent->getName(), decoy->getName());

    // On black, a wrongly opaque black texel would go unnoticed. This background reads back as 51,
    // 102, 153 if nothing is drawn over it.
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    // Scaled by 4, the single texel covers 5 to 9 on both axes, so the pixel read at (6, 6) lies
    // inside it.
    drawTexture(transparent, 5, 5, 4);
    EXPECT_TRUE(testing::nearRGB(pixelAt(6, 6), Color4B(51, 102, 153, 255), 1));
}

}  // namespace
}  // namespace engine
