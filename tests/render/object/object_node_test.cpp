// The object node: the box of the shown layers, the clock with hold, pause and jumps, drawing with tint,
// opacity and silhouette read back from the framebuffer, hit tests, the box in the parent and the live list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/scheduler.h"
#include "object_test_support.h"
#include "render/object/vesk_object.h"
#include "render/object/vesk_object_system.h"

namespace render {
namespace {

using engine::Color4B;
using engine::testing::Picture;
using testing::ObjectAtlasLine;
using testing::freshCategory;
using testing::motionOf;
using testing::placed;
using testing::uniqueName;
using testing::wholeImageLine;

class ObjectNodeTest : public testing::ObjectGLTest {
protected:
    // A category whose one part has 10 x 10 layers of the given names over a white 10 x 10 image; with an
    // identity placement a layer covers node x 0..10, y -10..0.
    VeskObject* objectWithLayers(const std::vector<std::string>& layers) {
        // The category is kept so that a test can still look up layers after the object is made.
        m_category = freshCategory();
        const std::string part = uniqueName("part");
        std::vector<ObjectAtlasLine> lines;
        // All layers show the same image area, so they differ only by name and by where a motion
        // places them.
        for (const std::string& layer : layers) lines.push_back(wholeImageLine(layer, 10, 10));
        content.writePart(part, Picture(10, 10, engine::testing::kWhite), lines);
        return makeObject(m_category, part);
    }

    // A new motion file of the frames; returns its name.
    std::string motion(const std::vector<std::vector<tools::MotionPlacement>>& frames) {
        // A unique name keeps a motion from being mistaken for one that another test wrote.
        const std::string name = uniqueName("motion");
        content.writeMotion(name, motionOf(frames));
        return name;
    }

    // Ten frames of layer "a", frame k moved k * 10 to the right.
    std::string tenFrames() {
        std::vector<std::vector<tools::MotionPlacement>> frames;
        // The x of vertex 0 thereby names the frame: 20 means frame 2.
        for (int k = 0; k < 10; ++k) frames.push_back({placed("a", 10.0f * k)});
        return motion(frames);
    }

    // Level 0 gives black and 1 gives white. The clear colour is GL state, so it has to be set
    // before the clear that uses it.
    void clearTo(float level) {
        glClearColor(level, level, level, 1.0f);
        clear();
    }

