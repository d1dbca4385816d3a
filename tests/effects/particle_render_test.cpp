// The extended particle system drawn into a headless framebuffer with a fixed step and seed: middle colours,
// the tint, the emission switch and separate heights, read back pixel by pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/particle_system_ext.h"
#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/gl_test_fixture.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "particle_test_support.h"

namespace effects {
namespace {

using engine::Color4B;
using engine::Color4F;
using engine::testing::describe;
using engine::testing::near;
using engine::testing::TempFolder;
using testing::baseKeys;
using testing::integer;
using testing::Keys;
using testing::ProbeSystem;
using testing::real;
using testing::with;

// SetUp's clear colour in bytes. The two must change together, because comparisons with it allow a
// tolerance of 0.
const Color4B kBlack(0, 0, 0, 255);

// One 48-point particle at the centre of the 64 x 64 frame, drawn as its colour (white texture, blend
// (GL_ONE, GL_ZERO)), living 3 s.
Keys bigParticle() {
    // A step of 1/8 s is due 125 particles at this rate, so the first step with emission on fills
    // the pool of one. Centred on 32, a size of 48 covers 8 to 56 on both axes and leaves a clear
    // border. GL_ONE, GL_ZERO overwrites the frame, so a pixel read back is the particle's own
    // colour.
    return with(baseKeys(), {{"maxParticles", integer(1)}, {"emissionRate", real(1000)},
                             {"particleLifespan", real(3)}, {"startParticleSize", real(48)},
                             {"blendFuncSource", integer(GL_ONE)}, {"blendFuncDestination", integer(GL_ZERO)}});
}

class ExtParticleRenderTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        testing::writeFlatPng(m_folder.file("white.png"), Color4B(255, 255, 255, 255));
        m_dir = m_folder.path() + "/";
        glClearColor(0, 0, 0, 1);
    }
    void TearDown() override {
        engine::Director::getInstance()->end();
        GLTest::TearDown();
        // The texture cache is a singleton and outlives the fixture, so textures from this test's
        // folder are dropped before the next test.
        engine::TextureCache::getInstance()->removeAllTextures();
    }
    ProbeSystem* make(const Keys& keys) {
        ProbeSystem* system = ProbeSystem::fromKeys(keys, m_dir);
        // Placed after loading, since a file's source position keys also set the node's position.
        // A refused file gives null, which the caller's ASSERT_NE reports.
        if (system) system->setPosition(32, 32);
        return system;
    }
    Color4B drawAndRead(ProbeSystem* system, int x = 32, int y = 32) {
        clear();
        system->visit();
        return pixelAt(x, y);
    }

    TempFolder m_folder;
    std::string m_dir;
};

TEST_F(ExtParticleRenderTest, AParticleShowsItsStartMiddleAndFinishColours) {
    ProbeSystem* system = make(with(with(with(with(bigParticle(), "startColor", Color4F(1, 0, 0, 1)), "middleColor",
                                              Color4F(0, 1, 0, 1)),
                                         "finishColor", Color4F(0, 0, 1, 1)),
                                    {{"middleColorReachTimespan", real(0.5)}, {"middleColorLifespan", real(1)}}));
    ASSERT_NE(system, nullptr);
    struct Sample {
        int step;  // of 1/8 s
        Color4B expected;
    };
    // The middle colour is reached at 0.5 s, held until 1.5 s and left for the finish over the
    // remaining 1.5 s of life. Step 18 is 2.25 s: (2.25 - 1.5) / 1.5 = 0.5. Step 23 is 2.875 s,
    // 0.917 of the way, so blue is about 233 and green 21. Step 24 would end the particle.
    const Sample samples[] = {
        {2, Color4B(127, 127, 0, 255)},  // half way to the middle
        {4, Color4B(0, 255, 0, 255)},    // the middle colour, reached
        {12, Color4B(0, 255, 0, 255)},   // held
        {18, Color4B(0, 127, 127, 255)}, // half way to the finish
        {23, Color4B(0, 21, 233, 255)},  // nearly there
    };
    int done = 0;
    for (const Sample& sample : samples) {
        // The count carries over from sample to sample, so this adds just the steps since the
        // previous one.
        for (; done < sample.step; ++done) system->update(0.125f);
        const Color4B got = drawAndRead(system);
        EXPECT_TRUE(near(got, sample.expected, 2)) << "step " << sample.step << ": " << describe(got);
    }
    // Outside the particle the frame stays clear.
    EXPECT_TRUE(near(drawAndRead(system, 2, 2), kBlack, 0));
}

