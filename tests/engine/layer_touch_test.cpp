// Touch handling of layers: registration with the director's touch dispatcher while running and enabled,
// claiming without swallowing, priority, and the script touch handler's calls and release.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/director.h"
#include "engine/layer.h"
#include "engine/ref.h"
#include "engine/scene.h"
#include "engine/script_engine.h"
#include "engine/touch.h"
#include "engine/touch_delegate.h"
#include "engine/touch_dispatcher.h"
#include "gl_test_fixture.h"
#include "recording_script_engine.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

constexpr int kView = 64;

// The recording engine with its touch calls as lines ("touch 7 0 10,54": handler 7, began, at GL (10, 54)),
// and a one-shot hook that runs inside the next touch call.
class TouchCalls : public testing::RecordingScriptEngine {
public:
    std::function<void()> during;

    int executeTouchEvent(int handler, int eventType, Touch* touch) override {
        const Point p = touch->getLocation();
        char line[64];
        std::snprintf(line, sizeof line, "touch %d %d %g,%g", handler, eventType, static_cast<double>(p.x),
                      static_cast<double>(p.y));
        log->push_back(line);
        if (during) {
            auto action = std::move(during);
            during = nullptr;
            action();
        }
        return 0;
    }
};

// Writes each callback it gets ("L began") to the engine's log, then does what a plain layer does.
class TracingLayer : public Layer {
public:
    TracingLayer() = default;
    using Layer::init;
    bool init(std::string name, Log* log) {
        m_name = std::move(name);
        m_log = log;
        return Layer::init();
    }

    bool touchBegan(Touch* touch) override {
        note("began");
        return Layer::touchBegan(touch);
    }
    void touchMoved(Touch* touch) override {
        note("moved");
        Layer::touchMoved(touch);
    }
    void touchEnded(Touch* touch) override {
        note("ended");
        Layer::touchEnded(touch);
    }
    void touchCancelled(Touch* touch) override {
        note("cancelled");
        Layer::touchCancelled(touch);
    }

private:
    void note(const char* phase) { m_log->push_back(m_name + " " + phase); }

    std::string m_name;
    Log* m_log = nullptr;
};

// Claims and swallows every touch it is offered; registered behind the layers (priority 10).
class Underneath : public TargetedTouchDelegate {
public:
    bool touchBegan(Touch*) override {
        log->push_back("underneath began");
        return true;
    }
    Log* log = nullptr;
};

class LayerTouchTest : public testing::GLTest {
protected:
    void SetUp() override {
        SetUpContext(kView, kView);
        m_engine = makeEngine();
        m_underneath.log = &m_log;
        m_scene = Scene::create();
        m_scene->retain();
    }

    void TearDown() override {
        dispatcher()->removeDelegate(&m_underneath);
        if (m_scene->isRunning()) m_scene->onExit();
        releaseAndClear(m_scene);
        AutoreleasePool::shared().drain();
        ScriptEngineManager::shared().removeScriptEngine();
        GLTest::TearDown();
    }

    static TouchDispatcher* dispatcher() { return Director::getInstance()->getTouchDispatcher(); }

    // The scene holds the only reference to the layer.
    TracingLayer* addLayer(const std::string& name) {
        TracingLayer* layer = createAutoreleased<TracingLayer>(name, &m_log);
        m_scene->addChild(layer);
        AutoreleasePool::shared().drain();
        return layer;
    }

    // A new current script engine, writing to the test's log.
    TouchCalls* makeEngine() {
        auto* engine = new TouchCalls();
        engine->log = &m_log;
        ScriptEngineManager::shared().setScriptEngine(engine);
        engine->release();
        return engine;
    }

    // The lines since the last call.
    Log takeLog() { return std::exchange(m_log, {}); }

    // Touches at GL points; the dispatcher takes view coordinates (origin top-left).
    static void begin(float x, float y, int id = 1) { dispatcher()->handleTouchesBegin(id, x, kView - y); }
    static void move(float x, float y, int id = 1) {
        const float vx = x, vy = kView - y;
        dispatcher()->handleTouchesMove(1, &id, &vx, &vy);
    }
    static void end(float x, float y, int id = 1) { dispatcher()->handleTouchesEnd(id, x, kView - y); }
    static void cancel(float x, float y, int id = 1) {
        const float vx = x, vy = kView - y;
        dispatcher()->handleTouchesCancel(1, &id, &vx, &vy);
    }
    static void tap() {
        begin(10, 20);
        end(10, 20);
    }

    TouchCalls* m_engine = nullptr;  // held by the script engine manager
    Scene* m_scene = nullptr;        // retained
    Underneath m_underneath;
    Log m_log;  // of the engines, the layers and the delegate underneath; outlives each engine
};

