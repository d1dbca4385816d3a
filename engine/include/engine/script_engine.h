// The script-engine interface that the engine calls into, and the manager holding the one current engine.
#pragma once

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "engine/ref.h"

struct lua_State;

namespace engine {

class Node;
class Touch;

// Touch phases passed to script touch handlers.
enum TouchEventType { kTouchBegan = 0, kTouchMoved = 1, kTouchEnded = 2, kTouchCancelled = 3 };

// Operations the engine needs from a script host. A script handler is a positive integer; 0 is none.
class ScriptEngine : public Ref {
public:
    virtual void onTerminate() {}
    virtual lua_State* getLuaState() = 0;
    virtual void removeObjectByID(int scriptId) = 0;
    virtual void removeLuaHandler(int handler) = 0;
    virtual void addSearchPath(const char* path) = 0;
    virtual int executeString(const char* code) = 0;
    virtual int executeScriptFile(const char* path) = 0;
    virtual int executeGlobalFunction(const char* name) = 0;
    virtual int executeFunctionByRefID(int handler, int numArgs) = 0;
    virtual int executeFunctionWithIntegerData(int handler, int data) = 0;
    virtual int executeFunctionWithFloatData(int handler, float data) = 0;
    virtual int executeFunctionWithBooleanData(int handler, bool data) = 0;
    virtual int executeFunctionWithTwoFloat(int handler, float a, float b) = 0;
    virtual int executeFunctionWithTargetAndFloat(int handler, Ref* target, float data) = 0;
    virtual int executeTouchEvent(int handler, int eventType, Touch* touch) = 0;
    virtual int executeTouchesEvent(int handler, int eventType, const std::vector<Touch*>& touches) = 0;
    virtual int executeSchedule(int handler, float dt) = 0;
    virtual void addLuaLoader(int (*loader)(lua_State*)) = 0;
};

// Holds exactly one current script engine. Setting a new one calls the old one's onTerminate and releases it.
class ScriptEngineManager {
public:
    using ReplacedObserver = std::function<void()>;

    static ScriptEngineManager& shared();
    ScriptEngine* currentEngine() const { return m_engine; }
    void setScriptEngine(ScriptEngine* engine);
    void removeScriptEngine();

    // Process-wide holders of script handlers register here: a handler belongs to the engine that
    // made it, so when that engine is replaced or removed they must forget their ids. Observers run
    // after the old engine's onTerminate, with the new engine (or none) already current, and before
    // the old engine is released. Returns an id for removal; 0 (nothing added) for an empty observer.
    int addReplacedObserver(ReplacedObserver observer);
    void removeReplacedObserver(int id);

    // Script errors the hosts reported since the process started, across engine replacements: a run
    // that must not hide one (the desktop runner) reads the count at its end. Thread-safe.
    void countScriptError() { m_scriptErrors.fetch_add(1, std::memory_order_relaxed); }
    int scriptErrorCount() const { return m_scriptErrors.load(std::memory_order_relaxed); }

private:
    void notifyReplaced();

    ScriptEngine* m_engine = nullptr;
    std::vector<std::pair<int, ReplacedObserver>> m_observers;
    int m_lastObserverId = 0;
    std::atomic<int> m_scriptErrors{0};
};

}  // namespace engine
