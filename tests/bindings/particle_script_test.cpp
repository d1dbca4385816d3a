// Particle systems from Lua: ParticleSystemQuad from a file, placed and run as a node, stopped, reset and
// removed when finished, refused files, and the sample game's sparkle file.
#include <gtest/gtest.h>

#include <string>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/particle_system_quad.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

// 20 particles living half a second each: a full pool takes 0.5 s at the rate the file implies.
const char kParticleFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "<key>maxParticles</key><integer>20</integer>\n"
    "<key>particleLifespan</key><real>0.5</real>\n"
    "<key>duration</key><real>-1</real>\n"
    "<key>startParticleSize</key><real>4</real>\n"
    "<key>speed</key><real>10</real>\n"
    "</dict>\n</plist>\n";

class ParticleScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        engine::FileUtils::getInstance()->setPopupNotify(false);
        engine::testing::writeFile(m_folder.file("dots.plist"), kParticleFile);
        setGlobal("folder", m_folder.path());
        ASSERT_EQ(run("scene = Scene:create(); Director:getInstance():runWithScene(scene)"), "");
        frame(0);
    }
    void TearDown() override {
        engine::FileUtils::getInstance()->setPopupNotify(true);
        ScriptTest::TearDown();
    }

    // Frames of dt seconds; each one runs the scheduler, which steps the systems in the scene.
    void frames(int count, float dt) {
        for (int i = 0; i < count; ++i) frame(dt);
    }

    engine::testing::TempFolder m_folder;
};

TEST_F(ParticleScriptTest, ASystemIsANodeThatEmitsOnceInTheScene) {
    ASSERT_EQ(run("ps = ParticleSystemQuad:create(folder .. '/dots.plist')"), "");
    ASSERT_EQ(text("tolua.type(ps)"), "ParticleSystemQuad");
    for (const char* inherited : {"setPosition", "addChild", "runAction", "stopSystem", "setAutoRemoveOnFinish"}) {
        EXPECT_TRUE(truth(std::string("rawget(ParticleSystemQuad, '") + inherited + "') == nil")) << inherited;
        EXPECT_EQ(text(std::string("type(ps.") + inherited + ")"), "function") << inherited;
    }
    ASSERT_EQ(run("ps:setPosition(40, 50); ps:setScale(2)"), "");
    EXPECT_EQ(text("ps:getPositionLua().x .. ',' .. ps:getPositionLua().y"), "40,50");
    EXPECT_EQ(number("ps:getTotalParticles()"), 20);
    EXPECT_EQ(number("ps:getLife()"), 0.5);

    // Not in a scene yet: nothing steps it.
    frames(3, 0.1f);
    EXPECT_EQ(number("ps:getParticleCount()"), 0);
    ASSERT_EQ(run("scene:addChild(ps)"), "");
    frames(4, 0.1f);
    EXPECT_GT(number("ps:getParticleCount()"), 0);
    EXPECT_TRUE(truth("ps:isActive()"));

    ASSERT_EQ(run("ps:stopSystem()"), "");
    EXPECT_FALSE(truth("ps:isActive()"));
    frames(8, 0.1f);
    EXPECT_EQ(number("ps:getParticleCount()"), 0);
    // Without auto-removal a finished system stays, and a reset starts it again.
    EXPECT_TRUE(truth("rawequal(ps:getParent(), scene)"));
    ASSERT_EQ(run("ps:resetSystem()"), "");
    EXPECT_TRUE(truth("ps:isActive()"));
    frames(3, 0.1f);
    EXPECT_GT(number("ps:getParticleCount()"), 0);
}

TEST_F(ParticleScriptTest, AutoRemovalTakesAFinishedSystemOffTheScene) {
    ASSERT_EQ(run("ps = ParticleSystemQuad:create(folder .. '/dots.plist')\n"
                  "ps:setDuration(0.2); ps:setAutoRemoveOnFinish(true); scene:addChild(ps)"),
              "");
    EXPECT_TRUE(truth("ps:isAutoRemoveOnFinish()"));
    frames(3, 0.1f);
    EXPECT_EQ(number("scene:getChildrenCount()"), 1);
    // Emission has ended; the particles live out their half second.
    frames(8, 0.1f);
    EXPECT_EQ(number("scene:getChildrenCount()"), 0);
    // The scene let it go and nothing else holds it: its Lua value is now a destroyed object.
    engine::AutoreleasePool::shared().drain();
    const std::string error = run("ps:getParticleCount()");
    EXPECT_NE(error.find("destroyed ParticleSystemQuad"), std::string::npos) << error;
}

TEST_F(ParticleScriptTest, UnreadableFilesGiveNil) {
    engine::testing::writeFile(m_folder.file("text.plist"), "not a property list");
    engine::testing::writeFile(m_folder.file("nocount.plist"),
                               "<plist><dict><key>particleLifespan</key><real>1</real></dict></plist>");
    const struct {
        const char* file;
        const char* logged;
    } cases[] = {
        {"missing.plist", "not a readable particle file"},
        {"text.plist", "not a readable particle file"},
        {"nocount.plist", "no maxParticles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        m_log.clear();
        EXPECT_TRUE(truth("ParticleSystemQuad:create(folder .. '/" + std::string(c.file) + "') == nil"));
        EXPECT_TRUE(logged(c.logged));
    }
    EXPECT_NE(run("ParticleSystemQuad:create()"), "");
}

TEST_F(ParticleScriptTest, TheSampleSparkleFileBringsItsOwnTexture) {
    // The sample's content, beside this test in the source tree.
    const std::string source = __FILE__;
    const std::string root = source.substr(0, source.rfind("/tests/bindings/"));
    setGlobal("sparkleFile", root + "/sample/assets/particles/sparkle.plist");
    ASSERT_EQ(run("ps = ParticleSystemQuad:create(sparkleFile)"), "");
    ASSERT_EQ(text("tolua.type(ps)"), "ParticleSystemQuad");
    EXPECT_TRUE(m_log.empty()) << m_log.front();
    EXPECT_EQ(number("ps:getTexture():getPixelsWide()"), 16);
    EXPECT_FALSE(truth(std::string("rawequal(ps:getTexture(), TextureCache:getInstance():textureForKey('") +
                       engine::ParticleSystemQuad::kDefaultTextureKey + "'))"));
    EXPECT_TRUE(truth("ps:isBlendAdditive()"));
    EXPECT_GT(number("ps:getEmissionRate()"), 0);
    ASSERT_EQ(run("scene:addChild(ps)"), "");
    frames(10, 0.05f);
    EXPECT_GT(number("ps:getParticleCount()"), 0);
}

}  // namespace
}  // namespace testing
}  // namespace bindings
