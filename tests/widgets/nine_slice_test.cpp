// Nine-slice geometry: cutting a picture by its centre (folded and clamped slice numbers), the caps at small
// sizes, and the tiles of repeat mode (partial tiles, empty centres, the bound on the count).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widgets/nine_slice.h"

namespace widgets {
namespace {

using engine::Rect;

// Bounds are inclusive, so an empty rectangle on the far edge, such as (30, 30, 0, 0) in a 30 x 30
// picture, passes. A NaN field fails its comparison and gives false.
bool nonNegativeInside(const Rect& r, float tw, float th) {
    return r.size.width >= 0 && r.size.height >= 0 && r.origin.x >= 0 && r.origin.y >= 0 && r.maxX() <= tw &&
           r.maxY() <= th;
}

TEST(NineSliceTest, CentresAreFoldedAndClampedIntoThePicture) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float x, y, w, h;
        Rect centre;
    };
    // An x beyond the width loses one width and is then clamped: 40 becomes 10, but 100 becomes 70
    // and then 30. A plain remainder would turn 100 into 10. An x of exactly 30 is not folded.
    // Zero or non-finite sizes drop the given origin too and take the whole picture, while
    // negative sizes keep the origin and give an empty centre.
    const Case cases[] = {
        {"inside", 10, 10, 10, 10, Rect(10, 10, 10, 10)},
        {"zero sizes take the whole picture", 10, 10, 0, 0, Rect(0, 0, 30, 30)},
        {"x beyond the width is folded back", 40, 10, 10, 10, Rect(10, 10, 10, 10)},
        {"a centre running past the edge is cut", 25, 10, 10, 10, Rect(25, 10, 5, 10)},
        {"at the edge the centre is empty", 30, 30, 10, 10, Rect(30, 30, 0, 0)},
        {"far beyond even after folding", 100, 10, 10, 10, Rect(30, 10, 0, 10)},
        {"negative origins", -5, -50, 10, 10, Rect(0, 0, 10, 10)},
        {"negative sizes", 10, 10, -4, -40, Rect(10, 10, 0, 0)},
        {"oversized sizes", 10, 10, 1000, 1e9f, Rect(10, 10, 20, 20)},
        {"not finite", nan, inf, nan, -inf, Rect(0, 0, 30, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NineSlice s = sliceTexture(30, 30, c.x, c.y, c.w, c.h);
        EXPECT_EQ(s.centre.origin, c.centre.origin);
        EXPECT_EQ(s.centre.size, c.centre.size);
        // The eight outer parts are cut from what the centre leaves over, so a badly clamped
        // centre would show up here as a negative or overhanging cap.
        for (const Rect& r : {s.centre, s.top, s.bottom, s.left, s.right, s.topLeft, s.topRight, s.bottomLeft,
                              s.bottomRight}) {
            EXPECT_TRUE(nonNegativeInside(r, 30, 30)) << r.origin.x << "," << r.origin.y << " " << r.size.width << "x"
                                                      << r.size.height;
        }
    }
    // Texture y grows downwards: the bottom-right part starts at (20, 20), after 10 of cap and 10
    // of centre. The top part is as wide as the centre and as high as the cap.
    const NineSlice s = sliceTexture(30, 30, 10, 10, 10, 10);
    EXPECT_EQ(s.bottomRight.origin, engine::Point(20, 20));
    EXPECT_EQ(s.bottomRight.size, engine::Size(10, 10));
    EXPECT_EQ(s.top.size, engine::Size(10, 10));
}

TEST(NineSliceTest, CapsShrinkWhenTheNodeIsSmallerThanThem) {
    const NineSlice s = sliceTexture(30, 30, 10, 10, 10, 10);
    const CapSizes large = capSizes(s, 100, 50);
    EXPECT_FLOAT_EQ(large.left, 10);
    EXPECT_FLOAT_EQ(large.bottom, 10);
    // Two caps of 10 need 20 units but the node has 12, so both shrink by 12 / 20 to 6 and leave
    // no middle.
    const CapSizes small = capSizes(s, 12, 12);
    EXPECT_FLOAT_EQ(small.left, 6);
    EXPECT_FLOAT_EQ(small.right, 6);
    EXPECT_FLOAT_EQ(small.top, 6);
    EXPECT_FLOAT_EQ(small.bottom, 6);
}

TEST(NineSliceTest, RepeatModeTiles) {
    // 35 x 30 with a 10 x 10 centre: centre tiles at x = 10 and 20 (the second 5 wide), one row below y = 20.
    const std::vector<SliceTile> tiles = repeatTiles(sliceTexture(30, 30, 10, 10, 10, 10), 35, 30);
    std::vector<SliceTile> centre;
    // Only centre tiles have z-order 0, which is how they are told apart from the edge tiles in
    // the same list.
    for (const SliceTile& t : tiles) {
        if (t.zOrder == 0) centre.push_back(t);
    }
    ASSERT_EQ(centre.size(), 2u);
    EXPECT_EQ(centre[0].position, engine::Point(10, 20));
    EXPECT_EQ(centre[0].texture.size, engine::Size(10, 10));
    EXPECT_EQ(centre[1].position, engine::Point(20, 20));
    EXPECT_EQ(centre[1].texture.size, engine::Size(5, 10));
    EXPECT_EQ(centre[1].texture.origin, engine::Point(10, 10));  // a partial tile shows the left part
    EXPECT_EQ(tiles.size(), 2u + 2 * 2 + 2 * 1);                 // top and bottom per column, sides per row
}

TEST(NineSliceTest, RepeatModeEndsAndStaysBounded) {
    struct Case {
        const char* name;
        NineSlice slice;
        float width, height;
        size_t maxTiles;
    };
    const size_t bound = static_cast<size_t>(kMaxSliceTilesPerDirection);
    // The limits follow from the parts: a full grid has bound * bound centre tiles, plus top and
    // bottom per column and two sides per row, hence 4 * bound more. Without columns or rows only
    // two edges remain. A node of 12 x 12 is used up by its caps, so it gets no tiles.
    const Case cases[] = {
        {"zero-width centre: no columns, so only side tiles", sliceTexture(30, 30, 30, 10, 10, 10), 300, 300,
         2 * bound},
        {"zero-height centre: no rows", sliceTexture(30, 30, 10, 30, 10, 10), 300, 300, 2 * bound},
        {"a centre that rounds to 0 wide", sliceTexture(30, 30, 10, 10, 0.3f, 10), 300, 300, 2 * bound},
        {"a huge node", sliceTexture(30, 30, 10, 10, 1, 1), 1e9f, 1e9f, bound * bound + 4 * bound},
        {"not finite sizes", sliceTexture(30, 30, 10, 10, 10, 10), std::numeric_limits<float>::infinity(),
         std::numeric_limits<float>::quiet_NaN(), 0},
        {"node smaller than its caps", sliceTexture(30, 30, 10, 10, 10, 10), 12, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SliceTile> tiles = repeatTiles(c.slice, c.width, c.height);
        EXPECT_LE(tiles.size(), c.maxTiles);
        for (const SliceTile& t : tiles) {
            // ASSERT leaves the test at the first bad tile, which keeps a huge tile list from
            // flooding the log.
            ASSERT_TRUE(nonNegativeInside(t.texture, 30, 30));
        }
    }
    // The zero-width centre still gives rows on both sides.
    EXPECT_FALSE(repeatTiles(sliceTexture(30, 30, 30, 10, 10, 10), 300, 300).empty());
}

}  // namespace
}  // namespace widgets
