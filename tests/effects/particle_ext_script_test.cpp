// The extended particle system from Lua: made from a particle file, run as a node in a scene, with its
// delay, emission switch, tint and origin offset; refused files give nil.
#include <gtest/gtest.h>

#include <string>

#include "bindings/script_test_fixture.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "particle_test_support.h"

namespace effects {
namespace {

using testing::baseKeys;
using testing::integer;
using testing::real;
using testing::with;

// Drives the extended particle system through Lua, as a game script would, and checks it by
// particle counts and pixels. Each test gets a fresh temporary folder with a texture and two
// particle files, a Lua global holding the folder's path, and a running scene to which the script
// adds its system. Time passes just when a test calls frame or frames, so the counts follow from
// rate, lifespan and step length.
class ParticleExtScriptTest : public bindings::testing::ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // White leaves the tint unchanged when multiplied, so the pixel tests can compare with the
        // tint itself.
        testing::writeFlatPng(m_folder.file("white.png"), engine::Color4B(255, 255, 255, 255));
        // Particles of 16 points living 0.5 s, 8 a second, drawn as their colour.
        engine::testing::writeFile(
            m_folder.file("dots.plist"),
            testing::particleFile(with(baseKeys(), {{"particleLifespan", real(0.5)}, {"emissionRate", real(8)},
                                                    {"startParticleSize", real(16)},
                                                    {"blendFuncSource", integer(GL_ONE)},
                                                    {"blendFuncDestination", integer(GL_ZERO)}})));
        engine::testing::writeFile(m_folder.file("empty-pool.plist"),
                                   testing::particleFile(with(baseKeys(), {{"maxParticles", integer(0)}})));
        setGlobal("folder", m_folder.path());
        ASSERT_EQ(run("scene = Scene:create(); Director:getInstance():runWithScene(scene)"), "");
        frame(0);
    }
    // The texture cache is shared by the whole process; emptying it keeps one test's white.png
    // from carrying over into the next.
    void TearDown() override {
        ScriptTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }
    void frames(int count, float dt) {
        for (int i = 0; i < count; ++i) frame(dt);
    }

    engine::testing::TempFolder m_folder;
};

TEST_F(ParticleExtScriptTest, ASystemFromAFileRunsInTheSceneAndStopsEmittingWhenSwitchedOff) {
    ASSERT_EQ(run("ps = VeskParticleSystem:particleWithFile(folder .. '/dots.plist')"), "");
    ASSERT_EQ(text("tolua.type(ps)"), "VeskParticleSystem");
    for (const char* inherited : {"setPosition", "stopSystem", "resetSystem", "getParticleCount", "setDuration"}) {
        EXPECT_EQ(text(std::string("type(ps.") + inherited + ")"), "function") << inherited;
    }
    EXPECT_TRUE(truth("ps:isEmpty()"));
    EXPECT_TRUE(truth("ps:isEmitterEnabled()"));
    ASSERT_EQ(run("scene:addChild(ps)"), "");
    // Two a step, each pair living two steps: the first pair has just died.
    frames(2, 0.25f);
    EXPECT_EQ(number("ps:getParticleCount()"), 2);
    EXPECT_FALSE(truth("ps:isEmpty()"));

    ASSERT_EQ(run("ps:setIsEmitterEnabled(false)"), "");
    EXPECT_FALSE(truth("ps:isEmitterEnabled()"));
    // The pair still alive reaches 0.5 s in the first of these frames, and nothing follows it.
    frames(2, 0.25f);
    EXPECT_TRUE(truth("ps:isEmpty()"));
    ASSERT_EQ(run("ps:setIsEmitterEnabled(true)"), "");
    frame(0.25f);
    // The 0.5 s spent switched off is not made up for: one step gives 8 * 0.25 = 2 particles, not
    // 6.
    EXPECT_EQ(number("ps:getParticleCount()"), 2);
}

TEST_F(ParticleExtScriptTest, TheDelayHoldsTheFirstEmission) {
    ASSERT_EQ(run("ps = VeskParticleSystem:particleWithFile(folder .. '/dots.plist')\n"
                  "ps:setDelay(0.5); scene:addChild(ps)"),
              "");
    EXPECT_EQ(number("ps:getDelay()"), 0.5);
    // These two frames use up the delay exactly. The third emits its own 2 particles, with no
    // backlog from the waiting time.
    frames(2, 0.25f);
    EXPECT_TRUE(truth("ps:isEmpty()"));
    frame(0.25f);
    EXPECT_EQ(number("ps:getParticleCount()"), 2);
}

TEST_F(ParticleExtScriptTest, TheTintAndTheOriginOffsetShowInTheFrame) {
    ASSERT_EQ(run("ps = VeskParticleSystem:particleWithFile(folder .. '/dots.plist')\n"
                  "ps:setPosition(16, 16); ps:setColor(Color3B(255, 0, 0)); scene:addChild(ps)"),
              "");
    // Packs the three channels into one number, which equals 255 * 65536 just when red is 255 and
    // green and blue are 0.
    EXPECT_EQ(number("ps:getColor().r * 65536 + ps:getColor().g * 256 + ps:getColor().b"), 255 * 65536);
    frame(0.25f);
    // A frame of no length draws the particles again without ageing them.
    frame(0.0f);
    EXPECT_TRUE(engine::testing::near(pixelAt(16, 16), engine::Color4B(255, 0, 0, 255), 2));
    // A colour table is taken too; the offset moves where new particles start.
    ASSERT_EQ(run("ps:setColor({r = 0, g = 0, b = 255}); ps:setAbsSourcePosition({x = 30, y = 32})\n"
                  "ps:resetSystem()"),
              "");
    EXPECT_EQ(text("ps:getAbsSourcePosition().x .. ',' .. ps:getAbsSourcePosition().y"), "30,32");
    // The two steps add up to a full lifespan of 0.5 s, so no red particle is left to cover the
    // blue ones.
    frame(0.25f);
    frame(0.25f);
    frame(0.0f);
    // The offset adds to the node's position: 16 + 30 = 46 and 16 + 32 = 48.
    EXPECT_TRUE(engine::testing::near(pixelAt(46, 48), engine::Color4B(0, 0, 255, 255), 2));
}

TEST_F(ParticleExtScriptTest, FilesThatCannotBePlayedGiveNil) {
    // The setting belongs to a shared instance, so it is switched back on at the end of the test.
    engine::FileUtils::getInstance()->setPopupNotify(false);
    const struct {
        const char* file;
        const char* logged;
    } cases[] = {
        {"missing.plist", "not a readable particle file"},
        {"empty-pool.plist", "maxParticles 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Without this, a message logged by the previous case could satisfy the check.
        m_log.clear();
        EXPECT_TRUE(truth("VeskParticleSystem:particleWithFile(folder .. '/" + std::string(c.file) + "') == nil"));
        EXPECT_TRUE(logged(c.logged));
    }
    engine::FileUtils::getInstance()->setPopupNotify(true);
}

}  // namespace
}  // namespace effects
