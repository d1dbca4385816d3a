// Particle systems: particle files made by code, emission areas and rates, lifetimes, interpolation, quads,
// drawing into a headless framebuffer, the scheduler, and damaged files.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/file_utils.h"
#include "engine/gl.h"
#include "engine/particle_system.h"
#include "engine/particle_system_quad.h"
#include "engine/plist.h"
#include "engine/scene.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/value.h"
#include "file_test_support.h"
#include "gl_test_fixture.h"

namespace engine {
namespace {

using testing::LogRecorder;
using testing::TempFolder;

// --- particle files made by code ---

// Key → plist value element.
using Keys = std::map<std::string, std::string>;

// Seventeen significant digits are enough for a double to survive the trip through text, so the
// value the parser reads back is the one the test asked for. Values such as 1e12 still come out in
// plain digits, without an exponent.
std::string real(double value) {
    std::ostringstream text;
    text.precision(17);
    text << "<real>" << value << "</real>";
    return text.str();
}
std::string integer(long long value) { return "<integer>" + std::to_string(value) + "</integer>"; }
// The value goes in unescaped, so it must hold no XML special characters. File names and base64
// digits meet that.
std::string text(const std::string& value) { return "<string>" + value + "</string>"; }

// A still emitter at the node's origin: no speed, no variance, 4-point particles living 10 s.
Keys baseKeys() {
    // With 100 particles living 10 s the system emits 10 per second, one every 0.1 s. Many tests
    // count on that rate, so changing either number shifts their expected counts.
    return {{"maxParticles", integer(100)}, {"particleLifespan", real(10)}, {"startParticleSize", real(4)},
            {"speed", real(0)}, {"emitterType", integer(0)}, {"duration", real(-1)}};
}

// Works on its own copy of keys, so the base set stays untouched. An entry in changes replaces one
// of the same name or is added; nothing can be taken out this way.
Keys with(Keys keys, const Keys& changes) {
    for (const auto& change : changes) keys[change.first] = change.second;
    return keys;
}

// Each value is inserted as raw XML. That lets a test put an element of the wrong type, such as
// "<array/>", under a key that expects a number.
std::string particleFile(const Keys& keys) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& entry : keys) out += "  <key>" + entry.first + "</key>" + entry.second + "\n";
    return out + "</dict>\n</plist>\n";
}

Value parse(const std::string& document) {
    return parsePlist(reinterpret_cast<const unsigned char*>(document.data()), document.size());
}

// Standard base64 with padding: three bytes make 24 bits, written as four 6-bit digits. The single
// byte "M" (0x4D) gives n = 0x4D0000, digits 19 and 16, and so "TQ==". Empty input gives an empty
// string.
std::string base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The casts to unsigned char matter where char is signed: a second or third byte of 0x80
        // or more would be sign-extended, and the OR would then overwrite the bits of the bytes
        // before it.
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        // A missing second or third byte becomes '=' instead of a digit, so the length of the
        // output is always a multiple of four.
        out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

// PNG of w x h pixels, rows top first; RGBA when alpha, RGB (whose texture is not premultiplied) otherwise.
std::string pngBytes(int w, int h, const std::function<Color4B(int x, int y)>& colourAt, bool alpha = true) {
    const int channels = alpha ? 4 : 3;
    std::vector<unsigned char> pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Color4B c = colourAt(x, y);
            const unsigned char all[4] = {c.r, c.g, c.b, c.a};
            // Copies only the first channels bytes of each pixel, which drops the alpha byte for
            // an RGB picture and leaves the rows tightly packed.
            pixels.insert(pixels.end(), all, all + channels);
        }
    }
    png_image image;
    // libpng's simplified API needs the structure zeroed and the version set before its first use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first pass writes nothing and only stores the needed size in size. The macro takes the
    // address of image and size itself, hence no & here. A row stride of 0 lets libpng work it out
    // from the width and format.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, &out[0], &size, 0, pixels.data(), 0, nullptr));
    // The write call sets size to the number of bytes actually written, so the buffer is cut to
    // that and carries no padding after the picture.
    out.resize(size);
    return out;
}

// White leaves the particle's own colour unchanged when the two are multiplied, so drawn pixels
// and quads show the particle's colour alone.
std::string whitePng(int w = 4, int h = 4, bool alpha = true) {
    return pngBytes(w, h, [](int, int) { return Color4B(255, 255, 255, 255); }, alpha);
}

// --- a system whose state the tests can read ---

