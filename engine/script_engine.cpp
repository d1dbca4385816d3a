// The current script engine.
#include "engine/script_engine.h"

namespace engine {

ScriptEngineManager& ScriptEngineManager::shared() {
    static ScriptEngineManager manager;
    return manager;
}

void ScriptEngineManager::setScriptEngine(ScriptEngine* engine) {
    if (engine == m_engine) return;
    if (engine) engine->retain();
    ScriptEngine* old = m_engine;
    m_engine = engine;
    if (old) {
        old->onTerminate();
        old->release();
    }
}

void ScriptEngineManager::removeScriptEngine() { setScriptEngine(nullptr); }

}  // namespace engine
