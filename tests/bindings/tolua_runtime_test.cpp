// Script handler ids and the tracking of engine objects pushed to Lua: ids, registry entries, and what
// a Lua value of a destroyed object does.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "app/script_host.h"
#include "bindings/tolua_runtime.h"
#include "engine/node.h"
#include "engine/scene.h"
#include "engine/sprite.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using engine::AutoreleasePool;
using engine::Node;

// Checks how Lua functions are kept under integer ids and how engine objects pushed to Lua are
// followed until they die. The handler tests store a small function with tolua_ref_function and
// call it back by id. The tracking tests create objects from scripts, then compare registry
// entries, keyed by script id, with the native object. Draining the autorelease pool ends the
// objects nothing else holds, so the order of retain, drain and check decides what a lifetime test
// sees.
class HandlerIdTest : public ScriptTest {
protected:
    // Leaves the compiled chunk on the stack without running it; the caller pops it.
    void pushFunction() { ASSERT_EQ(luaL_loadstring(L, "return 42"), 0); }

    // Gives -1 when the id has no function. Otherwise it calls the function and returns its
    // result, 42 for the one pushFunction makes. Both paths leave the stack at its old height.
    int callStored(int id) {
        tolua_get_function_by_refid(L, id);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            return -1;
        }
        lua_call(L, 0, 1);
        const int result = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return result;
    }
};

// One function is stored twice, by relative and by absolute index, and gets two ids. Removing the
// first must leave the second callable, so the ids can't share one reference.
TEST_F(HandlerIdTest, IdsCountUpAndStoreTheFunction) {
    pushFunction();
    const int first = tolua_ref_function(L, -1, 0);
    const int second = tolua_ref_function(L, lua_gettop(L), 0);
    lua_pop(L, 1);
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(callStored(first), 42);
    EXPECT_EQ(callStored(second), 42);

    tolua_remove_function_by_refid(L, first);
    EXPECT_EQ(callStored(first), -1);
    EXPECT_EQ(callStored(second), 42);
}

TEST_F(HandlerIdTest, NothingIsStoredForNonFunctionsOrIndicesBeyondTheStack) {
    pushFunction();
    const int before = tolua_ref_function(L, -1, 0);
    lua_pushinteger(L, 5);
    lua_pushnil(L);
    const int top = lua_gettop(L);
    // The stack holds the function at 1, the integer at 2 and nil at 3. The calls try the integer,
    // nil, a slot above the top (4), one below the bottom (-4) and index 0, which names no slot.
    EXPECT_EQ(tolua_ref_function(L, -2, 0), 0);
    EXPECT_EQ(tolua_ref_function(L, top, 0), 0);
    EXPECT_EQ(tolua_ref_function(L, top + 1, 0), 0);
    EXPECT_EQ(tolua_ref_function(L, -(top + 1), 0), 0);
    EXPECT_EQ(tolua_ref_function(L, 0, 0), 0);
    EXPECT_EQ(lua_gettop(L), top);
    // The failed calls used no id.
    EXPECT_EQ(tolua_ref_function(L, 1, 0), before + 1);
    lua_settop(L, 0);
}

TEST_F(HandlerIdTest, TheCounterGoesOnInANewState) {
    pushFunction();
    const int inFirstState = tolua_ref_function(L, -1, 0);
    lua_pop(L, 1);

    app::ScriptHost* next = app::ScriptHost::create();
    ASSERT_NE(next, nullptr);
    engine::ScriptEngineManager::shared().setScriptEngine(next);
    // The helpers work on L, so it must follow the new host; otherwise pushFunction and callStored
    // would go on using the first state.
    L = next->getLuaState();
    pushFunction();
    const int inSecondState = tolua_ref_function(L, -1, 0);
    lua_pop(L, 1);
    EXPECT_EQ(inSecondState, inFirstState + 1);
    // A handler belongs to the state it was made in.
    EXPECT_EQ(callStored(inFirstState), -1);
    EXPECT_EQ(callStored(inSecondState), 42);
}