class ProbeSystem : public ParticleSystemQuad {
public:
    // Goes through plist text and the parser rather than setting fields, so the tests also cover
    // how the keys are read. The result is what createWith returns, and the tests that feed good
    // keys use it without a null check or assert it first.
    static ProbeSystem* fromKeys(const Keys& keys, const std::string& dirname = "") {
        const Value dictionary = parse(particleFile(keys));
        return createWith<ProbeSystem>([&](ProbeSystem* s) {
            // Set before initialisation, so the random draws repeat from run to run. Every probe
            // starts with the same seed; a test that wants other particles has to reseed before
            // the first update.
            s->setRandomSeed(7);
            return s->initWithDictionary(dictionary, dirname);
        });
    }
    // Live particles occupy the first m_particleCount slots of the buffer, and what lies behind
    // them is stale. The result is a copy, so later updates do not change it.
    std::vector<Particle> live() const {
        return std::vector<Particle>(m_particles.begin(), m_particles.begin() + m_particleCount);
    }
    Point quadCentre(unsigned i) const {
        // The midpoint of one diagonal is the centre of the quad at any rotation. Quad i belongs
        // to particle i of live(), and at() throws when i is past the buffer.
        const V3F_C4B_T2F_Quad& q = m_quads.at(i);
        return Point((q.tl.vertices.x + q.br.vertices.x) / 2, (q.tl.vertices.y + q.br.vertices.y) / 2);
    }
    unsigned quadUpdates = 0;

protected:
    void updateQuadWithParticle(const Particle& particle, const Point& newPosition) override {
        ++quadUpdates;
        ParticleSystemQuad::updateQuadWithParticle(particle, newPosition);
    }
};

class ParticleSystemTest : public testing::GLTest {
protected:
    void TearDown() override {
        // The director, the file utilities and the texture cache are singletons that outlive a
        // test. They are put back here so that a running scene, silenced popups or cached textures
        // do not leak into the next test.
        Director::getInstance()->end();
        FileUtils::getInstance()->setPopupNotify(true);
        GLTest::TearDown();
        TextureCache::getInstance()->removeAllTextures();
    }
    // Steps of dt seconds.
    static void run(ParticleSystem* system, float dt, int steps) {
        // Calls update directly, so the system needs neither a scene nor the director, and the
        // step length is exactly dt.
        for (int i = 0; i < steps; ++i) system->update(dt);
    }
};

// --- emission ---

TEST_F(ParticleSystemTest, ParticlesStartInsideTheConfiguredArea) {
    struct Case {
        const char* name;
        Keys keys;
        float dt;
        int steps;
        // Returns how far the particle is outside its area (<= 0 inside) and how far it got from the centre.
        std::function<float(const Point&)> outside;
        std::function<float(const Point&)> spread;
        // Without a lower bound on the spread, a system that put every particle at the centre
        // would pass the check for staying inside.
        float minimumSpread;
    };
    // Both cases emit 200 / 2 = 100 per second and stop before the 2 s life is over, so nothing
    // has died: about 50 particles after 0.5 s, about 150 after 30 steps of 0.05 s. With no speed
    // the gravity particles stay where they were born. In radius mode the start radius is 20 ± 4,
    // hence the limit of 24, and it shrinks towards 0 with age.
    const Case cases[] = {
        {"gravity, source variance, speed 0",
         with(baseKeys(), {{"maxParticles", integer(200)}, {"particleLifespan", real(2)},
                           {"sourcePositionVariancex", real(10)}, {"sourcePositionVariancey", real(6)},
                           {"sourcePositionx", real(30)}, {"sourcePositiony", real(20)}}),
         0.5f, 1,
         [](const Point& p) { return std::max(std::fabs(p.x) - 10, std::fabs(p.y) - 6); },
         [](const Point& p) { return std::fabs(p.x); }, 7},
        {"radius mode",
         with(baseKeys(), {{"emitterType", integer(1)}, {"maxParticles", integer(200)},
                           {"particleLifespan", real(2)}, {"maxRadius", real(20)}, {"maxRadiusVariance", real(4)},
                           {"minRadius", real(0)}, {"rotatePerSecond", real(90)}, {"angleVariance", real(180)}}),
         0.05f, 30,
         [](const Point& p) { return p.length() - 24; },
         [](const Point& p) { return p.length(); }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = ProbeSystem::fromKeys(c.keys);
        ASSERT_NE(system, nullptr);
        run(system, c.dt, c.steps);
        const std::vector<Particle> particles = system->live();
        // Guards the loop below: with no particles it would check nothing.
        ASSERT_GT(particles.size(), 20u);
        float widest = 0;
        for (size_t i = 0; i < particles.size(); ++i) {
            EXPECT_LE(c.outside(particles[i].pos), 1e-3f) << "particle " << i << " at " << particles[i].pos.x << ","
                                                          << particles[i].pos.y;
            // Drawn where it is: the node has not moved.
            EXPECT_NEAR(system->quadCentre(static_cast<unsigned>(i)).x, particles[i].pos.x, 1e-3f);
            widest = std::max(widest, c.spread(particles[i].pos));
        }
        EXPECT_GT(widest, c.minimumSpread) << "particles are not spread over the area";
    }
    // This one is never updated, so its position can only come from the file. The particle
    // positions above are relative to the node, which is why their limits are centred on 0 and not
    // on (30, 20).
    ProbeSystem* placed = ProbeSystem::fromKeys(cases[0].keys);
    EXPECT_EQ(placed->getPosition(), Point(30, 20)) << "sourcePosition places the node";
}

TEST_F(ParticleSystemTest, EmissionCountFollowsTheRate) {
    struct Case {
        const char* name;
        long long maxParticles;
        double life;
        float dt;
        int steps;
        unsigned expected;
        // Zero where the step is an exact binary fraction and the count must be exact. One where
        // dt or the emission interval is rounded, since the last particle may then fall on either
        // side of the final step.
        unsigned tolerance;
    };
    // Lives outlast every run, so the count is what was emitted.
    const Case cases[] = {
        {"8 per second, steps of one interval", 100, 12.5, 0.125f, 5, 5, 0},
        {"8 per second, steps of half an interval", 100, 12.5, 0.0625f, 9, 4, 0},
        {"100 per second at 60 frames", 1000, 10, 1.0f / 60, 60, 100, 1},
        {"a long frame emits its share at once", 1000, 10, 0.5f, 1, 50, 1},
    };
    // A worked case: 100 / 12.5 = 8 per second, one every 0.125 s. Nine steps of 0.0625 s make
    // 0.5625 s, or 4.5 intervals, so 4 particles; the half interval left over must not be rounded
    // up to a fifth.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = ProbeSystem::fromKeys(
            with(baseKeys(), {{"maxParticles", integer(c.maxParticles)}, {"particleLifespan", real(c.life)}}));
        ASSERT_NE(system, nullptr);
        // The file has no key for the rate; it follows from the capacity divided by the life.
        EXPECT_FLOAT_EQ(system->getEmissionRate(), static_cast<float>(c.maxParticles / c.life));
        run(system, c.dt, c.steps);
        EXPECT_NEAR(system->getParticleCount(), c.expected, c.tolerance);
    }
}

