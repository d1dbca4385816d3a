// Floor benchmark: 2,000 tiles drawn from one tile batch against 2,000 sprites in an engine sprite batch and
// 2,000 plain sprites, all of one texture, in a still frame and in a frame where every one of them moves.
//
// All run on a small headless pbuffer (256 x 256, the tiles and sprites a few pixels wide) so that fill rate
// does not dominate, and end each frame with glFinish, as a frame ends with a buffer swap: the software
// rasteriser then finishes one frame's work before the next begins. The times are CPU time of the benchmark
// (GL) thread: the node visits, the batches' record updates, the uploads and the driver's work on the calling
// thread; the waiting in glFinish is not counted. Each run reports its draw calls per frame.
// Run by hand, not by ctest:
//   build/bin/tiles_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/node.h"
#include "engine/ref.h"
#include "engine/sprite.h"
#include "engine/sprite_batch_node.h"
#include "engine/texture_cache.h"
#include "ratio_reporter.h"
#include "widgets/tile.h"
#include "widgets/tile_batch_node.h"
#include "gl_stage.h"

namespace {

constexpr int kScreenSize = 256;
constexpr int kCount = 2000;
constexpr int kColumns = 50;
// A tile 96 x 48 drawn 12 x 6; a sprite of the 128 x 128 texture drawn 8 x 8.
constexpr float kTileScale = 0.125f;
constexpr float kSpriteScale = 0.0625f;

enum class Kind { Tiles, SpriteBatch, PlainSprites };

// The kind's 2,000 nodes under one root, on a staggered grid that covers most of the surface.
class Floor {
public:
    bool setUp(std::string& error);
    void tearDown();
    engine::Node* root(Kind kind) const { return m_roots[static_cast<int>(kind)]; }
    const std::vector<engine::Node*>& movers(Kind kind) const { return m_movers[static_cast<int>(kind)]; }

private:
    std::string m_folder;
    std::string m_file;
    engine::Node* m_roots[3] = {};  // retained
    std::vector<engine::Node*> m_movers[3];
};

engine::Point gridPoint(int i) {
    const int column = i % kColumns, row = i / kColumns;
    return engine::Point(4 + 5.0f * static_cast<float>(column) + 2.5f * static_cast<float>(row % 2),
                         4 + 6.0f * static_cast<float>(row));
}

bool Floor::setUp(std::string& error) {
    if (!bench::startDirector(kScreenSize)) {
        error = "no GL context";
        return false;
    }

    char pattern[] = "/tmp/tiles-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        error = "no temporary folder";
        return false;
    }
    m_folder = pattern;
    m_file = m_folder + "/tile.png";
    // Bands of colour, so that every triangle samples something.
    std::vector<unsigned char> rgba(128 * 128 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const size_t texel = i / 4;
        rgba[i] = static_cast<unsigned char>(texel % 128 * 2);
        rgba[i + 1] = static_cast<unsigned char>(texel / 128 * 2);
        rgba[i + 2] = 128;
        rgba[i + 3] = 255;
    }
    engine::Image* image = new engine::Image();
    const bool saved = image->initWithRawData(rgba.data(), 128, 128, 8, true) && image->saveToFile(m_file);
    image->release();
    if (!saved) {
        error = "cannot write the texture";
        return false;
    }

    widgets::TileBatchNode* tiles = widgets::TileBatchNode::batchNodeWithFile(m_file);
    engine::SpriteBatchNode* sprites = engine::SpriteBatchNode::create(m_file, kCount);
    engine::Node* plain = engine::Node::create();
    if (!tiles || !sprites) {
        error = "no batch";
        return false;
    }
    for (int i = 0; i < kCount; ++i) {
        widgets::Tile* tile = widgets::Tile::tileWithFile(m_file);
        engine::Sprite* batched = engine::Sprite::create(m_file);
        engine::Sprite* alone = engine::Sprite::create(m_file);
        if (!tile || !batched || !alone) {
            error = "no tile or sprite";
            return false;
        }
        tile->setScale(kTileScale);
        batched->setScale(kSpriteScale);
        alone->setScale(kSpriteScale);
        for (engine::Node* node : {static_cast<engine::Node*>(tile), static_cast<engine::Node*>(batched),
                                   static_cast<engine::Node*>(alone)}) {
            node->setPosition(gridPoint(i));
        }
        tiles->addChild(tile);
        sprites->addChild(batched);
        plain->addChild(alone);
        m_movers[0].push_back(tile);
        m_movers[1].push_back(batched);
        m_movers[2].push_back(alone);
    }
    if (tiles->getCount() != static_cast<size_t>(kCount) || sprites->getSpriteCount() != static_cast<size_t>(kCount)) {
        error = "not every tile or sprite joined its batch";
        return false;
    }
    m_roots[0] = tiles;
    m_roots[1] = sprites;
    m_roots[2] = plain;
    for (engine::Node* root : m_roots) root->retain();
    engine::AutoreleasePool::shared().drain();
    return true;
}

