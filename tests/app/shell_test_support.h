// Test helpers of the application shell: a package of scripts, a writable folder, recorders of message
// boxes and log lines, and a way to read what a Lua expression yields.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/patch_scene.h"
#include "app/script_host.h"
#include "bridge/vesk_friends.h"
#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/message_box.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "patcher/vesk_patcher.h"

namespace app {
namespace testing {

// Records (message, title) of every message box while alive.
class MessageBoxRecorder {
public:
    MessageBoxRecorder() {
        m_previous = engine::setMessageBoxHandler(
            [this](const std::string& message, const std::string& title) { m_shown.emplace_back(message, title); });
    }
    ~MessageBoxRecorder() { engine::setMessageBoxHandler(m_previous); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    const std::vector<std::pair<std::string, std::string>>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    engine::MessageBoxHandler m_previous;
    std::vector<std::pair<std::string, std::string>> m_shown;
};

// Makes "script/..." names resolve into folder, which must outlive the resolver (until the next one is set).
inline void resolveScriptsFrom(const engine::testing::TempFolder& folder) {
    engine::FileUtils::getInstance()->setMakeFullPathCallback(
        [&folder](const std::string& name, std::string& fullPath) {
            if (!engine::startsWith(name, "script/")) return false;
            fullPath = folder.file(name);
            return true;
        });
}

inline engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

inline ScriptHost* currentHost() { return dynamic_cast<ScriptHost*>(currentEngine()); }

// What `return <expression>` yields in the state, each value as "type:text" (nil, booleans and tables
// by type only), separated by ","; "error:<message>" when it fails.
inline std::string evaluate(lua_State* L, const std::string& expression) {
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadstring(L, ("return " + expression).c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        out = std::string("error:") + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_settop(L, top);
        return out;
    }
    for (int i = top + 1; i <= lua_gettop(L); ++i) {
        if (!out.empty()) out += ",";
        out += luaL_typename(L, i);
        const int type = lua_type(L, i);
        if (type == LUA_TSTRING || type == LUA_TNUMBER) out += std::string(":") + lua_tostring(L, i);
    }
    lua_settop(L, top);
    return out;
}

// Each test gets a fresh writable folder, and leaves no host, no scenes and no patcher behind.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::FileUtils::getInstance()->setWritablePath(m_folder.path());
        // The bridge keeps its identity for the process; set here, no application run gets past its
        // instance initialisation, so nothing launches behind a test's back.
        bridge::VeskFriendsInit(41, "GOOG", "2326");
    }

    void TearDown() override {
        exitPatchScenes();
        // A patch run the test started ends with it: the next test rebuilds the store, and the process
        // must not exit under a thread that is still setting up its transfers.
        for (int i = 0; i < 100 && !patcher::VeskPatcher::GetInstance()->StopPatchThread(); ++i) {
        }
        engine::ScriptEngineManager::shared().removeScriptEngine();
        engine::Director::getInstance()->end();
        engine::Director::getInstance()->setDisplayMode(engine::VeskDisplayMode_Normal);  // the launch's
        PatchScene::ms_app = nullptr;
    }

    // A package holding script/<name>.lua for each (name, source), made the resource path. Every call
    // writes a new file: the file utilities index a package path once.
    void usePackage(const std::map<std::string, std::string>& scripts) {
        engine::testing::ZipBuilder zip;
        for (const auto& [name, source] : scripts) zip.add("assets/script/" + name + ".lua", source);
        const std::string path = m_folder.file("game-" + std::to_string(m_packages++) + ".apk");
        engine::testing::writeFile(path, zip.build());
        engine::FileUtils::getInstance()->setResourcePath(path);
    }

    // Enters a new patch scene as the director would; it lives in the autorelease pool, which only
    // TearDown drains, after exiting it.
    PatchScene* enterPatchScene() {
        PatchScene* scene = engine::createAutoreleased<PatchScene>();
        scene->onEnter();
        m_entered.push_back(scene);
        return scene;
    }

    void exitPatchScenes() {
        for (PatchScene* scene : m_entered) {
            scene->onExit();
            scene->cleanup();
        }
        m_entered.clear();
    }

    engine::testing::TempFolder m_folder;
    MessageBoxRecorder m_messageBoxes;
    engine::testing::LogRecorder m_log;
    std::vector<PatchScene*> m_entered;
    int m_packages = 0;
};

constexpr const char* kErrorMessage = "예상치 못한 오류가 발생하였습니다.\n초기 화면으로 돌아갑니다.";
constexpr const char* kErrorTitle = "알림";

}  // namespace testing
}  // namespace app
