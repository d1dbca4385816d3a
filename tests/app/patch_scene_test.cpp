// PatchScene: the patch-phase start, the per-frame poll and phase switch, the globals of each phase and
// the restart after a script error.
#include "app/patch_scene.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/app_settings.h"
#include "app/script_host.h"
#include "app/script_watch.h"
#include "app/shell_test_support.h"
#include "bindings/sdk_module.h"
#include "cipher/packet_cipher.h"
#include "engine/configuration.h"
#include "engine/director.h"
#include "engine/scheduler.h"
#include "patcher/patch_server_fixture.h"
#include "patcher/vesk_patcher.h"
#include "support/router_setting.h"

namespace app {
namespace {

using testing::currentEngine;
using testing::currentHost;
using testing::evaluate;
using testing::kErrorMessage;
using testing::kErrorTitle;

// Tests here put scripts in a package, enter a patch scene and judge the outcome by the current
// host's globals, the recorded message boxes, the log and the director's next scene.
class PatchSceneTest : public testing::ShellTest {
protected:
    // The scene director's next scene, when it is a patch scene other than `except`.
    static bool patchSceneIsNext(const PatchScene* except = nullptr) {
        // The cast gives null both for no next scene and for a scene of another type, so both
        // answer false. Passing the scene already entered as `except` makes sure a true answer
        // means a newly started one.
        auto* next = dynamic_cast<PatchScene*>(engine::Director::getInstance()->getNextScene());
        return next && next != except;
    }
};

// A switch shows in the globals: the package's two scripts give `phase` different values, and
// `polledWith` is written by the patch script alone.
TEST_F(PatchSceneTest, UpdateSwitchesToTheGamePhaseOnlyWhenItReturnsOne) {
    struct Case {
        const char* returned;
        bool switches;
    };
    // Numeric strings, even with spaces around the digit, count as the number 1, while `true` and
    // the number 2 do not. The empty entry makes Update return no value.
    const Case cases[] = {
        {"1", true},    {"1.0", true},  {"'1'", true},  {"' 1 '", true}, {"2", false},
        {"0", false},   {"nil", false}, {"true", false}, {"", false},    {"'one'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Update returns ") + c.returned);
        // The script keeps `dt` in a global before it returns, so a case that stays in the patch
        // phase can also prove that the frame time reached Update.
        usePackage({{"PatchScene", std::string("phase = 'patch'\nfunction Update(dt) polledWith = dt return ") +
                                       c.returned + " end"},
                    {"main", "phase = 'game'"}});
        // 0.25 has an exact binary form, so it passes from float to Lua number and prints as 0.25
        // without rounding noise.
        enterPatchScene()->update(0.25f);
        ASSERT_NE(currentHost(), nullptr);
        // The state is fetched after the update because a switch replaces the host; a pointer
        // taken earlier would belong to the old one.
        lua_State* L = currentHost()->getLuaState();
        if (c.switches) {
            // `polledWith` is nil although Update has just set it: the game script runs in a state
            // of its own and inherits no globals.
            EXPECT_EQ(evaluate(L, "phase, polledWith"), "string:game,nil");
        } else {
            EXPECT_EQ(evaluate(L, "phase, polledWith"), "string:patch,number:0.25");
        }
        // Results that are no number, such as nil or 'one', just mean "stay"; they are not
        // reported as script errors.
        EXPECT_TRUE(m_messageBoxes.shown().empty());
        exitPatchScenes();
    }
}

TEST_F(PatchSceneTest, TheGamePhaseIsPolledTooAndOneStartsAnotherGameHost) {
    // `mains` counts the runs of the script within one Lua state. Were the state reused, the
    // second start would leave 2 and `started` would still be true.
    usePackage({{"PatchScene", "function Update() return 1 end"},
                {"main", "mains = (mains or 0) + 1\nfunction Update() started = true return 1 end"}});
    PatchScene* scene = enterPatchScene();
    scene->update(0.1f);
    ASSERT_EQ(evaluate(currentHost()->getLuaState(), "mains, started"), "number:1,nil");
    // This poll reaches the game script's own Update, which sets `started` and returns 1, so the
    // host that ran it is replaced as well.
    scene->update(0.1f);
    // A fresh state: the game script ran again from the start.
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "mains, started"), "number:1,nil");
    // The values would also look right if the second start had quietly failed to find the script,
    // so the log is checked too.
    EXPECT_FALSE(m_log.contains("can not load script"));
}

