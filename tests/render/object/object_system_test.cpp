// The object catalogue: layer indices per category, part loading from atlas text, the category-blind caches,
// the atlas registry and the release of what nothing holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/texture.h"
#include "object_test_support.h"
#include "render/object/vesk_object_system.h"

namespace render {
namespace {

using testing::ObjectAtlasLine;
using testing::ContentFolder;
using testing::freshCategory;
using testing::motionOf;
using testing::placed;
using testing::uniqueName;

// Runs against the one shared catalogue, which outlives a single test, so tests stay apart through
// fresh category numbers and unique part, motion and atlas names, not through a reset. A typical
// test writes a part image or motion file into the temporary content folder, asks the system for
// it by name, and then reads back quads, layer indices or frames. Layer indices belong to a
// category, while parts and motions are cached by name alone, and several tests rest on that
// difference. The atlas registry is shared too, so the tests that fill it clear it before they
// end.
class ObjectSystemTest : public ::testing::Test {
protected:
    VeskObjectSystem* system = VeskObjectSystem::sharedSystem();
    ContentFolder content;
    // Regions may reach beyond these 8 x 8 pixels, as 20 x 10 at (5, 6) does below: the expected
    // quads follow from the numbers in the atlas text alone.
    const engine::testing::Picture picture{8, 8, engine::testing::kRed};
};

TEST_F(ObjectSystemTest, LayerIndicesRunInOrderOfFirstUseAndRememberRegionAndShadow) {
    const int category = freshCategory();
    const std::string name = uniqueName("part");
    // The order of the atlas lines fixes the indices: body 0, set_region 1, shadow 2. The part has
    // to be loaded before the lookups, since looking up an unknown name would itself take an
    // index.
    content.writePart(name, picture,
                      std::vector<ObjectAtlasLine>{{"body", 130, 130, 4, 4, 0, 0},
                                             {"set_region", 130, 130, 4, 4, 0, 0},
                                             {"shadow", 130, 130, 4, 4, 0, 0}});
    ASSERT_NE(system->getVeskObjectPart(category, name), nullptr);

    EXPECT_EQ(system->getLayerSize(category), 3);
    EXPECT_EQ(system->getLayerIdx(category, "body"), 0);
    EXPECT_EQ(system->getRegionPivotLayerIndex(category), 1);
    EXPECT_EQ(system->getShadowLayerIndex(category), 2);
    // Looking up an unknown name is not a pure read: it hands out the next index, here 3, and the
    // size grows from 3 to 4.
    EXPECT_EQ(system->getLayerIdx(category, "new"), 3);
    EXPECT_EQ(system->getLayerSize(category), 4);

    const int other = freshCategory();
    // These three questions register nothing in an unused category, which is why the next name
    // still gets index 0.
    EXPECT_EQ(system->getLayerSize(other), 0);
    EXPECT_EQ(system->getRegionPivotLayerIndex(other), -1);
    EXPECT_EQ(system->getShadowLayerIndex(other), -1);
    // A plain lookup is enough to make the shadow layer known, without a part. The region layer is
    // tracked separately and stays at -1.
    EXPECT_EQ(system->getLayerIdx(other, "shadow"), 0);
    EXPECT_EQ(system->getShadowLayerIndex(other), 0);
    EXPECT_EQ(system->getRegionPivotLayerIndex(other), -1);
}

TEST_F(ObjectSystemTest, AtlasLinesBecomeQuadsInDesignSpaceWithPixelTextureCoordinates) {
    const int category = freshCategory();
    const std::string name = uniqueName("part");
    // The second line for "a" has quite different numbers, so a quad overwritten by it would fail
    // the comparison below.
    content.writePart(name, picture,
                      std::vector<ObjectAtlasLine>{{"a", 130, 140, 20, 10, 5, 6}, {"a", 0, 0, 50, 50, 0, 0}});
    VeskObjectPart* part = system->getVeskObjectPart(category, name);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->getQuads().size(), 1u);
    // Quads are keyed by layer index. Loading has already named "a", so this lookup returns the
    // existing index, and at() would throw if the quad were filed under another one.
    const LayerQuad& quad = part->getQuads().at(system->getLayerIdx(category, "a"));
    // The first line for a layer counts; x0 = x - 128, y0 = y - 128, texture in part pixels.
    const QuadVertex expected[4] = {{2, 12, 5, 6}, {22, 12, 25, 6}, {2, 22, 5, 16}, {22, 22, 25, 16}};
    // The corners run top-left, top-right, bottom-left, bottom-right. For the last one, x = 130 -
    // 128 + 20 = 22, y = 140 - 128 + 10 = 22, u = 5 + 20 = 25 and v = 6 + 10 = 16.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(quad.v[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(quad.v[i].y, expected[i].y) << i;
        EXPECT_FLOAT_EQ(quad.v[i].u, expected[i].u) << i;
        EXPECT_FLOAT_EQ(quad.v[i].v, expected[i].v) << i;
    }
}

