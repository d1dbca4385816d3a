// AppSettings: the development and deployment settings the implementer provides, read in one place.
#pragma once

#include <string>

namespace app {

// Each setting can be set explicitly (the runner, tests); otherwise it comes from the environment.
class AppSettings {
public:
    // Whether the remote script debugger's listener is opened. Off unless GAME_SCRIPT_DEBUGGER is "1".
    static bool scriptDebuggerEnabled();
    static void setScriptDebuggerEnabled(bool enabled);
    // The loopback port of the script debugger's listener: GAME_SCRIPT_DEBUGGER_PORT (1 to 65535), else
    // 10043.
    static int scriptDebuggerPort();
    static constexpr int kDefaultScriptDebuggerPort = 10043;

    // How long one script call from the host may run before it is stopped with a script error, in
    // milliseconds; 0 turns the bound off. GAME_SCRIPT_TIME_LIMIT_MS, else 5000. A host takes the value
    // when it is made.
    static int scriptTimeLimitMs();
    static void setScriptTimeLimitMs(int milliseconds);
    static constexpr int kDefaultScriptTimeLimitMs = 5000;

    // The patch server's router URL: GAME_ROUTER_URL, else the Java system property "game.router"
    // that the desktop runner sets, else empty.
    static std::string routerUrl();
    static void setRouterUrl(const std::string& url);

    // A folder the game's scripts are read from before the patch store and the package, for development:
    // it holds what the package's script/ folder holds. GAME_SCRIPTS_DIR, else the Java system property
    // "game.scripts" (the runner's --scripts), else empty (no folder).
    static std::string scriptsFolder();
    static void setScriptsFolder(const std::string& folder);

    // Whether a change under the scripts folder restarts the game with the new scripts. Only with a
    // folder; GAME_SCRIPTS_WATCH "1", else the system property "game.scripts.watch" "true" (--watch).
    static bool watchScripts();
    static void setWatchScripts(bool watch);

    // Forgets the explicit values: every setting comes from the environment again.
    static void resetToEnvironment();
};

}  // namespace app
