// The effect player: loading, its clock (first delay, loops, graceful release, function keys) with a fixed
// frame time, the handlers it calls and releases, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effects/vfx.h"
#include "effects/vfx_particles.h"
#include "engine/director.h"
#include "engine/gl_test_fixture.h"
#include "engine/recording_script_engine.h"
#include "engine/scheduler.h"
#include "engine/sprite.h"
#include "effect_stage_test_support.h"
#include "vfx_test_support.h"

namespace effects {
namespace {

using engine::testing::LogRecorder;

// Checks the effect player by counting frames. Effects mostly run at 8 frames a second and a tick
// lasts 1/8 s, so a tick is one effect frame and the expected times can be worked out by hand. A
// test loads an effect onto the stage, registers handlers by number, calls play and then ticks;
// the fixture records each handler call as text with the frame it came in, and each release of a
// handler. The handler lists therefore show both what happened and when.
constexpr float kDt = testing::kFrameDt;

class VfxTest : public testing::EffectStageTest {
protected:
    // An effect from a description, on the stage, not yet playing.
    VeskVfx* load(const std::string& json, bool autoRemove = true) {
        // Loaded without playing, so that a test can register its handlers first; otherwise calls
        // in the first update could be missed.
        VeskVfx* vfx = VeskVfx::vfxWithFile(effect(json), false, autoRemove);
        if (vfx) {
            // The tag is passed to the handlers and is the last number in recorded calls such as
            // "1: integer 7 4".
            vfx->setTag(4);
            m_stage->addChild(vfx);
        }
        return vfx;
    }
};

// An image layer with keyframes at the given frames, and a function layer "f" with keys at its frames.
std::string effectJson(const std::string& top, const std::string& imageFrames, const std::string& functionFrames) {
    std::string layers;
    // An empty list leaves the layer out altogether, which is how the table gets an effect with no
    // layers.
    if (!imageFrames.empty()) {
        std::string keys;
        size_t start = 0;
        // Cuts the list at its commas: "0,8" becomes two keyframes, frame 0 and frame 8. The last
        // number has no comma after it, so the end of the string stands in for one.
        while (start < imageFrames.size()) {
            size_t comma = imageFrames.find(',', start);
            if (comma == std::string::npos) comma = imageFrames.size();
            if (!keys.empty()) keys += ",";
            keys += "{\"frame\": " + imageFrames.substr(start, comma - start) + "}";
            start = comma + 1;
        }
        layers += "{\"fileName\": \"dot.png\", \"KeyFrames\": [" + keys + "]}";
    }
    if (!functionFrames.empty()) {
        if (!layers.empty()) layers += ",";
        // The function frames go in as they are, since the keys of a function layer may be plain
        // numbers: "0,3,3,6" becomes [0,3,3,6].
        layers += "{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"f\", \"KeyFrames\": [" + functionFrames + "]}";
    }
    return "{\"FPS\": 8" + (top.empty() ? std::string() : ", " + top) + ", \"Layers\": [" + layers + "]}";
}

TEST_F(VfxTest, TimelineTable) {
    // Handlers: 7 the function "f", 9 the loop handler, called with the effect's tag 4. Frames count from 1; the
    // first update after play puts the clock at 0.01 s, every later one adds 1/8 s. Function keys are compared
    // with that clock, which includes the first delay.
    struct Case {
        const char* name;
        std::string json;
        bool repeat;
        int frames;
        std::vector<std::string> calls;
        bool updatingAtEnd;
        bool onStageAtEnd;
    };
    // In update n the clock stands at 0.01 + (n - 1) / 8 s. Key 3 is due at 0.375 s, so it fires
    // in update 4 (0.385 s), twice because it is listed twice; an end at frame 8 is 1 s and is
    // seen in update 9 (1.01 s). In the looping case the delay of 0.25 s ends in update 3, and key
    // 1 (0.125 s) is by then already past, so it fires at once. The loop ends at 0.75 s in update
    // 7, and later loops take 4 updates each, without the delay.
    const Case cases[] = {
        {"function keys fire at their frames", effectJson("", "0,8", "0,3,3,6"), false, 12,
         {"1: integer 7 4", "4: integer 7 4", "4: integer 7 4", "7: integer 7 4", "9: integer 9 4"}, false, false},
        {"first delay holds the timeline back", effectJson("\"DELAY\": 1", "0,2", "0"), false, 12,
         {"9: integer 7 4", "11: integer 9 4"}, false, false},
        {"no layers: finished at the first update after the delay", effectJson("\"DELAY\": 0.25", "", ""), false, 5,
         {"3: integer 9 4"}, false, false},
        {"loops without the first delay again", effectJson("\"DELAY\": 0.25", "0,4", "1"), true, 15,
         {"3: integer 7 4", "7: integer 9 4", "8: integer 7 4", "11: integer 9 4", "12: integer 7 4",
          "15: integer 9 4"},
         true, true},
        {"graceful release without particles ends a frame later", effectJson("\"GRACEFULRELEASE\": 1", "0,4", ""),
         false, 8, {"6: integer 9 4"}, false, false},
        {"repeat forever ignores graceful release", effectJson("\"GRACEFULRELEASE\": 1", "0,4", ""), true, 9,
         {"5: integer 9 4", "9: integer 9 4"}, true, true},
        {"a zero-length repeating effect calls its loop handler once", effectJson("", "0", "0"), true, 20,
         {"1: integer 7 4", "1: integer 9 4"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        // The recorded frame numbers must start from 1 again for every case.
        m_frame = 0;
        VeskVfx* vfx = load(c.json);
        ASSERT_NE(vfx, nullptr);
        // An effect that removes itself at its end would lose the stage's reference, yet its clock
        // and parent are read afterwards.
        vfx->retain();
        if (c.repeat) vfx->setRepeatForever();
        vfx->registerFunctionHandler("f", 7);
        vfx->registerLoopHandler(9);
        vfx->play();
        tick(c.frames);
        EXPECT_EQ(handlerCalls(), c.calls);
        // The last case has a length of 0 s; dividing by that length to wrap the clock would leave
        // it infinite or not a number.
        EXPECT_TRUE(std::isfinite(vfx->getClock()));
        EXPECT_EQ(vfx->isUpdating(), c.updatingAtEnd);
        EXPECT_EQ(vfx->getParent() == m_stage, c.onStageAtEnd);
        // Repeating effects are still on the stage and would go on being ticked, and calling
        // handlers, during the next case.
        vfx->removeFromParentAndCleanup(true);
        vfx->release();
    }
}

// The timeline ends at 2 / 8 = 0.25 s, well within the first 5 ticks. The second play starts from
// the beginning, so key 0 fires again in tick 6, and the handler registered before the first run
// is still in place.
TEST_F(VfxTest, WithoutAutoRemoveAFinishedEffectStaysAndCanPlayAgain) {
    VeskVfx* vfx = load(effectJson("", "0,2", "0"), false);
    ASSERT_NE(vfx, nullptr);
    vfx->registerFunctionHandler("f", 7);
    vfx->play();
    tick(5);
    EXPECT_FALSE(vfx->isUpdating());
    EXPECT_EQ(vfx->getParent(), m_stage);
    vfx->play();
    tick(1);
    EXPECT_EQ(handlerCalls(), (std::vector<std::string>{"1: integer 7 4", "6: integer 7 4"}));
}

TEST_F(VfxTest, FirstKeyframeTimeDelaysParticlesAndNestedEffects) {
    m_folder.particles("spark.plist", 20, 1);
    m_folder.effect("inner.vfx", effectJson("", "0,8", ""));
    // At 30 frames a second, frame 15 is 0.5 s and frame 30, the last keyframe, gives the total of
    // 1 s. The third layer starts at frame 0 and serves as the undelayed comparison.
    VeskVfx* vfx = load(
        "{\"FPS\": 30, \"Layers\": ["
        "{\"fileName\": \"spark.plist\", \"KeyFrames\": [{\"frame\": 15}, {\"frame\": 30}]},"
        "{\"fileName\": \"inner.vfx\", \"KeyFrames\": [{\"frame\": 15}, {\"frame\": 30}]},"
        "{\"fileName\": \"spark.plist\", \"KeyFrames\": [{\"frame\": 0}]}]}");
    ASSERT_NE(vfx, nullptr);
    ASSERT_EQ(vfx->getLayerCount(), 3u);
    // This list holds particle layers only, so its index 1 is the third layer of the effect, while
    // getLayerNode(1) below is the nested effect.
    const std::vector<VeskParticleSystem*> systems = vfx->getParticleLayers();
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_FLOAT_EQ(systems[0]->getDelay(), 0.5f);
    EXPECT_FLOAT_EQ(systems[1]->getDelay(), 0.0f);
    auto* inner = dynamic_cast<VeskVfx*>(vfx->getLayerNode(1));
    ASSERT_NE(inner, nullptr);
    // A nested effect is given one frame less than its keyframe time: 15 / 30 - 1 / 30 s.
    EXPECT_NEAR(inner->getFirstDelay(), 0.5f - 1.0f / 30, 1e-6f);
    EXPECT_TRUE(inner->isRepeatForever());
    EXPECT_FLOAT_EQ(vfx->getTotalDuration(), 1.0f);

    // The delayed system emits nothing before its delay, the other at once.
    vfx->play();
    // Three ticks make at most 0.375 s, short of the 0.5 s delay; the two after them bring it to
    // about 0.6 s.
    tick(3);
    EXPECT_EQ(systems[0]->getParticleCount(), 0u);
    EXPECT_GT(systems[1]->getParticleCount(), 0u);
    tick(2);
    EXPECT_GT(systems[0]->getParticleCount(), 0u);
}

TEST_F(VfxTest, GracefulReleaseWaitsForTheLastParticle) {
    m_folder.particles("spark.plist", 20, 0.5);
    // The timeline ends at 4 / 8 = 0.5 s, but a particle emitted just before that lives another
    // 0.5 s, so the effect has to outlast its own timeline.
    VeskVfx* vfx = load("{\"FPS\": 8, \"GRACEFULRELEASE\": true, \"Layers\": [{\"fileName\": \"spark.plist\", "
                        "\"KeyFrames\": [{\"frame\": 0}, {\"frame\": 4}]}]}");
    ASSERT_NE(vfx, nullptr);
    vfx->registerLoopHandler(9);
    VeskParticleSystem* system = vfx->getParticleLayers().at(0);
    vfx->play();
    tick(5);  // the clock reaches 0.51 s: the timeline has ended, emission stops
    EXPECT_TRUE(vfx->isReleasing());
    EXPECT_GT(system->getParticleCount(), 0u);
    EXPECT_TRUE(handlerCalls().empty());
    int frames = 0;
    // The limit of 20 frames makes the test fail rather than hang if the effect never leaves the
    // stage.
    while (vfx->getParent() && frames < 20) {
        // Counted before the tick, so that the check below proves the effect left in the same tick
        // in which its last particle died, not a frame later.
        const bool hadParticles = system->getParticleCount() > 0;
        tick();
        ++frames;
        if (vfx->getParent()) {
            // While the effect is still on the stage its loop handler must not have been called;
            // it comes once, with the removal.
            EXPECT_TRUE(handlerCalls().empty());
        } else {
            EXPECT_TRUE(hadParticles);
        }
    }
    EXPECT_EQ(vfx->getParent(), nullptr);
    EXPECT_EQ(handlerCalls().size(), 1u);
    EXPECT_EQ(system->getParticleCount(), 0u);
}

TEST_F(VfxTest, HandlersRemovingTheEffectFromInsideAreSafe) {
    // The stage holds the effect's only reference; each handler takes it off the stage. The frames are the
    // effect's update called directly, as an owner that advances it does (the scheduler holds what it updates).
    struct Case {
        const char* name;
        bool functionKey;
    };
    for (const Case c : {Case{"function key", true}, Case{"loop handler", false}}) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        VeskVfx* vfx = load(effectJson("", "0,1", "0,1"));
        ASSERT_NE(vfx, nullptr);
        // Only one handler is registered per case, so the removal comes from exactly the call
        // being tested.
        if (c.functionKey) {
            vfx->registerFunctionHandler("f", 7);
        } else {
            vfx->registerLoopHandler(9);
        }
        vfx->play();
        // Drops the reference that the pool still holds from loading. With it in place the effect
        // would survive its removal and the test would prove nothing.
        engine::AutoreleasePool::shared().drain();
        // Removing the effect gives up the stage's reference in the middle of its update, and
        // clear then drops the very handler that is running. The parent check makes this happen
        // once only.
        m_engine->onIntegerCall = [this, vfx] {
            if (vfx->getParent()) {
                vfx->removeFromParentAndCleanup(true);
                vfx->clear();
            }
        };
        // The loop asks the stage, not the effect, whether to go on, because the effect may no
        // longer exist after the update that removed it.
        for (int i = 0; i < 4 && m_stage->getChildrenCount() > 0; ++i) vfx->update(kDt);
        EXPECT_EQ(m_stage->getChildrenCount(), 0u);
        // In the function key case the key at frame 1 must not fire any more once the key at frame
        // 0 has removed the effect.
        EXPECT_EQ(handlerCalls().size(), 1u);
    }
}

// Every handler number passed in must be released exactly once, whichever way it is given up. The
// recorded list is emptied before a step whose releases are compared as a whole.
TEST_F(VfxTest, HandlersAreReleasedWhenReplacedDroppedOrCleared) {
    VeskVfx* vfx = load(effectJson("", "0", "0"));
    ASSERT_NE(vfx, nullptr);
    vfx->registerFunctionHandler("f", 5);
    vfx->registerFunctionHandler("f", 6);  // releases 5
    vfx->registerFunctionHandler("nothing", 7);  // no such function: released at once
    vfx->registerLoopHandler(8);
    vfx->registerLoopHandler(9);  // releases 8
    EXPECT_EQ(m_calls, (std::vector<std::string>{"release 5", "release 7", "release 8"}));
    vfx->unregisterFunctionHandler("f");
    EXPECT_EQ(m_calls.back(), "release 6");
    vfx->registerFunctionHandler("f", 10);
    m_calls.clear();
    vfx->clear();
    // clear releases the function handlers before the loop handler.
    EXPECT_EQ(m_calls, (std::vector<std::string>{"release 10", "release 9"}));
    // A cleared effect is still on the stage and accepts a new handler, which leaves only the loop
    // handler to be released on removal.
    vfx->registerLoopHandler(11);
    m_calls.clear();
    vfx->removeFromParentAndCleanup(true);  // leaving the scene releases the loop handler
    EXPECT_EQ(m_calls, (std::vector<std::string>{"release 11"}));
}

TEST_F(VfxTest, OnlyTheFirstFunctionLayerOfANameIsReached) {
    // The second layer has its key at frame 1. If it were reached too, a call would be recorded in
    // tick 2, and four ticks go well past that.
    VeskVfx* vfx = load("{\"FPS\": 8, \"Layers\": ["
                        "{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"f\", \"KeyFrames\": [0]},"
                        "{\"layerName\": \"_FUNCTION\", \"servedNodeName\": \"f\", \"KeyFrames\": [1]}]}");
    ASSERT_NE(vfx, nullptr);
    vfx->registerFunctionHandler("f", 7);
    vfx->play();
    tick(4);
    EXPECT_EQ(handlerCalls(), (std::vector<std::string>{"1: integer 7 4"}));
}

// Loading a nested effect loads its file in turn, so a cycle would never end. Only the layer that
// closes the cycle is dropped; the rest of that effect is kept.
TEST_F(VfxTest, EffectsThatNestThemselvesLeaveThatLayerOut) {
    // a nests itself; b nests c, which nests b again.
    m_folder.effect("a.vfx", "{\"Layers\": [{\"fileName\": \"a.vfx\", \"KeyFrames\": [{\"frame\": 0}]},"
                             "{\"fileName\": \"dot.png\", \"KeyFrames\": [{\"frame\": 0}]}]}");
    m_folder.effect("b.vfx", "{\"Layers\": [{\"fileName\": \"c.vfx\", \"KeyFrames\": [{\"frame\": 0}]}]}");
    m_folder.effect("c.vfx", "{\"Layers\": [{\"fileName\": \"b.vfx\", \"KeyFrames\": [{\"frame\": 0}]},"
                             "{\"fileName\": \"dot.png\", \"KeyFrames\": [{\"frame\": 0}]}]}");
    LogRecorder log;
    VeskVfx* a = VeskVfx::vfxWithFile(m_folder.file("a.vfx"), true, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getLayerCount(), 1u);  // the image
    EXPECT_TRUE(log.contains("a.vfx nests itself")) << log.joined();
    VeskVfx* b = VeskVfx::vfxWithFile(m_folder.file("b.vfx"), true, true);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->getLayerCount(), 1u);
    // The cycle is found one level down: b keeps its layer c, and c loses the layer that leads
    // back to b, which leaves its image.
    auto* c = dynamic_cast<VeskVfx*>(b->getLayerNode(0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getLayerCount(), 1u);
    EXPECT_TRUE(log.contains("b.vfx nests itself")) << log.joined();
}

TEST_F(VfxTest, LayersThatCannotBeMadeAreLeftOutWithALogLine) {
    LogRecorder log;
    // Only the fourth layer gets a node. The first three name files that do not exist, and the
    // last is marked curveOnly.
    VeskVfx* vfx = load("{\"FPS\": 8, \"Layers\": ["
                        "{\"fileName\": \"missing.png\", \"KeyFrames\": [{\"frame\": 0}, {\"frame\": 16}]},"
                        "{\"fileName\": \"missing.vfx\", \"KeyFrames\": [{\"frame\": 0}]},"
                        "{\"fileName\": \"missing.plist\", \"KeyFrames\": [{\"frame\": 0}]},"
                        "{\"fileName\": \"dot.png\", \"KeyFrames\": [{\"frame\": 0}, {\"frame\": 4}]},"
                        "{\"fileName\": \"dot.png\", \"curveOnly\": 1, \"KeyFrames\": [{\"frame\": 0}]}]}");
    ASSERT_NE(vfx, nullptr);
    EXPECT_EQ(vfx->getLayerCount(), 1u);
    EXPECT_EQ(vfx->getWrappers().size(), 1u);
    // Images and particle files are looked for in "images/" below the effect, nested effects right
    // beside it.
    EXPECT_TRUE(log.contains("cannot load " + m_folder.file("images/missing.png"))) << log.joined();
    EXPECT_TRUE(log.contains("cannot load " + m_folder.file("missing.vfx"))) << log.joined();
    EXPECT_TRUE(log.contains("cannot load " + m_folder.file("images/missing.plist"))) << log.joined();
    // The timeline keeps the left-out layer's length.
    EXPECT_FLOAT_EQ(vfx->getTotalDuration(), 2.0f);
}

TEST_F(VfxTest, MalformedFilesAndValuesAreRefused) {
    LogRecorder log;
    // Some faults refuse the whole file, others cost only a value or a layer; loads tells which,
    // and logged is a part of the expected message.
    struct Case {
        const char* name;
        std::string document;
        bool loads;
        const char* logged;
    };
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const Case cases[] = {
        {"not a property list", "{", false, "is not an effect file"},
        {"no layers", head + "<dict><key>FPS</key><real>8</real></dict></plist>", false, "no \"Layers\""},
        {"a frame rate of 0", head + "<dict><key>FPS</key><real>0</real><key>Layers</key><array/></dict></plist>",
         true, "\"FPS\" must be a number above 0"},
        {"a keyframe with only its frame",
         head + "<dict><key>Layers</key><array><dict><key>fileName</key><string>dot.png</string>"
                "<key>anchorX</key><real>0</real><key>anchorY</key><real>0</real><key>KeyFrames</key><array><dict>"
                "<key>frame</key><integer>0</integer></dict></array></dict></array></dict></plist>",
         true, "keyframe 0 has no usable \"x\""},
        {"a layer without anchor",
         head + "<dict><key>Layers</key><array><dict><key>KeyFrames</key><array/></dict></array></dict></plist>",
         true, "has no usable anchor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a message from an earlier case could satisfy the check.
        log.clear();
        const std::string path = m_folder.file(std::string(c.name) + ".vfx");
        // Written directly as text, not through the effect writer, so that the loader sees the
        // document exactly as given.
        engine::testing::writeFile(path, c.document);
        VeskVfx* vfx = VeskVfx::vfxWithFile(path, true, true);
        EXPECT_EQ(vfx != nullptr, c.loads);
        EXPECT_TRUE(log.contains(c.logged)) << log.joined();
        if (vfx) {
            // No layer survives in any case that loads: the list is empty, or its only layer is
            // dropped. The frame rate is 0 or absent, so the default applies.
            EXPECT_EQ(vfx->getLayerCount(), 0u);
            EXPECT_FLOAT_EQ(vfx->getFPS(), VeskVfx::kDefaultFPS);
        }
    }
    VeskVfx* vfx = VeskVfx::create();
    // A rate of 0 or below is ignored and the previous value stays. Times come from frame / rate,
    // which a rate of 0 would break.
    vfx->setFPS(0);
    vfx->setFPS(-3);
    EXPECT_FLOAT_EQ(vfx->getFPS(), VeskVfx::kDefaultFPS);
}

TEST_F(VfxTest, KeyframesDriveTheLayerNode) {
    m_folder.image("b.png", engine::testing::kBlue);
    VeskVfx* vfx = load("{\"FPS\": 8, \"Layers\": [{\"fileName\": \"dot.png\", \"anchorX\": 0, \"anchorY\": 1, "
                        "\"KeyFrames\": [{\"frame\": 0, \"x\": 10, \"alpha\": 1.5, \"visible\": false},"
                        "{\"frame\": 4, \"x\": 30, \"y\": 8, \"scaleX\": 3, \"rotation\": 90, \"alpha\": 0,"
                        " \"fileName\": \"b.png\"}]}]}");
    ASSERT_NE(vfx, nullptr);
    auto* sprite = dynamic_cast<engine::Sprite*>(vfx->getLayerNode(0));
    ASSERT_NE(sprite, nullptr);
    EXPECT_FALSE(sprite->isVisible());  // loaded: hidden until played
    vfx->play();
    // play applies the first keyframe at once, before any tick. 1.5 * 255 is 382, which would wrap
    // to 126 in a byte if it were not limited to 255.
    EXPECT_EQ(sprite->getOpacity(), 255) << "alpha 1.5 is 255, not 126";
    EXPECT_FLOAT_EQ(sprite->getPosition().x, 10);
    EXPECT_EQ(sprite->getAnchorPoint().y, 1);
    tick();  // layer actions advance by the frame time
    // Visibility is not blended: it keeps the value of the last keyframe until the next is
    // reached. Position is: after 0.125 of 0.5 s, x is 10 + 20 / 4 = 15.
    EXPECT_FALSE(sprite->isVisible());
    EXPECT_FLOAT_EQ(sprite->getPosition().x, 15);
    // Four ticks in all make 0.5 s, exactly frame 4, so every value must equal that of the second
    // keyframe.
    tick(3);
    EXPECT_TRUE(sprite->isVisible());
    EXPECT_FLOAT_EQ(sprite->getPosition().x, 30);
    EXPECT_FLOAT_EQ(sprite->getScaleX(), 3);
    EXPECT_FLOAT_EQ(sprite->getRotation(), 90);
    EXPECT_EQ(sprite->getOpacity(), 0);
    EXPECT_NE(sprite->getTexture(), nullptr);
    EXPECT_EQ(sprite->getTexture()->getPixelsWide() , 8);
}

TEST_F(VfxTest, PauseStopsTheClockUntilResumed) {
    VeskVfx* vfx = load(effectJson("", "0,8", ""));
    ASSERT_NE(vfx, nullptr);
    vfx->play();
    tick(2);
    const float clock = vfx->getClock();
    vfx->setPaused(true);
    // Pausing twice checks that pauses are not counted: the single resume below must be enough.
    vfx->setPaused(true);
    tick(3);
    EXPECT_FLOAT_EQ(vfx->getClock(), clock);
    vfx->setPaused(false);
    tick();
    EXPECT_FLOAT_EQ(vfx->getClock(), clock + kDt);
    // The frame is the clock rounded to the nearest one: 0.26 s * 8 = 2.08, which gives 2.
    EXPECT_EQ(vfx->getFrame(), static_cast<int>(std::floor((clock + kDt) * 8 + 0.5f)));
}

TEST_F(VfxTest, BasePaths) {
    struct Case {
        const char* name;
        const char* base;
    };
    // The folder part is kept with its own separators, and a bare file name gives an empty base. A
    // path with a drive letter keeps its folder only if "effect" is in it; otherwise the base is
    // "effect/".
    const Case cases[] = {
        {"effect/boom.efx", "effect/"},
        {"C:\\work\\effect\\sub\\effect\\boom.efx", "C:\\work\\effect\\sub\\effect\\"},
        {"C:\\work\\boom.efx", "effect/"},
        {"fx/sub/boom.vfx", "fx/sub/"},
        {"fx\\boom.vfx", "fx\\"},
        {"boom.vfx", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(VeskVfx::basePathOf(c.name), c.base) << c.name;
}

}  // namespace
}  // namespace effects
