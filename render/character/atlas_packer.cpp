// Atlas packer: the guillotine tree, the search over five sort orders and square-stepped bins, the final pass.
#include "character/atlas_packer.h"

#include <algorithm>
#include <utility>

namespace render {

namespace {

// Bins, sizes and spacing above this are refused: it keeps every edge the search computes (up to 1.5 bin
// sides plus the spacing) far inside int, and is far beyond any texture.
constexpr int kMaxSide = 1 << 24;

// While the step is at most this, the search stops at the first bin that takes everything.
constexpr int kFinestShrinkStep = 128;

bool inRange(int value) { return value >= 0 && value <= kMaxSide; }

// Negative sizes or spacing would give overlapping or inverted places that look like success.
bool inputIsSane(const std::vector<rect_xywhf>& rects, int W, int H, int spacing) {
    if (!inRange(W) || !inRange(H) || !inRange(spacing)) return false;
    return std::all_of(rects.begin(), rects.end(),
                       [](const rect_xywhf& r) { return inRange(r.w) && inRange(r.h); });
}

rect_wh sizeOf(const rect_ltrb& rc) { return rect_wh(rc.w(), rc.h()); }

// Inserts every rectangle in turn; false at the first that does not go in.
bool insertAll(node& root, std::vector<rect_xywhf>& rects, bool allowFlip, int spacing) {
    for (rect_xywhf& r : rects) {
        if (!root.insert(r, allowFlip, spacing)) return false;
    }
    return true;
}

// What every bin that takes all the rectangles offers, so that the search can count an attempt in a smaller bin
// as failed without inserting: room for the longest sides, and the rectangles' area. Neighbours keep the spacing
// between them, so each rectangle grown by the spacing to the right and below still fits, without overlap, into
// the bin grown the same way.
class FitBound {
public:
    FitBound(const std::vector<rect_xywhf>& rects, bool allowFlip, int spacing)
        : empty_(rects.empty()), allowFlip_(allowFlip), spacing_(spacing) {
        for (const rect_xywhf& r : rects) {
            maxW_ = std::max(maxW_, r.w);
            maxH_ = std::max(maxH_, r.h);
            maxShort_ = std::max(maxShort_, std::min(r.w, r.h));
            maxLong_ = std::max(maxLong_, std::max(r.w, r.h));
            spacedArea_ = std::min(spacedArea_ + std::int64_t{r.w + spacing} * (r.h + spacing), kAreaCap);
        }
    }

    // True only when the rectangles certainly cannot all go into a bin of this size.
    bool excludes(const rect_wh& size) const {
        if (empty_) return false;
        // These also exclude bins with a negative side, which take no rectangle at all.
        if (allowFlip_ ? maxShort_ > std::min(size.w, size.h) || maxLong_ > std::max(size.w, size.h)
                       : maxW_ > size.w || maxH_ > size.h) {
            return true;
        }
        return spacedArea_ > std::int64_t{size.w + spacing_} * (size.h + spacing_);
    }

private:
    // Above any bin's area (sides stay below 2^26); the sum stops there rather than overflow.
    static constexpr std::int64_t kAreaCap = std::int64_t{1} << 60;

