// Adapters between script calls and native calls: script-owned retains, content size from two numbers,
// actions and timers that call script handlers, and label alignments as numbers.
#include "script_glue.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <lua.hpp>

#include "effects/ani_node.h"
#include "engine/animation.h"
#include "engine/log.h"
#include "engine/menu.h"
#include "engine/script_engine.h"
#include "widgets/tile.h"
#include "widgets/tile_batch_node.h"

namespace bindings {
namespace {

// Retains made by scripts, by object id (ids are never reused, unlike addresses).
std::unordered_map<uint32_t, unsigned>& scriptRetains() {
    static std::unordered_map<uint32_t, unsigned> retains;
    return retains;
}

// Counts script engine replacements: a handler belongs to the engine (Lua state) current when it was
// made, and means nothing to the next one.
unsigned& engineGeneration() {
    static unsigned generation = 0;
    return generation;
}

unsigned currentEngineGeneration() {
    static const bool watching = [] {
        engine::ScriptEngineManager::shared().addReplacedObserver([] { ++engineGeneration(); });
        return true;
    }();
    (void)watching;
    return engineGeneration();
}

// Owns a script handler for as long as some copy of a native callback holds it.
class HandlerOwner {
public:
    explicit HandlerOwner(ScriptHandler handler) : m_handler(handler), m_generation(currentEngineGeneration()) {}
    ~HandlerOwner() {
        if (engine::ScriptEngine* engine = engineOfHandler()) engine->removeLuaHandler(m_handler);
    }
    HandlerOwner(const HandlerOwner&) = delete;
    HandlerOwner& operator=(const HandlerOwner&) = delete;

