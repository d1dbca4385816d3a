// LazySprite and WebSprite from Lua: the names, the factories and their nil results, the wait time, and a
// lazy and a web sprite (from the test server) in a running scene taking their images.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "patcher/patch_server_fixture.h"
#include "script_test_fixture.h"
#include "widgets/web_sprite.h"

namespace bindings {
namespace testing {
namespace {

using namespace engine::testing;

// Each test gets two temporary folders: m_data becomes the engine's writable path and m_served is
// what the local server hands out. Scripts reach the picture through the Lua globals file and url,
// and find scene already running.
class DeferredSpritesScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        engine::FileUtils* files = engine::FileUtils::getInstance();
        // FileUtils is shared by the whole process, so the old path is kept here and put back in
        // TearDown.
        m_savedWritable = files->getWritablePath();
        files->setWritablePath(m_data.path());
        ASSERT_TRUE(engine::FileUtils::createDirectories(m_data.file("webcache")));
        // The picture is 16 x 8, so its size differs from the 1 x 1 placeholder and a swapped
        // width and height would show.
        Owned<engine::Image> image(makeImage(quadrantPicture(16, 8), false));
        ASSERT_TRUE(image->saveToFile(m_served.file("photo.png")));
        m_server = std::make_unique<patcher::testing::PatchServer>(m_served.path());
        ASSERT_TRUE(m_server->ok());
        setGlobal("file", m_served.file("photo.png"));
        setGlobal("url", m_server->url("/photo.png"));
        ASSERT_EQ(run("scene = Scene:create()\n"
                      "Director:getInstance():runWithScene(scene)"),
                  "");
        frame(0);
    }
    void TearDown() override {
        ScriptTest::TearDown();
        // Textures outlive the fixture in the shared cache; dropping them makes the next test load
        // its pictures afresh.
        engine::TextureCache::getInstance()->removeAllTextures();
        engine::FileUtils::getInstance()->setWritablePath(m_savedWritable);
    }

    void setGlobal(const char* name, const std::string& value) {
        lua_pushstring(L, value.c_str());
        lua_setglobal(L, name);
    }

    // Frames (with real time between them for the server) until the expression is true; bounded.
    bool framesUntil(const std::string& expression) {
        // With at least 1 ms of sleep a round, a condition that stays false fails after 8 seconds
        // or more instead of hanging.
        for (int i = 0; i < 8000; ++i) {
            if (truth(expression)) return true;
            frame(0.1f);
            engine::AutoreleasePool::shared().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more look, because the last round's frame ran after that round's check.
        return truth(expression);
    }

    TempFolder m_data;
    TempFolder m_served;
    std::string m_savedWritable;
    // Declared last and so destroyed first, while the folder it serves still exists.
    std::unique_ptr<patcher::testing::PatchServer> m_server;
};

TEST_F(DeferredSpritesScriptTest, TheNamesAreFunctions) {
    for (const char* name : {"LazySprite.lazySpriteWithFile", "LazySprite.setPosition", "LazySprite.setTexture",
                             "WebSprite.webSpriteWithURL", "WebSprite.setTimeWait", "WebSprite.lazySpriteWithFile",
                             "WebSprite.setFlipX"}) {
        EXPECT_EQ(text("type(" + std::string(name) + ")"), "function") << name;
    }
}

TEST_F(DeferredSpritesScriptTest, ALazySpriteShowsItsFileOnceDrawnInTheScene) {
    ASSERT_EQ(run("lazy = LazySprite:lazySpriteWithFile(file)"), "");
    EXPECT_EQ(text("tolua.type(lazy)"), "LazySprite");
    // Nothing loaded yet: the 1 x 1 transparent picture.
    EXPECT_EQ(number("lazy:getContentSize().width"), 1);
    ASSERT_EQ(run("scene:addChild(lazy)"), "");
    // The size is polled because the file is loaded by later frames, not by addChild itself.
    ASSERT_TRUE(framesUntil("lazy:getContentSize().width == 16"));
    EXPECT_EQ(number("lazy:getContentSize().height"), 8);
}

TEST_F(DeferredSpritesScriptTest, AWebSpriteDownloadsItsImageAfterItsWaitTime) {
    ASSERT_EQ(run("web = WebSprite:webSpriteWithURL(url, 'webcache/', 3600)\n"
                  "web:setTimeWait(-1)"),
              "");
    EXPECT_EQ(text("tolua.type(web)"), "WebSprite");
    // The wait time is read from the C++ object behind the Lua value.
    auto* sprite = object<widgets::WebSprite>("web");
    ASSERT_NE(sprite, nullptr);
    // A negative wait is clamped: -1 becomes 0.
    EXPECT_EQ(sprite->getTimeWait(), 0);
    ASSERT_EQ(run("web:setTimeWait(0.5)"), "");
    EXPECT_EQ(sprite->getTimeWait(), 0.5f);
    ASSERT_EQ(run("scene:addChild(web)"), "");
    ASSERT_TRUE(framesUntil("web:getContentSize().width == 16"));
    // The download is kept byte for byte under a name derived from its URL, inside the folder
    // given to the factory.
    EXPECT_EQ(readFile(m_data.file("webcache/" + widgets::WebSprite::cacheFileName(m_server->url("/photo.png")))),
              readFile(m_served.file("photo.png")));
}

TEST_F(DeferredSpritesScriptTest, FactoriesThatRefuseGiveNil) {
    EXPECT_EQ(text("tolua.type(WebSprite:webSpriteWithURL('ftp://127.0.0.1/x.png', 'webcache/', 0))"), "nil");
    // The URL is a good one here, so the refusal comes from the cache folder, which climbs out of
    // the writable path.
    EXPECT_EQ(text("tolua.type(WebSprite:webSpriteWithURL(url, '../', 0))"), "nil");
    EXPECT_TRUE(logged("WebSprite: refused"));
}

}  // namespace
}  // namespace testing
}  // namespace bindings
