// The simple-object catalogue: the one layer-index space with its region and shadow layers, packed images read
// with and without variants, the parts map and its validation, motions, and the release of what nothing holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "object_test_support.h"
#include "render/object/vesk_simple_object_system.h"

namespace render {
namespace {

using engine::testing::LogRecorder;
using engine::testing::Picture;
using testing::ObjectAtlasLine;
using testing::motionOf;
using testing::partsMapChunk;
using testing::placed;
using testing::uniqueName;

// Checks a catalogue with a single layer-index space that all images and motions share and that
// lives as long as the process. Tests built on the fixture write an image with atlas lines and
// perhaps a parts map, load it through the system, and compare its layers, quads and part images.
// An image index combines a layer index with a variant, using the total parts count set before
// each test. Because loads are cached by name, tests draw unique names and measure layer counts as
// differences. A second, plain suite hands parts maps straight to an info object, without the GL
// context or the catalogue.
class SimpleObjectCatalogueTest : public testing::ObjectGLTest {
protected:
    void SetUp() override {
        ObjectGLTest::SetUp();
        // Variants run from 0 to 9, and an image index is layer * 10 + variant, so layer 4 with
        // variant 3 is 43. The expected values in the tests below rely on this 10.
        system->setTotalPartsCount(10);
    }

    // A new 48 x 20 image of the atlas lines (and parts map, when not empty); returns its name.
    std::string image(const std::vector<ObjectAtlasLine>& lines, const std::string& partsMap = "") {
        const std::string name = uniqueName("image");
        std::vector<tools::PngTextChunk> chunks;
        if (!partsMap.empty()) chunks.push_back(partsMapChunk(partsMap));
        content.writePart(name, Picture(48, 20, engine::testing::kRed), lines, chunks);
        return name;
    }