// The table lists what a script may call in each phase. A global registered in the wrong phase
// fails here, whether it is missing or one too many.
TEST_F(PatchSceneTest, GlobalsDependOnThePhase) {
    struct Case {
        const char* name;
        const char* inPatchPhase;
        const char* inGamePhase;
    };
    const Case cases[] = {
        {"SwitchToPatchScene", "function", "function"},
        {"Patcher_GetVersionInfo", "function", "function"},
        {"UnzipFilesFromResource", "function", "function"},
        {"GetPatchProgress", "function", "nil"},
        {"Patcher_AcceptDownload", "function", "nil"},
        {"Patcher_CancelDownload", "function", "nil"},
        {"Patcher_GetMetadata", "nil", "function"},
        {"Patcher_GetDataVersion", "nil", "function"},
        {"PacketEncrypt", "nil", "function"},
        {"GetGLExtensions", "nil", "function"},
        {"Patcher_InvalidatePatch", "function", "function"},
        {"App", "table", "table"},
        {"SetScriptErrorMessage", "function", "function"},
        {"VeskSDK", "table", "table"},
        {"adbrix", "table", "table"},
        {"partytrack", "table", "table"},
    };
    // The patch phase comes first, so the host left after the loop is the game one, which the
    // check of PacketEncrypt below depends on.
    for (bool gamePhase : {false, true}) {
        ScriptHost* host = PatchScene::InitializeLuaEngine(gamePhase);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(currentEngine(), host) << "the new host is current";
        lua_State* L = host->getLuaState();
        for (const Case& c : cases) {
            // Lua's type() returns the word nil as a string for an unset global, so absent names
            // compare in the same "string:" form as present ones.
            EXPECT_EQ(evaluate(L, std::string("type(") + c.name + ")"),
                      std::string("string:") + (gamePhase ? c.inGamePhase : c.inPatchPhase))
                << c.name << (gamePhase ? " in the game phase" : " in the patch phase");
        }
        // The host and the SDK binding hold separate error handlers; both must lead to the same
        // one, or errors raised through the binding would not restart the game.
        EXPECT_EQ(host->GetErrorHandler(), &HandleScriptError);
        EXPECT_EQ(VeskSDK::LuaBinding::GetErrorHandler(), &HandleScriptError);
    }
    lua_State* L = currentHost()->getLuaState();
    lua_getglobal(L, "PacketEncrypt");
    // Comparing the function pointer proves which function is registered, where the table above
    // only proved that the global is some function.
    EXPECT_EQ(lua_tocfunction(L, -1), &PacketEncrypt_Lua);
    lua_pop(L, 1);
}

// The first host's table is marked and the second host must not show the mark. Asking for the type
// as well rules out a nil caused by a missing table.
TEST_F(PatchSceneTest, EachHostGetsItsOwnAppTable) {
    PatchScene::InitializeLuaEngine(false);
    ASSERT_EQ(currentHost()->executeString("App.kept = 1"), 0);
    PatchScene::InitializeLuaEngine(true);
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "type(App), App.kept"), "string:table,nil");
}