    int m_category = 0;
};

// A tolerance of 1 absorbs rounding in blending and in the 8-bit framebuffer. Alpha is not
// compared.
void expectRGB(const Color4B& got, int r, int g, int b, const std::string& what) {
    EXPECT_NEAR(got.r, r, 1) << what;
    EXPECT_NEAR(got.g, g, 1) << what;
    EXPECT_NEAR(got.b, b, 1) << what;
}

TEST_F(ObjectNodeTest, BoundsFollowTheRegionLayerAndLeaveOutTheShadowWhenAsked) {
    struct Case {
        const char* what;
        std::vector<tools::MotionPlacement> frame;
        bool notUseRegion, notIncludeShadow;
        engine::Rect box;
    };
    // The region layer covers x 5..15 and y 40..50, because design y -50 becomes node y 50 at its
    // top. Layer "c" comes after it, so the frame also shows that later layers do not widen the
    // box again.
    const std::vector<tools::MotionPlacement> regionThird = {placed("a"), placed("b", 20), placed("set_region", 5, -50),
                                                              placed("c", 100)};
    const std::vector<tools::MotionPlacement> withShadow = {placed("a"), placed("shadow", -50)};
    // Without the region rule the four layers unite to x 0..110 and y -10..50, hence the size 110
    // x 60. When nothing counts, the box keeps a far-off origin and a size of zero.
    const std::vector<Case> cases = {
        {"region placed third decides alone", regionThird, false, false, {5, 40, 10, 10}},
        {"region not used", regionThird, true, false, {0, -10, 110, 60}},
        {"shadow counted", withShadow, false, false, {-50, -10, 60, 10}},
        {"shadow left out", withShadow, false, true, {0, -10, 10, 10}},
        {"nothing counted", {placed("shadow")}, false, true, {-10000000, -10000000, 0, 0}},
    };
    for (const Case& c : cases) {
        VeskObject* object = objectWithLayers({"a", "b", "set_region", "c", "shadow"});
        // Both switches are set before setMotion, since that call computes the box.
        object->setNotUseRegionLayer(c.notUseRegion);
        object->setNotIncludeShadowLayer(c.notIncludeShadow);
        // Pausing makes setMotion build the quads at once, so they can be counted without a draw.
        object->setPaused(true, false);
        object->setMotion(motion({c.frame}));
        EXPECT_EQ(object->getBoundsOrigin(), c.box.origin) << c.what;
        EXPECT_EQ(object->getContentSize(), c.box.size) << c.what;
        // Every layer is drawn, counted or not.
        EXPECT_EQ(object->getQuads().size(), c.frame.size()) << c.what;
    }
}

TEST_F(ObjectNodeTest, RunningObjectTakesOnlyTheBoxAtSetMotion) {
    VeskObject* object = objectWithLayers({"a"});
    object->setMotion(motion({{placed("a", 5, -20)}}));
    // The box is needed for layout before the first draw, but the quads of a running object wait
    // for visit.
    EXPECT_TRUE(object->getQuads().empty());
    // Design y -20 puts the top of the layer at node y 20, and its height of 10 puts the bottom at
    // 10.
    EXPECT_EQ(object->getBoundsOrigin(), engine::Point(5, 10));
    EXPECT_EQ(object->getContentSize(), engine::Size(10, 10));
    object->visit();
    EXPECT_EQ(object->getQuads().size(), 1u);
    EXPECT_EQ(object->getFrame(), 0);
}

TEST_F(ObjectNodeTest, SetMotionHoldsTheClockForTwoDraws) {
    VeskObject* object = objectWithLayers({"a"});
    object->setMotion(tenFrames());
    for (int draw = 0; draw < 2; ++draw) {
        // Without the hold, half a second would be 12 frames at 24 per second, and frame 2 of the
        // ten would show instead of frame 0.
        object->update(0.5f);
        EXPECT_EQ(object->getElapsed(), 0.0f) << draw;
        object->visit();
        EXPECT_EQ(object->getFrame(), 0) << draw;
    }
    // Two visits have used up the hold, so this step counts: 0.1 * 24 = 2.4, which shows frame 2.
    object->update(0.1f);
    EXPECT_FLOAT_EQ(object->getElapsed(), 0.1f);
    object->visit();
    EXPECT_EQ(object->getFrame(), 2);
    ASSERT_EQ(object->getQuads().size(), 1u);
    EXPECT_FLOAT_EQ(object->getQuads()[0].v[0].x, 20.0f);
}

TEST_F(ObjectNodeTest, SetFrameJumpsModuloTheFrameCountAndMovesTheClockThere) {
    struct Case {
        float speed;
        int frame, shown;
    };
    // Frames wrap by the count of ten: 13 shows 3 and 18 shows 8. The speed 0.7 has no exact float
    // value, so turning the frame into a time and back can land just below the whole number and
    // show the frame before.
    const std::vector<Case> cases = {{1.0f, 13, 3}, {2.0f, 13, 3}, {1.0f, 9, 9}, {0.7f, 9, 9}, {0.7f, 18, 8}};
    for (const Case& c : cases) {
        const std::string what = "speed " + std::to_string(c.speed) + " frame " + std::to_string(c.frame);
        VeskObject* object = objectWithLayers({"a"});
        object->setMotion(tenFrames());
        // The speed must be set first, because setFrame divides by it to place the clock.
        object->setAnimSpeed(c.speed);
        object->setFrame(c.frame);
        EXPECT_EQ(object->getFrame(), c.shown) << what;
        // At speed 2, frame 3 lies at 3 / 24 / 2 = 0.0625 seconds, half the time it has at speed
        // 1.
        EXPECT_FLOAT_EQ(object->getElapsed(), c.shown / 24.0f / c.speed) << what;
        // The jump builds the quads itself, without waiting for a draw.
        ASSERT_EQ(object->getQuads().size(), 1u) << what;
        EXPECT_FLOAT_EQ(object->getQuads()[0].v[0].x, 10.0f * c.shown) << what;
        // The clock shows the same frame: drawing does not step back.
        object->visit();
        EXPECT_EQ(object->getFrame(), c.shown) << what;
    }
}

TEST_F(ObjectNodeTest, SetFrameWithoutAPositiveSpeedKeepsAUsableClock) {
    // Dividing by these speeds would give an infinite time for 0 and a negative one, -4/24, for
    // -1. Neither may reach the clock.
    for (float speed : {0.0f, -1.0f}) {
        VeskObject* object = objectWithLayers({"a"});
        object->setMotion(tenFrames());
        object->setAnimSpeed(speed);
        object->setFrame(4);
        // The requested frame is shown even though the speed gives it no time.
        EXPECT_EQ(object->getFrame(), 4) << speed;
        EXPECT_TRUE(std::isfinite(object->getElapsed())) << speed;
        EXPECT_GE(object->getElapsed(), 0.0f) << speed;
    }
}

TEST_F(ObjectNodeTest, PauseStopsTheScheduledUpdateAndResetReturnsToFrameZero) {
    VeskObject* object = VeskObject::character(engine::Point(5, 6));
    EXPECT_EQ(object->getPosition(), engine::Point(5, 6));
    object->onEnter();  // updates run for nodes in a running scene
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    scheduler->tick(0.5f);
    // The clock runs even without a motion, and a new object has no hold, so the first tick counts
    // in full.
    EXPECT_FLOAT_EQ(object->getElapsed(), 0.5f);
    // The second argument asks for a reset. With false, the elapsed time stays where it was.
    object->setPaused(true, false);
    scheduler->tick(0.5f);
    EXPECT_FLOAT_EQ(object->getElapsed(), 0.5f);
    object->setPaused(false, true);
    EXPECT_EQ(object->getElapsed(), 0.0f);
    // Frame -1 means that no frame has been built, so the next draw has to build one.
    EXPECT_EQ(object->getFrame(), -1);
    // The reset holds the clock until two draws have passed.
    scheduler->tick(0.5f);
    EXPECT_EQ(object->getElapsed(), 0.0f);
    // Balances onEnter, so the object does not stay active in the shared scheduler.
    object->onExit();
}

TEST_F(ObjectNodeTest, MotionWithoutFramesPlaysNothing) {
    VeskObject* object = objectWithLayers({"a"});
    const std::string empty = uniqueName("empty");
    // An empty file loads as a motion with zero frames. That differs from a missing file, which
    // leaves no motion at all.
    content.writeMotionBytes(empty, "");
    object->setMotion(empty);
    ASSERT_NE(object->getMotion(), nullptr);
    object->update(10.0f);
    object->update(10.0f);
    // Zero frames have no length, so passing time must not count as finished rounds.
    EXPECT_EQ(object->getMotionPlayedCount(), 0);
    // A frame taken modulo a count of zero is undefined in C++, so the call has to stop before
    // that step and leave the frame at -1.
    object->setFrame(3);
    EXPECT_EQ(object->getFrame(), -1);
    // Even index 0 lies past the end of an empty motion.
    object->updateFrame(0, false);
    engine::gl::resetDrawCallCount();
    object->visit();
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
    EXPECT_TRUE(object->getQuads().empty());
}

TEST_F(ObjectNodeTest, MissingMotionLeavesNoMotionAndTheBoxUnchanged) {
    VeskObject* object = objectWithLayers({"a"});
    object->setMotion(motion({{placed("a", 5, -20)}}));
    // The failed load replaces the earlier motion with none, but keeps its box, so layout that
    // depends on the size does not jump.
    object->setMotion(uniqueName("missing"));
    EXPECT_EQ(object->getMotion(), nullptr);
    EXPECT_EQ(object->getBoundsOrigin(), engine::Point(5, 10));
    engine::gl::resetDrawCallCount();
    // Drawing has to cope with a null motion, although the object still has its atlas.
    object->visit();
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
}

TEST_F(ObjectNodeTest, UpdateFramePastTheLastFrameReadsNothing) {
    VeskObject* object = objectWithLayers({"a"});
    object->setPaused(true, false);
    object->setMotion(tenFrames());
    // Ten frames have the indices 0 to 9, so 10 is the first one out of range.
    object->updateFrame(10, false);
    // The quads of frame 0, built by setMotion on the paused object, are left as they were.
    ASSERT_EQ(object->getQuads().size(), 1u);
    EXPECT_FLOAT_EQ(object->getQuads()[0].v[0].x, 0.0f);
}

TEST_F(ObjectNodeTest, EveryObjectDrawsInOneCallAndAtMostTheIndexTableOfQuads) {
    VeskObject* object = objectWithLayers({"a"});
    // The first hundred quads cover x 20..30 and y 90..100 on screen, and the extra twenty cover x
    // 120..130. The two sample points below are the middles of these squares.
    object->setPosition(engine::Point(20, 100));
    // 100 quads at x 0..10, then 20 more at x 100..110 that the index table no longer covers.
    std::vector<tools::MotionPlacement> frame(QuadIndexTable::kMaxQuads, placed("a"));
    frame.insert(frame.end(), 20, placed("a", 100));
    object->setMotion(motion({frame}));
    VeskObject* other = objectWithLayers({"a", "b"});
    // The second object uses two layers in three quads, which shows that neither number adds draw
    // calls.
    other->setMotion(motion({{placed("a"), placed("b", 20), placed("a", 40)}}));

    clearTo(0);
    engine::gl::resetDrawCallCount();
    object->visit();
    other->visit();
    EXPECT_EQ(engine::gl::drawCallCount(), 2u);
    // The limit applies to drawing only: the list keeps all 120 quads.
    EXPECT_EQ(object->getQuads().size(), 120u);
    expectRGB(pixelAt(25, 95), 255, 255, 255, "first hundred drawn");
    expectRGB(pixelAt(125, 95), 0, 0, 0, "quads beyond the table not drawn");
}

TEST_F(ObjectNodeTest, PartsAreDrawnUprightFromTheirAtlasPlaces) {
    m_category = freshCategory();
    const std::string square = uniqueName("square"), tall = uniqueName("tall");
    // The tall part only fits its atlas turned.
    content.writePart(square, engine::testing::quadrantPicture(40, 40),
                      std::vector<ObjectAtlasLine>{wholeImageLine("square", 40, 40)});
    content.writePart(tall, engine::testing::quadrantPicture(40, 200),
                      std::vector<ObjectAtlasLine>{wholeImageLine("tall", 40, 200)});
    VeskObject* object = makeObject(m_category, square + "," + tall);
    // With the object at (100, 20) and the layers' bottom edges at node y 0, both pictures stand
    // on screen row 20.
    object->setPosition(engine::Point(100, 20));
    // The offsets -40 and -200 equal the heights of the images, so each one rises from node y 0
    // upwards.
    object->setMotion(motion({{placed("square", 0, -40), placed("tall", 60, -200)}}));

    clearTo(0);
    object->visit();
    // Red | green over blue | white, the square at x 100..140, y 20..60, the tall one at x 160..200, y 20..220.
    const struct {
        int x, y;
        Color4B colour;
    } samples[] = {{110, 50, engine::testing::kRed},   {130, 50, engine::testing::kGreen},
                   {110, 30, engine::testing::kBlue},  {130, 30, engine::testing::kWhite},
                   {170, 200, engine::testing::kRed},  {190, 200, engine::testing::kGreen},
                   {170, 40, engine::testing::kBlue},  {190, 40, engine::testing::kWhite},
                   {150, 100, engine::testing::kClear}};
    for (const auto& sample : samples) {
        const std::string where = "(" + std::to_string(sample.x) + "," + std::to_string(sample.y) + ")";
        // Four different quadrants reveal any turn or mirroring. If the tall part's coordinates
        // ignored its turn in the atlas, its colours would appear in the wrong quadrants.
        expectRGB(pixelAt(sample.x, sample.y), sample.colour.r, sample.colour.g, sample.colour.b, where);
    }
}

TEST_F(ObjectNodeTest, TintAndOpacityArePremultipliedBelowOpacity250) {
    struct Case {
        uint8_t opacity;
        int r, g, b;
    };
    // Over black: the drawn colour itself. Opacity above 249 is opaque; below, colour and alpha scale by it.
    const std::vector<Case> cases = {{255, 255, 128, 0}, {250, 255, 128, 0}, {249, 249, 125, 0}, {128, 128, 64, 0}};
    // For opacity 249 the green is 128 * 249 / 255 = 125, and for 128 it is 128 * 128 / 255 = 64.
    // Opacity 250 already gives the full colour.
    for (const Case& c : cases) {
        VeskObject* object = objectWithLayers({"a"});
        object->setPosition(engine::Point(50, 50));
        // The part is white, so the tint alone decides the colour that is read back.
        object->setColor(engine::Color3B(255, 128, 0));
        object->setOpacity(c.opacity);
        object->setMotion(motion({{placed("a")}}));
        clearTo(0);
        object->visit();
        expectRGB(pixelAt(55, 45), c.r, c.g, c.b, "opacity " + std::to_string(c.opacity));
    }
}

TEST_F(ObjectNodeTest, SilhouetteDarkensWhatLiesBehindByTheObjectsAlpha) {
    struct Case {
        uint8_t opacity;
        int level;
    };
    // White is multiplied by one minus the alpha: opacity 255 leaves 0, and 128 leaves 255 - 128 =
    // 127.
    for (const Case& c : std::vector<Case>{{255, 0}, {128, 127}}) {
        VeskObject* object = objectWithLayers({"a"});
        object->setPosition(engine::Point(50, 50));
        object->setSilhouetteMode(true);
        object->setOpacity(c.opacity);
        object->setMotion(motion({{placed("a")}}));
        // The background is white because darkening could not be seen on black.
        clearTo(1);
        object->visit();
        const std::string what = "opacity " + std::to_string(c.opacity);
        expectRGB(pixelAt(55, 45), c.level, c.level, c.level, what);
        // The object covers x 50..60, so a sample at 70 shows that the darkening stays within its
        // quads.
        expectRGB(pixelAt(70, 45), 255, 255, 255, what + ", beside the object");
        // Blending is shared GL state. The silhouette must put back the premultiplied blend, or
        // whatever is drawn next would be blended wrongly.
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        EXPECT_EQ(source, GL_ONE) << what;
        EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA) << what;
    }
}

TEST_F(ObjectNodeTest, HitTestNeedsTheShownBoxAndADrawnQuad) {
    VeskObject* object = objectWithLayers({"a", "b", "set_region"});
    object->setPosition(engine::Point(100, 100));
    // No draw happens in this test, so the objects are paused to have their quads built by
    // setMotion.
    object->setPaused(true, false);
    // Layers at node (0..10, 0..10) and (30..40, 0..10); the region layer, stretched twice as wide, covers
    // x 0..20 and alone makes the box.
    tools::MotionPlacement region = placed("set_region", 0, -10);
    // This entry scales x, so the 10 pixel layer becomes 20 wide.
    region.a = 2;
    object->setMotion(motion({{placed("a", 0, -10), placed("b", 30, -10), region}}));
    const struct {
        float x, y;
        bool hit;
    } cases[] = {{105, 105, true}, {115, 105, true}, {135, 105, false}, {121, 105, false}, {105, 111, false}};
    // Point 115 misses "a" but lies in the region layer's own quad, which also counts. Point 135
    // lies in the quad of "b" yet outside the box, so it fails. The last two points lie just right
    // of the box and just above it.
    for (const auto& c : cases) {
        EXPECT_EQ(object->hitTest(engine::Point(c.x, c.y)), c.hit) << c.x << "," << c.y;
    }

    VeskObject* unboxed = objectWithLayers({"a", "b"});
    unboxed->setPosition(engine::Point(100, 100));
    unboxed->setPaused(true, false);
    unboxed->setMotion(motion({{placed("a", 0, -10), placed("b", 30, -10)}}));
    // Without a region layer the box unites both quads to x 0..40, so the same point now hits.
    EXPECT_TRUE(unboxed->hitTest(engine::Point(135, 105)));
    // Inside the box, between the two quads.
    EXPECT_FALSE(unboxed->hitTest(engine::Point(120, 105)));
}

TEST_F(ObjectNodeTest, BoundingBoxIsTheShownBoxInTheParentsSpace) {
    struct Case {
        const char* what;
        bool flip;
        engine::Rect box;
    };
    // Node box (0, -10) size (20, 10), scale 2 at (50, 60).
    const std::vector<Case> cases = {{"upright", false, {50, 40, 40, 20}}, {"flipped", true, {10, 40, 40, 20}}};
    // Upright, x runs from 50 to 50 + 20 * 2 = 90 and y from 60 - 20 = 40 to 60. Flipped, x runs
    // from 50 - 40 = 10 to 50, and the width must still come out positive.
    for (const Case& c : cases) {
        VeskObject* object = objectWithLayers({"a"});
        object->setMotion(motion({{placed("a"), placed("a", 10)}}));
        object->setPosition(engine::Point(50, 60));
        // The scale is set before the flip, because the flip lives in the sign of the x scale and
        // a later setScale would overwrite it.
        object->setScale(2);
        object->setFlip(c.flip);
        // No draw is needed first: setMotion has already taken the box.
        const engine::Rect box = object->getBoundingBox();
        EXPECT_FLOAT_EQ(box.origin.x, c.box.origin.x) << c.what;
        EXPECT_FLOAT_EQ(box.origin.y, c.box.origin.y) << c.what;
        EXPECT_FLOAT_EQ(box.size.width, c.box.size.width) << c.what;
        EXPECT_FLOAT_EQ(box.size.height, c.box.size.height) << c.what;
    }
}

TEST_F(ObjectNodeTest, FlipMirrorsByTheSignOfTheXScale) {
    VeskObject* object = objectWithLayers({"a"});
    object->setScaleX(-3);
    // Turning the flip off makes a negative scale positive, even when setScaleX and not setFlip
    // made it negative.
    object->setFlip(false);
    EXPECT_EQ(object->getScaleX(), 3);
    object->setFlip(true);
    // The second call must change nothing: setFlip sets the sign and does not toggle it.
    object->setFlip(true);
    EXPECT_EQ(object->getScaleX(), -3);
}

TEST_F(ObjectNodeTest, LiveListKeepsCreationOrderAndForgetsDestroyedObjects) {
    const size_t before = VeskObject::liveObjects().size();
    // Objects made with new are owned by the test, so release destroys them at once instead of at
    // some later pool cleanup.
    VeskObject* first = new VeskObject();
    VeskObject* second = new VeskObject();
    // Stops here if the list is too short, since the next checks index it.
    ASSERT_EQ(VeskObject::liveObjects().size(), before + 2);
    EXPECT_EQ(VeskObject::liveObjects()[before], first);
    EXPECT_EQ(VeskObject::liveObjects()[before + 1], second);
    first->release();
    ASSERT_EQ(VeskObject::liveObjects().size(), before + 1);
    // Removal closes the gap and keeps the order, so the second object moves down to the first
    // one's place.
    EXPECT_EQ(VeskObject::liveObjects()[before], second);
    second->release();
    EXPECT_EQ(VeskObject::liveObjects().size(), before);
}

}  // namespace
}  // namespace render
