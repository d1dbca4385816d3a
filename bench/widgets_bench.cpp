// Touch-widget benchmarks, each against the engine doing the same work without widgets:
//
// - A vertical scroll layer whose contents hold 500 buttons, scrolled for 300 frames by a finger whose moves go
//   through the director's touch dispatcher (dialog helper, root, scroll layer, the button that took the
//   touch cancelled at the threshold), the contents moved by a script handler from the deltas the layer
//   reports; against the same 500 sprites in a plain node moved by the same deltas, with the same touches fed
//   to a dispatcher that has no delegates. A frame is the touch event, the scheduler tick and the draw, ended
//   with glFinish as a frame ends with a buffer swap. The ratio compares the CPU time of the benchmark (GL)
//   thread; the software rasteriser's own threads are not in it, the driver's work on this thread is.
// - Touch dispatch with 500 buttons under one touch-node root registered with the dialog helper (began,
//   moved and ended on a point that hits the button asked last, and on one that hits none), against 500
//   targeted delegates of the engine's dispatcher doing the same hit test, the hit one asked last.
//
// The times are reported per frame and per touch event. Run by hand, not by ctest:
//   build/bin/widgets_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/node.h"
#include "engine/scene.h"
#include "engine/script_engine.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/touch.h"
#include "engine/touch_delegate.h"
#include "engine/touch_dispatcher.h"
#include "ratio_reporter.h"
#include "widgets/button.h"
#include "widgets/dialog_helper.h"
#include "widgets/scroll_layers.h"
#include "widgets/touch_node.h"
#include "gl_stage.h"

namespace {

constexpr int kScreenSize = 256;
constexpr int kWidgets = 500;
// The widgets in a grid of 10 columns and 50 rows, 20 points square every 25 points: 250 x 1250 points.
constexpr int kColumns = 10;
constexpr int kRows = kWidgets / kColumns;
constexpr int kWidgetSize = 20;
constexpr int kPitch = 25;
constexpr float kGridHeight = kRows * kPitch;
constexpr int kFrames = 300;
constexpr float kFrameTime = 1.0f / 30;
// The finger moves this far each frame (view pixels, one per point here); the layer's threshold is 5, so the
// scroll begins at the second move and the third is the first that moves the contents.
constexpr float kFingerStep = 3;
constexpr int kFirstScrollMove = 3;
constexpr int kFinger = 1;
constexpr int kScrollHandler = 1;
constexpr int kFirstClickHandler = 100;

// The contents' travel in frame f of a gesture as the script makes it: the finger's step once the layer scrolls.
float scriptTravel(int frame) { return frame >= kFirstScrollMove ? kFingerStep : 0; }

float travelOfGesture() {
    float total = 0;
    for (int f = 0; f < kFrames; ++f) total += scriptTravel(f);
    return total;
}

engine::Point gridPosition(int i) {
    return engine::Point(static_cast<float>((i % kColumns) * kPitch), static_cast<float>((i / kColumns) * kPitch));
}

// The script side of the scroll benchmark: the scroll handler moves the contents node from the reported deltas
// (a finger moving up the screen gives a negative delta, and the contents follow the finger); click handlers
// are counted. Every other call does nothing.
class BenchScriptEngine : public engine::ScriptEngine {
public:
    BenchScriptEngine() = default;
    bool init() { return true; }

    engine::Node* scrolled = nullptr;  // not owned
    long clicks = 0;
    long scrollMoves = 0;

