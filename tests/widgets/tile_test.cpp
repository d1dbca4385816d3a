// Tiles and tile batches: the vertex template, flips, colour and the dirty flag; placement in the parent's
// space; the batch's records (growth, insertion, removal, reordering, a growth that fails); and read-backs of
// a floor drawn from one batch in one draw call, equal to the tiles drawn one by one, also after a lost GL
// context and with buffers off.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/gl.h"
#include "engine/gl_test_fixture.h"
#include "engine/gl_view.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "widgets/tile.h"
#include "widgets/tile_batch_node.h"

namespace widgets {
namespace {

using namespace engine::testing;
using engine::Color3B;
using engine::Color4B;
using engine::Point;

constexpr int kViewWidth = 256, kViewHeight = 128;
constexpr int kTextureSize = 128;

// Triangle k of the diamond (positions in tile space) and the region of the tile texture it shows (texels,
// rows from the top), from the vertex table of tiles.
struct Triangle {
    Point a, b, c;
};
const Triangle kTileTriangles[3] = {
    {{48, 0}, {48, 48}, {0, 24}},
    {{48, 24}, {48, 0}, {96, 24}},
    {{48, 24}, {96, 24}, {48, 48}},
};
const Triangle kTextureRegions[3] = {
    {{102, 100}, {102, 4}, {6, 52}},
    {{2, 2}, {2, 50}, {98, 2}},
    {{2, 102}, {98, 102}, {2, 54}},
};
const Color4B kRegionColours[3] = {kRed, kGreen, kBlue};
const Color4B kOutside(255, 0, 255, 255);

// Smallest signed distance of p to the triangle's edges: positive inside, negative outside.
float insideBy(const Triangle& t, const Point& p) {
    const Point corners[3] = {t.a, t.b, t.c};
    const float area = (t.b.x - t.a.x) * (t.c.y - t.a.y) - (t.b.y - t.a.y) * (t.c.x - t.a.x);
    float least = 1e9f;
    for (int i = 0; i < 3; ++i) {
        const Point& from = corners[i];
        const Point& to = corners[(i + 1) % 3];
        const float dx = to.x - from.x, dy = to.y - from.y;
        const float cross = dx * (p.y - from.y) - dy * (p.x - from.x);
        const float distance = (area > 0 ? cross : -cross) / std::sqrt(dx * dx + dy * dy);
        least = std::min(least, distance);
    }
    return least;
}

// 128 x 128: each triangle's region (and 1.5 texels around it, so filtering never reaches another colour)
// in its own colour, magenta elsewhere.
Picture tilePicture() {
    Picture picture(kTextureSize, kTextureSize, kOutside);
    for (int y = 0; y < kTextureSize; ++y) {
        for (int x = 0; x < kTextureSize; ++x) {
            const Point centre(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            for (int k = 0; k < 3; ++k) {
                if (insideBy(kTextureRegions[k], centre) > -1.5f) picture.at(x, y) = kRegionColours[k];
            }
        }
    }
    return picture;
}

// Where a tile lands on screen: its bottom-left corner, and its flips.
struct Placement {
    float left, bottom;
    bool flipX = false, flipY = false;
};

// The expected colour of pixel (x, y) for the placements drawn in order: the colour of the last triangle
// that covers it, the background where none does. False for a pixel within a pixel of an edge: not checked.
bool expectedColour(const std::vector<Placement>& placements, int x, int y, Color4B& colour) {
    colour = kBackground;
    for (const Placement& placement : placements) {
        Point p(static_cast<float>(x) + 0.5f - placement.left, static_cast<float>(y) + 0.5f - placement.bottom);
        if (placement.flipX) p.x = Tile::kWidth - p.x;
        if (placement.flipY) p.y = Tile::kHeight - p.y;
        for (int k = 0; k < 3; ++k) {
            const float inside = insideBy(kTileTriangles[k], p);
            if (std::fabs(inside) <= 1.0f) return false;
            if (inside > 0) colour = kRegionColours[k];
        }
    }
    return true;
}

void expectFloor(const std::vector<Color4B>& frame, const std::vector<Placement>& placements) {
    int mismatches = 0, checked = 0;
    for (int y = 0; y < kViewHeight && mismatches < 5; ++y) {
        for (int x = 0; x < kViewWidth && mismatches < 5; ++x) {
            Color4B want;
            if (!expectedColour(placements, x, y, want)) continue;
            ++checked;
            const Color4B got = frame[static_cast<size_t>(y) * kViewWidth + x];
            if (!near(got, want, 2)) {
                ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << describe(got) << ", expected " << describe(want);
                ++mismatches;
            }
        }
    }
    EXPECT_GT(checked, kViewWidth * kViewHeight / 2);
}

class TileTest : public GLTest {
protected:
    void SetUp() override {
        SetUpContext(kViewWidth, kViewHeight);
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        Owned<engine::Image> image(makeImage(tilePicture()));
        m_file = m_folder.file("tile.png");
        ASSERT_TRUE(image->saveToFile(m_file));
    }
    void TearDown() override {
        TileBatchNode::setVBODisabled(false);
        GLTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    Tile* tile() {
        Tile* made = Tile::tileWithFile(m_file);
        EXPECT_NE(made, nullptr);
        return made;
    }
    TileBatchNode* batch() {
        TileBatchNode* made = TileBatchNode::batchNodeWithFile(m_file);
        EXPECT_NE(made, nullptr);
        return made;
    }
    // Tiles anchored at their bottom middle: the position of a placement.
    static Point positionOf(const Placement& placement) { return Point(placement.left + 48, placement.bottom); }

    std::vector<Color4B> render(engine::Node* node) {
        clear();
        node->visit();
        return readFramebuffer(kViewWidth, kViewHeight);
    }

    TempFolder m_folder;
    std::string m_file;
};

// A small floor: two rows of diamonds that touch at their corners, one mirrored, and one half-covered by a
// tile drawn after it.
const std::vector<Placement> kFloor = {
    {8, 8}, {104, 8}, {56, 32, true, false}, {152, 32, false, true}, {40, 70}, {72, 76},
};

TEST_F(TileTest, TheTemplateFlipsAndColours) {
    Tile* t = tile();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getContentSize(), engine::Size(96, 48));
    EXPECT_EQ(t->getAnchorPoint(), Point(0.5f, 0));
    EXPECT_FALSE(t->isOpacityModifyRGB());
    struct Case {
        const char* name;
        bool flipX, flipY;
        int vertex;
        float x, y;
    };
    const Case cases[] = {
        {"unflipped vertex 2", false, false, 2, 0, 24},
        {"unflipped vertex 5", false, false, 5, 96, 24},
        {"flip x: vertex 2", true, false, 2, 96, 24},
        {"flip x: vertex 5", true, false, 5, 0, 24},
        {"flip y: vertex 0", false, true, 0, 48, 48},
        {"flip y: vertex 1", false, true, 1, 48, 0},
        {"both: vertex 2", true, true, 2, 96, 24},
        {"both: vertex 4", true, true, 4, 48, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t->setFlipX(c.flipX);
        t->setFlipY(c.flipY);
        EXPECT_EQ(t->isFlipX(), c.flipX);
        EXPECT_EQ(t->isFlipY(), c.flipY);
        const engine::V2F_C4B_T2F& v = t->getVertices()[static_cast<size_t>(c.vertex)];
        EXPECT_FLOAT_EQ(v.vertices.x, c.x);
        EXPECT_FLOAT_EQ(v.vertices.y, c.y);
        // Texture coordinates never move with a flip.
        for (size_t i = 0; i < Tile::kVertexCount; ++i) {
            EXPECT_FLOAT_EQ(t->getVertices()[i].texCoords.u, Tile::vertexTemplate()[i].texCoords.u);
            EXPECT_FLOAT_EQ(t->getVertices()[i].texCoords.v, Tile::vertexTemplate()[i].texCoords.v);
        }
    }
    // Flipping twice gives the template back.
    t->setFlipX(false);
    t->setFlipY(false);
    for (size_t i = 0; i < Tile::kVertexCount; ++i) {
        EXPECT_FLOAT_EQ(t->getVertices()[i].vertices.x, Tile::vertexTemplate()[i].vertices.x);
        EXPECT_FLOAT_EQ(t->getVertices()[i].vertices.y, Tile::vertexTemplate()[i].vertices.y);
    }
    // Colour and opacity are independent of each other.
    t->setColor(Color3B(200, 100, 50));
    t->setOpacity(128);
    EXPECT_EQ(t->getColor(), Color3B(200, 100, 50));
    EXPECT_EQ(t->getOpacity(), 128);
    t->setOpacityModifyRGB(true);
    EXPECT_FALSE(t->isOpacityModifyRGB());
    for (const engine::V2F_C4B_T2F& v : t->getVertices()) EXPECT_EQ(v.colors, Color4B(200, 100, 50, 128));
}

TEST_F(TileTest, EveryChangeThatMovesRecoloursFlipsOrHidesMarksTheTileDirty) {
    const std::vector<std::pair<const char*, std::function<void(Tile*)>>> changes = {
        {"position", [](Tile* t) { t->setPosition(3, 4); }},
        {"rotation", [](Tile* t) { t->setRotation(10); }},
        {"skew x", [](Tile* t) { t->setSkewX(5); }},
        {"skew y", [](Tile* t) { t->setSkewY(5); }},
        {"scale", [](Tile* t) { t->setScale(2); }},
        {"scale x", [](Tile* t) { t->setScaleX(2); }},
        {"scale y", [](Tile* t) { t->setScaleY(2); }},
        {"anchor point", [](Tile* t) { t->setAnchorPoint(Point(0, 0)); }},
        {"content size", [](Tile* t) { t->setContentSize(engine::Size(50, 50)); }},
        {"visibility", [](Tile* t) { t->setVisible(false); }},
        {"colour", [](Tile* t) { t->setColor(Color3B(1, 2, 3)); }},
        {"opacity", [](Tile* t) { t->setOpacity(7); }},
        {"flip x", [](Tile* t) { t->setFlipX(true); }},
        {"flip y", [](Tile* t) { t->setFlipY(true); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        Tile* t = tile();
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isDirty());
        t->updateTransform();
        EXPECT_FALSE(t->isDirty());
        change.second(t);
        EXPECT_TRUE(t->isDirty());
    }
    // An unchanged flip changes nothing.
    Tile* t = tile();
    ASSERT_NE(t, nullptr);
    t->updateTransform();
    t->setFlipX(false);
    EXPECT_FALSE(t->isDirty());
}

TEST_F(TileTest, PlacementInTheParentsSpace) {
    struct Case {
        const char* name;
        std::function<void(Tile*)> place;
        int vertex;
        float x, y;
    };
    const float tan30 = std::tan(30 * 0.01745329252f);
    const Case cases[] = {
        // Anchored at its bottom middle: vertex 2 (0, 24) lands at position - (48, 0) + (0, 24).
        {"position", [](Tile* t) { t->setPosition(100, 10); }, 2, 52, 34},
        // Clockwise by 90 degrees: (x, y) - anchor = (-48, 24) turns to (24, 48).
        {"rotation", [](Tile* t) { t->setPosition(100, 10); t->setRotation(90); }, 2, 124, 58},
        {"scale x and y", [](Tile* t) { t->setPosition(100, 10); t->setScaleX(2); t->setScaleY(0.5f); }, 5, 196, 22},
        // The skew comes first: (48, 24) - anchor = (0, 24) skewed by 30 degrees in x is (24 tan 30, 24), then
        // scaled by 2 in y.
        {"skew x then scale", [](Tile* t) { t->setSkewX(30); t->setScaleY(2); }, 3, 24 * tan30, 48},
        {"anchor (0, 0)", [](Tile* t) { t->setAnchorPoint(Point(0, 0)); t->setPosition(5, 6); }, 5, 101, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileBatchNode* b = batch();
        Tile* t = tile();
        ASSERT_NE(b, nullptr);
        ASSERT_NE(t, nullptr);
        b->addChild(t);
        c.place(t);
        t->updateTransform();
        const engine::V2F_C4B_T2F& v = b->getRecords()[c.vertex];
        EXPECT_NEAR(v.vertices.x, c.x, 1e-3);
        EXPECT_NEAR(v.vertices.y, c.y, 1e-3);
        // The same transform draws a tile that renders itself.
        const Point self = t->nodeToParentTransform().apply(
            Point(t->getVertices()[static_cast<size_t>(c.vertex)].vertices.x,
                  t->getVertices()[static_cast<size_t>(c.vertex)].vertices.y));
        EXPECT_NEAR(self.x, c.x, 1e-3);
        EXPECT_NEAR(self.y, c.y, 1e-3);
    }
    // Hidden: every position at (0, 0), colours and texture coordinates kept.
    TileBatchNode* b = batch();
    Tile* t = tile();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(t, nullptr);
    b->addChild(t);
    t->setPosition(100, 10);
    t->setOpacity(9);
    t->setVisible(false);
    t->updateTransform();
    for (size_t i = 0; i < Tile::kVertexCount; ++i) {
        const engine::V2F_C4B_T2F& v = b->getRecords()[i];
        EXPECT_EQ(v.vertices.x, 0);
        EXPECT_EQ(v.vertices.y, 0);
        EXPECT_EQ(v.colors.a, 9);
        EXPECT_FLOAT_EQ(v.texCoords.u, Tile::vertexTemplate()[i].texCoords.u);
    }
}

TEST_F(TileTest, RecordsFollowTheChildList) {
    // Atlas indices of the batch's tiles, in child order, after each step.
    struct Step {
        const char* name;
        std::function<void(TileBatchNode*, std::vector<Tile*>&)> apply;
        std::vector<int> order;  // the tiles (by number) in child order
        size_t count;
    };
    const Step steps[] = {
        {"three tiles", [](TileBatchNode*, std::vector<Tile*>&) {}, {0, 1, 2}, 3},
        {"a tile below them goes first and moves them up",
         [](TileBatchNode* b, std::vector<Tile*>& t) { b->addChild(t[3], -1); }, {3, 0, 1, 2}, 4},
        {"removing the second moves the later ones down",
         [](TileBatchNode* b, std::vector<Tile*>& t) { b->removeChild(t[0], true); }, {3, 1, 2}, 3},
        {"removing by position", [](TileBatchNode* b, std::vector<Tile*>&) { b->removeChildAtIndex(0, true); },
         {1, 2}, 2},
        {"a position outside the list", [](TileBatchNode* b, std::vector<Tile*>&) { b->removeChildAtIndex(5, true); },
         {1, 2}, 2},
        {"reordering to the front", [](TileBatchNode* b, std::vector<Tile*>& t) { b->reorderChild(t[2], -3); },
         {2, 1}, 2},
        {"reordering to the same z changes nothing",
         [](TileBatchNode* b, std::vector<Tile*>& t) { b->reorderChild(t[2], -3); }, {2, 1}, 2},
        {"setZOrder on a tile goes through the batch", [](TileBatchNode*, std::vector<Tile*>& t) { t[2]->setZOrder(4); },
         {1, 2}, 2},
        {"a tile again", [](TileBatchNode* b, std::vector<Tile*>& t) { b->addChild(t[0], 1); }, {1, 0, 2}, 3},
    };
    TileBatchNode* b = batch();
    ASSERT_NE(b, nullptr);
    std::vector<Tile*> tiles;
    for (int i = 0; i < 4; ++i) {
        tiles.push_back(tile());
        ASSERT_NE(tiles.back(), nullptr);
        tiles.back()->retain();
        tiles.back()->setPosition(static_cast<float>(10 * i), 0);
    }
    for (int i = 0; i < 3; ++i) b->addChild(tiles[static_cast<size_t>(i)]);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply(b, tiles);
        ASSERT_EQ(b->getChildrenCount(), step.order.size());
        EXPECT_EQ(b->getCount(), step.count);
        b->draw();
        for (size_t i = 0; i < step.order.size(); ++i) {
            Tile* t = tiles[static_cast<size_t>(step.order[i])];
            EXPECT_EQ(b->getChildren()[i], t);
            EXPECT_EQ(t->getAtlasIndex(), static_cast<int>(i));
            EXPECT_EQ(t->getBatchNode(), b);
            // The record holds that tile: vertex 2 sits at its x.
            EXPECT_FLOAT_EQ(b->getRecords()[i * Tile::kVertexCount + 2].vertices.x, 10.0f * step.order[i] - 48);
        }
    }
    // Tiles out of the batch draw themselves.
    EXPECT_EQ(tiles[3]->getBatchNode(), nullptr);
    b->removeAllChildrenWithCleanup(true);
    EXPECT_EQ(b->getCount(), 0u);
    for (Tile* t : tiles) {
        EXPECT_EQ(t->getBatchNode(), nullptr);
        t->release();
    }
}

TEST_F(TileTest, CapacityGrowsByAThird) {
    TileBatchNode* b = batch();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getCapacity(), 0u);
    std::vector<size_t> capacities;
    for (int i = 0; i < 10; ++i) {
        b->addChild(tile());
        if (capacities.empty() || capacities.back() != b->getCapacity()) capacities.push_back(b->getCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 6, 9, 13}));
    EXPECT_EQ(b->getCount(), 10u);
}

// Succeeds for the first `s_allowed` calls, then fails.
int s_allowed = 0;
void* limitedReallocate(void* block, size_t bytes) {
    if (s_allowed <= 0) return nullptr;
    --s_allowed;
    return std::realloc(block, bytes);
}

TEST_F(TileTest, ATileThatFindsNoRoomIsNotAddedAndTheOthersStay) {
    LogRecorder log;
    TileBatchNode* b = batch();
    ASSERT_NE(b, nullptr);
    s_allowed = 3;  // capacities 1, 2 and 4
    const TileBatchNode::Reallocate previous = TileBatchNode::setReallocate(limitedReallocate);
    std::vector<Placement> placed;
    Tile* refused = nullptr;
    for (int i = 0; i < 5; ++i) {
        Tile* t = tile();
        ASSERT_NE(t, nullptr);
        const Placement placement{static_cast<float>(8 + 60 * (i % 4)), static_cast<float>(8 + 60 * (i / 4))};
        t->setPosition(positionOf(placement));
        b->addChild(t);
        if (i < 4) {
            placed.push_back(placement);
        } else {
            refused = t;
            refused->retain();
        }
    }
    EXPECT_FALSE(b->increaseCapacity());
    TileBatchNode::setReallocate(previous);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(log.contains("TileBatchNode: no room for another tile")) << log.joined();
    EXPECT_EQ(refused->getParent(), nullptr);
    EXPECT_EQ(refused->getBatchNode(), nullptr);
    EXPECT_EQ(b->getChildrenCount(), 4u);
    EXPECT_EQ(b->getCount(), 4u);
    EXPECT_EQ(b->getCapacity(), 4u);
    expectFloor(render(b), {placed[0], placed[1], placed[2], placed[3]});
    refused->release();
    // With memory again, the batch grows on.
    b->addChild(tile());
    EXPECT_EQ(b->getCount(), 5u);
    EXPECT_EQ(b->getCapacity(), 6u);
}

TEST_F(TileTest, BadChildrenAndTexturesAreRefused) {
    LogRecorder log;
    EXPECT_EQ(Tile::tileWithFile(m_folder.file("missing.png")), nullptr);
    EXPECT_EQ(Tile::tileWithFile(""), nullptr);
    EXPECT_EQ(TileBatchNode::batchNodeWithFile(m_folder.file("missing.png")), nullptr);
    EXPECT_TRUE(log.contains("TileBatchNode: cannot load the texture")) << log.joined();
    TileBatchNode* b = batch();
    ASSERT_NE(b, nullptr);
    b->addChild(engine::Node::create());
    b->addChild(nullptr);
    EXPECT_TRUE(log.contains("TileBatchNode: only tiles can be children of a tile batch")) << log.joined();
    EXPECT_EQ(b->getChildrenCount(), 0u);
    // A batch made without a texture draws nothing until it has one.
    TileBatchNode* bare = TileBatchNode::create();
    bare->addChild(tile());
    engine::gl::resetDrawCallCount();
    bare->visit();
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
    EXPECT_FALSE(bare->initWithTexture(nullptr));
    ASSERT_TRUE(bare->initWithTexture(b->getTexture()));
    EXPECT_EQ(bare->getChildrenCount(), 0u);
    EXPECT_EQ(bare->getCount(), 0u);
}

TEST_F(TileTest, TilesOutliveTheirBatch) {
    Tile* t = tile();
    ASSERT_NE(t, nullptr);
    t->retain();
    {
        TileBatchNode* b = new TileBatchNode();
        ASSERT_TRUE(b->initWithFile(m_file));
        b->addChild(t);
        // A tile pointed at a batch it is no child of, by a script.
        Tile* stray = tile();
        stray->retain();
        stray->useBatchNode(b);
        EXPECT_TRUE(TileBatchNode::isLive(b));
        b->release();
        EXPECT_FALSE(TileBatchNode::isLive(b));
        EXPECT_EQ(t->getBatchNode(), nullptr);
        EXPECT_EQ(t->getParent(), nullptr);
        // Its pointer is never followed once the batch is gone.
        stray->setPosition(1, 1);
        stray->updateTransform();
        stray->release();
    }
    t->setPosition(positionOf(kFloor[0]));
    expectFloor(render(t), {kFloor[0]});
    t->release();
}

class TileFloorTest : public TileTest {
protected:
    // The floor's tiles in one batch (children in drawing order).
    TileBatchNode* floor(const std::vector<Placement>& placements) {
        TileBatchNode* b = batch();
        for (size_t i = 0; b && i < placements.size(); ++i) {
            Tile* t = tile();
            if (!t) return nullptr;
            t->setPosition(positionOf(placements[i]));
            t->setFlipX(placements[i].flipX);
            t->setFlipY(placements[i].flipY);
            b->addChild(t, static_cast<int>(i));
        }
        return b;
    }
    // Draws the batch and checks the frame, drawn in one call.
    std::vector<Color4B> expectOneDraw(TileBatchNode* b, const std::vector<Placement>& placements) {
        engine::gl::resetDrawCallCount();
        const std::vector<Color4B> frame = render(b);
        EXPECT_EQ(engine::gl::drawCallCount(), 1u);
        expectFloor(frame, placements);
        return frame;
    }
};

TEST_F(TileFloorTest, AFloorFromOneBatchIsOneDrawCallAndLooksLikeItsTilesDrawnOneByOne) {
    TileBatchNode* b = floor(kFloor);
    ASSERT_NE(b, nullptr);
    const std::vector<Color4B> batched = expectOneDraw(b, kFloor);
    EXPECT_FALSE(b->isDirty());
    EXPECT_NE(b->getBufferName(), 0u);

    // The same tiles drawn by themselves: one call each, the same pixels.
    engine::Node* loose = engine::Node::create();
    for (size_t i = 0; i < kFloor.size(); ++i) {
        Tile* t = tile();
        ASSERT_NE(t, nullptr);
        t->setPosition(positionOf(kFloor[i]));
        t->setFlipX(kFloor[i].flipX);
        t->setFlipY(kFloor[i].flipY);
        loose->addChild(t, static_cast<int>(i));
    }
    engine::gl::resetDrawCallCount();
    EXPECT_EQ(render(loose), batched);
    EXPECT_EQ(engine::gl::drawCallCount(), kFloor.size());

    // From memory instead of the buffer: the same again.
    TileBatchNode::setVBODisabled(true);
    engine::gl::resetDrawCallCount();
    EXPECT_EQ(render(b), batched);
    EXPECT_EQ(engine::gl::drawCallCount(), 1u);
}

TEST_F(TileFloorTest, ChangesReachTheBufferAndAHiddenTileDrawsNothing) {
    TileBatchNode* b = floor(kFloor);
    ASSERT_NE(b, nullptr);
    expectOneDraw(b, kFloor);
    // Nothing changed: nothing to upload.
    b->visit();
    EXPECT_FALSE(b->isDirty());

    Tile* hidden = static_cast<Tile*>(b->getChildren()[2]);
    hidden->setVisible(false);
    std::vector<Placement> shown = kFloor;
    shown.erase(shown.begin() + 2);
    expectOneDraw(b, shown);

    // Moved, and mirrored back: the batch follows.
    Tile* moved = static_cast<Tile*>(b->getChildren()[0]);
    Placement there{120, 60};
    moved->setPosition(positionOf(there));
    hidden->setVisible(true);
    hidden->setFlipX(false);
    std::vector<Placement> now = kFloor;
    now[0] = there;
    now[2].flipX = false;
    // Drawn in child order: the moved tile still goes first.
    expectOneDraw(b, now);

    // An invisible batch draws nothing; an emptied one neither.
    b->setVisible(false);
    engine::gl::resetDrawCallCount();
    expectFloor(render(b), {});
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
    b->setVisible(true);
    b->removeAllChildrenWithCleanup(true);
    EXPECT_EQ(b->getCount(), 0u);
    engine::gl::resetDrawCallCount();
    expectFloor(render(b), {});
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
}

TEST_F(TileFloorTest, AfterALostContextEveryBatchUploadsAgainAndDrawsTheSame) {
    TileBatchNode* first = floor(kFloor);
    const std::vector<Placement> second = {{20, 20}, {140, 40, true, true}};
    TileBatchNode* other = floor(second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    const std::vector<Color4B> before = expectOneDraw(first, kFloor);
    expectOneDraw(other, second);
    const GLuint oldName = first->getBufferName();
    ASSERT_NE(oldName, 0u);

    struct Case {
        const char* name;
        bool markDirty;  // as the surface-created path does
    };
    for (const Case& c : {Case{"marked dirty", true}, Case{"not marked", false}}) {
        SCOPED_TRACE(c.name);
        engine::GLView::shared()->destroyContext();
        SetUpContext(kViewWidth, kViewHeight);
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        // The new context gives out the old numbers again: a buffer of someone else's holds one now.
        GLuint decoy = 0;
        glGenBuffers(1, &decoy);
        glBindBuffer(GL_ARRAY_BUFFER, decoy);
        const char bytes[4] = {1, 2, 3, 4};
        glBufferData(GL_ARRAY_BUFFER, sizeof bytes, bytes, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        engine::TextureCache::getInstance()->reloadAllTextures();
        EXPECT_EQ(first->getBufferName(), 0u);  // the old name belongs to the lost context
        if (c.markDirty) {
            TileBatchNode::setAllVBODirty();
            EXPECT_TRUE(first->isDirty());
            EXPECT_TRUE(other->isDirty());
        }
        EXPECT_EQ(render(first), before);
        expectOneDraw(first, kFloor);
        expectOneDraw(other, second);
        EXPECT_FALSE(first->isDirty());
        EXPECT_NE(first->getBufferName(), decoy);
        EXPECT_NE(other->getBufferName(), decoy);
        // The decoy was neither used nor deleted.
        EXPECT_TRUE(glIsBuffer(decoy));
        glBindBuffer(GL_ARRAY_BUFFER, decoy);
        GLint size = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(size, 4);
        glDeleteBuffers(1, &decoy);
    }
    // A batch made in the new context may get a number a batch had in the lost one: buffers stay on.
    LogRecorder log;
    TileBatchNode* late = floor(second);
    ASSERT_NE(late, nullptr);
    expectOneDraw(late, second);
    EXPECT_FALSE(TileBatchNode::isVBODisabled());
    EXPECT_FALSE(log.contains("vbo disabled")) << log.joined();
}

}  // namespace
}  // namespace widgets
