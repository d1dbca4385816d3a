// PatchScene: patch start, the two script phases and their globals, and the script error handler.
#include "patch_scene.h"

#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/game_application.h"
#include "app/script_host.h"
#include "bindings/sdk_module.h"
#include "bindings/device_services.h"
#include "bridge/ad_tracking.h"
#include "cipher/packet_cipher.h"
#include "crash/crash_capture.h"
#include "engine/configuration.h"
#include "engine/director.h"
#include "engine/log.h"
#include "engine/message_box.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "patcher/vesk_patcher.h"
#include "script_watch.h"
#include "widgets/dialog_helper.h"

using namespace engine;
using patcher::VeskPatcher;

namespace app {

GameApplication* PatchScene::ms_app = nullptr;

namespace {

enum class Phase { Patch, Game, Both };

struct ScriptGlobal {
    const char* name;
    Phase phase;
    lua_CFunction function;  // nullptr: a new empty table, for the scripts' own use
};

// In registration order.
const ScriptGlobal kScriptGlobals[] = {
    {"SwitchToPatchScene", Phase::Both, PatchScene::SwitchToPatchScene},
    {"Patcher_GetVersionInfo", Phase::Both, PatchScene::GetVersionInfo},
    {"UnzipFilesFromResource", Phase::Both, PatchScene::UnzipFilesFromResource},
    {"GetPatchProgress", Phase::Patch, PatchScene::GetPatchProgress},
    {"Patcher_AcceptDownload", Phase::Patch, PatchScene::AcceptDownload},
    {"Patcher_CancelDownload", Phase::Patch, PatchScene::CancelDownload},
    {"Patcher_GetMetadata", Phase::Game, PatchScene::GetMetadata},
    {"Patcher_GetDataVersion", Phase::Game, PatchScene::GetDataVersion},
    {"PacketEncrypt", Phase::Game, PacketEncrypt_Lua},
    {"GetGLExtensions", Phase::Game, PatchScene::GetGLExtensions},
    {"Patcher_InvalidatePatch", Phase::Both, PatchScene::InvalidatePatch},
    {"App", Phase::Both, nullptr},
    {"SetScriptErrorMessage", Phase::Both, PatchScene::SetScriptErrorMessage},
};

// The game's own message box after a script error (SetScriptErrorMessage), for the process; empty: the
// default. GL thread only, like every script call.
struct ErrorMessage {
    std::optional<std::string> text;
    std::optional<std::string> title;
};

ErrorMessage& errorMessage() {
    static ErrorMessage message;
    return message;
}

// Set by a script error while the scripts folder is watched: the restart waits for the next change.
bool g_waitingForChangedScripts = false;

// Runs a module opener on L, leaving the stack as it was.
void openModule(lua_State* L, lua_CFunction opener) {
    const int top = lua_gettop(L);
    opener(L);
    lua_settop(L, top);
}

void pushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

ScriptHost* currentHost() { return dynamic_cast<ScriptHost*>(ScriptEngineManager::shared().currentEngine()); }

// Runs a require string on the new host; when it fails the host goes (the error handler has already
// scheduled a new patch scene).
bool requireScript(ScriptHost* host, const char* code) {
    if (host && host->executeString(code) == 0) return true;
    ScriptEngineManager::shared().removeScriptEngine();
    return false;
}

}  // namespace

void PatchScene::Start(bool replace) {
    VeskPatcher* patcher = VeskPatcher::GetInstance();
    // A restart (script error, SwitchToPatchScene) can come while the last patch run is under way: it is
    // asked to stop now, and the new scene's start waits for it only briefly (the run hands the store
    // over otherwise), so the GL thread never stalls behind a download.
    patcher->RequestStop();
    GameApplication::HandDownSettings();
    patcher->Init({});
    PatchScene* scene = createAutoreleased<PatchScene>();
    if (!scene) return;
    Director* director = Director::getInstance();
    if (replace) {
        // A restart: scenes the scripts pushed belong to the scripts being replaced.
        director->replaceAllScenes(scene);
    } else {
        director->runWithScene(scene);
    }
}

void PatchScene::onEnter() {
    // New scripts: a failure of the last ones waits no more.
    g_waitingForChangedScripts = false;
    widgets::DialogHelper::cleanUp();
    Scene::onEnter();
    VeskPatcher* patcher = VeskPatcher::GetInstance();
    // Frames on a fixed time come back to back, far faster than downloads: without lock-step a run of N
    // frames would show however much of the patch run happened to be done.
    patcher->SetLockStep(Director::getInstance()->getFixedDeltaTime() > 0);
    patcher->Start();
    ScriptHost* host = InitializeLuaEngine(false);
    if (!requireScript(host, "require 'PatchScene'")) return;
    scheduleUpdate();
}

void PatchScene::onExit() {
    // No frame of this scene will show the run's changes any more.
    VeskPatcher::GetInstance()->SetLockStep(false);
    Scene::onExit();
}

void PatchScene::update(float dt) {
    ScriptHost* host = currentHost();
    if (!host) return;
    VeskPatcher::GetInstance()->StepProgress();
    // The scripts failed and are watched: they are not called again until they change.
    if (g_waitingForChangedScripts) return;
    lua_State* L = host->getLuaState();
    const int top = lua_gettop(L);
    lua_pushcfunction(L, host->GetErrorHandler());
    lua_getglobal(L, "Update");
    lua_pushnumber(L, dt);
    // A failed call, nothing returned or a non-number all read as 0.
    if (host->DoCall(1, top) != 1) return;
    requireScript(InitializeLuaEngine(true), "require 'main'");
}

ScriptHost* PatchScene::InitializeLuaEngine(bool gamePhase) {
    ScriptHost* host = ScriptHost::create();
    if (!host) {
        log("cannot create a script engine host");
        return nullptr;
    }
    host->SetErrorHandler(HandleScriptError);
    VeskSDK::LuaBinding::SetErrorHandler(HandleScriptError);
    ScriptEngineManager::shared().setScriptEngine(host);
    if (gamePhase && AppSettings::scriptDebuggerEnabled()) {
        host->WaitForDebugger(false, AppSettings::scriptDebuggerPort());
    }

    lua_State* L = host->getLuaState();
    if (ms_app) ms_app->VeskFriendsLuaInit(L, HandleScriptError);
    openModule(L, luaopen_veskpublishsdk);
    openModule(L, bridge::luaopen_adbrix);
    openModule(L, bridge::luaopen_partytrack);
    const Phase phase = gamePhase ? Phase::Game : Phase::Patch;
    for (const ScriptGlobal& global : kScriptGlobals) {
        if (global.phase != Phase::Both && global.phase != phase) continue;
        if (global.function) {
            lua_pushcfunction(L, global.function);
        } else {
            lua_newtable(L);
        }
        lua_setglobal(L, global.name);
    }
    return host;
}

int HandleScriptError(lua_State* L) {
    ScriptEngineManager::shared().countScriptError();
    if (g_waitingForChangedScripts) {
        // Reported already: until the next save the same broken scripts are only logged.
        const int top = lua_gettop(L);
        ScriptHost::GetStackTrace(L);
        if (lua_gettop(L) > top) log("[LUA ERROR] %s", lua_tostring(L, -1));
        lua_settop(L, top);
        return 0;
    }
    // The dump names this thread, as it stands here, as the one that asked for it.
    crash::WriteErrorMinidump(crash::CrashDumpUtils::GetDumpPath());
    showMessageBox(PatchScene::ScriptErrorMessage(), PatchScene::ScriptErrorTitle());
    if (ScriptWatch::Running()) {
        // Restarting now would fail the same way, frame after frame: the next saved change restarts.
        g_waitingForChangedScripts = true;
        log("script error: the game restarts when the scripts change");
        return 0;
    }
    PatchScene::Start(true);
    return 0;
}

std::string PatchScene::ScriptErrorMessage() { return errorMessage().text.value_or(kScriptErrorMessage); }

std::string PatchScene::ScriptErrorTitle() { return errorMessage().title.value_or(kScriptErrorTitle); }

void PatchScene::RestartWithChangedScripts() { Start(true); }

bool PatchScene::WaitingForChangedScripts() { return g_waitingForChangedScripts; }

// --- script globals ---

int PatchScene::SwitchToPatchScene(lua_State*) {
    Start(true);
    return 0;
}

int PatchScene::GetVersionInfo(lua_State* L) {
    const std::string info = VeskPatcher::GetInstance()->GetVersionInfo();
    if (info.empty()) return 0;
    pushText(L, info);
    return 1;
}

int PatchScene::UnzipFilesFromResource(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    const std::string prefix = lua_tostring(L, 1);
    const bool isPrefix = lua_isboolean(L, 2) && lua_toboolean(L, 2);
    lua_pushinteger(L, VeskPatcher::GetInstance()->UnzipFilesFromResource(prefix, isPrefix));
    return 1;
}

int PatchScene::GetPatchProgress(lua_State* L) {
    const VeskPatcher::Progress progress = VeskPatcher::GetInstance()->GetPatchProgress();
    pushText(L, progress.result);
    lua_pushnumber(L, progress.progress);
    pushText(L, progress.state);
    lua_pushinteger(L, progress.reserved);
    return 4;
}

int PatchScene::AcceptDownload(lua_State*) {
    log("[C]AcceptDownload");
    VeskPatcher::GetInstance()->AcceptDownload();
    return 0;
}

int PatchScene::CancelDownload(lua_State*) {
    log("[C]CancelDownload");
    VeskPatcher::GetInstance()->CancelDownload();
    return 0;
}

int PatchScene::GetMetadata(lua_State* L) {
    if (lua_type(L, -1) != LUA_TSTRING) return 0;
    const char* metadata = VeskPatcher::GetInstance()->GetMetadata(lua_tostring(L, -1));
    if (!metadata) return 0;
    lua_pushstring(L, metadata);
    return 1;
}

int PatchScene::GetDataVersion(lua_State* L) {
    pushText(L, VeskPatcher::GetInstance()->GetDataVersion());
    return 1;
}

int PatchScene::GetGLExtensions(lua_State* L) {
    pushText(L, Configuration::getInstance()->getExtensions());
    return 1;
}

int PatchScene::InvalidatePatch(lua_State*) {
    VeskPatcher::GetInstance()->InvalidatePatch();
    return 0;
}

int PatchScene::SetScriptErrorMessage(lua_State* L) {
    // Both checked before either is kept: a bad title leaves the text as it was too.
    size_t textSize = 0;
    size_t titleSize = 0;
    const char* text = luaL_optlstring(L, 1, nullptr, &textSize);
    const char* title = luaL_optlstring(L, 2, nullptr, &titleSize);
    ErrorMessage& message = errorMessage();
    message.text = text ? std::optional<std::string>(std::string(text, textSize)) : std::nullopt;
    message.title = title ? std::optional<std::string>(std::string(title, titleSize)) : std::nullopt;
    return 0;
}

}  // namespace app