    lua_State* getLuaState() override { return nullptr; }
    void removeObjectByID(int) override {}
    void removeLuaHandler(int) override {}
    void addSearchPath(const char*) override {}
    int executeString(const char*) override { return 0; }
    int executeScriptFile(const char*) override { return 0; }
    int executeGlobalFunction(const char*) override { return 0; }
    int executeFunctionByRefID(int, int) override { return 0; }
    int executeFunctionWithIntegerData(int handler, int) override {
        if (handler >= kFirstClickHandler) ++clicks;
        return 0;
    }
    int executeFunctionWithFloatData(int, float) override { return 0; }
    int executeFunctionWithBooleanData(int, bool) override { return 0; }
    int executeFunctionWithTwoFloat(int handler, float event, float delta) override {
        if (handler != kScrollHandler || event != widgets::ScrollLayer::kScrollMoved || !scrolled) return 0;
        ++scrollMoves;
        scrolled->setPositionY(scrolled->getPosition().y - delta);
        return 0;
    }
    int executeFunctionWithTargetAndFloat(int, engine::Ref*, float) override { return 0; }
    int executeTouchEvent(int, int, engine::Touch*) override { return 0; }
    int executeTouchesEvent(int, int, const std::vector<engine::Touch*>&) override { return 0; }
    int executeSchedule(int, float) override { return 0; }
    void addLuaLoader(int (*)(lua_State*)) override {}
    int executeFunctionWithArgs(int, const engine::ScriptValue*, size_t) override { return 0; }
};

// The GL context, the one texture every sprite shows and the script engine, made once for all benchmarks.
struct Stage {
    bool ready = false;
    engine::Texture2D* texture = nullptr;
    BenchScriptEngine* script = nullptr;
};

Stage* stage() {
    static Stage s;
    static bool tried = false;
    if (tried) return s.ready ? &s : nullptr;
    tried = true;
    if (!bench::startDirector(kScreenSize)) return nullptr;

    // A 20 x 20 image: a light square with a darker border, opaque.
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidgetSize) * kWidgetSize * 4);
    for (int y = 0; y < kWidgetSize; ++y) {
        for (int x = 0; x < kWidgetSize; ++x) {
            const bool border = x == 0 || y == 0 || x == kWidgetSize - 1 || y == kWidgetSize - 1;
            unsigned char* p = &pixels[(static_cast<size_t>(y) * kWidgetSize + x) * 4];
            p[0] = border ? 40 : 200;
            p[1] = border ? 60 : 180;
            p[2] = border ? 120 : 90;
            p[3] = 255;
        }
    }
    engine::Image* image = new engine::Image();
    const bool decoded = image->initWithRawData(pixels.data(), kWidgetSize, kWidgetSize, 8, true);
    s.texture = new engine::Texture2D();
    const bool uploaded = decoded && s.texture->initWithImage(image);
    image->release();
    if (!uploaded) return nullptr;

    s.script = new BenchScriptEngine();
    s.script->retain();  // the manager's reference and ours
    engine::ScriptEngineManager::shared().setScriptEngine(s.script);
    s.ready = true;
    return &s;
}

engine::Sprite* widgetSprite(Stage* s) {
    engine::Sprite* sprite = engine::Sprite::createWithTexture(s->texture);
    sprite->setAnchorPoint(engine::Point(0, 0));
    return sprite;
}

// An enabled button showing the sprite, with a click handler of its own: as a list shows them.
widgets::Button* widgetButton(Stage* s, int i) {
    widgets::Button* button = widgets::Button::create();
    button->setNormalImage(widgetSprite(s));
    button->setContentSize(engine::Size(kWidgetSize, kWidgetSize));
    button->setPosition(gridPosition(i));
    button->setIsEnabled(true);
    button->registerClickHandler(kFirstClickHandler + i);
    return button;
}

