// Every bound method of every class, called with wrong argument kinds: nil, numbers and strings where
// objects are expected, a destroyed object's stale value, tables missing fields, and with no arguments at
// all; on the class table, on wrong objects and on a live object of its class. Each call either raises a
// Lua error or runs with the defaults the conversions give, never crashes (this suite also runs under the
// sanitizers). The classes are found in the live Lua state, so a new binding is walked without being
// listed here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/file_test_support.h"
#include "method_walk_fixture.h"

namespace bindings {
namespace testing {
namespace {

// Live objects of as many classes as can be made from a small image; a factory that fails leaves its
// entry out. Each line is one expression.
const char* const kLiveObjects[] = {
    "Node:create()", "Scene:create()", "Layer:create()", "ColorLayer:create({r = 1, g = 2, b = 3})",
    "Sprite:create(png)", "Sprite:create(png):getTexture()", "LabelTTF:create('Hi', 'DejaVu Sans', 12)",
    "MoveBy:create(1, {x = 1, y = 1})", "Sequence:create({DelayTime:create(1), Show:create()})",
    "RepeatForever:create(RotateBy:create(1, 10))", "CallFunc:create(function() end)",
    "Animation:create()", "SpriteFrame:create(Sprite:create(png):getTexture(), {origin = {}, size = {width = 2, height = 2}})",
    "Menu:create()", "MenuItem:create()", "MenuItemImage:create(png, png)",
    "MenuItemLabel:create(LabelTTF:create('Go', 'DejaVu Sans', 8))", "ParticleSystemQuad:createWithTotalParticles(4)",
    "RenderTexture:create(8, 8)", "ClippingNode:create()", "SpriteBatchNode:create(png)",
    "Director:getInstance()", "Director:getInstance():getScheduler()", "TextureCache:getInstance()",
    "FileUtils:getInstance()", "UserDefault:getInstance()", "SpriteFrameCache:getInstance()", "Image()",
    "TouchNode:new()", "TouchNode:touchNode()", "Button:new()", "Button:itemFromFilePath(png)", "Gauge:new()",
    "Gauge:gaugeWithFile(png, 1, 1, 1, 1, true)", "Tile:new()", "Tile:tileWithFile(png)", "TileBatchNode:new()",
    "TileBatchNode:batchNodeWithFile(png)", "Draggable:draggable()", "ClipLayer:node()",
    "ScrollLayer:nodeWithScroll(true)", "Scale9Sprite:spriteWithFile(png, 1, 1, 1, 1, true)",
    "StretchedSprite:spriteWithFile(png)", "LazySprite:lazySpriteWithFile(png)",
    "NodeWithHitTest:hitTestWithFile(png)", "SpriteWithHitTest:spriteWithFile(png)",
    "StylishLabelTTF:labelWithString('Hi', 'DejaVu Sans', 12)",
    "EditText:textFieldWithPlaceHolder('Name?', {width = 20, height = 10}, 0, 'DejaVu Sans', 12, true)",
    "AniNode:new()", "ActionGaugeTo:actionWithDuration(1, 30)", "ActionGaugeFromTo:actionWithDuration(1, 20, 80)",
    "StageFollow:actionWithTarget(Node:create())", "ShowAfter:actionWithDuration(1)", "HideAfter:actionWithDuration(1)",
    "Emitter:action(true)", "EmitterAfter:actionWithDuration(1, true)",
    "SetPropsAction:action({x = 1, y = 2}, 30, 1, 1, {x = 0.5, y = 0.5}, 0, 0, 255)",
    "AudioEngine:getInstance()", "Color3B(1, 2, 3)", "Color4B(1, 2, 3, 4)", "Color4F(0.1, 0.2, 0.3, 0.4)",
    "BlendFunc(1, 771)", "VeskCharacterSystem:sharedSystem()", "VeskObjectSystem:sharedSystem()", "VeskSimpleObjectSystem:getInstance()",
};

// The walk. Globals: live (array of objects), stale (a destroyed object's value). Returns the counts.
const char* const kWalk = R"lua(
local registry = debug.getregistry()
local classes = {}
for name, class in pairs(_G) do
  if type(name) == 'string' and type(class) == 'table' and registry[class] == name then
    classes[#classes + 1] = name
  end
end
table.sort(classes)

-- True when the object's class is the class or derives from it.
local function isA(object, class)
  local mt = getmetatable(object)
  while mt do
    if rawequal(mt, class) then return true end
    mt = getmetatable(mt)
  end
  return false
end

-- Argument lists of each length: a generated method refuses a list longer than its own, so every length
-- is tried. Up to three arguments, every mix of the wrong kinds; longer lists, each kind throughout and
-- a first argument of each kind before numbers (a file name or an object, then a geometry).
local kinds = {nil, 0, -1, 'x', {}, {origin = {}}, stale, true}
local nkinds = 8
local wrong = {{n = 0}}
local function mixes(length, prefix, count)
  if count == length then
    local list = {n = length}
    for i = 1, length do list[i] = prefix[i] end
    wrong[#wrong + 1] = list
    return
  end
  for k = 1, nkinds do
    prefix[count + 1] = kinds[k]
    mixes(length, prefix, count + 1)
  end
end
for length = 1, 3 do mixes(length, {}, 0) end
local extra = {0 / 0, 1, 'x', {}, {x = 1}, {byRatio = {}}, {dockPoint = {}}, {width = 1}, {r = 1}, {src = 1}, {{}}}
for length = 4, 8 do
  for k = 1, nkinds + #extra do
    local value = k <= nkinds and kinds[k] or extra[k - nkinds]
    local same, first = {n = length}, {n = length}
    for i = 1, length do same[i] = value; first[i] = 1 end
    first[1] = value
    first[length] = true
    wrong[#wrong + 1] = same
    wrong[#wrong + 1] = first
  end
end
local calls, errors, methods, onLive = 0, 0, 0, 0
local withoutLive = {}
local badErrors = {}
local function try(f, self, args)
  calls = calls + 1
  local ok, message = pcall(f, self, unpack(args, 1, args.n))
  if not ok then
    errors = errors + 1
    if type(message) ~= 'string' then badErrors[#badErrors + 1] = tostring(message) end
  end
end

for _, name in ipairs(classes) do
  local class = _G[name]
  local keys = {}
  for key, value in pairs(class) do
    if type(key) == 'string' and type(value) == 'function' and key:sub(1, 2) ~= '__' and key ~= '.collector'
       and key ~= 'delete' and key ~= 'release' then
      keys[#keys + 1] = key
    end
  end
  table.sort(keys)
  -- delete and release last: they end the object the other calls run on.
  for _, last in ipairs({'release', 'delete'}) do
    if type(rawget(class, last)) == 'function' then keys[#keys + 1] = last end
  end
  for _, key in ipairs(keys) do
    methods = methods + 1
    local f = class[key]
    -- The wrong selves get the lists up to one argument; the class table and a live object get all.
    local selves = {nil, 5, 'x', stale, {}}
    for s = 1, 5 do
      for i = 1, 1 + nkinds do try(f, selves[s], wrong[i]) end
    end
    for _, args in ipairs(wrong) do try(f, class, args) end
    local fit = false
    for _, object in ipairs(live) do
      if isA(object, class) then
        onLive = onLive + 1
        fit = true
        for _, args in ipairs(wrong) do try(f, object, args) end
        break
      end
    end
    if not fit and withoutLive[#withoutLive] ~= name then withoutLive[#withoutLive + 1] = name end
  end
end
return string.format('%d %d %d %d %d', #classes, methods, calls, errors, onLive), table.concat(badErrors, '\n'),
       table.concat(withoutLive, ' ')
)lua";

using WrongArgumentsTest = MethodWalkTest<engine::testing::TempFolder>;

// Works in three stages: build the live objects and one destroyed object as Lua globals, run kWalk
// over the classes found in the state, then check the counts it returns. No assertion looks for a
// crash as such; reaching the checks after the walk is the proof. Each method gets 820 calls,
// which are 45 with wrong selves and 775 on the class table, and another 775 when a live object of
// its class exists.
TEST_F(WrongArgumentsTest, EveryBoundMethodGivesALuaErrorOrItsDefaultsNeverACrash) {
    // The retain and release cancel out, so the autorelease pool holds the last reference to
    // stale. The object is therefore still alive here and dies at the drain below, while the Lua
    // value that named it stays behind.
    ASSERT_EQ(run("live = {}\n"
                  "stale = Node:create(); stale:retain(); stale:release()"),
              "");
    int made = 0;
    // Each expression runs in a chunk of its own, so one that fails costs only its own entry.
    for (const char* expression : kLiveObjects) {
        // The expression is pasted behind "return", which is why each entry must be a single Lua
        // expression. The inner pcall swallows a failing factory, and a nil result is skipped by
        // the userdata check. The retain keeps an autoreleased object alive past the drain below;
        // it is guarded because a userdata need not have such a method.
        const std::string code = std::string("local ok, object = pcall(function() return ") + expression +
                                 " end)\n"
                                 "if ok and type(object) == 'userdata' then\n"
                                 "  if object.retain then object:retain() end\n"
                                 "  live[#live + 1] = object\n"
                                 "end";
        // A factory's own error is caught inside the chunk, so a failure here means an expression
        // that does not compile or an error raised while storing the object.
        ASSERT_EQ(run(code), "") << expression;
    }
    // Lua is asked for the count because C++ cannot tell which expressions were skipped.
    made = static_cast<int>(number("#live"));
    // Destroys stale, whose last reference is the pool's, while the retained entries of live
    // survive. It has to come after the loop and before the walk.
    engine::AutoreleasePool::shared().drain();
    // Stops the test if the object is still alive, since the walk would then pass an ordinary Node
    // wherever it means to pass a destroyed one.
    ASSERT_EQ(text("tostring(stale)"), "destroyed Node");
    // The list holds 65 expressions, so up to 15 factories may fail before the walk counts as too
    // thin.
    EXPECT_GE(made, 50) << "objects to call methods on";

    // Compiling and running are separate steps, so a syntax error in kWalk is reported apart from
    // an error raised while walking. In both cases the message is on top of the stack.
    ASSERT_EQ(luaL_loadstring(L, kWalk), 0) << lua_tostring(L, -1);
    // Asks for exactly three results. Errors raised by the bound methods are caught by the pcall
    // inside the walk, so an error that arrives here comes from the walk's own code.
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), 0) << lua_tostring(L, -1);
    // The results lie in the order they were returned: counts at -3, bad errors at -2, class names
    // at -1. They are copied into strings before the pop because lua_tostring returns memory that
    // Lua owns.
    const std::string counts = lua_tostring(L, -3);
    const std::string badErrors = lua_tostring(L, -2);
    const std::string withoutLive = lua_tostring(L, -1);
    lua_pop(L, 3);
    int classes = 0, methods = 0, calls = 0, errors = 0, onLive = 0;
    // The order must match the string.format call at the end of kWalk. Fewer than five converted
    // numbers would leave some counts at zero and make the checks below misleading.
    ASSERT_EQ(sscanf(counts.c_str(), "%d %d %d %d %d", &classes, &methods, &calls, &errors, &onLive), 5) << counts;
    // The walk records a raised value here when it is not a string, such as a table or nil,
    // because a script could not read it as a message.
    EXPECT_EQ(badErrors, "") << "errors that are not messages";
    // This floor and the next guard the discovery itself: a walk that found no classes would
    // otherwise end without a single error. A class is found when a global table's registry entry
    // equals its global name.
    EXPECT_GT(classes, 100);
    EXPECT_GT(methods, 700);
    // onLive goes up at most once for each method, because the search stops at the first fitting
    // object, so it can be compared directly with the method count.
    EXPECT_GT(onLive, methods / 2) << "methods called on a live object of their class";
    // Together with the next line this asks for both outcomes: some calls are refused with an
    // error, and some run on converted defaults.
    EXPECT_GT(errors, 0);
    EXPECT_LT(errors, calls);
    std::printf("%s classes, methods, calls, errors, methods called on a live object\n", counts.c_str());
    // Printed for the reader and not checked. A class appears here when no entry of live is of
    // that class or derives from it, so its methods ran on the class table and wrong selves only.
    std::printf("classes walked without a live object of their own: %s\n", withoutLive.c_str());

    // The objects outlive the walk and go with the host; the director lets go of its scene first.
    engine::Director::getInstance()->end();
}

}  // namespace
}  // namespace testing
}  // namespace bindings
