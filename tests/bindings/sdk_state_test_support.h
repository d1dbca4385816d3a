// What the SDK module's and the SDK binding framework's tests do on their bare Lua state (no script API):
// run a chunk, read an expression as text, count the functions the binding holds for callbacks, and keep the
// SDK stand-in's log lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lua.hpp>

#include "bindings/sdk_binding.h"

namespace VeskSDK {
namespace testing {

class SdkStateTest : public ::testing::Test {
protected:
    // Runs a chunk; "" when it ran, otherwise the error message.
    std::string run(const std::string& code) {
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) error = lua_tostring(L, -1);
        lua_settop(L, top);
        return error;
    }

    // The text of "return <expression>" (tostring of the value).
    std::string text(const std::string& expression) {
        const int top = lua_gettop(L);
        std::string value = "(error)";
        const std::string code = "return tostring(" + expression + ")";
        if (luaL_loadstring(L, code.c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0) {
            value = lua_tostring(L, -1);
        } else {
            ADD_FAILURE() << expression << ": " << lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return value;
    }

    // How many functions the binding holds in its registry table.
    int registeredFunctions() {
        lua_getfield(L, LUA_REGISTRYINDEX, LuaBinding::kRefTableKey);
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            ++count;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return count;
    }

    lua_State* L = nullptr;
    // The SDK stand-in's log lines, when a test's set-up sends them here.
    std::vector<std::string> m_log;
};

}  // namespace testing
}  // namespace VeskSDK
