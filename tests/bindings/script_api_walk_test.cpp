// The script API's table of our own classes, walked from Lua in a live state: every class is a tolua++
// class with its script-side base (and, through it, all the bases above), every listed method is a
// function on it, the engine classes carry our additions, and every constant has its value. Then the
// API's documented edge cases, one Lua chunk each.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bindings/tolua_runtime.h"
#include "engine/director.h"
#include "engine/ref.h"
#include "engine/touch.h"
#include "script_constants_table.h"
#include "script_test_fixture.h"
#include "widgets/dialog_helper.h"

namespace bindings {
namespace testing {
namespace {

// A class as scripts see it: its script-side base ("" for none) and its methods in registration order.
// ".call" is calling the class table; the other names are looked up on the class.
struct ApiClass {
    // The global under which scripts find the class. The walk also expects the Lua registry to map
    // the class table back to this same name.
    const char* name;
    // The direct base only. The walk climbs from it through the metatables, so the bases further
    // up need no entry here.
    const char* base;
    // The order is for the reader and is not checked. Names are looked up through the metatables,
    // so one bound on a base is found too. ".call" is the exception: it is read with rawget and
    // must be on the class itself.
    std::vector<const char*> methods;
};

// Entries may stand in any order, since the walk starts only after everything is registered:
// Button comes before its base TouchNode. A base may also be an engine class that has no entry
// here, such as Node, Action or ActionInterval.
const std::vector<ApiClass> kOwnClasses = {
    {"VeskCharacter", "Node",
     {"character", "setMotion", "getMotionPlayedCount", "setParts", "createAtlas", "setAnimSpeed", "setFlip",
      "setImgPiece", "setFoodImg", "hitTest"}},
    {"VeskCharacterSystem", "",
     {"sharedSystem", "getVeskCharacterPart", "getDanceInfo", "getLayerIdFromName", "getSharedFoodImage",
      "getStandAloneFoodImage", "getTrayImage", "GetIndexBuffer", "removeUnusedParts"}},
    {"VeskObject", "Node",
     {"character", "setMotion", "getMotionPlayedCount", "setSilhouetteMode", "setParts", "createAtlas",
      "setAnimSpeed", "setFlip", "setOpacity", "getOpacity", "setColor", "getColor", "hitTest", "getBoundingBox",
      "getLayerCategory", "setLayerCategory", "setPaused", "getFrame", "setFrame", "setNotUseRegionLayer",
      "setNotIncludeShadowLayer"}},
    {"VeskObjectSystem", "", {"sharedSystem", "getVeskObjectPart", "getDanceInfo", "GetIndexBuffer", "removeUnusedParts"}},
    {"VeskSimpleObject", "Node",
     {"character", "setMotion", "getMotionPlayedCount", "setSilhouetteMode", "setParts", "setAnimSpeed", "setFlip",
      "setOpacity", "getOpacity", "setColor", "getColor", "hitTest", "getBoundingBox", "setPaused", "getFrame",
      "setFrame", "setNotUseRegionLayer", "setNotIncludeShadowLayer"}},
    {"VeskSimpleObjectSystem", "", {"getInstance", "setTotalPartsCount", "removeUnusedParts"}},
    {"AniNode", "Node", {"new", "new_local", ".call", "delete", "aniNodeFromFile", "initAniNodeFromFile", "step"}},
    {"Mask", "", {"maskedSprite"}},
    {"Button", "TouchNode",
     {"itemFromFilePath", "initFromFilePath", "new", "new_local", ".call", "delete", "activate", "selected",
      "unselected", "registerClickHandler", "unregisterClickHandler", "executeClickHandler", "registerActiveHandler",
      "unregisterActiveHandler", "setIsEnabled", "getIsEnabled", "getIsSelected", "touchBegan", "touchMoved",
      "touchEnded", "touchCancelled", "setIgnoreLock", "setImagePosition", "getImagePosition"}},
    {"VeskAccel", "", {"registerAccelHandler", "unregisterAccelHandler"}},
    {"VeskKeypad", "", {"registerKeypadHandler", "unregisterKeypadHandler"}},
    {"ClipLayer", "TouchNode", {"delete", "visit", "getOrigin", "setOrigin", "node"}},
    {"DialogHelper", "", {"onOpen", "onClose", "cleanUp"}},
    {"Gauge", "TouchNode",
     {"new", "new_local", ".call", "delete", "gaugeWithFile", "initWithFile", "setPercentage", "getPercentage",
      "setBasePixel", "getBasePixel", "setIgnoreBaseWhenZero"}},
    {"LazySprite", "Sprite", {"lazySpriteWithFile"}},
    {"WebSprite", "LazySprite", {"webSpriteWithURL", "setTimeWait"}},
    {"StretchedSprite", "Node",
     {"getQuad", "setBlendFunc", "getBlendFunc", "setFlipX", "setFlipY", "isFlipX", "isFlipY", "updateColor",
      "setOpacity", "getOpacity", "setColor", "getColor", "setIsOpacityModifyRGB", "getIsOpacityModifyRGB",
      "setTexture", "getTexture", "spriteWithTexture", "spriteWithFile"}},
    {"ScrollLayer", "ClipLayer",
     {"nodeWithScroll", "delete", "initWithScroll", "getContentsNode", "touchBegan", "touchMoved", "touchEnded",
      "touchCancelled", "setIsScrolling", "getIsScrolling", "setIsVertical", "getIsVertical", "registerScrollHandler",
      "unregisterScrollHandler", "setScrollRect", "setUpdateByInertia", "getScrollThreshold", "setScrollThreshold"}},
    {"Scale9Sprite", "TouchNode",
     {"spriteWithFile", "initWithFile", "delete", "setContentSize", "setColor", "getColor", "getOpacity",
      "setOpacity", "getBlendFunc", "setBlendFunc"}},
    {"StageFollow", "Action", {"actionWithTarget"}},
    {"Tile", "Node",
     {"new", "new_local", ".call", "delete", "tileWithFile", "initWithFile", "draw", "getTexture", "useBatchNode",
      "useSelfRender", "getAtlasIndex", "setAtlasIndex", "isDirty", "setDirty", "updateTransform", "isFlipX",
      "setFlipX", "isFlipY", "setFlipY", "getColor", "setColor", "getOpacity", "setOpacity"}},
    {"TileBatchNode", "Node",
     {"new", "new_local", ".call", "delete", "batchNodeWithFile", "initWithTexture", "initWithFile",
      "increaseCapacity", "removeChildAtIndex", "visit", "addChild", "reorderChild", "removeChild",
      "removeAllChildrenWithCleanup", "draw", "updateTriangles"}},
    {"TouchNode", "Node", {"new", "new_local", ".call", "delete", "touchNode"}},
    {"TouchNodeConfig", "",
     {"registerDialogLockHandler", "unregisterDialogLockHandler", "executeDialogLockHandler", "executeFunctionHandler"}},
    {"Draggable", "TouchNode",
     {"draggable", "touchBegan", "touchMoved", "touchEnded", "touchCancelled", "registerDragHandler",
      "unregisterDragHandler", "registerTouchBeginHandler", "unregisterTouchBeginHandler", "registerTouchEndHandler",
      "unregisterTouchEndHandler", "setIsEnabled", "getIsEnabled", "setIgnoreLock"}},
    {"Glow", "Sprite", {"coloredCover", "glowWithSize", "glowWithSizeAndFile"}},
    {"StylishLabelTTF", "LabelTTF",
     {"setString", "setStencilThreshold", "labelWithString", "labelWithoutString", "initWithoutString", "addStroke",
      "removeStroke", "setMainOpacity", "setStrokeOpacity", "getStrokeOpacity", "setDimensions"}},
    {"NodeWithHitTest", "Node", {"hitTestWithFile", "initWithFile", "hitTest"}},
    {"SpriteWithHitTest", "Sprite", {"spriteWithFile", "initWithFile", "hitTest"}},
    {"VfxDelegate", "Node",
     {"vfxDelegateWithFile", "initWithFile", "play", "reset", "setGracefulRelease", "reserveRelease",
      "setRepeatForever", "setSourcePosition", "getSourcePosition", "registerLoopHandler", "unregisterLoopHandler",
      "addChild", "registerFunctionHandler", "unregisterFunctionHandler"}},
    {"VfxDispatcher", "Node",
     {"vfxDispatcher", "addReference", "initWithFileAfterAddReference", "clearMotion", "play", "reset", "clear",
      "setGracefulRelease", "reserveRelease", "setRepeatForever", "setAutoRemove", "registerLoopHandler",
      "unregisterLoopHandler", "registerFunctionHandler", "unregisterFunctionHandler", "setPaused", "setColor",
      "getColor"}},
    {"VeskVfx", "Node",
     {"vfxWithFile", "initWithFile", "play", "reset", "setGracefulRelease", "reserveRelease", "setRepeatForever",
      "setSourcePosition", "setSourceRotation", "setParticleWorld", "setFirstDelay", "getFPS", "setFPS", "getFrame",
      "getSourcePosition", "registerLoopHandler", "unregisterLoopHandler", "registerFunctionHandler",
      "unregisterFunctionHandler", "setPaused", "setColor", "getColor"}},
    {"ActionGaugeTo", "ActionInterval", {"actionWithDuration"}},
    {"ActionGaugeFromTo", "ActionInterval", {"actionWithDuration"}},
    {"EditText", "TextField", {"textFieldWithPlaceHolder", "registerTextHandler", "unregisterTextHandler"}},
};

// What our subsystems add to the engine's classes (relative layout, display modes and screenshots, script
// timers, grey sprites, label measures, the text field's input type).
const std::vector<ApiClass> kEngineAdditions = {
    {"Node", "Ref",
     {"getIsRelativePosition", "getIsRelativeSize", "getDockPoint", "setDockPoint", "getDockOffset",
      "setDockOffset", "getPositionLua", "getRelContentSize", "setRelContentSize"}},
    {"Director", "",
     {"setDisplayMode", "getDisplayMode", "getScreenViewSize", "enableFullScreen", "registerScreenshotHandler"}},
    {"Scheduler", "Ref",
     {"scheduleScriptFunc", "unscheduleScriptEntry", "scheduleScriptHandlerWithTarget",
      "unscheduleScriptHandlerWithTarget"}},
    {"Sprite", "Node", {"setGrayscale", "isGrayscale"}},
    {"LabelTTF", "Sprite", {"getTextSize", "getTextWidth", "getTextHeight", "setAutoResize", "getAutoResize"}},
    {"TextField", "LabelTTF", {"setInputType"}},
};

// The walk. Globals: Classes and Additions ({name, base, methods}), Constants ({name, value}). Returns the
// methods found, the classes found whole (their class table, base chain and super table), the constants
// with their value, and one line per problem.
const char* const kWalk = R"lua(
local registry = debug.getregistry()
local common = registry.tolua_commonclass
local supers = registry.tolua_super
local problems = {}
local function problem(line) problems[#problems + 1] = line end

local function walkClass(entry)
  local class = rawget(_G, entry.name)
  if type(class) ~= 'table' or registry[class] ~= entry.name then
    problem(entry.name .. ': no class')
    return 0, false
  end
  local whole = true
  local expectedBase = entry.base == '' and common or registry[entry.base]
  if not rawequal(getmetatable(class), expectedBase) then
    problem(entry.name .. ': base ' .. tostring(registry[getmetatable(class)]) .. ', expected ' ..
            (entry.base == '' and 'none' or entry.base))
    whole = false
  end
  -- tolua++ accepts an object where a base is expected only if the base is in the class's super table,
  -- which is complete only when each base was registered before the classes derived from it.
  local base = getmetatable(class)
  while base and not rawequal(base, common) do
    local baseName = registry[base]
    if not (supers[class] and supers[class][baseName]) then
      problem(entry.name .. ': ' .. tostring(baseName) .. ' is not among its super classes')
      whole = false
    end
    base = getmetatable(base)
  end
  local found = 0
  for _, method in ipairs(entry.methods) do
    local value
    if method == '.call' then value = rawget(class, '.call') else value = class[method] end
    if type(value) == 'function' then
      found = found + 1
    else
      problem(entry.name .. '.' .. method .. ': ' .. type(value))
    end
  end
  return found, whole
end

local methods, classes = 0, 0
for _, entry in ipairs(Classes) do
  local found, whole = walkClass(entry)
  methods = methods + found
  if whole then classes = classes + 1 end
end
local additions = 0
for _, entry in ipairs(Additions) do additions = additions + walkClass(entry) end
local constants = 0
for _, constant in ipairs(Constants) do
  local value = rawget(_G, constant.name)
  if type(value) == 'number' and value == constant.value then
    constants = constants + 1
  else
    problem(constant.name .. ' = ' .. tostring(value) .. ', expected ' .. constant.value)
  end
end
return methods, classes, additions, constants, table.concat(problems, '\n')
)lua";

// Turns the C++ table into the Lua list that the walk reads, one {name, base, methods} table per
// class. It leaves exactly one value on the stack, the list, which the caller is expected to pop
// or store as a global.
void pushClasses(lua_State* L, const std::vector<ApiClass>& classes) {
    lua_newtable(L);
    int index = 0;
    for (const ApiClass& c : classes) {
        // The entry stays on top while its fields are set. Each value is pushed above it, and
        // lua_setfield pops that value, so the entry is at -2 during the call.
        lua_newtable(L);
        lua_pushstring(L, c.name);
        lua_setfield(L, -2, "name");
        lua_pushstring(L, c.base);
        lua_setfield(L, -2, "base");
        lua_newtable(L);
        for (size_t i = 0; i < c.methods.size(); ++i) {
            lua_pushstring(L, c.methods[i]);
            // Lua lists start at 1, and ipairs in the walk begins there and stops at the first
            // gap. The first method, with i at 0, therefore goes to index 1.
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        // The finished method list is popped into the entry, which is then on top again.
        lua_setfield(L, -2, "methods");
        // The entry is popped into the outer list. Raising the index first makes the first class
        // number 1.
        lua_rawseti(L, -2, ++index);
    }
}

// Counts the names listed, not those found, so that the test can compare the walk's result with
// it.
size_t methodCount(const std::vector<ApiClass>& classes) {
    size_t count = 0;
    for (const ApiClass& c : classes) count += c.methods.size();
    return count;
}

// Lua helpers of the edge cases.

// touchAt(x, y): a touch at (x, y) in GL points.
int touchAt(lua_State* L) {
    // A missing or non-numeric argument raises a Lua error here, which fails the chunk that made
    // the call.
    const engine::Point gl(static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2)));
    // A touch is created from view coordinates, so the GL point is converted first. The chunks can
    // then use the same coordinates as the nodes they touch.
    const engine::Point view = engine::Director::getInstance()->convertToUI(gl);
    // Pushed like any engine object, so a script method that expects a touch accepts it.
    PushScriptObject(L, engine::Touch::create(1, view.x, view.y));
    return 1;
}

// scriptIdOf(object): the tracking id of the object behind a Lua value (0 for a destroyed one).
int scriptIdOf(lua_State* L) {
    // The check must come before the cast below, which would read through a null pointer for a
    // value that is not userdata.
    luaL_checktype(L, 1, LUA_TUSERDATA);
    // The userdata holds a pointer to the object, not the object itself, hence the two levels. The
    // inner pointer can be null for a destroyed object, and that case gives 0.
    auto* object = *static_cast<engine::Ref**>(lua_touserdata(L, 1));
    lua_pushinteger(L, object ? object->scriptId() : 0);
    return 1;
}

// dialogFunction(index): the script function of the dialog at index (from 0), 0 for none.
int dialogFunction(lua_State* L) {
    // The index goes to an unsigned type, so a negative number would become a very large one. Pass
    // 0 or more.
    lua_pushinteger(L, widgets::DialogHelper::dialogFunction(static_cast<size_t>(luaL_checkinteger(L, 1))));
    return 1;
}

// drainPool(): ends the frame's autoreleased objects that nothing holds.
int drainPool(lua_State*) {
    // Called from inside a chunk, so a case can end its unheld objects at a chosen point and then
    // look at what is left of them.
    engine::AutoreleasePool::shared().drain();
    return 0;
}

// Adds nothing to the base fixture and exists to give these tests a suite name of their own.
class ScriptApiWalkTest : public ScriptTest {};

// Hands the expected tables to the Lua walk as globals, runs it once and checks its totals. For
// each class the walk compares the metatable with the expected base, or with tolua's common class
// when there is none. It then climbs the chain and requires every base in the super table.
// WebSprite, for instance, needs LazySprite, Sprite, Node and whatever lies above them.
TEST_F(ScriptApiWalkTest, EveryOwnClassMethodAndConstantIsBoundWithItsBase) {
    // All three globals must be set before the chunk runs, because it passes them straight to
    // ipairs, which fails on nil.
    pushClasses(L, kOwnClasses);
    lua_setglobal(L, "Classes");
    pushClasses(L, kEngineAdditions);
    lua_setglobal(L, "Additions");
    lua_newtable(L);
    int index = 0;
    // Built in place rather than with pushClasses because the entries have another shape: a name
    // and a number.
    for (const auto& constant : kScriptConstants) {
        lua_newtable(L);
        lua_pushstring(L, constant.name);
        lua_setfield(L, -2, "name");
        lua_pushinteger(L, constant.value);
        lua_setfield(L, -2, "value");
        lua_rawseti(L, -2, ++index);
    }
    lua_setglobal(L, "Constants");

    // On failure the error message is on top of the stack, which is what the streamed text shows.
    // The same holds for the call that follows.
    ASSERT_EQ(luaL_loadstring(L, kWalk), 0) << lua_tostring(L, -1);
    // Five results are asked for, so exactly five slots are filled: methods, classes, additions,
    // constants and the problem text, from -5 up to -1.
    ASSERT_EQ(lua_pcall(L, 0, 5, 0), 0) << lua_tostring(L, -1);
    const int methods = static_cast<int>(lua_tointeger(L, -5));
    const int classes = static_cast<int>(lua_tointeger(L, -4));
    const int additions = static_cast<int>(lua_tointeger(L, -3));
    const int constants = static_cast<int>(lua_tointeger(L, -2));
    // The text is copied before the pop, since Lua may free a string once nothing in the state
    // refers to it.
    const std::string problems = lua_tostring(L, -1);
    lua_pop(L, 5);

    const int expectedMethods = static_cast<int>(methodCount(kOwnClasses));
    const int expectedAdditions = static_cast<int>(methodCount(kEngineAdditions));
    // Printed on success too, so the log of a run shows how much was covered.
    std::printf("%d of %d methods, %d classes, %d constants (and %d of %d engine additions)\n", methods,
                expectedMethods, classes, constants, additions, expectedAdditions);
    // Compared first because this text names each missing method, wrong base or wrong constant,
    // while the totals below only tell that something is off.
    EXPECT_EQ(problems, "");
    // The fixed number pins the table itself. Without it, a name deleted from the table would
    // lower both sides of the next comparison and go unnoticed. Whoever adds or removes a binding
    // changes the table and this number together.
    EXPECT_EQ(expectedMethods, 312);
    EXPECT_EQ(methods, expectedMethods);
    EXPECT_EQ(kOwnClasses.size(), 35u);
    // Counts only the classes found whole. One with all its methods but a wrong base is left out,
    // and so is one whose super table lacks a base.
    EXPECT_EQ(classes, 35);
    // Also a fixed number, so adding a constant to the shared table means changing it here.
    EXPECT_EQ(constants, 24);
    // The additions are compared with the length of their own table. Whether their classes are
    // whole is not counted, but a wrong base still shows up in the problem text.
    EXPECT_EQ(additions, expectedAdditions);
}

// The nine-slice sprite reaches its second bases through two read-only fields.
TEST_F(ScriptApiWalkTest, TheNineSliceSpriteGivesItsSecondBasesAsReadOnlyFields) {
    // tolua++ keeps the getters and setters of a class's fields in its '.get' and '.set' tables. A
    // read-only field has an entry in the first and none in the second.
    for (const char* field : {"__BlendProtocol__", "__ColorOpacity__"}) {
        const std::string get = std::string("rawget(Scale9Sprite, '.get')['") + field + "']";
        // A class without any writable field may have no '.set' table at all. The empty table
        // stands in for it, so that the lookup gives nil and not an error.
        const std::string set = std::string("(rawget(Scale9Sprite, '.set') or {})['") + field + "']";
        EXPECT_EQ(text("type(" + get + ")"), "function") << field;
        EXPECT_EQ(text("type(" + set + ")"), "nil") << field;
    }
}

// Each case is a chunk that asserts what it expects.
TEST_F(ScriptApiWalkTest, EdgeCases) {
    // The helpers become globals of this test's state and must be there before the first chunk
    // calls them.
    lua_register(L, "touchAt", touchAt);
    lua_register(L, "scriptIdOf", scriptIdOf);
    lua_register(L, "dialogFunction", dialogFunction);
    lua_register(L, "drainPool", drainPool);
    // In the scroll case the rectangle starts at (10, 20) with width 30 and a height that reads as
    // 0, so only the line y = 20 is inside. The touch at (15, 20) is taken, while (15, 21) and (9,
    // 20) are refused. In the tracking case the drain ends parent and child, and the id must then
    // be gone from the pointer mapping.
    const struct {
        const char* name;
        const char* chunk;
    } cases[] = {
        {"a button whose image cannot be loaded is nil",
         "assert(Button:itemFromFilePath('no/such.png') == nil)"},
        {"a scroll rectangle of three numbers has no height", R"(
            local scroll = ScrollLayer:nodeWithScroll(false)
            scroll:setContentSize(60, 60)
            scroll:setScrollRect(10, 20, 30)
            assert(scroll:touchBegan(touchAt(15, 20)), 'on the line y = 20')
            assert(not scroll:touchBegan(touchAt(15, 21)), 'above the line')
            assert(not scroll:touchBegan(touchAt(9, 20)), 'left of the rectangle'))"},
        {"a missing number of a relative size reads as 0", R"(
            local node = Node:create()
            node:setRelContentSize({byPixels = {width = 10}, byRatio = {width = 1, height = 1}})
            local size = node:getRelContentSize()
            assert(size.byPixels.width == 10 and size.byPixels.height == 0)
            assert(size.byRatio.width == 1 and size.byRatio.height == 1))"},
        {"a relative size without byPixels is an error", R"(
            local node = Node:create()
            assert(not pcall(node.setRelContentSize, node, {byRatio = {width = 1, height = 1}}))
            assert(not node:getIsRelativeSize()))"},
        {"an object pushed twice keeps its tracking id; its stale value finds no object", R"(
            local parent = Node:create()
            local child = Node:create()
            parent:addChild(child, 0, 3)
            local id = scriptIdOf(child)
            assert(id > 0)
            local again = parent:getChildByTag(3)
            assert(rawequal(again, child) and scriptIdOf(again) == id)
            assert(debug.getregistry().tolua_refid_type_mapping[id] == 'Node')
            drainPool()
            assert(debug.getregistry().tolua_refid_ptr_mapping[id] == nil)
            local ok, message = pcall(function() return child:getTag() end)
            assert(not ok and message:find('no longer exists'), tostring(message)))"},
        {"a dialog opened with a function keeps it as its script function", R"(
            local node = TouchNode:touchNode()
            local closed = function() end
            DialogHelper:onOpen(node, 2, closed)
            local handler = dialogFunction(0)
            assert(handler ~= 0 and debug.getregistry().tolua_refid_func_mapping[handler] == closed)
            DialogHelper:onClose(node))"},
        {"a dialog opened with a number has no script function", R"(
            local node = TouchNode:touchNode()
            DialogHelper:onOpen(node, 2, 5)
            assert(dialogFunction(0) == 0)
            DialogHelper:onClose(node))"},
    };
    // An empty result means the chunk passed; otherwise the text is the failed assert's message.
    // The chunks share one state and run in this order, so they keep their variables local. A
    // dialog case must also close its dialog, because the next one expects its own at index 0.
    for (const auto& c : cases) EXPECT_EQ(run(c.chunk), "") << c.name;
    // Both dialog cases have closed what they opened, so none may be left for a later test.
    EXPECT_EQ(widgets::DialogHelper::dialogCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace bindings
