// AppSettings: explicit values first, then the process environment and the Java system properties.
#include "app/app_settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "engine/jni_helper.h"

namespace app {

namespace {

constexpr const char* kDebuggerVariable = "GAME_SCRIPT_DEBUGGER";
constexpr const char* kRouterVariable = "GAME_ROUTER_URL";
constexpr const char* kRouterProperty = "game.router";

struct Overrides {
    std::mutex mutex;
    std::optional<bool> scriptDebugger;
    std::optional<std::string> routerUrl;
};

Overrides& overrides() {
    static Overrides values;
    return values;
}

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
    return environment(kDebuggerVariable) == "1";
}

void AppSettings::setScriptDebuggerEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().scriptDebugger = enabled;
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

void AppSettings::resetToEnvironment() {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().scriptDebugger.reset();
    overrides().routerUrl.reset();
}

}  // namespace app