    bool empty_;
    bool allowFlip_;
    int spacing_;
    int maxW_ = 0;
    int maxH_ = 0;
    int maxShort_ = 0;
    int maxLong_ = 0;
    std::int64_t spacedArea_ = 0;
};

template <bool (*Before)(const rect_xywhf&, const rect_xywhf&)>
void sortBy(std::vector<rect_xywhf>& rects) {
    // Through a lambda rather than the function pointer, so that the comparison is inlined.
    std::sort(rects.begin(), rects.end(), [](const rect_xywhf& a, const rect_xywhf& b) { return Before(a, b); });
}

}  // namespace

void rect_xywhf::flip() {
    flipped = !flipped;
    std::swap(w, h);
}

void pnode::set(int l, int t, int r, int b) {
    if (!child) child = std::make_unique<node>();
    // A reused child's own links were marked out of use by the root's reset, so it is a leaf again.
    child->makeLeaf(rect_ltrb(l, t, r, b));
    in_use = true;
}

void node::reset(const rect_wh& size) {
    makeLeaf(rect_ltrb(0, 0, size.w, size.h));
    markChildrenUnused();
}

// Links are only ever put in use below links in use, so below a link out of use every link is out of use already:
// stopping there marks all descendants while walking only what the last attempt used.
void node::markChildrenUnused() {
    for (pnode* link : {&c0, &c1}) {
        if (!link->in_use) continue;
        link->in_use = false;
        link->child->markChildrenUnused();
    }
}

node* node::insert(rect_xywhf& img, bool allowFlip, int spacing) {
    if (c0.child && c0.in_use) {
        node* placed = nullptr;
        if (c0.child->mayHold(img, allowFlip)) placed = c0.child->insert(img, allowFlip, spacing);
        if (!placed && c1.child->mayHold(img, allowFlip)) placed = c1.child->insert(img, allowFlip, spacing);
        if (placed) updateRoom();
        return placed;
    }
    if (filled) return nullptr;

    const int fit = img.fits(sizeOf(rc), allowFlip);
    switch (fit) {
        case 0:
            return nullptr;
        case 1:
        case 2:
            img.flipped = fit == 2;
            break;
        case 3:
        case 4:
            filled = true;
            img.flipped = fit == 4;
            roomW = roomH = roomShort = -1;
            return this;
    }

    const int iw = img.flipped ? img.h : img.w;
    const int ih = img.flipped ? img.w : img.h;
    // Split along the side with more room left over; the spacing comes off both ends of the second child.
    if (rc.w() - iw > rc.h() - ih) {
        c0.set(rc.l, rc.t, rc.l + iw, rc.b);
        c1.set(rc.l + iw + spacing, rc.t, rc.r - spacing, rc.b);
    } else {
        c0.set(rc.l, rc.t, rc.r, rc.t + ih);
        c1.set(rc.l, rc.t + ih + spacing, rc.r, rc.b - spacing);
    }
    // c0 matches img in one dimension, so this splits once more or fills it.
    node* placed = c0.child->insert(img, allowFlip, spacing);
    updateRoom();
    return placed;
}

bool atlas_pack(const std::vector<rect_xywhf>& rects, int W, int H, bin& result, bool allowFlip, int spacing) {
    result.rects.clear();
    if (!inputIsSane(rects, W, H, spacing)) return false;
    const rect_wh space(W, H);
    for (const rect_xywhf& r : rects) {
        if (r.fits(space, allowFlip) == 0) return false;
    }
    return _run(rects, W, H, result, allowFlip, spacing);
}

bool _run(const std::vector<rect_xywhf>& rects, int W, int H, bin& result, bool allowFlip, int spacing) {
    if (!inputIsSane(rects, W, H, spacing)) return false;

    using Sorter = void (*)(std::vector<rect_xywhf>&);
    const Sorter sorters[] = {sortBy<area>, sortBy<perimeter>, sortBy<max_side>, sortBy<max_width>,
                              sortBy<max_height>};
    constexpr int kOrderCount = sizeof(sorters) / sizeof(sorters[0]);
    std::vector<rect_xywhf> sorted[kOrderCount];
    for (int o = 0; o < kOrderCount; ++o) {
        sorted[o] = rects;
        sorters[o](sorted[o]);
    }

    rect_wh best(W, H);
    int bestOrder = -1;
    std::int64_t fallbackArea = 0;
    int fallbackOrder = 0;
    node root;  // one tree serves every attempt; reset recycles its nodes
    const FitBound bound(rects, allowFlip, spacing);

    for (int o = 0; o < kOrderCount; ++o) {
        int step = best.w / 2;
        root.reset(best);
        bool allFitted = false;
        for (;;) {
            if (root.rc.w() > best.w) {
                if (bestOrder == -1) {
                    // No order has fitted yet: remember the one that places the most area at (W, H).
                    root.reset(best);
                    std::int64_t placedArea = 0;
                    for (rect_xywhf& r : sorted[o]) {
                        if (root.insert(r, allowFlip, spacing)) placedArea += r.area();
                    }
                    if (placedArea > fallbackArea) {
                        fallbackArea = placedArea;
                        fallbackOrder = o;
                    }
                }
                break;
            }
            int fit = 1;
            if (!bound.excludes(sizeOf(root.rc)) && insertAll(root, sorted[o], allowFlip, spacing)) {
                if (step <= kFinestShrinkStep) {
                    allFitted = true;
                    break;
                }
                fit = -1;
            }
            // Width and height move by the same step, so every bin tried keeps W - H.
            root.reset(rect_wh(root.rc.w() + fit * step, root.rc.h() + fit * step));
            step = std::max(step / 2, 1);
        }
        if (allFitted && best.area() >= sizeOf(root.rc).area()) {
            best = sizeOf(root.rc);
            bestOrder = o;
        }
    }

    std::vector<rect_xywhf>& chosen = sorted[bestOrder != -1 ? bestOrder : fallbackOrder];
    root.reset(best);
    rect_wh extent(0, 0);
    for (rect_xywhf r : chosen) {
        const node* placed = root.insert(r, allowFlip, spacing);
        if (!placed) return false;
        r.x = placed->rc.l;
        r.y = placed->rc.t;
        if (r.flipped) {
            r.flipped = false;
            r.flip();
        }
        result.rects.push_back(r);
        extent.w = std::max(extent.w, r.right());
        extent.h = std::max(extent.h, r.bottom());
    }
    result.size = extent;
    return true;
}

}  // namespace render
