// The extended particle system, part one: reading particle files (keys and defaults, refusals, the texture
// fallback, the process-wide file cache), emission areas and origins, and the step's delay, long-frame guard,
// duration and emission switch.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "effects/particle_system_ext.h"
#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/gl_test_fixture.h"
#include "engine/message_box.h"
#include "engine/node.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "particle_test_support.h"

namespace effects {
namespace {

using engine::Color4F;
using engine::Point;
using engine::testing::LogRecorder;
using engine::testing::TempFolder;
using testing::baseKeys;
using testing::integer;
using testing::Keys;
using testing::ProbeSystem;
using testing::real;
using testing::text;
using testing::with;
using testing::without;

// Fixture for the tests that load systems through the engine. Each test gets a new instance, and
// so its own folder member with a 4 x 4 white.png, the texture that baseKeys names.
class ParticleSystemExtTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        testing::writeFlatPng(m_folder.file("white.png"), engine::Color4B(255, 255, 255, 255));
        m_dir = m_folder.path() + "/";
    }
    void TearDown() override {
        engine::Director::getInstance()->end();
        GLTest::TearDown();
        // The cache is shared by the whole process; emptying it keeps one test's textures from
        // answering for another's files.
        engine::TextureCache::getInstance()->removeAllTextures();
    }
    // The fixed default seed makes the random draws repeat from run to run. The result is null
    // when the file is refused, so callers check it before use.
    ProbeSystem* make(const Keys& keys, uint32_t seed = 7) { return ProbeSystem::fromKeys(keys, m_dir, seed); }
    static void run(engine::ParticleSystem* system, float dt, int steps) {
        for (int i = 0; i < steps; ++i) system->update(dt);
    }

    TempFolder m_folder;
    std::string m_dir;
};

// --- reading ---

