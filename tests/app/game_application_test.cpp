// GameApplication: crash handler installation, instance initialisation, launch and the lifecycle events
// with and without a script engine host.
#include "app/game_application.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/patch_scene.h"
#include "app/shell_test_support.h"
#include "bridge/vesk_friends.h"
#include "engine/audio_engine.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/texture_cache.h"

namespace app {
namespace {

using testing::currentHost;
using testing::evaluate;

// Fires GameApplication's handlers directly and reads the outcome from the recorded log lines,
// message boxes and audio calls, the Director's state and a Lua table filled by recording globals.
// The Director, the audio engine and the texture cache are shared by the whole process, so tests
// clear a record before the step they measure. The one test that needs a successful first
// initialisation of the bridge runs it in a child process, because the fixture has already used up
// that chance in this one.
class GameApplicationTest : public testing::ShellTest {
protected:
    // The background event leaves the Director paused and stopped, and the Director outlives the
    // test, so it is set going again before the base fixture cleans up.
    void TearDown() override {
        engine::Director::getInstance()->resume();
        engine::Director::getInstance()->startAnimation();
        ShellTest::TearDown();
    }

    // Compares whole lines, so a message with extra text around it does not count.
    bool logged(const std::string& line) const {
        const auto& lines = m_log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // A host whose lifecycle globals note each call, with its arguments, in the global `calls`.
    static void installRecordingHost() {
        // Called afresh for each case with a host; the script starts with an empty `calls`, so
        // calls of an earlier case are not counted again.
        PatchScene::InitializeLuaEngine(false);
        ASSERT_EQ(currentHost()->executeString(R"lua(
            calls = {}
            local function recorder(name)
                return function(...) calls[#calls + 1] = name .. "(" .. table.concat({...}, ",") .. ")" end
            end
            for _, name in ipairs({"applicationDidEnterBackground", "applicationWillEnterForeground",
                                   "applicationReachabilityChanged", "applicationDidReceiveRemoteNotification",
                                   "applicationDidActivate"}) do
                _G[name] = recorder(name)
            end)lua"),
                  0);
    }
};

TEST_F(GameApplicationTest, LifecycleEventsReachTheEngineTheCachesAndLua) {
    // Quotes and a line break would spoil a call built by pasting the text into Lua source, so
    // finding them unchanged in `calls` shows that the text arrives intact.
    const std::string payload = "say \"hi\"\nand 'bye'";
    struct Case {
        const char* name;
        std::function<void(GameApplication&)> fire;
        const char* logLine;  // nullptr: none
        // Compared for equality, so an empty list means that the event must make no audio call.
        std::vector<std::string> audio;
        std::string luaCall;  // empty: no Lua call
    };
    const Case cases[] = {
        {"background", [](GameApplication& a) { a.applicationDidEnterBackground(); }, "enter background",
         {"pauseBackgroundMusic"}, "applicationDidEnterBackground()"},
        {"foreground", [](GameApplication& a) { a.applicationWillEnterForeground(); }, "enter foreground",
         {"resumeBackgroundMusic"}, "applicationWillEnterForeground()"},
        {"memory warning", [](GameApplication& a) { a.applicationDidReceiveMemoryWarning(); }, "memory warning", {},
         ""},
        {"reachability", [](GameApplication& a) { a.applicationReachabilityChanged(); }, "reachability changed", {},
         "applicationReachabilityChanged()"},
        {"remote notification",
         [payload](GameApplication& a) { a.applicationDidReceiveRemoteNotification(payload); },
         "received remote notification", {}, "applicationDidReceiveRemoteNotification(" + payload + ")"},
        {"activated", [](GameApplication& a) { a.applicationDidActivate("from a link"); }, "app activated", {},
         "applicationDidActivate(from a link)"},
        {"registered", [](GameApplication& a) { a.applicationDidRegisterForRemoteNotifications("token"); }, nullptr,
         {}, ""},
        {"will terminate", [](GameApplication& a) { a.applicationWillTerminate(); }, nullptr, {"end"}, ""},
    };
    GameApplication application;
    // The pass without a host has to come first, since nothing in the loop removes a host once
    // installRecordingHost has made one.
    for (bool withHost : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withHost ? " with a host" : " without a host"));
            if (withHost) installRecordingHost();
            // Cleared after the host is installed, so that lines logged while the engine starts do
            // not fail the cases that expect an empty log.
            m_log.clear();
            engine::AudioEngine::getInstance()->clearRecordedCalls();
            c.fire(application);
            if (c.logLine) {
                EXPECT_TRUE(logged(c.logLine)) << m_log.joined();
            } else {
                EXPECT_TRUE(m_log.lines().empty()) << m_log.joined();
            }
            EXPECT_EQ(engine::AudioEngine::getInstance()->recordedCalls(), c.audio);
            if (withHost) {
                // evaluate puts the type before the value, as in
                // "string:applicationDidEnterBackground()". Joining an empty table gives an empty
                // text, so a case without a Lua call expects just "string:". A handler called
                // twice would show up as two entries parted by "|".
                EXPECT_EQ(evaluate(currentHost()->getLuaState(), "table.concat(calls, '|')"), "string:" + c.luaCall);
            }
            EXPECT_TRUE(m_messageBoxes.shown().empty());
        }
    }
}

TEST_F(GameApplicationTest, BackgroundStopsTheDirectorAndForegroundStartsIt) {
    GameApplication application;
    engine::Director* director = engine::Director::getInstance();
    application.applicationDidEnterBackground();
    // Animating and paused are checked separately, because the background event has to change both
    // and the foreground event has to undo both.
    EXPECT_FALSE(director->isAnimating());
    EXPECT_TRUE(director->isPaused());
    application.applicationWillEnterForeground();
    EXPECT_TRUE(director->isAnimating());
    EXPECT_FALSE(director->isPaused());
}

TEST_F(GameApplicationTest, BackgroundAndMemoryWarningFreeTexturesNothingHolds) {
    engine::GLView* view = engine::GLView::shared();
    ASSERT_TRUE(view->initContext(8, 8));
    const unsigned char pixels[4 * 4 * 4] = {};
    GameApplication application;
    for (const std::function<void()>& fire : std::vector<std::function<void()>>{
             [&] { application.applicationDidEnterBackground(); },
             [&] { application.applicationDidReceiveMemoryWarning(); }}) {
        engine::TextureCache* cache = engine::TextureCache::getInstance();
        // Starts from an empty cache, so the count of 1 below can only be the texture added here.
        cache->removeAllTextures();
        auto* image = new engine::Image();
        ASSERT_TRUE(image->initWithRawData(pixels, 4, 4));
        ASSERT_NE(cache->addImage(image, "unused"), nullptr);
        // Gives up the test's own reference to the image. The texture from addImage was never
        // retained either, so the test holds nothing that could keep it alive when the event
        // fires.
        image->release();
        ASSERT_EQ(cache->textureCount(), 1u);
        fire();
        EXPECT_EQ(cache->textureCount(), 0u);
    }
    view->destroyContext();
}

TEST_F(GameApplicationTest, AnErrorInALifecycleCallRestartsAtThePatchScene) {
    GameApplication application;
    PatchScene::InitializeLuaEngine(false);
    // Replaces the global that the handler calls with one that raises an error, whose text is then
    // looked for in the log.
    ASSERT_EQ(currentHost()->executeString("function applicationDidEnterBackground() error('paused badly') end"),
              0);
    application.applicationDidEnterBackground();
    ASSERT_EQ(m_messageBoxes.shown().size(), 1u);
    EXPECT_EQ(m_messageBoxes.shown()[0].first, testing::kErrorMessage);
    EXPECT_EQ(m_messageBoxes.shown()[0].second, testing::kErrorTitle);
    // dynamic_cast gives null both for a missing scene and for one of another type, so this one
    // check covers both.
    EXPECT_NE(dynamic_cast<PatchScene*>(engine::Director::getInstance()->getNextScene()), nullptr);
    EXPECT_TRUE(m_log.contains("paused badly"));
    // The rest of the handler still ran.
    EXPECT_TRUE(engine::Director::getInstance()->isPaused());
}

TEST_F(GameApplicationTest, TheDumpFolderIsMadeWithMode0770) {
    struct Case {
        const char* name;
        // Runs before the application is constructed and sets up what its constructor finds at the
        // dump path.
        std::function<void(const std::string& path)> prepare;
        mode_t expectedMode;
        bool keepsContent;
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&) {}, 0770, false},
        {"a plain file in the way", [](const std::string& path) { engine::testing::writeFile(path, "not a folder"); },
         0770, false},
        {"a folder already",
         [](const std::string& path) {
             // 0700 differs from the 0770 used for a new folder, so the result tells whether an
             // existing folder kept its mode.
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             engine::testing::writeFile(path + "/old.dmp", "dump");
         },
         0700, true},
    };
    // The folder's mode is asked for exactly; the process's mask would take bits away.
    struct NoMask {
        // umask returns the mask it replaces, which the destructor puts back even when an ASSERT
        // leaves the test early. With a mask of 022, for instance, a folder asked for with 0770
        // would end up as 0750.
        mode_t previous = ::umask(0);
        ~NoMask() { ::umask(previous); }
    } noMask;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::testing::TempFolder writable;
        // Must come before the application is constructed below, because the constructor makes the
        // folder under the writable path.
        engine::FileUtils::getInstance()->setWritablePath(writable.path());
        const std::string dumps = writable.file("dumps");
        c.prepare(dumps);
        GameApplication application;
        struct stat info;
        ASSERT_EQ(::stat(dumps.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // 07777 removes the file type from st_mode but keeps the set-id and sticky bits, so an
        // unexpected one of those fails the comparison too.
        EXPECT_EQ(info.st_mode & 07777, c.expectedMode);
        // Only the third case writes old.dmp, so it proves that an existing folder was not emptied
        // or made anew.
        EXPECT_EQ(engine::testing::pathExists(dumps + "/old.dmp"), c.keepsContent);
    }
}