TEST_F(ObjectSystemTest, LinesThatAreNoRegionAddNeitherQuadNorIndex) {
    struct Case {
        const char* what;
        std::string line;
        bool counts;
    };
    // In these cases width times height decides: products of 1, 0 and -1 are dropped, while 1 x 5
    // and -3 x 1 count. A line needs seven fields, and an eighth is ignored.
    const std::vector<Case> cases = {
        {"one pixel", "L,0,0,1,1,0,0", false},
        {"empty", "L,0,0,0,0,0,0", false},
        {"negative one pixel", "L,0,0,-1,1,0,0", false},
        {"one pixel wide, five high", "L,0,0,1,5,0,0", true},
        {"negative width", "L,0,0,-3,1,0,0", true},
        {"six fields", "L,0,0,5,5,0", false},
        {"name only", "L", false},
        {"empty line", "", false},
        {"extra field", "L,0,0,5,5,0,0,9", true},
    };
    // A fresh category per case lets the sizes be compared as absolute numbers: "first" always
    // takes index 0, and an accepted "L" makes the size 2.
    for (const Case& c : cases) {
        const int category = freshCategory();
        const std::string name = uniqueName("part");
        // A valid line first, so the text is read at all, and a trailing newline (an empty last line).
        content.writePart(name, picture, "first,128,128,4,4,0,0\n" + c.line + "\n");
        VeskObjectPart* part = system->getVeskObjectPart(category, name);
        ASSERT_NE(part, nullptr) << c.what;
        EXPECT_EQ(part->getQuads().size(), c.counts ? 2u : 1u) << c.what;
        EXPECT_EQ(system->getLayerSize(category), c.counts ? 2 : 1) << c.what;
    }
}

TEST_F(ObjectSystemTest, PartsAreCachedByNameWhicheverCategoryAsks) {
    const int first = freshCategory(), second = freshCategory();
    const std::string name = uniqueName("part");
    // Two names taken in advance push "z" to index 2 in the first category; in the second it would
    // have been 0, so the quad's key shows which category resolved it.
    system->getLayerIdx(first, "x");
    system->getLayerIdx(first, "y");
    content.writePart(name, picture, std::vector<ObjectAtlasLine>{{"z", 130, 130, 4, 4, 0, 0}});

    VeskObjectPart* part = system->getVeskObjectPart(first, name);
    ASSERT_NE(part, nullptr);
    // The cached part is returned without reading the atlas text again. Its quad keys therefore
    // only make sense with the indices of the category that loaded it first.
    EXPECT_EQ(system->getVeskObjectPart(second, name), part);
    // Keyed by the first category's index of "z"; the second category has learnt nothing.
    EXPECT_EQ(part->getQuads().count(2), 1u);
    EXPECT_EQ(system->getLayerSize(second), 0);
}

TEST_F(ObjectSystemTest, MissingPartIsNotCachedSoALaterRequestLoadsIt) {
    const int category = freshCategory();
    const std::string name = uniqueName("late");
    // The failed request must leave nothing behind under this name, or the same request after the
    // file is written would still give null.
    EXPECT_EQ(system->getVeskObjectPart(category, name), nullptr);
    content.writePart(name, picture, std::vector<ObjectAtlasLine>{{"a", 130, 130, 4, 4, 0, 0}});
    EXPECT_NE(system->getVeskObjectPart(category, name), nullptr);
}

TEST_F(ObjectSystemTest, MotionsResolveNamesInTheirCategoryAndAreCachedByNameOnly) {
    const int first = freshCategory(), second = freshCategory();
    const std::string name = uniqueName("motion");
    system->getLayerIdx(first, "known");
    // "fresh" stands in both frames but takes only one index, so the category ends with two
    // layers: known 0 and fresh 1.
    content.writeMotion(name, motionOf({{placed("known"), placed("fresh")}, {placed("fresh")}}));

    MotionInfo* motion = system->getDanceInfo(first, name);
    ASSERT_NE(motion, nullptr);
    ASSERT_EQ(motion->frameCount(), 2u);
    ASSERT_EQ(motion->frames()[0].size(), 2u);
    EXPECT_EQ(motion->frames()[0][0].layer, 0);
    // A layer no part has yet gets the next index of the category.
    EXPECT_EQ(motion->frames()[0][1].layer, 1);
    EXPECT_EQ(system->getLayerSize(first), 2);

    EXPECT_EQ(system->getDanceInfo(second, name), motion);
    EXPECT_EQ(system->getLayerSize(second), 0);
}

TEST_F(ObjectSystemTest, MissingMotionIsNullAndNotCached) {
    const int category = freshCategory();
    const std::string name = uniqueName("motion");
    EXPECT_EQ(system->getDanceInfo(category, name), nullptr);
    content.writeMotion(name, motionOf({{placed("a")}}));
    MotionInfo* motion = system->getDanceInfo(category, name);
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->frameCount(), 1u);
}

