// Composing images on the CPU: empty images of a pixel format and raw copies into them, with clipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/image.h"
#include "file_test_support.h"
#include "png_test_support.h"
#include "texture_test_support.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::HeldRef;

// Returns a copy, so a state taken before a call can be compared with the image after it.
Bytes dataOf(const Image* image) { return Bytes(image->getData(), image->getData() + image->getDataLen()); }

// Fills the image with width x height RGBA8888 pixels whose every byte differs from its neighbours and from 0.
void initPattern(Image* image, int width, int height, unsigned char seed) {
    Bytes pixels(static_cast<size_t>(width) * height * 4);
    // The values run from 1 to 254, so 0 always means a byte that no copy has touched. With seed 3
    // the first bytes are 4, 11 and 18.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(1 + (seed + i * 7) % 254);
    EXPECT_TRUE(image->initWithRawData(pixels.data(), width, height));
}

TEST(ImageComposeTest, InitWithSizeMakesTransparentImagesOfTwoFormatsOnly) {
    struct Case {
        const char* name;
        int width, height;
        PixelFormat format;
        // Doubles as the expected outcome: 0 marks a case that must be refused, any other value is
        // the pixel size to check.
        int bytesPerPixel;  // 0: must fail
    };
    // The last two cases test separate limits: one has a single side too long, while the other
    // keeps both sides at the permitted maximum and is refused because of the bytes they need
    // together.
    const Case cases[] = {
        {"RGBA8888", 5, 3, PixelFormat::RGBA8888, 4},
        {"RGBA4444", 5, 3, PixelFormat::RGBA4444, 2},
        {"largest side", Image::kMaxDimension, 1, PixelFormat::RGBA8888, 4},
        {"RGB888", 5, 3, PixelFormat::RGB888, 0},
        {"RGB565", 5, 3, PixelFormat::RGB565, 0},
        {"A8", 5, 3, PixelFormat::A8, 0},
        {"zero width", 0, 3, PixelFormat::RGBA8888, 0},
        {"zero height", 5, 0, PixelFormat::RGBA4444, 0},
        {"negative width", -5, 3, PixelFormat::RGBA8888, 0},
        {"side over the limit", Image::kMaxDimension + 1, 1, PixelFormat::RGBA4444, 0},
        {"bytes over the limit", Image::kMaxDimension, Image::kMaxDimension, PixelFormat::RGBA4444, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on two images, one never filled and one with pixels, because a refused
        // call must leave both just as they were.
        HeldRef<Image> fresh;
        HeldRef<Image> loaded;
        initPattern(loaded.get(), 2, 2, 3);
        const Bytes before = dataOf(loaded.get());
        if (c.bytesPerPixel == 0) {
            EXPECT_FALSE(fresh->initWithSize(c.width, c.height, c.format));
            EXPECT_EQ(fresh->getDataLen(), 0u);
            EXPECT_EQ(fresh->getWidth(), 0);
            // An image that held pixels keeps them.
            EXPECT_FALSE(loaded->initWithSize(c.width, c.height, c.format));
            EXPECT_EQ(dataOf(loaded.get()), before);
            EXPECT_EQ(loaded->getPixelFormat(), PixelFormat::RGBA8888);
            continue;
        }
        ASSERT_TRUE(fresh->initWithSize(c.width, c.height, c.format));
        EXPECT_EQ(fresh->getWidth(), c.width);
        EXPECT_EQ(fresh->getHeight(), c.height);
        EXPECT_EQ(fresh->getPixelFormat(), c.format);
        EXPECT_EQ(fresh->getBytesPerPixel(), c.bytesPerPixel);
        // Stays 8 for RGBA4444 too, although its channels are packed into 4 bits each, so the size
        // of a pixel has to come from getBytesPerPixel().
        EXPECT_EQ(fresh->getBitsPerComponent(), 8);
        EXPECT_TRUE(fresh->hasAlpha());
        EXPECT_FALSE(fresh->isPremultipliedAlpha());
        // The length is exactly width * height * bytes per pixel, with no padding at the row ends:
        // 5 x 3 in RGBA4444 makes 30 bytes, all of them zero.
        EXPECT_EQ(dataOf(fresh.get()), Bytes(static_cast<size_t>(c.width) * c.height * c.bytesPerPixel, 0));
    }
}

// The expected result of a copy, pixel by pixel: source pixel (sx, sy) at (x + sx, y + sy) where that lies
// inside the target, the target's old pixel elsewhere.
Bytes composed(const Image* target, const Image* source, int x, int y) {
    // Starts from the target as it is now, so this has to be called before the copy it predicts.
    Bytes expected = dataOf(target);
    const int bpp = target->getBytesPerPixel();
    for (int sy = 0; sy < source->getHeight(); ++sy) {
        for (int sx = 0; sx < source->getWidth(); ++sx) {
            const int tx = x + sx, ty = y + sy;
            // Only the right and bottom edges are tested: negative places never get this far,
            // because copyFrom() refuses them.
            if (tx >= target->getWidth() || ty >= target->getHeight()) continue;
            for (int b = 0; b < bpp; ++b) {
                // Rows follow each other without padding. Source pixel (0, 0) placed at (4, 2) in
                // a target 16 wide with 4-byte pixels starts at byte (2 * 16 + 4) * 4 = 144.
                expected[(static_cast<size_t>(ty) * target->getWidth() + tx) * bpp + b] =
                    source->getData()[(static_cast<size_t>(sy) * source->getWidth() + sx) * bpp + b];
            }
        }
    }
    return expected;
}

TEST(ImageComposeTest, CopyPlacesTheSourceAndClipsItToTheTarget) {
    struct Case {
        const char* name;
        int targetWidth, targetHeight;
        int sourceWidth, sourceHeight;
        int x, y;
        // Worked out by hand for each case, as a second check that does not depend on composed():
        // 512 - 500 = 12 pixels fit in the clipped row, and 8 - 5 = 3 in the case clipped at both
        // edges.
        size_t copiedPerRow;
    };
    const Case cases[] = {
        {"inside", 16, 8, 5, 3, 4, 2, 5},
        {"at the origin", 16, 8, 5, 3, 0, 0, 5},
        {"clipped at the right: 12 of 100 pixels at 500", 512, 4, 100, 2, 500, 1, 12},
        {"clipped at the bottom", 8, 4, 3, 5, 1, 2, 3},
        {"clipped at both", 8, 4, 6, 6, 5, 3, 3},
        {"source larger than the target", 4, 4, 9, 9, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldRef<Image> target;
        ASSERT_TRUE(target->initWithSize(c.targetWidth, c.targetHeight, PixelFormat::RGBA8888));
        HeldRef<Image> source;
        initPattern(source.get(), c.sourceWidth, c.sourceHeight, 11);
        const Bytes expected = composed(target.get(), source.get(), c.x, c.y);
        ASSERT_TRUE(target->copyFrom(*source.get(), c.x, c.y));
        EXPECT_EQ(dataOf(target.get()), expected);
        // The row of the target at y holds exactly copiedPerRow non-zero pixels.
        size_t copied = 0;
        for (int px = 0; px < c.targetWidth; ++px) {
            // The target began as all zeros and the pattern contains no zero byte, so the first
            // byte of a pixel tells whether it was copied.
            copied += target->getData()[(static_cast<size_t>(c.y) * c.targetWidth + px) * 4] != 0;
        }
        EXPECT_EQ(copied, c.copiedPerRow);
    }
}

TEST(ImageComposeTest, LaterCopiesOverwriteEarlierOnesAndSixteenBitPixelsCopyWhole) {
    // RGBA4444 pixels from a decoded PNG, packed at the handler's request.
    HeldRef<Image> straight;
    initPattern(straight.get(), 3, 2, 5);
    testing::TempFolder folder;
    ASSERT_TRUE(straight->saveToFile(folder.file("part.png")));
    const std::string file = testing::readFile(folder.file("part.png"));
    Bytes png(file.begin(), file.end());
    // The handler is only called when there is a text chunk, so one has to be added; what it says
    // does not matter to the handler below.
    testing::insertChunk(png, testing::kPngAfterIhdr, "tEXt", testing::textChunk("Pack", "1"));
    HeldRef<Image> packed;
    {
        // Installed only for this one decode, so that the handler is gone again before the copies
        // start.
        testing::TextHandlerGuard guard([](const std::string&, const std::string&, Image::PngDecodeHints& hints) {
            hints.packRGBA4444 = true;
        });
        ASSERT_TRUE(packed->initWithData(png.data(), png.size()));
    }
    ASSERT_EQ(packed->getPixelFormat(), PixelFormat::RGBA4444);

    HeldRef<Image> target;
    ASSERT_TRUE(target->initWithSize(6, 4, PixelFormat::RGBA4444));
    Bytes expected = composed(target.get(), packed.get(), 0, 0);
    ASSERT_TRUE(target->copyFrom(*packed.get(), 0, 0));
    // Computed from the target after the first copy, so this replaces the earlier expectation and
    // covers both. The two 3 x 2 areas share the pixel (2, 1), where the later copy has to win.
    expected = composed(target.get(), packed.get(), 2, 1);
    ASSERT_TRUE(target->copyFrom(*packed.get(), 2, 1));
    EXPECT_EQ(dataOf(target.get()), expected);

    // Into itself: the rows read are the ones from before the copy.
    expected = composed(target.get(), target.get(), 1, 1);
    // Row 1 receives row 0, and row 2 then needs the old row 1. A plain copy from top to bottom
    // would already have overwritten it and would repeat row 0 all the way down.
    ASSERT_TRUE(target->copyFrom(*target.get(), 1, 1));
    EXPECT_EQ(dataOf(target.get()), expected);
}

TEST(ImageComposeTest, CopyRefusesMismatchedOrEmptyImagesAndNegativePlaces) {
    testing::TempFolder folder;
    HeldRef<Image> rgba;
    initPattern(rgba.get(), 3, 2, 7);
    // Saving with true drops the alpha channel, which is how the test gets an image with 3 bytes
    // per pixel. Such an image still reports RGBA8888, so comparing formats alone would not tell
    // it from a 4-byte one.
    ASSERT_TRUE(rgba->saveToFile(folder.file("rgb.png"), true));
    HeldRef<Image> rgb, sixteen, empty;
    ASSERT_TRUE(rgb->initWithFile(folder.file("rgb.png")));
    ASSERT_EQ(rgb->getBytesPerPixel(), 3);
    ASSERT_TRUE(sixteen->initWithSize(3, 2, PixelFormat::RGBA4444));

    struct Case {
        const char* name;
        PixelFormat targetFormat;
        // Borrowed from the holders above, which outlive the table.
        const Image* source;
        int x, y;
    };
    const Case cases[] = {
        {"3-byte RGB into 4-byte pixels", PixelFormat::RGBA8888, rgb.get(), 0, 0},
        {"RGBA4444 into RGBA8888", PixelFormat::RGBA8888, sixteen.get(), 0, 0},
        {"RGBA8888 into RGBA4444", PixelFormat::RGBA4444, rgba.get(), 0, 0},
        {"negative x", PixelFormat::RGBA8888, rgba.get(), -1, 0},
        {"negative y", PixelFormat::RGBA8888, rgba.get(), 0, -1},
        {"empty source", PixelFormat::RGBA8888, empty.get(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldRef<Image> target;
        ASSERT_TRUE(target->initWithSize(8, 4, c.targetFormat));
        EXPECT_FALSE(target->copyFrom(*c.source, c.x, c.y));
        // A refused copy must not have written anything: the target still has all the zeros it
        // started with.
        EXPECT_EQ(dataOf(target.get()), Bytes(target->getDataLen(), 0));
    }
    EXPECT_FALSE(empty->copyFrom(*rgba.get(), 0, 0));
    EXPECT_EQ(empty->getDataLen(), 0u);

    // Wholly outside the target is clipped away, not an error.
    HeldRef<Image> target;
    ASSERT_TRUE(target->initWithSize(8, 4, PixelFormat::RGBA8888));
    // x = 8 is the first column past the right edge and y = 4 the first row past the bottom. Both
    // calls succeed without changing a pixel, unlike a negative place, which is refused.
    EXPECT_TRUE(target->copyFrom(*rgba.get(), 8, 0));
    EXPECT_TRUE(target->copyFrom(*rgba.get(), 0, 4));
    EXPECT_EQ(dataOf(target.get()), Bytes(target->getDataLen(), 0));
}

}  // namespace
}  // namespace engine
