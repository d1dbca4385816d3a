// Atlas packer: places part images into one bin with a guillotine tree of free regions, optionally turning them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace render {

struct rect_wh {
    rect_wh() = default;
    rect_wh(int w, int h) : w(w), h(h) {}

    // 64-bit so that large sizes cannot overflow.
    std::int64_t area() const { return std::int64_t{w} * h; }
    std::int64_t perimeter() const { return 2 * (std::int64_t{w} + h); }

    // Compares this rectangle with the space `other`: 3 exact fit, 4 exact fit when turned, 1 fits,
    // 2 fits when turned, 0 does not fit (tested in that order; the turned results need allowFlip).
    int fits(const rect_wh& other, bool allowFlip) const {
        if (w == other.w && h == other.h) return 3;
        if (allowFlip && h == other.w && w == other.h) return 4;
        if (w <= other.w && h <= other.h) return 1;
        if (allowFlip && h <= other.w && w <= other.h) return 2;
        return 0;
    }

    int w = 0;
    int h = 0;
};

struct rect_ltrb {
    rect_ltrb() = default;
    rect_ltrb(int l, int t, int r, int b) : l(l), t(t), r(r), b(b) {}

    int w() const { return r - l; }
    int h() const { return b - t; }

    int l = 0;
    int t = 0;
    int r = 0;
    int b = 0;
};

struct rect_xywh : rect_wh {
    rect_xywh() = default;
    rect_xywh(int x, int y, int w, int h) : rect_wh(w, h), x(x), y(y) {}

    int right() const { return x + w; }
    int bottom() const { return y + h; }

    int x = 0;
    int y = 0;
};

struct rect_xywhf : rect_xywh {
    rect_xywhf() = default;
    rect_xywhf(std::int32_t id, int x, int y, int w, int h) : rect_xywh(x, y, w, h), id(id) {}

    // Turns the rectangle by 90 degrees.
    void flip();

    bool flipped = false;
    std::int32_t id = 0;  // the caller's tag, carried through untouched
};
static_assert(sizeof(rect_xywhf) == 24, "rect_xywhf is four sizes, the flag and the id");

struct node;

// A link from a node to one child. The child outlives being out of use so that the next attempt reuses it.
struct pnode {
    // Gives the link a child leaf with rc = (l, t, r, b), reusing the existing child if there is one.
    void set(int l, int t, int r, int b);

    std::unique_ptr<node> child;
    bool in_use = false;
};

// A region of the bin: a leaf (free or filled) or split into c0 and c1 with the spacing kept between them.
struct node {
    // The leaf that now holds img (whose flipped flag tells the orientation), or null when img fits nowhere.
    node* insert(rect_xywhf& img, bool allowFlip, int spacing);
    // Makes this node one empty leaf of the given size; descendants stay allocated but out of use.
    void reset(const rect_wh& size);

    pnode c0;
    pnode c1;
    rect_ltrb rc;
    bool filled = false;

private:
    friend struct pnode;

    void makeLeaf(const rect_ltrb& region) {
        rc = region;
        filled = false;
        roomW = rc.w();
        roomH = rc.h();
        roomShort = std::min(roomW, roomH);
    }

    void updateRoom() {
        roomW = std::max(c0.child->roomW, c1.child->roomW);
        roomH = std::max(c0.child->roomH, c1.child->roomH);
        roomShort = std::max(c0.child->roomShort, c1.child->roomShort);
    }

    void markChildrenUnused();

    // Whether img could fit some free leaf below; false means the walk would find none there.
    bool mayHold(const rect_wh& img, bool allowFlip) const {
        return std::min(img.w, img.h) <= roomShort &&
               ((img.w <= roomW && img.h <= roomH) || (allowFlip && img.h <= roomW && img.w <= roomH));
    }

    // Over the free leaves below (not necessarily one leaf): the largest width, height and shorter side; -1 when
    // all are filled. They let insert pass over subtrees that cannot take a rectangle, which keeps a search over
    // a large tree from walking it all, and finds the same leaves as the full walk.
    int roomW = 0;
    int roomH = 0;
    int roomShort = 0;
};

struct bin {
    rect_wh size;
    std::vector<rect_xywhf> rects;
};

// The five sort orders of the search, each descending: whether a sorts before b.
inline bool area(const rect_xywhf& a, const rect_xywhf& b) { return a.area() > b.area(); }
inline bool perimeter(const rect_xywhf& a, const rect_xywhf& b) { return a.perimeter() > b.perimeter(); }
inline bool max_side(const rect_xywhf& a, const rect_xywhf& b) { return std::max(a.w, a.h) > std::max(b.w, b.h); }
inline bool max_width(const rect_xywhf& a, const rect_xywhf& b) { return a.w > b.w; }
inline bool max_height(const rect_xywhf& a, const rect_xywhf& b) { return a.h > b.h; }

// Packs rects into a W x H bin. On success result.rects holds every rectangle at its place (turned ones with
// flipped set and w, h exchanged) and result.size the extent they cover. False when some rectangle cannot go in.
bool atlas_pack(const std::vector<rect_xywhf>& rects, int W, int H, bin& result, bool allowFlip, int spacing);

// The search over the sort orders and the final pass, after atlas_pack's pre-test.
bool _run(const std::vector<rect_xywhf>& rects, int W, int H, bin& result, bool allowFlip, int spacing);

}  // namespace render
