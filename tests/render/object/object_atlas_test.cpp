// Packing object atlases: bin growth, placement and turned copies with their texture coordinates, sharing by
// parts string, the parts that contribute nothing, and the rebuild after a lost context.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/gl_view.h"
#include "engine/texture.h"
#include "object_test_support.h"
#include "render/object/vesk_object.h"
#include "render/object/vesk_object_system.h"

namespace render {
namespace {

using engine::Color4B;
using engine::testing::Picture;
using testing::ObjectAtlasLine;
using testing::freshCategory;
using testing::readTexture;
using testing::uniqueName;
using testing::wholeImageLine;

// One flat colour per part lets a single sampled texel tell which part was copied there.
Picture solid(int w, int h, Color4B colour) { return Picture(w, h, colour); }

// Every pixel tells its own place: red = 6 * x, green = y (x < 42, y < 256).
Picture coordinatePicture(int w, int h) {
    Picture picture(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The factor 6 spreads neighbouring columns apart and still fits a byte: x = 41 gives
            // 246, while x = 43 would give 258 and wrap to 2. Alpha 255 keeps the colour bytes
            // unchanged under premultiplied alpha.
            picture.at(x, y) = Color4B(static_cast<uint8_t>(6 * x), static_cast<uint8_t>(y), 100, 255);
        }
    }
    return picture;
}

// The tests share one system, so each takes a fresh category and unique part names, and compares
// atlas counts with a count taken beforehand.
class ObjectAtlasTest : public testing::ObjectGLTest {
protected:
    VeskObjectSystem* system = VeskObjectSystem::sharedSystem();

