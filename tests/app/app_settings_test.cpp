// AppSettings: explicit values win over the environment; the debugger listener is off by default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/app_settings.h"

namespace app {
namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // A null value clears the variable instead of setting it. The name is kept as a bare pointer,
    // so it must outlive this object, as string literals do.
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            // Copied at once, because changing the environment may invalidate the pointer getenv
            // returned.
            m_old = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
        // Comes after the variable is restored, so the settings go back to the old environment and
        // a value set explicitly in one test or loop pass does not reach the next.
        AppSettings::resetToEnvironment();
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

TEST(AppSettingsTest, ScriptDebuggerIsOnOnlyWhenTheVariableIsOne) {
    // The value "1 " with its trailing blank shows that a mere prefix match is not enough.
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1 ", false}, {"1", true}};
    for (const auto& [value, enabled] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        ScopedVariable variable("GAME_SCRIPT_DEBUGGER", value);
        AppSettings::resetToEnvironment();
        EXPECT_EQ(AppSettings::scriptDebuggerEnabled(), enabled);
        // Sets the opposite of what the environment gave, so the override is tried in both
        // directions: "1" is switched off and the others are switched on.
        AppSettings::setScriptDebuggerEnabled(!enabled);
        EXPECT_EQ(AppSettings::scriptDebuggerEnabled(), !enabled) << "an explicit value wins";
    }
}

TEST(AppSettingsTest, RouterUrlComesFromTheEnvironmentUnlessSet) {
    {
        ScopedVariable variable("GAME_ROUTER_URL", nullptr);
        AppSettings::resetToEnvironment();
        EXPECT_EQ(AppSettings::routerUrl(), "") << "no Java VM here, so no system property either";
    }
    {
        ScopedVariable variable("GAME_ROUTER_URL", "http://127.0.0.1:8080/router");
        AppSettings::resetToEnvironment();
        EXPECT_EQ(AppSettings::routerUrl(), "http://127.0.0.1:8080/router");
        AppSettings::setRouterUrl("http://127.0.0.1:9/other");
        EXPECT_EQ(AppSettings::routerUrl(), "http://127.0.0.1:9/other");
        // The variable still holds the 8080 address here, so falling back to the environment would
        // show up as a non-empty result.
        AppSettings::setRouterUrl("");
        EXPECT_EQ(AppSettings::routerUrl(), "") << "an explicit empty value is a value";
    }
}

TEST(AppSettingsTest, ScriptTimeLimitIsFiveSecondsUnlessTheVariableOrAValueSaysOtherwise) {
    const std::pair<const char*, int> cases[] = {{nullptr, 5000}, {"", 5000},  {"250", 250}, {"0", 0},
                                                 {"-3", 5000},    {"2s", 5000}, {"99999999999", 5000}};
    for (const auto& [value, milliseconds] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        ScopedVariable variable("GAME_SCRIPT_TIME_LIMIT_MS", value);
        AppSettings::resetToEnvironment();
        EXPECT_EQ(AppSettings::scriptTimeLimitMs(), milliseconds);
        AppSettings::setScriptTimeLimitMs(40);
        EXPECT_EQ(AppSettings::scriptTimeLimitMs(), 40) << "an explicit value wins";
    }
    AppSettings::setScriptTimeLimitMs(-1);
    EXPECT_EQ(AppSettings::scriptTimeLimitMs(), 0) << "a negative bound is no bound";
    AppSettings::resetToEnvironment();
}

TEST(AppSettingsTest, ScriptsFolderAndItsWatchComeFromTheEnvironmentUnlessSet) {
    struct Case {
        const char* folder;
        const char* watch;
        std::string expectedFolder;
        bool expectedWatch;
    };
    const Case cases[] = {
        {nullptr, nullptr, "", false},
        {"/tmp/scripts", nullptr, "/tmp/scripts", false},
        {"/tmp/scripts", "1", "/tmp/scripts", true},
        {"/tmp/scripts", "yes", "/tmp/scripts", false},
        {nullptr, "1", "", false},  // nothing to watch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder ? c.folder : "(unset)") + ", watch " + (c.watch ? c.watch : "(unset)"));
        ScopedVariable folder("GAME_SCRIPTS_DIR", c.folder);
        ScopedVariable watch("GAME_SCRIPTS_WATCH", c.watch);
        AppSettings::resetToEnvironment();
        EXPECT_EQ(AppSettings::scriptsFolder(), c.expectedFolder);
        EXPECT_EQ(AppSettings::watchScripts(), c.expectedWatch);
    }
    AppSettings::setScriptsFolder("/tmp/other");
    AppSettings::setWatchScripts(true);
    EXPECT_EQ(AppSettings::scriptsFolder(), "/tmp/other") << "an explicit value wins";
    EXPECT_TRUE(AppSettings::watchScripts());
    AppSettings::setScriptsFolder("");
    EXPECT_FALSE(AppSettings::watchScripts()) << "no folder, no watch";
    AppSettings::resetToEnvironment();
}

TEST(AppSettingsTest, ScriptDebuggerPortIsTheVariablesPortNumberElse10043) {
    const std::pair<const char*, int> cases[] = {{nullptr, 10043}, {"", 10043},      {"41001", 41001},
                                                 {"1", 1},         {"65535", 65535}, {"0", 10043},
                                                 {"65536", 10043}, {"-5", 10043},    {"80x", 10043}};
    for (const auto& [value, port] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        ScopedVariable variable("GAME_SCRIPT_DEBUGGER_PORT", value);
        EXPECT_EQ(AppSettings::scriptDebuggerPort(), port);
    }
}

}  // namespace
}  // namespace app
