// The input relays: the accelerometer and the keypad passed on to one script handler each.
#pragma once

#include "engine/accelerometer.h"
#include "engine/keypad_dispatcher.h"
#include "engine/ref.h"

namespace widgets {

// Relays accelerometer readings to the registered script handler as (x, y, z, timestamp). While a
// handler is registered, one relay is the accelerometer's only delegate. Handlers belong to the script
// engine that made them: when it is replaced, the relay forgets its handler and uninstalls itself.
class VeskAccel : public engine::AccelerometerDelegate {
public:
    // Installs the relay when there is none (replacing every other accelerometer delegate), releases a
    // previous handler and stores this one.
    static void registerAccelHandler(int handler);
    // Releases the handler; the accelerometer is left without a delegate.
    static void unregisterAccelHandler();
    // Releases the handler through the current script engine.
    static void removeLuaHandler();

    static int getHandler() { return s_funcRefId; }
    static bool isInstalled() { return s_delegate != nullptr; }

    void didAccelerate(const engine::Acceleration& acceleration) override;

private:
    VeskAccel() = default;
    static void forgetEngine();

    static int s_funcRefId;
    static VeskAccel* s_delegate;
};

// Relays the keypad's messages to the registered script handler as one integer: kTypeBackClicked (1),
// kTypeMenuClicked (2), or the custom types 3 to 6. While a handler is registered, one relay is added to
// the keypad dispatcher (which holds a reference to it). Forgets its handler as VeskAccel does.
class VeskKeypad : public engine::KeypadDelegate, public engine::Ref {
public:
    static void registerKeypadHandler(int handler);
    static void unregisterKeypadHandler();
    static void removeLuaHandler();

    static int getHandler() { return s_funcRefId; }
    static bool isInstalled() { return s_delegate != nullptr; }

    void keyBackClicked() override;
    void keyMenuClicked() override;
    void keyCustomClicked(int type) override;

    VeskKeypad() = default;  // for the relay's own creation
    bool init() { return true; }

protected:
    ~VeskKeypad() override = default;

private:
    static void call(int type);
    static void forgetEngine();

    static int s_funcRefId;
    static VeskKeypad* s_delegate;
};

}  // namespace widgets
