// Engine objects made and ended from Lua: new, new_local, calling the class, delete, and the values left
// behind by objects that are gone.
#include <gtest/gtest.h>

#include <string>

#include "engine/node.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using engine::AutoreleasePool;

// Follows engine objects through their reference counts, from creation in Lua to the point where
// the script value is all that is left. An object can be held by the autorelease pool, a parent, a
// script retain, a Lua value or native code, and it ends when the last hold goes. The tests drain
// the pool by hand, and force a Lua collection where a value's own hold matters, so that each hold
// is dropped at a known moment. A script value that outlives its object must raise an error
// instead of reaching freed memory.
class ObjectLifetimeScriptTest : public ScriptTest {
protected:
    // Runs a full collection of the Lua state.
    void collect() { lua_gc(L, LUA_GCCOLLECT, 0); }
    // Whether the object with this script id is still tracked (it is forgotten when it is destroyed).
    bool tracked(const std::string& id) {
        // Asks the registry by id, not through a script value, so it can be used after the value
        // is gone and holds nothing itself.
        return truth("debug.getregistry().tolua_refid_ptr_mapping[" + id + "] ~= nil");
    }
};

TEST_F(ObjectLifetimeScriptTest, NewMakesAnAutoreleasedObjectThatTheSceneCanOwn) {
    // Only the pool holds loose, while kept is also held by the scene and the scene by its retain;
    // the drain below therefore ends loose alone.
    ASSERT_EQ(run("scene = Scene:new(); scene:retain()\n"
                  "kept = Node:new(); scene:addChild(kept)\n"
                  "loose = Node:new()"),
              "");
    EXPECT_EQ(text("tolua.type(scene) .. ' ' .. tolua.type(kept)"), "Scene Node");
    AutoreleasePool::shared().drain();
    // The parent is turned into 1 or 0 because number reads numbers, not objects.
    EXPECT_EQ(number("kept:getParent() and 1 or 0"), 1);
    const std::string error = run("loose:getTag()");
    EXPECT_NE(error.find("destroyed Node"), std::string::npos) << error;
    ASSERT_EQ(run("scene:release()"), "");
}

TEST_F(ObjectLifetimeScriptTest, NewLocalAndCallingTheClassHoldTheObjectUntilTheValueIsCollected) {
    const struct {
        const char* make;
        // Class and new_local forms are mixed over several types, as each must give a value of its
        // own class.
        const char* type;
    } cases[] = {
        {"Node:new_local()", "Node"},      {"Node()", "Node"},         {"Sprite:new_local()", "Sprite"},
        {"Sprite()", "Sprite"},            {"Layer()", "Layer"},       {"Scene()", "Scene"},
        {"Menu()", "Menu"},                {"MenuItem()", "MenuItem"}, {"Animation:new_local()", "Animation"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run(std::string("held = ") + c.make), "") << c.make;
        EXPECT_EQ(text("tolua.type(held)"), c.type) << c.make;
        // The id is taken while the object exists, since after the collection there is no value
        // left to ask.
        const int id = object<engine::Ref>("held")->scriptId();
        // Across a drain the value's hold keeps the object.
        AutoreleasePool::shared().drain();
        // This call would raise an error if the drain had destroyed the object; the count itself
        // isn't checked.
        EXPECT_EQ(run("held:getReferenceCount()"), "") << c.make;
        // Once the value is collected, its hold goes to the pool, and with the pool the object.
        ASSERT_EQ(run("held = nil"), "");
        collect();
        // Collecting the value doesn't destroy the object at once: its hold has moved to the pool,
        // so the object is still tracked here and goes only with the next drain.
        EXPECT_TRUE(tracked(std::to_string(id))) << c.make;
        AutoreleasePool::shared().drain();
        EXPECT_FALSE(tracked(std::to_string(id))) << c.make;
    }
}

TEST_F(ObjectLifetimeScriptTest, ALocalObjectInTheSceneOutlivesItsValue) {
    // The do block ends the life of the local, so the collection below can take the value while
    // the scene still holds the node.
    ASSERT_EQ(run("scene = Scene:create(); scene:retain()\n"
                  "do local child = Node(); child:setTag(42); scene:addChild(child) end"),
              "");
    collect();
    AutoreleasePool::shared().drain();
    // Finding the child by its tag gives a usable value again, although the first one was
    // collected.
    EXPECT_EQ(number("scene:getChildByTag(42):getTag()"), 42);
    ASSERT_EQ(run("scene:release()"), "");
}

TEST_F(ObjectLifetimeScriptTest, NewIsForTheClassItWasGivenTo) {
    // Some classes can't be made this way at all. The rest give new something other than its own
    // class: another class, a number, or an object in place of the class.
    const char* const calls[] = {"LabelTTF:new()", "LabelTTF:new_local()", "ColorLayer()", "Node.new(Sprite)",
                                 "Node.new(5)", "Node:create():new()"};
    for (const char* call : calls) EXPECT_NE(run(call), "") << call;
}