void Floor::tearDown() {
    for (engine::Node*& root : m_roots) engine::releaseAndClear(root);
    engine::AutoreleasePool::shared().drain();
    engine::TextureCache::getInstance()->removeAllTextures();
    if (!m_file.empty()) unlink(m_file.c_str());
    if (!m_folder.empty()) rmdir(m_folder.c_str());
    engine::GLView::shared()->destroyContext();
}

std::unique_ptr<Floor> s_floor;
std::string s_floorError;

Floor* floorStage() {
    if (!s_floor && s_floorError.empty()) {
        s_floor = std::make_unique<Floor>();
        if (!s_floor->setUp(s_floorError) && s_floorError.empty()) s_floorError = "set-up failed";
    }
    return s_floorError.empty() ? s_floor.get() : nullptr;
}

// Frames of one kind; with state.range(0) set, every node moves by a pixel to and fro each frame.
void runFrames(benchmark::State& state, Kind kind, unsigned expectedDraws) {
    Floor* floor = floorStage();
    if (!floor) {
        state.SkipWithError(s_floorError.c_str());
        return;
    }
    const bool moving = state.range(0) != 0;
    engine::Node* root = floor->root(kind);
    const std::vector<engine::Node*>& movers = floor->movers(kind);
    // One frame first, so that a still run measures still frames only.
    glClear(GL_COLOR_BUFFER_BIT);
    root->visit();
    glFinish();
    engine::gl::resetDrawCallCount();
    float shift = 1;
    for (auto _ : state) {
        if (moving) {
            for (engine::Node* node : movers) {
                const engine::Point& p = node->getPosition();
                node->setPosition(p.x + shift, p.y);
            }
            shift = -shift;
        }
        glClear(GL_COLOR_BUFFER_BIT);
        root->visit();
        glFinish();
    }
    const unsigned draws = engine::gl::drawCallCount();
    state.counters["draws/frame"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
    if (draws != expectedDraws * state.iterations()) {
        state.SkipWithError(("draw calls per frame are not " + std::to_string(expectedDraws)).c_str());
    }
}

void BM_TileBatchFrame(benchmark::State& state) { runFrames(state, Kind::Tiles, 1); }
BENCHMARK(BM_TileBatchFrame)->ArgName("moving")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same batch drawing from its records in memory, with buffers off.
void BM_TileBatchFromMemoryFrame(benchmark::State& state) {
    widgets::TileBatchNode::setVBODisabled(true);
    runFrames(state, Kind::Tiles, 1);
    widgets::TileBatchNode::setVBODisabled(false);
}
BENCHMARK(BM_TileBatchFromMemoryFrame)->ArgName("moving")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Baseline: the engine's sprite batch, one indexed draw of 2,000 quads.
void BM_SpriteBatchFrame(benchmark::State& state) { runFrames(state, Kind::SpriteBatch, 1); }
BENCHMARK(BM_SpriteBatchFrame)->ArgName("moving")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 2,000 sprites drawing themselves: one draw call each.
void BM_PlainSpritesFrame(benchmark::State& state) { runFrames(state, Kind::PlainSprites, kCount); }
BENCHMARK(BM_PlainSpritesFrame)->ArgName("moving")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The rasteriser's per-frame memory stays with the process instead of being trimmed and faulted in again.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const int result = bench::runWithRatios(argc, argv,
                                            {{"BM_TileBatchFrame/moving:0", "BM_SpriteBatchFrame/moving:0"},
                                             {"BM_TileBatchFromMemoryFrame/moving:0", "BM_TileBatchFrame/moving:0"},
                                             {"BM_TileBatchFromMemoryFrame/moving:1", "BM_TileBatchFrame/moving:1"},
                                             {"BM_TileBatchFrame/moving:1", "BM_SpriteBatchFrame/moving:1"},
                                             {"BM_PlainSpritesFrame/moving:0", "BM_SpriteBatchFrame/moving:0"},
                                             {"BM_PlainSpritesFrame/moving:1", "BM_SpriteBatchFrame/moving:1"},
                                             {"BM_TileBatchFrame/moving:0", "BM_PlainSpritesFrame/moving:0"},
                                             {"BM_TileBatchFrame/moving:1", "BM_PlainSpritesFrame/moving:1"}});
    if (s_floor) s_floor->tearDown();
    s_floor.reset();
    if (!s_floorError.empty()) std::fprintf(stderr, "tiles_bench: %s\n", s_floorError.c_str());
    return result;
}
