// The accelerometer and keypad relays: one relay object and one handler each, what reaches the handler,
// and how handlers are released and forgotten when the script engine is replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/accelerometer.h"
#include "engine/director.h"
#include "engine/keypad_dispatcher.h"
#include "engine/recording_script_engine.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "widgets/input_relays.h"

namespace widgets {
namespace {

using engine::testing::RecordingScriptEngine;
using Log = std::vector<std::string>;

// Runs the relays against a script engine that logs each call and release as text. The director's
// dispatchers and the relays are shared by all tests, so whatever a test installs has to be undone
// in TearDown.
class InputRelaysTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_engine = engine::createAutoreleased<RecordingScriptEngine>();
        engine::ScriptEngineManager::shared().setScriptEngine(m_engine);
    }
    void TearDown() override {
        // The handlers go while the script engine is still installed, since it is the engine that
        // releases them. The pool is drained last, when nothing is registered any more.
        VeskAccel::unregisterAccelHandler();
        VeskKeypad::unregisterKeypadHandler();
        engine::ScriptEngineManager::shared().removeScriptEngine();
        accelerometer()->setDelegate(nullptr);
        engine::AutoreleasePool::shared().drain();
    }
    // Swapping empties the engine's log, so each check sees just the entries made since the
    // previous take. It reads the engine from SetUp and not one installed later by a test.
    Log take() {
        Log out;
        out.swap(m_engine->calls);
        return out;
    }
    // Static, so the lambdas without captures in the case tables can call it and still convert to
    // plain function pointers.
    static engine::AccelerometerDispatcher* accelerometer() {
        return engine::Director::getInstance()->getAccelerometerDispatcher();
    }
    static engine::KeypadDispatcher* keypad() { return engine::Director::getInstance()->getKeypadDispatcher(); }

    // Not an owning pointer: the engine is created autoreleased and lives on through the script
    // engine manager, even when a test drains the pool midway.
    RecordingScriptEngine* m_engine = nullptr;
};

TEST_F(InputRelaysTest, AccelerometerReadingsReachTheHandlerAsFourNumbers) {
    VeskAccel::registerAccelHandler(3);
    EXPECT_TRUE(accelerometer()->isEnabled());
    accelerometer()->dispatch(0.5, -0.25, 1, 12.5);
    EXPECT_EQ(take(), (Log{"call 3 0.5 -0.25 1 12.5"}));
}

// Two ways in lead to the same handler: a host key code is first translated, back to 1 and menu to
// 2, while a message number is passed on as it is. Numbers 3 and 6 are delivered and 7 is refused,
// and a refused value must not reach the handler.
TEST_F(InputRelaysTest, KeypadMessagesReachTheHandlerAsTheirType) {
    struct Case {
        const char* name;
        bool byKeyCode;  // through the Java side's key-down entry
        int value;
        bool handled;
        Log calls;
    };
    const Case cases[] = {
        {"back key", true, engine::kHostKeyCodeBack, true, {"call 5 1"}},
        {"menu key", true, engine::kHostKeyCodeMenu, true, {"call 5 2"}},
        {"volume key", true, 24, false, {}},
        {"custom 1", false, 3, true, {"call 5 3"}},
        {"custom 4", false, 6, true, {"call 5 6"}},
        {"unknown message", false, 7, false, {}},
    };
    VeskKeypad::registerKeypadHandler(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool handled = c.byKeyCode ? keypad()->handleKeyDown(c.value) : keypad()->dispatchKeypadMSG(c.value);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(take(), c.calls);
    }
    VeskKeypad::unregisterKeypadHandler();
    EXPECT_TRUE(keypad()->handleKeyDown(engine::kHostKeyCodeBack)) << "handled without a handler too";
    EXPECT_EQ(take(), (Log{"release 5"}));
}

