// Effects on screen: what each layer kind draws, read back from the framebuffer.
#include <gtest/gtest.h>

#include <string>

#include "effects/vfx.h"
#include "effects/vfx_particles.h"
#include "engine/director.h"
#include "engine/gl_test_fixture.h"
#include "engine/scheduler.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "vfx_test_support.h"

namespace effects {
namespace {

using engine::Color4B;
using engine::testing::describe;
using engine::testing::near;

// Plays small effects on a stage node and reads single pixels back after drawing. Every effect
// here runs at 10 frames a second and tick advances the scheduler by 0.1 s, so one tick is one
// effect frame. A test ticks, calls draw and then checks pixels, because the framebuffer holds the
// last draw until the next one. The stage is entered by hand in SetUp, and TearDown undoes it
// before the GL fixture goes.
class VfxRenderTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_stage = engine::Node::create();
        m_stage->retain();
        m_stage->onEnter();
        m_folder.image("red.png", engine::testing::kRed);
        m_folder.image("blue.png", engine::testing::kBlue);
        // The pool of 50 with a life of 10 s emits 50 / 10 = 5 white squares a second, each 6
        // points wide.
        m_folder.particles("dots.plist", 50, 10, 6);
    }
    void TearDown() override {
        m_stage->onExit();
        m_stage->removeAllChildrenWithCleanup(true);
        engine::releaseAndClear(m_stage);
        engine::TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }
    VeskVfx* play(const std::string& json) {
        // The counter gives each effect its own file name, since loaded descriptions are cached
        // and a reused name could bring back an earlier one. The effect plays at once and stays on
        // the stage when it ends.
        VeskVfx* vfx = VeskVfx::vfxWithFile(m_folder.effect("fx" + std::to_string(++m_files) + ".vfx", json), true,
                                            false);
        if (vfx) m_stage->addChild(vfx);
        return vfx;
    }
    void tick(int frames) {
        for (int i = 0; i < frames; ++i) engine::Director::getInstance()->getScheduler()->tick(0.1f);
    }
    void draw() {
        glClearColor(0, 0, 0, 1);
        clear();
        m_stage->visit();
    }

    testing::EffectFolder m_folder;
    engine::Node* m_stage = nullptr;
    int m_files = 0;
};

// A macro rather than a function, so that a failure is reported at the line of the test. The pixel
// is read once and used for both the comparison and the message.
#define EXPECT_PIXEL(x, y, colour, tolerance)                                                                  \
    do {                                                                                                       \
        const Color4B got_ = pixelAt(x, y);                                                                    \
        EXPECT_TRUE(near(got_, colour, tolerance)) << "(" << (x) << "," << (y) << ") is " << describe(got_); \
    } while (0)

const Color4B kBlack(0, 0, 0, 255);

TEST_F(VfxRenderTest, ImageLayerFollowsItsKeyframesAndTheSourcePosition) {
    VeskVfx* vfx = play("{\"FPS\": 10, \"Layers\": [{\"fileName\": \"red.png\", \"KeyFrames\": ["
                        "{\"frame\": 0, \"x\": 10, \"y\": 10}, {\"frame\": 2, \"x\": 10, \"y\": 10, \"fileName\": "
                        "\"blue.png\"}, {\"frame\": 4, \"x\": 40, \"y\": 10}, {\"frame\": 10, \"x\": 40, \"y\": 10}]}]}");
    ASSERT_NE(vfx, nullptr);
    tick(1);
    draw();
    EXPECT_PIXEL(10, 10, engine::testing::kRed, 2);
    EXPECT_PIXEL(40, 10, kBlack, 0);
    tick(4);  // past frame 4: the texture switched at frame 2, then the layer moved
    draw();
    EXPECT_PIXEL(10, 10, kBlack, 0);
    EXPECT_PIXEL(40, 10, engine::testing::kBlue, 2);
    // The source position is added to the keyframe: (40, 10) + (0, 30) = (40, 40).
    vfx->setSourcePosition(0, 30);
    // The tint multiplies each channel, so blue 255 becomes 128 while red and green stay 0.
    vfx->setColor(engine::Color3B(255, 255, 128));
    draw();
    EXPECT_PIXEL(40, 10, kBlack, 0);
    EXPECT_PIXEL(40, 40, Color4B(0, 0, 128, 255), 2);
}