TEST_F(ParticleSystemTest, SameSeedSameParticles) {
    const Keys keys = with(baseKeys(), {{"sourcePositionVariancex", real(50)}, {"speedVariance", real(30)},
                                        {"angleVariance", real(180)}});
    ProbeSystem* a = ProbeSystem::fromKeys(keys);
    ProbeSystem* b = ProbeSystem::fromKeys(keys);
    ProbeSystem* other = ProbeSystem::fromKeys(keys);
    // All three probes were seeded alike by fromKeys. Reseeding works here because no particle has
    // been emitted yet.
    other->setRandomSeed(8);
    for (ParticleSystem* s : {static_cast<ParticleSystem*>(a), static_cast<ParticleSystem*>(b),
                              static_cast<ParticleSystem*>(other)}) {
        run(s, 0.1f, 10);
    }
    // The loop below indexes all three by a's count. They share one rate and a 10 s life, so none
    // loses a particle during the 1 s run.
    ASSERT_EQ(a->getParticleCount(), b->getParticleCount());
    ASSERT_GT(a->getParticleCount(), 5u);
    bool differs = false;
    for (unsigned i = 0; i < a->getParticleCount(); ++i) {
        EXPECT_EQ(a->live()[i].pos, b->live()[i].pos);
        // One differing particle is enough, as two seeds may happen to agree on some value.
        differs = differs || a->live()[i].pos != other->live()[i].pos;
    }
    EXPECT_TRUE(differs) << "another seed gives the same particles";
}

TEST_F(ParticleSystemTest, StopEndsEmissionAndResetKillsTheLiveParticles) {
    ProbeSystem* system = ProbeSystem::fromKeys(baseKeys());  // 10 per second
    // 0.5 s at one particle per 0.1 s gives 5.
    run(system, 0.1f, 5);
    ASSERT_EQ(system->getParticleCount(), 5u);
    system->stopSystem();
    // Another 0.5 s would have brought 5 more without the stop. The particles are at most 1 s old
    // by the end of it, far from their 10 s life, so the count stays the same.
    run(system, 0.1f, 5);
    EXPECT_FALSE(system->isActive());
    EXPECT_EQ(system->getParticleCount(), 5u) << "live particles go on after a stop";
    system->resetSystem();
    EXPECT_TRUE(system->isActive());
    // Had the reset left the old particles alive, the count would be 6 here.
    system->update(0.1f);
    EXPECT_EQ(system->getParticleCount(), 1u) << "only the particle emitted in this step is alive";

    // Auto-removal waits for the end of emission, not just for a moment without particles.
    Node* parent = Node::create();
    // One particle per 10 s gives a rate of 0.1 per second, so the step of 0.1 s below emits
    // nothing. The system is then empty but still active, the state in which it must not be
    // removed.
    ProbeSystem* sparse = ProbeSystem::fromKeys(with(baseKeys(), {{"maxParticles", integer(1)}}));
    sparse->setAutoRemoveOnFinish(true);
    parent->addChild(sparse);
    sparse->update(0.1f);
    ASSERT_EQ(sparse->getParticleCount(), 0u);
    EXPECT_EQ(sparse->getParent(), parent);
    sparse->stopSystem();
    // Removal happens inside update, so one more step is needed after the stop before the parent
    // is gone.
    sparse->update(0.1f);
    EXPECT_EQ(sparse->getParent(), nullptr);

    // Filled by hand without any update, so the limit is tested apart from the emission rate: the
    // third call must be refused and return false.
    ParticleSystemQuad* small = ParticleSystemQuad::createWithTotalParticles(2);
    EXPECT_TRUE(small->addParticle());
    EXPECT_TRUE(small->addParticle());
    EXPECT_TRUE(small->isFull());
    EXPECT_FALSE(small->addParticle());
}

// --- lifetime, scheduling and removal ---

