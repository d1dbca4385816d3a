// The effect delegate: curves kept by name and bound to nodes added later, fitted to the node's position,
// anchor, scale and visibility; re-binding on a new file; the children it forgets as they are removed; its
// clock with a fixed frame time; what it draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/particle_system_ext.h"
#include "effects/vfx_delegate.h"
#include "engine/sprite.h"
#include "engine/sprite_test_support.h"
#include "effect_stage_test_support.h"

namespace effects {
namespace {

using testing::key;

// A curve-only layer kept under name (no name: "").
std::string curve(const std::string& name, const std::string& keys, const std::string& extra = "") {
    // The name and extra are put in with their leading comma just when they are not empty, so the
    // text stays valid JSON. Callers pass extra as ready members and join several keys with commas
    // themselves.
    return "{\"curveOnly\": 1" + (name.empty() ? std::string() : ", \"servedNodeName\": \"" + name + "\"") +
           (extra.empty() ? "" : ", " + extra) + ", \"KeyFrames\": [" + keys + "]}";
}
std::string effectOf(const std::string& layers, const std::string& top = "") {
    // At 8 frames per second one timeline frame lasts 1/8 s, the same as one tick, so keyframe
    // numbers and tick counts can be compared directly.
    return "{\"FPS\": 8" + (top.empty() ? std::string() : ", " + top) + ", \"Layers\": [" + layers + "]}";
}

class VfxDelegateTest : public testing::EffectStageTest {
protected:
    // A delegate on the stage (tag 4), loaded from the description, not yet playing.
    VfxDelegate* load(const std::string& json) {
        VfxDelegate* delegate = VfxDelegate::vfxDelegateWithFile(effect(json));
        // An ASSERT cannot be used in a function that returns a value, so a failed load is
        // recorded here and returned as null. Callers stop on it with their own ASSERT_NE.
        EXPECT_NE(delegate, nullptr);
        if (!delegate) return nullptr;
        delegate->setTag(4);
        m_stage->addChild(delegate);
        // Drained after addChild, so the stage's reference keeps the delegate alive. Sprites that
        // are not yet added to a parent would be lost here, so tests create theirs after load.
        engine::AutoreleasePool::shared().drain();
        return delegate;
    }
    // The sprite is not retained for the caller. It needs a parent or a retain before the pool is
    // next drained.
    engine::Sprite* sprite(const char* image = "dot.png") {
        return engine::Sprite::create(m_folder.file(std::string("images/") + image));
    }
};

TEST_F(VfxDelegateTest, CurvesFitTheNodesAddedUnderTheirName) {
    // Each case adds one sprite under "hero" (placed, anchored, scaled and shown as given) and reads it back at
    // the start (play puts every layer at its first keyframe; each frame then advances the layers by 1/8 s)
    // and at the end of the timeline (frames 0 to 8).
    struct Case {
        const char* name;
        std::string layer;
        engine::Point at, anchor;
        float scale;
        bool visible;
        engine::Point first, last, firstAnchor;
        float firstScale, lastScale;
        bool firstVisible, lastVisible;
        // Curves still waiting for a node of their name after hero was added.
        size_t curvesLeft;
    };
    // The second key alone gives a scale, so scale x runs from the default 1 to 3.
    const std::string walk = key(0, "\"x\": 100, \"y\": 50") + "," + key(8, "\"x\": 200, \"y\": 150, \"scaleX\": 3");
    const engine::Point anchor(0.2f, 0.8f), middle(0.5f, 0.5f);
    // In the relative case hero stands at (40, 20) and the reference point is (100, 50), an offset
    // of (-60, -30). The first key (100, 50) becomes (40, 20) and the last, (200, 150), becomes
    // (140, 120). With a node scale of 2, the keyed scales 1 and 3 read back as 2 and 6. Absolute
    // curves also move the anchor to the middle.
    const Case cases[] = {
        {"an absolute curve", curve("hero", walk), {40, 20}, anchor, 1, true, {100, 50}, {200, 150}, middle, 1, 3,
         true, true, 0},
        {"a relative curve moves by the node's offset and takes its anchor",
         curve("hero", walk, "\"relativeCurve\": 1, \"relRefX\": 100, \"relRefY\": 50"), {40, 20}, anchor, 1, true,
         {40, 20}, {140, 120}, anchor, 1, 3, true, true, 0},
        {"the node's scale multiplies every keyframe", curve("hero", walk), {0, 0}, middle, 2, true, {100, 50},
         {200, 150}, middle, 2, 6, true, true, 0},
        {"a hidden node stays hidden at the first keyframe, later ones show it", curve("hero", walk), {0, 0}, middle,
         1, false, {100, 50}, {200, 150}, middle, 1, 3, false, true, 0},
        {"a curve without a name is dropped at load", curve("", walk), {40, 20}, anchor, 1, true, {40, 20}, {40, 20},
         anchor, 1, 1, true, true, 0},
        {"a curve of another name waits", curve("villain", walk), {40, 20}, anchor, 1, true, {40, 20}, {40, 20},
         anchor, 1, 1, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VfxDelegate* delegate = load(effectOf(c.layer));
        ASSERT_NE(delegate, nullptr);
        engine::Sprite* hero = sprite();
        hero->setPosition(c.at);
        hero->setAnchorPoint(c.anchor);
        hero->setScale(c.scale);
        hero->setVisible(c.visible);
        delegate->addChild(hero, "hero");
        // Binding happens inside addChild, before any play: a matching curve leaves the waiting
        // list at once, while villain's stays counted. The child is listed by name in both cases.
        EXPECT_EQ(delegate->getCurveCount(), c.curvesLeft);
        ASSERT_EQ(delegate->getNamedChildren().size(), 1u);
        delegate->play();
        EXPECT_EQ(hero->getPosition(), c.first);
        EXPECT_EQ(hero->getAnchorPoint(), c.firstAnchor);
        EXPECT_FLOAT_EQ(hero->getScaleX(), c.firstScale);
        EXPECT_EQ(hero->isVisible(), c.firstVisible);
        // Eight frames of 1/8 s from the first keyframe reach frame 8 exactly, the last key of
        // walk.
        tick(8);
        EXPECT_EQ(hero->getPosition(), c.last);
        EXPECT_FLOAT_EQ(hero->getScaleX(), c.lastScale);
        EXPECT_EQ(hero->isVisible(), c.lastVisible);
        // Taken off the stage so that the delegate of one case is not ticked along with the next.
        delegate->removeFromParentAndCleanup(true);
    }
}

// A waiting curve is used up by the first node of its name, but an image layer takes its placement
// from whichever node of that name was added last. So the two hero sprites end up with different
// roles.
TEST_F(VfxDelegateTest, ASecondNodeOfTheNameTakesOverALayersPlacement) {
    VfxDelegate* delegate = load(effectOf(
        curve("hero", key(0, "\"x\": 10") + "," + key(8, "\"x\": 90")) +
        ",{\"fileName\": \"blue.png\", \"servedNodeName\": \"hero\", \"KeyFrames\": [" + key(0, "\"scaleX\": 1") +
        "," + key(8, "\"scaleX\": 2") + "]}"));
    ASSERT_NE(delegate, nullptr);
    engine::Sprite* first = sprite();
    delegate->addChild(first, "hero");
    // The curve comes first in the file, yet the image has index 0: a curve becomes a layer when a
    // node is bound to it, and the image was a layer already.
    ASSERT_EQ(delegate->getLayerCount(), 2u);
    EXPECT_EQ(delegate->getLayerNode(1), first) << "the curve went to the first node";
    engine::Sprite* second = sprite();
    second->setPosition(engine::Point(30, 30));
    second->setScale(2);
    delegate->addChild(second, "hero");
    engine::Node* image = delegate->getLayerNode(0);
    EXPECT_EQ(image->getPosition(), engine::Point(30, 30));
    delegate->play();
    // One frame beyond the last key at 8. The layers hold their end values: the image has scale 2
    // from its key times 2 from the second node, and the first node stays at x 90.
    tick(9);
    EXPECT_FLOAT_EQ(image->getScaleX(), 4) << "its keyframes scaled by the node's scale";
    EXPECT_FLOAT_EQ(first->getPositionX(), 90);
    EXPECT_EQ(second->getPosition(), engine::Point(30, 30)) << "nothing drives the second node";
    EXPECT_EQ(delegate->getNamedChildren().size(), 2u);
}

TEST_F(VfxDelegateTest, RemovedChildrenAreForgotten) {
    VfxDelegate* delegate = load(effectOf(curve("hero", key(0, "\"x\": 10") + "," + key(8, "\"x\": 90")) + "," +
                                          curve("sidekick", key(0, "\"x\": 0") + "," + key(8, "\"x\": 80"))));
    ASSERT_NE(delegate, nullptr);
    engine::Sprite* hero = sprite();
    engine::Sprite* sidekick = sprite();
    delegate->addChild(hero, "hero");
    delegate->addChild(sidekick, "sidekick");
    // Drops the pool's hold on both sprites, leaving the delegate as their owner. The removal
    // below then really destroys hero, and its pointer must not be followed afterwards.
    engine::AutoreleasePool::shared().drain();
    delegate->play();
    tick(2);
    hero->removeFromParentAndCleanup(true);  // hero is gone now
    EXPECT_EQ(delegate->getLayerCount(), 1u);
    ASSERT_EQ(delegate->getNamedChildren().size(), 1u);
    EXPECT_EQ(delegate->getNamedChildren()[0].second, sidekick);
    tick(3);
    // Two frames before the removal and three after it make five of eight: 80 * 5 / 8 = 50. A
    // layer list disturbed by the removal would lose or shift this value.
    EXPECT_FLOAT_EQ(sidekick->getPositionX(), 50) << "the other layer keeps playing";
    // A new file binds the children still there; hero is not touched again.
    ASSERT_TRUE(delegate->initWithFile(effect(effectOf(curve("sidekick", key(0, "\"x\": 7")) + "," +
                                                       curve("hero", key(0, "\"x\": 9")))),
                                       0));
    // A loaded file does not start by itself; play puts the sidekick at the single key of its new
    // curve.
    delegate->play();
    tick();
    EXPECT_FLOAT_EQ(sidekick->getPositionX(), 7);
    // The curve for hero is the one still waiting, because no child of that name is left to bind.
    EXPECT_EQ(delegate->getCurveCount(), 1u);
    // Removing every child forgets every name.
    delegate->removeAllChildrenWithCleanup(true);
    EXPECT_TRUE(delegate->getNamedChildren().empty());
    EXPECT_EQ(delegate->getLayerCount(), 0u);
    EXPECT_TRUE(delegate->getChildren().empty());
}

TEST_F(VfxDelegateTest, ModeOneRemovesEveryDrivenNode) {
    // Three driven nodes in a row, so a loop that stepped over a neighbour while the layer list
    // shrinks would leave a child behind.
    VfxDelegate* delegate = load(effectOf(curve("a", key(0)) + "," + curve("b", key(0)) + "," + curve("c", key(0))));
    ASSERT_NE(delegate, nullptr);
    for (const char* name : {"a", "b", "c"}) delegate->addChild(sprite(), name);
    ASSERT_EQ(delegate->getLayerCount(), 3u);
    // Each removal comes back through removeChild, which drops the layer it removes.
    delegate->clear(VfxDelegate::kClearDrivenNodes);
    EXPECT_TRUE(delegate->getChildren().empty());
    EXPECT_TRUE(delegate->getNamedChildren().empty());
    EXPECT_EQ(delegate->getLayerCount(), 0u);
}

// In mode 0 both children stay and hero is bound to the new curve, so it moves from x 10 to 7. In
// mode 1 hero is removed before the new file can bind it and keeps x 10, which leaves one named
// child.
TEST_F(VfxDelegateTest, ANewFileRebindsTheChildrenUnlessModeOneClearsThem) {
    struct Case {
        int mode;
        float x;
        size_t children;
    };
    // Mode 1 removes the nodes the delegate drove; "nobody" was never driven.
    for (const Case& c : {Case{0, 7, 2}, Case{1, 10, 1}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        VfxDelegate* delegate = load(effectOf(curve("hero", key(0, "\"x\": 10"))));
        ASSERT_NE(delegate, nullptr);
        engine::Sprite* hero = sprite();
        // Mode 1 takes hero from its parent. The test's own reference keeps it readable for the
        // checks, up to the release at the end of the case.
        hero->retain();
        delegate->addChild(hero, "hero");
        delegate->addChild(sprite(), "nobody");
        delegate->play();
        tick();
        ASSERT_TRUE(delegate->initWithFile(
            effect(effectOf("{\"fileName\": \"blue.png\", \"KeyFrames\": [" + key(0) + "]}," +
                            curve("hero", key(0, "\"x\": 7")))),
            c.mode));
        delegate->play();
        tick();
        EXPECT_FLOAT_EQ(hero->getPositionX(), c.x);
        EXPECT_EQ(delegate->getNamedChildren().size(), c.children);
        EXPECT_EQ(hero->getParent() == delegate, c.mode == 0);
        hero->release();
        delegate->removeFromParentAndCleanup(true);
    }
}

// A key at frame k is reached in update k + 1, since the first update handles frame 0. The first
// case has keys at 0, 3 and 6, so its calls come in updates 1, 4 and 7.
TEST_F(VfxDelegateTest, TimelineTable) {
    // Handlers: 7 the function "f", 9 the loop handler, called with the tag 4.
    const std::string walk4 = curve("hero", key(0) + "," + key(4));
    // The text begins with a comma because it is appended after another layer. The frames are
    // plain numbers here, not keyframe objects.
    const auto function = [](const std::string& frames) {
        return ",{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"f\", \"KeyFrames\": [" + frames + "]}";
    };
    struct Case {
        const char* name;
        std::string json;
        bool repeat;
        int frames;
        // The expected calls in order, written as the update, the handler and the delegate's tag.
        std::vector<std::string> calls;
        bool updatingAtEnd;
    };
    // The timeline lasts until the latest key of any layer: in the first case the function key at
    // 6 moves the end past the curve's last key at 4. A delay of 1 s is 8 frames, so the end at 4
    // is met in update 4 + 8 + 1 = 13. With a delay of 0.25 s the first round ends in update 7,
    // and the repeated one just four updates later, in 11.
    const Case cases[] = {
        {"function keys fire at their frames", effectOf(walk4 + function("0,3,6")), false, 10,
         {"1: integer 7 4", "4: integer 7 4", "7: integer 7 4", "7: integer 9 4"}, false},
        {"first delay holds the timeline back", effectOf(walk4 + function("0"), "\"DELAY\": 1"), false, 14,
         {"9: integer 7 4", "13: integer 9 4"}, false},
        {"loops without the first delay again", effectOf(walk4 + function("1"), "\"DELAY\": 0.25"), true, 11,
         {"3: integer 7 4", "7: integer 9 4", "8: integer 7 4", "11: integer 9 4"}, true},
        {"the file's graceful release is not read", effectOf(walk4, "\"GRACEFULRELEASE\": 1"), false, 8,
         {"5: integer 9 4"}, false},
        {"a zero-length repeating timeline calls its loop handler once", effectOf(curve("hero", key(0)) + function("0")),
         true, 20, {"1: integer 7 4", "1: integer 9 4"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture gathers calls and counts frames across a whole test, so both start over for
        // each case.
        m_calls.clear();
        m_frame = 0;
        VfxDelegate* delegate = load(c.json);
        ASSERT_NE(delegate, nullptr);
        delegate->addChild(sprite(), "hero");
        if (c.repeat) delegate->setRepeatForever();
        // Handlers are registered before play, because a key at frame 0 already calls its function
        // in the first update.
        delegate->registerFunctionHandler("f", 7);
        delegate->registerLoopHandler(9);
        delegate->play();
        tick(c.frames);
        EXPECT_EQ(handlerCalls(), c.calls);
        // With a length of zero, wrapping the clock by the duration could leave it infinite or not
        // a number. That would not show in the list of calls.
        EXPECT_TRUE(std::isfinite(delegate->getClock()));
        EXPECT_EQ(delegate->isUpdating(), c.updatingAtEnd);
        EXPECT_EQ(delegate->getParent(), m_stage) << "a delegate never removes itself";
        delegate->removeFromParentAndCleanup(true);
    }
}

TEST_F(VfxDelegateTest, GracefulEndingJumpsBoundNodesAndStopsParticles) {
    m_folder.particles("spark.plist", 20, 0.5);
    // The particle layer's last key is at frame 40, 5 s in. The eleven ticks of this test never
    // get there, so an end seen here comes from reserveRelease.
    VfxDelegate* delegate = load(effectOf(
        curve("hero", key(0, "\"x\": 10") + "," + key(8, "\"x\": 90")) +
        ",{\"fileName\": \"spark.plist\", \"KeyFrames\": [" + key(0) + "," + key(40) + "]}"));
    ASSERT_NE(delegate, nullptr);
    engine::Sprite* hero = sprite();
    delegate->addChild(hero, "hero");
    // The source position does not shift bound nodes: hero must land on 90 below, not 95.
    delegate->setSourcePosition(5, 5);
    auto* particles = dynamic_cast<VeskParticleSystem*>(delegate->getLayerNode(0));
    ASSERT_NE(particles, nullptr);
    EXPECT_EQ(particles->getParent(), delegate);
    delegate->registerLoopHandler(9);
    delegate->play();
    tick(3);
    // Without living particles there would be nothing to wait for, and the delayed call below
    // would prove nothing.
    ASSERT_GT(particles->getParticleCount(), 0u);
    delegate->reserveRelease();
    // Read with no tick in between: the jump to the last key is made inside reserveRelease.
    EXPECT_FLOAT_EQ(hero->getPositionX(), 90);
    tick(2);
    // Five ticks in, the ending is still pending. The loop handler is called once, after the last
    // particle has gone, and updating stops with it.
    EXPECT_TRUE(handlerCalls().empty());
    tick(6);
    EXPECT_TRUE(particles->isEmpty());
    EXPECT_EQ(handlerCalls().size(), 1u);
    EXPECT_FALSE(delegate->isUpdating());
}

TEST_F(VfxDelegateTest, HandlersMayRemoveItAndReplacedOnesAreReleased) {
    VfxDelegate* delegate =
        load(effectOf(curve("hero", key(0) + "," + key(8)) +
                      ",{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"f\", \"KeyFrames\": [2]}"));
    ASSERT_NE(delegate, nullptr);
    delegate->addChild(sprite(), "hero");
    delegate->registerFunctionHandler("f", 6);
    delegate->registerFunctionHandler("f", 7);
    // Registering a second handler for the same function releases the first at once; the same
    // holds for the loop handler below.
    EXPECT_TRUE(released(6));
    delegate->registerLoopHandler(9);
    delegate->registerLoopHandler(10);
    EXPECT_TRUE(released(9));
    // The stage holds the only reference; the frame update is driven directly, as an owner stepping its
    // children would, so nothing but the delegate itself keeps it alive through the call.
    onCall = [&] { delegate->removeFromParentAndCleanup(true); };
    delegate->play();
    // The stage's child count is tested before each update because the delegate may have been
    // destroyed in the one before, and its pointer is then dead. The bound of 4 ends the loop if
    // the handler never fires.
    for (int i = 0; i < 4 && m_stage->getChildrenCount() > 0; ++i) {
        // The loop bypasses tick, so the frame number used in the recorded calls is advanced by
        // hand. The key at frame 2 gives call 3.
        ++m_frame;
        delegate->update(testing::kFrameDt);
    }
    // The lambda refers to the local delegate, which no longer exists, so it must not stay in the
    // fixture.
    onCall = nullptr;
    EXPECT_EQ(handlerCalls(), std::vector<std::string>{"3: integer 7 4"});
    EXPECT_TRUE(m_stage->getChildren().empty());
    // Handler 10 was never called, yet it must be released as well: the delegate gives up its
    // handlers when it is destroyed.
    EXPECT_TRUE(released(7) && released(10));
}

// The image is drawn at key (10, 10) plus source position (20, 0), which is (30, 10). Hero's
// relative curve adds its own offset (0, 20) instead, so it goes from (40, 30) to (40, 50), and
// the source position leaves it alone.
TEST_F(VfxDelegateTest, DrawsItsLayersAndTheBoundNodes) {
    VfxDelegate* delegate = load(effectOf(
        "{\"fileName\": \"blue.png\", \"KeyFrames\": [" + key(0, "\"x\": 10, \"y\": 10") + "," +
        key(4, "\"x\": 10, \"y\": 10, \"fileName\": \"dot.png\"") + "]}," +
        curve("hero", key(0, "\"x\": 40, \"y\": 10") + "," + key(4, "\"x\": 40, \"y\": 30"),
              "\"relativeCurve\": 1")));
    ASSERT_NE(delegate, nullptr);
    engine::Sprite* hero = sprite();
    hero->setPosition(engine::Point(0, 20));
    delegate->addChild(hero, "hero");
    delegate->setSourcePosition(20, 0);
    delegate->play();
    const auto draw = [this] {
        glClearColor(0, 0, 0, 1);
        clear();
        m_stage->visit();
    };
    const engine::Color4B black(0, 0, 0, 255);
    draw();
    // The image at its keyframe plus the source position; hero at its keyframe moved by its own offset.
    EXPECT_TRUE(engine::testing::near(pixelAt(30, 10), engine::testing::kBlue, 2))
        << engine::testing::describe(pixelAt(30, 10));
    EXPECT_TRUE(engine::testing::near(pixelAt(40, 30), engine::testing::kRed, 2))
        << engine::testing::describe(pixelAt(40, 30));
    // Nothing has been drawn at hero's later place yet, so the red found there after four ticks
    // comes from the movement. No tolerance is needed for the bare background.
    EXPECT_TRUE(engine::testing::near(pixelAt(40, 50), black, 0));
    tick(4);
    draw();
    EXPECT_TRUE(engine::testing::near(pixelAt(30, 10), engine::testing::kRed, 2)) << "the image switched";
    EXPECT_TRUE(engine::testing::near(pixelAt(40, 50), engine::testing::kRed, 2))
        << engine::testing::describe(pixelAt(40, 50));
}

}  // namespace
}  // namespace effects