    VeskSimpleObjectSystem* system = VeskSimpleObjectSystem::getInstance();
};

// Runs first in this executable: the layer space lives for the process, so this holds only while no test
// before has named those layers (always so when ctest runs each test in a process of its own).
TEST_F(SimpleObjectCatalogueTest, RegionAndShadowAreMinusOneUntilTheirNamesAreSeen) {
    if (system->getLayerCount() != 0) GTEST_SKIP() << "the layer space was used before this test";
    EXPECT_EQ(system->getRegionPivotLayerIndex(), -1);
    EXPECT_EQ(system->getShadowLayerIndex(), -1);
    EXPECT_EQ(system->getLayerIdx("body"), 0);
    EXPECT_EQ(system->getLayerIdx("shadow"), 1);
    // Two layers exist by now, yet the region index is still -1: it follows its own name and not
    // the number of layers.
    EXPECT_EQ(system->getRegionPivotLayerIndex(), -1);
    EXPECT_EQ(system->getShadowLayerIndex(), 1);
    EXPECT_EQ(system->getLayerIdx("set_region"), 2);
    EXPECT_EQ(system->getRegionPivotLayerIndex(), 2);
    // Asking again for a known name returns its old index and adds nothing, so the count stays at
    // 3.
    EXPECT_EQ(system->getLayerIdx("body"), 0);
    EXPECT_EQ(system->getLayerCount(), 3);
}

TEST_F(SimpleObjectCatalogueTest, AtlasNamesGiveLayerAndVariant) {
    struct Case {
        const char* what;
        std::string name;  // the atlas-line name; "@" stands for a fresh stem
        bool withVariants;
        std::string layer;  // "" when the line is left out
        int variant;
    };
    // With variants on, the name is split at its last underscore, and text after it that is no
    // number gives variant 0. A name without an underscore stays whole as the layer, and its
    // leading digits are the variant, so "5@" is layer "5@" with variant 5. With a total of 10,
    // variants 10 and -1 are out of range and their lines are dropped.
    const std::vector<Case> cases = {
        {"variant after the last underscore", "@_3", true, "@", 3},
        {"without variants the whole name", "@_3", false, "@_3", 0},
        {"only the last underscore splits", "@_b_7", true, "@_b", 7},
        {"no number after the underscore", "@_x", true, "@", 0},
        {"no underscore: the leading number", "5@", true, "5@", 5},
        {"no underscore, no number", "@", true, "@", 0},
        {"variant at totalParts", "@_10", true, "", 0},
        {"negative variant", "@_-1", true, "", 0},
    };
    for (const Case& c : cases) {
        // Without "_", so that the stem itself holds no variant.
        std::string stem = uniqueName("L");
        stem.erase(std::remove(stem.begin(), stem.end(), '_'), stem.end());
        // Takes the text by value, so the case itself keeps its "@", and a text without "@" comes
        // back unchanged.
        auto fresh = [&stem](std::string text) {
            const size_t at = text.find('@');
            if (at != std::string::npos) text.replace(at, 1, stem);
            return text;
        };
        const std::string name = image({{fresh(c.name), 130, 140, 20, 10, 16, 4}});
        // Taken after the file is written but before it is loaded, because it is loading that
        // registers layers.
        const int layersBefore = system->getLayerCount();
        VeskSimpleObjectInfo* info = system->getVeskSimpleObjectInfo(name, c.withVariants);
        ASSERT_NE(info, nullptr) << c.what;
        if (c.layer.empty()) {
            // A dropped line must leave no trace: no layer, no quad, and no index used up in the
            // shared space.
            EXPECT_TRUE(info->getLayers().empty()) << c.what;
            EXPECT_TRUE(info->getQuads().empty()) << c.what;
            EXPECT_EQ(system->getLayerCount(), layersBefore) << c.what;
            continue;
        }
        // The lookup must find the name that loading registered. Had loading used another name,
        // this call would add a second layer and the count would be two higher instead of one.
        const int32_t layer = system->getLayerIdx(fresh(c.layer));
        EXPECT_EQ(system->getLayerCount(), layersBefore + 1) << c.what;
        EXPECT_EQ(info->getLayers(), std::set<int32_t>{layer}) << c.what;
        ASSERT_EQ(info->getQuads().size(), 1u) << c.what;
        // The cast comes before the multiplication, so the product is formed in the type of the
        // image index and not in that of the layer index.
        EXPECT_NE(info->quadForImage(static_cast<ImageIndex>(layer) * 10 + c.variant), nullptr) << c.what;
    }
}

TEST_F(SimpleObjectCatalogueTest, QuadsAreInDesignSpaceWithTextureCoordinatesOfThePowerOfTwoTexture) {
    const std::string layer = uniqueName("L");
    // The second line of the same image index is ignored.
    const std::string name = image({{layer + "_1", 130, 140, 20, 10, 16, 4}, {layer + "_1", 0, 0, 40, 40, 0, 0}});
    VeskSimpleObjectInfo* info = system->getVeskSimpleObjectInfo(name, true);
    ASSERT_NE(info, nullptr);
    // A 48 x 20 image is a 64 x 32 texture, made by the texture cache under the image's full path.
    ASSERT_NE(info->getTexture(), nullptr);
    EXPECT_EQ(info->getTexture()->getPixelsWide(), 64);
    EXPECT_EQ(info->getTexture()->getPixelsHigh(), 32);
    EXPECT_EQ(engine::TextureCache::getInstance()->textureForKey("charAtlas/" + name + ".png"), info->getTexture());

    ASSERT_EQ(info->getQuads().size(), 1u);
    // Variant 1 comes from the "_1" of the atlas name, so with a total of 10 this looks up image
    // index layer * 10 + 1.
    const LayerQuad* quad = info->quadForImage(system->getImageIdxFromLayerIdx(system->getLayerIdx(layer), 1));
    ASSERT_NE(quad, nullptr);
    // Positions stay in design units, from 130 - 128 = 2 to 22 across, but texture coordinates are
    // fractions of the padded 64 x 32 texture and not of the 48 x 20 image. The right edge is (16
    // + 20) / 64 and the bottom edge (4 + 10) / 32.
    const QuadVertex expected[4] = {{2, 12, 16 / 64.0f, 4 / 32.0f},
                                    {22, 12, 36 / 64.0f, 4 / 32.0f},
                                    {2, 22, 16 / 64.0f, 14 / 32.0f},
                                    {22, 22, 36 / 64.0f, 14 / 32.0f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(quad->v[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(quad->v[i].y, expected[i].y) << i;
        EXPECT_FLOAT_EQ(quad->v[i].u, expected[i].u) << i;
        EXPECT_FLOAT_EQ(quad->v[i].v, expected[i].v) << i;
    }
}

TEST_F(SimpleObjectCatalogueTest, ImageWithoutAtlasLinesHasNoLayers) {
    // A short line and a one-pixel region are no layers either.
    const std::string name = image({{"tiny", 128, 128, 1, 1, 0, 0}});
    // Written as raw text because ObjectAtlasLine always produces seven fields, and this line is
    // to have only six.
    content.writePart(name + "_short", Picture(8, 8), "a,1,2,3,4,5\n");
    for (const std::string& which : {name, name + "_short"}) {
        VeskSimpleObjectInfo* info = system->getVeskSimpleObjectInfo(which, true);
        // An image without usable lines still loads and gives an empty info; null is the answer
        // for an image that cannot be found.
        ASSERT_NE(info, nullptr) << which;
        EXPECT_TRUE(info->getLayers().empty()) << which;
        EXPECT_TRUE(info->getQuads().empty()) << which;
    }
}

TEST_F(SimpleObjectCatalogueTest, PartsMapSelectsAVariantPerPartAndLayer) {
    const std::string layer = uniqueName("L");
    // The map reads part, then layer, then variant, with the numbers as strings: part 2 shows
    // variant 3 of this layer.
    const std::string name = image({{layer + "_0", 130, 130, 4, 4, 0, 0}, {layer + "_3", 130, 130, 4, 4, 4, 0}},
                                   "{\"2\": {\"" + layer + "\": \"3\"}}");
    VeskSimpleObjectInfo* info = system->getVeskSimpleObjectInfo(name, true);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->hasPartMaps());
    const int32_t index = system->getLayerIdx(layer);
    // If the layer had index 7, for example, this would be image index 73.
    EXPECT_EQ(info->partImage(2, index), std::optional<ImageIndex>(index * 10 + 3));
    // A part or layer that the map does not name gives no value at all, which differs from variant
    // 0.
    EXPECT_EQ(info->partImage(1, index), std::nullopt);
    EXPECT_EQ(info->partImage(2, index + 1), std::nullopt);
}

TEST_F(SimpleObjectCatalogueTest, UnreadablePartsMapIsLoggedAndLeavesNoPartMaps) {
    const std::string layer = uniqueName("L");
    // The JSON breaks off inside the inner object, so the parser fails where it expects a member
    // name.
    const std::string name = image({{layer + "_0", 130, 130, 4, 4, 0, 0}}, "{\"2\": {");
    // Created just before the load, so that it records the message written while the image is
    // read.
    LogRecorder log;
    VeskSimpleObjectInfo* info = system->getVeskSimpleObjectInfo(name, true);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(log.contains("GetParseError Missing a name for object member.\n")) << log.joined();
    EXPECT_EQ(info->partImage(2, system->getLayerIdx(layer)), std::nullopt);
    // A broken parts map does not cost the image its atlas quads.
    EXPECT_EQ(info->getQuads().size(), 1u);
    // Cached all the same.
    EXPECT_EQ(system->getVeskSimpleObjectInfo(name, true), info);
}

// The parts map read on its own, with totalParts 10 and layers resolved by a local table.
TEST(SimpleObjectPartsMapTest, MalformedAndOutOfRangeEntriesAreSkipped) {
    struct Case {
        const char* what;
        std::string json;
        std::map<std::pair<int, std::string>, ImageIndex> entries;  // (part, layer) -> image index
        // Counts what was left out. A member whose value is no object, or whose part number is
        // unusable, counts once as a whole; unusable variants count one by one, so "two", "2.5"
        // and an empty string make 3. A repeated layer is ignored without being counted.
        size_t skipped;
        // A root of the wrong type is reported by this flag alone, and the skipped count stays 0.
        bool rootNotObject;
    };
    // Layer "A" resolves to 0, "B" to 1.
    const std::vector<Case> cases = {
        {"well formed", R"({"1": {"A": "2", "B": "0"}, "9": {"A": "9"}})", {{{1, "A"}, 2}, {{1, "B"}, 10}, {{9, "A"}, 9}}, 0, false},
        {"root an array", R"([{"1": {"A": "2"}}])", {}, 0, true},
        {"root a string", R"("1")", {}, 0, true},
        {"member value not an object", R"({"1": "A", "2": {"A": "3"}})", {{{2, "A"}, 3}}, 1, false},
        {"variant a number, not a string", R"({"1": {"A": 2, "B": "4"}})", {{{1, "B"}, 14}}, 1, false},
        {"variant not decimal", R"({"1": {"A": "two", "B": "2.5", "C": ""}})", {}, 3, false},
        {"variant out of range", R"({"1": {"A": "10", "B": "-1"}})", {}, 2, false},
        {"part not decimal", R"({"one": {"A": "1"}, "": {"A": "1"}})", {}, 2, false},
        {"part out of range", R"({"10": {"A": "1"}, "-1": {"A": "1"}})", {}, 2, false},
        {"first entry of a layer wins", R"({"3": {"A": "1", "A": "2"}, "3": {"A": "5"}})", {{{3, "A"}, 1}}, 0, false},
    };
    for (const Case& c : cases) {
        std::map<std::string, int32_t> layers{{"A", 0}, {"B", 1}, {"C", 2}};
        // Gives a known name its index and appends an unknown one. The size is taken before the
        // insertion, so a fourth name would get index 3.
        const LayerNameResolver resolve = [&layers](const std::string& name) {
            return layers.emplace(name, static_cast<int32_t>(layers.size())).first->second;
        };
        // Reading a parts map needs no texture, so null will do here. The info comes with a
        // reference that the end of the loop gives back.
        VeskSimpleObjectInfo* info = VeskSimpleObjectInfo::create(nullptr);
        // With a total of 10 and "B" at layer 1, the variant "0" in the first case becomes image
        // index 1 * 10 + 0 = 10.
        const PartsMapReading reading = info->readPartsMap(c.json, 10, resolve);
        EXPECT_TRUE(reading.parseError.empty()) << c.what << ": " << reading.parseError;
        EXPECT_EQ(reading.rootNotObject, c.rootNotObject) << c.what;
        EXPECT_EQ(reading.skipped, c.skipped) << c.what;
        // This holds even for an array at the root: the flag says that a map was read, not that it
        // has entries.
        EXPECT_TRUE(info->hasPartMaps()) << c.what;
        size_t found = 0;
        // Goes one step past both ends of the valid parts 0 to 9, so an entry wrongly stored under
        // -1 or 10 would be noticed.
        for (int part = -1; part <= 10; ++part) {
            for (const auto& layer : layers) {
                const std::optional<ImageIndex> image = info->partImage(part, layer.second);
                const auto expected = c.entries.find({part, layer.first});
                if (expected == c.entries.end()) {
                    EXPECT_EQ(image, std::nullopt) << c.what << ": part " << part << " layer " << layer.first;
                } else {
                    ++found;
                    EXPECT_EQ(image, std::optional<ImageIndex>(expected->second)) << c.what << ": part " << part;
                }
            }
        }
        // Guards against an expected entry that the two loops never reached, which would otherwise
        // pass unnoticed.
        EXPECT_EQ(found, c.entries.size()) << c.what;
        // Skipped entries name no new layer.
        EXPECT_EQ(layers.size(), 3u) << c.what;
        info->release();
    }
}

TEST(SimpleObjectPartsMapTest, DeeplyNestedTextIsReadWithoutRecursion) {
    // This is valid JSON, 200000 arrays deep. A parser that called itself for each level would
    // need as many stack frames and could overflow the stack, whereas an iterative one simply
    // finds that the root is an array.
    const std::string json = std::string(200000, '[') + std::string(200000, ']');
    VeskSimpleObjectInfo* info = VeskSimpleObjectInfo::create(nullptr);
    const PartsMapReading reading = info->readPartsMap(json, 10, [](const std::string&) { return 0; });
    EXPECT_TRUE(reading.rootNotObject);
    info->release();
}

TEST_F(SimpleObjectCatalogueTest, PartsMapProblemsAreLoggedOncePerImage) {
    struct Case {
        const char* what;
        std::string json;
        std::string line;
    };
    // The second case adds up to three entries: "1" and "2" have numbers where objects belong, and
    // "30" is out of range although its object is empty.
    const std::vector<Case> cases = {
        {"not an object", "[1, 2, 3]", "is no JSON object; ignored"},
        {"bad entries", R"({"1": 5, "2": 6, "30": {}})", "3 entries of the parts map"},
    };
    for (const Case& c : cases) {
        const std::string name = image({{"x", 130, 130, 4, 4, 0, 0}}, c.json);
        // Starts after the image has been written, so that the count of lines below covers the
        // load alone.
        LogRecorder log;
        ASSERT_NE(system->getVeskSimpleObjectInfo(name, true), nullptr) << c.what;
        // Three bad entries still give a single line that carries their number, so a badly broken
        // map cannot flood the log.
        ASSERT_EQ(log.lines().size(), 1u) << c.what << "\n" << log.joined();
        EXPECT_NE(log.lines()[0].find(c.line), std::string::npos) << c.what << ": " << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(name), std::string::npos) << c.what;
    }
}

TEST_F(SimpleObjectCatalogueTest, FirstLoadDecidesWhetherVariantsAreRead) {
    const std::string layer = uniqueName("L");
    const std::string name = image({{layer + "_2", 130, 130, 4, 4, 0, 0}}, "{\"1\": {\"" + layer + "\": \"2\"}}");
    // Without variants the parts map in the file is not applied either, and "_2" remains part of
    // the layer name.
    VeskSimpleObjectInfo* info = system->getVeskSimpleObjectInfo(name, false);
    ASSERT_NE(info, nullptr);
    // The flag is no part of the cache key: asking with variants afterwards returns the info that
    // was read without them.
    EXPECT_EQ(system->getVeskSimpleObjectInfo(name, true), info);
    EXPECT_FALSE(info->hasPartMaps());
    const int32_t whole = system->getLayerIdx(layer + "_2");
    EXPECT_EQ(info->getLayers(), std::set<int32_t>{whole});
    // A whole name has variant 0, so its image index is the layer index times 10; layer 12 would
    // give 120.
    EXPECT_NE(info->quadForImage(static_cast<ImageIndex>(whole) * 10), nullptr);
}

TEST_F(SimpleObjectCatalogueTest, MissingImageIsNullAndNotCached) {
    const std::string name = uniqueName("late");
    // This null must not be remembered, or the request after the file is written would fail as
    // well.
    EXPECT_EQ(system->getVeskSimpleObjectInfo(name, true), nullptr);
    content.writePart(name, Picture(8, 8, engine::testing::kRed),
                      std::vector<ObjectAtlasLine>{{"a", 130, 130, 4, 4, 0, 0}});
    EXPECT_NE(system->getVeskSimpleObjectInfo(name, true), nullptr);
}

TEST_F(SimpleObjectCatalogueTest, MotionsResolveInTheOneSpaceAndMissingFilesGiveEmptyMotions) {
    const std::string layer = uniqueName("L");
    // Registered before the motion is read, so the motion has to reuse this index and not take a
    // new one.
    const int32_t known = system->getLayerIdx(layer);
    const std::string name = uniqueName("motion");
    content.writeMotion(name, motionOf({{placed(layer), placed(layer + "_new")}}));
    MotionInfo* motion = system->getDanceInfo(name);
    ASSERT_NE(motion, nullptr);
    ASSERT_EQ(motion->frameCount(), 1u);
    EXPECT_EQ(motion->frames()[0][0].layer, known);
    EXPECT_EQ(motion->frames()[0][1].layer, system->getLayerIdx(layer + "_new"));
    // Passing false reaches the same entry as leaving the argument out.
    EXPECT_EQ(system->getDanceInfo(name, false), motion);

    // By path: the name is the file's path and the cache key as given.
    const std::string other = uniqueName("motion");
    content.writeMotion(other, motionOf({{placed(layer)}, {placed(layer)}}));
    // The content folder resolves the name to a path under its root, and that complete path then
    // serves as the motion's name.
    const std::string path = engine::FileUtils::getInstance()->fullPathForFilename("ani/" + other);
    MotionInfo* byPath = system->getDanceInfo(path, true);
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(byPath->frameCount(), 2u);
    EXPECT_EQ(system->getDanceInfo(path, true), byPath);

    const std::string missing = uniqueName("missing");
    // A missing motion differs from a missing image here: the caller gets a motion without frames,
    // never null in this case, and has to check the frame count.
    MotionInfo* empty = system->getDanceInfo(missing);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->frameCount(), 0u);
    // Cached: a file written later is not seen.
    content.writeMotion(missing, motionOf({{placed(layer)}}));
    EXPECT_EQ(system->getDanceInfo(missing), empty);
}

TEST_F(SimpleObjectCatalogueTest, RemoveUnusedPartsDropsOnlyWhatNothingElseHolds) {
    const std::string held = image({{"a", 130, 130, 4, 4, 0, 0}}), loose = image({{"a", 130, 130, 4, 4, 0, 0}});
    const std::string heldMotion = uniqueName("held"), looseMotion = uniqueName("loose");
    content.writeMotion(heldMotion, motionOf({{placed("a")}}));
    content.writeMotion(looseMotion, motionOf({{placed("a")}}));
    VeskSimpleObjectInfo* info = system->getVeskSimpleObjectInfo(held, false);
    ASSERT_NE(system->getVeskSimpleObjectInfo(loose, false), nullptr);
    MotionInfo* motion = system->getDanceInfo(heldMotion);
    system->getDanceInfo(looseMotion);
    // The extra references keep these two entries through the removal, while the loose image and
    // motion are held by nothing outside the catalogue.
    info->retain();
    motion->retain();

    // The files change; only dropped entries are read again.
    const std::vector<ObjectAtlasLine> twoLayers{{"a", 130, 130, 4, 4, 0, 0}, {"b", 130, 130, 4, 4, 0, 0}};
    content.writePart(held, Picture(48, 20), twoLayers);
    content.writePart(loose, Picture(48, 20), twoLayers);
    content.writeMotion(heldMotion, motionOf({{placed("a")}, {placed("a")}}));
    content.writeMotion(looseMotion, motionOf({{placed("a")}, {placed("a")}}));
    engine::TextureCache::getInstance()->removeUnusedTextures();
    system->removeUnusedParts();

    // The same pointer with one layer is the old entry, although the file now has two. The loose
    // image shows two layers because it was dropped and read again.
    EXPECT_EQ(system->getVeskSimpleObjectInfo(held, false), info);
    EXPECT_EQ(info->getLayers().size(), 1u);
    EXPECT_EQ(system->getVeskSimpleObjectInfo(loose, false)->getLayers().size(), 2u);
    EXPECT_EQ(system->getDanceInfo(heldMotion), motion);
    EXPECT_EQ(motion->frameCount(), 1u);
    EXPECT_EQ(system->getDanceInfo(looseMotion)->frameCount(), 2u);
    // Balances the two retain calls above; neither pointer is used after this.
    info->release();
    motion->release();
}

}  // namespace
}  // namespace render
