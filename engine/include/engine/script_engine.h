// The script-engine interface that the engine calls into, and the manager holding the one current engine.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ref.h"

struct lua_State;

namespace engine {

class Node;
class Touch;

// Touch phases passed to script touch handlers.
enum TouchEventType { kTouchBegan = 0, kTouchMoved = 1, kTouchEnded = 2, kTouchCancelled = 3 };

// One argument of a script handler call: an integer, a number, a boolean, a string, an engine object
// (pushed as the binding's typed value; null is nil) or nil. Strings are borrowed: the call does not
// outlive the argument list.
class ScriptValue {
public:
    enum class Kind { Nil, Integer, Number, Boolean, String, Object };

    ScriptValue() = default;
    ScriptValue(std::nullptr_t) {}
    ScriptValue(int value) : m_kind(Kind::Integer), m_integer(value) {}
    ScriptValue(double value) : m_kind(Kind::Number), m_number(value) {}
    ScriptValue(float value) : m_kind(Kind::Number), m_number(static_cast<double>(value)) {}
    ScriptValue(bool value) : m_kind(Kind::Boolean), m_boolean(value) {}
    ScriptValue(const char* value) : m_kind(value ? Kind::String : Kind::Nil), m_string(value) {}
    ScriptValue(const std::string& value) : m_kind(Kind::String), m_string(value.c_str()), m_length(value.size()) {
        m_hasLength = true;
    }
    template <typename T, typename = std::enable_if_t<std::is_base_of<Ref, T>::value>>
    ScriptValue(T* object) : m_kind(object ? Kind::Object : Kind::Nil), m_object(object) {}

    Kind kind() const { return m_kind; }
    int integer() const { return m_integer; }
    double number() const { return m_number; }
    bool boolean() const { return m_boolean; }
    const char* string() const { return m_string; }
    // The string's length: given for std::string (which may hold zero bytes), else up to its terminator.
    size_t length() const { return m_hasLength ? m_length : std::char_traits<char>::length(m_string); }
    Ref* object() const { return m_object; }

private:
    Kind m_kind = Kind::Nil;
    int m_integer = 0;
    double m_number = 0;
    bool m_boolean = false;
    const char* m_string = nullptr;
    size_t m_length = 0;
    bool m_hasLength = false;
    Ref* m_object = nullptr;
};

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
    // Calls the handler with the arguments in order, under the host's error handler; the handler's first
    // result as an integer (0 when it is not a number, or on an error, which the host has handled).
    virtual int executeFunctionWithArgs(int handler, const ScriptValue* args, size_t count) = 0;

    // The typed form for engine-side holders of handlers: callHandler(h, 1, 2.5f, "name", node).
    template <typename... Args>
    int callHandler(int handler, const Args&... args) {
        const std::array<ScriptValue, sizeof...(Args)> values{{ScriptValue(args)...}};
        return executeFunctionWithArgs(handler, values.data(), values.size());
    }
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