TEST_F(HandlerIdTest, HandlersFromLuaTakeIdsFromTheSameCounter) {
    pushFunction();
    const int before = tolua_ref_function(L, -1, 0);
    lua_pop(L, 1);
    ASSERT_EQ(run("entry = Director:getInstance():getScheduler():scheduleScriptFunc(function() end, 1, true)"), "");
    pushFunction();
    // Scheduling the Lua callback took before + 1, so the next native call gets before + 2.
    EXPECT_EQ(tolua_ref_function(L, -1, 0), before + 2);
    lua_pop(L, 1);
    ASSERT_EQ(run("Director:getInstance():getScheduler():unscheduleScriptEntry(entry)"), "");
}

class ObjectTrackingTest : public ScriptTest {
protected:
    // The registry entry of a script id in one of the tracking tables, as text ("" when absent).
    std::string trackingEntry(const char* table, int scriptId) {
        // This pushes the table and the next line its entry, so two values are popped at the end.
        lua_getfield(L, LUA_REGISTRYINDEX, table);
        lua_rawgeti(L, -1, scriptId);
        std::string entry;
        if (lua_isstring(L, -1)) entry = lua_tostring(L, -1);
        // A pointer entry becomes its address in decimal, the form the tests build from the native
        // pointer with std::to_string.
        if (lua_islightuserdata(L, -1)) entry = std::to_string(reinterpret_cast<uintptr_t>(lua_touserdata(L, -1)));
        lua_pop(L, 2);
        return entry;
    }
};

TEST_F(ObjectTrackingTest, PushingAnObjectAgainGivesTheSameValueAndId) {
    ASSERT_EQ(run("parent = Node:create(); child = Sprite:create(); parent:addChild(child, 0, 5)"), "");
    Node* child = object<Node>("child");
    ASSERT_NE(child, nullptr);
    const int id = child->scriptId();
    EXPECT_GT(id, 0);
    // rawequal ignores metamethods, so true means the very same userdata, not two values wrapping
    // one object.
    EXPECT_TRUE(truth("rawequal(parent:getChildByTag(5), child)"));
    EXPECT_TRUE(truth("rawequal(child:getParent(), parent)"));
    EXPECT_EQ(child->scriptId(), id);
    EXPECT_EQ(trackingEntry(kToluaRefidPtrMapping, id), std::to_string(reinterpret_cast<uintptr_t>(child)));
    EXPECT_EQ(trackingEntry(kToluaRefidTypeMapping, id), "Sprite");

    // Pushed natively, the object comes back as the same value too.
    PushScriptObject(L, child);
    // The global's value now lies above the one just pushed, at -1 and -2; both are popped after
    // the comparison.
    lua_getglobal(L, "child");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    EXPECT_EQ(child->scriptId(), id);
}