TEST_F(ParticleSystemExtTest, ReadsTheFileKeysWithTheirDefaults) {
    struct Case {
        const char* name;
        Keys keys;
        std::function<void(ProbeSystem&)> check;
    };
    // Most cases change baseKeys just where the check looks, so the starting values matter. Its
    // factors 770 and 771 are not additive, which is why blendAdditive 1 has to override them.
    // With blendAdditive 2 the additive result comes from the factors 770 and 1 given beside it,
    // not from the key.
    const Case cases[] = {
        {"absent keys read as 0 or their defaults", without(baseKeys(), {"duration", "finishParticleSize"}),
         [](ProbeSystem& s) {
             // baseKeys gives -1 for both the duration and the finish size. They were removed for
             // this case, so the 0 shows how an absent key reads.
             EXPECT_EQ(s.getDuration(), 0);
             EXPECT_EQ(s.getEndSize(), 0);
             EXPECT_EQ(s.getMiddleColorReachTime(), -1);
             EXPECT_EQ(s.getStartSizeY(), -1);
             EXPECT_EQ(s.getEndSizeY(), -1);
             EXPECT_EQ(s.getEndSpin(), -1);
             EXPECT_EQ(s.getPositionType(), engine::ParticleSystem::PositionType::Relative);
             EXPECT_EQ(s.getPositionVarType(), VeskParticleSystem::PositionVarType::Rectangle);
             EXPECT_EQ(s.getDelay(), 0);
             EXPECT_TRUE(s.isEmitterEnabled());
             EXPECT_TRUE(s.getColor() == engine::Color3B(255, 255, 255));
         }},
        {"the emission rate is the file's, not derived from life and pool",
         with(baseKeys(), {{"emissionRate", real(7)}}), [](ProbeSystem& s) { EXPECT_EQ(s.getEmissionRate(), 7); }},
        {"middle colour, heights, ellipse and source",
         with(with(with(baseKeys(), "middleColor", Color4F(0, 1, 0, 0.5f)), "middleColorVariance",
                   Color4F(0.1f, 0, 0, 0)),
              {{"middleColorReachTimespan", real(0.5)}, {"middleColorReachTimespanVariance", real(0.25)},
               {"middleColorLifespan", real(1)}, {"middleColorLifespanVariancen", real(0.125)},
               {"startParticleSizeY", real(6)}, {"startParticleSizeYVariance", real(1)},
               {"finishParticleSizeY", real(2)}, {"finishParticleSizeYVariance", real(0.5)},
               {"positionVarianceType", integer(1)}, {"sourcePositionVariancex", real(30)},
               {"sourcePositionVariancey", real(20)}, {"sourcePositionx", real(11)}, {"sourcePositiony", real(12)},
               {"positionType", integer(0)}}),
         [](ProbeSystem& s) {
             EXPECT_EQ(s.getMiddleColor().g, 1);
             EXPECT_EQ(s.getMiddleColor().a, 0.5f);
             // 0.1 has no exact binary form, so this check allows rounding; the other values here
             // are exact in a float and are compared for equality.
             EXPECT_FLOAT_EQ(s.getMiddleColorVar().r, 0.1f);
             EXPECT_EQ(s.getMiddleColorReachTime(), 0.5f);
             EXPECT_EQ(s.getMiddleColorReachTimeVar(), 0.25f);
             EXPECT_EQ(s.getMiddleColorLife(), 1);
             // The key for this value ends in "Variancen". The reader has to accept that spelling,
             // or the variance would not arrive as 0.125.
             EXPECT_EQ(s.getMiddleColorLifeVar(), 0.125f);
             EXPECT_EQ(s.getStartSizeY(), 6);
             EXPECT_EQ(s.getStartSizeYVar(), 1);
             EXPECT_EQ(s.getEndSizeY(), 2);
             EXPECT_EQ(s.getEndSizeYVar(), 0.5f);
             EXPECT_EQ(s.getPositionVarType(), VeskParticleSystem::PositionVarType::Ellipse);
             EXPECT_EQ(s.getPosVar().x, 30);
             // The file's source position ends up as the position of the node itself.
             EXPECT_EQ(s.getPosition().x, 11);
             EXPECT_EQ(s.getPosition().y, 12);
             // Type 0 has to be given to get Free: the first case, without the key, reads as
             // Relative.
             EXPECT_EQ(s.getPositionType(), engine::ParticleSystem::PositionType::Free);
         }},
        {"source colour factors become GL_ONE, destination colour factors GL_ONE_MINUS_SRC_ALPHA",
         with(baseKeys(), {{"blendFuncSource", integer(0x300)}, {"blendFuncDestination", integer(0x307)}}),
         [](ProbeSystem& s) {
             EXPECT_EQ(s.getBlendFunc().src, static_cast<GLenum>(GL_ONE));
             EXPECT_EQ(s.getBlendFunc().dst, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
         }},
        {"GL_SRC_ALPHA_SATURATE as destination", with(baseKeys(), {{"blendFuncSource", integer(1)},
                                                                   {"blendFuncDestination", integer(0x308)}}),
         [](ProbeSystem& s) { EXPECT_EQ(s.getBlendFunc().dst, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA)); }},
        {"blendAdditive 1 overrides the factors", with(baseKeys(), {{"blendAdditive", integer(1)}}),
         [](ProbeSystem& s) { EXPECT_TRUE(s.isBlendAdditive()); }},
        {"blendAdditive other than 0 or 1 keeps the factors",
         with(baseKeys(), {{"blendAdditive", integer(2)}, {"blendFuncSource", integer(770)},
                           {"blendFuncDestination", integer(1)}}),
         [](ProbeSystem& s) { EXPECT_TRUE(s.isBlendAdditive()); }},
        {"blend values that are no factor give straight alpha against the texture",
         with(baseKeys(), {{"blendFuncSource", integer(12345)}}),
         [](ProbeSystem& s) {
             // The white PNG loads premultiplied: plain alpha blending follows it.
             EXPECT_TRUE(s.getBlendFunc() == engine::kBlendPremultiplied);
         }},
        {"radius mode", with(baseKeys(), {{"emitterType", integer(1)}, {"maxRadius", real(40)},
                                          {"minRadius", real(5)}, {"rotatePerSecond", real(90)}}),
         [](ProbeSystem& s) {
             EXPECT_EQ(s.getEmitterMode(), engine::ParticleSystem::EmitterMode::Radius);
             EXPECT_EQ(s.getStartRadius(), 40);
             EXPECT_EQ(s.getEndRadius(), 5);
             EXPECT_EQ(s.getRotatePerSecond(), 90);
         }},
        {"a backslash in the texture name is a folder separator",
         with(baseKeys(), {{"textureFileName", text("sub\\white.png")}}),
         [](ProbeSystem& s) { EXPECT_EQ(s.getTexture()->getPixelsWide(), 8); }},
    };
    engine::FileUtils::createDirectories(m_folder.file("sub"));
    // An 8 x 8 picture, against the 4 x 4 white.png one level up, so the width alone tells which
    // of the two was loaded.
    testing::writeFlatPng(m_folder.file("sub/white.png"), engine::Color4B(255, 255, 255, 255), 8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = make(c.keys);
        ASSERT_NE(system, nullptr);
        c.check(*system);
    }
}