TEST_F(PatchSceneTest, PatchPhaseFunctionsGiveTheirResultShapes) {
    // The configuration is shared by the whole process, so the extensions set here last until they
    // are emptied at the end of the test.
    engine::Configuration::getInstance()->setExtensionsForTesting("GL_OES_framebuffer_object GL_EXT_test");
    PatchScene::InitializeLuaEngine(false);
    lua_State* L = currentHost()->getLuaState();
    patcher::VeskPatcher* patcher = patcher::VeskPatcher::GetInstance();
    patcher->Init({});
    patcher->Start();
    // The patch run has its own thread; waiting for it makes the progress read below a final
    // result instead of a passing state.
    patcher->WaitForPatchThread();
    struct Case {
        const char* expression;
        const char* results;
    };
    // No router is set: the run ends at once with an error result (result, progress, state, 0).
    const std::string progress = evaluate(L, "GetPatchProgress()");
    // rfind with position 0 is a prefix test: the first value returned must be a string.
    EXPECT_EQ(progress.rfind("string:", 0), 0u) << progress;
    EXPECT_NE(progress.find(",number:"), std::string::npos) << progress;
    // The text ",number:0" is nine characters long, so the last nine characters hold the fourth
    // value with its comma.
    EXPECT_EQ(progress.substr(progress.size() - 9), ",number:0") << progress;
    EXPECT_EQ(progress.find("string:ok,"), std::string::npos) << progress;
    const Case cases[] = {
        {"Patcher_GetVersionInfo()", ""},
        {"UnzipFilesFromResource('img/')", "number:0"},
        {"UnzipFilesFromResource('img/', true)", "number:0"},
        {"UnzipFilesFromResource(5)", ""},
        {"UnzipFilesFromResource()", ""},
        {"Patcher_AcceptDownload()", ""},
        {"Patcher_InvalidatePatch()", ""},
    };
    // An empty expected text means that the function returns no values at all, which differs from
    // returning nil. The calls run in table order and their effects are checked after the loop.
    for (const Case& c : cases) EXPECT_EQ(evaluate(L, c.expression), c.results) << c.expression;
    EXPECT_TRUE(m_log.contains("[C]AcceptDownload"));
    // Accepting is recorded as 1 and cancelling as 2, and the later call replaces the earlier
    // decision.
    EXPECT_EQ(patcher::VeskPatcher::GetInstance()->GetUserDecision(), 1);
    evaluate(L, "Patcher_CancelDownload()");
    EXPECT_TRUE(m_log.contains("[C]CancelDownload"));
    EXPECT_EQ(patcher::VeskPatcher::GetInstance()->GetUserDecision(), 2);
    // Patcher_InvalidatePatch in the table above left this marker file; the call itself returns
    // nothing that could be checked.
    EXPECT_TRUE(engine::testing::pathExists(m_folder.file("invalid_patch")));

    // The functions tested next exist in the game phase alone, so a game host is needed, and L
    // must be taken again from it.
    PatchScene::InitializeLuaEngine(true);
    L = currentHost()->getLuaState();
    const Case gameCases[] = {
        {"GetGLExtensions()", "string:GL_OES_framebuffer_object GL_EXT_test"},
        {"Patcher_GetDataVersion()", "string:"},
        {"Patcher_GetMetadata('img/a.png')", ""},
        {"Patcher_GetMetadata()", ""},
    };
    for (const Case& c : gameCases) EXPECT_EQ(evaluate(L, c.expression), c.results) << c.expression;
    engine::Configuration::getInstance()->setExtensionsForTesting("");
}

// A failure while the script loads must undo the whole start: no current engine, one message box,
// another patch scene queued and no poll left in the scheduler.
TEST_F(PatchSceneTest, APatchScriptThatFailsLeavesNoHostAndNothingScheduled) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> scripts;
    };
    // The second script defines Update before it fails, so the function was there to be polled
    // when the error struck; the first case finds no script at all.
    const Case cases[] = {
        {"missing script", {{"other", "x = 1"}}},
        {"error while running", {{"PatchScene", "function Update() polled = true end\nerror('broken patch script')"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usePackage(c.scripts);
        PatchScene* scene = enterPatchScene();
        EXPECT_EQ(currentEngine(), nullptr);
        ASSERT_EQ(m_messageBoxes.shown().size(), 1u);
        EXPECT_EQ(m_messageBoxes.shown()[0].first, kErrorMessage);
        EXPECT_EQ(m_messageBoxes.shown()[0].second, kErrorTitle);
        EXPECT_TRUE(patchSceneIsNext(scene)) << "the patch scene starts again";

        // A host that has Update: the failed scene must not poll it.
        PatchScene::InitializeLuaEngine(false);
        ASSERT_EQ(currentHost()->executeString("function Update() polled = true end"), 0);
        // The tick goes through the scheduler instead of calling the scene, because what is tested
        // is whether the failed scene was scheduled.
        engine::Director::getInstance()->getScheduler()->tick(0.1f);
        EXPECT_EQ(evaluate(currentHost()->getLuaState(), "polled"), "nil");
        m_messageBoxes.clear();
        exitPatchScenes();
    }
}

TEST_F(PatchSceneTest, TheSceneIsPolledByTheSchedulerOnceEntered) {
    // Returning 0 keeps the scene in the patch phase, so the counter lives on in the same state
    // and two ticks must give exactly 2.
    usePackage({{"PatchScene", "polls = 0\nfunction Update(dt) polls = polls + 1 return 0 end"}});
    enterPatchScene();
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    scheduler->tick(0.1f);
    scheduler->tick(0.1f);
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "polls"), "number:2");
}

