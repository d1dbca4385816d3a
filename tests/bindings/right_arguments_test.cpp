// Every bound method of every class, called with arguments of the kinds its declaration names, in every
// overload and with and without its default arguments; every field read and written back. The kinds come
// from the signature table the API reference generator writes (docs/api_signatures.json in the build
// tree), so a new binding is walked without being listed here. No call may fail its argument check, raise
// an error or crash (this suite also runs under the sanitizers); this is what runs the success paths of
// the generated binding code, where wrong_arguments_test.cpp runs its error paths (fields, which that walk
// does not reach, are also written with a value of the wrong kind here).
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bindings/tolua_runtime.h"
#include "effects/vfx_test_support.h"
#include "engine/file_test_support.h"
#include "engine/touch.h"
#include "method_walk_fixture.h"

namespace bindings {
namespace testing {
namespace {

// Leaves exactly one new value on the stack for the JSON value it is given, whatever its kind. The
// recursion rests on this: after a nested call the child is on top and its table directly below at
// -2, and storing the child pops it again. An open table holds one stack slot until its contents
// are done, so stack use grows with the depth of nesting, not with the number of entries.
void pushJson(lua_State* L, const rapidjson::Value& value) {
    if (value.IsObject()) {
        // The member count is only a size hint for the table's hash part; a wrong one would cost
        // rehashing, not correctness.
        lua_createtable(L, 0, static_cast<int>(value.MemberCount()));
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            pushJson(L, it->value);
            // Pops the child and stores it under the member's name. A null member stores nil,
            // which in Lua is the same as no field, so the walk cannot tell {"default": null} from
            // a declaration without a default.
            lua_setfield(L, -2, it->name.GetString());
        }
    } else if (value.IsArray()) {
        // Here the hint goes to the array part, the second argument, where the integer keys from 1
        // upwards are kept.
        lua_createtable(L, static_cast<int>(value.Size()), 0);
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            pushJson(L, value[i]);
            // JSON elements count from 0 and Lua sequences from 1: element 0 goes to index 1,
            // element 2 to index 3. Without the shift, the ipairs loops of the walk would miss the
            // first class, method or argument. A null element would leave a hole, and ipairs stops
            // at the first one.
            lua_rawseti(L, -2, static_cast<int>(i) + 1);
        }
    } else if (value.IsString()) {
        // Lua makes its own copy, so the table does not depend on the document's memory. The copy
        // ends at the first zero byte, as no length is passed.
        lua_pushstring(L, value.GetString());
    } else if (value.IsBool()) {
        // Booleans must stay booleans: the walk tests flags such as static and readonly for truth,
        // and in Lua the number 0 counts as true, so a false pushed as 0 would turn each of those
        // tests round.
        lua_pushboolean(L, value.GetBool());
    } else if (value.IsNumber()) {
        // GetDouble converts whichever integer or floating type the parser chose, so one branch
        // serves all numbers. Whole numbers stay exact up to 2^53.
        lua_pushnumber(L, value.GetDouble());
    } else {
        // Null still has to push something: with nothing pushed, the caller's store would take its
        // own table for the value and the slot below for the table.
        lua_pushnil(L);
    }
}

// The walk. Globals: signatures (the table), png (a 4x4 image), vfx (an effect), touch (a Touch). Returns
// the counts and the failures, one a line.
const char* const kWalk = R"lua(
local byName = {}
for _, class in ipairs(signatures.classes) do byName[class.name] = class end

-- Calls that would end the process, block, or reach outside it; each is tested on its own elsewhere.
local skipped = {
  ['TextField.attachWithIME'] = 'opens the soft keyboard',
  ['WebSprite.webSpriteWithURL'] = 'starts a download',
  ['WebSprite.setTimeWait'] = 'needs a WebSprite, which only a download makes',
}

-- Leading arguments that must be more than of the right kind for the call to succeed.
local tileVertices = {}
for i = 1, 9 do
  tileVertices[i] = {vertices = {x = i, y = 2 * i}, colors = {r = i, g = 0, b = 0, a = 200}, texCoords = {u = i / 10}}
end
local overrides = {
  ['VeskVfx.vfxWithFile'] = {vfx}, ['VeskVfx.initWithFile'] = {vfx},
  ['VfxDelegate.vfxDelegateWithFile'] = {vfx}, ['VfxDelegate.initWithFile'] = {vfx},
  ['VfxDispatcher.initWithFileAfterAddReference'] = {vfx},
  ['TileBatchNode.updateTriangles'] = {tileVertices},
}

local function isA(object, className)
  local class = _G[className]
  if type(object) ~= 'userdata' or type(class) ~= 'table' then return false end
  local mt = getmetatable(object)
  while mt do
    if rawequal(mt, class) then return true end
    mt = getmetatable(mt)
  end
  return false
end

-- Every object any call gave back; a class without a factory of its own borrows one from here.
local pool = {}
local function keep(value)
  if type(value) == 'userdata' and getmetatable(value) then
    if value.retain and pcall(value.retain, value) then pool[#pool + 1] = value
    elseif not value.retain then pool[#pool + 1] = value end
  end
end
local function fromPool(className)
  for i = #pool, 1, -1 do
    if isA(pool[i], className) and tostring(pool[i]):sub(1, 9) ~= 'destroyed' then return pool[i] end
  end
end

local function numberFor(name, method)
  if name:match('[iI]ndex') or name == 'mode' or name == 'type' or name == 'inputType' or name:match('[aA]lignment')
     or name == 'category' or name == 'slot' or name == 'entryId' or name == 'handler' or name == 'effectId' then
    return 0
  end
  if name == 'width' or name == 'height' or name == 'w' or name == 'h' or name == 'size' or name == 'capacity'
     or name == 'fontSize' then
    return 8
  end
  if name == 'src' or name == 'source' then return 1 end
  if name == 'dst' or name == 'destination' then return 771 end
  if name == 'opacity' or name == 'r' or name == 'g' or name == 'b' or name == 'a' then return 200 end
  return 1
end

local function stringFor(name, method)
  if method:match('[sS]ave') then return 'saved.png' end
  if name == 'fontName' then return 'DejaVu Sans' end
  if name:match('[fF]ile') or name:match('[pP]ath') or name:match('plist') or name == 'normal' or name == 'selected'
     or name == 'disabled' then
    return png
  end
  return 'x'
end

local fresh
local function valueFor(arg, method, depth)
  local kind, name = arg.kind, arg.name
  if kind == 'number' or kind == 'number (0-255)' then return numberFor(name, method) end
  if kind == 'string' then return stringFor(name, method) end
  if kind == 'boolean' then return true end
  if kind == 'point table' then return {x = 1, y = 2} end
  if kind == 'size table' then return {width = 8, height = 8} end
  if kind == 'rect table' then return {origin = {x = 0, y = 0}, size = {width = 2, height = 2}} end
  if kind == 'relative size table' then
    return {byPixels = {width = 2, height = 2}, byRatio = {width = 0.5, height = 0.5}}
  end
  if kind == 'relative position table' then return {x = 1, y = 1} end
  if kind == 'Color3B' then return {r = 10, g = 20, b = 30} end
  if kind == 'Color4B' then return {r = 10, g = 20, b = 30, a = 40} end
  if kind == 'Color4F' then return {r = 0.1, g = 0.2, b = 0.3, a = 0.4} end
  if kind == 'BlendFunc' then return {src = 1, dst = 771} end
  if kind == 'function' then return function() end end
  if kind == 'any value' then return {} end
  if kind == 'array of actions' then return {DelayTime:create(1), Show:create()} end
  if kind == 'array of MenuItem' then return {MenuItem:create()} end
  if kind == 'array of SpriteFrame' then return {fresh('SpriteFrame', depth + 1)} end
  if kind == 'Touch' then return touch end
  return fresh(kind, depth + 1)
end

-- Argument lists of one declaration: all of them, then without each run of trailing defaults. An
-- argument with a default that no object can be found for is left out, with those after it.
local function argumentLists(class, method, depth)
  local what = class.name .. '.' .. method.name
  local full = {n = #method.args}
  for i, arg in ipairs(method.args) do
    local value = overrides[what] and overrides[what][i]
    if value == nil then value = valueFor(arg, what, depth) end
    if value == nil then
      for j = i, #method.args do
        if not method.args[j].default then return {} end
      end
      full.n = i - 1
      break
    end
    full[i] = value
  end
  local lists = {full}
  for count = full.n - 1, 0, -1 do
    if not method.args[count + 1].default then break end
    local shorter = {n = count}
    for i = 1, count do shorter[i] = full[i] end
    lists[#lists + 1] = shorter
  end
  return lists
end

local function call(class, method, self, args)
  if method.name == '.call' then return pcall(_G[class.name], unpack(args, 1, args.n)) end
  return pcall(_G[class.name][method.name], self, unpack(args, 1, args.n))
end

-- A new object of the class or of a class deriving from it, made by a factory of its own declaration.
local recipes = {}
local function derives(class, ancestor)
  if class.name == ancestor then return true end
  for _, base in ipairs(class.bases) do
    if byName[base] and derives(byName[base], ancestor) then return true end
  end
  return false
end
function fresh(className, depth)
  depth = depth or 0
  if depth > 3 then return fromPool(className) end
  local recipe = recipes[className]
  local candidates = recipe and {recipe} or {}
  if not recipe then
    local own, derived = {}, {}
    for _, class in ipairs(signatures.classes) do
      if derives(class, className) then
        for _, method in ipairs(class.methods) do
          local result = byName[method.result]
          if method.static and method.name ~= 'delete' and result and derives(result, className)
             and not skipped[class.name .. '.' .. method.name] then
            local list = class.name == className and own or derived
            list[#list + 1] = {class = class, method = method}
          end
        end
      end
    end
    for _, c in ipairs(derived) do own[#own + 1] = c end
    candidates = own
  end
  for _, candidate in ipairs(candidates) do
    for _, args in ipairs(argumentLists(candidate.class, candidate.method, depth)) do
      local ok, object = call(candidate.class, candidate.method, _G[candidate.class.name], args)
      if ok and isA(object, className) then
        recipes[className] = candidate
        keep(object)
        return object
      end
    end
  end
  return fromPool(className)
end

local calls, methods, withoutSelf, failures = 0, 0, {}, {}
local function fail(what, message) failures[#failures + 1] = what .. ': ' .. tostring(message) end

local function walkFields(class, self)
  for _, field in ipairs(class.fields) do
    calls = calls + 1
    local ok, value = pcall(function() return self[field.name] end)
    if not ok then fail(class.name .. '.' .. field.name, value)
    else
      keep(value)
      if not field.readonly then
        calls = calls + 1
        local written, message = pcall(function() self[field.name] = value end)
        if not written then fail(class.name .. '.' .. field.name .. ' =', message) end
        -- A value of another kind is refused, not converted.
        calls = calls + 1
        local refused = not pcall(function() self[field.name] = true end)
        if not refused then fail(class.name .. '.' .. field.name .. ' = true', 'accepted') end
      end
    end
  end
  -- The other bases of a class are reached through fields of their own.
  for i = 2, #class.bases do
    calls = calls + 1
    local ok, value = pcall(function() return self['__' .. class.bases[i] .. '__'] end)
    if not ok or value == nil then fail(class.name .. '.__' .. class.bases[i] .. '__', value) else keep(value) end
  end
end

local function walk(class)
  local self = nil
  local needsSelf = #class.fields > 0 or #class.bases > 1
  for _, method in ipairs(class.methods) do
    if not method.static and not skipped[class.name .. '.' .. method.name] then needsSelf = true end
  end
  if needsSelf then
    self = fresh(class.name) or fromPool(class.name)
    if self == nil then withoutSelf[#withoutSelf + 1] = class.name; return end
    if self.retain then self:retain() end
    walkFields(class, self)
  end
  for _, method in ipairs(class.methods) do
    local what = class.name .. '.' .. method.name
    if not skipped[what] then
      methods = methods + 1
      -- The calls that end an object get one of their own.
      local target = method.static and _G[class.name] or self
      if method.name == 'delete' or method.name == 'release' then target = fresh(class.name) or target end
      if method.name == 'release' then target:retain() end
      local lists = argumentLists(class, method, 0)
      if #lists == 0 then fail(what, 'no value for an argument') end
      for _, args in ipairs(lists) do
        calls = calls + 1
        local ok, result = call(class, method, target, args)
        if not ok then fail(what .. '/' .. args.n, result) else keep(result) end
      end
    end
  end
end

-- Objects of classes that no factory of their own makes.
keep(Sprite:create(png):getTexture())
keep(touch)
local frame = SpriteFrame:create(Sprite:create(png):getTexture(),
                                 {origin = {x = 0, y = 0}, size = {width = 2, height = 2}})
keep(Animate:create(Animation:createWithSpriteFrames({frame}, 0.1)))

for _, class in ipairs(signatures.classes) do walk(class) end
-- Classes whose objects only other calls give back get more chances, while they make progress.
for _ = 1, #signatures.classes do
  local again = withoutSelf
  withoutSelf = {}
  for _, name in ipairs(again) do walk(byName[name]) end
  if #withoutSelf == #again then break end
end
-- The values the Lua garbage collector owns (new_local, value objects) go now, through their collectors.
pool = nil
collectgarbage('collect')
return string.format('%d %d %d', #signatures.classes, methods, calls), table.concat(failures, '\n'),
       table.concat(withoutSelf, ' ')
)lua";

// Besides the shared set-up, an image and an effect file for the effect factories (the global `vfx`).
class RightArgumentsTest : public MethodWalkTest<effects::testing::EffectFolder> {
protected:
    // Adds to the shared set-up what only this walk needs. The global has to exist before the
    // chunk runs, because the chunk builds its overrides table from vfx as it starts. With vfx
    // nil, {vfx} would be an empty table, and the effect factories would silently get the ordinary
    // string argument instead.
    void SetUp() override {
        MethodWalkTest::SetUp();
        // A failed ASSERT in the base only returns from the base's own function, so without this
        // check the lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // The effect's single layer names its picture as dot.png, so this name and the one in the
        // JSON below have to change together.
        m_folder.image("dot.png", engine::testing::kRed);
        setGlobal("vfx", m_folder.effect("dot.vfx", "{\"FPS\": 4, \"Layers\": [{\"fileName\": \"dot.png\","
                                                     " \"KeyFrames\": [{\"frame\": 0}, {\"frame\": 2}]}]}"));
    }
};

// The C++ side prepares three globals (vfx comes from SetUp), runs the chunk once and judges the
// strings it returns. The walk wraps each bound call in pcall and collects the messages, so a
// single run reports all failing bindings rather than stopping at the first. A crash is not caught
// that way and ends the test program.
TEST_F(RightArgumentsTest, EveryBoundMethodAcceptsArgumentsOfItsDeclaredKinds) {
    std::ifstream in(API_SIGNATURES);
    // ASSERT rather than EXPECT, as nothing can be walked without the table; the message gives the
    // path that was tried.
    ASSERT_TRUE(in) << API_SIGNATURES;
    std::stringstream json;
    // An empty file passes the open check above but leaves this text empty, which rapidjson
    // reports as a parse error below.
    json << in.rdbuf();
    rapidjson::Document signatures;
    // The text is a temporary that is gone after this statement. That is fine for the document,
    // since parsing from a const string copies the strings it keeps.
    ASSERT_FALSE(signatures.Parse(json.str().c_str()).HasParseError()) << API_SIGNATURES;
    // The root has to be an object with a "classes" array: the chunk's first loop runs over
    // signatures.classes and would raise an error on anything else.
    pushJson(L, signatures);
    lua_setglobal(L, "signatures");
    // For an argument of kind 'Touch' the walk's valueFor returns this object rather than asking
    // fresh for one. The chunk also puts it into its pool, from which a Touch to call methods on
    // can be borrowed.
    PushScriptObject(L, engine::Touch::create(1, 2, 3));
    lua_setglobal(L, "touch");

    // This only compiles the chunk and leaves it on the stack as a function; a syntax error leaves
    // its message there instead. The streamed text is evaluated only when the assertion fails, so
    // index -1 is then that message.
    ASSERT_EQ(luaL_loadstring(L, kWalk), 0) << lua_tostring(L, -1);
    // Asks for exactly three results. An error arriving here was raised outside the walk's own
    // pcalls, for example while it makes the first sprite and its texture, and means that the walk
    // did not finish.
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), 0) << lua_tostring(L, -1);
    // Results lie in the order of the return statement, so the first is deepest: counts at -3,
    // failures at -2, withoutSelf at -1. Copying into std::string matters, because the pointers
    // from lua_tostring are good only while the values remain on the stack.
    const std::string counts = lua_tostring(L, -3);
    const std::string failures = lua_tostring(L, -2);
    const std::string withoutSelf = lua_tostring(L, -1);
    lua_pop(L, 3);
    int classes = 0, methods = 0, calls = 0;
    // The order matches the string.format at the end of the chunk. Three conversions are required,
    // or the comparisons below would run on zeros left from the initialisation.
    ASSERT_EQ(sscanf(counts.c_str(), "%d %d %d", &classes, &methods, &calls), 3) << counts;
    // One line for each failure, with the number of arguments passed after the slash: a
    // one-argument call that failed reads like "Sprite.create/1: message". A field that could not
    // be written back shows as "Class.field =", and one that took a value of the wrong kind as
    // "Class.field = true".
    EXPECT_EQ(failures, "") << "calls with fitting arguments that failed";
    // A class that needs an object and gets none is left before any of its methods run, static
    // ones included, and adds nothing to failures. This list, taken after the last retry round, is
    // the only sign of that gap.
    EXPECT_EQ(withoutSelf, "") << "classes without an object to call their methods on";
    // An empty or cut-off table would produce no failures and pass the two checks above; these
    // lower bounds catch that. This number is the length of the table, whether or not its classes
    // could be walked.
    EXPECT_GT(classes, 100);
    // Counts methods actually reached, without the skipped ones. Retries do not count any twice,
    // since a class is walked again only if it was left before its method loop.
    EXPECT_GT(methods, 700);
    // Printed on success too, so the log shows how much was covered. The number of calls includes
    // field reads and writes, but not the factory calls that fresh makes to obtain objects.
    std::printf("%s classes, methods, calls\n", counts.c_str());

    // The objects outlive the walk and go with the host; the director lets go of its scene first.
    engine::Director::getInstance()->end();
}

}  // namespace
}  // namespace testing
}  // namespace bindings
