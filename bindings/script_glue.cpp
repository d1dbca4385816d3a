// Adapters between script calls and native calls: script-owned retains, content size from two numbers,
// actions and timers that call script handlers, label alignments as numbers, and layer touch handlers.
#include "bindings/script_glue.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/log.h"
#include "engine/script_engine.h"
#include "engine/touch_delegate.h"
#include "engine/touch_dispatcher.h"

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

// The hidden child of a layer that passes touches to the layer's script touch handler. As a child it
// enters and leaves the running scene with the layer and dies with it.
class ScriptTouchRelay : public engine::Node, public engine::TargetedTouchDelegate {
public:
    ScriptTouchRelay() = default;  // for createAutoreleased
    using Node::init;
    bool init(ScriptHandler handler) {
        if (!Node::init()) return false;
        m_owner = std::make_unique<HandlerOwner>(handler);
        return true;
    }

    void onEnter() override {
        Node::onEnter();
        engine::TouchDispatcher* dispatcher = engine::Director::getInstance()->getTouchDispatcher();
        if (!dispatcher || m_dispatcher) return;
        dispatcher->addTargetedDelegate(this, 0, false);
        engine::assignRetained(m_dispatcher, dispatcher);
    }
    void onExit() override {
        stopListening();
        Node::onExit();
    }

    // Claimed so that the handler also gets the touch's later phases; not swallowed, so no one else loses it.
    bool touchBegan(engine::Touch* touch) override {
        call(engine::kTouchBegan, touch);
        return true;
    }
    void touchMoved(engine::Touch* touch) override { call(engine::kTouchMoved, touch); }
    void touchEnded(engine::Touch* touch) override { call(engine::kTouchEnded, touch); }
    void touchCancelled(engine::Touch* touch) override { call(engine::kTouchCancelled, touch); }

protected:
    ~ScriptTouchRelay() override { stopListening(); }

private:
    void stopListening() {
        if (m_dispatcher) m_dispatcher->removeDelegate(this);
        engine::releaseAndClear(m_dispatcher);
    }
    void call(int eventType, engine::Touch* touch) {
        if (engine::ScriptEngine* engine = m_owner->engineOfHandler()) {
            engine->executeTouchEvent(m_owner->handler(), eventType, touch);
        }
    }

    std::unique_ptr<HandlerOwner> m_owner;
    engine::TouchDispatcher* m_dispatcher = nullptr;  // retained while registered
};

ScriptTouchRelay* findTouchRelay(engine::Layer* layer) {
    for (engine::Node* child : layer->getChildren()) {
        if (auto* relay = dynamic_cast<ScriptTouchRelay*>(child)) return relay;
    }
    return nullptr;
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

void RegisterScriptTouchHandler(engine::Layer* layer, ScriptHandler handler) {
    UnregisterScriptTouchHandler(layer);
    if (handler == 0) return;
    ScriptTouchRelay* relay = engine::createAutoreleased<ScriptTouchRelay>(handler);
    if (relay) layer->addChild(relay);
}

void UnregisterScriptTouchHandler(engine::Layer* layer) {
    if (ScriptTouchRelay* relay = findTouchRelay(layer)) layer->removeChild(relay, true);
}

}  // namespace bindings
