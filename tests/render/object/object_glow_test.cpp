// A glow of an object: captured over the object's shown box (its frame's layers lie around its origin), so the
// silhouette holds every layer and the glow sits around them as the object's child.
#include <gtest/gtest.h>

#include "effects/glow.h"
#include "engine/render_texture.h"
#include "object_test_support.h"

namespace render {
namespace testing {
namespace {

class ObjectGlowTest : public ObjectGLTest {};

TEST_F(ObjectGlowTest, CoverFitsTheShownBoxOfTheFrame) {
    const std::string part = uniqueName("part");
    content.writePart(part, Picture(10, 10, engine::testing::kWhite), {wholeImageLine("a", 10, 10)});
    VeskObject* object = makeObject(freshCategory(), part);
    const std::string name = uniqueName("motion");
    // Two squares side by side, the frame's box from (-20, 10) to (0, 20) in node space (design y down).
    content.writeMotion(name, motionOf({{placed("a", -20, -20), placed("a", -10, -20)}}));
    object->setMotion(name);
    object->setPosition(engine::Point(100, 100));
    object->visit();  // builds frame 0
    ASSERT_EQ(object->getContentSize(), engine::Size(20, 10));
    const engine::Point origin = object->getBoundsOrigin();

    effects::Glow* cover = effects::Glow::coloredCover(object);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->getContentSize(), engine::Size(20, 10));
    EXPECT_EQ(cover->getPosition(), origin);
    effects::Glow* ring = effects::Glow::glowWithSize(object, 4);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->getContentSize(), engine::Size(28, 18));
    EXPECT_EQ(ring->getPosition(), engine::Point(origin.x - 4, origin.y - 4));

    // Both squares are in the silhouette: its target is opaque white at either end.
    engine::RenderTexture* target = cover->getRenderTexture();
    engine::testing::Owned<engine::Image> image(target->newImage());
    ASSERT_NE(image.get(), nullptr);
    const unsigned char* pixels = image->getData();
    for (const int x : {2, 17}) {
        const unsigned char* p = pixels + (5 * 20 + x) * 4;
        EXPECT_EQ(p[3], 255) << "column " << x;
        EXPECT_EQ(p[0], 255) << "column " << x;
    }
}

}  // namespace
}  // namespace testing
}  // namespace render
