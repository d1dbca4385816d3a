// Runs the generated registration of the script API on a new Lua state.
#include "bindings/script_api.h"

#include <initializer_list>

#include <tolua++.h>

#include "bindings/tolua_runtime.h"
#include "script_api_generated.h"
#include "script_glue.h"
#include "value_objects.h"

namespace bindings {

void RegisterScriptAPI(lua_State* L) {
    // The host makes these tables too; having them here lets a bare state use the API.
    for (const char* table : {kToluaRefidFuncMapping, kToluaRefidPtrMapping, kToluaRefidTypeMapping}) {
        PushRegistryTable(L, table);
        lua_pop(L, 1);
    }
    tolua_script_api_open(L);
    RegisterValueObjects(L);
    RegisterObjectLifetime(L);
    RegisterHandWrittenMethods(L);
    MakeBaseMembersReachableFromClasses(L);
}

}  // namespace bindings