TEST_F(ParticleSystemTest, DurationEndsEmissionAndAutoRemovalTakesTheNodeOff) {
    for (const bool autoRemove : {true, false}) {
        SCOPED_TRACE(autoRemove ? "auto-remove" : "stays");
        Director* director = Director::getInstance();
        Scene* scene = Scene::create();
        director->runWithScene(scene);
        // A frame of zero length lets the director take up the scene without using any of the time
        // measured below.
        director->drawScene(0);
        // 80 per second for 0.5 s, each particle living 0.25 s.
        ProbeSystem* probe = ProbeSystem::fromKeys(with(
            baseKeys(), {{"maxParticles", integer(20)}, {"particleLifespan", real(0.25)}, {"duration", real(0.5)}}));
        // Auto-removal makes the scene drop its reference while the loop still reads probe. This
        // extra reference keeps it alive until the release at the end of the iteration.
        probe->retain();
        probe->setAutoRemoveOnFinish(autoRemove);
        scene->addChild(probe);
        // -1 means that it has not happened yet. The first frame that sees the change sets the
        // time, and later frames leave it alone.
        float removedAt = -1, stoppedAt = -1;
        unsigned peak = 0;
        // Twenty frames of 0.05 s cover 1 s, enough for 0.5 s of emission and the 0.25 s life of
        // the last particle.
        for (int frame = 1; frame <= 20; ++frame) {
            director->drawScene(0.05f);
            peak = std::max(peak, probe->getParticleCount());
            if (stoppedAt < 0 && !probe->isActive()) stoppedAt = frame * 0.05f;
            if (removedAt < 0 && !probe->getParent()) removedAt = frame * 0.05f;
        }
        EXPECT_GT(peak, 10u) << "the director did not advance the system";
        // Twenty additions of 0.05f do not sum exactly, so the end of emission may show at 0.5 s
        // or one frame later. The 1e-4 absorbs the rounding in the comparison itself.
        EXPECT_GE(stoppedAt, 0.5f - 1e-4f);
        EXPECT_LE(stoppedAt, 0.55f + 1e-4f);
        EXPECT_EQ(probe->getParticleCount(), 0u);
        if (autoRemove) {
            // The last particle was emitted before 0.5 s and lives 0.25 s.
            EXPECT_GT(removedAt, 0.7f);
            EXPECT_LT(removedAt, 0.85f);
        } else {
            EXPECT_LT(removedAt, 0) << "removed without auto-removal";
        }
        // The director goes first, then the reference taken above, then the autoreleased objects,
        // so the second pass starts with a fresh director and scene.
        director->end();
        probe->release();
        AutoreleasePool::shared().drain();
    }
}

TEST_F(ParticleSystemTest, ASystemTakenOffTheSchedulerIsOnlyAdvancedByItsOwner) {
    Director* director = Director::getInstance();
    Scene* scene = Scene::create();
    director->runWithScene(scene);
    director->drawScene(0);
    ProbeSystem* system = ProbeSystem::fromKeys(baseKeys());
    // Set before addChild, because entering the running scene is the moment the flag is consulted.
    system->setScheduleUpdateOnEnter(false);
    scene->addChild(system);
    run(system, 0.1f, 3);
    // These frames last 0.5 s in all and would add 5 particles if the scheduler drove the system.
    // The count must stay at the 3 from the manual steps.
    for (int i = 0; i < 5; ++i) director->drawScene(0.1f);
    EXPECT_EQ(system->getParticleCount(), 3u);
    // The node is already in the scene, so setting the flag must schedule it at once, without
    // leaving and entering again. The next frame then adds the fourth particle.
    system->setScheduleUpdateOnEnter(true);
    director->drawScene(0.1f);
    EXPECT_EQ(system->getParticleCount(), 4u);
}

// --- what a particle looks like over its life ---

