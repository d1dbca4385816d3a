// The extended particle system, part two: what a particle looks like over its life. Colour phases (start,
// middle, hold, finish), heights, rotation along the direction of travel, and the colours of its quad
// (tint, clamping, premultiplying).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effects/particle_system_ext.h"
#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/gl_test_fixture.h"
#include "engine/texture_cache.h"
#include "particle_test_support.h"

namespace effects {
namespace {

using engine::Color4B;
using engine::Color4F;
using engine::testing::TempFolder;
using testing::baseKeys;
using testing::integer;
using testing::Keys;
using testing::ProbeSystem;
using testing::real;
using testing::with;

// Steps single systems by hand and compares their particles with values worked out in the test.
// Each case starts from a base set of keys, overrides what it needs and builds a ProbeSystem,
// which exposes the live particles, the size of their quads and the colour a quad would get. Most
// expectations rest on a particle being born in the first update and ageing by that same step, so
// after n steps of length dt its age is n * dt. Where values are varied at random, the tests check
// bounds and rough counts instead.
constexpr double kPi = 3.14159265358979323846;

// One particle, emitted at the first step.
Keys oneParticle(double life) {
    // At 1000 a second even a step of 1/8 s asks for far more than one particle; the pool size of
    // 1 holds the number down.
    return with(baseKeys(), {{"maxParticles", integer(1)}, {"emissionRate", real(1000)}, {"particleLifespan", real(life)}});
}

// a - b in degrees, brought into -180..180.
double turn(double a, double b) { return std::remainder(a - b, 360.0); }

// A straight line for each channel, alpha included: halfway from kStart to kMiddle is (0.5, 0.5,
// 0, 0.75). t is not clamped, so callers keep it within 0..1.
Color4F mix(const Color4F& a, const Color4F& b, float t) {
    return Color4F(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

class ParticlePhasesTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        testing::writeFlatPng(m_folder.file("white.png"), Color4B(255, 255, 255, 255));
        m_dir = m_folder.path() + "/";
    }
    // The director and the texture cache are shared instances that outlive the fixture, so both
    // are cleared here to give the next test a clean start.
    void TearDown() override {
        engine::Director::getInstance()->end();
        GLTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }
    // The fixed default seed repeats the same random draws in every run, which keeps the count
    // checks on varied values steady.
    ProbeSystem* make(const Keys& keys, uint32_t seed = 7) { return ProbeSystem::fromKeys(keys, m_dir, seed); }

    TempFolder m_folder;
    std::string m_dir;
};

// Red occurs just in the start colour, green in the middle one and blue in the finish, so a wrong
// channel tells which phase was mixed in. The alphas differ as well.
const Color4F kStart(1, 0, 0, 1);
const Color4F kMiddle(0, 1, 0, 0.5f);
const Color4F kFinish(0, 0, 1, 0.25f);

TEST_F(ParticlePhasesTest, ColoursGoThroughTheirPhasesOnTime) {
    // Steps of 1/8 s; the particle is born in the first step and ages by it.
    struct Sample {
        int step;
        Color4F expected;
    };
    struct Case {
        const char* name;
        Keys keys;
        std::vector<Sample> samples;
    };
    // A middle colour alone does not make a middle phase; the cases below add the reach time that
    // switches it on.
    const Keys colours = with(with(with(oneParticle(3), "startColor", kStart), "middleColor", kMiddle),
                              "finishColor", kFinish);
    // A sample's age is its step / 8. In the second case step 2 is 0.25 s, half of the reach time;
    // step 18 is 2.25 s, or 0.75 of the 1.5 s left after the hold, so halfway to the finish; step
    // 23 is 2.875 s, or 1.375 / 1.5 = 11/12. In the third, 0.5 + 4 s runs past the life of 3 s.
    const Case cases[] = {
        {"no middle reach time: a plain two-colour system", colours,
         {{4, mix(kStart, kFinish, 0.5f / 3)}, {12, mix(kStart, kFinish, 0.5f)}, {20, mix(kStart, kFinish, 2.5f / 3)}}},
        {"reach 0.5 s, hold 1 s, life 3 s",
         with(colours, {{"middleColorReachTimespan", real(0.5)}, {"middleColorLifespan", real(1)}}),
         {{2, mix(kStart, kMiddle, 0.5f)},
          // Reached exactly at 0.5 s, held until 1.5 s, then a straight line to the finish at 3 s.
          {4, kMiddle},
          {8, kMiddle},
          {12, kMiddle},
          {18, mix(kMiddle, kFinish, 0.5f)},
          {23, mix(kMiddle, kFinish, 11.0f / 12)}}},
        {"a hold that leaves no time: the middle colour stays to the end",
         with(colours, {{"middleColorReachTimespan", real(0.5)}, {"middleColorLifespan", real(4)}}),
         {{4, kMiddle}, {23, kMiddle}}},
        {"reach time 0 in the file: no middle phase", with(colours, {{"middleColorReachTimespan", real(0)}}),
         {{12, mix(kStart, kFinish, 0.5f)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = make(c.keys);
        ASSERT_NE(system, nullptr);
        // Counts steps across the samples of a case, so these must be listed in rising order; an
        // earlier step placed after a later one would be compared at the wrong age.
        int done = 0;
        for (const Sample& sample : c.samples) {
            // 0.125 is exact in binary, so four steps add up to exactly 0.5 s and the sample at
            // the phase boundary is not blurred by rounding.
            for (; done < sample.step; ++done) system->update(0.125f);
            SCOPED_TRACE("after step " + std::to_string(sample.step));
            ASSERT_EQ(system->getParticleCount(), 1u);
            const Color4F got = system->live()[0].color;
            EXPECT_NEAR(got.r, sample.expected.r, 1e-4);
            EXPECT_NEAR(got.g, sample.expected.g, 1e-4);
            EXPECT_NEAR(got.b, sample.expected.b, 1e-4);
            EXPECT_NEAR(got.a, sample.expected.a, 1e-4);
        }
        // Runs on to 24 * 0.125 = 3 s, the full life, at which the particle must be gone.
        for (; done < 24; ++done) system->update(0.125f);
        EXPECT_TRUE(system->isEmpty());
    }
}

// A reach time varied down to 0 is not divided by: those particles are born at their middle colour.
TEST_F(ParticlePhasesTest, AReachTimeVariedToNothingStartsAtTheMiddleColour) {
    // Green is the same at start and middle, so 0 / 0 would show as well as x / 0.
    const Color4F start(1, 0.5f, 0, 1), middle(0, 0.5f, 1, 1);
    ProbeSystem* system =
        make(with(with(with(baseKeys(), "startColor", start), "middleColor", middle),
                  {{"maxParticles", integer(400)}, {"emissionRate", real(1e5)}, {"middleColorReachTimespan", real(0.5)},
                   {"middleColorReachTimespanVariance", real(1)}, {"middleColorLifespan", real(0.25)}}));
    ASSERT_NE(system, nullptr);
    // The first step asks for 1e5 * 0.01 = 1000 particles and so fills the pool of 400. After the
    // second they are at most 0.02 s old, well inside the 0.25 s hold, so those born at the middle
    // colour still show it.
    system->update(0.01f);
    system->update(0.01f);
    ASSERT_EQ(system->getParticleCount(), 400u);
    int atMiddle = 0;
    for (const engine::Particle& p : system->live()) {
        for (float component : {p.color.r, p.color.g, p.color.b, p.color.a}) {
            ASSERT_TRUE(std::isfinite(component));
            EXPECT_GE(component, 0.0f);
            EXPECT_LE(component, 1.0f);
        }
        // Exact comparison works because a held colour is the middle colour itself, not the result
        // of a mix. Green is left out, being equal in both colours.
        if (p.color.r == middle.r && p.color.b == middle.b) ++atMiddle;
    }
    // max(0, 0.5 + r) is 0 for a quarter of the draws of r in -1..1.
    EXPECT_GT(atMiddle, 50);
    // About 100 of the 400 are expected, plus a few whose reach time is short enough to have
    // passed already. The limits lie more than five standard deviations (about 8.7) from 100, so
    // they do not hang on the particular seed.
    EXPECT_LT(atMiddle, 150);
}

TEST_F(ParticlePhasesTest, WidthFollowsTheSizeAndHeightTheSizeY) {
    struct Case {
        const char* name;
        Keys keys;
        float widthAtHalfLife, heightAtHalfLife;
    };
    // The width shrinks from 8 to 0 over 2 s, which makes it 4 at half life. A case that sets no
    // height must show the same number for both sides.
    const Keys sizes = with(oneParticle(2), {{"startParticleSize", real(8)}, {"finishParticleSize", real(0)}});
    const Case cases[] = {
        {"no size Y: square", sizes, 4, 4},
        {"size Y without an end: a constant height", with(sizes, {{"startParticleSizeY", real(2)}}), 4, 2},
        {"size Y with an end", with(sizes, {{"startParticleSizeY", real(2)}, {"finishParticleSizeY", real(6)}}), 4, 4},
        {"end size -1 keeps the start size; height follows it",
         with(sizes, {{"finishParticleSize", real(-1)}}), 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = make(c.keys);
        ASSERT_NE(system, nullptr);
        // Eight steps of 1/8 s make 1 s, half of the 2 s life. There size Y has gone from 2 to 6
        // by half, to 4.
        for (int i = 0; i < 8; ++i) system->update(0.125f);
        ASSERT_EQ(system->getParticleCount(), 1u);
        EXPECT_NEAR(system->quadWidth(0), c.widthAtHalfLife, 1e-4);
        EXPECT_NEAR(system->quadHeight(0), c.heightAtHalfLife, 1e-4);
    }
}

// Rotation end -2 turns each particle to its direction of travel at every step, in degrees of 180 / pi.
TEST_F(ParticlePhasesTest, RotationEndMinusTwoFollowsTheDirectionOfTravel) {
    for (const double angle : {0.0, 60.0, 90.0, 200.0, -135.0}) {
        SCOPED_TRACE("moving at " + std::to_string(angle) + " degrees");
        // The end variance of 40 is there to be ignored: the expected angle below uses just the
        // start rotation of 15 and the direction.
        ProbeSystem* system = make(with(oneParticle(5), {{"speed", real(20)}, {"angle", real(angle)},
                                                         {"rotationStart", real(15)}, {"rotationEnd", real(-2)},
                                                         {"rotationEndVariance", real(40)}}));
        ASSERT_NE(system, nullptr);
        // The old position minus the new one points back along the motion.
        const double radians = angle * kPi / 180;
        // For a particle moving at 90 degrees the backward vector is (0, -1), whose atan2 is -90,
        // so the rotation is 15 + 90 = 105. At 0 degrees atan2 may give 180 or -180 depending on
        // the sign of zero; turn treats the two as equal.
        double expected = 15 - std::atan2(-std::sin(radians), -std::cos(radians)) * 180 / kPi;
        // The same angle is expected after each step: rotation is set anew from the direction, not
        // added up.
        for (int step = 0; step < 3; ++step) {
            system->update(0.1f);
            EXPECT_NEAR(turn(system->live()[0].rotation, expected), 0, 1e-3);
        }
        // Gravity bends the path: the rotation follows the new direction.
        system->setGravity(engine::Point(0, -400));
        // Copied before the update, which moves the particle. The pull changes the vertical speed
        // by 400 * 0.1 = 40, twice the launch speed, so the path turns clearly.
        engine::Point before = system->live()[0].pos;
        system->update(0.1f);
        const engine::Point after = system->live()[0].pos;
        expected = 15 - std::atan2(before.y - after.y, before.x - after.x) * 180 / kPi;
        EXPECT_NEAR(turn(system->live()[0].rotation, expected), 0, 1e-3);
    }
}

TEST_F(ParticlePhasesTest, RotationEndMinusOneChangesOnlyByTheEndVariance) {
    struct Case {
        const char* name;
        double endVariance;
    };
    // With an end variance of 30 a particle may turn by up to 30 degrees over its life of 1 s;
    // with 0 it must keep its start rotation.
    for (const Case& c : {Case{"no end variance: constant", 0}, Case{"end variance 30", 30}}) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = make(with(baseKeys(), {{"maxParticles", integer(50)}, {"emissionRate", real(1e4)},
                                                     {"particleLifespan", real(1)}, {"rotationStart", real(10)},
                                                     {"rotationStartVariance", real(5)}, {"rotationEnd", real(-1)},
                                                     {"rotationEndVariance", real(c.endVariance)}}));
        ASSERT_NE(system, nullptr);
        system->update(0.01f);
        // A copy, since later updates change the particles. Comparing each with its own start
        // cancels the start variance of 5.
        const std::vector<engine::Particle> born = system->live();
        for (int i = 0; i < 9; ++i) system->update(0.1f);
        const std::vector<engine::Particle> old = system->live();
        // The pool is full from the first step and nobody dies within 0.91 s, so index i means the
        // same particle in both copies.
        ASSERT_EQ(old.size(), born.size());
        float widest = 0;
        for (size_t i = 0; i < old.size(); ++i) {
            const float turned = old[i].rotation - born[i].rotation;
            // 0.9 s of turning at 30 degrees a second is at most 27; the factor 0.91 and the 1e-3
            // leave room for rounding.
            EXPECT_LE(std::fabs(turned), c.endVariance * 0.91 + 1e-3);
            widest = std::max(widest, std::fabs(turned));
        }
        if (c.endVariance > 0) {
            // Guards against a variance that is silently ignored: the upper bound alone would also
            // pass if nothing turned.
            EXPECT_GT(widest, 10);
        }
    }
}

// Quad colours: tint times colour, alpha times 255, each clamped to 0..1 first; premultiplied when the
// texture is and the blend function is (GL_ONE, GL_ONE_MINUS_SRC_ALPHA).
TEST_F(ParticlePhasesTest, QuadColoursAreTintedClampedAndPremultiplied) {
    struct Case {
        const char* name;
        engine::Color3B tint;
        Color4F colour;
        Keys blend;
        Color4B expected;
    };
    // With GL_SRC_ALPHA blending itself multiplies by alpha, so the quad's colour must not be
    // multiplied beforehand, or alpha would count twice.
    const Keys straight = {{"blendFuncSource", integer(GL_SRC_ALPHA)}, {"blendFuncDestination", integer(GL_ONE)}};
    const Keys premultiplied = {{"blendFuncSource", integer(GL_ONE)},
                                {"blendFuncDestination", integer(GL_ONE_MINUS_SRC_ALPHA)}};
    // Products are cut off, not rounded: 0.5 * 255 = 127.5 gives 127. Unclamped, 1.5 * 255 = 382
    // would wrap to 126 in a byte. Premultiplied green is 0.5 * 0.5 * 255 = 63.75, so 63. In the
    // last case alpha is clamped to 1 before it multiplies the colour.
    const Case cases[] = {
        {"white tint leaves colours", {255, 255, 255}, {0.5f, 0.25f, 1, 1}, straight, {127, 63, 255, 255}},
        {"red tint on white", {255, 0, 0}, {1, 1, 1, 1}, straight, {255, 0, 0, 255}},
        {"half tint", {128, 64, 0}, {1, 0.5f, 1, 0.5f}, straight, {128, 32, 0, 127}},
        {"out of range components clamp instead of wrapping", {255, 255, 255}, {1.5f, -0.2f, 2, 1.5f}, straight,
         {255, 0, 255, 255}},
        {"premultiplied by alpha", {255, 255, 255}, {1, 0.5f, 0, 0.5f}, premultiplied, {127, 63, 0, 127}},
        {"premultiplied with an alpha past 1", {255, 255, 255}, {1, 1, 1, 1.5f}, premultiplied, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = make(with(baseKeys(), c.blend));
        ASSERT_NE(system, nullptr);
        system->setColor(c.tint);
        // Asks for the colour directly, without emitting a particle, so out of range components
        // reach the conversion exactly as listed.
        const Color4B got = system->quadColorFor(c.colour);
        EXPECT_EQ(got.r, c.expected.r);
        EXPECT_EQ(got.g, c.expected.g);
        EXPECT_EQ(got.b, c.expected.b);
        EXPECT_EQ(got.a, c.expected.a);
    }
}

}  // namespace
}  // namespace effects