TEST_F(ParticleSystemExtTest, RefusesFilesItCannotPlay) {
    struct Case {
        const char* name;
        Keys keys;
        const char* logged;
    };
    // An absent maxParticles reads as 0 and is refused with the same message as a written 0. Image
    // data embedded in the file does not stand in for a texture name. The last case depends on the
    // fixture's folder holding no detach.png.
    const Case cases[] = {
        {"no maxParticles", without(baseKeys(), {"maxParticles"}), "maxParticles 0"},
        {"maxParticles 0", with(baseKeys(), {{"maxParticles", integer(0)}}), "maxParticles 0"},
        {"negative maxParticles", with(baseKeys(), {{"maxParticles", integer(-5)}}), "maxParticles -5"},
        {"emitter type 2", with(baseKeys(), {{"emitterType", integer(2)}}), "emitterType 2"},
        {"no texture name", without(baseKeys(), {"textureFileName"}), "no textureFileName"},
        {"embedded image data only",
         with(without(baseKeys(), {"textureFileName"}), {{"textureImageData", text("iVBORw0KGgo=")}}),
         "no textureFileName"},
        {"missing texture and no detach.png", with(baseKeys(), {{"textureFileName", text("gone.png")}}),
         "nor from detach.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, made before loading, so a message logged for an earlier
        // case cannot satisfy this one.
        LogRecorder log;
        EXPECT_EQ(make(c.keys), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.joined();
    }
}

TEST_F(ParticleSystemExtTest, AMissingTextureFallsBackToDetachPngWithoutANotification) {
    // 2 x 2 pixels, unlike the 4 x 4 white.png, so the width read below identifies the fallback.
    testing::writeFlatPng(m_folder.file("detach.png"), engine::Color4B(255, 0, 0, 255), 2, 2);
    int notifications = 0;
    const engine::MessageBoxHandler previous =
        engine::setMessageBoxHandler([&](const std::string&, const std::string&) { ++notifications; });
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // A precondition: with notifications already switched off, a count of 0 would prove nothing.
    ASSERT_TRUE(files->isPopupNotify());
    ProbeSystem* system = make(with(baseKeys(), {{"textureFileName", text("gone.png")}}));
    engine::setMessageBoxHandler(previous);
    ASSERT_NE(system, nullptr);
    ASSERT_NE(system->getTexture(), nullptr);
    EXPECT_EQ(system->getTexture()->getPixelsWide(), 2);
    EXPECT_EQ(notifications, 0);
    // The setting belongs to the shared FileUtils instance, so a load that silences it for the
    // missing texture has to leave it on again.
    EXPECT_TRUE(files->isPopupNotify());
}

TEST_F(ParticleSystemExtTest, AParticleFileIsReadOncePerProcess) {
    const std::string path = m_folder.file("once.plist");
    engine::testing::writeFile(path, testing::particleFile(with(baseKeys(), {{"maxParticles", integer(30)}})));
    // Loaded by path and not through make(), because fromKeys parses its own document and calls
    // initWithDictionary directly, which would pass by the file cache.
    VeskParticleSystem* first = VeskParticleSystem::particleWithFile(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getTotalParticles(), 30u);
    // The file changes on disk; the parsed first version is what every later system gets.
    engine::testing::writeFile(path, testing::particleFile(with(baseKeys(), {{"maxParticles", integer(60)}})));
    VeskParticleSystem* second = VeskParticleSystem::particleWithFile(path);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getTotalParticles(), 30u);

    // A file that could not be read is not remembered: once it is there, it loads.
    const std::string later = m_folder.file("later.plist");
    // The file is missing on purpose, so notifications are off for this one read. The check in
    // between is an EXPECT, which does not leave the test, so the setting is put back even if it
    // fails.
    engine::FileUtils::getInstance()->setPopupNotify(false);
    EXPECT_EQ(VeskParticleSystem::particleWithFile(later), nullptr);
    engine::FileUtils::getInstance()->setPopupNotify(true);
    engine::testing::writeFile(later, testing::particleFile(baseKeys()));
    VeskParticleSystem* third = VeskParticleSystem::particleWithFile(later);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->getTotalParticles(), 100u);
    // The texture is found beside the file.
    EXPECT_EQ(third->getTexture()->getPixelsWide(), 4);
}

