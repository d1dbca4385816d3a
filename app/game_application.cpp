// GameApplication: crash handler installation, launch, and the lifecycle events.
#include "app/game_application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "app/app_settings.h"
#include "app/script_host.h"
#include "bridge/vesk_friends.h"
#include "engine/audio_engine.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/log.h"
#include "engine/script_engine.h"
#include "engine/texture_cache.h"
#include "patch_scene.h"
#include "patcher/vesk_patcher.h"
#include "render/character/vesk_character_system.h"
#include "render/image/texture_recovery.h"
#include "render/object/vesk_object_system.h"
#include "render/object/vesk_simple_object_system.h"
#include "script_watch.h"

using namespace engine;

namespace app {

unsigned long GameApplication::s_appStartTimestamp = 0;

namespace {

constexpr double kAnimationInterval = 1.0 / 30;
// Octal: full access for owner and group, none for others, before the process umask is applied.
constexpr mode_t kDumpFolderMode = 0770;

// A plain file in the way is replaced by the folder. A relative path (no writable path known yet) would
// land in whatever the current directory is, so none is made then.
void ensureDumpFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') return;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        ::unlink(path.c_str());
    }
    // Looks again because the unlink above may have changed what is there. Only the last path
    // component is created, so the parent folder has to exist already.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) ::mkdir(path.c_str(), kDumpFolderMode);
}

// The lifecycle globals are called only while a host exists, always through its protected call.
void callScriptGlobal(const char* name) {
    if (ScriptEngine* host = ScriptEngineManager::shared().currentEngine()) host->executeGlobalFunction(name);
}

void callScriptGlobal(const char* name, const std::string& argument) {
    // The cast gives null both when there is no engine and when the current one is not a
    // ScriptHost; the event is then dropped.
    ScriptHost* host = dynamic_cast<ScriptHost*>(ScriptEngineManager::shared().currentEngine());
    if (!host) return;
    lua_State* L = host->getLuaState();
    const int top = lua_gettop(L);
    // The error handler goes below the function and its argument. Starting from a top of 0, the
    // handler sits at 1, the global at 2 and the argument at 3; DoCall receives the argument count
    // and the original top.
    lua_pushcfunction(L, host->GetErrorHandler());
    lua_getglobal(L, name);
    // Pushed with its length, so a payload containing zero bytes reaches the script whole.
    lua_pushlstring(L, argument.data(), argument.size());
    host->DoCall(1, top);
}

// Frees what only the caches still hold.
void removeUnusedResources() {
    TextureCache::getInstance()->removeUnusedTextures();
    render::VeskCharacterSystem::sharedSystem()->removeUnusedParts();
    render::VeskObjectSystem::sharedSystem()->removeUnusedParts();
    render::VeskSimpleObjectSystem::getInstance()->removeUnusedParts();
}

}  // namespace

GameApplication::GameApplication() : m_dumpDescriptor(crash::CrashDumpUtils::GetDumpPath()) {
    m_crashHandler = std::make_unique<crash::ExceptionHandler>(m_dumpDescriptor, nullptr, crash::dumpCallback,
                                                               nullptr, true, -1);
    ensureDumpFolder(m_dumpDescriptor.directory());
    // Before the first texture load: a texture that exists but cannot be made frees memory and retries.
    render::installTextureRecovery();
    // The device-services Java side reports push messages through the bridge.
    bridge::SetRemoteNotificationHandler(
        [this](const std::string& payload) { applicationDidReceiveRemoteNotification(payload); });
}

namespace {

// Asks the patch run to stop, with the bounded wait of the GL thread; true when no patch thread is left.
bool stopPatchRun() {
    if (patcher::VeskPatcher::GetInstance()->StopPatchThread()) return true;
    log("[GameApplication] the patch thread has not stopped yet; the patcher is left to it");
    return false;
}

}  // namespace

