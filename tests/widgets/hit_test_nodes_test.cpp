// Hit-test nodes: points to mask cells (the grid's edges, flips, masks shorter than the picture), the masks
// read from the pictures' PNG text chunks and shared per file, and the factories.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/file_test_support.h"
#include "engine/gl_test_fixture.h"
#include "engine/png_test_support.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "widgets/hit_test_nodes.h"

namespace widgets {
namespace {

using namespace engine::testing;
using engine::Point;
using engine::Size;

// Builds a mask by hand, with no picture file involved. The grid size is whole-number division: 8
// gives 9 / 4 = 2 cells, 10 gives 11 / 4 = 2 and 40 gives 41 / 4 = 10. The bits are not checked
// against the grid, so a test can pass too few of them on purpose.
HitMask mask(int width, int height, const std::string& bits) {
    HitMask m;
    m.width = width;
    m.height = height;
    m.cellsWide = (width + 1) / 4;
    m.cellsHigh = (height + 1) / 4;
    m.bits = bits;
    // Empty text means no mask at all, and then lying inside the grid is enough for a hit.
    m.hasBits = !bits.empty();
    return m;
}

// The expectations place y = height in row 0, so rows count down from the top edge while points
// count up from the bottom. Bits run along a row first: in the 40 x 40 mask, column 6 of row 0 is
// bit 6.
TEST(HitMaskTest, PointsMapToCells) {
    // 8 x 8: 2 x 2 cells; one character with bits 0 and 3: cells (0, 0) and (1, 1).
    const HitMask diagonal = mask(8, 8, std::string(1, '\x09'));
    // 40 x 40 claims 10 x 10 cells (100 bits), the text gives 7: bits 0..6, all set.
    const HitMask shortMask = mask(40, 40, std::string(1, '\x7f'));
    const HitMask noBits = mask(10, 10, "");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        const HitMask& m;
        Point point;
        bool flipX, flipY, hit;
    };
    // The edge cases fit the arithmetic of the cell counts: -4 gives -3 / 4, which truncates to
    // column 0, while -5.6 rounds to -6 and gives -5 / 4 = -1, outside the grid. The flip cases
    // fit a point mirrored within the picture: at width 8, x = 7 becomes 1 and lands in column 0.
    const Case cases[] = {
        {"no bits: inside the grid", noBits, Point(5, 5), false, false, true},
        {"no bits: 10 x 10 has 2 x 2 cells, x 9.6 rounds into column 3", noBits, Point(9.6f, 5), false, false, false},
        {"no bits: x -4 still falls in column 0", noBits, Point(-4, 5), false, false, true},
        {"no bits: x -5.6 rounds to -6, column -1", noBits, Point(-5.6f, 5), false, false, false},
        {"no bits: the top row (y = height) is row 0", noBits, Point(5, 10), false, false, true},
        {"no bits: above the picture", noBits, Point(5, 16), false, false, false},
        {"top-left cell set", diagonal, Point(1, 7), false, false, true},
        {"top-right cell clear", diagonal, Point(4, 7), false, false, false},
        {"bottom-left cell clear", diagonal, Point(1, 4), false, false, false},
        {"second-row second-column cell set", diagonal, Point(4, 4), false, false, true},
        {"flip x swaps the halves", diagonal, Point(7, 7), true, false, true},
        {"flip x: the point's own cell no longer counts", diagonal, Point(1, 7), true, false, false},
        {"flip y swaps the rows", diagonal, Point(1, 1), false, true, true},
        {"flip x and y", diagonal, Point(4, 4), true, true, true},
        {"short mask: bits the text has", shortMask, Point(24, 39), false, false, true},
        {"short mask: the next bit is past the text", shortMask, Point(29, 39), false, false, false},
        {"short mask: the last cell is past the text", shortMask, Point(37, 1), false, false, false},
        {"far outside", shortMask, Point(1e30f, -1e30f), false, false, false},
        {"not a number", shortMask, Point(static_cast<float>(nan), 5), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m.hit(c.point, c.flipX, c.flipY), c.hit);
    }
}

// Each character carries seven cells, so cell n is bit n % 7 of character n / 7.
TEST(HitMaskTest, TheEighthBitOfACharacterIsIgnored) {
    // 32 x 8: 8 x 2 cells. Character 0 has bit 7 set (ignored) and bit 0; cell 7 is bit 0 of character 1.
    const HitMask m = mask(32, 8, std::string("\x81\x01", 2));
    // x = 1 is cell 0, x = 29 gives 30 / 4 = cell 7, and x = 25 gives 26 / 4 = cell 6, whose bit
    // is clear in character 0.
    EXPECT_TRUE(m.hit(Point(1, 7), false, false));
    EXPECT_TRUE(m.hit(Point(29, 7), false, false));
    EXPECT_FALSE(m.hit(Point(25, 7), false, false));
}

// Gives the factory tests real PNG files to load. The texture cache is emptied after each test,
// but the hit-test map is not, so tests compare its size with a count taken at their start.
class HitTestNodesTest : public GLTest {
protected:
    void TearDown() override {
        GLTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    // A w x h picture, with the mask text as its "VESK_HitTest" chunk unless it is empty.
    std::string picture(const std::string& name, int w, int h, const std::string& maskText) {
        Owned<engine::Image> image(makeImage(quadrantPicture(w, h)));
        const std::string file = m_folder.file(name);
        EXPECT_TRUE(image->saveToFile(file));
        if (!maskText.empty()) {
            const std::string bytes = readFile(file);
            std::vector<unsigned char> png(bytes.begin(), bytes.end());
            // The chunk is spliced into the bytes of the finished file, right after the header
            // chunk, and the file is then rewritten under the same path.
            insertChunk(png, kPngAfterIhdr, "tEXt", textChunk("VESK_HitTest", maskText));
            writeFile(file, std::string(png.begin(), png.end()));
        }
        return file;
    }

    TempFolder m_folder;
};

// The anchor at the middle puts the node's corner at (96, 46), so world point (97, 53) is (1, 7)
// in the picture, the set top-left cell, and (100, 53) is (4, 7), the clear cell beside it. The
// flips are arguments here, as the node has no picture of its own to mirror.
TEST_F(HitTestNodesTest, NodeTakesThePicturesSizeAndMask) {
    const std::string file = picture("node.png", 8, 8, "\x09");
    NodeWithHitTest* node = NodeWithHitTest::hitTestWithFile(file);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getContentSize(), Size(8, 8));
    EXPECT_EQ(node->getAnchorPoint(), Point(0.5f, 0.5f));
    node->setPosition(Point(100, 50));  // the picture spans (96..104, 46..54) in the world
    EXPECT_TRUE(node->hitTest(Point(97, 53), false, false));
    EXPECT_FALSE(node->hitTest(Point(100, 53), false, false));
    EXPECT_TRUE(node->hitTest(Point(103, 53), true, false));
    EXPECT_TRUE(node->hitTest(Point(97, 47), false, true));
    EXPECT_FALSE(node->hitTest(Point(120, 53), false, false));
}

TEST_F(HitTestNodesTest, SpriteShowsThePictureAndTestsWithItsOwnFlips) {
    const std::string file = picture("sprite.png", 8, 8, "\x09");
    SpriteWithHitTest* sprite = SpriteWithHitTest::spriteWithFile(file);
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->getTexture(), nullptr);
    EXPECT_EQ(sprite->getContentSize(), Size(8, 8));
    // The decode made for the mask is the texture an ordinary load of the file finds.
    EXPECT_EQ(engine::TextureCache::getInstance()->addImage(file), sprite->getTexture());
    // With the anchor in the corner and no position set, world points equal picture points. The
    // flip is then read from the sprite itself, so setFlipX alone swaps both answers.
    sprite->setAnchorPoint(Point(0, 0));
    EXPECT_TRUE(sprite->hitTest(Point(1, 7)));
    EXPECT_FALSE(sprite->hitTest(Point(7, 7)));
    sprite->setFlipX(true);
    EXPECT_FALSE(sprite->hitTest(Point(1, 7)));
    EXPECT_TRUE(sprite->hitTest(Point(7, 7)));
}