// Makes the scene the running one and draws it once, outside any timing; returns the picture drawn.
std::vector<unsigned char> runScene(engine::Scene* scene) {
    engine::Director* director = engine::Director::getInstance();
    if (director->getRunningScene())
        director->replaceScene(scene);
    else
        director->runWithScene(scene);
    director->drawScene(0);
    std::vector<unsigned char> picture(static_cast<size_t>(kScreenSize) * kScreenSize * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kScreenSize, kScreenSize, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    engine::AutoreleasePool::shared().drain();
    return picture;
}

// The first frame of the scroll benchmark, which its baseline must draw the same.
std::vector<unsigned char> s_scrollFirstFrame;

void endScene() {
    engine::Director::getInstance()->replaceScene(engine::Scene::create());
    engine::Director::getInstance()->drawScene(0);
    engine::AutoreleasePool::shared().drain();
}

// One gesture of kFrames frames: down in frame 0, a move of kFingerStep up (or down) the screen in each later
// frame, up after the last move. Each frame runs `beforeDraw` after the touch event, then the tick and the draw.
void playGesture(float x, float startY, bool up, const std::function<void(int)>& beforeDraw) {
    engine::Director* director = engine::Director::getInstance();
    engine::TouchDispatcher* dispatcher = director->getTouchDispatcher();
    const float direction = up ? -1.0f : 1.0f;
    for (int f = 0; f < kFrames; ++f) {
        const float y = startY + direction * kFingerStep * static_cast<float>(f);
        if (f == 0) {
            dispatcher->handleTouchesBegin(kFinger, x, y);
        } else {
            dispatcher->handleTouchesMove(1, &kFinger, &x, &y);
        }
        if (f == kFrames - 1) dispatcher->handleTouchesEnd(kFinger, x, y);
        beforeDraw(f);
        director->drawScene(kFrameTime);
        glFinish();
        engine::AutoreleasePool::shared().drain();
    }
}

// Gestures alternate between up and down, so the contents stay in view; they start with the top row at the
// top of the screen. The finger goes down in the middle of a button: an up gesture low on the screen, a down
// gesture high on it.
constexpr float kFingerX = kPitch * 4 + kWidgetSize / 2.0f;
constexpr float kTopRowsShown = kScreenSize - kGridHeight;

// The view y of the middle of the row of buttons nearest to the view y wanted, with the contents at contentsY.
float fingerStartY(float contentsY, bool up) {
    const float wantedGlY = up ? kScreenSize * 0.25f : kScreenSize * 0.75f;
    const int row = static_cast<int>((wantedGlY - contentsY) / kPitch);
    const float glY = contentsY + static_cast<float>(row * kPitch) + kWidgetSize / 2.0f;
    return kScreenSize - glY;
}

void reportFrames(benchmark::State& state) {
    state.counters["frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScrollLayerOfButtons(benchmark::State& state) {
    Stage* s = stage();
    if (!s) {
        state.SkipWithError("no GL context");
        return;
    }
    engine::Scene* scene = engine::Scene::create();
    widgets::TouchNode* root = widgets::TouchNode::touchNode();
    widgets::ScrollLayer* layer = widgets::ScrollLayer::nodeWithScroll(true);
    layer->setContentSize(engine::Size(kScreenSize, kScreenSize));
    layer->registerScrollHandler(kScrollHandler);
    root->addChild(layer);
    scene->addChild(root);
    widgets::TouchNode* contents = layer->getContentsNode();
    for (int i = 0; i < kWidgets; ++i) contents->addChild(widgetButton(s, i));
    contents->setPositionY(kTopRowsShown);
    widgets::DialogHelper::onOpen(root, widgets::DialogHelper::kNormal);
    s_scrollFirstFrame = runScene(scene);
    s->script->scrolled = contents;
    s->script->clicks = 0;
    s->script->scrollMoves = 0;

    const float travel = travelOfGesture();
    bool up = true;
    std::string error;
    for (auto _ : state) {
        const float before = contents->getPosition().y;
        bool pressed = false;
        playGesture(kFingerX, fingerStartY(before, up), up, [&](int f) {
            if (f == 0) pressed = contents->claimedTouchCount() == 1;
        });
        if (error.empty() && !pressed) error = "the finger went down on no button";
        const float moved = contents->getPosition().y - before;
        if (error.empty() && moved != (up ? travel : -travel)) error = "the contents did not follow the finger";
        up = !up;
    }
    // Every gesture scrolled: the button under the finger was cancelled and never clicked.
    if (error.empty() && s->script->clicks != 0) error = "a scroll clicked a button";
    if (error.empty() && s->script->scrollMoves != state.iterations() * (kFrames - kFirstScrollMove))
        error = "scroll moves missing";
    s->script->scrolled = nullptr;
    widgets::DialogHelper::cleanUp();
    endScene();
    if (!error.empty()) state.SkipWithError(error.c_str());
    reportFrames(state);
}
BENCHMARK(BM_ScrollLayerOfButtons)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline: the same sprites at the same places in a plain node, moved by the same travel in the same frames,
// the same touches going to a dispatcher without delegates.
void BM_BaselineSpritesMoved(benchmark::State& state) {
    Stage* s = stage();
    if (!s) {
        state.SkipWithError("no GL context");
        return;
    }
    engine::Scene* scene = engine::Scene::create();
    engine::Node* contents = engine::Node::create();
    scene->addChild(contents);
    for (int i = 0; i < kWidgets; ++i) {
        engine::Sprite* sprite = widgetSprite(s);
        sprite->setPosition(gridPosition(i));
        contents->addChild(sprite);
    }
    contents->setPositionY(kTopRowsShown);
    const std::vector<unsigned char> firstFrame = runScene(scene);
    const bool samePicture = s_scrollFirstFrame.empty() || firstFrame == s_scrollFirstFrame;

    bool up = true;
    for (auto _ : state) {
        const float direction = up ? 1.0f : -1.0f;
        playGesture(kFingerX, fingerStartY(contents->getPosition().y, up), up, [&](int f) {
            const float travel = scriptTravel(f);
            if (travel != 0) contents->setPositionY(contents->getPosition().y + direction * travel);
        });
        up = !up;
    }
    endScene();
    if (!samePicture) state.SkipWithError("the sprites do not draw what the buttons drew");
    reportFrames(state);
}
BENCHMARK(BM_BaselineSpritesMoved)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- touch dispatch ---

// One touch: down, one move of a point, up; three events.
constexpr int kEventsPerTouch = 3;

void touchAt(engine::TouchDispatcher* dispatcher, float x, float y) {
    dispatcher->handleTouchesBegin(kFinger, x, y);
    const float movedX = x + 1;
    dispatcher->handleTouchesMove(1, &kFinger, &movedX, &y);
    dispatcher->handleTouchesEnd(kFinger, movedX, y);
    engine::AutoreleasePool::shared().drain();
}

// In view coordinates (y down): the middle of widget 0, which both sides ask last, and a point right of
// the grid, which hits nothing.
engine::Point hitPoint() {
    const engine::Point p = gridPosition(0);
    return engine::Point(p.x + kWidgetSize / 2.0f, kScreenSize - (p.y + kWidgetSize / 2.0f));
}
const engine::Point kMissPoint(kColumns * kPitch + 2, kScreenSize / 2.0f);

void reportEvents(benchmark::State& state) {
    state.counters["event"] = benchmark::Counter(static_cast<double>(state.iterations()) * kEventsPerTouch,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 500 buttons under a root registered with the dialog helper, as a screen of widgets is. The root's default
// began asks its children front-most (last) first, so widget 0 is asked last.
void widgetDispatch(benchmark::State& state, bool hit) {
    Stage* s = stage();
    if (!s) {
        state.SkipWithError("no GL context");
        return;
    }
    widgets::TouchNode* root = widgets::TouchNode::touchNode();
    root->retain();
    for (int i = 0; i < kWidgets; ++i) root->addChild(widgetButton(s, i));
    widgets::DialogHelper::onOpen(root, widgets::DialogHelper::kNormal);
    engine::AutoreleasePool::shared().drain();
    engine::TouchDispatcher* dispatcher = engine::Director::getInstance()->getTouchDispatcher();
    const engine::Point at = hit ? hitPoint() : kMissPoint;
    s->script->clicks = 0;
    for (auto _ : state) touchAt(dispatcher, at.x, at.y);
    const long expected = hit ? static_cast<long>(state.iterations()) : 0;
    const bool right = s->script->clicks == expected;
    widgets::DialogHelper::cleanUp();
    root->release();
    engine::AutoreleasePool::shared().drain();
    if (!right) state.SkipWithError(hit ? "a touch did not click the button once" : "a touch clicked a button");
    reportEvents(state);
}

void BM_WidgetTouchHit(benchmark::State& state) { widgetDispatch(state, true); }
BENCHMARK(BM_WidgetTouchHit);
void BM_WidgetTouchMiss(benchmark::State& state) { widgetDispatch(state, false); }
BENCHMARK(BM_WidgetTouchMiss);

// A standard targeted delegate for one sprite: the button's hit test (view → GL → the sprite's node space,
// inside its content size, edges included), a claim on a hit, a count of the touches that end on it.
class SpriteDelegate : public engine::TargetedTouchDelegate {
public:
    SpriteDelegate(engine::Node* node, long* ends) : m_node(node), m_ends(ends) {}
    bool touchBegan(engine::Touch* touch) override { return inside(touch); }
    void touchMoved(engine::Touch* touch) override { m_inside = inside(touch); }
    void touchEnded(engine::Touch*) override {
        if (m_inside) ++*m_ends;
    }

private:
    bool inside(engine::Touch* touch) const {
        const engine::Point gl = engine::Director::getInstance()->convertToGL(touch->getLocationInView());
        const engine::Point local = m_node->convertToNodeSpace(gl);
        const engine::Size& size = m_node->getContentSize();
        return local.x >= 0 && local.y >= 0 && local.x <= size.width && local.y <= size.height;
    }

    engine::Node* m_node;  // held by the benchmark's parent node
    long* m_ends;
    bool m_inside = true;
};

// Baseline: the same sprites under a plain node, each with its delegate registered at the same priority in
// reverse order, so that the one of widget 0 is asked last.
void baselineDispatch(benchmark::State& state, bool hit) {
    Stage* s = stage();
    if (!s) {
        state.SkipWithError("no GL context");
        return;
    }
    engine::Node* parent = engine::Node::create();
    parent->retain();
    long ends = 0;
    std::vector<std::unique_ptr<SpriteDelegate>> delegates;
    engine::TouchDispatcher* dispatcher = engine::Director::getInstance()->getTouchDispatcher();
    for (int i = 0; i < kWidgets; ++i) {
        engine::Sprite* sprite = widgetSprite(s);
        sprite->setPosition(gridPosition(i));
        parent->addChild(sprite);
        delegates.push_back(std::make_unique<SpriteDelegate>(sprite, &ends));
    }
    for (auto it = delegates.rbegin(); it != delegates.rend(); ++it)
        dispatcher->addTargetedDelegate(it->get(), 0, true);
    engine::AutoreleasePool::shared().drain();
    const engine::Point at = hit ? hitPoint() : kMissPoint;
    for (auto _ : state) touchAt(dispatcher, at.x, at.y);
    const long expected = hit ? static_cast<long>(state.iterations()) : 0;
    for (auto& delegate : delegates) dispatcher->removeDelegate(delegate.get());
    parent->release();
    if (ends != expected) state.SkipWithError(hit ? "a touch did not end on the sprite once" : "a touch hit a sprite");
    reportEvents(state);
}

void BM_BaselineDelegatesHit(benchmark::State& state) { baselineDispatch(state, true); }
BENCHMARK(BM_BaselineDelegatesHit);
void BM_BaselineDelegatesMiss(benchmark::State& state) { baselineDispatch(state, false); }
BENCHMARK(BM_BaselineDelegatesMiss);

}  // namespace

int main(int argc, char** argv) {
    const int result = bench::runWithRatios(argc, argv,
                                            {{"BM_ScrollLayerOfButtons", "BM_BaselineSpritesMoved"},
                                             {"BM_WidgetTouchHit", "BM_BaselineDelegatesHit"},
                                             {"BM_WidgetTouchMiss", "BM_BaselineDelegatesMiss"}});
    if (Stage* s = stage()) {
        engine::ScriptEngineManager::shared().removeScriptEngine();
        s->script->release();
        s->texture->release();
        engine::Director::getInstance()->end();
        engine::GLView::shared()->destroyContext();
    }
    return result;
}
