// A script engine for tests: records the calls the engine makes into it, one text line per call.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/script_engine.h"

namespace engine {
namespace testing {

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
    int executeFunctionWithIntegerData(int handler, int data) override {
        log->push_back("integer " + std::to_string(handler) + " " + std::to_string(data));
        if (onIntegerCall) onIntegerCall();
        return 0;
    }
    int executeFunctionWithFloatData(int, float) override { return 0; }
    int executeFunctionWithBooleanData(int, bool) override { return 0; }
    int executeFunctionWithTwoFloat(int, float, float) override { return 0; }
    int executeFunctionWithTargetAndFloat(int handler, Ref* target, float data) override {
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
    // Recorded as "call H a b ...": integers, numbers (%g), strings in quotes, objects by id, nil.
    int executeFunctionWithArgs(int handler, const ScriptValue* args, size_t count) override {
        std::string line = "call " + std::to_string(handler);
        char number[64];
        for (size_t i = 0; i < count; ++i) {
            const ScriptValue& a = args[i];
            switch (a.kind()) {
                case ScriptValue::Kind::Integer: line += " " + std::to_string(a.integer()); break;
                case ScriptValue::Kind::Number:
                    std::snprintf(number, sizeof number, " %g", a.number());
                    line += number;
                    break;
                case ScriptValue::Kind::Boolean: line += a.boolean() ? " true" : " false"; break;
                case ScriptValue::Kind::String: line += " \"" + std::string(a.string(), a.length()) + "\""; break;
                case ScriptValue::Kind::Object: line += " object " + std::to_string(a.object()->objectId()); break;
                case ScriptValue::Kind::Nil: line += " nil"; break;
            }
        }
        log->push_back(line);
        if (onCall) onCall();
        return callResult;
    }
    int callResult = 0;             // what executeFunctionWithArgs returns
    std::function<void()> onCall;  // runs inside every executeFunctionWithArgs, after it is recorded
    std::function<void()> onIntegerCall;  // runs inside every executeFunctionWithIntegerData, after it is recorded

protected:
    // Protected, so an instance cannot live on the stack or be deleted directly. The line goes
    // only to an outside vector, because `calls` dies with the object.
    ~RecordingScriptEngine() override {
        if (log != &calls) log->push_back("destroyed");
    }
};

}  // namespace testing
}  // namespace engine