GameApplication::~GameApplication() {
    ScriptWatch::Stop();
    bridge::SetRemoteNotificationHandler(nullptr);
    AudioEngine::getInstance()->end();
    // A patch thread still inside a disk call keeps the patcher: it must not be destroyed under it.
    if (stopPatchRun()) patcher::VeskPatcher::destroyInstance();
    m_crashHandler.reset();
}

void GameApplication::HandDownSettings() {
    const std::string routerUrl = AppSettings::routerUrl();
    crash::ReportSettings report;
    report.appRevision = kAppRevision;
    report.appStartTime = s_appStartTimestamp;
    report.routerUrl = routerUrl;
    report.luaStackTrace = &ScriptHost::GetStackTrace;
    crash::SetReportSettings(report);

    patcher::PatchRunSettings run;
    run.routerUrl = routerUrl;
    run.marketName = kMarketName;
    run.appRevision = kAppRevision;
    run.dumpPath = crash::CrashDumpUtils::GetDumpPath();
    run.sendCrashDumps = &crash::SendCrashDumps;
    run.refreshCrashReportInfo = &crash::UpdateLuaDumpReportDefaultInfo;
    run.beginBackgroundTask = &bridge::VeskBeginBackgroundTask;
    run.endBackgroundTask = &bridge::VeskEndBackgroundTask;
    patcher::VeskPatcher::GetInstance()->SetRunSettings(std::move(run));
}

bool GameApplication::initInstance() {
    s_appStartTimestamp = static_cast<unsigned long>(std::time(nullptr));
    HandDownSettings();
    return bridge::VeskFriendsInit(kPlatformGameId, kMarketName, kAppRevision);
}

bool GameApplication::applicationDidFinishLaunching() {
    Director* director = Director::getInstance();
    director->setOpenGLView(GLView::shared());
    director->setProjection2D();
    director->setDisplayMode(VeskDisplayMode_OnlyHD);
    director->setDisplayStats(false);
    director->setAnimationInterval(kAnimationInterval);
    // A native crash's report is written from facts prepared beforehand: they are kept current.
    director->addAfterSceneDrawnHook(&crash::RefreshReportFactsIfDue);
    PatchScene::ms_app = this;
    // Development: scripts from a folder, and a restart when they change.
    const std::string scriptsFolder = AppSettings::scriptsFolder();
    if (!scriptsFolder.empty()) log("scripts: from the folder %s first", scriptsFolder.c_str());
    ScriptWatch::StartIfAsked();
    PatchScene::Start(false);
    return true;
}

void GameApplication::applicationDidEnterBackground() {
    Director::getInstance()->stopAnimation();
    Director::getInstance()->pause();
    log("enter background");
    // Scripts are told before the caches are trimmed, so resources they let go of in the callback
    // can be freed in the same pass.
    callScriptGlobal("applicationDidEnterBackground");
    removeUnusedResources();
    AudioEngine::getInstance()->pauseBackgroundMusic();
}

void GameApplication::applicationWillEnterForeground() {
    Director::getInstance()->resume();
    Director::getInstance()->startAnimation();
    log("enter foreground");
    callScriptGlobal("applicationWillEnterForeground");
    AudioEngine::getInstance()->resumeBackgroundMusic();
}

void GameApplication::applicationDidReceiveMemoryWarning() {
    // Scripts are not told about this event; only the caches react.
    log("memory warning");
    removeUnusedResources();
}

void GameApplication::applicationReachabilityChanged() {
    log("reachability changed");
    callScriptGlobal("applicationReachabilityChanged");
}

void GameApplication::applicationDidRegisterForRemoteNotifications(const std::string&) {}

void GameApplication::applicationDidReceiveRemoteNotification(const std::string& payload) {
    log("received remote notification");
    callScriptGlobal("applicationDidReceiveRemoteNotification", payload);
}

void GameApplication::applicationDidActivate(const std::string& information) {
    log("app activated");
    callScriptGlobal("applicationDidActivate", information);
}

void GameApplication::applicationWillTerminate() {
    stopPatchRun();
    AudioEngine::getInstance()->end();
}

}  // namespace app