// --- emission areas ---

// Every particle of an ellipse emitter starts inside its ellipse, spread evenly over its area.
TEST_F(ParticleSystemExtTest, EllipseEmissionKeepsEveryParticleInsideTheEllipse) {
    // A million a second over the single step of 0.01 s is due about 10000 particles, the size of
    // the pool. The keys give no speed, so the positions read after the step are still the
    // starting ones.
    ProbeSystem* system = make(with(baseKeys(), {{"maxParticles", integer(10000)},
                                                 {"emissionRate", real(1e6)},
                                                 {"positionVarianceType", integer(1)},
                                                 {"sourcePositionVariancex", real(100)},
                                                 {"sourcePositionVariancey", real(50)},
                                                 {"sourcePositionx", real(5)},
                                                 {"sourcePositiony", real(6)}}),
                               12345);
    ASSERT_NE(system, nullptr);
    // The origin: the source position plus the absolute offset over the node's scale.
    system->setSourcePosition(Point(20, -10));
    system->setScale(2);
    system->setAbsSourcePosition(Point(40, 60));
    // The offset (40, 60) over scale 2 is (20, 30), which gives (40, 20). The file's own source
    // position (5, 6) does not enter into it.
    const Point origin(20 + 20, -10 + 30);
    system->update(0.01f);
    const std::vector<engine::Particle> particles = system->live();
    ASSERT_EQ(particles.size(), 10000u);
    int outside = 0, innerHalf = 0;
    float widest = 0;
    for (const engine::Particle& p : particles) {
        // Dividing by the semi-axes turns the ellipse into the unit circle, so a squared distance
        // of 1 is the edge whatever the direction. The 1e-5 below is room for float rounding.
        const float dx = (p.pos.x - origin.x) / 100, dy = (p.pos.y - origin.y) / 50;
        const float r2 = dx * dx + dy * dy;
        if (r2 > 1 + 1e-5f) ++outside;
        // 0.25 is the square of 0.5, so this counts the particles within half the semi-axes.
        if (r2 <= 0.25f) ++innerHalf;
        widest = std::max(widest, r2);
    }
    EXPECT_EQ(outside, 0);
    // Even over the area: the ellipse of half the semi-axes holds a quarter of it.
    EXPECT_NEAR(innerHalf / 10000.0, 0.25, 0.02);
    // The outermost hundredth of the area should hold about 100 of the 10000 particles. This
    // catches an emitter that stays inside by using too small an ellipse.
    EXPECT_GT(widest, 0.99f);
}