TEST_F(ObjectSystemTest, SecondRegistrationOfAPartsStringIsIgnored) {
    const std::string parts = uniqueName("parts");
    // Each texture starts with the one reference its Owned holder gives back at the end, so a
    // count of 2 below means that the registry holds one as well.
    engine::testing::Owned<engine::Texture2D> first(new engine::Texture2D());
    engine::testing::Owned<engine::Texture2D> second(new engine::Texture2D());
    auto firstList = std::make_shared<const UVList>(3);

    EXPECT_TRUE(system->setVeskObjectAtlas(parts, first.get(), firstList));
    EXPECT_FALSE(system->setVeskObjectAtlas(parts, second.get(), std::make_shared<const UVList>(1)));
    // A null texture is refused even under a name that is still free.
    EXPECT_FALSE(system->setVeskObjectAtlas(uniqueName("parts"), nullptr, firstList));
    EXPECT_EQ(first->referenceCount(), 2u);
    // A refused registration takes no reference on the texture it was offered.
    EXPECT_EQ(second->referenceCount(), 1u);

    const VeskObjectAtlas found = system->getVeskObjectAtlas(parts);
    EXPECT_EQ(found.texture, first.get());
    EXPECT_EQ(found.uvList, firstList);
    // An unknown parts string gives an atlas with a null texture, which is how a caller recognises
    // a miss.
    EXPECT_EQ(system->getVeskObjectAtlas(uniqueName("parts")).texture, nullptr);

    system->clearVeskObjectAtlas();
    EXPECT_EQ(first->referenceCount(), 1u);
    EXPECT_EQ(system->atlasCount(), 0u);
}

TEST_F(ObjectSystemTest, RemoveUnusedPartsDropsOnlyWhatNothingElseHolds) {
    const int category = freshCategory();
    const std::string heldPart = uniqueName("held"), loosePart = uniqueName("loose");
    const std::string heldMotion = uniqueName("held"), looseMotion = uniqueName("loose");
    const std::vector<ObjectAtlasLine> oneLayer{{"a", 130, 130, 4, 4, 0, 0}};
    const std::vector<ObjectAtlasLine> twoLayers{{"a", 130, 130, 4, 4, 0, 0}, {"b", 130, 130, 4, 4, 0, 0}};
    content.writePart(heldPart, picture, oneLayer);
    content.writePart(loosePart, picture, oneLayer);
    content.writeMotion(heldMotion, motionOf({{placed("a")}}));
    content.writeMotion(looseMotion, motionOf({{placed("a")}}));

    VeskObjectPart* part = system->getVeskObjectPart(category, heldPart);
    ASSERT_NE(system->getVeskObjectPart(category, loosePart), nullptr);
    MotionInfo* motion = system->getDanceInfo(category, heldMotion);
    ASSERT_NE(system->getDanceInfo(category, looseMotion), nullptr);
    // These extra references make the two entries count as held; the loose ones are left with the
    // cache alone.
    part->retain();
    motion->retain();

    const std::string heldAtlas = uniqueName("atlas"), looseAtlas = uniqueName("atlas");
    engine::testing::Owned<engine::Texture2D> heldTexture(new engine::Texture2D());
    engine::Texture2D* looseTexture = new engine::Texture2D();
    system->setVeskObjectAtlas(heldAtlas, heldTexture.get(), std::make_shared<const UVList>());
    system->setVeskObjectAtlas(looseAtlas, looseTexture, std::make_shared<const UVList>());
    looseTexture->release();  // the registry's reference is the only one now

    // The files change; only dropped entries are read again.
    content.writePart(heldPart, picture, twoLayers);
    content.writePart(loosePart, picture, twoLayers);
    content.writeMotion(heldMotion, motionOf({{placed("a")}, {placed("a")}}));
    content.writeMotion(looseMotion, motionOf({{placed("a")}, {placed("a")}}));
    system->removeUnusedParts();

    EXPECT_EQ(system->getVeskObjectPart(category, heldPart), part);
    EXPECT_EQ(part->getQuads().size(), 1u);
    EXPECT_EQ(system->getVeskObjectPart(category, loosePart)->getQuads().size(), 2u);
    EXPECT_EQ(system->getDanceInfo(category, heldMotion), motion);
    EXPECT_EQ(motion->frameCount(), 1u);
    EXPECT_EQ(system->getDanceInfo(category, looseMotion)->frameCount(), 2u);
    EXPECT_EQ(system->getVeskObjectAtlas(heldAtlas).texture, heldTexture.get());
    // Compared by name only: looseTexture must not be used after the removal, because the registry
    // held its last reference.
    EXPECT_EQ(system->getVeskObjectAtlas(looseAtlas).texture, nullptr);

    // Gives back the test's own references, and empties the registry so that heldTexture does not
    // stay registered for later tests.
    part->release();
    motion->release();
    system->clearVeskObjectAtlas();
}

}  // namespace
}  // namespace render
