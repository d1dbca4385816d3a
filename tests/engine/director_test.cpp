// Director: scene changes, the main loop's order of work, pause, and drawing a scene into the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/layer.h"
#include "engine/scene.h"
#include "engine/scheduler.h"
#include "engine/script_engine.h"
#include "gl_test_fixture.h"
#include "recording_script_engine.h"

namespace engine {
namespace {

// Runs the director frame by frame against a real GL frame, then checks the script engine manager
// without the GL fixture. The tracked scene writes its enter and exit events to a vector owned by
// the test, and a timer can push into the same one, so a single list shows in which order a frame
// did its work. The director is a singleton and keeps its scene beyond the statement that queued
// it, so tests with such a log end the director before the vector goes out of scope.
class TrackedScene : public Scene {
public:
    // The scene is constructed without arguments and filled in afterwards. Both fields must be set
    // before the scene runs, as onEnter writes through m_log straight away.
    static TrackedScene* create(std::vector<std::string>* log, const char* name) {
        TrackedScene* scene = createAutoreleased<TrackedScene>();
        scene->m_log = log;
        scene->m_name = name;
        return scene;
    }
    // Logged before the base call, so this line comes ahead of anything that entering the scene
    // sets off.
    void onEnter() override {
        m_log->push_back(std::string("enter ") + m_name);
        Scene::onEnter();
    }
    void onExit() override {
        m_log->push_back(std::string("exit ") + m_name);
        Scene::onExit();
    }

private:
    // Borrowed from the test: the vector must outlive the scene, because onExit still writes to it
    // when the director ends.
    std::vector<std::string>* m_log = nullptr;
    const char* m_name = "";
};

class DirectorTest : public testing::GLTest {
protected:
    // The director lets go of its scene before the base class tears down the GL side. The fixed
    // frame time and the hooks are reset too, since a hook may hold references to the finished
    // test's locals.
    void TearDown() override {
        Director::getInstance()->end();
        Director::getInstance()->setFixedDeltaTime(0);
        Director::getInstance()->clearAfterSceneDrawnHooks();
        GLTest::TearDown();
    }
};

TEST_F(DirectorTest, ReplacementTakesEffectAtTheNextDrawnFrame) {
    Director* director = Director::getInstance();
    std::vector<std::string> log;
    director->runWithScene(TrackedScene::create(&log, "a"));
    // runWithScene only queues the scene; it becomes the running one in the first drawScene.
    EXPECT_EQ(director->getRunningScene(), nullptr);
    director->drawScene(0);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a"}));

    TrackedScene* b = TrackedScene::create(&log, "b");
    director->replaceScene(b);
    director->replaceScene(TrackedScene::create(&log, "c"));  // the later request wins
    // Neither request has touched the running scene yet. Scene b never gets an "enter b" line, as
    // c takes its place before the next frame.
    EXPECT_EQ(log.size(), 1u);
    director->drawScene(0);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter c"}));
    director->end();  // while the log still exists
}

TEST_F(DirectorTest, SchedulerRunsBeforeTheSceneChangeAndPauseStopsIt) {
    Director* director = Director::getInstance();
    std::vector<std::string> log;
    Scene* first = TrackedScene::create(&log, "first");
    director->runWithScene(first);
    director->drawScene(0);
    // The timer replaces the very scene it belongs to. The expected order, "tick" and then "exit
    // first" within one drawScene, shows that timers run before the queued scene is swapped in.
    first->schedule("tick", [&](float) {
        log.push_back("tick");
        director->replaceScene(TrackedScene::create(&log, "second"));
    });
    director->drawScene(0.1f);
    EXPECT_EQ(log, (std::vector<std::string>{"enter first", "tick", "exit first", "enter second"}));

    int ticks = 0;
    director->getRunningScene()->schedule("count", [&](float) { ++ticks; });
    director->pause();
    // Read after pause(), so the increase of one belongs to the paused frame alone.
    const unsigned frames = director->getTotalFrames();
    director->drawScene(0.1f);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(director->getTotalFrames(), frames + 1);  // drawing goes on while paused
    director->resume();
    director->drawScene(0.1f);
    EXPECT_EQ(ticks, 1);
    director->end();  // while the log still exists
}

TEST_F(DirectorTest, MainLoopDrainsThePoolAndHonoursStopAnimation) {
    Director* director = Director::getInstance();
    // mainLoop takes no time argument, so a fixed step is what makes the dt seen by the timer
    // predictable.
    director->setFixedDeltaTime(0.5f);
    director->runWithScene(Scene::create());
    // This first pass turns the queued scene into the running one; until then getRunningScene()
    // returns null and nothing could be scheduled on it.
    director->mainLoop();
    EXPECT_EQ(AutoreleasePool::shared().size(), 0u);

    std::vector<float> dts;
    director->getRunningScene()->schedule("dt", [&](float dt) { dts.push_back(dt); });
    director->mainLoop();
    director->mainLoop();
    // The first update of a timer only starts its clock; the fixed frame time arrives after.
    ASSERT_EQ(dts.size(), 2u);
    EXPECT_FLOAT_EQ(dts[1], 0.5f);

    const unsigned frames = director->getTotalFrames();
    director->stopAnimation();
    // Puts an object into the pool, so that finding it empty after the stopped pass proves a drain
    // took place.
    Node::create();
    director->mainLoop();
    EXPECT_EQ(director->getTotalFrames(), frames);
    EXPECT_EQ(AutoreleasePool::shared().size(), 0u);  // the pool drains even when not drawing
    // The director is shared, so drawing is switched on again for later tests.
    director->startAnimation();
}

TEST_F(DirectorTest, DrawsTheSceneThenHooksThenTheNotificationNode) {
    Director* director = Director::getInstance();
    Scene* scene = Scene::create();
    ColorLayer* left = ColorLayer::create(Color4B(255, 0, 0, 255), 32, 64);
    scene->addChild(left);
    director->runWithScene(scene);
    std::vector<Color4B> seenByHook;
    // Samples a spot outside the red layer (x 0 to 31) but inside the overlay (y 0 to 7). It is
    // black while the hook runs and blue once the frame is finished, which fixes the order of the
    // two.
    director->addAfterSceneDrawnHook([&] { seenByHook.push_back(pixelAt(50, 2)); });
    ColorLayer* overlay = ColorLayer::create(Color4B(0, 0, 255, 255), 64, 8);
    director->setNotificationNode(overlay);
    director->drawScene(0);

    EXPECT_EQ(pixelAt(10, 32), Color4B(255, 0, 0, 255));
    EXPECT_EQ(pixelAt(50, 32), Color4B(0, 0, 0, 255));
    EXPECT_EQ(pixelAt(50, 2), Color4B(0, 0, 255, 255));
    ASSERT_EQ(seenByHook.size(), 1u);
    EXPECT_EQ(seenByHook[0], Color4B(0, 0, 0, 255));  // before the notification node
    director->setNotificationNode(nullptr);
}

TEST_F(DirectorTest, OnePointCoversTheScreenScaleInPixels) {
    // A 32 x 32 design in a 64 x 64 frame: every point is 2 x 2 pixels.
    GLView* view = GLView::shared();
    view->create(32, 32);
    Director* director = Director::getInstance();
    director->setProjection2D();
    EXPECT_EQ(director->getWinSize(), Size(32, 32));
    Scene* scene = Scene::create();
    ColorLayer* square = ColorLayer::create(Color4B(0, 255, 0, 255), 1, 1);
    square->setPosition(3, 4);
    scene->addChild(square);
    director->runWithScene(scene);
    director->drawScene(0);
    // The square spans points 3 to 4 across and 4 to 5 up, hence pixels 6 to 7 and 8 to 9. The
    // loops go one pixel further on each side, so a shifted or oversized square fails too.
    for (int y = 7; y <= 10; ++y) {
        for (int x = 5; x <= 8; ++x) {
            const bool inside = x >= 6 && x <= 7 && y >= 8 && y <= 9;
            EXPECT_EQ(pixelAt(x, y).g, inside ? 255 : 0) << x << "," << y;
        }
    }
}

// Follows the reference counts: an engine starts with the pool's reference and gains the
// manager's. The pool is drained early for the first engine, so replacing it drops the last
// reference and destroys it at once. The second is still in the pool when it is removed, so its
// destruction has to wait for the final drain.
TEST(ScriptEngineManagerTest, ReplacingTheEngineTerminatesAndReleasesTheOldOne) {
    using testing::RecordingScriptEngine;
    std::vector<std::string> first, second;
    ScriptEngineManager& manager = ScriptEngineManager::shared();
    RecordingScriptEngine* engine = createAutoreleased<RecordingScriptEngine>();
    engine->log = &first;
    manager.setScriptEngine(engine);
    AutoreleasePool::shared().drain();
    EXPECT_TRUE(first.empty());  // the manager holds it

    // Objects ever pushed to scripts are forgotten by the current engine when they die.
    Node* pushed = Node::create();
    pushed->setScriptId(42);
    Node::create();  // never pushed: no call
    AutoreleasePool::shared().drain();
    EXPECT_EQ(first, (std::vector<std::string>{"remove 42"}));

    RecordingScriptEngine* next = createAutoreleased<RecordingScriptEngine>();
    next->log = &second;
    manager.setScriptEngine(next);
    EXPECT_EQ(first, (std::vector<std::string>{"remove 42", "terminate", "destroyed"}));
    EXPECT_EQ(manager.currentEngine(), next);
    manager.removeScriptEngine();
    EXPECT_EQ(manager.currentEngine(), nullptr);
    AutoreleasePool::shared().drain();  // the pool's reference from creation
    EXPECT_EQ(second, (std::vector<std::string>{"terminate", "destroyed"}));
}

}  // namespace
}  // namespace engine