// The distance d = sqrt(|v|^2 * r01) along (cos a, sin a), with v the semi-axes turned by a, overshoots the
// ellipse wherever it is not a circle: about a fifth of such particles would start outside.
TEST(EllipseEmissionFormula, TheDistanceAlongTheAngleLeavesAFifthOutside) {
    // Pure arithmetic with its own fixed seed: no particle system and no GL fixture take part.
    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(0, 1);
    const double vx = 100, vy = 50;
    const int draws = 100000;
    int outside = 0;
    for (int i = 0; i < draws; ++i) {
        const double a = unit(random) * 2 * M_PI;
        const double r = unit(random);
        const double lx = std::cos(a) * vx, ly = std::sin(a) * vy;
        // At a = 45 degrees the turned semi-axes are (70.7, 35.4), so d reaches 79.1 when r is 1.
        // That point is (55.9, 55.9), or (0.559, 1.118) in semi-axes, and the squares add up to
        // 1.56: outside. There, every r above 0.64 overshoots; at 0 and 90 degrees none does,
        // apart from rounding.
        const double d = std::sqrt((lx * lx + ly * ly) * r);
        const double x = d * std::cos(a) / vx, y = d * std::sin(a) / vy;
        if (x * x + y * y > 1) ++outside;
    }
    // The share inside at an angle is 1 / (1 + 0.5625 * sin(2a)^2), which averages 1 / 1.25 = 0.8
    // over the full turn and leaves 0.2 outside.
    EXPECT_NEAR(outside / double(draws), 0.20, 0.02);
}