TEST_F(ObjectTrackingTest, NullObjectsArePushedAsNil) {
    PushScriptObject(L, nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_TRUE(truth("Node:create():getChildByTag(1) == nil"));
}

// A subclass the scripts do not know.
class ProbeScene : public engine::Scene {};

// ProbeScene has no class in Lua, so its value reports the nearest known base, Scene. ColorLayer
// is reported as itself and not as a more general layer.
TEST_F(ObjectTrackingTest, ObjectsArePushedAsTheirMostDerivedKnownClass) {
    ProbeScene* scene = engine::createAutoreleased<ProbeScene>();
    ASSERT_NE(scene, nullptr);
    PushScriptObject(L, scene);
    lua_setglobal(L, "scene");
    EXPECT_EQ(text("tolua.type(scene)"), "Scene");

    ASSERT_EQ(run("node = Node:create()\n"
                  "node:addChild(Sprite:create(), 0, 1)\n"
                  "node:addChild(ColorLayer:create({r = 1, g = 2, b = 3}, 4, 5), 0, 2)\n"
                  "node:addChild(Layer:create(), 0, 3)\n"
                  "scene:addChild(node)"),
              "");
    // node was added to the scene without a tag, and a lookup with -1 finds it.
    EXPECT_EQ(text("tolua.type(scene:getChildByTag(-1))"), "Node");
    EXPECT_EQ(text("tolua.type(node:getChildByTag(1))"), "Sprite");
    EXPECT_EQ(text("tolua.type(node:getChildByTag(2))"), "ColorLayer");
    EXPECT_EQ(text("tolua.type(node:getChildByTag(3))"), "Layer");
    EXPECT_EQ(text("tolua.type(node:getParent())"), "Scene");
}

TEST_F(ObjectTrackingTest, ADestroyedObjectsValueRaisesErrorsInsteadOfReachingTheObject) {
    // The extra retain lets parent outlive the drain, so it can later receive the dead node as an
    // argument. node has only the pool's reference.
    ASSERT_EQ(run("node = Node:create(); node:setTag(7); parent = Node:create(); parent:retain()"), "");
    Node* node = object<Node>("node");
    ASSERT_NE(node, nullptr);
    const int id = node->scriptId();
    EXPECT_EQ(number("node:getTag()"), 7);

    AutoreleasePool::shared().drain();  // nothing holds the node
    // The global still holds its userdata, but the pointer inside has been cleared, which object()
    // returns as nullptr.
    EXPECT_EQ(object<Node>("node"), nullptr);
    EXPECT_EQ(trackingEntry(kToluaRefidPtrMapping, id), "");
    EXPECT_EQ(trackingEntry(kToluaRefidTypeMapping, id), "");

    const std::string call = run("node:getTag()");
    EXPECT_NE(call.find("getTag"), std::string::npos) << call;
    EXPECT_NE(call.find("destroyed Node"), std::string::npos) << call;
    EXPECT_NE(run("node.field = 1"), "");
    // Here the dead object is an argument of a live one, so the check must cover arguments as well
    // as the object a method is called on.
    const std::string argument = run("parent:addChild(node)");
    EXPECT_NE(argument.find("destroyed Node"), std::string::npos) << argument;
    // A method looked up before the object died finds no object either.
    ASSERT_EQ(run("parent:addChild(Node:create(), 0, 1); kept = parent:getChildByTag(1); getTag = kept.getTag"), "");
    // The child has two references, the parent's and the pool's. Both must go before it dies,
    // hence the removal and then the drain.
    ASSERT_EQ(run("parent:removeAllChildren()"), "");
    AutoreleasePool::shared().drain();
    // Calling the saved function skips the lookup on the dead value, so the error has to come from
    // the method itself.
    EXPECT_NE(run("return getTag(kept)"), "");
    EXPECT_EQ(text("tostring(node)"), "destroyed Node");
    EXPECT_EQ(number("parent:getChildrenCount()"), 0);
    // Balances the retain at the start; the pool's reference is already gone, so this ends parent.
    ASSERT_EQ(run("parent:release()"), "");
}

TEST_F(ObjectTrackingTest, AnObjectWhoseValueWasCollectedIsForgottenQuietly) {
    // The local goes out of scope before the collections run, while the native node lives on in
    // the pool. The value thus dies before its object.
    ASSERT_EQ(run("do local node = Node:create(); node:setTag(3) end; collectgarbage(); collectgarbage()"), "");
    m_log.clear();
    AutoreleasePool::shared().drain();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(m_log.empty()) << m_log.front();
}

// Objects pushed by an earlier Lua state die while a later one is current: their ids are unknown there.
TEST_F(ObjectTrackingTest, RemovingAnUnknownIdIsQuietAndChangesNothing) {
    ASSERT_EQ(run("node = Node:create()"), "");
    m_log.clear();
    // The id is far above those handed out here, so it stands for an object this state does not
    // know.
    RemoveScriptObject(L, 999999);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(number("node:getChildrenCount()"), 0);
}

TEST_F(ObjectTrackingTest, ScriptsReleaseOnlyWhatTheyRetained) {
    ASSERT_EQ(run("node = Node:create(); node:retain(); count = node:getReferenceCount()"), "");
    // One reference comes from creation and one from the script's retain. The drain drops the
    // first, leaving 1.
    EXPECT_EQ(number("count"), 2);
    AutoreleasePool::shared().drain();
    // The script's retain kept it alive.
    EXPECT_EQ(number("node:getReferenceCount()"), 1);
    m_log.clear();
    // The script never retained other, so the release is logged and refused. Had it gone through,
    // the count would have reached 0 while the pool still held the object.
    ASSERT_EQ(run("other = Node:create(); other:release()"), "");
    EXPECT_TRUE(logged("without a matching retain"));
    EXPECT_EQ(number("other:getReferenceCount()"), 1);
    // This one matches the earlier retain, so the count goes from 1 to 0 and node becomes a dead
    // value.
    ASSERT_EQ(run("node:release()"), "");
    EXPECT_NE(run("node:getTag()"), "");
}

}  // namespace
}  // namespace testing
}  // namespace bindings
