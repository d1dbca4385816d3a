// The script-engine manager: one current engine, terminated and released when replaced, and the
// observers told when that happens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "recording_script_engine.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;
using testing::RecordingScriptEngine;

// The manager is one shared instance, so whatever a test registers or installs outlives it unless
// TearDown undoes it.
class ReplacedObserverTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Observers go before the engine, because they refer to a log local to the finished test
        // body and would write to it if removing an engine still called them.
        for (int id : observers) manager().removeReplacedObserver(id);
        manager().removeScriptEngine();
    }
    static ScriptEngineManager& manager() { return ScriptEngineManager::shared(); }
    // A new engine that writes to `log`, made current; the manager holds the only reference.
    RecordingScriptEngine* install(Log& log) {
        auto* engine = new RecordingScriptEngine();
        engine->log = &log;
        manager().setScriptEngine(engine);
        // This drops the creating reference, so the returned pointer is good only until the engine
        // is replaced or removed.
        engine->release();
        return engine;
    }
    int observe(Log& log, const std::string& name) {
        // The current engine is looked up when the observer runs, so the line shows whether the
        // manager has already switched.
        const int id = manager().addReplacedObserver([&log, name] {
            log.push_back(name + " sees " + (manager().currentEngine() ? "a new engine" : "no engine"));
        });
        observers.push_back(id);
        return id;
    }
    std::vector<int> observers;
};

TEST_F(ReplacedObserverTest, ObserversRunAfterTheOldEngineTerminatesAndBeforeItIsReleased) {
    Log log;
    install(log);
    observe(log, "holder");
    install(log);
    EXPECT_EQ(log, (Log{"terminate", "holder sees a new engine", "destroyed"}));

    log.clear();
    manager().removeScriptEngine();
    EXPECT_EQ(log, (Log{"terminate", "holder sees no engine", "destroyed"}));
}

TEST_F(ReplacedObserverTest, NothingIsToldWhenNoEngineLeaves) {
    Log log;
    observe(log, "holder");
    install(log);
    // Neither this call nor the second removal below ends an engine, so the log holds a single
    // round.
    manager().setScriptEngine(manager().currentEngine());  // the same engine again
    manager().removeScriptEngine();
    manager().removeScriptEngine();
    EXPECT_EQ(log, (Log{"terminate", "holder sees no engine", "destroyed"}));
}

TEST_F(ReplacedObserverTest, RemovedObserversAreNotCalledEvenWhenRemovedDuringANotification) {
    Log log;
    install(log);
    // Captured by reference, because the first observer has to be registered before the second
    // one's id exists.
    int second = 0;
    observers.push_back(manager().addReplacedObserver([&] {
        log.push_back("first");
        manager().removeReplacedObserver(second);
    }));
    second = observe(log, "second");
    const int third = observe(log, "third");
    manager().removeReplacedObserver(third);
    // A null observer is refused with id 0.
    EXPECT_EQ(manager().addReplacedObserver(nullptr), 0);
    manager().removeScriptEngine();
    EXPECT_EQ(log, (Log{"terminate", "first", "destroyed"}));
}

}  // namespace
}  // namespace engine
