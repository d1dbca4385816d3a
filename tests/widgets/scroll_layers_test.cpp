// Clip and scroll layers: the scroll layer's events, thresholds and hand-over of touches from its children,
// its handler's lifetime, the layers' touch rectangles, and clipping read back by pixels on the screen and
// inside render targets under the display modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl_test_fixture.h"
#include "engine/gl_view.h"
#include "engine/layer.h"
#include "engine/recording_script_engine.h"
#include "engine/render_texture.h"
#include "engine/sprite_test_support.h"
#include "engine/touch.h"
#include "widgets/scroll_layers.h"

namespace widgets {
namespace {

using Log = std::vector<std::string>;

// Records the two-number calls the scroll layer makes as "two H a b".
class ScrollRecordingEngine : public engine::testing::RecordingScriptEngine {
public:
    // Writes the numbers with %g, so whole values appear without decimals: a delta of -3 is logged
    // as "two 7 1 -3". The first number is the scroll event (0 began, 1 moved, 2 ended) and the
    // second is the delta.
    int executeFunctionWithTwoFloat(int handler, float a, float b) override {
        char line[96];
        std::snprintf(line, sizeof line, "two %d %g %g", handler, a, b);
        log->push_back(line);
        return 0;
    }
};

// A child widget that claims touches inside its rectangle and logs what reaches it.
class Probe : public TouchNode {
public:
    // Must be set before the first touch and before destruction, as both write to it, and the log
    // it points to must outlive the probe.
    Log* log = nullptr;
    bool touchBegan(engine::Touch* touch) override {
        // A refused touch leaves no line, so a log without "child began" shows that the touch
        // missed the probe.
        if (!isTouchInMyRect(touch)) return false;
        log->push_back("child began");
        return true;
    }
    bool touchMoved(engine::Touch*) override {
        log->push_back("child moved");
        return true;
    }
    bool touchEnded(engine::Touch*) override {
        log->push_back("child ended");
        return true;
    }
    bool touchCancelled(engine::Touch*) override {
        log->push_back("child cancelled");
        return true;
    }

protected:
    // Logging here lets the tests see when the tree is really destroyed, and in which order
    // relative to the handler's release.
    ~Probe() override { log->push_back("child destroyed"); }
};

// Appears as the 7 in the expected lines, such as "integer 7 4" and "release 7".
constexpr int kHandler = 7;

// Touches are given in world (GL) coordinates; the layer gets them in view coordinates.
engine::Point view(float x, float y) { return engine::Director::getInstance()->convertToUI(engine::Point(x, y)); }

// A GL view, so that view and GL coordinates differ (y flipped) as on a device.
class ScrollLayerTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_engine = engine::createAutoreleased<ScrollRecordingEngine>();
        // The log is connected before the engine is installed, so it is in place for the first
        // call that arrives.
        m_engine->log = &m_log;
        engine::ScriptEngineManager::shared().setScriptEngine(m_engine);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the recorder is taken out before the base teardown runs.
        engine::ScriptEngineManager::shared().removeScriptEngine();
        GLTest::TearDown();
    }

    // A 200 x 100 layer at the world's origin with a probe child over (0, 0)-(50, 50) of its contents.
    ScrollLayer* layer(bool vertical) {
        ScrollLayer* l = ScrollLayer::nodeWithScroll(vertical);
        l->setContentSize(engine::Size(200, 100));
        Probe* child = engine::createAutoreleased<Probe>();
        child->log = &m_log;
        child->setContentSize(engine::Size(50, 50));
        // The probe goes into the contents node and not into the layer itself, because touches
        // reach the children through the contents node, which also counts the claimed ones.
        l->getContentsNode()->addChild(child);
        l->registerScrollHandler(kHandler);
        return l;
    }

    // Swapping leaves m_log empty, so each expectation covers only what happened since the last
    // call.
    Log take() {
        Log out;
        out.swap(m_log);
        return out;
    }

