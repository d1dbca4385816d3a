// Scene transitions: what a fade and a slide show at their start, middle and end, when the two scenes enter
// and leave, touch during a transition, and a transition cut short by another scene change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/layer.h"
#include "engine/scene.h"
#include "engine/touch_dispatcher.h"
#include "engine/transition.h"
#include "gl_test_fixture.h"

namespace engine {
namespace {

// A scene filled with one colour that logs its lifecycle.
class TrackedScene : public Scene {
public:
    static TrackedScene* create(std::vector<std::string>* log, const char* name, const Color4B& fill) {
        TrackedScene* scene = createAutoreleased<TrackedScene>();
        scene->m_log = log;
        scene->m_name = name;
        scene->addChild(ColorLayer::create(fill));
        return scene;
    }
    void onEnter() override {
        record("enter");
        Scene::onEnter();
    }
    void onEnterTransitionDidFinish() override {
        record("finished");
        Scene::onEnterTransitionDidFinish();
    }
    void onExit() override {
        record("exit");
        Scene::onExit();
    }
    void cleanup() override {
        record("cleanup");
        Scene::cleanup();
    }

private:
    void record(const char* what) {
        if (m_log) m_log->push_back(std::string(what) + " " + m_name);
    }
    std::vector<std::string>* m_log = nullptr;
    const char* m_name = "";
};

const Color4B kRed(255, 0, 0, 255);
const Color4B kBlue(0, 0, 255, 255);
const Color4B kGreen(0, 255, 0, 255);
const Color4B kBlack(0, 0, 0, 255);

class TransitionTest : public testing::GLTest {
protected:
    void TearDown() override {
        Director::getInstance()->end();
        Director::getInstance()->getTouchDispatcher()->setDispatchEvents(true);
        GLTest::TearDown();
    }

    // Runs scene a, then asks for the transition made by `make` to scene b (1 second long).
    void startTransition(const std::function<Scene*(Scene*)>& make) {
        Director* director = Director::getInstance();
        a = TrackedScene::create(&log, "a", kRed);
        b = TrackedScene::create(&log, "b", kBlue);
        director->runWithScene(a);
        director->drawScene(0);
        Scene* transition = make(b);
        ASSERT_NE(transition, nullptr);
        director->replaceScene(transition);
    }

    static bool near(const Color4B& got, const Color4B& want) {
        return std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 && std::abs(got.b - want.b) <= 2;
    }

    std::vector<std::string> log;
    TrackedScene* a = nullptr;
    TrackedScene* b = nullptr;
};

// What a 64 x 64 window shows at two points (GL coordinates) at 0, 1/4, 1/2 and the end of a 1 s transition
// from a red scene to a blue one.
struct PixelCase {
    const char* name;
    std::function<Scene*(Scene*)> make;
    int x1, y1, x2, y2;
    Color4B start1, start2, quarter1, quarter2, middle1, middle2;
};

TEST_F(TransitionTest, FadesAndSlidesShowBothScenesOnTheirWay) {
    const Color4B darkRed(127, 0, 0, 255);
    const Color4B redGreen(127, 128, 0, 255);
    const std::vector<PixelCase> cases = {
        {"fade", [](Scene* s) { return TransitionFade::create(1, s); }, 10, 10, 50, 50,
         kRed, kRed, darkRed, darkRed, kBlack, kBlack},
        {"fade to green", [](Scene* s) { return TransitionFade::create(1, s, Color3B(0, 255, 0)); }, 10, 10, 50, 50,
         kRed, kRed, redGreen, redGreen, kGreen, kGreen},
        // The incoming scene covers the part of the window it has slid over, the outgoing one the rest.
        {"slide in from the left", [](Scene* s) { return TransitionSlideInL::create(1, s); }, 10, 32, 40, 32,
         kRed, kRed, kBlue, kRed, kBlue, kRed},
        {"slide in from the right", [](Scene* s) { return TransitionSlideInR::create(1, s); }, 20, 32, 54, 32,
         kRed, kRed, kRed, kBlue, kRed, kBlue},
        {"slide in from the top", [](Scene* s) { return TransitionSlideInT::create(1, s); }, 32, 54, 32, 20,
         kRed, kRed, kBlue, kRed, kBlue, kRed},
        {"slide in from the bottom", [](Scene* s) { return TransitionSlideInB::create(1, s); }, 32, 10, 32, 40,
         kRed, kRed, kBlue, kRed, kBlue, kRed},
    };
    Director* director = Director::getInstance();
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        startTransition(c.make);
        director->drawScene(0);
        EXPECT_PRED2(near, pixelAt(c.x1, c.y1), c.start1);
        EXPECT_PRED2(near, pixelAt(c.x2, c.y2), c.start2);
        director->drawScene(0.25f);
        EXPECT_PRED2(near, pixelAt(c.x1, c.y1), c.quarter1);
        EXPECT_PRED2(near, pixelAt(c.x2, c.y2), c.quarter2);
        director->drawScene(0.25f);
        EXPECT_PRED2(near, pixelAt(c.x1, c.y1), c.middle1);
        EXPECT_PRED2(near, pixelAt(c.x2, c.y2), c.middle2);
        director->drawScene(0.25f);
        director->drawScene(0.25f);
        // The last step shows the incoming scene alone, as the running scene.
        EXPECT_EQ(director->getRunningScene(), b);
        EXPECT_EQ(pixelAt(c.x1, c.y1), kBlue);
        EXPECT_EQ(pixelAt(c.x2, c.y2), kBlue);
        director->end();
    }
}

TEST_F(TransitionTest, IncomingSceneEntersAtTheStartOutgoingLeavesAtTheEndAndTouchIsOffBetween) {
    Director* director = Director::getInstance();
    TouchDispatcher* touches = director->getTouchDispatcher();
    startTransition([](Scene* s) { return TransitionSlideInR::create(0.5f, s); });
    int outgoingTicks = 0;
    a->schedule("tick", [&](float) { ++outgoingTicks; });
    director->drawScene(0);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "finished a", "enter b"}));
    EXPECT_FALSE(touches->isDispatchEvents());
    EXPECT_TRUE(a->isRunning());
    director->drawScene(0.25f);
    director->drawScene(0.2f);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_GT(outgoingTicks, 0);  // the outgoing scene still runs under the transition
    director->drawScene(0.1f);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "finished a", "enter b", "exit a", "cleanup a", "finished b"}));
    EXPECT_TRUE(touches->isDispatchEvents());
    EXPECT_EQ(director->getRunningScene(), b);
    EXPECT_TRUE(b->isRunning());
    director->end();
    EXPECT_EQ(log.back(), "cleanup b");
}