// Without a watched scripts folder, errors are not held back: the same scene failing twice shows
// two boxes.
TEST_F(PatchSceneTest, AScriptErrorShowsTheMessageAndRestartsEachTime) {
    // No Update at all: every poll is an error.
    usePackage({{"PatchScene", "x = 1"}});
    PatchScene* scene = enterPatchScene();
    ASSERT_NE(currentHost(), nullptr);
    ASSERT_TRUE(m_messageBoxes.shown().empty());
    for (int frame = 1; frame <= 2; ++frame) {
        scene->update(0.1f);
        // The boxes are not cleared between frames, so their count equals the frame number: 1,
        // then 2.
        ASSERT_EQ(m_messageBoxes.shown().size(), static_cast<size_t>(frame));
        EXPECT_EQ(m_messageBoxes.shown().back().first, kErrorMessage);
        EXPECT_EQ(m_messageBoxes.shown().back().second, kErrorTitle);
        EXPECT_TRUE(patchSceneIsNext(scene));
    }
    // The scene and its host stay until the director changes scenes.
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "x"), "number:1");
    EXPECT_TRUE(m_log.contains("attempt to call a nil value")) << m_log.joined();
}

TEST_F(PatchSceneTest, AScriptThatNeverReturnsIsStoppedAndRestartsLikeAnyScriptError) {
    // Spins 3 s unless stopped, first while the script loads, then in an Update call.
    const std::string spin = "local t = os.clock() while os.clock() - t < 3 do end";
    // 100 ms is far below the 3 s spin, so a script that ends because it was stopped cannot be
    // mistaken for one that finished by itself.
    AppSettings::setScriptTimeLimitMs(100);
    // The destructor resets the settings even when an ASSERT leaves the test early, so the short
    // limit does not leak into later tests.
    struct Restore {
        ~Restore() { AppSettings::resetToEnvironment(); }
    } restore;
    for (const bool whileLoading : {true, false}) {
        SCOPED_TRACE(whileLoading ? "while the script loads" : "in Update");
        usePackage({{"PatchScene", whileLoading ? spin : "function Update() " + spin + " end"}});
        PatchScene* scene = enterPatchScene();
        // In the loading case the error has already been raised on entering the scene, so there is
        // no host to require and no Update to call.
        if (!whileLoading) {
            ASSERT_NE(currentHost(), nullptr);
            scene->update(0.1f);
        }
        ASSERT_EQ(m_messageBoxes.shown().size(), 1u);
        EXPECT_EQ(m_messageBoxes.shown()[0].first, kErrorMessage);
        EXPECT_TRUE(patchSceneIsNext(scene)) << "the patch scene starts again";
        EXPECT_TRUE(m_log.contains("script ran longer than 100 ms")) << m_log.joined();
        m_messageBoxes.clear();
        // The log is emptied along with the boxes; otherwise the first pass's time limit message
        // would satisfy the check in the second pass.
        m_log.clear();
        exitPatchScenes();
    }
}