TEST_F(ParticleSystemExtTest, RectangleEmissionStaysInItsBoxAndRadiusModeCirclesTheOrigin) {
    struct Case {
        const char* name;
        Keys keys;
        float dt;
        std::function<float(const Point&)> outside;  // > 0 outside
    };
    // The node is unscaled, so the origin is the offset (30, 7) itself. For the box, the result is
    // the larger overshoot of the two axes, zero or less when inside. For the circle, start and
    // end radius are both 20, so rotation moves a particle along the circle without changing its
    // distance.
    const Case cases[] = {
        {"rectangle", with(baseKeys(), {{"sourcePositionVariancex", real(10)}, {"sourcePositionVariancey", real(4)},
                                        {"emissionRate", real(1000)}}),
         0.05f, [](const Point& p) { return std::max(std::fabs(p.x - 30) - 10, std::fabs(p.y - 7) - 4); }},
        {"radius mode around the shifted origin",
         with(baseKeys(), {{"emitterType", integer(1)}, {"maxRadius", real(20)}, {"minRadius", real(20)},
                           {"rotatePerSecond", real(90)}, {"angleVariance", real(180)}, {"emissionRate", real(1000)}}),
         0.05f, [](const Point& p) { return std::fabs(std::hypot(p.x - 30, p.y - 7) - 20) - 1e-3f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = make(c.keys);
        ASSERT_NE(system, nullptr);
        system->setAbsSourcePosition(Point(30, 7));
        run(system, c.dt, 3);
        // Keeps the loop below from passing on an empty or nearly empty system. Three steps at
        // 1000 a second are due 150 particles, more than the pool of 100.
        ASSERT_GT(system->getParticleCount(), 20u);
        for (const engine::Particle& p : system->live()) EXPECT_LE(c.outside(p.pos), 1e-3f) << p.pos.x << "," << p.pos.y;
    }
}

TEST_F(ParticleSystemExtTest, FreeParticlesStayInTheParticleWorldsSpace) {
    engine::Node* world = engine::Node::create();
    engine::Node* holder = engine::Node::create();
    world->addChild(holder);
    world->setPosition(100, 0);
    ProbeSystem* system = make(with(baseKeys(), {{"positionType", integer(0)}, {"maxParticles", integer(1)}}));
    ASSERT_NE(system, nullptr);
    holder->addChild(system);
    system->setParticleWorld(world);
    system->update(0.1f);
    ASSERT_EQ(system->getParticleCount(), 1u);
    // The world node moves: in its space nothing moved, so the particle is drawn where it was emitted.
    world->setPosition(200, 50);
    // quad() returns stored vertices, so each move of a node is followed by an update before
    // reading. The particle sits at 0 in the world node's space and is 4 wide, so its left edge is
    // at -2.
    system->update(0.1f);
    EXPECT_NEAR(system->quad(0).bl.vertices.x, -2, 1e-4);
    // The holder moves inside the world: the particle stays behind in the world.
    holder->setPosition(10, 0);
    system->update(0.1f);
    // The system moved 10 to the right with its holder, so in its own space the particle is at -10
    // and its left edge at -12.
    EXPECT_NEAR(system->quad(0).bl.vertices.x, -12, 1e-4);
    // Without a world node the world is the reference: moving the world node drags nothing back.
    system->setParticleWorld(nullptr);
    system->resetSystem();
    // The pool holds one particle, so the two steps leave time for the reset to end the old one
    // and for a new one to be emitted at the system's present place.
    run(system, 0.1f, 2);
    world->setPosition(260, 50);
    system->update(0.1f);
    // The world node went from x 200 to 260 after the emission. The particle stays 60 behind, and
    // half its width makes that -62.
    EXPECT_NEAR(system->quad(0).bl.vertices.x, -62, 1e-4);
    world->removeAllChildrenWithCleanup(true);
}

// --- the step ---

TEST_F(ParticleSystemExtTest, DelaysAndLongFramesChangeTheStepsTime) {
    struct Case {
        const char* name;
        Keys keys;
        float delay;
        std::vector<float> steps;
        unsigned particles;  // after the steps
        float oldestAge;     // seconds of step time the oldest particle has lived
    };
    // A step is shortened to one interval, 1 / 8 = 0.125 s, in the first case alone; the next two
    // show that a lower rate or a shorter step leaves the time whole, as in 4.75 * 8 = 38
    // particles. With a delay of 1 s, the third step of 0.4 s ends at 1.2 s and counts 0.2 s,
    // enough for 0.2 * 5 = 1 particle. The fourth brings it to 0.6 s and 3 particles.
    const Case cases[] = {
        {"a 6 s step emitting 8 a second counts as one interval", with(baseKeys(), {{"emissionRate", real(8)}}), 0,
         {6.0f}, 1, 0.125f},
        {"a 6 s step emitting 1 a second counts in full", with(baseKeys(), {{"emissionRate", real(1)}}), 0, {6.0f},
         6, 6.0f},
        {"a 4.75 s step counts in full", with(baseKeys(), {{"emissionRate", real(8)}}), 0, {4.75f}, 38, 4.75f},
        {"delay 1 s in steps of 0.4 s: two still steps, then 0.2 s",
         with(baseKeys(), {{"emissionRate", real(5)}}), 1.0f, {0.4f, 0.4f}, 0, 0},
        {"... the third step", with(baseKeys(), {{"emissionRate", real(5)}}), 1.0f, {0.4f, 0.4f, 0.4f}, 1, 0.2f},
        {"after the delay steps count in full", with(baseKeys(), {{"emissionRate", real(5)}}), 1.0f,
         {0.4f, 0.4f, 0.4f, 0.4f}, 3, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = make(c.keys);
        ASSERT_NE(system, nullptr);
        system->setDelay(c.delay);
        for (float dt : c.steps) system->update(dt);
        EXPECT_EQ(system->getParticleCount(), c.particles);
        if (c.particles == 0) continue;
        float oldest = 0;
        // baseKeys gives a life of 10 s, so 10 minus the time left is the age.
        for (const engine::Particle& p : system->live()) oldest = std::max(oldest, 10 - p.timeToLive);
        EXPECT_NEAR(oldest, c.oldestAge, 1e-4);
    }
}

TEST_F(ParticleSystemExtTest, LiveParticlesStayFrozenWhileTheDelayRuns) {
    ProbeSystem* system = make(with(baseKeys(), {{"speed", real(10)}, {"emissionRate", real(5)}}));
    ASSERT_NE(system, nullptr);
    run(system, 0.4f, 2);
    ASSERT_EQ(system->getParticleCount(), 4u);
    // Two steps of 0.4 s at 5 a second made these 4 particles. live() returns a copy, so later
    // steps do not alter it.
    const std::vector<engine::Particle> before = system->live();
    // Elapsed is 0.8 s: a delay of 1.7 s holds the next two steps of 0.4 s, and the third counts 0.3 s.
    system->setDelay(1.7f);
    run(system, 0.4f, 2);
    std::vector<engine::Particle> after = system->live();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // Exact equality is meant: a held step must not touch the particles at all. Comparing by
        // index works because none dies or is added meanwhile.
        EXPECT_EQ(after[i].pos.x, before[i].pos.x);
        EXPECT_EQ(after[i].timeToLive, before[i].timeToLive);
    }
    system->update(0.4f);
    after = system->live();
    // The held steps end at 1.2 and 1.6 s; this one ends at 2.0 s, 0.3 s past the delay. The delay
    // is thus measured on the system's total elapsed time, not from the call that set it.
    EXPECT_NEAR(after[0].timeToLive, before[0].timeToLive - 0.3f, 1e-4);
    EXPECT_NEAR(after[0].pos.x, before[0].pos.x + 10 * 0.3f, 1e-3);

    // A reset ends the live particles at once, delay or not: none is left frozen on screen.
    system->resetSystem();
    system->setDelay(1);
    system->update(0.4f);
    EXPECT_TRUE(system->isEmpty());
}

TEST_F(ParticleSystemExtTest, TheDurationCountsFromTheEndOfTheDelay) {
    ProbeSystem* system = make(with(baseKeys(), {{"duration", real(1)}, {"emissionRate", real(8)}}));
    ASSERT_NE(system, nullptr);
    system->setDelay(1);
    // Four steps use up the delay of 1 s and four more make up the duration of 1 s. Reaching the
    // duration exactly does not end the emission; the ninth step, which goes beyond it, does.
    run(system, 0.25f, 8);
    EXPECT_TRUE(system->isActive());
    system->update(0.25f);
    EXPECT_FALSE(system->isActive());
    // Five counted steps of 0.25 s at 8 a second give 2 each: the step that ends the emission
    // still emits its own two.
    EXPECT_EQ(system->getParticleCount(), 10u);
}

TEST_F(ParticleSystemExtTest, TheEmissionSwitchLetsLiveParticlesFinish) {
    ProbeSystem* system = make(with(baseKeys(), {{"particleLifespan", real(1)}, {"emissionRate", real(8)}}));
    ASSERT_NE(system, nullptr);
    // Two particles a step, and each ages by the step that emits it. After these two steps one
    // pair is 0.5 s old and the other 0.25 s, so the pairs reach their 1 s life one step apart:
    // the counts below go 4, 2, 0.
    run(system, 0.25f, 2);
    ASSERT_EQ(system->getParticleCount(), 4u);
    EXPECT_FALSE(system->isEmpty());
    system->setIsEmitterEnabled(false);
    system->update(0.25f);
    EXPECT_EQ(system->getParticleCount(), 4u);
    system->update(0.25f);
    EXPECT_EQ(system->getParticleCount(), 2u);
    EXPECT_FALSE(system->isEmpty());
    system->update(0.25f);
    EXPECT_EQ(system->getParticleCount(), 0u);
    EXPECT_TRUE(system->isEmpty());
    // Switched on again it emits at its rate, with no burst saved up while it was off.
    system->setIsEmitterEnabled(true);
    system->update(0.25f);
    // One step's worth, 0.25 * 8 = 2. The three steps spent switched off would have added 6 more
    // if they had been saved up.
    EXPECT_EQ(system->getParticleCount(), 2u);
}

TEST_F(ParticleSystemExtTest, ANegativeEmissionRateEmitsNothing) {
    // The recorder has to exist before make(), because the message is logged while the file loads.
    // Unlike the refused files, this one still gives a system, just one that stays empty.
    LogRecorder log;
    ProbeSystem* system = make(with(baseKeys(), {{"emissionRate", real(-3)}}));
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(log.contains("emissionRate -3"));
    run(system, 0.25f, 4);
    EXPECT_TRUE(system->isEmpty());
}

}  // namespace
}  // namespace effects
