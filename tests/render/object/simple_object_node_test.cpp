// The simple-object node: the variant chosen per layer from part numbers and the parts map, the box from the
// catalogue's region and shadow layers, drawing from the packed image read back from the framebuffer, and the
// blend function after drawing compared with the object node's.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gl.h"
#include "object_test_support.h"
#include "render/object/vesk_object.h"
#include "render/object/vesk_simple_object.h"
#include "render/object/vesk_simple_object_system.h"

namespace render {
namespace {

using engine::Color4B;
using engine::testing::Picture;
using testing::ObjectAtlasLine;
using testing::freshCategory;
using testing::motionOf;
using testing::partsMapChunk;
using testing::placed;
using testing::uniqueName;
using testing::wholeImageLine;

// Indexed by block number, the same number blockLine takes, so the order here decides which colour
// a test expects from a region.
const Color4B kBlockColours[4] = {engine::testing::kRed, engine::testing::kGreen, engine::testing::kBlue,
                                  engine::testing::kWhite};

// Four colour blocks of 14 x 14 pixels side by side (red, green, blue, white): a 56 x 14 image in a 64 x 16
// texture.
Picture blockPicture() {
    // Four blocks of 14 make the width of 56.
    Picture picture(56, 14);
    for (int y = 0; y < 14; ++y) {
        // Integer division picks the block: x 0..13 gives 0, x 14..27 gives 1, and x 55 gives 3.
        // Regions are cut two pixels inside their block, for example x 16..25 for block 1, so
        // their edges do not touch a neighbouring colour.
        for (int x = 0; x < 56; ++x) picture.at(x, y) = kBlockColours[x / 14];
    }
    return picture;
}

// A 10 x 10 region of block (0 red, 1 green, 2 blue, 3 white) whose quad covers node x 0..10, y -10..0 when
// placed without a transform.
ObjectAtlasLine blockLine(const std::string& name, int block) { return {name, 128, 128, 10, 10, 14 * block + 2, 2}; }

// Allows a difference of 1 per channel for rounding in the framebuffer. Alpha is not compared, so
// a match says nothing about it.
void expectRGB(const Color4B& got, const Color4B& want, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, 1) << what;
    EXPECT_NEAR(got.g, want.g, 1) << what;
    EXPECT_NEAR(got.b, want.b, 1) << what;
}

class SimpleObjectNodeTest : public testing::ObjectGLTest {
protected:
    void SetUp() override {
        ObjectGLTest::SetUp();
        system->setTotalPartsCount(10);
        layerA = uniqueName("A");
        layerB = uniqueName("B");
    }

    // A new block image of the lines (and parts map when not empty); returns its name.
    std::string image(const std::vector<ObjectAtlasLine>& lines, const std::string& partsMap = "") {
        const std::string name = uniqueName("image");
        std::vector<tools::PngTextChunk> chunks;
        if (!partsMap.empty()) chunks.push_back(partsMapChunk(partsMap));
        content.writePart(name, blockPicture(), lines, chunks);
        return name;
    }

    // The node is autoreleased, so tests use it without releasing it. The parts string is the
    // image name followed by comma-separated part numbers, applied from left to right.
    VeskSimpleObject* node(const std::string& parts, bool withVariants) {
        VeskSimpleObject* object = engine::createAutoreleased<VeskSimpleObject>();
        object->setParts(parts, withVariants);
        return object;
    }

    // A new motion file of the frames; returns its name.
    std::string motion(const std::vector<std::vector<tools::MotionPlacement>>& frames) {
        const std::string name = uniqueName("motion");
        content.writeMotion(name, motionOf(frames));
        return name;
    }

    // Layer A at node x 0..10, B at x 20..30 (y -10..0).
    std::string layersAB() { return motion({{placed(layerA), placed(layerB, 20)}}); }

    // Looks the layer up by name, which also registers a name not seen before.
    ImageIndex imageOf(const std::string& layer, int variant) {
        return system->getImageIdxFromLayerIdx(system->getLayerIdx(layer), variant);
    }

    void clearTo(float level) {
        glClearColor(level, level, level, 1.0f);
        clear();
    }