// A picture without mask text still gets a record, because the size and the grid are needed even
// when there are no bits; 12 gives 13 / 4 = 3 columns.
TEST_F(HitTestNodesTest, MasksAreDecodedOncePerFileAndShared) {
    const std::string file = picture("shared.png", 12, 12, "");
    const size_t before = NodeWithHitTest::hitTestMap().size();
    ASSERT_NE(SpriteWithHitTest::spriteWithFile(file), nullptr);
    EXPECT_EQ(NodeWithHitTest::hitTestMap().size(), before + 1);
    const HitMask& record = NodeWithHitTest::hitTestMap().at(file);
    EXPECT_EQ(record.cellsWide, 3);
    EXPECT_FALSE(record.hasBits);
    // The node needs no decode once the record exists: it works with the file gone.
    ASSERT_EQ(std::remove(file.c_str()), 0);
    NodeWithHitTest* node = NodeWithHitTest::hitTestWithFile(file);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getContentSize(), Size(12, 12));
    // The same address as before shows that the second factory used the existing record instead of
    // replacing it.
    EXPECT_EQ(&NodeWithHitTest::hitTestMap().at(file), &record);
    EXPECT_EQ(NodeWithHitTest::hitTestMap().size(), before + 1);
}

// An empty path, an absent file and undecodable bytes must each give null and leave the map as it
// was. A record kept for a failure would break the last step, where a good picture is written to
// the same path and has to load.
TEST_F(HitTestNodesTest, FailuresCacheNothingAndALaterAttemptRetries) {
    const std::string file = m_folder.file("later.png");
    const size_t before = NodeWithHitTest::hitTestMap().size();
    EXPECT_EQ(NodeWithHitTest::hitTestWithFile(""), nullptr);
    EXPECT_EQ(SpriteWithHitTest::spriteWithFile(""), nullptr);
    EXPECT_EQ(NodeWithHitTest::hitTestWithFile(file), nullptr);
    EXPECT_EQ(SpriteWithHitTest::spriteWithFile(file), nullptr);
    writeFile(file, "not a picture");
    EXPECT_EQ(NodeWithHitTest::hitTestWithFile(file), nullptr);
    EXPECT_EQ(NodeWithHitTest::hitTestMap().size(), before);
    picture("later.png", 4, 4, "");
    EXPECT_NE(NodeWithHitTest::hitTestWithFile(file), nullptr);
    EXPECT_EQ(NodeWithHitTest::hitTestMap().size(), before + 1);
}

}  // namespace
}  // namespace widgets