// Registering 12 over 11 must release 11 at once, and one event must then give one call. Two calls
// would mean that a second relay had been installed beside the first.
TEST_F(InputRelaysTest, ASecondHandlerReleasesTheFirstAndKeepsOneRelay) {
    struct Case {
        const char* name;
        void (*reg)(int);
        void (*send)();
        const char* callPrefix;
    };
    const Case cases[] = {
        {"accelerometer", &VeskAccel::registerAccelHandler, [] { accelerometer()->dispatch(1, 2, 3, 4); }, "call "},
        {"keypad", &VeskKeypad::registerKeypadHandler, [] { keypad()->dispatchKeypadMSG(1); }, "call "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reg(11);
        c.reg(12);
        EXPECT_EQ(take(), (Log{"release 11"}));
        c.send();
        const Log calls = take();
        ASSERT_EQ(calls.size(), 1u) << "one relay installed";
        // rfind from position 0 is a starts-with test. The space after 12 keeps a handler such as
        // 120 from matching.
        EXPECT_EQ(calls[0].rfind(std::string(c.callPrefix) + "12 ", 0), 0u) << calls[0];
    }
}

// With no handler registered there is nothing to release, so the log has to stay empty.
TEST_F(InputRelaysTest, UnregisteringIdleRelaysDoesNothing) {
    VeskAccel::unregisterAccelHandler();
    VeskKeypad::unregisterKeypadHandler();
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(VeskAccel::isInstalled());
    EXPECT_FALSE(VeskKeypad::isInstalled());
}

// The dispatcher holds one delegate. Registering pushes the other one out, and unregistering
// leaves the place empty, so the second reading reaches nobody.
TEST_F(InputRelaysTest, TheAccelerometerRelayReplacesOtherDelegatesAndDoesNotPutThemBack) {
    struct Other : engine::AccelerometerDelegate {
        int samples = 0;
        void didAccelerate(const engine::Acceleration&) override { ++samples; }
    } other;
    accelerometer()->setDelegate(&other);
    VeskAccel::registerAccelHandler(3);
    accelerometer()->dispatch(0, 0, 1, 1);
    EXPECT_EQ(other.samples, 0);
    VeskAccel::unregisterAccelHandler();
    EXPECT_FALSE(accelerometer()->isEnabled());
    accelerometer()->dispatch(0, 0, 1, 2);
    EXPECT_EQ(other.samples, 0);
    // One take covers the whole test: the single call comes before the release, and the reading
    // sent after unregistering left no entry.
    EXPECT_EQ(take(), (Log{"call 3 0 0 1 1", "release 3"}));
}

// The handler removes its own relay in the middle of a delivery, so the relay must survive until
// that call returns.
TEST_F(InputRelaysTest, AHandlerMayUnregisterItsRelayWhileItRuns) {
    struct Case {
        const char* name;
        void (*reg)(int);
        void (*unreg)();
        void (*send)();
    };
    const Case cases[] = {
        {"accelerometer", &VeskAccel::registerAccelHandler, &VeskAccel::unregisterAccelHandler,
         [] { accelerometer()->dispatch(1, 2, 3, 4); }},
        {"keypad", &VeskKeypad::registerKeypadHandler, &VeskKeypad::unregisterKeypadHandler,
         [] { keypad()->dispatchKeypadMSG(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reg(21);
        m_engine->onCall = c.unreg;
        c.send();
        // The second event is sent with the hook cleared. If the relay were still installed, it
        // would add another call and the log would no longer have two entries.
        m_engine->onCall = nullptr;
        c.send();
        // Draining before the log is read means a release left to the autorelease pool would be
        // counted too.
        engine::AutoreleasePool::shared().drain();
        const Log calls = take();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], "release 21");
        EXPECT_FALSE(VeskAccel::isInstalled());
        EXPECT_FALSE(VeskKeypad::isInstalled());
    }
}

// Handler numbers belong to the engine that issued them, so a new engine must not be asked to call
// or release 31 or 32. Both getters return 0, which stands for no handler.
TEST_F(InputRelaysTest, AReplacedScriptEngineTakesTheHandlersWithIt) {
    VeskAccel::registerAccelHandler(31);
    VeskKeypad::registerKeypadHandler(32);
    RecordingScriptEngine* next = engine::createAutoreleased<RecordingScriptEngine>();
    engine::ScriptEngineManager::shared().setScriptEngine(next);
    EXPECT_EQ(VeskAccel::getHandler(), 0);
    EXPECT_EQ(VeskKeypad::getHandler(), 0);
    EXPECT_FALSE(VeskAccel::isInstalled());
    EXPECT_FALSE(VeskKeypad::isInstalled());
    EXPECT_FALSE(accelerometer()->isEnabled());
    accelerometer()->dispatch(1, 2, 3, 4);
    EXPECT_TRUE(keypad()->handleKeyDown(engine::kHostKeyCodeBack));
    EXPECT_TRUE(next->calls.empty()) << "the new engine never hears of the old handlers";

    // The relays work again for the new engine's handlers.
    VeskKeypad::registerKeypadHandler(33);
    keypad()->handleKeyDown(engine::kHostKeyCodeMenu);
    // Comparing the full log also shows that registering 33 released nothing on the new engine.
    EXPECT_EQ(next->calls, (Log{"call 33 2"}));
}

}  // namespace
}  // namespace widgets
