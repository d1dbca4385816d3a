// A script engine for tests: records the calls the engine makes into it, one text line per call.
#pragma once

#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/script_engine.h"

namespace engine {
namespace testing {

// Stands in for a real script engine and turns the termination, removal, target and schedule calls
// it receives into text lines, in order of arrival. The other overrides do nothing and answer 0 or
// null, so a call to them leaves no trace. Lines go through the `log` pointer, which starts at the
// object's own vector; pointing it elsewhere lets a test read what happened up to and including
// destruction.
class RecordingScriptEngine : public ScriptEngine {
public:
    RecordingScriptEngine() = default;
    bool init() { return true; }

    // Calls are recorded in `calls`, or in `log` when a test points it elsewhere (to outlive the engine).
    std::vector<std::string> calls;
    std::vector<std::string>* log = &calls;

    void onTerminate() override { log->push_back("terminate"); }
    lua_State* getLuaState() override { return nullptr; }
    void removeObjectByID(int id) override { log->push_back("remove " + std::to_string(id)); }
    void removeLuaHandler(int handler) override { log->push_back("release " + std::to_string(handler)); }
    void addSearchPath(const char*) override {}
    int executeString(const char*) override { return 0; }
    int executeScriptFile(const char*) override { return 0; }
    int executeGlobalFunction(const char*) override { return 0; }
    int executeFunctionByRefID(int, int) override { return 0; }
    int executeFunctionWithIntegerData(int, int) override { return 0; }
    int executeFunctionWithFloatData(int, float) override { return 0; }
    int executeFunctionWithBooleanData(int, bool) override { return 0; }
    int executeFunctionWithTwoFloat(int, float, float) override { return 0; }
    int executeFunctionWithTargetAndFloat(int handler, Ref* target, float data) override {
        // `target` must not be null, as its object id is read here. std::to_string prints a float
        // with six decimals, so handler 7, id 3 and 0.5 give "target 7 3 0.500000".
        log->push_back("target " + std::to_string(handler) + " " + std::to_string(target->objectId()) + " " +
                        std::to_string(data));
        return 0;
    }
    int executeTouchEvent(int, int, Touch*) override { return 0; }
    int executeTouchesEvent(int, int, const std::vector<Touch*>&) override { return 0; }
    int executeSchedule(int handler, float dt) override {
        log->push_back("schedule " + std::to_string(handler) + " " + std::to_string(dt));
        return 0;
    }
    void addLuaLoader(int (*)(lua_State*)) override {}

protected:
    // Protected, so an instance cannot live on the stack or be deleted directly. The line goes
    // only to an outside vector, because `calls` dies with the object.
    ~RecordingScriptEngine() override {
        if (log != &calls) log->push_back("destroyed");
    }
};

}  // namespace testing
}  // namespace engine