TEST_F(LayerTouchTest, TheLayerListensExactlyWhileRunningAndEnabled) {
    enum Step { Enable, Disable, Enter, Exit };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool listens;
    } cases[] = {
        {"off by default", {Enter}, false},
        {"enabled, then entered", {Enable, Enter}, true},
        {"entered, then enabled", {Enter, Enable}, true},
        {"enabled off the scene", {Enable}, false},
        {"disabled while running", {Enable, Enter, Disable}, false},
        {"left the scene", {Enable, Enter, Exit}, false},
        {"back on the scene", {Enable, Enter, Exit, Enter}, true},
        {"enabled twice", {Enter, Enable, Enable}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracingLayer* layer = addLayer("L");
        for (Step step : c.steps) {
            switch (step) {
                case Enable: layer->setTouchEnabled(true); break;
                case Disable: layer->setTouchEnabled(false); break;
                case Enter: m_scene->onEnter(); break;
                case Exit: m_scene->onExit(); break;
            }
        }
        tap();
        EXPECT_EQ(takeLog(), c.listens ? Log{"L began"} : Log{}) << "one registration, whatever the steps";
        if (m_scene->isRunning()) m_scene->onExit();
        m_scene->removeChild(layer, true);
    }
}

TEST_F(LayerTouchTest, AScriptHandlerClaimsEveryTouchWithoutSwallowingIt) {
    m_scene->onEnter();
    dispatcher()->addTargetedDelegate(&m_underneath, 10, true);
    TracingLayer* layer = addLayer("L");
    layer->setTouchEnabled(true);

    // Without a handler the layer claims nothing: only the touch's beginning reaches it.
    begin(10, 20);
    move(12, 22);
    end(12, 22);
    EXPECT_EQ(takeLog(), (Log{"L began", "underneath began"}));

    layer->registerScriptTouchHandler(7);
    EXPECT_EQ(layer->getChildrenCount(), 0u) << "no hidden helper node";
    begin(10, 20);
    move(12, 22);
    end(30, 40);
    EXPECT_EQ(takeLog(), (Log{"L began", "touch 7 0 10,20", "underneath began", "L moved", "touch 7 1 12,22",
                              "L ended", "touch 7 2 30,40"}));
    begin(1, 2, 2);
    cancel(3, 4, 2);
    EXPECT_EQ(takeLog(), (Log{"L began", "touch 7 0 1,2", "underneath began", "L cancelled", "touch 7 3 3,4"}));

    // Unregistered during a touch: the claim stays, but nothing is called any more.
    begin(10, 20);
    layer->unregisterScriptTouchHandler();
    end(10, 20);
    EXPECT_EQ(takeLog(), (Log{"L began", "touch 7 0 10,20", "underneath began", "release 7", "L ended"}));
    EXPECT_TRUE(layer->isTouchEnabled());
}

TEST_F(LayerTouchTest, LowerPrioritiesComeFirstAndCanChangeWhileListening) {
    m_scene->onEnter();
    TracingLayer* a = addLayer("A");
    TracingLayer* b = addLayer("B");
    a->setTouchEnabled(true);
    b->setTouchPriority(-5);
    b->setTouchEnabled(true);
    tap();
    EXPECT_EQ(takeLog(), (Log{"B began", "A began"}));
    b->setTouchPriority(5);
    EXPECT_EQ(b->getTouchPriority(), 5);
    tap();
    EXPECT_EQ(takeLog(), (Log{"A began", "B began"}));
}

TEST_F(LayerTouchTest, HandlersAreReleasedWhenReplacedUnregisteredOrTheLayerDies) {
    m_scene->onEnter();
    TracingLayer* layer = addLayer("L");
    layer->registerScriptTouchHandler(7);
    EXPECT_TRUE(layer->isTouchEnabled()) << "registering turns touch on";
    layer->registerScriptTouchHandler(8);
    EXPECT_EQ(layer->getScriptTouchHandler(), 8);
    layer->unregisterScriptTouchHandler();
    layer->unregisterScriptTouchHandler();
    layer->registerScriptTouchHandler(9);
    layer->registerScriptTouchHandler(0);
    EXPECT_EQ(layer->getScriptTouchHandler(), 0);
    layer->registerScriptTouchHandler(10);
    m_scene->removeChild(layer, true);
    EXPECT_EQ(takeLog(), (Log{"release 7", "release 8", "release 9", "release 10"}));

    // A handler 0 from a failed conversion turns nothing on.
    TracingLayer* other = addLayer("O");
    other->registerScriptTouchHandler(0);
    EXPECT_FALSE(other->isTouchEnabled());
}

TEST_F(LayerTouchTest, AReplacedScriptEngineIsNeverAskedAboutTheOldHandler) {
    m_scene->onEnter();
    TracingLayer* layer = addLayer("L");
    layer->registerScriptTouchHandler(7);
    m_engine = makeEngine();
    EXPECT_EQ(layer->getScriptTouchHandler(), 0);
    tap();
    m_scene->removeChild(layer, true);
    EXPECT_EQ(takeLog(), (Log{"terminate", "destroyed", "L began"})) << "no call and no release in the new engine";
}

TEST_F(LayerTouchTest, AHandlerMayRemoveItsOwnLayer) {
    m_scene->onEnter();
    dispatcher()->addTargetedDelegate(&m_underneath, 10, true);
    TracingLayer* layer = addLayer("L");
    layer->registerScriptTouchHandler(7);
    // The scene holds the only reference: removing the layer destroys it inside its own callback.
    m_engine->during = [this, layer] { m_scene->removeChild(layer, true); };
    begin(10, 20);
    end(10, 20);
    EXPECT_EQ(takeLog(), (Log{"L began", "touch 7 0 10,20", "release 7", "underneath began"}));
    EXPECT_EQ(m_scene->getChildrenCount(), 0u);
}

}  // namespace
}  // namespace engine