    ScriptHandler handler() const { return m_handler; }
    // The current engine while it is the one the handler was made in, nullptr afterwards.
    engine::ScriptEngine* engineOfHandler() const {
        if (currentEngineGeneration() != m_generation) return nullptr;
        return engine::ScriptEngineManager::shared().currentEngine();
    }

private:
    ScriptHandler m_handler;
    unsigned m_generation;
};

bool isAlignment(int value) { return value >= 0 && value <= 2; }

// --- object lifetime ---

template <typename T>
engine::Ref* createAutoreleased() {
    return T::create();
}

engine::Ref* createAutoreleasedImage() {
    auto* image = new engine::Image();
    image->autorelease();
    return image;
}

// The classes scripts can make with new, new_local and a call of the class table.
const struct {
    const char* name;
    engine::Ref* (*create)();
} kConstructibleClasses[] = {
    {"Node", createAutoreleased<engine::Node>},
    {"Scene", createAutoreleased<engine::Scene>},
    {"Layer", createAutoreleased<engine::Layer>},
    {"Sprite", createAutoreleased<engine::Sprite>},
    {"Menu", createAutoreleased<engine::Menu>},
    {"MenuItem", createAutoreleased<engine::MenuItem>},
    {"Animation", createAutoreleased<engine::Animation>},
    {"Image", createAutoreleasedImage},
    {"TouchNode", createAutoreleased<widgets::TouchNode>},
    {"Button", createAutoreleased<widgets::Button>},
    {"Gauge", createAutoreleased<widgets::Gauge>},
    {"Tile", createAutoreleased<widgets::Tile>},
    {"TileBatchNode", createAutoreleased<widgets::TileBatchNode>},
    {"AniNode", createAutoreleased<effects::AniNode>},
};

// The table tolua++ keeps of the values the collector is to run for: object address → class metatable.
void pushCollectedValues(lua_State* L) {
    lua_pushstring(L, "tolua_gc");
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Upvalues: the class table and the index of its entry in kConstructibleClasses. Derived classes reach
// their base's functions through the class tree; they must not make an object of the base.
engine::Ref* createForClassAt(lua_State* L, int classIndex, const char* function) {
    const auto& entry = kConstructibleClasses[lua_tointeger(L, lua_upvalueindex(2))];
    if (!lua_rawequal(L, classIndex, lua_upvalueindex(1))) {
        luaL_error(L, "%s is called on %s only (Class:%s())", function, entry.name, function);
        return nullptr;
    }
    engine::Ref* object = entry.create();
    if (!object) luaL_error(L, "%s:%s: the object could not be made", entry.name, function);
    return object;
}

int scriptNew(lua_State* L) {
    engine::Ref* object = createForClassAt(L, 1, "new");
    PushTrackedObject(L, object, kConstructibleClasses[lua_tointeger(L, lua_upvalueindex(2))].name);
    return 1;
}

// new_local and calling the class table: the Lua value holds a retain until it is collected.
int scriptNewLocal(lua_State* L) {
    engine::Ref* object = createForClassAt(L, 1, "new_local");
    PushTrackedObject(L, object, kConstructibleClasses[lua_tointeger(L, lua_upvalueindex(2))].name);
    object->retain();
    tolua_register_gc(L, lua_gettop(L));
    return 1;
}

// The collector of a value made by new_local. It may run while the state closes, so the hold is handed to
// the autorelease pool rather than released here: the object cannot go in the middle of the collection.
int collectLuaHold(lua_State* L) {
    void* const* slot = static_cast<void* const*>(lua_touserdata(L, 1));
    if (slot && *slot) static_cast<engine::Ref*>(*slot)->autorelease();
    return 0;
}

int scriptDelete(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return 0;
    tolua_Error error;
    if (!tolua_isusertype(L, 1, "Ref", 0, &error)) {
        tolua_error(L, "#ferror in function 'delete'.", &error);
        return 0;
    }
    auto* object = static_cast<engine::Ref*>(tolua_tousertype(L, 1, nullptr));
    if (!object) return 0;
    // Kept until every hold below is dropped, so the object goes (when nothing else holds it) at the end.
    object->retain();
    if (auto* node = dynamic_cast<engine::Node*>(object)) node->removeFromParentAndCleanup(true);
    pushCollectedValues(L);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);
        const bool heldByValue = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (heldByValue) {
            lua_pushlightuserdata(L, object);
            lua_pushnil(L);
            lua_rawset(L, -3);
            object->release();
        }
    }
    lua_pop(L, 1);
    auto& retains = scriptRetains();
    auto found = retains.find(object->objectId());
    if (found != retains.end()) {
        const unsigned count = found->second;
        retains.erase(found);
        for (unsigned i = 0; i < count; ++i) object->release();
    }
    object->release();
    return 0;
}

int getStringFromFile(lua_State* L) {
    tolua_Error error;
    if (!tolua_isusertype(L, 1, "FileUtils", 0, &error) || lua_isnil(L, 1) || !lua_isstring(L, 2)) {
        return luaL_error(L, "FileUtils:getStringFromFile(fullPath): a FileUtils and a path are expected");
    }
    auto* files = static_cast<engine::FileUtils*>(tolua_tousertype(L, 1, nullptr));
    const engine::FileData file = files->getFileData(lua_tostring(L, 2));
    if (!file) {
        lua_pushliteral(L, "");
    } else {
        lua_pushlstring(L, reinterpret_cast<const char*>(file.data()), file.size());
    }
    return 1;
}

// Node:getPosition(): the position as two numbers, x and y (getPositionLua gives the point table).
int getPositionNumbers(lua_State* L) {
    tolua_Error error;
    if (!IsObjectArgument(L, 1, "Node", 0, &error) || !lua_isnoneornil(L, 2)) {
        tolua_error(L, "#ferror in function 'getPosition'.", &error);
        return 0;
    }
    auto* node = static_cast<engine::Node*>(tolua_tousertype(L, 1, nullptr));
    if (!node) return luaL_error(L, "invalid 'self' in function 'getPosition'");
    const engine::Point& position = node->getPosition();
    lua_pushnumber(L, position.x);
    lua_pushnumber(L, position.y);
    return 2;
}

void setClassField(lua_State* L, const char* className, const char* field, lua_CFunction function,
                   int entryIndex) {
    luaL_getmetatable(L, className);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        engine::log("RegisterObjectLifetime: no class %s", className);
        return;
    }
    lua_pushstring(L, field);
    if (entryIndex < 0) {
        lua_pushcfunction(L, function);
    } else {
        lua_pushvalue(L, -2);
        lua_pushinteger(L, entryIndex);
        lua_pushcclosure(L, function, 2);
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

}  // namespace

void ScriptRetain(engine::Ref* object) {
    if (!object) return;
    object->retain();
    ++scriptRetains()[object->objectId()];
}

void ScriptRelease(engine::Ref* object) {
    if (!object) return;
    auto& retains = scriptRetains();
    auto found = retains.find(object->objectId());
    if (found == retains.end()) {
        engine::log("Ref:release from a script without a matching retain from a script; ignored");
        return;
    }
    if (--found->second == 0) retains.erase(found);
    object->release();
}

void RegisterObjectLifetime(lua_State* L) {
    setClassField(L, "Ref", "delete", scriptDelete, -1);
    const int count = static_cast<int>(sizeof(kConstructibleClasses) / sizeof(kConstructibleClasses[0]));
    for (int i = 0; i < count; ++i) {
        const char* name = kConstructibleClasses[i].name;
        setClassField(L, name, "new", scriptNew, i);
        setClassField(L, name, "new_local", scriptNewLocal, i);
        setClassField(L, name, ".call", scriptNewLocal, i);
        setClassField(L, name, ".collector", collectLuaHold, -1);
    }
}

void RegisterHandWrittenMethods(lua_State* L) {
    setClassField(L, "FileUtils", "getStringFromFile", getStringFromFile, -1);
    setClassField(L, "Node", "getPosition", getPositionNumbers, -1);
}

void SetContentSize(engine::Node* node, float width, float height) {
    node->setContentSize(engine::Size(width, height));
}

void OpenDialogWithoutFunction(engine::Node* node, int type, int) { widgets::DialogHelper::onOpen(node, type); }

engine::CallFunc* CreateScriptCallFunc(ScriptHandler handler) {
    auto owner = std::make_shared<HandlerOwner>(handler);
    return engine::CallFunc::createWithNode([owner](engine::Node* target) {
        // The fixed-shape call runs under the host's error handler, so script errors are reported.
        if (engine::ScriptEngine* engine = owner->engineOfHandler()) {
            engine->executeFunctionWithTargetAndFloat(owner->handler(), target, 0);
        }
    });
}

int ScheduleScriptHandlerWithTarget(engine::Scheduler* scheduler, lua_State* L, ScriptHandler handler,
                                    engine::Ref* target, float interval, bool paused) {
    const int scheduled = scheduler->scheduleScriptHandlerWithTarget(handler, target, interval, paused);
    if (scheduled == 0 && handler != 0) tolua_remove_function_by_refid(L, handler);
    return scheduled;
}

engine::LabelTTF* CreateLabelInBox(const std::string& text, const std::string& fontName, float fontSize,
                                   const engine::Size& dimensions, int hAlignment, int vAlignment) {
    if (!isAlignment(hAlignment) || !isAlignment(vAlignment)) {
        engine::log("LabelTTF:create: no alignment %d, %d", hAlignment, vAlignment);
        return nullptr;
    }
    return engine::LabelTTF::create(text, fontName, fontSize, dimensions,
                                    static_cast<engine::TextHAlignment>(hAlignment),
                                    static_cast<engine::TextVAlignment>(vAlignment));
}

void SetHorizontalAlignment(engine::LabelTTF* label, int alignment) {
    if (!isAlignment(alignment)) {
        engine::log("LabelTTF:setHorizontalAlignment: no alignment %d", alignment);
        return;
    }
    label->setHorizontalAlignment(static_cast<engine::TextHAlignment>(alignment));
}

int GetHorizontalAlignment(engine::LabelTTF* label) { return static_cast<int>(label->getHorizontalAlignment()); }

void SetVerticalAlignment(engine::LabelTTF* label, int alignment) {
    if (!isAlignment(alignment)) {
        engine::log("LabelTTF:setVerticalAlignment: no alignment %d", alignment);
        return;
    }
    label->setVerticalAlignment(static_cast<engine::TextVAlignment>(alignment));
}

int GetVerticalAlignment(engine::LabelTTF* label) { return static_cast<int>(label->getVerticalAlignment()); }

void RegisterScriptTapHandler(engine::MenuItem* item, ScriptHandler handler) {
    if (handler == 0) {
        item->setCallback(nullptr);
        return;
    }
    auto owner = std::make_shared<HandlerOwner>(handler);
    item->setCallback([owner](engine::MenuItem* sender) {
        engine::ScriptEngine* engine = owner->engineOfHandler();
        if (!engine) return;
        lua_State* L = engine->getLuaState();
        lua_pushinteger(L, sender->getTag());
        PushScriptObject(L, sender);
        engine->executeFunctionByRefID(owner->handler(), 2);
    });
}

void UnregisterScriptTapHandler(engine::MenuItem* item) { item->setCallback(nullptr); }

engine::Image* NewRenderTextureImage(engine::RenderTexture* target) {
    engine::Image* image = target->newImage();
    if (image) image->autorelease();
    return image;
}

engine::TextField* CreateTextFieldInBox(const std::string& placeholder, const engine::Size& dimensions, int alignment,
                                        const std::string& fontName, float fontSize) {
    if (!isAlignment(alignment)) {
        engine::log("TextField:create: no alignment %d", alignment);
        return nullptr;
    }
    return engine::TextField::create(placeholder, dimensions, static_cast<engine::TextHAlignment>(alignment), fontName,
                                     fontSize);
}

engine::Color4B ImagePixel(engine::Image* image, int x, int y) {
    const int bytes = image->getBytesPerPixel();
    if (x < 0 || y < 0 || x >= image->getWidth() || y >= image->getHeight() || (bytes != 4 && bytes != 3)) {
        engine::log("Image:getPixel: no pixel (%d, %d) in a %dx%d image of %d bytes a pixel", x, y, image->getWidth(),
                    image->getHeight(), bytes);
        return engine::Color4B(0, 0, 0, 0);
    }
    const unsigned char* pixel =
        image->getData() + (static_cast<size_t>(y) * static_cast<size_t>(image->getWidth()) + static_cast<size_t>(x)) *
                               static_cast<size_t>(bytes);
    return engine::Color4B(pixel[0], pixel[1], pixel[2], bytes == 4 ? pixel[3] : 255);
}

}  // namespace bindings
