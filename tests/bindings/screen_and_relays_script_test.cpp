// The director's screen adaptation and the input relays from Lua: the names, the screenshot handler, the
// relays' handlers with real script errors, and a new host that must not hear the old one's handlers.
#include <gtest/gtest.h>

#include <string>

#include "engine/accelerometer.h"
#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/gl_view.h"
#include "engine/keypad_dispatcher.h"
#include "engine/script_engine.h"
#include "script_test_fixture.h"
#include "widgets/input_relays.h"

namespace bindings {
namespace testing {
namespace {

// Drives the director's display mode and screenshot handler, and the keypad and accelerometer
// relays, from Lua, then checks the results from both sides of the binding. Handlers are
// registered in a Lua chunk, events are sent in C++ through the director's dispatchers, and the
// chunk's globals are read back to see what arrived. The director and the relays outlive a test,
// so each test leaves through a teardown that unregisters the handlers and restores the display
// settings. The last test swaps the script host under the registered handlers.
class ScreenAndRelaysScriptTest : public ScriptTest {
protected:
    // The handlers and display settings belong to shared objects, so they are reset before the
    // base fixture's own teardown. A handler left behind would carry its id into the next test,
    // where that id means nothing.
    void TearDown() override {
        widgets::VeskAccel::unregisterAccelHandler();
        widgets::VeskKeypad::unregisterKeypadHandler();
        engine::Director::getInstance()->unregisterScreenshotHandler();
        engine::Director::getInstance()->setDisplayMode(engine::VeskDisplayMode_Normal);
        engine::Director::getInstance()->setDefaultViewSize(engine::Size());
        ScriptTest::TearDown();
    }
    static engine::KeypadDispatcher* keypad() { return engine::Director::getInstance()->getKeypadDispatcher(); }
    static engine::AccelerometerDispatcher* accelerometer() {
        return engine::Director::getInstance()->getAccelerometerDispatcher();
    }
};

TEST_F(ScreenAndRelaysScriptTest, TheNamesAreFunctions) {
    for (const char* name :
         {"Director.setDisplayMode", "Director.getDisplayMode", "Director.getScreenViewSize", "Director.enableFullScreen",
          "Director.registerScreenshotHandler", "Director.unregisterScreenshotHandler", "VeskAccel.registerAccelHandler",
          "VeskAccel.unregisterAccelHandler", "VeskKeypad.registerKeypadHandler", "VeskKeypad.unregisterKeypadHandler"}) {
        EXPECT_EQ(text("type(" + std::string(name) + ")"), "function") << name;
    }
}

TEST_F(ScreenAndRelaysScriptTest, DisplayModeAndScreenViewSizeFromLua) {
    engine::Director::getInstance()->setDefaultViewSize(engine::Size(1280, 720));
    // Normal mode reads as 0 in Lua, which is also the value the teardown goes back to.
    EXPECT_EQ(number("Director:getInstance():getDisplayMode()"), 0);
    EXPECT_TRUE(truth("Director:getInstance():setDisplayMode(VeskDisplayMode_OnlyHD)"));
    EXPECT_EQ(number("Director:getInstance():getDisplayMode()"), 2);
    EXPECT_EQ(number("Director:getInstance():getScreenViewSize().width"), 1280);
    EXPECT_EQ(number("Director:getInstance():getScreenViewSize().height"), 720);
    // A number that is no display mode, here 7, is refused with false rather than raising a script
    // error.
    EXPECT_FALSE(truth("Director:getInstance():setDisplayMode(7)"));
}

TEST_F(ScreenAndRelaysScriptTest, AScreenshotRequestedFromLuaIsReportedAtTheNextFrame) {
    engine::testing::TempFolder folder;
    ASSERT_EQ(run("Director:getInstance():runWithScene(Scene:create())\n"
                  "results = {}\n"
                  "Director:getInstance():registerScreenshotHandler('" + folder.file("lua.png") +
                  "', function(result) results[#results + 1] = result end)"),
              "");
    // Registering only places the request: the handler has not run when the chunk returns.
    EXPECT_EQ(number("#results"), 0);
    // Two frames are run although one would do, so that the single result checked below also shows
    // the handler is called once and not on each frame.
    frame(0);
    frame(0);
    EXPECT_EQ(number("#results"), 1);
    EXPECT_EQ(number("results[1]"), 1);
    EXPECT_TRUE(truth("FileUtils:getInstance():isFileExist('" + folder.file("lua.png") + "')"));
}

TEST_F(ScreenAndRelaysScriptTest, RelayHandlersHearTheKeysAndTheSensorAndOutliveTheirErrors) {
    ASSERT_EQ(run("keys = {}\n"
                  "VeskKeypad:registerKeypadHandler(function(key)\n"
                  "    keys[#keys + 1] = key\n"
                  "    if key == kTypeMenuClicked then error('menu handler fails') end\n"
                  "end)\n"
                  "VeskAccel:registerAccelHandler(function(x, y, z, t) accel = table.concat({x, y, z, t}, ' ') end)"),
              "");
    // The count is taken as a baseline, since only the difference made by this test matters.
    const int errors = engine::ScriptEngineManager::shared().scriptErrorCount();
    EXPECT_TRUE(keypad()->handleKeyDown(engine::kHostKeyCodeMenu));
    EXPECT_TRUE(keypad()->handleKeyDown(engine::kHostKeyCodeBack));
    EXPECT_TRUE(keypad()->dispatchKeypadMSG(5));
    // The menu key arrives as 2, the back key as 1, and the raw message 5 unchanged. The 2 is in
    // the list because the handler stores the key before it raises its error, and the later keys
    // show that the error did not unregister it.
    EXPECT_EQ(text("table.concat(keys, ' ')"), "2 1 5");
    EXPECT_EQ(engine::ScriptEngineManager::shared().scriptErrorCount(), errors + 1);
    EXPECT_TRUE(logged("menu handler fails"));
    // The failed call must leave nothing on the Lua stack, neither its error message nor an
    // argument.
    EXPECT_EQ(lua_gettop(L), 0);

    accelerometer()->dispatch(0.5, -0.25, 1, 2.5);
    EXPECT_EQ(text("accel"), "0.5 -0.25 1 2.5");
}

TEST_F(ScreenAndRelaysScriptTest, ANewHostDoesNotHearTheOldHostsHandlers) {
    ASSERT_EQ(run("VeskKeypad:registerKeypadHandler(function() end)\n"
                  "VeskAccel:registerAccelHandler(function() end)\n"
                  "Director:getInstance():registerScreenshotHandler('unused.png', function() end)"),
              "");
    app::ScriptHost* next = app::ScriptHost::create();
    ASSERT_NE(next, nullptr);
    // From here on the shared manager answers with the new host. The fixture's own host and state
    // pointers must follow, because its helpers and teardown go through them.
    engine::ScriptEngineManager::shared().setScriptEngine(next);
    m_host = next;
    L = next->getLuaState();
    const int errors = engine::ScriptEngineManager::shared().scriptErrorCount();
    keypad()->handleKeyDown(engine::kHostKeyCodeBack);
    accelerometer()->dispatch(0, 0, 1, 1);
    frame(0);
    EXPECT_EQ(engine::ScriptEngineManager::shared().scriptErrorCount(), errors)
        << "a stale handler id would call nil in the new state";
    // An id of 0 means that no handler is registered, so the change of host has cleared both
    // relays and the screenshot request.
    EXPECT_EQ(widgets::VeskKeypad::getHandler(), 0);
    EXPECT_EQ(widgets::VeskAccel::getHandler(), 0);
    EXPECT_EQ(engine::Director::getInstance()->getScreenshotHandler(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace bindings