TEST_F(ObjectLifetimeScriptTest, DeleteTakesANodeOutOfTheSceneAndDropsEveryScriptHold) {
    // The three nodes differ in their holds: a had only the pool's, b has the one of its value,
    // and c has two script retains. The scene holds all of them as well.
    ASSERT_EQ(run("scene = Scene:create(); scene:retain()\n"
                  "a = Node:new(); scene:addChild(a)\n"
                  "b = Node(); scene:addChild(b)\n"
                  "c = Node:create(); c:retain(); c:retain(); scene:addChild(c)\n"
                  "ids = {}\n"
                  "for k in pairs(debug.getregistry().tolua_refid_ptr_mapping) do ids[#ids + 1] = k end"),
              "");
    // Removes the pool's holds first, so that the deletes below face only the scene and the
    // script.
    AutoreleasePool::shared().drain();
    EXPECT_EQ(number("scene:getChildrenCount()"), 3);
    ASSERT_EQ(run("a:delete(); b:delete(); c:delete()"), "");
    // The nodes leave the scene as soon as delete is called, before the pool is drained.
    EXPECT_EQ(number("scene:getChildrenCount()"), 0);
    AutoreleasePool::shared().drain();
    for (const char* value : {"a", "b", "c"}) {
        const std::string error = run(std::string(value) + ":getTag()");
        EXPECT_NE(error.find("destroyed Node"), std::string::npos) << value << ": " << error;
    }
    // A retain the script no longer has is not undone twice; nil and destroyed values are handled.
    EXPECT_EQ(run("Node.delete(nil)"), "");
    // Deleting nil is quietly accepted, but a value whose object is gone, or one that isn't an
    // object, is an error.
    EXPECT_NE(run("a:delete()"), "");
    EXPECT_NE(run("Node.delete(a)"), "");
    EXPECT_NE(run("Node.delete(5)"), "");
    ASSERT_EQ(run("scene:release()"), "");
}

TEST_F(ObjectLifetimeScriptTest, DeleteLeavesWhatTheEngineStillHolds) {
    // A running action holds its target; the node stays until the action lets it go.
    ASSERT_EQ(run("scene = Scene:create(); Director:getInstance():runWithScene(scene)\n"
                  "node = Node:new(); scene:addChild(node)"),
              "");
    frame(0);
    engine::Node* native = object<engine::Node>("node");
    ASSERT_NE(native, nullptr);
    // Taken straight on the native object, so it isn't a script hold and delete must leave it
    // alone.
    native->retain();  // the engine's own hold
    ASSERT_EQ(run("node:delete()"), "");
    AutoreleasePool::shared().drain();
    EXPECT_EQ(native->getParent(), nullptr);
    // The node has left the scene, yet the value still works, and the count of 1 is the native
    // hold taken above.
    EXPECT_EQ(number("node:getReferenceCount()"), 1);
    // Drops the last hold, which destroys the node; native must not be used after this.
    native->release();
    const std::string error = run("node:getTag()");
    EXPECT_NE(error.find("destroyed Node"), std::string::npos) << error;
}

TEST_F(ObjectLifetimeScriptTest, TheSameObjectPushedTwiceHasOneValueAndOneTrackingId) {
    // The type table is searched for 'Node' entries, so a second id given to the same child would
    // make the count 2. The scene is listed under its own type and isn't counted.
    ASSERT_EQ(run("scene = Scene:create(); scene:retain(); scene:addChild(Node:create(), 0, 5)\n"
                  "first = scene:getChildByTag(5); second = scene:getChildByTag(5)\n"
                  "local types = debug.getregistry().tolua_refid_type_mapping\n"
                  "count = 0; for k, v in pairs(types) do if v == 'Node' then count = count + 1 end end"),
              "");
    // rawequal compares the Lua values themselves, so equality defined by a metatable can't hide a
    // second one.
    EXPECT_TRUE(truth("rawequal(first, second)"));
    EXPECT_EQ(number("count"), 1);
    const double id = object<engine::Node>("first")->scriptId();
    EXPECT_GT(id, 0);
    ASSERT_EQ(run("scene:removeChildByTag(5); scene:release()"), "");
}

TEST_F(ObjectLifetimeScriptTest, AStaleValueRaisesALuaErrorWhereverIsUsed) {
    // The retain and release cancel out, leaving stale with only the pool's hold.
    ASSERT_EQ(run("parent = Node:create(); parent:retain()\n"
                  "stale = Node:create(); stale:retain(); stale:release()"),
              "");
    // Not a script retain any more: the pool ends it.
    AutoreleasePool::shared().drain();
    // The message depends on how the value is used: as the object of a method call or field write
    // it "no longer exists", as a plain argument it is a "destroyed Node", and inside a list the
    // error names the class the list expected.
    const struct {
        const char* use;
        const char* error;
    } cases[] = {
        {"stale:getTag()", "no longer exists"},
        {"stale:setPosition(1, 2)", "no longer exists"},
        {"stale.tag = 5", "no longer exists"},
        {"Node.getTag(stale)", "destroyed Node"},
        {"parent:addChild(stale)", "destroyed Node"},
        {"Sequence:create({stale})", "FiniteTimeAction"},
        {"Menu:createWithItems({stale})", "MenuItem"},
        {"Node.delete(stale)", "destroyed Node"},
    };
    for (const auto& c : cases) {
        const std::string error = run(c.use);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.use << ": " << error;
    }
    // Turning the value into a string is the one use here that doesn't raise an error, so scripts
    // can still print it.
    EXPECT_EQ(text("tostring(stale)"), "destroyed Node");
    ASSERT_EQ(run("parent:release()"), "");
}

}  // namespace
}  // namespace testing
}  // namespace bindings