TEST_F(ExtParticleRenderTest, TheTintMultipliesTheParticlesColour) {
    struct Case {
        const char* name;
        engine::Color3B tint;
        Color4F colour;
        Color4B expected;
    };
    // Each channel is the tint times the colour: 128 * 0.5 = 64, 255 * 0.25 = 63.75. Start and
    // finish share one colour, so the particle's age does not affect the result.
    const Case cases[] = {
        {"red tint on white particles", {255, 0, 0}, {1, 1, 1, 1}, {255, 0, 0, 255}},
        {"white tint leaves the colour", {255, 255, 255}, {0.25f, 0.5f, 1, 1}, {63, 127, 255, 255}},
        {"a tint and a colour", {0, 128, 255}, {1, 0.5f, 0.5f, 1}, {0, 64, 127, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system =
            make(with(with(bigParticle(), "startColor", c.colour), "finishColor", c.colour));
        ASSERT_NE(system, nullptr);
        system->setColor(c.tint);
        system->update(0.125f);
        const Color4B got = drawAndRead(system);
        EXPECT_TRUE(near(got, c.expected, 2)) << describe(got);
    }
}

TEST_F(ExtParticleRenderTest, TheEmissionSwitchStopsNewParticlesOnly) {
    ProbeSystem* system = make(with(bigParticle(), {{"particleLifespan", real(0.5)}}));
    ASSERT_NE(system, nullptr);
    const Color4B white(255, 255, 255, 255);
    system->setIsEmitterEnabled(false);
    system->update(0.125f);
    EXPECT_TRUE(near(drawAndRead(system), kBlack, 0)) << "nothing emitted while off";
    system->setIsEmitterEnabled(true);
    system->update(0.125f);
    EXPECT_TRUE(near(drawAndRead(system), white, 2)) << "emitted once on";
    // Off again: the live particle is drawn until it dies, and nothing replaces it.
    system->setIsEmitterEnabled(false);
    system->update(0.125f);
    system->update(0.125f);
    EXPECT_TRUE(near(drawAndRead(system), white, 2)) << "still alive";
    // The particle has lived 0.375 s by now; the first of these two steps brings it to its 0.5 s.
    // At 1000 a second a replacement would show at once if the switch let one through.
    system->update(0.125f);
    system->update(0.125f);
    EXPECT_TRUE(system->isEmpty());
    EXPECT_TRUE(near(drawAndRead(system), kBlack, 0)) << "dead and not replaced";
}

TEST_F(ExtParticleRenderTest, WidthAndHeightAreDrawnSeparately) {
    ProbeSystem* system = make(with(bigParticle(), {{"startParticleSize", real(40)}, {"startParticleSizeY", real(10)}}));
    ASSERT_NE(system, nullptr);
    system->update(0.125f);
    const Color4B white(255, 255, 255, 255);
    // Around 32, width 40 spans x 12 to 52 and height 10 spans y 27 to 37. So x 49 and y 35 are
    // inside and y 40 is outside; y 40 would be white if the height followed the width.
    EXPECT_TRUE(near(drawAndRead(system, 32 + 17, 32), white, 2));
    EXPECT_TRUE(near(drawAndRead(system, 32, 32 + 8), kBlack, 0));
    EXPECT_TRUE(near(drawAndRead(system, 32, 32 + 3), white, 2));
}

}  // namespace
}  // namespace effects
