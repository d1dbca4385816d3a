// The atlas packer: fit results, single-bin packs, the growing bins of its caller, tree recycling and random sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include "render/character/atlas_packer.h"

namespace render {
namespace {

// Where a rectangle ended up. id -1 in an expectation stands for any of several rectangles of equal size,
// whose order among themselves the packer does not fix.
struct Placed {
    int id;
    int x, y, w, h;
    bool flipped;
};

bool operator==(const Placed& a, const Placed& b) {
    return (a.id == -1 || b.id == -1 || a.id == b.id) &&
           std::tie(a.x, a.y, a.w, a.h, a.flipped) == std::tie(b.x, b.y, b.w, b.h, b.flipped);
}

std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << "{id " << p.id << " at (" << p.x << ", " << p.y << ") " << p.w << "x" << p.h
               << (p.flipped ? " flipped}" : "}");
}

// The placements in reading order (top to bottom, left to right).
std::vector<Placed> placementsOf(const bin& result) {
    std::vector<Placed> placed;
    for (const rect_xywhf& r : result.rects) placed.push_back({r.id, r.x, r.y, r.w, r.h, r.flipped});
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    return placed;
}

std::vector<int> sortedIds(const std::vector<rect_xywhf>& rects) {
    std::vector<int> ids;
    for (const rect_xywhf& r : rects) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

rect_xywhf part(int id, int w, int h) { return rect_xywhf(id, 0, 0, w, h); }

// The object node's atlas builder: bins grow as powers of two from 32 x 128 until the pack succeeds.
// maxSide only keeps a broken packer from looping here for ever.
struct GrownPack {
    bool ok = false;
    rect_wh finalBin;
    std::vector<rect_wh> failedBins;
    bin result;
};

GrownPack packInGrowingBins(const std::vector<rect_xywhf>& rects, bool allowFlip, int spacing,
                            int maxSide = 1 << 15) {
    GrownPack pack;
    int W = 32;
    int H = 128;
    while (W <= maxSide && H <= maxSide) {
        if (atlas_pack(rects, W, H, pack.result, allowFlip, spacing)) {
            pack.ok = true;
            pack.finalBin = rect_wh(W, H);
            return pack;
        }
        pack.failedBins.push_back(rect_wh(W, H));
        if (H < W) {
            H *= 2;
        } else {
            W *= 2;
        }
    }
    return pack;
}

TEST(AtlasPackerFits, ResultsInTheirOrderOfPrecedence) {
    struct Case {
        rect_wh rect, space;
        bool allowFlip;
        int expected;
    };
    const Case cases[] = {
        {{10, 20}, {10, 20}, true, 3},   // exact
        {{10, 10}, {10, 10}, true, 3},   // a square's exact fit is not a turned one
        {{20, 10}, {10, 20}, true, 4},   // exact when turned
        {{20, 10}, {10, 20}, false, 0},  // ... but only with flips
        {{5, 8}, {10, 20}, true, 1},     // fits both ways: unturned wins
        {{10, 20}, {20, 20}, true, 1},   // one side exact, the other smaller
        {{15, 8}, {10, 20}, true, 2},    // fits only turned
        {{15, 8}, {10, 20}, false, 0},
        {{30, 30}, {10, 20}, true, 0},
        {{0, 0}, {-1, 5}, true, 0},      // a space of negative width takes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.w << "x" << c.rect.h << " in " << c.space.w << "x" << c.space.h
                                        << (c.allowFlip ? " with flips" : ""));
        EXPECT_EQ(c.rect.fits(c.space, c.allowFlip), c.expected);
    }
}

TEST(AtlasPackerPack, PlacesRectanglesInOneBin) {
    struct Case {
        const char* name;
        std::vector<rect_xywhf> rects;
        int W, H;
        bool allowFlip;
        int spacing;
        bool ok;
        rect_wh size;
        std::vector<Placed> placed;  // in reading order
    };
    const Case cases[] = {
        {"exact fit", {part(7, 64, 32)}, 64, 32, true, 1, true, {64, 32}, {{7, 0, 0, 64, 32, false}}},
        {"exact fit when turned", {part(7, 32, 64)}, 64, 32, true, 1, true, {64, 32}, {{7, 0, 0, 64, 32, true}}},
        {"two 10x10, spacing 1",
         {part(0, 10, 10), part(1, 10, 10)}, 32, 128, true, 1, true, {21, 10},
         {{-1, 0, 0, 10, 10, false}, {-1, 11, 0, 10, 10, false}}},
        {"two 10x10, no spacing",
         {part(0, 10, 10), part(1, 10, 10)}, 32, 128, true, 0, true, {20, 10},
         {{-1, 0, 0, 10, 10, false}, {-1, 10, 0, 10, 10, false}}},
        // 32 - 10 = 22 equals 32 - 10 on the other side: a tie also cuts a top strip first.
        {"tied leftover room",
         {part(0, 10, 10), part(1, 10, 10)}, 32, 32, true, 1, true, {21, 10},
         {{-1, 0, 0, 10, 10, false}, {-1, 11, 0, 10, 10, false}}},
        // Every order fits the bin; on equal bins the last order (by height: the 5x30 first) is the one packed.
        {"last of equally good orders",
         {part(0, 20, 10), part(1, 5, 30)}, 64, 64, true, 1, true, {26, 30},
         {{1, 0, 0, 5, 30, false}, {0, 6, 0, 20, 10, false}}},
        {"empty list", {}, 32, 128, true, 1, true, {0, 0}, {}},
        {"wider than the bin, turned", {part(3, 40, 20)}, 32, 64, true, 1, true, {20, 40}, {{3, 0, 0, 20, 40, true}}},
        {"wider than the bin, no flips", {part(3, 40, 20)}, 32, 64, false, 1, false, {}, {}},
        // The search shrinks 600 x 580 in steps that keep W - H down to 150 x 130, an exact fit when turned
        // (no room is left for spacing there, nor needed); in the full bin the rectangle would sit unturned.
        {"search settles on the smallest bin", {part(5, 130, 150)}, 600, 580, true, 1, true, {150, 130},
         {{5, 0, 0, 150, 130, true}}},
        {"no order fits", {part(0, 100, 100), part(1, 100, 100), part(2, 100, 100)}, 128, 128, true, 1, false, {}, {}},
        // Refused inputs: they would come out inverted or overlapping.
        {"negative size", {part(0, -5, 10)}, 32, 128, true, 1, false, {}, {}},
        {"negative spacing", {part(0, 10, 10), part(1, 10, 10)}, 32, 128, true, -1, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bin result;
        ASSERT_EQ(atlas_pack(c.rects, c.W, c.H, result, c.allowFlip, c.spacing), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(result.size.w, c.size.w);
        EXPECT_EQ(result.size.h, c.size.h);
        EXPECT_EQ(placementsOf(result), c.placed);
        EXPECT_EQ(sortedIds(result.rects), sortedIds(c.rects));
    }
}

TEST(AtlasPackerPack, ReusedResultIsClearedAndKeepsItsSizeOnFailure) {
    bin result;
    result.size = rect_wh(7, 7);
    result.rects = {part(99, 1, 1), part(98, 2, 2)};

    // Every order fails at 128 x 128 after placing one: the result holds what went in before, size untouched.
    const std::vector<rect_xywhf> three = {part(0, 100, 100), part(1, 100, 100), part(2, 100, 100)};
    EXPECT_FALSE(atlas_pack(three, 128, 128, result, true, 1));
    EXPECT_EQ(result.size.w, 7);
    EXPECT_EQ(result.size.h, 7);
    ASSERT_EQ(result.rects.size(), 1u);
    EXPECT_EQ(result.rects[0].x, 0);
    EXPECT_EQ(result.rects[0].y, 0);

    // A rectangle too large for the bin is refused before any search, leaving nothing behind.
    EXPECT_FALSE(atlas_pack({part(0, 200, 200)}, 128, 128, result, true, 1));
    EXPECT_TRUE(result.rects.empty());

    ASSERT_TRUE(atlas_pack({part(4, 8, 8)}, 32, 128, result, true, 1));
    ASSERT_EQ(result.rects.size(), 1u);
    EXPECT_EQ(result.rects[0].id, 4);
}

TEST(AtlasPackerPack, GrowingBinsOfTheAtlasBuilder) {
    struct Case {
        const char* name;
        std::vector<rect_xywhf> rects;
        std::vector<std::pair<int, int>> failedBins;
        rect_wh finalBin;
        rect_wh size;
        std::vector<Placed> placed;  // in reading order
    };
    const Case cases[] = {
        {"three 100x100",
         {part(0, 100, 100), part(1, 100, 100), part(2, 100, 100)},
         {{32, 128}, {64, 128}, {128, 128}, {256, 128}},
         {256, 256},
         {201, 201},
         {{-1, 0, 0, 100, 100, false}, {-1, 101, 0, 100, 100, false}, {-1, 0, 101, 100, 100, false}}},
        {"40x200 and 30x30",
         {part(0, 40, 200), part(1, 30, 30)},
         {{32, 128}, {64, 128}, {128, 128}},
         {256, 128},
         {231, 40},
         {{0, 0, 0, 200, 40, true}, {1, 201, 0, 30, 30, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GrownPack pack = packInGrowingBins(c.rects, true, 1);
        ASSERT_TRUE(pack.ok);
        std::vector<std::pair<int, int>> failed;
        for (const rect_wh& b : pack.failedBins) failed.emplace_back(b.w, b.h);
        EXPECT_EQ(failed, c.failedBins);
        EXPECT_EQ(pack.finalBin.w, c.finalBin.w);
        EXPECT_EQ(pack.finalBin.h, c.finalBin.h);
        EXPECT_EQ(pack.result.size.w, c.size.w);
        EXPECT_EQ(pack.result.size.h, c.size.h);
        EXPECT_EQ(placementsOf(pack.result), c.placed);
        EXPECT_EQ(sortedIds(pack.result.rects), sortedIds(c.rects));
    }
}

TEST(AtlasPackerNode, SplitKeepsTheSpacingAtBothEndsOfTheSecondChild) {
    node root;
    root.reset(rect_wh(32, 128));
    rect_xywhf img = part(0, 10, 10);
    const node* placed = root.insert(img, true, 1);
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(placed->filled);
    EXPECT_FALSE(img.flipped);

    auto expectRect = [](const node* n, int l, int t, int r, int b) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(std::tie(n->rc.l, n->rc.t, n->rc.r, n->rc.b), std::tie(l, t, r, b));
    };
    expectRect(placed, 0, 0, 10, 10);
    // 32 - 10 = 22 is not more than 128 - 10 = 118: a top strip and the rest below it.
    expectRect(root.c0.child.get(), 0, 0, 32, 10);
    expectRect(root.c1.child.get(), 0, 11, 32, 127);
    expectRect(root.c0.child->c1.child.get(), 11, 0, 31, 10);
}

TEST(AtlasPackerNode, ResetRecyclesTheTreeAsFreshLeaves) {
    node root;
    root.reset(rect_wh(32, 128));
    rect_xywhf small = part(0, 10, 10);
    ASSERT_NE(root.insert(small, true, 1), nullptr);
    const node* topStrip = root.c0.child.get();
    const node* below = root.c1.child.get();
    ASSERT_TRUE(topStrip->c0.in_use);

    root.reset(rect_wh(32, 128));
    EXPECT_FALSE(root.c0.in_use);
    EXPECT_FALSE(topStrip->c0.in_use);  // descendants too, not only the root's links

    // The top strip is reused as the new 32 x 20 strip and must be a leaf again for the exact fit.
    rect_xywhf wide = part(1, 32, 20);
    const node* placed = root.insert(wide, true, 1);
    EXPECT_EQ(placed, topStrip);
    EXPECT_EQ(root.c1.child.get(), below);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(std::tie(placed->rc.l, placed->rc.t, placed->rc.r, placed->rc.b), std::make_tuple(0, 0, 32, 20));
    EXPECT_EQ(std::tie(below->rc.t, below->rc.b), std::make_tuple(21, 127));
    EXPECT_FALSE(below->filled);
}

// The leaf insert must find, by its definition: the first free leaf, c0's side before c1's, that img fits.
const node* firstFittingLeaf(const node& n, const rect_wh& img, bool allowFlip) {
    if (n.c0.child && n.c0.in_use) {
        if (const node* found = firstFittingLeaf(*n.c0.child, img, allowFlip)) return found;
        return firstFittingLeaf(*n.c1.child, img, allowFlip);
    }
    if (n.filled || img.fits(rect_wh(n.rc.w(), n.rc.h()), allowFlip) == 0) return nullptr;
    return &n;
}

// Random inserts into one recycled tree land where a plain walk of the tree says they should: insert passes
// over subtrees it judges too small, and must never pass over one that has a fitting leaf.
TEST(AtlasPackerNode, InsertTakesTheFirstFittingLeaf) {
    node root;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> sideOf(1, 90);
        std::uniform_int_distribution<int> binOf(100, 300);
        const bool allowFlip = seed % 2 == 0;
        const int spacing = static_cast<int>(seed % 3);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        root.reset(rect_wh(binOf(rng), binOf(rng)));
        for (int i = 0; i < 80; ++i) {
            rect_xywhf img = part(i, sideOf(rng), sideOf(rng));
            const node* expected = firstFittingLeaf(root, img, allowFlip);
            const rect_ltrb expectedRc = expected ? expected->rc : rect_ltrb();
            const node* placed = root.insert(img, allowFlip, spacing);
            ASSERT_EQ(placed != nullptr, expected != nullptr) << "insert " << i;
            if (!placed) continue;
            // The leaf found is split down to the rectangle's size at its top-left corner.
            EXPECT_EQ(std::tie(placed->rc.l, placed->rc.t), std::tie(expectedRc.l, expectedRc.t)) << "insert " << i;
            EXPECT_EQ(std::make_pair(placed->rc.w(), placed->rc.h()),
                      img.flipped ? std::make_pair(img.h, img.w) : std::make_pair(img.w, img.h));
            EXPECT_LE(placed->rc.r, expectedRc.r);
            EXPECT_LE(placed->rc.b, expectedRc.b);
        }
    }
}

// Random part sets in the atlas builder's growing bins: every rectangle placed once, inside the bin, at its
// own size, and apart from every other by at least the spacing.
TEST(AtlasPackerProperty, RandomSetsPackWithoutOverlap) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> countOf(1, 200);
        std::uniform_int_distribution<int> sideOf(1, 300);
        const int spacing = static_cast<int>(seed % 3);  // the atlas builder's 1, and 0 and 2 besides
        const bool allowFlip = seed % 4 != 0;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", spacing " << spacing
                                        << (allowFlip ? ", flips" : ", no flips"));

        std::vector<rect_xywhf> rects;
        const int count = countOf(rng);
        for (int i = 0; i < count; ++i) rects.push_back(part(1000 + 3 * i, sideOf(rng), sideOf(rng)));

        const GrownPack pack = packInGrowingBins(rects, allowFlip, spacing);
        ASSERT_TRUE(pack.ok);
        const bin& result = pack.result;
        EXPECT_LE(result.size.w, pack.finalBin.w);
        EXPECT_LE(result.size.h, pack.finalBin.h);
        ASSERT_EQ(sortedIds(result.rects), sortedIds(rects));

        int right = 0;
        int bottom = 0;
        for (const rect_xywhf& r : result.rects) {
            const rect_xywhf& input = rects[static_cast<size_t>((r.id - 1000) / 3)];
            EXPECT_TRUE(allowFlip || !r.flipped);
            EXPECT_EQ(std::make_pair(r.w, r.h), r.flipped ? std::make_pair(input.h, input.w)
                                                          : std::make_pair(input.w, input.h));
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.right(), result.size.w);
            EXPECT_LE(r.bottom(), result.size.h);
            right = std::max(right, r.right());
            bottom = std::max(bottom, r.bottom());
        }
        EXPECT_EQ(right, result.size.w);
        EXPECT_EQ(bottom, result.size.h);

        for (size_t i = 0; i < result.rects.size(); ++i) {
            for (size_t j = i + 1; j < result.rects.size(); ++j) {
                const rect_xywhf& a = result.rects[i];
                const rect_xywhf& b = result.rects[j];
                const bool apart = a.right() + spacing <= b.x || b.right() + spacing <= a.x ||
                                   a.bottom() + spacing <= b.y || b.bottom() + spacing <= a.y;
                ASSERT_TRUE(apart) << "ids " << a.id << " and " << b.id;
            }
        }
    }
}

}  // namespace
}  // namespace render