TEST_F(TransitionTest, ASceneChangeMidWayFinishesTheTransitionFirst) {
    Director* director = Director::getInstance();
    // Another transition starts from the first one's incoming scene.
    startTransition([](Scene* s) { return TransitionFade::create(1, s); });
    director->drawScene(0);
    director->drawScene(0.75f);  // the blue scene under the colour
    TrackedScene* c = TrackedScene::create(&log, "c", kGreen);
    director->replaceScene(TransitionSlideInL::create(1, c));
    log.clear();
    director->drawScene(0);
    EXPECT_EQ(log, (std::vector<std::string>{"exit a", "cleanup a", "finished b", "enter c"}));
    EXPECT_EQ(pixelAt(32, 32), kBlue);  // the start of the slide: all of the first one's incoming scene
    EXPECT_FALSE(director->getTouchDispatcher()->isDispatchEvents());
    director->drawScene(0.5f);
    EXPECT_EQ(pixelAt(10, 32), kGreen);
    EXPECT_EQ(pixelAt(50, 32), kBlue);
    director->drawScene(0.5f);
    EXPECT_EQ(director->getRunningScene(), c);
    EXPECT_EQ(log, (std::vector<std::string>{"exit a", "cleanup a", "finished b", "enter c", "exit b", "cleanup b",
                                             "finished c"}));
    EXPECT_TRUE(director->getTouchDispatcher()->isDispatchEvents());
    director->end();

    // A plain scene mid-way: both scenes of the transition leave.
    log.clear();
    startTransition([](Scene* s) { return TransitionSlideInL::create(1, s); });
    director->drawScene(0);
    director->replaceScene(TrackedScene::create(&log, "d", kGreen));
    director->drawScene(0.5f);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "finished a", "enter b", "exit a", "cleanup a", "finished b",
                                             "exit b", "cleanup b", "enter d", "finished d"}));
    EXPECT_EQ(pixelAt(10, 32), kGreen);
    EXPECT_TRUE(director->getTouchDispatcher()->isDispatchEvents());

    // The end of the director mid-way: both scenes leave.
    director->end();
    log.clear();
    startTransition([](Scene* s) { return TransitionFade::create(1, s); });
    director->drawScene(0);
    director->end();
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "finished a", "enter b", "exit a", "exit b", "cleanup a",
                                             "cleanup b"}));
    EXPECT_TRUE(director->getTouchDispatcher()->isDispatchEvents());
}

