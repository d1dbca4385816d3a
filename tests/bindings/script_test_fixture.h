// Test fixture for the script API: a GL context, a current script host with the API registered, and
// helpers that run Lua snippets and read their results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lua.hpp>

#include "app/script_host.h"
#include "bindings/tolua_runtime.h"
#include "engine/director.h"
#include "engine/log.h"
#include "engine/ref.h"
#include "engine/scheduler.h"
#include "engine/script_engine.h"
#include "engine/gl_test_fixture.h"

namespace bindings {
namespace testing {

class ScriptTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_previousSink = engine::setLogSink([this](const std::string& line) { m_log.push_back(line); });
        m_host = app::ScriptHost::create();
        ASSERT_NE(m_host, nullptr);
        engine::ScriptEngineManager::shared().setScriptEngine(m_host);
        L = m_host->getLuaState();
    }

    void TearDown() override {
        // Objects die while the host is still current, so their Lua values are cleared in its state.
        engine::Director::getInstance()->end();
        engine::Director::getInstance()->setFixedDeltaTime(0);
        engine::AutoreleasePool::shared().drain();
        engine::ScriptEngineManager::shared().removeScriptEngine();
        GLTest::TearDown();
        engine::setLogSink(m_previousSink);
    }

    // Runs a chunk; "" when it ran, otherwise the error message.
    std::string run(const std::string& code) {
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object is not a string)";
            if (error.empty()) error = "(empty error message)";
        }
        lua_settop(L, top);
        return error;
    }

    // Sets a string global the script under test reads (file paths, folders).
    void setGlobal(const char* name, const std::string& value) {
        lua_pushstring(L, value.c_str());
        lua_setglobal(L, name);
    }

    // Runs "return <expression>" and leaves the value on the stack (nil after an error, which fails the test).
    void pushValueOf(const std::string& expression) {
        const std::string code = "return " + expression;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            ADD_FAILURE() << expression << ": " << lua_tostring(L, -1);
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    }

    double number(const std::string& expression) {
        pushValueOf(expression);
        EXPECT_TRUE(lua_isnumber(L, -1)) << expression << " is " << luaL_typename(L, -1);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    std::string text(const std::string& expression) {
        pushValueOf(expression);
        const std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : std::string("<") + luaL_typename(L, -1) + ">";
        lua_pop(L, 1);
        return value;
    }

    bool truth(const std::string& expression) {
        pushValueOf(expression);
        const bool value = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }

    // The native object behind a Lua value (nullptr for nil or a destroyed object).
    template <typename T>
    T* object(const std::string& expression) {
        pushValueOf(expression);
        void* value = lua_isuserdata(L, -1) ? *static_cast<void**>(lua_touserdata(L, -1)) : nullptr;
        lua_pop(L, 1);
        return static_cast<T*>(value);
    }

    // Entries in the state's handler table.
    int storedHandlers() {
        lua_getfield(L, LUA_REGISTRYINDEX, kToluaRefidFuncMapping);
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            ++count;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return count;
    }

    // Enters the scene the director was given and runs the scheduler (and with it the actions) by dt.
    void frame(float dt) { engine::Director::getInstance()->drawScene(dt); }
    void tick(float dt) { engine::Director::getInstance()->getScheduler()->tick(dt); }

    bool logged(const std::string& part) const {
        for (const std::string& line : m_log) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    app::ScriptHost* m_host = nullptr;
    lua_State* L = nullptr;
    std::vector<std::string> m_log;
    engine::LogSink m_previousSink;
};

}  // namespace testing
}  // namespace bindings
