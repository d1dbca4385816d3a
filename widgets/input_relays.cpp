// The accelerometer and keypad relays: class-wide handler and relay object, installed with the director's
// dispatchers, and dropped when the script engine that made the handler goes.
#include "widgets/input_relays.h"

#include "engine/director.h"
#include "engine/script_engine.h"

namespace widgets {

namespace {

engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

// Registered once, at the first registration of either relay.
void watchEngineReplacement(void (*forget)()) {
    engine::ScriptEngineManager::shared().addReplacedObserver(forget);
}

}  // namespace

// --- accelerometer ---

int VeskAccel::s_funcRefId = 0;
VeskAccel* VeskAccel::s_delegate = nullptr;

void VeskAccel::registerAccelHandler(int handler) {
    static const bool watching = (watchEngineReplacement(&VeskAccel::forgetEngine), true);
    (void)watching;
    if (!s_delegate) {
        s_delegate = new VeskAccel();
        engine::Director::getInstance()->getAccelerometerDispatcher()->setDelegate(s_delegate);
    }
    removeLuaHandler();
    s_funcRefId = handler;
}

void VeskAccel::unregisterAccelHandler() {
    removeLuaHandler();
    if (!s_delegate) return;
    engine::Director::getInstance()->getAccelerometerDispatcher()->setDelegate(nullptr);
    // The dispatcher skips a delegate removed during its delivery, and a relay does nothing after its call.
    delete s_delegate;
    s_delegate = nullptr;
}

void VeskAccel::removeLuaHandler() {
    if (s_funcRefId == 0) return;
    if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(s_funcRefId);
    s_funcRefId = 0;
}

// The old engine's handler id means nothing to the new one: forgotten, not released there.
void VeskAccel::forgetEngine() {
    s_funcRefId = 0;
    unregisterAccelHandler();
}

void VeskAccel::didAccelerate(const engine::Acceleration& a) {
    engine::ScriptEngine* engine = currentEngine();
    if (s_funcRefId == 0 || !engine) return;
    engine->callHandler(s_funcRefId, a.x, a.y, a.z, a.timestamp);
}

// --- keypad ---

int VeskKeypad::s_funcRefId = 0;
VeskKeypad* VeskKeypad::s_delegate = nullptr;

void VeskKeypad::registerKeypadHandler(int handler) {
    static const bool watching = (watchEngineReplacement(&VeskKeypad::forgetEngine), true);
    (void)watching;
    if (!s_delegate) {
        s_delegate = new VeskKeypad();
        engine::Director::getInstance()->getKeypadDispatcher()->addDelegate(s_delegate);
    }
    removeLuaHandler();
    s_funcRefId = handler;
}

void VeskKeypad::unregisterKeypadHandler() {
    removeLuaHandler();
    if (!s_delegate) return;
    VeskKeypad* relay = s_delegate;
    s_delegate = nullptr;
    // The dispatcher drops its reference (after a delivery under way); the relay's own goes with the pool.
    engine::Director::getInstance()->getKeypadDispatcher()->removeDelegate(relay);
    relay->autorelease();
}

void VeskKeypad::removeLuaHandler() {
    if (s_funcRefId == 0) return;
    if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(s_funcRefId);
    s_funcRefId = 0;
}

void VeskKeypad::forgetEngine() {
    s_funcRefId = 0;
    unregisterKeypadHandler();
}

void VeskKeypad::call(int type) {
    engine::ScriptEngine* engine = currentEngine();
    if (s_funcRefId == 0 || !engine) return;
    engine->callHandler(s_funcRefId, type);
}

void VeskKeypad::keyBackClicked() { call(engine::kKeypadBack); }
void VeskKeypad::keyMenuClicked() { call(engine::kKeypadMenu); }
void VeskKeypad::keyCustomClicked(int type) { call(type); }

}  // namespace widgets
