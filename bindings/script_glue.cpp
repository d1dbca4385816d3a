// Adapters between script calls and native calls: script-owned retains, content size from two numbers,
// actions and timers that call script handlers, and label alignments as numbers.
#include "script_glue.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <lua.hpp>

#include "engine/log.h"
#include "engine/script_engine.h"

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

void SetContentSize(engine::Node* node, float width, float height) {
    node->setContentSize(engine::Size(width, height));
}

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

}  // namespace bindings
