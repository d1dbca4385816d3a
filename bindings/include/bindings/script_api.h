// The generated registration of every class the scripts use, run on each new Lua state first.
#pragma once

struct lua_State;

namespace bindings {

// Registers the engine's classes and this system's own classes, their methods and constants.
void RegisterScriptAPI(lua_State* L);

}  // namespace bindings