TEST_F(PatchSceneTest, EachLoadedScriptIsLoggedWithWhereItCameFrom) {
    // The package holds version 1 of two scripts and an unnumbered third (a name the store does not
    // know); the patch folder holds version 2 of one, which is then the current one.
    usePackage({{"PatchScene__1", "require 'banner'\nrequire 'unlisted'\nfunction Update() return 0 end"},
                {"banner__1", "return 'packaged'"},
                {"unlisted", "return 'plain'"}});
    // The number after the double underscore is the version, so this file outranks the packaged
    // banner__1.
    const std::string patched = m_folder.file("patch/script/banner__2.lua");
    ASSERT_TRUE(engine::FileUtils::createDirectories(patched.substr(0, patched.rfind('/'))));
    engine::testing::writeFile(patched, "return 'patched'");
    patcher::VeskPatcher::GetInstance()->Init({});
    enterPatchScene();
    ASSERT_NE(currentHost(), nullptr) << m_log.joined();
    // require stores a module's return value in package.loaded, which shows which copy really ran,
    // independently of what the log claims.
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "package.loaded.banner"), "string:patched");
    std::vector<std::string> loaded;
    for (const std::string& line : m_log.lines()) {
        if (line.rfind("script: ", 0) == 0) loaded.push_back(line);
    }
    // The order matters: the requiring script is logged before the ones it requires. A script
    // without a number in its name is logged without a version.
    EXPECT_EQ(loaded, (std::vector<std::string>{"script: script/PatchScene.lua from package (version 1)",
                                                "script: script/banner.lua from patch (version 2)",
                                                "script: script/unlisted.lua from package"}));
}

TEST_F(PatchSceneTest, SwitchToPatchSceneStartsANewPatchScene) {
    // The patch script's first poll starts the game phase, and main asks for the patch scene while
    // it is still loading, so a single update covers both changes.
    usePackage({{"PatchScene", "function Update() return 1 end"}, {"main", "SwitchToPatchScene()"}});
    PatchScene* scene = enterPatchScene();
    // This is the starting point: without it, a scene queued before the update could pass for the
    // result of the script's call.
    EXPECT_FALSE(patchSceneIsNext(scene));
    scene->update(0.1f);
    EXPECT_TRUE(patchSceneIsNext(scene));
    EXPECT_TRUE(m_messageBoxes.shown().empty());
}

TEST_F(PatchSceneTest, StartRunsTheFirstSceneOrReplacesTheRunningOne) {
    engine::Director* director = engine::Director::getInstance();
    // No frame is drawn between the two starts, so the test reads the director's pending scene and
    // neither patch scene is entered.
    PatchScene::Start(false);
    auto* first = dynamic_cast<PatchScene*>(director->getNextScene());
    ASSERT_NE(first, nullptr);
    PatchScene::Start(true);
    auto* second = dynamic_cast<PatchScene*>(director->getNextScene());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
}

TEST_F(PatchSceneTest, ARestartDropsTheScenesTheScriptsPushed) {
    usePackage({{"PatchScene", "function Update() return 0 end"}});
    engine::Director* director = engine::Director::getInstance();
    director->runWithScene(engine::Scene::create());
    // A scene change takes effect when the next frame is drawn, so each change in this test is
    // followed by drawScene.
    director->drawScene(0);
    director->pushScene(engine::Scene::create());
    director->drawScene(0);
    // The depth counts the scenes waiting beneath the running one: after one push it is 1, and the
    // restart must bring it to 0.
    ASSERT_EQ(director->getSceneStackDepth(), 1u);
    PatchScene::Start(true);
    director->drawScene(0);
    EXPECT_NE(dynamic_cast<PatchScene*>(director->getRunningScene()), nullptr);
    EXPECT_EQ(director->getSceneStackDepth(), 0u);
}

TEST_F(PatchSceneTest, HandleScriptErrorIgnoresItsArgumentsAndReturnsNothing) {
    const int errorsBefore = engine::ScriptEngineManager::shared().scriptErrorCount();
    // A bare Lua state without any host shows that the handler needs nothing from the state it is
    // called with.
    lua_State* L = luaL_newstate();
    lua_pushstring(L, "message");
    EXPECT_EQ(HandleScriptError(L), 0);
    // The message stays on the stack: the handler neither pops its argument nor pushes a result.
    EXPECT_EQ(lua_gettop(L), 1);
    lua_close(L);
    EXPECT_EQ(engine::ScriptEngineManager::shared().scriptErrorCount(), errorsBefore + 1) << "it is counted";
    ASSERT_EQ(m_messageBoxes.shown().size(), 1u);
    EXPECT_EQ(m_messageBoxes.shown()[0], std::make_pair(std::string(kErrorMessage), std::string(kErrorTitle)));
    EXPECT_TRUE(patchSceneIsNext());
}