    Log m_log;
    ScrollRecordingEngine* m_engine = nullptr;
};

// One touch: down at the first point, a move to each later one, then up (or cancelled) at the last.
struct Gesture {
    // Needs at least one point, since the first is read without a check. A single point means a
    // press and release in the same place.
    std::vector<engine::Point> points;
    bool cancelled = false;
};

// Returns only "refused" or an empty log. The events themselves go to the fixture's log through
// the script engine and the probe, so callers read them with take().
Log play(ScrollLayer* l, const Gesture& g) {
    Log result;
    const engine::Point first = view(g.points[0].x, g.points[0].y);
    engine::Touch* touch = engine::Touch::create(1, first.x, first.y);
    if (!l->touchBegan(touch)) return {"refused"};
    for (size_t i = 1; i < g.points.size(); ++i) {
        const engine::Point p = view(g.points[i].x, g.points[i].y);
        // The same touch object is moved along under the same id, so the layer can work out each
        // delta from the previous position.
        touch->setTouchInfo(1, p.x, p.y);
        l->touchMoved(touch);
    }
    if (g.cancelled)
        l->touchCancelled(touch);
    else
        l->touchEnded(touch);
    return result;
}

TEST_F(ScrollLayerTest, TouchesTurnIntoScrollsPastTheThreshold) {
    // In the integer calls 4 means touch began and 5 touch ended. A scroll's begin and end carry 0
    // as their second number.
    const std::string began = "integer 7 4", ended = "integer 7 5", scrollBegan = "two 7 0 0",
                      scrollEnded = "two 7 2 0";
    struct Case {
        const char* name;
        bool vertical;
        bool inertia;
        std::function<void(ScrollLayer*)> setUp;
        Gesture gesture;
        Log expected;
    };
    // The distance is measured from where the touch started, not from the last move: with a
    // threshold of 20, going from 20 to 39 is 19 and does nothing, and one more unit starts the
    // scroll. Reaching the threshold is enough, so 20 to 15 scrolls at the default of 5. The move
    // that crosses it sends only the begin event; deltas start with the next move, so 15 to 12
    // gives -3.
    const Case cases[] = {
        {"a tap on the child: touch began, the child's press and release, touch ended",
         false, false, nullptr, {{{20, 20}, {20, 20}}},
         {began, "child began", ended, "child ended"}},
        {"four units along x stay below the default threshold", false, false, nullptr,
         {{{20, 20}, {24, 20}}}, {began, "child began", ended, "child ended"}},
        {"five units along x cancel the child and scroll; each later move reports its delta", false, false,
         nullptr, {{{20, 20}, {15, 20}, {12, 20}, {30, 20}}},
         {began, "child began", "child cancelled", scrollBegan, "two 7 1 -3", "two 7 1 18", ended,
          scrollEnded}},
        {"a vertical movement of any size does nothing in a horizontal layer", false, false, nullptr,
         {{{20, 20}, {20, 90}, {21, 5}}}, {began, "child began", ended, "child ended"}},
        {"a vertical layer measures y in view space: a finger moving up gives negative deltas", true, false,
         nullptr, {{{20, 20}, {20, 30}, {20, 34}}},
         {began, "child began", "child cancelled", scrollBegan, "two 7 1 -4", ended, scrollEnded}},
        {"a raised threshold", false, false, [](ScrollLayer* l) { l->setScrollThreshold(20); },
         {{{20, 20}, {39, 20}, {40, 20}}}, {began, "child began", "child cancelled", scrollBegan, ended,
                                            scrollEnded}},
        {"a touch outside any child is still claimed by the layer", false, false, nullptr,
         {{{150, 80}, {140, 80}, {130, 80}}}, {began, scrollBegan, "two 7 1 -10", ended, scrollEnded}},
        {"a cancel while scrolling ends the scroll without touch ended", false, false, nullptr,
         {{{20, 20}, {10, 20}}, true}, {began, "child began", "child cancelled", scrollBegan, scrollEnded}},
        {"a cancel before the threshold reaches the child", false, false, nullptr, {{{20, 20}}, true},
         {began, "child began", "child cancelled"}},
        {"under inertia a touch scrolls at once and the children do not get it", false, true, nullptr,
         {{{20, 20}, {22, 20}}}, {began, scrollBegan, "two 7 1 2", ended, scrollEnded}},
        {"a touch outside the layer is refused", false, false, nullptr, {{{250, 20}}}, {"refused"}},
        {"a scroll rectangle restricts where a touch starts", false, false,
         [](ScrollLayer* l) { l->setScrollRect(100, 0, 100, 100); }, {{{20, 20}}}, {"refused"}},
        {"moves may leave the scroll rectangle", false, false,
         [](ScrollLayer* l) { l->setScrollRect(100, 0, 50, 50); }, {{{120, 20}, {20, 20}, {10, 20}}},
         {began, scrollBegan, "two 7 1 -10", ended, scrollEnded}},
        {"without a handler nothing is sent and the child still loses the touch", false, false,
         [](ScrollLayer* l) { l->unregisterScrollHandler(); }, {{{20, 20}, {10, 20}}},
         {"release 7", "child began", "child cancelled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new layer. The earlier ones stay in the autorelease pool during the
        // loop, so their release and destruction lines do not slip into a later case's log.
        ScrollLayer* l = layer(c.vertical);
        l->setUpdateByInertia(c.inertia);
        if (c.setUp) c.setUp(l);
        Log got = play(l, c.gesture);
        Log log = take();
        // The recorded events come first and "refused" last, so a case expecting only "refused"
        // also proves that nothing was sent to the handler or the child.
        log.insert(log.end(), got.begin(), got.end());
        EXPECT_EQ(log, c.expected);
        // Holds after every kind of ending, refused touches included: the layer is not scrolling
        // and the contents node holds no claimed touch that could affect the next gesture.
        EXPECT_FALSE(l->getIsScrolling());
        EXPECT_EQ(l->getContentsNode()->claimedTouchCount(), 0u);
    }
}

// Under OnlyHD a point is two view pixels: the threshold and the deltas count points, as the layer's
// rectangle and the contents the script moves do, not the pixels of the view.
TEST_F(ScrollLayerTest, UnderOnlyHDTheThresholdAndDeltasCountPoints) {
    SetUpContext(640, 360);
    engine::Director* director = engine::Director::getInstance();
    ASSERT_TRUE(director->setDisplayMode(engine::VeskDisplayMode_OnlyHD));
    // A view of 320 x 180 points in a context of 640 x 360 pixels gives two pixels a point.
    engine::GLView::shared()->create(320, 180);
    ScrollLayer* l = layer(true);
    // Four points are eight view pixels. Counted in pixels this would pass the threshold of 5 and
    // start a scroll; counted in points it stays a tap.
    play(l, {{{20, 20}, {20, 24}}});
    EXPECT_EQ(take(), (Log{"integer 7 4", "child began", "integer 7 5", "child ended"}));
    // The last move goes up by four points, so the delta is -4 and not -8.
    play(l, {{{20, 20}, {20, 30}, {20, 34}}});
    EXPECT_EQ(take(), (Log{"integer 7 4", "child began", "child cancelled", "two 7 0 0", "two 7 1 -4",
                           "integer 7 5", "two 7 2 0"}));
    director->setDisplayMode(engine::VeskDisplayMode_Normal);
    SetUpContext(64, 64);
}

// The handler removes the layer (its parent's the only reference) at each event in turn: the rest of the
// touch operation runs on a live layer, which goes once the operation returns.
TEST_F(ScrollLayerTest, AHandlerThatRemovesTheLayerDuringATouch) {
    struct Case {
        const char* name;
        int removeAtCall;  // which integer call (1: touch began, 2: touch ended) removes the layer
        Gesture gesture;
        Log expected;
    };
    const Case cases[] = {
        {"at touch began", 1, {{{20, 20}}}, {"integer 7 4", "child began", "release 7", "child destroyed"}},
        {"at touch ended while scrolling", 2, {{{20, 20}, {10, 20}}},
         {"integer 7 4", "child began", "child cancelled", "two 7 0 0", "integer 7 5", "two 7 2 0", "release 7",
          "child destroyed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Node* parent = engine::Node::create();
        // Keeps the parent alive through the drain below, which gives up the pool's references.
        // The matching release is at the end of the loop.
        parent->retain();
        ScrollLayer* l = layer(false);
        parent->addChild(l);
        engine::AutoreleasePool::shared().drain();  // the parent holds the layer's only reference
        int calls = 0;
        // Captures the loop's locals by reference, so the callback is cleared again before they go
        // out of scope.
        m_engine->onIntegerCall = [&] {
            if (++calls == c.removeAtCall) parent->removeChild(l, true);
        };
        const engine::Point v = view(c.gesture.points[0].x, c.gesture.points[0].y);
        engine::Touch* touch = engine::Touch::create(1, v.x, v.y);
        // When the handler removes the layer at touch began, the layer is gone once touchBegan
        // returns, so l must not be used after it. The second condition keeps that case out of the
        // block.
        if (l->touchBegan(touch) && c.removeAtCall > 1) {
            for (size_t i = 1; i < c.gesture.points.size(); ++i) {
                const engine::Point p = view(c.gesture.points[i].x, c.gesture.points[i].y);
                touch->setTouchInfo(1, p.x, p.y);
                l->touchMoved(touch);
            }
            // The handler removes the layer during this call, so l is not valid afterwards.
            l->touchEnded(touch);
        }
        m_engine->onIntegerCall = nullptr;
        // The order shows that the layer outlives the removal: the child still gets its press
        // after "integer 7 4", and the scroll end still follows "integer 7 5". The handler's
        // release and the child's destruction come last.
        EXPECT_EQ(take(), c.expected);
        parent->release();
    }
}

TEST_F(ScrollLayerTest, SetIsScrollingNotifiesEvenWithoutChange) {
    ScrollLayer* l = layer(false);
    l->setIsScrolling(true);
    l->setIsScrolling(true);
    EXPECT_TRUE(l->getIsScrolling());
    l->setIsScrolling(false);
    EXPECT_FALSE(l->getIsScrolling());
    // Setting the flag to true twice gives two begin events, because the call notifies without
    // comparing the old value.
    EXPECT_EQ(take(), (Log{"two 7 0 0", "two 7 0 0", "two 7 2 0"}));
    l->unregisterScrollHandler();
    l->setIsScrolling(true);
    // Without a handler the flag still changes; only the notification is left out, so the log
    // holds nothing but the release.
    EXPECT_TRUE(l->getIsScrolling());
    EXPECT_EQ(take(), (Log{"release 7"}));
}

TEST_F(ScrollLayerTest, TheHandlerIsReleasedWhenReplacedOnExitAndOnDestruction) {
    ScrollLayer* l = layer(false);
    // An extra reference, so that the drain below does not destroy the layer and the final release
    // decides when it goes.
    l->retain();
    l->registerScrollHandler(8);
    EXPECT_EQ(take(), (Log{"release 7"}));
    // Called directly, without a running scene. Leaving releases the handler and resets its number
    // to 0, but a new one can be registered afterwards.
    l->onEnter();
    l->onExit();
    EXPECT_EQ(l->getScrollHandler(), 0);
    EXPECT_EQ(take(), (Log{"release 8"}));
    l->registerScrollHandler(9);
    // Drops the pool's reference, which leaves the one taken at the start of the test.
    engine::AutoreleasePool::shared().drain();
    l->release();
    // The layer releases its handler before its children are destroyed.
    EXPECT_EQ(take(), (Log{"release 9", "child destroyed"}));
}

TEST_F(ScrollLayerTest, TheContentsNodeAlwaysHasTheLayersSize) {
    ScrollLayer* l = ScrollLayer::nodeWithScroll(true);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->getIsVertical());
    EXPECT_EQ(l->getScrollThreshold(), 5);
    EXPECT_FALSE(l->getIsScrolling());
    ASSERT_NE(l->getContentsNode(), nullptr);
    EXPECT_EQ(l->getContentsNode()->getParent(), l);
    l->setContentSize(engine::Size(120, 300));
    EXPECT_EQ(l->getContentsNode()->getContentSize(), engine::Size(120, 300));
    // The contents node follows a smaller size as well as a larger one, so it does not just keep
    // the largest size seen.
    l->setContentSize(engine::Size(40, 10));
    EXPECT_EQ(l->getContentsNode()->getContentSize(), engine::Size(40, 10));
}

// The clip layer's touch rectangle starts at its anchor point, not at its origin or (0, 0).
TEST_F(ScrollLayerTest, TouchRectanglesOfTheLayers) {
    struct Case {
        const char* name;
        float x, y;
        bool clipInside, scrollInside;
    };
    // The clip layer's rectangle runs from (50, 25) to (150, 75) and the scroll layer's from (0,
    // 0) to (100, 50), so the middle rows lie in both. Edges count as inside, hence (150, 75) is
    // accepted and (151, 76) is not.
    const Case cases[] = {
        {"the lower-left corner of the content", 0, 0, false, true},
        {"the anchor point in points", 50, 25, true, true},
        {"the far edge of the content (edges included)", 100, 50, true, true},
        {"beyond the content from the anchor", 150, 75, true, false},
        {"beyond the anchor's rectangle", 151, 76, false, false},
    };
    ClipLayer* clip = ClipLayer::node();
    clip->setContentSize(engine::Size(100, 50));
    clip->setAnchorPoint(engine::Point(0.5f, 0.5f));
    // Moved away from zero on purpose: a rectangle starting at this origin would contain (0, 0),
    // which the first case expects to be outside.
    clip->setOrigin(-30, -30);
    // The anchor of a 100 x 50 layer at (0.5, 0.5) is the point (50, 25). Placing it there puts
    // the content's lower-left corner at the world's (0, 0).
    clip->setPosition(50, 25);  // node space = world space
    EXPECT_EQ(clip->getOrigin(), engine::Point(-30, -30));
    ScrollLayer* scroll = ScrollLayer::nodeWithScroll(false);
    scroll->setContentSize(engine::Size(100, 50));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const engine::Point v = view(c.x, c.y);
        engine::Touch* touch = engine::Touch::create(1, v.x, v.y);
        EXPECT_EQ(clip->isTouchInMyRect(touch), c.clipInside);
        EXPECT_EQ(scroll->isTouchInMyRect(touch), c.scrollInside);
    }
}

// --- clipping by pixels ---

using engine::Color4B;

const Color4B kRed(255, 0, 0, 255), kGreen(0, 255, 0, 255), kBlue(0, 0, 255, 255);
// Every case draws into 64 x 32 units: design points on the screen, pixels in a render target.
constexpr int kUnitsWide = 64, kUnitsHigh = 32;

struct Painted {
    int x0, y0, x1, y1;  // [x0, x1) × [y0, y1) in units
    Color4B colour;
};

// A layer of the colour covering every clip of the cases.
engine::Node* cover(const Color4B& colour) {
    // Reaches from -50 to 150 relative to its parent, well past the clips used here, so what ends
    // the colour is the clip and not the layer's own edge.
    engine::Node* layer = engine::ColorLayer::create(colour, 200, 200);
    layer->setPosition(-50, -50);
    return layer;
}

ClipLayer* clipLayer(float x, float y, float w, float h, engine::Node* content) {
    ClipLayer* l = ClipLayer::node();
    l->setPosition(x, y);
    l->setContentSize(engine::Size(w, h));
    l->addChild(content);
    return l;
}

struct ClipCase {
    const char* name;
    // A function and not a finished node, because each case is drawn on the screen and again in a
    // render target, under both modes, with a new tree every time.
    std::function<engine::Node*()> build;
    std::vector<Painted> expected;  // later boxes over earlier ones; the background elsewhere
};

std::vector<ClipCase> clipCases() {
    return {
        {"nested layers draw in the intersection",
         [] {
             // The outer clip ends at (32, 22) and the inner one starts at (20, 10), so green
             // remains only in (20, 10)-(32, 22). The z-order of 1 draws the inner layer over the
             // red cover.
             ClipLayer* outer = clipLayer(8, 6, 24, 16, cover(kRed));
             outer->addChild(clipLayer(12, 4, 20, 20, cover(kGreen)), 1);  // (20, 10)-(40, 30) in the world
             return outer;
         },
         {{8, 6, 32, 22, kRed}, {20, 10, 32, 22, kGreen}}},
        {"a layer outside the enclosing one draws nothing",
         [] {
             // The inner layer starts at x = 8 + 30 = 38, past the outer edge at 32, so the
             // intersection is empty. It must clip everything away and not turn clipping off.
             ClipLayer* outer = clipLayer(8, 6, 24, 16, cover(kRed));
             outer->addChild(clipLayer(30, 0, 10, 10, cover(kGreen)), 1);
             return outer;
         },
         {{8, 6, 32, 22, kRed}}},
        {"disjoint layers each clip to their own",
         [] {
             // Siblings, not nested: the blue layer shows only if the first layer's clip has been
             // taken off again before the second one is visited.
             engine::Node* root = engine::Node::create();
             root->addChild(clipLayer(2, 2, 10, 10, cover(kRed)));
             root->addChild(clipLayer(40, 20, 12, 8, cover(kBlue)));
             return root;
         },
         {{2, 2, 12, 12, kRed}, {40, 20, 52, 28, kBlue}}},
        {"the origin moves the rectangle",
         [] {
             ClipLayer* l = clipLayer(8, 6, 10, 10, cover(kRed));
             // The rectangle moves from (8, 6) to (12, 4) and keeps its size of 10 x 10. The cover
             // extends far enough to fill it there too.
             l->setOrigin(4, -2);
             return l;
         },
         {{12, 4, 22, 14, kRed}}},
        {"a scroll layer clips its moved contents",
         [] {
             ScrollLayer* l = ScrollLayer::nodeWithScroll(false);
             l->setPosition(30, 4);
             l->setContentSize(engine::Size(20, 20));
             engine::Node* item = engine::ColorLayer::create(kGreen, 30, 10);
             // In x the item starts at 30 - 12 + 5 = 23, and in y at 4 + 3 = 7. Its height of 10
             // fits inside the layer, so only the left and right ends are cut.
             item->setPosition(5, 3);
             l->getContentsNode()->addChild(item);
             l->getContentsNode()->setPosition(-12, 0);  // the item from x 23 to 53, cut to 30-50
             return static_cast<engine::Node*>(l);
         },
         {{30, 7, 50, 17, kGreen}}},
    };
}

const engine::VeskDisplayMode kModes[] = {engine::VeskDisplayMode_Normal, engine::VeskDisplayMode_OnlyHD};

Color4B expectedAt(const std::vector<Painted>& painted, int ux, int uy) {
    Color4B colour = engine::testing::kBackground;
    // Runs through the whole list without stopping, so the last box containing the unit decides
    // the colour, like the drawing order.
    for (const Painted& p : painted)
        if (ux >= p.x0 && ux < p.x1 && uy >= p.y0 && uy < p.y1) colour = p.colour;
    return colour;
}

class ClipLayerPixelTest : public engine::testing::GLTest {
protected:
    void TearDown() override {
        engine::Director* director = engine::Director::getInstance();
        // Each clip pushed during a test must have been popped, or it would go on clipping
        // whatever is drawn next.
        EXPECT_EQ(director->getClipStack().getDepth(), 0u);
        // The mode and the view's scale factor live in shared objects, so they are reset before
        // another test uses them.
        director->setDisplayMode(engine::VeskDisplayMode_Normal);
        engine::GLView::shared()->setContentScaleFactor(1);
        SetUpContext(64, 64);
        GLTest::TearDown();
    }

    // A 64 x 32 point design, letterboxed in a frame a quarter taller so the viewport starts above the
    // frame's bottom row; one pixel a point in Normal, two under OnlyHD. Gives the pixels a point covers.
    int useScreen(engine::VeskDisplayMode mode) {
        const int scale = mode == engine::VeskDisplayMode_Normal ? 1 : 2;
        // Eight extra units of height are split evenly by the letterboxing, which leaves a band of
        // 4 units below the view and 4 above. A scissor rectangle that ignored the viewport's
        // offset would be four units too low.
        SetUpContext(kUnitsWide * scale, (kUnitsHigh + 8) * scale);
        engine::Director* director = engine::Director::getInstance();
        EXPECT_TRUE(director->setDisplayMode(mode));
        engine::GLView::shared()->create(kUnitsWide, kUnitsHigh);
        director->setProjection2D();
        const float level = engine::testing::kBackgroundLevel;
        // The clear colour is state of the GL context, which has just been set up anew.
        glClearColor(level, level, level, 1);
        return scale;
    }

    // The bottom argument is the framebuffer row where the view starts. Pixels are divided by the
    // scale to find their unit, so under OnlyHD a 2 x 2 block is compared with one expected
    // colour.
    void expectFrame(const std::vector<Painted>& painted, int scale, int bottom) {
        const int w = kUnitsWide * scale, h = kUnitsHigh * scale;
        const std::vector<Color4B> frame = engine::testing::readFramebuffer(w, bottom + h);
        // Stops after five differences, since one wrong clip edge can put hundreds of pixels off.
        int mismatches = 0;
        for (int y = 0; y < h && mismatches < 5; ++y) {
            for (int x = 0; x < w && mismatches < 5; ++x) {
                const Color4B want = expectedAt(painted, x / scale, y / scale);
                const Color4B got = frame[static_cast<size_t>(y + bottom) * w + x];
                if (!engine::testing::near(got, want, 1)) {
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << engine::testing::describe(got)
                                  << ", expected " << engine::testing::describe(want);
                    ++mismatches;
                }
            }
        }
    }
};

TEST_F(ClipLayerPixelTest, ClipsOnTheScreenAndInARenderTargetUnderNormalAndOnlyHD) {
    for (engine::VeskDisplayMode mode : kModes) {
        const int scale = useScreen(mode);
        for (const ClipCase& c : clipCases()) {
            SCOPED_TRACE(std::string(c.name) + (mode == engine::VeskDisplayMode_Normal ? ", Normal" : ", OnlyHD"));
            {
                SCOPED_TRACE("on the screen");
                clear();
                c.build()->visit();
                // The scissor test has to be off again after the outermost layer, or later drawing
                // and even glClear would stay limited to its rectangle.
                EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
                // The view begins above the lower letterbox band, which is 4 units high: row 4 in
                // Normal, row 8 under OnlyHD.
                expectFrame(c.expected, scale, 4 * scale);
            }
            {
                SCOPED_TRACE("in a render target");
                engine::RenderTexture* target = engine::RenderTexture::create(kUnitsWide, kUnitsHigh);
                ASSERT_NE(target, nullptr);
                const float level = engine::testing::kBackgroundLevel;
                target->beginWithClear(level, level, level, 1);
                c.build()->visit();
                // Read before end(), while the target is still the bound framebuffer. Its units
                // are pixels in both modes and it has no letterbox, so the scale is 1 and the
                // first row is 0.
                expectFrame(c.expected, 1, 0);
                target->end();
            }
        }
        // Lets go of the nodes and render targets made under this mode before the next round sets
        // up another context.
        engine::AutoreleasePool::shared().drain();
    }
}

}  // namespace
}  // namespace widgets
