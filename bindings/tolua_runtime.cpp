// Script handler ids, and the tracking that ties engine objects to their Lua values.
#include "bindings/tolua_runtime.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <tolua++.h>

#include "engine/log.h"
#include "engine/ref.h"

extern "C" {
const char* const kToluaRefidFuncMapping = "tolua_refid_func_mapping";
const char* const kToluaRefidPtrMapping = "tolua_refid_ptr_mapping";
const char* const kToluaRefidTypeMapping = "tolua_refid_type_mapping";
}

namespace {

// Both counters belong to the process, not to a Lua state: ids stay unique across script phases.
int g_lastHandlerId = 0;
int g_lastScriptId = 0;

// Names registered by the generated code, and the answers found for unregistered derived types.
std::unordered_map<std::type_index, std::string>& registeredNames() {
    static std::unordered_map<std::type_index, std::string> names;
    return names;
}
std::unordered_map<std::type_index, const std::string*>& resolvedNames() {
    static std::unordered_map<std::type_index, const std::string*> names;
    return names;
}
// Every registered script name once, in registration order.
std::vector<std::string>& classNames() {
    static std::vector<std::string> names;
    return names;
}

// Walks the base classes recorded in the type's run-time type information, first bases first, so
// that a subclass the scripts do not know is pushed as its nearest known base.
const std::string* findRegisteredName(const std::type_info& type) {
    auto& names = registeredNames();
    auto found = names.find(std::type_index(type));
    if (found != names.end()) return &found->second;
    if (auto single = dynamic_cast<const abi::__si_class_type_info*>(&type)) {
        return findRegisteredName(*single->__base_type);
    }
    if (auto multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&type)) {
        for (unsigned i = 0; i < multiple->__base_count; ++i) {
            const abi::__base_class_type_info& base = multiple->__base_info[i];
            if (!base.__is_public_p()) continue;
            if (const std::string* name = findRegisteredName(*base.__base_type)) return name;
        }
    }
    return nullptr;
}

// The __index of every class table: tolua++'s own event first (it serves objects, and fields of the
// class itself); for a class table it finds nothing inherited, so the bases are searched after it.
int classIndexWithBases(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1) || !lua_istable(L, 1)) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 1);
    while (lua_getmetatable(L, -1)) {
        lua_remove(L, -2);
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    return 1;
}

bool hasMetatable(lua_State* L, const char* typeName) {
    luaL_getmetatable(L, typeName);
    const bool present = lua_istable(L, -1);
    lua_pop(L, 1);
    return present;
}

// Any use of a destroyed object's value: indexing (which method calls start with) or assigning a field.
int raiseDestroyedObjectError(lua_State* L) {
    const char* what = lua_tostring(L, lua_upvalueindex(1));
    const char* key = lua_tostring(L, 2);
    return luaL_error(L, "attempt to use '%s' of a %s: the engine object no longer exists", key ? key : "?", what);
}

int destroyedObjectToString(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

// Pushes the metatable given to the values of destroyed objects of one type. Its registry name is
// what tolua++ reports as the value's type, so argument errors read "... is 'destroyed Node' ...".
void pushDestroyedMetatable(lua_State* L, const std::string& typeName) {
    const std::string displayName = "destroyed " + typeName;
    lua_getfield(L, LUA_REGISTRYINDEX, displayName.c_str());
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    static const struct {
        const char* event;
        lua_CFunction function;
    } kEvents[] = {
        {"__index", raiseDestroyedObjectError},
        {"__newindex", raiseDestroyedObjectError},
        {"__tostring", destroyedObjectToString},
    };
    for (const auto& event : kEvents) {
        lua_pushstring(L, displayName.c_str());
        lua_pushcclosure(L, event.function, 1);
        lua_setfield(L, -2, event.event);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, displayName.c_str());
    lua_pushvalue(L, -1);
    lua_pushstring(L, displayName.c_str());
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pushes the pointer → user value table tolua++ keeps for the type (shared by a class hierarchy).
void pushUserValueBox(lua_State* L, const char* typeName) {
    luaL_getmetatable(L, typeName);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, "tolua_ubox");
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (lua_istable(L, -1)) return;
    }
    lua_pop(L, 1);
    lua_pushstring(L, "tolua_ubox");
    lua_rawget(L, LUA_REGISTRYINDEX);
}

void clearPointerEntry(lua_State* L, int table, void* pointer) {
    if (!lua_istable(L, table)) return;
    lua_pushlightuserdata(L, pointer);
    lua_pushnil(L);
    lua_rawset(L, table);
}

}  // namespace

extern "C" {

int tolua_ref_function(lua_State* L, int lo, int def) {
    (void)def;
    const int top = lua_gettop(L);
    if (lo == 0 || std::abs(lo) > top || !lua_isfunction(L, lo)) return 0;
    const int index = lo > 0 ? lo : top + lo + 1;
    const int id = ++g_lastHandlerId;
    bindings::PushRegistryTable(L, kToluaRefidFuncMapping);
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, id);
    lua_pop(L, 1);
    return id;
}