// A restart while the patch run waits for a router that takes the connection and never answers, and the
// application's end after it, hold the GL thread only briefly: the run is stopped, not waited for.
TEST_F(PatchSceneTest, ARestartAndTheApplicationsEndDoNotWaitForAHangingPatchRun) {
    using Clock = std::chrono::steady_clock;
    // The bound leaves room for a slow machine yet is short enough that waiting for the silent
    // router to time out would break it.
    constexpr auto kGlThreadBound = std::chrono::milliseconds(500);
    patcher::testing::SilentListener router;
    ASSERT_TRUE(router.ok());
    testing_support::useRouterUrl(router.url("/router/version.php"));
    usePackage({{"PatchScene", "function Update() return 0 end"}});
    GameApplication application;
    PatchScene::Start(false);
    enterPatchScene();
    // The pause gives the run's thread time to connect and block on the router, so that the
    // restart meets a hanging run and not one just beginning.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // SwitchToPatchScene, then the new scene's entry at the director's next scene change.
    auto started = Clock::now();
    PatchScene::SwitchToPatchScene(currentHost()->getLuaState());
    enterPatchScene();
    EXPECT_LT(Clock::now() - started, kGlThreadBound);
    // An empty result means a run is in progress: the new scene has started its own, and the
    // stopped run's result must not show through.
    EXPECT_EQ(patcher::VeskPatcher::GetInstance()->GetPatchProgress().result, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    started = Clock::now();
    application.applicationWillTerminate();
    EXPECT_LT(Clock::now() - started, kGlThreadBound);
    // Ending the application starts no further run, so here the cancelled result stays visible.
    EXPECT_EQ(patcher::VeskPatcher::GetInstance()->GetPatchProgress().result,
              patcher::VeskPatcher::kResultCancelled);
    AppSettings::resetToEnvironment();
}

TEST_F(PatchSceneTest, WithoutARouterThePatchScriptIsToldThereIsNoPatchServer) {
    testing_support::useRouterUrl("");
    // GetPatchProgress returns several values; assigning to one name keeps the first, the result
    // text.
    usePackage({{"PatchScene", "function Update() Result = GetPatchProgress() return 0 end"}});
    patcher::VeskPatcher::GetInstance()->Init({});
    PatchScene* scene = enterPatchScene();
    ASSERT_NE(currentHost(), nullptr);
    lua_State* L = currentHost()->getLuaState();
    // The run's thread answers at once; the bound only keeps a broken run from hanging the test.
    for (int frame = 0; frame < 1000 && evaluate(L, "Result") != "string:no patch server set"; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        scene->update(0.1f);
    }
    EXPECT_EQ(evaluate(L, "Result"), "string:no patch server set");
    EXPECT_TRUE(m_log.contains("[VeskPatcher] no patch server set: the game plays with the content it has"))
        << m_log.joined();
    EXPECT_FALSE(m_log.contains("malformed URL")) << m_log.joined();
    AppSettings::resetToEnvironment();
}

// Gives the message box its default text and title back (the game's own last for the process).
struct DefaultErrorMessage {
    // Calling the setter without arguments restores both defaults. Any Lua state will do, since
    // the text is kept for the process and not in a script's state; this one is made and closed
    // here.
    ~DefaultErrorMessage() {
        lua_State* L = luaL_newstate();
        lua_pushcfunction(L, PatchScene::SetScriptErrorMessage);
        lua_call(L, 0, 0);
        lua_close(L);
    }
};

TEST_F(PatchSceneTest, TheGameSetsTheMessageBoxOfAScriptErrorForTheProcess) {
    DefaultErrorMessage restore;
    struct Case {
        const char* call;  // in the patch phase, before an error
        std::pair<std::string, std::string> shown;
    };
    // The cases build on each other and must keep their order: the second expects the first one's
    // text, and the table argument expects 'Kept'. An argument left out or nil takes its default
    // rather than the previous value.
    const Case cases[] = {
        {"SetScriptErrorMessage('Something broke.', 'Oops')", {"Something broke.", "Oops"}},
        {"", {"Something broke.", "Oops"}},  // a restart keeps it
        {"SetScriptErrorMessage('Only the text')", {"Only the text", kErrorTitle}},
        {"SetScriptErrorMessage(nil, 'Only the title')", {kErrorMessage, "Only the title"}},
        {"SetScriptErrorMessage('Kept')", {"Kept", kErrorTitle}},
        // A bad argument is a script error of its own, shown with the message as it was.
        {"SetScriptErrorMessage({})", {"Kept", kErrorTitle}},
        {"SetScriptErrorMessage()", {kErrorMessage, kErrorTitle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        usePackage({{"PatchScene", std::string(c.call) + "\nfunction Update() error('failing') end"}});
        PatchScene* scene = enterPatchScene();
        // The bad argument already fails while the script loads and has shown its box by now; the
        // other cases load cleanly and need one poll for Update to fail.
        if (m_messageBoxes.shown().empty()) scene->update(0.1f);
        ASSERT_EQ(m_messageBoxes.shown().size(), 1u);
        EXPECT_EQ(m_messageBoxes.shown()[0], c.shown);
        m_messageBoxes.clear();
        exitPatchScenes();
    }
    EXPECT_TRUE(m_log.contains("bad argument #1 to 'SetScriptErrorMessage' (string expected, got table)"))
        << m_log.joined();
}

// A watched scripts folder: a script error is reported once and the restart waits for a saved change.
class ScriptWatchTest : public PatchSceneTest {
protected:
    // The settings only say that a watch is wanted. The test starts it itself, after writing the
    // scripts that are to count as unchanged.
    void SetUp() override {
        PatchSceneTest::SetUp();
        AppSettings::setScriptsFolder(m_scripts.path());
        AppSettings::setWatchScripts(true);
    }
    void TearDown() override {
        // The watch stops first, while its folder and settings still exist; the folder is a member
        // and goes after TearDown.
        ScriptWatch::Stop();
        AppSettings::resetToEnvironment();
        PatchSceneTest::TearDown();
    }
    // Polls until the watch has looked again (it looks at most every 250 ms); bounded.
    static void pollAfterTheInterval() {
        // The extra 50 ms put the Poll beyond the interval; one made too early would not look at
        // the folder, and a change would seem to be missed.
        std::this_thread::sleep_for(ScriptWatch::kPollInterval + std::chrono::milliseconds(50));
        ScriptWatch::Poll();
    }
    engine::testing::TempFolder m_scripts;
};

TEST_F(ScriptWatchTest, AScriptErrorWaitsForTheNextChangeToRestart) {
    // Update counts before it fails, so `polls` tells how often the script was called even though
    // no call completes.
    engine::testing::writeFile(m_scripts.file("PatchScene.lua"),
                               "polls = 0\nfunction Update() polls = polls + 1 error('failing') end");
    ScriptWatch::StartIfAsked();
    ASSERT_TRUE(ScriptWatch::Running());
    PatchScene* scene = enterPatchScene();
    ASSERT_NE(currentHost(), nullptr) << m_log.joined();
    scene->update(0.1f);
    ASSERT_EQ(m_messageBoxes.shown().size(), 1u);
    // This state is what separates a watched folder from the plain case: the error is shown, but
    // the restart is held back.
    EXPECT_TRUE(PatchScene::WaitingForChangedScripts());
    EXPECT_FALSE(patchSceneIsNext(scene)) << "no restart before a change";
    EXPECT_TRUE(m_log.contains("script error: the game restarts when the scripts change")) << m_log.joined();

    // The failed scripts are not polled again, and another error of theirs is logged, not reported.
    scene->update(0.1f);
    // The count is still 1 after two updates, so the second one did not reach the script.
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "polls"), "number:1");
    m_log.clear();
    lua_State* L = currentHost()->getLuaState();
    // While the restart is held back, the handler takes the text for the log from the stack. It
    // leaves the value there, hence the pop after the call.
    lua_pushstring(L, "another error");
    HandleScriptError(L);
    lua_pop(L, 1);
    EXPECT_EQ(m_messageBoxes.shown().size(), 1u);
    EXPECT_TRUE(m_log.contains("[LUA ERROR] another error")) << m_log.joined();

    // A look at the unchanged folder must not restart anything; otherwise the interval alone could
    // explain the restart that follows.
    pollAfterTheInterval();
    EXPECT_FALSE(patchSceneIsNext(scene)) << "nothing changed yet";
    // The new text differs in length from the old one, so the change is seen even if both files
    // carry the same time.
    engine::testing::writeFile(m_scripts.file("PatchScene.lua"), "function Update() return 0 end");
    pollAfterTheInterval();
    EXPECT_TRUE(m_log.contains("scripts changed: restarting")) << m_log.joined();
    EXPECT_TRUE(patchSceneIsNext(scene));
    // The old scene stays unpolled until the new one enters with the new scripts.
    scene->update(0.1f);
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "polls"), "number:1");
    enterPatchScene();
    EXPECT_FALSE(PatchScene::WaitingForChangedScripts());
    ASSERT_NE(currentHost(), nullptr);
    // The new script does not define `polls`, so nil proves both a fresh state and the new text.
    EXPECT_EQ(evaluate(currentHost()->getLuaState(), "polls"), "nil") << "the new script runs";
    EXPECT_EQ(m_messageBoxes.shown().size(), 1u) << "a restart for new scripts shows nothing";
}