TEST_F(ParticleSystemTest, ColourSizeAndRotationGoFromStartToFinish) {
    struct Case {
        const char* name;
        Keys keys;
        float endSize;
    };
    // A life of 1 s makes the age in seconds equal to the fraction of life, so the expected values
    // below are simple blends by age. Red and alpha fall, green and blue rise, which would expose
    // swapped channels.
    const Keys colours = {{"startColorRed", real(1)},  {"startColorGreen", real(0)}, {"startColorBlue", real(0)},
                          {"startColorAlpha", real(1)}, {"finishColorRed", real(0)},  {"finishColorGreen", real(0.5)},
                          {"finishColorBlue", real(1)}, {"finishColorAlpha", real(0)}, {"particleLifespan", real(1)},
                          {"startParticleSize", real(10)}, {"rotationStart", real(0)}, {"rotationEnd", real(90)}};
    // The second case leaves finishParticleSize out, so the size must stay at 10 instead of
    // shrinking towards 0.
    const Case cases[] = {
        {"growing", with(with(baseKeys(), colours), {{"finishParticleSize", real(30)}}), 30},
        {"finish size -1 keeps the start size", with(baseKeys(), colours), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSystem* system = ProbeSystem::fromKeys(c.keys);
        // Stops the system's own emission, so the one particle added by hand is the only one and
        // its age is known exactly.
        system->setEmissionRate(0);
        ASSERT_TRUE(system->addParticle());
        for (const float age : {0.25f, 0.5f, 0.75f}) {
            SCOPED_TRACE(age);
            system->update(0.25f);
            ASSERT_EQ(system->getParticleCount(), 1u);
            const Particle p = system->live()[0];
            EXPECT_NEAR(p.color.r, 1 - age, 1e-4f);
            EXPECT_NEAR(p.color.g, 0.5f * age, 1e-4f);
            EXPECT_NEAR(p.color.b, age, 1e-4f);
            EXPECT_NEAR(p.color.a, 1 - age, 1e-4f);
            // For the growing case at age 0.5 this is 10 + 20 * 0.5 = 20.
            EXPECT_NEAR(p.size, 10 + (c.endSize - 10) * age, 1e-3f);
            EXPECT_NEAR(p.rotation, 90 * age, 1e-3f);
            // The default texture is premultiplied: so are the quad's colours.
            const Color4B expected(static_cast<uint8_t>((1 - age) * (1 - age) * 255),
                                   static_cast<uint8_t>(0.5f * age * (1 - age) * 255),
                                   static_cast<uint8_t>(age * (1 - age) * 255), static_cast<uint8_t>((1 - age) * 255));
            // At age 0.25 alpha is 0.75, so red is 0.75 * 0.75 * 255 = 143 after truncation, green
            // 23, blue 47 and alpha 191. A difference of 1 is allowed because the running values
            // are floats built up step by step and may truncate the other way.
            const Color4B actual = system->getQuads()[0].tl.colors;
            EXPECT_NEAR(actual.r, expected.r, 1);
            EXPECT_NEAR(actual.g, expected.g, 1);
            EXPECT_NEAR(actual.b, expected.b, 1);
            EXPECT_NEAR(actual.a, expected.a, 1);
        }
        // The fourth quarter brings the age to the full 1 s. A particle dies on reaching its life,
        // not one step later.
        system->update(0.25f);
        EXPECT_EQ(system->getParticleCount(), 0u) << "the particle outlived its life";
    }
}

TEST_F(ParticleSystemTest, QuadsAreRotatedClockwiseAroundTheParticle) {
    ProbeSystem* system = ProbeSystem::fromKeys(
        with(baseKeys(), {{"rotationStart", real(90)}, {"startParticleSize", real(8)}, {"sourcePositionx", real(5)}}));
    // This moves the emission point inside the node, while sourcePositionx in the file moved the
    // node itself. The quad is in node space, so its centre is (10, 20) and the 5 does not show
    // up.
    system->setSourcePosition(Point(10, 20));
    system->setEmissionRate(0);
    system->addParticle();
    system->update(0.01f);
    const V3F_C4B_T2F_Quad& quad = system->getQuads()[0];
    // A quarter turn clockwise takes the top-left corner to the top right.
    EXPECT_NEAR(quad.tl.vertices.x, 14, 1e-4f);
    // Size 8 puts the corners 4 from the centre. Unrotated, the top left is (6, 24) and the bottom
    // right (14, 16); after the quarter turn they are (14, 24) and (6, 16). A turn the other way
    // would put the top left at (6, 16).
    EXPECT_NEAR(quad.tl.vertices.y, 24, 1e-4f);
    EXPECT_NEAR(quad.br.vertices.x, 6, 1e-4f);
    EXPECT_NEAR(quad.br.vertices.y, 16, 1e-4f);
}

TEST_F(ParticleSystemTest, PositionTypeDecidesWhatParticlesFollow) {
    struct Case {
        const char* name;
        int positionType;
        bool moveParent;
        float expectedShift;  // of the drawn quad in node space when something moves 10 to the right
    };
    // Free particles stay put in the world, so moving either node shifts them back by 10 in node
    // space. Relative ones stay put in the parent's space, so only the node's own move shows.
    // Grouped ones travel with the node, so nothing shows.
    const Case cases[] = {
        {"free, node moves", 0, false, -10}, {"free, parent moves", 0, true, -10},
        {"relative, node moves", 1, false, -10}, {"relative, parent moves", 1, true, 0},
        {"grouped, node moves", 2, false, 0}, {"grouped, parent moves", 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node* parent = Node::create();
        ProbeSystem* system = ProbeSystem::fromKeys(with(baseKeys(), {{"positionType", integer(c.positionType)}}));
        parent->addChild(system);
        // With emission off, quad 0 belongs to the same particle before and after the move.
        system->setEmissionRate(0);
        system->addParticle();
        system->update(0.01f);
        const Point before = system->quadCentre(0);
        Node* moved = c.moveParent ? parent : static_cast<Node*>(system);
        moved->setPosition(moved->getPosition() + Point(10, 0));
        // Quads are rebuilt in update, so the move shows only after another step. The particle has
        // no speed, so any shift comes from the node that moved.
        system->update(0.01f);
        EXPECT_NEAR(system->quadCentre(0).x - before.x, c.expectedShift, 1e-4f);
        EXPECT_NEAR(system->quadCentre(0).y, before.y, 1e-4f);
    }
}

TEST_F(ParticleSystemTest, BlendAndColourPremultiplicationFollowTheTexture) {
    struct Case {
        const char* name;
        bool premultipliedTexture;
        int source, destination;
        BlendFunc expected;
        bool premultipliedColours;
    };
    // Plain alpha blending is replaced by the function that suits the texture; additive pairs are
    // kept as given. Colours are premultiplied only for a premultiplied texture whose source
    // factor does not already multiply by alpha. With GL_SRC_ALPHA, GL_ONE that would apply alpha
    // twice, so they stay straight.
    const Case cases[] = {
        {"premultiplied, plain alpha", true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, kBlendPremultiplied, true},
        {"premultiplied, additive", true, GL_SRC_ALPHA, GL_ONE, BlendFunc{GL_SRC_ALPHA, GL_ONE}, false},
        {"premultiplied, one one", true, GL_ONE, GL_ONE, BlendFunc{GL_ONE, GL_ONE}, true},
        {"straight, plain alpha", false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, kBlendStraightAlpha, false},
        {"straight, premultiplied blend", false, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, kBlendStraightAlpha, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case embeds its picture under the same name. A texture left in the cache would be
        // found again and could have the wrong kind of alpha for the case.
        TextureCache::getInstance()->removeAllTextures();
        ProbeSystem* system = ProbeSystem::fromKeys(
            with(baseKeys(), {{"textureFileName", text("dot.png")},
                              {"textureImageData", text(base64(whitePng(4, 4, c.premultipliedTexture)))},
                              {"blendFuncSource", integer(c.source)}, {"blendFuncDestination", integer(c.destination)},
                              {"startColorAlpha", real(0.5)}}));
        ASSERT_NE(system->getTexture(), ParticleSystemQuad::defaultTexture());
        EXPECT_EQ(system->getTexture()->hasPremultipliedAlpha(), c.premultipliedTexture);
        EXPECT_EQ(system->getBlendFunc(), c.expected);
        // One interval at 10 per second, so exactly one particle is emitted.
        system->update(0.1f);
        ASSERT_EQ(system->getParticleCount(), 1u);
        // Alpha 0.5 gives 127.5, truncated to 127. Premultiplied white becomes 127 in every
        // channel, while straight white keeps 255 and carries the 127 in alpha alone.
        EXPECT_EQ(system->getQuads()[0].tl.colors, c.premultipliedColours ? Color4B(127, 127, 127, 127)
                                                                          : Color4B(255, 255, 255, 127));
    }
}

// --- textures from files and embedded data ---

TEST_F(ParticleSystemTest, TextureComesFromTheFileBesideTheParticleFileThenFromEmbeddedData) {
    struct Case {
        const char* name;
        bool fileExists;
        std::string imageData;
        float expectedWidth;  // 0: the default texture
        std::string textureFileName = "spark.png";
    };
    // The embedded picture is 6 wide and the one on disk 8, so the width of the loaded texture
    // tells which source was used.
    const std::string embedded = whitePng(6, 6);
    const Case cases[] = {
        {"file beside the particle file", true, "", 8},
        {"file wins over embedded data", true, base64(embedded), 8},
        {"embedded PNG", false, base64(embedded), 6},
        {"embedded gzip PNG", false, base64(testing::gzipCompress(embedded)), 6},
        {"embedded zlib PNG", false, base64(testing::zlibCompress(embedded, 15)), 6},
        {"embedded data wrapped over lines", false, base64(embedded).insert(8, "\n  "), 6},
        {"nothing", false, "", 0},
        {"backslashes in the name", true, "", 8, "sub\\spark.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureCache::getInstance()->removeAllTextures();
        TempFolder folder;
        std::string relative = c.textureFileName;
        // The file is created under the path with forward slashes while the particle file keeps
        // the backslash, so the texture is found only if the loader converts the name.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const std::string texturePath = folder.file("fx/" + relative);
        // The particle file goes into the same tree, so the folder is needed even when no picture
        // is written.
        ASSERT_TRUE(FileUtils::createDirectories(texturePath.substr(0, texturePath.rfind('/'))));
        if (c.fileExists) testing::writeFile(texturePath, whitePng(8, 8));
        Keys keys = with(baseKeys(), {{"textureFileName", text(c.textureFileName)}});
        // Without data the key is left out altogether, as opposed to being present and empty.
        if (!c.imageData.empty()) keys["textureImageData"] = text(c.imageData);
        testing::writeFile(folder.file("fx/spark.plist"), particleFile(keys));
        ParticleSystemQuad* system = ParticleSystemQuad::create(folder.file("fx/spark.plist"));
        ASSERT_NE(system, nullptr);
        ASSERT_NE(system->getTexture(), nullptr);
        if (c.expectedWidth == 0) {
            EXPECT_EQ(system->getTexture(), ParticleSystemQuad::defaultTexture());
            // The remaining checks are about a texture cached under its own path, which the
            // default texture is not.
            continue;
        }
        EXPECT_EQ(system->getTexture()->getContentSize().width, c.expectedWidth);
        // Cached under the texture's path beside the particle file, so a second system decodes nothing.
        EXPECT_EQ(TextureCache::getInstance()->textureForKey(texturePath), system->getTexture());
        ParticleSystemQuad* again = ParticleSystemQuad::create(folder.file("fx/spark.plist"));
        EXPECT_EQ(again->getTexture(), system->getTexture());
    }
}

TEST_F(ParticleSystemTest, DamagedFilesFailClearlyWithoutCrashing) {
    // These failures are intended, so they must not raise popups. TearDown switches them on again.
    FileUtils::getInstance()->setPopupNotify(false);
    const std::string png = whitePng();
    std::string truncatedGzip = testing::gzipCompress(png);
    // Half the stream keeps the gzip header, so the data is still taken for gzip and fails only
    // while inflating.
    truncatedGzip.resize(truncatedGzip.size() / 2);
    std::string corruptPng = png;
    // The first 16 bytes are the PNG signature and the length and type of the first chunk. They
    // stay intact so that the data still looks like a PNG; everything after them is changed.
    for (size_t i = 16; i < corruptPng.size(); ++i) corruptPng[i] = static_cast<char>(corruptPng[i] ^ 0x5a);
    struct Case {
        const char* name;
        std::string document;  // empty: no file at all
        bool created;
        // An empty string skips the log check.
        const char* logged;
        std::function<void(ParticleSystemQuad*)> check;
    };
    const auto defaultTextured = [](ParticleSystemQuad* s) {
        EXPECT_EQ(s->getTexture(), ParticleSystemQuad::defaultTexture());
    };
    // Starts from working keys, so each case has one damaged part. The case without maxParticles
    // builds its own set, since with() cannot remove a key.
    const auto withKeys = [](const Keys& changes) { return particleFile(with(baseKeys(), changes)); };
    // Two kinds of outcome: with no readable dictionary or no usable maxParticles creation fails
    // and returns null; any other bad value is logged and replaced by something harmless, such as
    // the default texture, gravity mode or a rate of 0. An infinite life must not reach the
    // division that gives the rate.
    const Case cases[] = {
        {"missing file", "", false, "not a readable particle file", nullptr},
        {"not a plist", "particles, honestly", false, "not a readable particle file", nullptr},
        {"plist of an array", "<plist><array><integer>1</integer></array></plist>", false,
         "not a readable particle file", nullptr},
        {"no maxParticles", particleFile({{"particleLifespan", real(1)}}), false, "no maxParticles", nullptr},
        {"maxParticles is words", withKeys({{"maxParticles", text("plenty")}}), false, "unusable maxParticles",
         nullptr},
        {"maxParticles is nan", withKeys({{"maxParticles", text("nan")}}), false, "unusable maxParticles", nullptr},
        {"huge maxParticles", withKeys({{"maxParticles", real(1e12)}}), true, "capped at 10000",
         [](ParticleSystemQuad* s) { EXPECT_EQ(s->getTotalParticles(), 10000u); }},
        {"negative maxParticles", withKeys({{"maxParticles", integer(-5)}}), true, "negative",
         [](ParticleSystemQuad* s) { EXPECT_EQ(s->getTotalParticles(), 0u); }},
        {"number as text is fine", withKeys({{"maxParticles", text(" 12 ")}}), true, "",
         [](ParticleSystemQuad* s) { EXPECT_EQ(s->getTotalParticles(), 12u); }},
        {"speed is an array", withKeys({{"speed", "<array/>"}}), true, "speed is not a number",
         [](ParticleSystemQuad* s) { EXPECT_EQ(s->getSpeed(), 0); }},
        {"life is infinite", withKeys({{"particleLifespan", text("inf")}}), true, "particleLifespan is not a number",
         [](ParticleSystemQuad* s) { EXPECT_EQ(s->getEmissionRate(), 0); }},
        {"unknown emitter type", withKeys({{"emitterType", integer(7)}}), true, "emitterType 7",
         [](ParticleSystemQuad* s) { EXPECT_EQ(s->getEmitterMode(), ParticleSystem::EmitterMode::Gravity); }},
        {"unknown blend factor", withKeys({{"blendFuncSource", integer(12345)}}), true, "blend function",
         [](ParticleSystemQuad* s) { EXPECT_EQ(s->getBlendFunc(), kBlendPremultiplied); }},
        {"missing texture file", withKeys({{"textureFileName", text("nowhere.png")}}), true, "no texture from",
         defaultTextured},
        {"bad base64", withKeys({{"textureFileName", text("a.png")}, {"textureImageData", text("iVBOR*w0K")}}), true,
         "not base64", defaultTextured},
        {"bad gzip", withKeys({{"textureImageData", text(base64(truncatedGzip))}}), true, "does not inflate",
         defaultTextured},
        {"gzip of nonsense",
         withKeys({{"textureImageData", text(base64(testing::gzipCompress("not a picture at all")))}}), true,
         "not a readable image", defaultTextured},
        {"bad PNG", withKeys({{"textureImageData", text(base64(corruptPng))}}), true, "not a readable image",
         defaultTextured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("damaged.plist");
        if (!c.document.empty()) testing::writeFile(path, c.document);
        // Made anew for each case and just before the load, so a message from an earlier case
        // cannot satisfy this one.
        LogRecorder log;
        ParticleSystemQuad* system = ParticleSystemQuad::create(path);
        EXPECT_EQ(system != nullptr, c.created);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.joined();
        }
        if (!system) continue;
        if (c.check) c.check(system);
        // Whatever was read, it runs and draws.
        run(system, 0.5f, 4);
        system->visit();
    }
}

// --- drawing ---

class ParticleRenderTest : public ParticleSystemTest {
protected:
    static constexpr int kView = 64;

    std::vector<Color4B> render(Node* node) {
        // An opaque black background, so that any lit pixel must come from the node.
        glClearColor(0, 0, 0, 1);
        clear();
        node->visit();
        std::vector<Color4B> frame(kView * kView);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Rows come bottom first, so frame[y * kView + x] has y going up, as it does in node
        // space.
        glReadPixels(0, 0, kView, kView, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        return frame;
    }
    // The small threshold ignores faint edges. Alpha is left out because the background is opaque
    // too.
    static bool lit(const Color4B& c) { return c.r > 8 || c.g > 8 || c.b > 8; }
};

TEST_F(ParticleRenderTest, AllParticlesInOneDrawCallAndOnlyInsideTheArea) {
    // A node at (32, 32) emitting 4-point white squares over ±10 by ±6 around it.
    ProbeSystem* system = ProbeSystem::fromKeys(
        with(baseKeys(), {{"maxParticles", integer(60)}, {"particleLifespan", real(1)},
                          {"sourcePositionx", real(32)}, {"sourcePositiony", real(32)},
                          {"sourcePositionVariancex", real(10)}, {"sourcePositionVariancey", real(6)},
                          {"textureImageData", text(base64(testing::gzipCompress(whitePng())))}}));
    // 60 per second for 0.5 s gives about 30 particles, all younger than their 1 s life.
    system->update(0.5f);
    ASSERT_GE(system->getParticleCount(), 25u);
    // Reset after the update and right before rendering, so only this visit is counted.
    gl::resetDrawCallCount();
    const std::vector<Color4B> frame = render(system);
    EXPECT_EQ(gl::drawCallCount(), 1u);
    int litPixels = 0, left = 0, right = 0, outside = 0;
    std::string firstOutside;
    for (int y = 0; y < kView; ++y) {
        for (int x = 0; x < kView; ++x) {
            if (!lit(frame[y * kView + x])) continue;
            ++litPixels;
            (x < 32 ? left : right)++;
            // Centres within ±10 / ±6, plus half a particle.
            if (!(x >= 32 - 12 && x < 32 + 12 && y >= 32 - 8 && y < 32 + 8) && outside++ == 0) {
                // outside is raised only for a pixel beyond the limits and compared before the
                // increment, so this records the first such pixel alone.
                firstOutside = std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    EXPECT_EQ(outside, 0) << "lit pixels outside the area, the first at " << firstOutside;
    EXPECT_GT(litPixels, 100);
    // Light on both sides of the centre shows that the variance works in both directions.
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_EQ(frame[0], Color4B(0, 0, 0, 255));
}

TEST_F(ParticleRenderTest, TextureRectAndVerticalFlipPickWhatIsDrawn) {
    const Color4B red(255, 0, 0, 255), green(0, 255, 0, 255), blue(0, 0, 255, 255);
    // 8x8: top-left red, top-right green, bottom half blue.
    const std::string picture = pngBytes(8, 8, [&](int x, int y) { return y < 4 ? (x < 4 ? red : green) : blue; });
    struct Case {
        const char* name;
        std::string flipped;  // yCoordFlipped element, empty: absent
        Rect rect;            // empty: the whole texture
        Color4B top, bottom;
    };
    // A missing yCoordFlipped and the value 1 both mean upright; 0 mirrors the picture vertically.
    // The rectangle is counted from the top-left corner in pixels, so (4, 0, 4, 4) covers the
    // green quarter alone and both samples must be green.
    const Case cases[] = {
        {"upright by default", "", Rect(), red, blue},
        {"yCoordFlipped 1", integer(1), Rect(), red, blue},
        {"yCoordFlipped 0 mirrors", integer(0), Rect(), blue, red},
        {"rect of the green corner", "", Rect(4, 0, 4, 4), green, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureCache::getInstance()->removeAllTextures();
        Keys keys = with(baseKeys(), {{"startParticleSize", real(16)}, {"sourcePositionx", real(32)},
                                      {"sourcePositiony", real(32)}, {"textureImageData", text(base64(picture))}});
        if (!c.flipped.empty()) keys["yCoordFlipped"] = c.flipped;
        ProbeSystem* system = ProbeSystem::fromKeys(keys);
        // Nearest sampling keeps the colours pure; with smoothing, pixels near a border would mix
        // two of them and fail the exact comparison.
        system->getTexture()->setAliasTexParameters();
        if (c.rect.size.width > 0) system->setTextureWithRect(system->getTexture(), c.rect);
        system->setEmissionRate(0);
        system->addParticle();
        system->update(0.01f);
        const std::vector<Color4B> frame = render(system);
        // The 16-point square spans 24..40; sample inside its top-left and bottom-left quarters.
        EXPECT_EQ(frame[36 * kView + 27], c.top);
        // Row 27 lies 12.5 pixels below the top edge at 40, which is row 6 of the 8 in the
        // picture, and column 27 falls in picture column 1. Upright, that is blue; row 36 falls in
        // picture row 1, which is red.
        EXPECT_EQ(frame[27 * kView + 27], c.bottom);
    }
}

}  // namespace
}  // namespace engine
