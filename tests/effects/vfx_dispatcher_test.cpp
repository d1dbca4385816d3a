// The effect dispatcher: layers that serve referenced nodes, relative curves, putting the nodes back when
// cleared, its clock with a fixed frame time, the nodes and handlers it holds and releases, and what it draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/particle_system_ext.h"
#include "effects/vfx_dispatcher.h"
#include "engine/sprite.h"
#include "engine/sprite_test_support.h"
#include "effect_stage_test_support.h"

namespace effects {
namespace {

using testing::key;

// Hero hangs under m_parent and not directly under the stage, so that layers added beside it can
// be told apart from children of the stage or of the dispatcher.
class VfxDispatcherTest : public testing::EffectStageTest {
protected:
    void SetUp() override {
        EffectStageTest::SetUp();
        m_parent = engine::Node::create();
        m_stage->addChild(m_parent);
        m_hero = engine::Sprite::create(m_folder.file("images/dot.png"));
        // A fatal failure in SetUp keeps the test body from running, so the tests may use m_hero
        // without checking it.
        ASSERT_NE(m_hero, nullptr);
        m_parent->addChild(m_hero);
    }
    // A dispatcher on the stage (tag 4) with hero referenced, loaded from the description, not yet playing.
    VfxDispatcher* load(const std::string& json, engine::Node* node = nullptr, const std::string& name = "hero") {
        VfxDispatcher* dispatcher = VfxDispatcher::vfxDispatcher();
        dispatcher->setTag(4);
        m_stage->addChild(dispatcher);
        // The reference must be in place before the load, which matches the served names of the
        // file against the references and then forgets them. A reference added later would serve
        // no layer of this file.
        dispatcher->addReference(node ? node : m_hero, name);
        // The stage holds the only reference, as in a game.
        engine::AutoreleasePool::shared().drain();
        // The load counts as successful even when no layer could be used: the villain and missing
        // image cases pass here with a layer count of 0.
        EXPECT_TRUE(dispatcher->initWithFileAfterAddReference(effect(json)));
        return dispatcher;
    }