TEST(ScriptFolderSnapshotTest, SeesScriptsSizesTimesAndScriptsThatComeOrGoButNotEditorsFiles) {
    namespace fs = std::filesystem;
    engine::testing::TempFolder folder;
    const fs::path root = folder.path();
    engine::testing::writeFile(folder.file("main.lua"), "x = 1");
    // The snapshot is taken with main.lua already in place, so the first step, which does nothing,
    // must report no change.
    ScriptFolderSnapshot snapshot(folder.path());
    struct Step {
        const char* change;
        std::function<void()> make;
        bool seen;
    };
    const auto rewrite = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before the snapshot looks at it.
        std::ofstream(root / name, std::ios::binary | std::ios::trunc) << text;
    };
    // The steps share one folder and one snapshot, so each builds on those before it. The last one
    // shows that a change is reported once and then becomes the new basis for comparison.
    const Step steps[] = {
        {"nothing", [] {}, false},
        {"a longer file", [&] { rewrite("main.lua", "x = 12"); }, true},
        {"the same size, a later time",
         [&] {
             // "x = 13" has six characters like the "x = 12" before it, so the size gives nothing
             // away. Moving the time on by 5 s makes it differ even where file times are coarse.
             rewrite("main.lua", "x = 13");
             fs::last_write_time(root / "main.lua", fs::last_write_time(root / "main.lua") + std::chrono::seconds(5));
         },
         true},
        {"an empty folder", [&] { fs::create_directories(root / "game"); }, false},
        {"a new file in a folder", [&] { rewrite("game/rules.lua", "return {}"); }, true},
        {"a file removed", [&] { fs::remove(root / "game/rules.lua"); }, true},
        {"an editor's temporary and swap files",
         [&] {
             // None of these names ends in a script's extension; two contain ".lua" further in,
             // which must not be enough to count.
             rewrite("sedAb12Cd", "x = 14");
             rewrite(".main.lua.swp", "swap");
             rewrite("4913", "");
             rewrite("#main.lua#", "x");
             fs::create_directories(root / ".git");
             rewrite(".git/index", "tree");
         },
         false},
        {"a precompiled script", [&] { rewrite("game/rules.luac", "\x1bLua"); }, true},
        {"nothing again", [] {}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        // changed() is asked once a step, because the question itself moves the snapshot on; a
        // second call would answer false.
        EXPECT_EQ(snapshot.changed(), step.seen);
    }
}

}  // namespace
}  // namespace app