    // The atlas coordinates of layer in the object's atlas, in atlas pixels.
    std::vector<std::pair<float, float>> atlasPixels(const VeskObject* object, int category, const std::string& layer) {
        const engine::Texture2D* atlas = object->getAtlas();
        // Coordinates are registered under the parts string, not stored with the object, so they
        // are looked up by that string.
        const VeskObjectAtlas registered = system->getVeskObjectAtlas(object->getPartsString());
        // If the object held another texture than the registered one, the coordinates below would
        // describe the wrong image.
        EXPECT_EQ(registered.texture, atlas);
        const size_t index = static_cast<size_t>(system->getLayerIdx(category, layer));
        std::vector<std::pair<float, float>> corners;
        // An index can lie past the end of the list, or its entry can be empty when no part
        // supplied the layer. Both end in a recorded failure and an empty result, which is why
        // callers assert a size of 4 before they index it.
        if (!atlas || !registered.uvList || index >= registered.uvList->size() || !(*registered.uvList)[index]) {
            ADD_FAILURE() << "no texture coordinates for " << layer;
            return corners;
        }
        // Scaling by the atlas size turns normalised coordinates back into pixels: 101/256 times
        // 256 is 101. For a part that is not turned, the corners come as top left, top right,
        // bottom left, bottom right.
        for (const engine::Tex2F& uv : (*registered.uvList)[index]->uv) {
            corners.emplace_back(uv.u * atlas->getPixelsWide(), uv.v * atlas->getPixelsHigh());
        }
        return corners;
    }
};

Color4B at(const std::vector<Color4B>& pixels, int width, int x, int y) {
    // Rows lie one after another, so the caller must pass the atlas width. The cast comes before
    // the multiplication so that the offset is computed as size_t.
    return pixels[static_cast<size_t>(y) * width + x];
}

// Two squares side by side with one spacing column need 201 pixels, too many for 128. The third
// goes below them and needs 201 rows, so both sides end at 256.
TEST_F(ObjectAtlasTest, ThreeSquarePartsGrowTheBinTo256By256) {
    const int category = freshCategory();
    const Color4B colours[3] = {engine::testing::kRed, engine::testing::kGreen, engine::testing::kBlue};
    std::string parts;
    for (int i = 0; i < 3; ++i) {
        const std::string name = uniqueName("square");
        // Each part has a layer over its whole image and a smaller one of 30 x 20 at (10, 5),
        // which shows that a layer's offset inside its part is added to the part's place.
        content.writePart(name, solid(100, 100, colours[i]),
                          std::vector<ObjectAtlasLine>{wholeImageLine("layer" + std::to_string(i), 100, 100),
                                                 {"sub" + std::to_string(i), 128, 128, 30, 20, 10, 5}});
        parts += (i ? "," : "") + name;
    }
    VeskObject* object = makeObject(category, parts);
    ASSERT_NE(object->getAtlas(), nullptr);
    EXPECT_EQ(object->getAtlas()->getPixelsWide(), 256);
    EXPECT_EQ(object->getAtlas()->getPixelsHigh(), 256);
    // One reference belongs to the object and one to the system's registry.
    EXPECT_EQ(object->getAtlas()->referenceCount(), 2u);

    // Equal rectangles may go in any order: the places are (0,0), (101,0) and (0,101).
    std::set<std::pair<int, int>> places;
    const std::vector<Color4B> pixels = readTexture(object->getAtlas());
    for (int i = 0; i < 3; ++i) {
        const auto whole = atlasPixels(object, category, "layer" + std::to_string(i));
        // Stops here when the lookup failed, since the next lines index the corners.
        ASSERT_EQ(whole.size(), 4u);
        // Converting to int loses nothing, because multiples of 1/256 are exact in a float.
        const int x = static_cast<int>(whole[0].first), y = static_cast<int>(whole[0].second);
        places.emplace(x, y);
        EXPECT_FLOAT_EQ(whole[3].first, x + 100.0f);
        EXPECT_FLOAT_EQ(whole[3].second, y + 100.0f);
        // Sampling the middle ties the coordinates to the pixels: the layer must point at its own
        // part's colour, not just at some free place.
        EXPECT_EQ(at(pixels, 256, x + 50, y + 50), colours[i]) << i;
        const auto sub = atlasPixels(object, category, "sub" + std::to_string(i));
        ASSERT_EQ(sub.size(), 4u);
        // The sub-layer spans x + 10 to x + 40 and y + 5 to y + 25, its offset plus its 30 x 20
        // size.
        EXPECT_FLOAT_EQ(sub[0].first, x + 10.0f);
        EXPECT_FLOAT_EQ(sub[0].second, y + 5.0f);
        EXPECT_FLOAT_EQ(sub[1].first, x + 40.0f);
        EXPECT_FLOAT_EQ(sub[2].second, y + 25.0f);
    }
    // Two parts put in the same place would merge in the set and leave fewer than three entries.
    EXPECT_EQ(places, (std::set<std::pair<int, int>>{{0, 0}, {101, 0}, {0, 101}}));
    // The spacing column between the first two parts stays empty.
    EXPECT_EQ(at(pixels, 256, 100, 50), engine::testing::kClear);
}

// Upright, the 200 pixel height does not fit a 256 x 128 atlas. Turned, the part takes 200 x 40
// and leaves room for the small one to its right.
TEST_F(ObjectAtlasTest, TallPartIsTurnedWithItsPixelsAndCoordinates) {
    const int category = freshCategory();
    const std::string tall = uniqueName("tall"), small = uniqueName("small");
    const Picture tallPicture = coordinatePicture(40, 200);
    content.writePart(tall, tallPicture, std::vector<ObjectAtlasLine>{{"inner", 128, 128, 20, 30, 5, 10}});
    content.writePart(small, solid(30, 30, engine::testing::kGreen),
                      std::vector<ObjectAtlasLine>{wholeImageLine("small", 30, 30)});
    VeskObject* object = makeObject(category, tall + "," + small);
    ASSERT_NE(object->getAtlas(), nullptr);
    ASSERT_EQ(object->getAtlas()->getPixelsWide(), 256);
    ASSERT_EQ(object->getAtlas()->getPixelsHigh(), 128);

    // Pixel (px, py) of the tall image sits at (py, 39 - px): placed 200 x 40 at (0, 0).
    const std::vector<Color4B> pixels = readTexture(object->getAtlas());
    // The cap of five keeps a wrong turn from printing up to 8000 failures, one for each pixel.
    int mismatches = 0;
    for (int py = 0; py < 200 && mismatches < 5; ++py) {
        for (int px = 0; px < 40 && mismatches < 5; ++px) {
            // As an example, image pixel (0, 0) is expected at (0, 39) and image pixel (39, 199)
            // at (199, 0).
            if (!(at(pixels, 256, py, 39 - px) == tallPicture.at(px, py))) {
                ADD_FAILURE() << "tall pixel (" << px << "," << py << ") misplaced";
                ++mismatches;
            }
        }
    }
    // The small part fills x 201..230 and y 0..29, so these two samples are its opposite corners.
    // Column 200 is the spacing between the parts.
    EXPECT_EQ(at(pixels, 256, 201, 0), engine::testing::kGreen);
    EXPECT_EQ(at(pixels, 256, 230, 29), engine::testing::kGreen);
    EXPECT_EQ(at(pixels, 256, 200, 10), engine::testing::kClear);

    // The layer (5, 10)-(25, 40) of the image, turned: u from its top and bottom, v from its left and right.
    const auto inner = atlasPixels(object, category, "inner");
    ASSERT_EQ(inner.size(), 4u);
    // Corners are edges between pixels, so they map with 40 - x where pixels map with 39 - x.
    // Image corner (5, 10) becomes (10, 35), and (25, 40) becomes (40, 15).
    const std::pair<float, float> expected[4] = {{10, 35}, {10, 15}, {40, 35}, {40, 15}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(inner[i].first, expected[i].first) << i;
        EXPECT_FLOAT_EQ(inner[i].second, expected[i].second) << i;
    }
    // The texels just inside vertex 0 and vertex 3 hold the image's corner pixels of the layer.
    EXPECT_EQ(at(pixels, 256, 10, 34), tallPicture.at(5, 10));
    // The last pixel inside the layer is (24, 39), which lands at (39, 39 - 24) = (39, 15).
    EXPECT_EQ(at(pixels, 256, 39, 15), tallPicture.at(24, 39));
    const auto whole = atlasPixels(object, category, "small");
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_FLOAT_EQ(whole[0].first, 201.0f);
    EXPECT_FLOAT_EQ(whole[0].second, 0.0f);
}

TEST_F(ObjectAtlasTest, ObjectsWithTheSamePartsStringShareOneAtlas) {
    const int category = freshCategory();
    const std::string a = uniqueName("a"), b = uniqueName("b");
    content.writePart(a, solid(20, 20, engine::testing::kRed),
                      std::vector<ObjectAtlasLine>{wholeImageLine("a", 20, 20)});
    content.writePart(b, solid(10, 30, engine::testing::kBlue),
                      std::vector<ObjectAtlasLine>{wholeImageLine("b", 10, 30)});
    // Other tests may have left atlases in the shared system, so only the increase is checked.
    const size_t before = system->atlasCount();

    VeskObject* first = makeObject(category, a + "," + b);
    VeskObject* second = makeObject(category, a + "," + b);
    // The key is the string as written: the same two parts in another order make a second atlas.
    VeskObject* reordered = makeObject(category, b + "," + a);
    ASSERT_NE(first->getAtlas(), nullptr);
    EXPECT_EQ(second->getAtlas(), first->getAtlas());
    // Two objects and the registry hold it. A third reference from the reordered object would mean
    // the strings were treated as equal.
    EXPECT_EQ(first->getAtlas()->referenceCount(), 3u);
    ASSERT_NE(reordered->getAtlas(), nullptr);
    EXPECT_NE(reordered->getAtlas(), first->getAtlas());
    EXPECT_EQ(system->atlasCount(), before + 2);

    // Once no object holds it, removeUnusedParts drops it.
    first->removeAtlasTexture();
    // Now the registry's own reference is the last one, the state in which removeUnusedParts may
    // drop the atlas.
    second->removeAtlasTexture();
    system->removeUnusedParts();
    EXPECT_EQ(system->getVeskObjectAtlas(a + "," + b).texture, nullptr);
    // The reordered atlas stays registered, since its object still holds it.
    EXPECT_EQ(system->getVeskObjectAtlas(b + "," + a).texture, reordered->getAtlas());
}

// Precedence must follow the order in the parts string and not the order of packing. Coordinates
// written in packing order would let the smaller first part overwrite the shared layer.
TEST_F(ObjectAtlasTest, ALaterPartSuppliesTheCoordinatesOfALayerBothHave) {
    const int category = freshCategory();
    const std::string first = uniqueName("first"), second = uniqueName("second");
    // The later part is the larger one, so the packer places it first.
    content.writePart(first, solid(20, 20, engine::testing::kRed),
                      std::vector<ObjectAtlasLine>{wholeImageLine("both", 20, 20), wholeImageLine("red", 20, 20)});
    content.writePart(second, solid(60, 60, engine::testing::kBlue),
                      std::vector<ObjectAtlasLine>{wholeImageLine("both", 60, 60), wholeImageLine("blue", 60, 60)});
    VeskObject* object = makeObject(category, first + "," + second);
    ASSERT_NE(object->getAtlas(), nullptr);
    // Only the second part has "blue", and it covers the same whole image, so equal corners prove
    // that "both" came from that part. Had the first part won, they would equal those of "red".
    EXPECT_EQ(atlasPixels(object, category, "both"), atlasPixels(object, category, "blue"));
}

TEST_F(ObjectAtlasTest, RGBA4444PartsMakeA16BitAtlasAndPartsOfAnotherPixelSizeAreLeftOut) {
    const int category = freshCategory();
    const std::string packed = uniqueName("packed"), wide = uniqueName("wide");
    // This part's own property asks for 16-bit pixels. The other part sets none and is loaded with
    // 32 bits.
    content.writePart(packed, solid(20, 20, engine::testing::kRed),
                      std::vector<ObjectAtlasLine>{wholeImageLine("p", 20, 20)},
                      {{"VESK_DesiredFormat", "RGBA4444"}});
    content.writePart(wide, solid(20, 20, engine::testing::kBlue),
                      std::vector<ObjectAtlasLine>{wholeImageLine("w", 20, 20)});
    // Recording has to start before makeObject, which builds the atlas and logs the part it leaves
    // out.
    engine::testing::LogRecorder log;

    VeskObject* object = makeObject(category, packed + "," + wide);
    ASSERT_NE(object->getAtlas(), nullptr);
    EXPECT_EQ(object->getAtlas()->getPixelFormat(), engine::PixelFormat::RGBA4444);
    const std::shared_ptr<const UVList> uvList = system->getVeskObjectAtlas(object->getPartsString()).uvList;
    ASSERT_NE(uvList, nullptr);
    EXPECT_TRUE((*uvList)[static_cast<size_t>(system->getLayerIdx(category, "p"))].has_value());
    // The 32-bit part's bytes cannot be copied into 16-bit pixels: its layer has nothing to draw from.
    EXPECT_FALSE((*uvList)[static_cast<size_t>(system->getLayerIdx(category, "w"))].has_value());
    EXPECT_TRUE(log.contains("left out")) << log.joined();
}

TEST_F(ObjectAtlasTest, AnEmptyPartsListDropsTheAtlasAndItsCoordinates) {
    const int category = freshCategory();
    const std::string part = uniqueName("part"), motion = uniqueName("motion");
    content.writePart(part, solid(20, 20, engine::testing::kRed),
                      std::vector<ObjectAtlasLine>{wholeImageLine("a", 20, 20)});
    content.writeMotion(motion, testing::motionOf({{testing::placed("a")}}));
    VeskObject* object = makeObject(category, part);
    ASSERT_NE(object->getAtlas(), nullptr);

    // An unknown name adds no part, which gives the empty list this test needs.
    object->setParts(uniqueName("missing"));
    EXPECT_EQ(object->getPartCount(), 0u);
    object->createAtlas();
    EXPECT_EQ(object->getAtlas(), nullptr);
    // A paused object builds its quads inside setMotion. While running it would wait for the first
    // draw, and the empty list below would prove nothing about the missing atlas.
    object->setPaused(true, false);
    object->setMotion(motion);
    EXPECT_TRUE(object->getQuads().empty());
    // Counting from zero here makes the check cover this one visit alone.
    engine::gl::resetDrawCallCount();
    object->visit();
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
}

TEST_F(ObjectAtlasTest, PartsCachedForAnotherCategorySkipIndicesThisCategoryLacks) {
    const int wide = freshCategory(), narrow = freshCategory();
    const std::string part = uniqueName("part");
    content.writePart(part, solid(20, 20, engine::testing::kRed),
                      std::vector<ObjectAtlasLine>{wholeImageLine("x", 20, 20), wholeImageLine("y", 20, 20),
                                             wholeImageLine("z", 20, 20)});
    // Loading through the wide category first caches the part with the layer indices of that
    // category, one each for x, y and z.
    ASSERT_NE(system->getVeskObjectPart(wide, part), nullptr);
    // Asking for an unknown layer registers it, so the narrow category now has exactly one index.
    // The returned value is not needed.
    system->getLayerIdx(narrow, "only");

    VeskObject* object = makeObject(narrow, part);
    ASSERT_NE(object->getAtlas(), nullptr);
    const std::shared_ptr<const UVList> uvList = system->getVeskObjectAtlas(part).uvList;
    ASSERT_NE(uvList, nullptr);
    // The list has as many entries as the narrow category has layers. The cached indices of y and
    // z lie past its end and must be skipped, while that of x fits entry 0.
    ASSERT_EQ(uvList->size(), 1u);
    EXPECT_TRUE((*uvList)[0].has_value());
}

TEST_F(ObjectAtlasTest, GrowthStopsAtTheLargestTextureTheContextTakes) {
    const int category = freshCategory();
    const std::string part = uniqueName("part");
    content.writePart(part, solid(20, 20, engine::testing::kRed),
                      std::vector<ObjectAtlasLine>{wholeImageLine("a", 20, 20)});
    const size_t before = system->atlasCount();
    // Without a context the largest texture is 0 pixels: no bin is small enough.
    engine::GLView::shared()->destroyContext();
    engine::testing::LogRecorder log;

    VeskObject* object = makeObject(category, part);
    EXPECT_EQ(object->getAtlas(), nullptr);
    // A failed build registers nothing, so no entry without a texture is left under the parts
    // string.
    EXPECT_EQ(system->atlasCount(), before);
    EXPECT_TRUE(log.contains("do not fit an atlas")) << log.joined();
}

TEST_F(ObjectAtlasTest, AtlasesAreRebuiltAfterALostContext) {
    const int category = freshCategory();
    const std::string a = uniqueName("a"), b = uniqueName("b");
    // A picture in which each pixel differs makes the comparison after the rebuild sensitive to
    // any shift or turn, which a flat colour would hide.
    content.writePart(a, coordinatePicture(40, 60), std::vector<ObjectAtlasLine>{wholeImageLine("a", 40, 60)});
    content.writePart(b, solid(70, 20, engine::testing::kBlue),
                      std::vector<ObjectAtlasLine>{wholeImageLine("b", 70, 20)});
    VeskObject* first = makeObject(category, a + "," + b);
    VeskObject* second = makeObject(category, a + "," + b);
    // Three objects with two different parts strings let the rebuild show both sharing and
    // separation.
    VeskObject* single = makeObject(category, b);
    ASSERT_NE(first->getAtlas(), nullptr);
    const std::vector<Color4B> before = readTexture(first->getAtlas());
    const auto coordinates = atlasPixels(first, category, "a");

    VeskObject::removeAllAtlasTextures();
    for (VeskObject* object : {first, second, single}) EXPECT_EQ(object->getAtlas(), nullptr);
    EXPECT_EQ(system->getVeskObjectAtlas(a + "," + b).texture, nullptr);
    // The count is absolute here, unlike in the other tests, because removal covers the atlases of
    // all objects.
    EXPECT_EQ(system->atlasCount(), 0u);

    VeskObject::recreateAllAtlas();
    ASSERT_NE(first->getAtlas(), nullptr);
    // The rebuild must find the atlas already made for the first object, not make one copy per
    // object.
    EXPECT_EQ(second->getAtlas(), first->getAtlas());
    ASSERT_NE(single->getAtlas(), nullptr);
    EXPECT_NE(single->getAtlas(), first->getAtlas());
    // Equal pixels and equal coordinates require packing to be repeatable: the same parts string
    // has to give the same places again.
    EXPECT_EQ(readTexture(first->getAtlas()), before);
    EXPECT_EQ(atlasPixels(first, category, "a"), coordinates);
}

}  // namespace
}  // namespace render