TEST_F(VfxRenderTest, HiddenAndFadedKeyframes) {
    // Both keyframes of a layer hold the same values, so the result does not depend on the exact
    // time. Red at alpha 0.5 over black is about 127.
    VeskVfx* vfx = play("{\"FPS\": 10, \"Layers\": ["
                        "{\"fileName\": \"red.png\", \"KeyFrames\": [{\"frame\": 0, \"x\": 10, \"y\": 10, "
                        "\"alpha\": 0.5}, {\"frame\": 10, \"x\": 10, \"y\": 10, \"alpha\": 0.5}]},"
                        "{\"fileName\": \"blue.png\", \"KeyFrames\": [{\"frame\": 0, \"x\": 30, \"y\": 10, "
                        "\"visible\": false}, {\"frame\": 10, \"x\": 30, \"y\": 10, \"visible\": false}]}]}");
    ASSERT_NE(vfx, nullptr);
    tick(1);
    draw();
    EXPECT_PIXEL(10, 10, Color4B(127, 0, 0, 255), 3);
    EXPECT_PIXEL(30, 10, kBlack, 0);
}

TEST_F(VfxRenderTest, NestedEffectLayerShowsTheInnerEffect) {
    m_folder.effect("inner.vfx", "{\"FPS\": 10, \"Layers\": [{\"fileName\": \"blue.png\", \"KeyFrames\": ["
                                 "{\"frame\": 0, \"x\": 5}, {\"frame\": 10, \"x\": 5}]}]}");
    VeskVfx* vfx = play("{\"FPS\": 10, \"Layers\": [{\"fileName\": \"inner.vfx\", \"KeyFrames\": ["
                        "{\"frame\": 0, \"x\": 20, \"y\": 30}, {\"frame\": 10, \"x\": 20, \"y\": 30}]}]}");
    ASSERT_NE(vfx, nullptr);
    tick(2);
    draw();
    // The positions add up: 20 + 5 = 25 across and 30 + 0 = 30 up. The image is 8 pixels wide and
    // cannot reach x = 15.
    EXPECT_PIXEL(25, 30, engine::testing::kBlue, 2);
    EXPECT_PIXEL(15, 30, kBlack, 0);
}

TEST_F(VfxRenderTest, ParticleLayerEmitsAtItsKeyframePlusTheSource) {
    // Not started through the helper, because the source position has to be set before the first
    // particle is emitted.
    VeskVfx* vfx = VeskVfx::vfxWithFile(
        m_folder.effect("p.vfx", "{\"FPS\": 10, \"Layers\": [{\"fileName\": \"dots.plist\", \"KeyFrames\": ["
                                 "{\"frame\": 0, \"x\": 10, \"y\": 20}, {\"frame\": 10, \"x\": 10, \"y\": 20}]}]}"),
        false, false);
    ASSERT_NE(vfx, nullptr);
    m_stage->addChild(vfx);
    vfx->setSourcePosition(30, 0);
    vfx->play();
    tick(3);
    ASSERT_GT(vfx->getParticleLayers().at(0)->getParticleCount(), 0u);
    draw();
    // Keyframe (10, 20) plus source (30, 0). The emitter has speed 0, so its particles stay there.
    const Color4B centre = pixelAt(40, 20);
    EXPECT_GT(centre.r, 128) << describe(centre);
    EXPECT_EQ(centre.r, centre.b);
    EXPECT_PIXEL(10, 20, kBlack, 0);
    // The tint colours the particles.
    vfx->setColor(engine::Color3B(255, 0, 0));
    tick(1);
    draw();
    const Color4B tinted = pixelAt(40, 20);
    EXPECT_GT(tinted.r, 128) << describe(tinted);
    EXPECT_EQ(tinted.g, 0) << describe(tinted);
    // Graceful ending stops emission and hides nothing that is still alive.
    vfx->reserveRelease();
    EXPECT_FALSE(vfx->getParticleLayers().at(0)->isEmitterEnabled());
}

}  // namespace
}  // namespace effects
