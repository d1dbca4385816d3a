// PatchScene: the first scene. Runs the patch and the patch-phase script, polls the script's Update each
// frame and switches to the game phase when it returns 1. Also the script error handler.
#pragma once

#include <lua.hpp>

#include <string>

#include "engine/scene.h"

namespace app {

class GameApplication;
class ScriptHost;

class PatchScene : public engine::Scene {
public:
    // Re-initialises the patcher and runs a new patch scene: replacing the running scene at the
    // director's next scene change, or as the first scene.
    static void Start(bool replace);
    // A new current host with the globals of the phase; the previous host is released.
    static ScriptHost* InitializeLuaEngine(bool gamePhase);

    // On a fixed frame time (a reproducible run) the patch run goes in lock-step with the frames.
    void onEnter() override;
    void onExit() override;
    // The per-frame poll of the current host's global Update(dt); in lock-step, after the run's next change.
    void update(float dt) override;

    // The application whose device-services part each new host is given; set at launch.
    static GameApplication* ms_app;

    // Script globals (Lua native functions).
    static int SwitchToPatchScene(lua_State* L);
    static int GetVersionInfo(lua_State* L);
    static int UnzipFilesFromResource(lua_State* L);
    static int GetPatchProgress(lua_State* L);
    static int AcceptDownload(lua_State* L);
    static int CancelDownload(lua_State* L);
    static int GetMetadata(lua_State* L);
    static int GetDataVersion(lua_State* L);
    static int GetGLExtensions(lua_State* L);
    static int InvalidatePatch(lua_State* L);
    // SetScriptErrorMessage(text, title): the message box after a script error shows text and title
    // from now on, for the rest of the process; nil (or no argument) gives the default back.
    static int SetScriptErrorMessage(lua_State* L);

    // The message box text and title after a script error: the game's own, else the defaults below.
    static std::string ScriptErrorMessage();
    static std::string ScriptErrorTitle();

    // The watched scripts changed: restarts at a new patch scene as a script error does, without the
    // report and the message box.
    static void RestartWithChangedScripts();
    // Whether a script error under a scripts watch waits for the next change to restart.
    static bool WaitingForChangedScripts();
};

// The message handler of every protected script call: counts the script error, writes the error minidump
// and Lua report, tells the user and restarts at a new patch scene. Ignores its arguments; returns no values.
int HandleScriptError(lua_State* L);

// The message box shown after a script error, unless the game set its own.
constexpr const char* kScriptErrorMessage = "예상치 못한 오류가 발생하였습니다.\n초기 화면으로 돌아갑니다.";
constexpr const char* kScriptErrorTitle = "알림";

}  // namespace app