TEST_F(GameApplicationTest, InstanceInitialisationStopsTheRunWhenTheBridgeIsInitialisedAlready) {
    // The fixture initialised the bridge, as a first application would have.
    GameApplication application;
    // The clock counts whole seconds, so the start time is checked against a range from before to
    // after the run instead of one exact value.
    const unsigned long before = static_cast<unsigned long>(std::time(nullptr));
    EXPECT_EQ(application.run(), 1);
    EXPECT_GE(GameApplication::s_appStartTimestamp, before);
    EXPECT_LE(GameApplication::s_appStartTimestamp, static_cast<unsigned long>(std::time(nullptr)));
    EXPECT_EQ(engine::Director::getInstance()->getNextScene(), nullptr) << "nothing launched";
    // A successful launch sets ms_app to the application, so null confirms that the run stopped
    // before that step.
    EXPECT_EQ(PatchScene::ms_app, nullptr);
}

// A plain TEST, because ShellTest would initialise the bridge first. The threadsafe style starts
// the test program again for the child, which therefore has none of the bridge state left by
// earlier tests in this process.
TEST(GameApplicationFirstStartTest, OnlyTheFirstInstanceInitialisationSucceeds) {
    // The bridge's identity lives for the process: a fresh one is needed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations inside the child would not reach the parent, so the result travels as the exit
    // code: 0 only if the first call succeeded, the second failed and both texts were stored.
    EXPECT_EXIT(
        {
            engine::testing::TempFolder writable;
            engine::FileUtils::getInstance()->setWritablePath(writable.path());
            GameApplication application;
            const bool first = application.initInstance();
            const bool second = application.initInstance();
            const bool stored = std::string(bridge::VeskGetMarketName()) == "GOOG" &&
                                std::string(bridge::VeskGetAppRevision()) == "2326";
            std::exit(first && !second && stored ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(bridge::VeskFriendsInit(0, "GOOG", "2326")) << "0 is no game id";
}

TEST_F(GameApplicationTest, LaunchConfiguresTheDirectorAndRunsThePatchScene) {
    engine::Director* director = engine::Director::getInstance();
    director->setAnimationInterval(1.0 / 60);
    director->setDisplayStats(true);
    GameApplication application;
    EXPECT_TRUE(application.applicationDidFinishLaunching());
    EXPECT_EQ(director->getOpenGLView(), engine::GLView::shared());
    EXPECT_DOUBLE_EQ(director->getAnimationInterval(), 1.0 / 30);
    EXPECT_FALSE(director->isDisplayStats());
    EXPECT_EQ(director->getDisplayMode(), engine::VeskDisplayMode_OnlyHD);
    EXPECT_FLOAT_EQ(director->getInternalContentScaleFactor(), 2);
    EXPECT_EQ(PatchScene::ms_app, &application);
    EXPECT_NE(dynamic_cast<PatchScene*>(director->getNextScene()), nullptr);
    director->setOpenGLView(nullptr);
}

TEST_F(GameApplicationTest, TheDestructorEndsTheAudioEngine) {
    // Held by pointer so that the destructor runs at a chosen moment, between clearing the record
    // and reading it.
    auto application = std::make_unique<GameApplication>();
    engine::AudioEngine::getInstance()->clearRecordedCalls();
    application.reset();
    EXPECT_EQ(engine::AudioEngine::getInstance()->recordedCalls(), std::vector<std::string>{"end"});
}

}  // namespace
}  // namespace app