void tolua_remove_function_by_refid(lua_State* L, int refid) {
    bindings::PushRegistryTable(L, kToluaRefidFuncMapping);
    lua_pushnil(L);
    lua_rawseti(L, -2, refid);
    lua_pop(L, 1);
}

void tolua_get_function_by_refid(lua_State* L, int refid) {
    bindings::PushRegistryTable(L, kToluaRefidFuncMapping);
    lua_rawgeti(L, -1, refid);
    lua_remove(L, -2);
}

}  // extern "C"

namespace bindings {

void PushRegistryTable(lua_State* L, const char* name) {
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
}

void RegisterScriptType(const std::type_info& type, const char* name) {
    registeredNames()[std::type_index(type)] = name;
    resolvedNames().clear();
    auto& names = classNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

int IsObjectArgument(lua_State* L, int lo, const char* type, int def, tolua_Error* err) {
    if (lo == 1 && lua_isnil(L, 1)) {
        err->index = lo;
        err->array = 0;
        err->type = type;
        return 0;
    }
    return tolua_isusertype(L, lo, type, def, err);
}

void MakeBaseMembersReachableFromClasses(lua_State* L) {
    for (const std::string& name : classNames()) {
        luaL_getmetatable(L, name.c_str());
        if (lua_istable(L, -1)) {
            lua_pushstring(L, "__index");
            lua_rawget(L, -2);
            const bool wrapped = lua_tocfunction(L, -1) == classIndexWithBases;
            if (lua_iscfunction(L, -1) && !wrapped) {
                lua_pushcclosure(L, classIndexWithBases, 1);
                lua_pushstring(L, "__index");
                lua_insert(L, -2);
                lua_rawset(L, -3);
            } else {
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
}

const char* ScriptTypeName(const std::type_info& type) {
    auto& resolved = resolvedNames();
    const std::type_index key(type);
    auto found = resolved.find(key);
    if (found == resolved.end()) found = resolved.emplace(key, findRegisteredName(type)).first;
    return found->second ? found->second->c_str() : nullptr;
}

void PushScriptObject(lua_State* L, engine::Ref* object) { PushTrackedObject(L, object, "Ref"); }

void PushTrackedObject(lua_State* L, void* object, const char* staticType) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    // Every class declared with Ref as a base has it as its first base, at the object's address.
    engine::Ref* ref = static_cast<engine::Ref*>(object);
    std::string typeName;
    if (const char* dynamicName = ScriptTypeName(typeid(*ref))) typeName = dynamicName;
    if (typeName.empty() || !hasMetatable(L, typeName.c_str())) {
        typeName = staticType ? staticType : "";
        if (typeName.compare(0, 6, "const ") == 0) typeName.erase(0, 6);
    }
    if (!hasMetatable(L, typeName.c_str())) {
        engine::log("PushTrackedObject: the script type '%s' is not registered in this state", typeName.c_str());
        lua_pushnil(L);
        return;
    }
    if (ref->scriptId() == 0) ref->setScriptId(++g_lastScriptId);
    const int id = ref->scriptId();

    PushRegistryTable(L, kToluaRefidPtrMapping);
    lua_pushlightuserdata(L, ref);
    lua_rawseti(L, -2, id);
    PushRegistryTable(L, kToluaRefidTypeMapping);
    lua_pushstring(L, typeName.c_str());
    lua_rawseti(L, -2, id);
    lua_pop(L, 2);

    tolua_pushusertype(L, ref, typeName.c_str());
}

void RemoveScriptObject(lua_State* L, int scriptId) {
    if (!L || scriptId == 0) return;
    const int top = lua_gettop(L);
    PushRegistryTable(L, kToluaRefidPtrMapping);
    const int pointers = lua_gettop(L);
    PushRegistryTable(L, kToluaRefidTypeMapping);
    const int types = lua_gettop(L);
    lua_rawgeti(L, pointers, scriptId);
    void* pointer = lua_touserdata(L, -1);
    lua_rawgeti(L, types, scriptId);
    const std::string typeName = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_settop(L, types);

    // Unknown here: pushed by an earlier Lua state (before a phase switch), or its value was collected.
    if (!pointer || typeName.empty()) {
        lua_settop(L, top);
        return;
    }
    lua_pushnil(L);
    lua_rawseti(L, pointers, scriptId);
    lua_pushnil(L);
    lua_rawseti(L, types, scriptId);

    pushUserValueBox(L, typeName.c_str());
    const int box = lua_gettop(L);
    if (lua_istable(L, box)) {
        lua_pushlightuserdata(L, pointer);
        lua_rawget(L, box);
        // Gone already when the value was collected; then nothing in Lua refers to the object.
        if (lua_isuserdata(L, -1) && !lua_islightuserdata(L, -1)) {
            *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
            pushDestroyedMetatable(L, typeName);
            lua_setmetatable(L, -2);
        }
        lua_pop(L, 1);
        // A new object at the same address must get a fresh value.
        clearPointerEntry(L, box, pointer);
    }
    lua_pushstring(L, "tolua_gc");
    lua_rawget(L, LUA_REGISTRYINDEX);
    clearPointerEntry(L, lua_gettop(L), pointer);
    lua_settop(L, top);
}

}  // namespace bindings