    VeskSimpleObjectSystem* system = VeskSimpleObjectSystem::getInstance();
    std::string layerA, layerB;
};

using LayerImages = std::unordered_map<int32_t, ImageIndex>;

// A motion only places layers; what is drawn for them comes from the part numbers. With none in
// the string the layer has no image, so the visit makes no quad and no draw call.
TEST_F(SimpleObjectNodeTest, ImageNameAloneSelectsNoLayerAndDrawsNothing) {
    VeskSimpleObject* object = node(image({blockLine(layerA + "_0", 0)}), true);
    ASSERT_NE(object->getInfo(), nullptr);
    EXPECT_TRUE(object->getLayerImages().empty());
    object->setMotion(motion({{placed(layerA)}}));
    // The counter is global, so it is reset right before the visit to count that visit alone.
    engine::gl::resetDrawCallCount();
    object->visit();
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
    EXPECT_TRUE(object->getQuads().empty());
}

TEST_F(SimpleObjectNodeTest, PartNumbersSelectTheVariantsTheImageHas) {
    // Loaded with variants first: A has variants 0 and 3, B only 0.
    const std::string packed = image({blockLine(layerA + "_0", 0), blockLine(layerA + "_3", 1), blockLine(layerB + "_0", 2)});
    // The first load fixes how names are split, so the nodes below get this variant-aware entry
    // even when they pass withVariants as false.
    ASSERT_NE(system->getVeskSimpleObjectInfo(packed, true), nullptr);
    // Loaded without variants: every name is a layer of variant 0.
    const std::string plain = image({blockLine(layerA + "_0", 0), blockLine(layerA + "_3", 1)});
    ASSERT_NE(system->getVeskSimpleObjectInfo(plain, false), nullptr);
    const int32_t a = system->getLayerIdx(layerA), b = system->getLayerIdx(layerB);
    // Loaded without variants, the suffix is part of the name: these are two layers, each with
    // variant 0, and not two variants of one layer.
    const int32_t plain0 = system->getLayerIdx(layerA + "_0"), plain3 = system->getLayerIdx(layerA + "_3");

    struct Case {
        const char* what;
        std::string parts;
        bool withVariants;
        LayerImages expected;
    };
    // For ",3,0" part 3 sets A to variant 3, then part 0 replaces A and adds B. For ",0,3" part 0
    // sets both, and part 3 replaces A alone because B has no variant 3. Part 10 has to be refused
    // by range: with A at layer 4, 4 * 10 + 10 = 50 would be variant 0 of layer 5, a quad the
    // image may well have. Part 13 would reach that layer's variant 3 in the same way.
    const std::vector<Case> cases = {
        {"part 3 where the layer has variant 3", packed + ",3", false, {{a, a * 10 + 3}}},
        {"part 0", packed + ",0", false, {{a, a * 10}, {b, b * 10}}},
        {"with variants but no parts map: direct", packed + ",3", true, {{a, a * 10 + 3}}},
        {"later part overrides where it provides", packed + ",3,0", false, {{a, a * 10}, {b, b * 10}}},
        {"earlier part stays where the later has none", packed + ",0,3", false, {{a, a * 10 + 3}, {b, b * 10}}},
        {"image without variants, part 3", plain + ",3", false, {}},
        {"image without variants, part 0", plain + ",0", true, {{plain0, plain0 * 10}, {plain3, plain3 * 10}}},
        {"part 10 would be the next layer's variant 0", packed + ",10", false, {}},
        {"part 13", packed + ",13", false, {}},
        {"negative part", packed + ",-1", false, {}},
        {"items that are no number", packed + ",x,,2.5", false, {}},
    };
    for (const Case& c : cases) {
        VeskSimpleObject* object = node(c.parts, c.withVariants);
        EXPECT_EQ(object->getLayerImages(), c.expected) << c.what;
    }
}

TEST_F(SimpleObjectNodeTest, LaterPartsOverrideThroughThePartsMapAndDrawThoseVariants) {
    // Part 1 gives variant 1 to both layers, part 2 gives variant 2 to A and says nothing about B.
    const std::string parts =
        "{\"1\": {\"" + layerA + "\": \"1\", \"" + layerB + "\": \"1\"}, \"2\": {\"" + layerA + "\": \"2\"}}";
    const std::string name =
        image({blockLine(layerA + "_1", 0), blockLine(layerA + "_2", 1), blockLine(layerB + "_1", 2)}, parts);
    struct Case {
        std::string parts;
        Color4B a, b;
    };
    // In the image A's variant 1 is red, A's variant 2 is green and B's variant 1 is blue. Order
    // matters for A: "1,2" ends on green and "2,1" on red, while B keeps the blue from part 1 in
    // both. With part 2 alone B has no image, so its place stays empty although the motion has a
    // placement for it.
    const std::vector<Case> cases = {{name + ",1,2", engine::testing::kGreen, engine::testing::kBlue},
                                     {name + ",2,1", engine::testing::kRed, engine::testing::kBlue},
                                     {name + ",2", engine::testing::kGreen, engine::testing::kClear}};
    const std::string frames = layersAB();
    for (const Case& c : cases) {
        VeskSimpleObject* object = node(c.parts, true);
        // Moves the quads to known pixels: A covers x 50..60 and B x 70..80, both at y 90..100.
        // The samples lie one pixel inside two corners of A, in the middle of B, and in the gap at
        // x 65.
        object->setPosition(engine::Point(50, 100));
        object->setMotion(frames);
        clearTo(0);
        engine::gl::resetDrawCallCount();
        object->visit();
        // The layers come from one packed texture and go out in a single call, however many of
        // them are selected.
        EXPECT_EQ(engine::gl::drawCallCount(), 1u) << c.parts;
        expectRGB(pixelAt(51, 91), c.a, c.parts + ": layer A, lower left");
        expectRGB(pixelAt(59, 99), c.a, c.parts + ": layer A, upper right");
        expectRGB(pixelAt(75, 95), c.b, c.parts + ": layer B");
        expectRGB(pixelAt(65, 95), engine::testing::kClear, c.parts + ": between the layers");
    }
}

TEST_F(SimpleObjectNodeTest, WithoutAnImageTheNodeHasNoLayers) {
    // An image that does not exist, an empty string, and part numbers behind an empty name.
    for (const std::string& parts : {uniqueName("missing") + ",1,2", std::string(), std::string(",1")}) {
        VeskSimpleObject* object = node(parts, true);
        EXPECT_EQ(object->getInfo(), nullptr) << parts;
        EXPECT_TRUE(object->getLayerImages().empty()) << parts;
        object->setMotion(layersAB());
        engine::gl::resetDrawCallCount();
        object->visit();
        EXPECT_EQ(engine::gl::drawCallCount(), 0u) << parts;
    }
}

TEST_F(SimpleObjectNodeTest, SetPartsRunsAgainForTheSameString) {
    const std::string name = uniqueName("late");
    VeskSimpleObject* object = node(name + ",0", true);
    EXPECT_EQ(object->getInfo(), nullptr);
    content.writePart(name, blockPicture(), std::vector<ObjectAtlasLine>{blockLine(layerA + "_0", 3)});
    object->setParts(name + ",0", true);
    ASSERT_NE(object->getInfo(), nullptr);
    EXPECT_EQ(object->getLayerImages(), (LayerImages{{system->getLayerIdx(layerA), imageOf(layerA, 0)}}));
}

// The box itself is the object node's; what differs is where the region and shadow layers come from.
TEST_F(SimpleObjectNodeTest, BoxUsesTheCataloguesRegionAndShadowLayers) {
    // The suffix is split off these names as for other layers, so they register as "set_region"
    // and "shadow", the names the catalogue watches for.
    const std::string name = image({blockLine(layerA + "_0", 0), blockLine(layerB + "_0", 1),
                                    blockLine("set_region_0", 2), blockLine("shadow_0", 3)});
    VeskSimpleObject* region = node(name + ",0", true);
    region->setPaused(true, false);
    // The region's quad starts as x 0..10, y -10..0. Moved by 5 and -50 it covers x 5..15, y
    // 40..50, since a negative y in the motion moves up in the node. The box is that quad alone;
    // with B at x 100 included it would reach to 110.
    region->setMotion(motion({{placed(layerA), placed("set_region", 5, -50), placed(layerB, 100)}}));
    EXPECT_EQ(region->getBoundsOrigin(), engine::Point(5, 40));
    EXPECT_EQ(region->getContentSize(), engine::Size(10, 10));
    // The region layer sets the box but still has a quad in the list like the other two.
    EXPECT_EQ(region->getQuads().size(), 3u);

    VeskSimpleObject* shadow = node(name + ",0", true);
    shadow->setNotIncludeShadowLayer(true);
    shadow->setPaused(true, false);
    // The shadow covers x -50..-40. Counted in, it would make the box 60 wide starting at -50;
    // left out, the box is A's quad at (0, -10). Leaving it out affects the box only, and its quad
    // stays in the list.
    shadow->setMotion(motion({{placed(layerA), placed("shadow", -50)}}));
    EXPECT_EQ(shadow->getBoundsOrigin(), engine::Point(0, -10));
    EXPECT_EQ(shadow->getContentSize(), engine::Size(10, 10));
    EXPECT_EQ(shadow->getQuads().size(), 2u);
}

TEST_F(SimpleObjectNodeTest, MotionWithoutFramesReportsNothingAndDrawsNothing) {
    VeskSimpleObject* object = node(image({blockLine(layerA + "_0", 0)}) + ",0", true);
    // A missing file gives an empty motion of the catalogue, not none.
    object->setMotion(uniqueName("missing"));
    ASSERT_NE(object->getMotion(), nullptr);
    EXPECT_EQ(object->getMotion()->frameCount(), 0u);
    // With no frames there is nothing to play through, so even long steps must end and must not
    // count as a finished play.
    object->update(10.0f);
    object->update(10.0f);
    EXPECT_EQ(object->getMotionPlayedCount(), 0);
    // With no frames no index is valid, so a request for frame 3 leaves the frame at -1.
    object->setFrame(3);
    EXPECT_EQ(object->getFrame(), -1);
    engine::gl::resetDrawCallCount();
    object->visit();
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
}

TEST_F(SimpleObjectNodeTest, OnlyASilhouetteDrawSetsTheBlendFunctionBack) {
    const std::string name = image({blockLine(layerA + "_0", 3)});
    const int category = freshCategory();
    const std::string part = uniqueName("part");
    content.writePart(part, Picture(10, 10, engine::testing::kWhite),
                      std::vector<ObjectAtlasLine>{wholeImageLine(layerA, 10, 10)});
    const std::string frames = motion({{placed(layerA)}});
    struct Case {
        const char* what;
        bool simple, silhouette;
        GLint source, destination;
        int level;  // drawn over grey: white when added, black as a silhouette
    };
    const std::vector<Case> cases = {
        {"simple", true, false, GL_SRC_ALPHA, GL_ONE, 255},
        {"simple silhouette", true, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0},
        {"object", false, false, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 255},
        {"object silhouette", false, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0},
    };
    for (const Case& c : cases) {
        LayeredMotionNode* object = nullptr;
        if (c.simple) {
            object = node(name + ",0", true);
        } else {
            VeskObject* packed = makeObject(category, part);
            object = packed;
        }
        object->setPosition(engine::Point(50, 100));
        object->setSilhouetteMode(c.silhouette);
        object->setMotion(frames);
        clearTo(0.5f);
        // Something other than the premultiplied blend, to see whether drawing sets it back.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        object->visit();
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        EXPECT_EQ(source, c.source) << c.what;
        EXPECT_EQ(destination, c.destination) << c.what;
        const Color4B level(static_cast<uint8_t>(c.level), static_cast<uint8_t>(c.level),
                            static_cast<uint8_t>(c.level), 255);
        expectRGB(pixelAt(55, 95), level, c.what);
        glBlendFunc(engine::kBlendPremultiplied.src, engine::kBlendPremultiplied.dst);
    }
}

TEST_F(SimpleObjectNodeTest, LiveListKeepsCreationOrderAndForgetsDestroyedNodes) {
    // Nodes from elsewhere may still be alive, so positions in the list are taken relative to this
    // count.
    const size_t before = VeskSimpleObject::liveObjects().size();
    VeskSimpleObject* first = new VeskSimpleObject();
    VeskSimpleObject* second = VeskSimpleObject::character(engine::Point(3, 4));
    ASSERT_EQ(VeskSimpleObject::liveObjects().size(), before + 2);
    EXPECT_EQ(VeskSimpleObject::liveObjects()[before], first);
    EXPECT_EQ(VeskSimpleObject::liveObjects()[before + 1], second);
    EXPECT_EQ(second->getPosition(), engine::Point(3, 4));
    // This drops the reference from new and destroys the node, which takes itself out of the list.
    // The second node moves down to the freed position, so an index into the list does not stay
    // valid across a release.
    first->release();
    ASSERT_EQ(VeskSimpleObject::liveObjects().size(), before + 1);
    EXPECT_EQ(VeskSimpleObject::liveObjects()[before], second);
}

}  // namespace
}  // namespace render
