// Our runtime on top of tolua++: script handler references and the tracking of objects pushed to scripts.
#pragma once

#include <typeinfo>

struct lua_State;
struct tolua_Error;

namespace engine {
class Ref;
}

extern "C" {
// Registry tables made in every new Lua state by the script host.
extern const char* const kToluaRefidFuncMapping;  // "tolua_refid_func_mapping": handler id → function
extern const char* const kToluaRefidPtrMapping;   // "tolua_refid_ptr_mapping": script id → object pointer
extern const char* const kToluaRefidTypeMapping;  // "tolua_refid_type_mapping": script id → type name

// Stores the function at stack index lo under a new handler id and returns it; returns 0 and stores
// nothing when |lo| is beyond the stack or the value is not a function. Ids come from one process-wide
// counter: the first is 1, they are never reset (not even by a new Lua state) and never reused.
int tolua_ref_function(lua_State* L, int lo, int def);
// Sets the handler's entry to nil.
void tolua_remove_function_by_refid(lua_State* L, int refid);
// Pushes the handler's function, or nil when there is none.
void tolua_get_function_by_refid(lua_State* L, int refid);
}

namespace bindings {

// Pushes an engine object as a typed user value under the script name of its most derived registered
// class (nil for null). The first push gives the object its script id; every push records the id in
// this state's pointer and type tables. The Lua value does not own the object. The state must be the
// current script engine's: that engine is the one told when the object is destroyed.
void PushScriptObject(lua_State* L, engine::Ref* object);
// The form the generated code calls: object is the address of an engine object whose first base is
// Ref, staticType the script name of its declared type, used when no better name is known.
void PushTrackedObject(lua_State* L, void* object, const char* staticType);

// Forgets the object with this script id (it is being destroyed): removes its entries from the
// pointer and type tables and turns its Lua value, when one is alive, into a destroyed object on which
// every use raises a Lua error. Does nothing when this state knows no object by that id (it was pushed by an
// earlier Lua state, or never pushed).
void RemoveScriptObject(lua_State* L, int scriptId);

// Records the script name of a native class (called by the generated registration for every class).
void RegisterScriptType(const std::type_info& type, const char* name);
// The script name for objects of this dynamic type: its own registered name or that of its nearest
// registered base; nullptr when none is registered.
const char* ScriptTypeName(const std::type_info& type);

// tolua++'s check of a typed argument, except that argument 1 (the object of a method call) must not
// be nil. Used by the generated code for every object argument.
int IsObjectArgument(lua_State* L, int lo, const char* type, int def, tolua_Error* err);

// Lets class tables reach the members of their bases (Sprite.addChild as well as sprite:addChild):
// run once the classes are registered in the state.
void MakeBaseMembersReachableFromClasses(lua_State* L);

// Pushes the registry table `name`, creating it when the state does not have it yet.
void PushRegistryTable(lua_State* L, const char* name);

}  // namespace bindings