TEST_F(TransitionTest, TransitionsWithoutAUsableSceneFailCleanly) {
    EXPECT_EQ(TransitionFade::create(1, nullptr), nullptr);
    EXPECT_EQ(TransitionFade::create(1, nullptr, Color3B(255, 255, 255)), nullptr);
    EXPECT_EQ(TransitionSlideInL::create(1, nullptr), nullptr);
    EXPECT_EQ(TransitionSlideInR::create(1, nullptr), nullptr);
    Scene* scene = Scene::create();
    EXPECT_EQ(TransitionFade::create(-1, scene), nullptr);
    EXPECT_EQ(TransitionFade::create(1, TransitionSlideInL::create(1, scene)), nullptr);

    // A transition to the scene that runs is dropped; the scene goes on as it was.
    Director* director = Director::getInstance();
    TrackedScene* a = TrackedScene::create(&log, "a", kRed);
    director->runWithScene(a);
    director->drawScene(0);
    director->replaceScene(TransitionFade::create(1, a));
    director->drawScene(0);
    EXPECT_EQ(director->getRunningScene(), a);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "finished a"}));
    EXPECT_TRUE(director->getTouchDispatcher()->isDispatchEvents());

    // A zero duration gets to the scene at the next step.
    TrackedScene* b = TrackedScene::create(&log, "b", kBlue);
    TransitionScene* used = TransitionSlideInL::create(0, b);
    used->retain();
    director->replaceScene(used);
    director->drawScene(0);
    EXPECT_EQ(pixelAt(32, 32), kBlue);
    director->drawScene(0);
    EXPECT_EQ(director->getRunningScene(), b);

    // A transition that has run leads nowhere any more: asking for it again changes nothing.
    director->replaceScene(used);
    director->drawScene(0);
    EXPECT_EQ(director->getRunningScene(), b);
    EXPECT_TRUE(director->getTouchDispatcher()->isDispatchEvents());
    used->release();
}

TEST_F(TransitionTest, PushedScenesWaitWithoutCleanupAndComeBackWhenPopped) {
    Director* director = Director::getInstance();
    TrackedScene* a = TrackedScene::create(&log, "a", kRed);
    director->runWithScene(a);
    director->drawScene(0);
    int ticks = 0;
    a->schedule("tick", [&](float) { ++ticks; });
    director->drawScene(0.1f);
    const int ticksBefore = ticks;

    // Plain: the pushed scene stops, keeps its timers, and runs them again once popped.
    director->pushScene(TrackedScene::create(&log, "b", kBlue));
    director->drawScene(0.1f);
    EXPECT_EQ(director->getSceneStackDepth(), 1u);
    director->drawScene(0.1f);
    director->drawScene(0.1f);
    EXPECT_EQ(ticks, ticksBefore + 1);  // the tick of the frame that pushed it, none after
    director->popScene();
    director->drawScene(0.1f);
    EXPECT_EQ(director->getRunningScene(), a);
    EXPECT_EQ(director->getSceneStackDepth(), 0u);
    director->drawScene(0.1f);
    EXPECT_GT(ticks, ticksBefore + 1);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "finished a", "exit a", "enter b", "finished b", "exit b",
                                             "cleanup b", "enter a", "finished a"}));
    EXPECT_EQ(pixelAt(32, 32), kRed);

    // Nothing below: nothing happens.
    log.clear();
    director->popScene();
    director->drawScene(0.1f);
    EXPECT_EQ(director->getRunningScene(), a);
    EXPECT_TRUE(log.empty());

    // With transitions both ways: the pushed scene leaves at the end of the way there without cleanup, and
    // the way back must lead to it.
    TrackedScene* c = TrackedScene::create(&log, "c", kGreen);
    director->pushScene(TransitionFade::create(0.5f, c));
    director->drawScene(0);
    director->drawScene(0.5f);
    EXPECT_EQ(director->getRunningScene(), c);
    EXPECT_EQ(log, (std::vector<std::string>{"enter c", "exit a", "finished c"}));
    director->popScene(TransitionSlideInR::create(1, TrackedScene::create(&log, "x", kBlack)));  // not below
    director->popScene(TransitionSlideInR::create(1, a));
    log.clear();
    director->drawScene(0);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a"}));
    director->drawScene(0.5f);
    EXPECT_EQ(pixelAt(10, 32), kGreen);
    EXPECT_EQ(pixelAt(54, 32), kRed);
    director->drawScene(0.5f);
    EXPECT_EQ(director->getRunningScene(), a);
    EXPECT_EQ(director->getSceneStackDepth(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit c", "cleanup c", "finished a"}));

    // A fresh start drops the scenes that wait, also when it cuts short the way to a pushed scene.
    director->pushScene(TrackedScene::create(&log, "e", kBlue));
    director->drawScene(0);
    director->pushScene(TransitionSlideInL::create(1, TrackedScene::create(&log, "f", kGreen)));
    director->drawScene(0);
    EXPECT_EQ(director->getSceneStackDepth(), 2u);
    log.clear();
    director->replaceAllScenes(TrackedScene::create(&log, "g", kBlack));
    director->drawScene(0);
    EXPECT_EQ(log, (std::vector<std::string>{"exit e", "finished f", "cleanup e", "cleanup a", "exit f", "cleanup f",
                                             "enter g", "finished g"}));
    EXPECT_EQ(director->getSceneStackDepth(), 0u);
    EXPECT_EQ(pixelAt(32, 32), kBlack);
    a = TrackedScene::create(&log, "a", kRed);
    director->replaceScene(a);
    director->drawScene(0);

    // The end of the director cleans up the scenes that wait.
    director->pushScene(TrackedScene::create(&log, "d", kBlue));
    director->drawScene(0);
    log.clear();
    director->end();
    EXPECT_EQ(log, (std::vector<std::string>{"exit d", "cleanup d", "cleanup a"}));
    EXPECT_EQ(director->getSceneStackDepth(), 0u);
}

}  // namespace
}  // namespace engine
