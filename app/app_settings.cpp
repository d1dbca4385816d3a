// AppSettings: explicit values first, then the process environment and the Java system properties.
#include "app/app_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "engine/jni_helper.h"
#include "engine/log.h"

namespace app {

namespace {

// Resolves each setting when it is asked for, so nothing read from the environment or from Java is
// kept. A getter first looks, under one shared mutex, for an explicit value; without one it tries
// an environment variable and, for the router URL, the scripts folder and the watch switch, then a
// Java system property. The debugger port has no explicit value and comes from its variable or the
// default. Setters fill the shared optionals and resetToEnvironment empties them, so a change
// shows at the next getter call.
constexpr const char* kDebuggerVariable = "GAME_SCRIPT_DEBUGGER";
constexpr const char* kDebuggerPortVariable = "GAME_SCRIPT_DEBUGGER_PORT";
constexpr const char* kScriptTimeLimitVariable = "GAME_SCRIPT_TIME_LIMIT_MS";
constexpr const char* kRouterVariable = "GAME_ROUTER_URL";
constexpr const char* kRouterProperty = "game.router";
constexpr const char* kScriptsFolderVariable = "GAME_SCRIPTS_DIR";
constexpr const char* kScriptsFolderProperty = "game.scripts";
constexpr const char* kWatchScriptsVariable = "GAME_SCRIPTS_WATCH";
constexpr const char* kWatchScriptsProperty = "game.scripts.watch";

// An empty optional means "not set", which differs from a stored false, 0 or "": after
// setRouterUrl("") the getter returns "" and never looks at the environment.
struct Overrides {
    std::mutex mutex;
    std::optional<bool> scriptDebugger;
    std::optional<std::string> routerUrl;
    std::optional<int> scriptTimeLimitMs;
    std::optional<std::string> scriptsFolder;
    std::optional<bool> watchScripts;
};

Overrides& overrides() {
    static Overrides values;
    return values;
}

// An unset variable and one set to nothing both give "", so callers treat them alike. The null
// test is needed because std::string cannot be built from a null pointer.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// System.getProperty(name), or "" without a Java VM or property.
std::string javaSystemProperty(const char* name) {
    return engine::JniHelper::callStaticStringMethodWithStrings("java/lang/System", "getProperty", {name});
}

}  // namespace

bool AppSettings::scriptDebuggerEnabled() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().scriptDebugger) return *overrides().scriptDebugger;
    }
    // Exactly "1" switches it on; "true" or "01" leaves it off.
    return environment(kDebuggerVariable) == "1";
}

void AppSettings::setScriptDebuggerEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().scriptDebugger = enabled;
}

int AppSettings::scriptDebuggerPort() {
    const std::string text = environment(kDebuggerPortVariable);
    if (text.empty()) return kDefaultScriptDebuggerPort;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a stale error
    // would reject a good port.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // No digits leaves end at the start, and trailing text leaves it before the terminator: "80x"
    // stops at 'x' and is refused. "70000" parses but fails the range test.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 1 || value > 65535) {
        engine::log("settings: %s=%s is not a port number; using %d", kDebuggerPortVariable, text.c_str(),
                    kDefaultScriptDebuggerPort);
        return kDefaultScriptDebuggerPort;
    }
    return static_cast<int>(value);
}

int AppSettings::scriptTimeLimitMs() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().scriptTimeLimitMs) return *overrides().scriptTimeLimitMs;
    }
    const std::string text = environment(kScriptTimeLimitVariable);
    if (text.empty()) return kDefaultScriptTimeLimitMs;
    // Whole milliseconds only: anything else (or a negative number) keeps the default, and says so.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The INT_MAX test keeps the cast below from changing the value where long is wider than int.
    // 0 passes and means no bound.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > INT_MAX) {
        engine::log("settings: %s=%s is not a number of milliseconds; using %d", kScriptTimeLimitVariable,
                    text.c_str(), kDefaultScriptTimeLimitMs);
        return kDefaultScriptTimeLimitMs;
    }
    return static_cast<int>(value);
}

void AppSettings::setScriptTimeLimitMs(int milliseconds) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    // A negative argument becomes 0, no bound, whereas a negative number in the environment falls
    // back to the default of 5000.
    overrides().scriptTimeLimitMs = milliseconds < 0 ? 0 : milliseconds;
}

std::string AppSettings::routerUrl() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().routerUrl) return *overrides().routerUrl;
    }
    const std::string fromEnvironment = environment(kRouterVariable);
    if (!fromEnvironment.empty()) return fromEnvironment;
    return javaSystemProperty(kRouterProperty);
}

void AppSettings::setRouterUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().routerUrl = url;
}

std::string AppSettings::scriptsFolder() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().scriptsFolder) return *overrides().scriptsFolder;
    }
    const std::string fromEnvironment = environment(kScriptsFolderVariable);
    if (!fromEnvironment.empty()) return fromEnvironment;
    return javaSystemProperty(kScriptsFolderProperty);
}

void AppSettings::setScriptsFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().scriptsFolder = folder;
}

bool AppSettings::watchScripts() {
    // The value is copied out so that the lock is released before scriptsFolder() takes the same
    // mutex; std::mutex is not recursive, and holding it here would deadlock.
    std::optional<bool> watch;
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        watch = overrides().watchScripts;
    }
    // Either source can switch watching on, so a variable of "0" does not cancel a property of
    // "true".
    if (!watch) watch = environment(kWatchScriptsVariable) == "1" || javaSystemProperty(kWatchScriptsProperty) == "true";
    // Watching needs a folder to watch.
    return *watch && !scriptsFolder().empty();
}

void AppSettings::setWatchScripts(bool watch) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().watchScripts = watch;
}

void AppSettings::resetToEnvironment() {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().scriptDebugger.reset();
    overrides().routerUrl.reset();
    overrides().scriptTimeLimitMs.reset();
    overrides().scriptsFolder.reset();
    overrides().watchScripts.reset();
}

}  // namespace app