    // Both pointers are borrowed: the stage owns the parent and the parent owns hero. A test that
    // lets them go sets them to null.
    engine::Node* m_parent = nullptr;
    engine::Sprite* m_hero = nullptr;
};

// A curve-only layer for "hero" (or another name), with keyframe objects.
std::string curve(const std::string& keys, const std::string& extra = "", const std::string& name = "hero") {
    return "{\"curveOnly\": 1, \"servedNodeName\": \"" + name + "\"" + (extra.empty() ? "" : ", " + extra) +
           ", \"KeyFrames\": [" + keys + "]}";
}
std::string effectOf(const std::string& layers, const std::string& top = "") {
    // With 8 frames per second a keyframe number equals the count of 1/8 s ticks from the start.
    return "{\"FPS\": 8" + (top.empty() ? std::string() : ", " + top) + ", \"Layers\": [" + layers + "]}";
}
// hero moves from x 10 to x 90 over one second (frames 0 to 8).
const std::string kWalk = curve(key(0, "\"x\": 10") + "," + key(8, "\"x\": 90, \"rotation\": 45, \"alpha\": 0.5"));

TEST_F(VfxDispatcherTest, LayersServeTheirReferencedNode) {
    // Each case starts with hero at (40, 0) with the given scale x, plays one frame and reads hero back.
    struct Case {
        const char* name;
        std::string layers;
        float scaleX;
        size_t layerCount;
        float x, gotScaleX;
    };
    // For the relative curve hero's offset from the reference point is 40 - 100 = -60, so the key
    // 120 lands on 60. The node scale -2 enters as 2 and gives 2 * 1. That key names no x, and an
    // absolute curve then puts hero at 0. Where no layer is loaded, hero keeps its 40.
    const Case cases[] = {
        {"a curve moves the node itself", curve(key(0, "\"x\": 120") + "," + key(8, "\"x\": 120")), 1, 1, 120, 1},
        {"a relative curve moves it by its offset from the reference point",
         curve(key(0, "\"x\": 120"), "\"relativeCurve\": 1, \"relRefX\": 100"), 1, 1, 60, 1},
        {"relative only when the flag is on", curve(key(0, "\"x\": 120"), "\"relativeCurve\": 0, \"relRefX\": 100"), 1,
         1, 120, 1},
        {"the node's scale multiplies, without its sign", curve(key(0, "\"scaleX\": 1")), -2, 1, 0, 2},
        {"two curves for one node: only the first loads",
         curve(key(0, "\"x\": 5")) + "," + curve(key(0, "\"x\": 7") + "," + key(80, "\"x\": 7")), 1, 1, 5, 1},
        {"a layer for a name never referenced is ignored", curve(key(0, "\"x\": 5"), "", "villain"), 1, 0, 40, 1},
        {"an image that cannot be loaded is left out",
         "{\"fileName\": \"missing.png\", \"servedNodeName\": \"hero\", \"KeyFrames\": [" + key(0) + "]}", 1, 0, 40,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the load, and again for every case, because the clear at the end of a case
        // does not put hero back.
        m_hero->setPosition(engine::Point(40, 0));
        m_hero->setScaleX(c.scaleX);
        VfxDispatcher* dispatcher = load(effectOf(c.layers));
        EXPECT_EQ(dispatcher->getLayerCount(), c.layerCount);
        EXPECT_EQ(dispatcher->referenceNodeForKey("hero"), nullptr) << "a load forgets the references";
        dispatcher->play();
        tick();
        EXPECT_FLOAT_EQ(m_hero->getPositionX(), c.x);
        EXPECT_FLOAT_EQ(m_hero->getScaleX(), c.gotScaleX);
        // Passing false skips the restore, so hero keeps what the curve gave it; position and
        // scale x, the values later cases depend on, are set anew above.
        dispatcher->clear(false);
        dispatcher->removeFromParentAndCleanup(true);
    }
}

TEST_F(VfxDispatcherTest, AddedLayersGoBesideTheNodeAndAClearRemovesThem) {
    m_folder.particles("spark.plist", 20, 1);
    VfxDispatcher* dispatcher =
        load(effectOf("{\"fileName\": \"blue.png\", \"servedNodeName\": \"hero\", \"KeyFrames\": [" + key(0) + "]}," +
                      "{\"fileName\": \"spark.plist\", \"servedNodeName\": \"hero\", \"KeyFrames\": [" + key(0) + "]}," +
                      kWalk));
    // The layers keep the order of the file, which the indexes below rely on.
    ASSERT_EQ(dispatcher->getLayerCount(), 3u);
    EXPECT_EQ(dispatcher->getLayerKind(0), kVfxAddedNode);
    EXPECT_EQ(dispatcher->getLayerKind(1), kVfxParticleNode);
    EXPECT_EQ(dispatcher->getLayerKind(2), kVfxGivenNode);
    // Image and particles become siblings of the served node, children of its parent and not of
    // the dispatcher. A curve adds no node: its layer is hero itself, so the parent has 1 + 2
    // children.
    EXPECT_EQ(dispatcher->getLayerNode(0)->getParent(), m_parent);
    EXPECT_EQ(dispatcher->getLayerNode(1)->getParent(), m_parent);
    EXPECT_EQ(dispatcher->getLayerNode(2), m_hero);
    EXPECT_EQ(m_parent->getChildren().size(), 3u);
    dispatcher->clear();
    EXPECT_EQ(dispatcher->getLayerCount(), 0u);
    // Added nodes are removed by the clear, but the given node is only released and stays under
    // its parent.
    EXPECT_EQ(m_parent->getChildren(), std::vector<engine::Node*>{m_hero});
}

TEST_F(VfxDispatcherTest, ClearPutsTheNodesBack) {
    // hero starts at (5, 5), opacity 200; the curve walks it from x 10 to x 90 and turns it by 45 degrees.
    struct Case {
        const char* name;
        bool autoRestore;
        bool restore;
        // The walk ends at frame 8, so 5 stops in the middle and 12 is well past the end.
        int frames;
        float movedTo;  // where the node is put before the clear, or NAN
        float x, rotation;
        int opacity;
        bool savedAfter;
    };
    // After five frames of eight, x is 10 + 80 * 5 / 8 = 60 and the rotation 45 * 5 / 8 = 28.125.
    // Alpha has gone from 1 to 0.6875, which is 175 of 255; at the end 0.5 gives 127. The curve
    // replaces the opacity 200 and does not multiply it.
    const Case cases[] = {
        {"restored as it was referenced", true, true, 5, NAN, 5, 0, 200, false},
        {"restored after the end too", true, true, 12, NAN, 5, 0, 200, false},
        {"without auto-restore: jumped to the last keyframe", false, true, 5, NAN, 90, 45, 127, false},
        {"without auto-restore after the end: left where it is", false, true, 12, 7, 7, 45, 127, false},
        {"without restore: left mid-way", true, false, 5, NAN, 60, 28.125f, 175, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hero gets its starting state before load references it, since that is the state a
        // restore brings back.
        m_hero->setPosition(engine::Point(5, 5));
        m_hero->setRotation(0);
        m_hero->setOpacity(200);
        VfxDispatcher* dispatcher = load(effectOf(kWalk));
        dispatcher->setAutoRemove(false, c.autoRestore);
        dispatcher->play();
        tick(c.frames);
        // Moves hero off the end of the curve once the timeline is over. A clear that jumped to
        // the last key again would give 90 in place of 7.
        if (!std::isnan(c.movedTo)) m_hero->setPositionX(c.movedTo);
        dispatcher->clear(c.restore);
        EXPECT_FLOAT_EQ(m_hero->getPositionX(), c.x);
        EXPECT_FLOAT_EQ(m_hero->getRotation(), c.rotation);
        EXPECT_EQ(m_hero->getOpacity(), c.opacity);
        // The saved state is dropped by a clear that restores, whichever way it leaves the node,
        // and kept by one that does not.
        EXPECT_EQ(dispatcher->hasSavedProps(m_hero), c.savedAfter);
        EXPECT_FALSE(dispatcher->isUpdating());
        dispatcher->removeFromParentAndCleanup(true);
    }
}

TEST_F(VfxDispatcherTest, ClearMotionRemovesEveryLayerOfTheName) {
    engine::Sprite* sidekick = engine::Sprite::create(m_folder.file("images/dot.png"));
    m_parent->addChild(sidekick);
    // Set up by hand because load references a single node, and both names must be known before
    // the file is read.
    VfxDispatcher* dispatcher = VfxDispatcher::vfxDispatcher();
    dispatcher->setTag(4);
    m_stage->addChild(dispatcher);
    dispatcher->addReference(m_hero, "hero");
    dispatcher->addReference(sidekick, "sidekick");
    ASSERT_TRUE(dispatcher->initWithFileAfterAddReference(effect(effectOf(
        kWalk + ",{\"fileName\": \"blue.png\", \"servedNodeName\": \"hero\", \"KeyFrames\": [" + key(0) + "]}," +
        curve(key(0, "\"x\": 0") + "," + key(8, "\"x\": 80"), "", "sidekick") +
        ",{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"hero\", \"KeyFrames\": [4]}"))));
    // The file lists four layers, but the function layer is not counted among them.
    ASSERT_EQ(dispatcher->getLayerCount(), 3u);
    // The function has the same name as the node on purpose: clearMotion must remove the motion
    // layers called hero and leave the function alone.
    dispatcher->registerFunctionHandler("hero", 7);
    dispatcher->play();
    tick(3);
    dispatcher->clearMotion("hero");
    ASSERT_EQ(dispatcher->getLayerCount(), 1u);
    // With the curve and the image of hero gone, the sidekick's layer moves up to index 0.
    EXPECT_EQ(dispatcher->getServedName(0), "sidekick");
    EXPECT_FLOAT_EQ(m_hero->getPositionX(), 0) << "restored";
    EXPECT_EQ(m_parent->getChildren().size(), 2u) << "the image beside hero is gone";
    tick(2);
    // The clear does not restart the clock. Three ticks before it and two after it make 80 * 5 / 8
    // = 50, and the function key at frame 4 is met in update 5.
    EXPECT_FLOAT_EQ(sidekick->getPositionX(), 50) << "the other layer keeps playing";
    EXPECT_EQ(handlerCalls(), std::vector<std::string>{"5: integer 7 4"}) << "function layers stay";
}

TEST_F(VfxDispatcherTest, GracefulEndingJumpsCurvesAndWaitsForTheParticles) {
    m_folder.particles("spark.plist", 20, 0.5);
    // The particle layer runs to frame 40, far beyond the eleven ticks played here, so the end
    // seen below must come from reserveRelease.
    VfxDispatcher* dispatcher = load(effectOf(
        kWalk + ",{\"fileName\": \"spark.plist\", \"servedNodeName\": \"hero\", \"KeyFrames\": [" + key(0) + "," +
        key(40) + "]}"));
    auto* particles = dynamic_cast<VeskParticleSystem*>(dispatcher->getLayerNode(1));
    ASSERT_NE(particles, nullptr);
    dispatcher->registerLoopHandler(9);
    dispatcher->play();
    tick(3);
    // Living particles are needed for the waiting part of the test to mean anything.
    ASSERT_GT(particles->getParticleCount(), 0u);
    dispatcher->reserveRelease();
    EXPECT_FLOAT_EQ(m_hero->getPositionX(), 90) << "the curve jumps to its end at once";
    EXPECT_TRUE(dispatcher->isReleasing());
    tick(2);
    EXPECT_TRUE(handlerCalls().empty()) << "particles still alive";
    // While particles remain the dispatcher keeps updating, since that is how it finds out that
    // they are gone. The loop handler is then called once and the updates stop.
    EXPECT_TRUE(dispatcher->isUpdating());
    tick(6);
    EXPECT_TRUE(particles->isEmpty());
    EXPECT_EQ(handlerCalls().size(), 1u);
    EXPECT_FALSE(dispatcher->isUpdating());
}

// In update n the clock stands at 0.01 + (n - 1) / 8 s. A key at frame 3 is due at 0.375 s: update
// 3 reaches 0.26 and update 4 reaches 0.385, so it fires in update 4.
TEST_F(VfxDispatcherTest, TimelineTable) {
    // Handlers: 7 the function "f", 9 the loop handler, called with the dispatcher's tag 4. The first update
    // after play puts the clock at 0.01 s, every later one adds 1/8 s.
    const std::string walk4 = curve(key(0) + "," + key(4));
    const auto function = [](const std::string& frames) {
        return ",{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"f\", \"KeyFrames\": [" + frames + "]}";
    };
    struct Case {
        const char* name;
        std::string json;
        bool repeat, autoRemove;
        int frames;
        std::vector<std::string> calls;
        // Two separate questions: a finished dispatcher stops updating but stays on the stage
        // unless auto-remove is on.
        bool updatingAtEnd, onStageAtEnd;
    };
    // A frame listed twice calls its function twice in the same update. With a delay of 0.25 s the
    // first round ends at 0.75 s, in update 7, and the next rounds take four updates each: 11,
    // then 15. The walk of four frames would end in update 5, and graceful release moves that to
    // 6.
    const Case cases[] = {
        {"function keys fire at their frames", effectOf(walk4 + function("0,3,3,6")), false, false, 10,
         {"1: integer 7 4", "4: integer 7 4", "4: integer 7 4", "7: integer 7 4", "7: integer 9 4"}, false, true},
        {"first delay holds the timeline back", effectOf(walk4 + function("0"), "\"DELAY\": 1"), false, false, 14,
         {"9: integer 7 4", "13: integer 9 4"}, false, true},
        {"loops without the first delay again", effectOf(walk4 + function("1"), "\"DELAY\": 0.25"), true, false, 15,
         {"3: integer 7 4", "7: integer 9 4", "8: integer 7 4", "11: integer 9 4", "12: integer 7 4",
          "15: integer 9 4"},
         true, true},
        {"graceful release without particles ends a frame later", effectOf(walk4, "\"GRACEFULRELEASE\": 1"), false,
         false, 8, {"6: integer 9 4"}, false, true},
        {"a zero-length repeating timeline calls its loop handler once", effectOf(curve(key(0)) + function("0")),
         true, false, 20, {"1: integer 7 4", "1: integer 9 4"}, true, true},
        {"auto-remove: gone at the end", effectOf(walk4), false, true, 6, {"5: integer 9 4"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        m_frame = 0;
        // Set before the load, so that 3 is the position an auto-removing dispatcher has to give
        // back.
        m_hero->setPositionX(3);
        VfxDispatcher* dispatcher = load(c.json);
        // The stage would otherwise hold the last reference, and the auto-remove case would
        // destroy the dispatcher before the checks read it.
        dispatcher->retain();
        dispatcher->setAutoRemove(c.autoRemove, true);
        if (c.repeat) dispatcher->setRepeatForever();
        dispatcher->registerFunctionHandler("f", 7);
        dispatcher->registerLoopHandler(9);
        dispatcher->play();
        tick(c.frames);
        EXPECT_EQ(handlerCalls(), c.calls);
        // Guards the zero-length repeating case, where a clock wrapped by a duration of 0 could
        // end up not finite.
        EXPECT_TRUE(std::isfinite(dispatcher->getClock()));
        EXPECT_EQ(dispatcher->isUpdating(), c.updatingAtEnd);
        EXPECT_EQ(dispatcher->getParent() == m_stage, c.onStageAtEnd);
        if (c.autoRemove) {
            EXPECT_FLOAT_EQ(m_hero->getPositionX(), 3) << "restored on the way out";
        }
        dispatcher->removeFromParentAndCleanup(true);
        dispatcher->release();
    }
}

TEST_F(VfxDispatcherTest, FirstKeyframeTimeDelaysParticles) {
    m_folder.particles("spark.plist", 20, 1);
    // Written out in full because effectOf fixes the rate at 8. At 30 frames per second the first
    // key at 15 becomes a particle delay of 15 / 30 = 0.5 s, and the last at 30 gives a total of 1
    // s.
    VfxDispatcher* dispatcher = load("{\"FPS\": 30, \"Layers\": [{\"fileName\": \"spark.plist\", \"servedNodeName\": "
                                     "\"hero\", \"KeyFrames\": [" + key(15) + "," + key(30) + "]}]}");
    auto* particles = dynamic_cast<VeskParticleSystem*>(dispatcher->getLayerNode(0));
    ASSERT_NE(particles, nullptr);
    EXPECT_FLOAT_EQ(particles->getDelay(), 0.5f);
    EXPECT_FLOAT_EQ(dispatcher->getTotalDuration(), 1.0f);
}

TEST_F(VfxDispatcherTest, HoldsItsNodesUntilCleared) {
    const unsigned before = m_hero->referenceCount();
    VfxDispatcher* dispatcher = load(
        effectOf(kWalk + ",{\"fileName\": \"blue.png\", \"servedNodeName\": \"hero\", \"KeyFrames\": [" + key(0) +
                 "," + key(8, "\"x\": 30") + "]}"));
    // Checks that a reference was taken, not how many; the count is settled exactly after the
    // clear.
    EXPECT_GT(m_hero->referenceCount(), before);
    dispatcher->play();
    tick(2);
    // The scene lets go of hero and of the node beside it mid-effect; the dispatcher still drives both.
    m_parent->removeFromParentAndCleanup(true);
    m_parent = nullptr;
    // Empties the pool so that references waiting there cannot be what keeps the nodes alive.
    engine::AutoreleasePool::shared().drain();
    tick(3);
    // The detached nodes go on moving without a break: five ticks in all give 10 + 80 * 5 / 8 =
    // 60.
    EXPECT_FLOAT_EQ(m_hero->getPositionX(), 60);
    engine::Sprite* hero = m_hero;
    // Without this reference the clear would destroy hero and its count could not be read. A count
    // of 1 afterwards is the test's own, so the dispatcher has kept none.
    hero->retain();
    dispatcher->clear();
    EXPECT_EQ(hero->referenceCount(), 1u) << "released by the clear";
    hero->release();
    // Hero has been destroyed by the release, so the fixture's pointer is cleared too.
    m_hero = nullptr;
}

TEST_F(VfxDispatcherTest, HandlersMayRemoveItAndReplacedOnesAreReleased) {
    VfxDispatcher* dispatcher = load(effectOf(
        kWalk + ",{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"f\", \"KeyFrames\": [2]}"));
    dispatcher->registerFunctionHandler("f", 6);
    dispatcher->registerFunctionHandler("f", 7);
    EXPECT_TRUE(released(6));
    dispatcher->registerFunctionHandler("nothing", 8);
    // No function layer is called "nothing", so the handler could never be called and is released
    // straight away instead of being kept.
    EXPECT_TRUE(released(8));
    dispatcher->registerLoopHandler(9);
    dispatcher->registerLoopHandler(10);
    EXPECT_TRUE(released(9));
    // The stage holds the only reference; the frame update is driven directly, as an owner stepping its
    // children would, so nothing but the dispatcher itself keeps it alive through the call.
    onCall = [&] { dispatcher->removeFromParentAndCleanup(true); };
    dispatcher->play();
    // The count stays at 1 or more because hero's parent is on the stage too; a value above 1
    // means the dispatcher is still there and its pointer may be used. The handler removes it in
    // the third update, so the loop ends before its limit.
    for (int i = 0; i < 4 && m_stage->getChildrenCount() > 1; ++i) {
        ++m_frame;
        dispatcher->update(testing::kFrameDt);
    }
    // The lambda holds a reference to the local dispatcher variable and must not outlive this test
    // body.
    onCall = nullptr;
    EXPECT_EQ(handlerCalls(), std::vector<std::string>{"3: integer 7 4"});
    EXPECT_TRUE(m_stage->getChildren().size() == 1u) << "only the parent of hero is left";
    EXPECT_TRUE(released(7) && released(10)) << "its handlers went with it";
}

TEST_F(VfxDispatcherTest, DrawsBesideTheNodeAndTintsIt) {
    // The image's relative curve adds hero's starting place to its key: (30, 0) + (20, 20) = (50,
    // 20). Hero's own curve is absolute and puts it at (10, 10), whatever its start was.
    m_hero->setPosition(engine::Point(20, 20));
    VfxDispatcher* dispatcher = load(effectOf(
        "{\"fileName\": \"blue.png\", \"servedNodeName\": \"hero\", \"relativeCurve\": 1, \"KeyFrames\": [" +
        key(0, "\"x\": 30") + "," + key(8, "\"x\": 30") + "]}," + curve(key(0, "\"x\": 10, \"y\": 10"))));
    // The tint multiplies the colours. With red at 0 and blue at 255, a blue image is unchanged
    // and the red hero turns black.
    dispatcher->setColor(engine::Color3B(0, 255, 255));
    dispatcher->play();
    tick();
    glClearColor(0, 0, 0, 1);
    clear();
    m_stage->visit();
    // The image, offset by hero's position from the reference point (0, 0), and tinted: blue stays blue. Hero
    // (moved to (10, 10)) takes the tint too, which leaves nothing of its red.
    EXPECT_TRUE(engine::testing::near(pixelAt(50, 20), engine::testing::kBlue, 2))
        << engine::testing::describe(pixelAt(50, 20));
    EXPECT_TRUE(engine::testing::near(pixelAt(10, 10), engine::Color4B(0, 0, 0, 255), 2))
        << engine::testing::describe(pixelAt(10, 10));
    // Hero's starting place is empty too, so it was moved and not merely painted black.
    EXPECT_TRUE(engine::testing::near(pixelAt(20, 20), engine::Color4B(0, 0, 0, 255), 2));
    dispatcher->clear();
    clear();
    m_stage->visit();
    EXPECT_TRUE(engine::testing::near(pixelAt(50, 20), engine::Color4B(0, 0, 0, 255), 2)) << "the image is gone";
    // The clear gives hero back the place it had when it was referenced, although the curve had
    // moved it to (10, 10).
    EXPECT_EQ(m_hero->getPosition(), engine::Point(20, 20));
}

}  // namespace
}  // namespace effects
