// Atlas packing of part-image sets in the atlas builder's growing bins, against stb_rect_pack in the same bins.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ratio_reporter.h"
#include "render/character/atlas_packer.h"

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

namespace {

using render::bin;
using render::rect_wh;
using render::rect_xywhf;

constexpr int kSetsPerCount = 8;
constexpr int kSpacing = 1;  // the atlas builder's gap between parts
constexpr int kMaxBinSide = 1 << 15;

struct PartSet {
    std::vector<rect_xywhf> rects;
    std::int64_t area = 0;
};

// Seeded sets of part-image sizes, 8 to 256 pixels a side.
std::vector<PartSet> partSets(int count) {
    std::vector<PartSet> sets(kSetsPerCount);
    for (int s = 0; s < kSetsPerCount; ++s) {
        std::mt19937 rng(static_cast<unsigned>(1000 * count + s));
        std::uniform_int_distribution<int> side(8, 256);
        for (int i = 0; i < count; ++i) {
            const int w = side(rng);
            const int h = side(rng);
            sets[s].rects.emplace_back(i, 0, 0, w, h);
            sets[s].area += std::int64_t{w} * h;
        }
    }
    return sets;
}

// The atlas builder's bins: 32 x 128 first, then H doubles while it is below W, otherwise W doubles.
void growBin(int& W, int& H) {
    if (H < W) {
        H *= 2;
    } else {
        W *= 2;
    }
}

// The bin a set ended in (0 x 0 when none took it) and the extent its parts cover in it.
struct Packed {
    rect_wh bin;
    rect_wh extent;
};

Packed packOurs(const PartSet& set, bin& result) {
    int W = 32;
    int H = 128;
    while (!render::atlas_pack(set.rects, W, H, result, true, kSpacing)) {
        growBin(W, H);
        if (W > kMaxBinSide) return Packed{};
    }
    return Packed{rect_wh(W, H), result.size};
}

// stb gets each part grown by the spacing, in a bin grown by the spacing too: the padding of the last row and
// column lies outside the W x H image, so parts end at least the spacing apart as ours do.
Packed packStb(const PartSet& set, std::vector<stbrp_rect>& rects, std::vector<stbrp_node>& nodes) {
    rects.resize(set.rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        rects[i] = stbrp_rect{};
        rects[i].id = set.rects[i].id;
        rects[i].w = set.rects[i].w + kSpacing;
        rects[i].h = set.rects[i].h + kSpacing;
    }
    int W = 32;
    int H = 128;
    for (;;) {
        stbrp_context context;
        nodes.resize(static_cast<size_t>(W + kSpacing));
        stbrp_init_target(&context, W + kSpacing, H + kSpacing, nodes.data(), static_cast<int>(nodes.size()));
        if (stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size()))) break;
        growBin(W, H);
        if (W > kMaxBinSide) return Packed{};
    }
    Packed packed{rect_wh(W, H), rect_wh(0, 0)};
    for (const stbrp_rect& r : rects) {
        packed.extent.w = std::max(packed.extent.w, r.x + r.w - kSpacing);
        packed.extent.h = std::max(packed.extent.h, r.y + r.h - kSpacing);
    }
    return packed;
}

// Packs every set of the benchmark's size per iteration. Counters, as means over the sets: the share of the bin
// that parts cover (what the atlas texture spends), and their share of the extent they span in it.
template <typename Pack>
void runPackBenchmark(benchmark::State& state, Pack pack) {
    const std::vector<PartSet> sets = partSets(static_cast<int>(state.range(0)));
    double binShare = 0;
    double extentShare = 0;
    for (const PartSet& set : sets) {
        const Packed packed = pack(set);
        if (packed.bin.area() == 0) {
            state.SkipWithError("a set did not pack");
            return;
        }
        binShare += static_cast<double>(set.area) / static_cast<double>(packed.bin.area());
        extentShare += static_cast<double>(set.area) / static_cast<double>(packed.extent.area());
    }
    for (auto _ : state) {
        for (const PartSet& set : sets) benchmark::DoNotOptimize(pack(set));
    }
    state.counters["occupancy"] = binShare / static_cast<double>(sets.size());
    state.counters["extent_occ"] = extentShare / static_cast<double>(sets.size());
}

void BM_AtlasPack(benchmark::State& state) {
    bin result;
    runPackBenchmark(state, [&](const PartSet& set) { return packOurs(set, result); });
}
BENCHMARK(BM_AtlasPack)->Arg(40)->Arg(120)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_StbRectPack(benchmark::State& state) {
    std::vector<stbrp_rect> rects;
    std::vector<stbrp_node> nodes;
    runPackBenchmark(state, [&](const PartSet& set) { return packStb(set, rects, nodes); });
}
BENCHMARK(BM_StbRectPack)->Arg(40)->Arg(120)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"BM_AtlasPack/40", "BM_StbRectPack/40"},
                                 {"BM_AtlasPack/120", "BM_StbRectPack/120"},
                                 {"BM_AtlasPack/300", "BM_StbRectPack/300"}});
}
