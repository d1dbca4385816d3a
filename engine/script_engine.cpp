// The current script engine, and the observers told when it is replaced.
#include "engine/script_engine.h"

#include <algorithm>

namespace engine {

ScriptEngineManager& ScriptEngineManager::shared() {
    static ScriptEngineManager manager;
    return manager;
}

void ScriptEngineManager::setScriptEngine(ScriptEngine* engine) {
    // Setting the current engine again must change nothing: going on would terminate an engine
    // that stays in use and make observers drop handlers that are still valid.
    if (engine == m_engine) return;
    if (engine) engine->retain();
    ScriptEngine* old = m_engine;
    m_engine = engine;
    // Observers run only when an engine is replaced or removed; installing one where there was
    // none notifies nobody.
    if (old) {
        old->onTerminate();
        notifyReplaced();
        old->release();
    }
}

void ScriptEngineManager::removeScriptEngine() { setScriptEngine(nullptr); }

int ScriptEngineManager::addReplacedObserver(ReplacedObserver observer) {
    if (!observer) return 0;
    // The increment comes first, so ids start at 1 and 0 stays free to mean nothing was added.
    m_observers.emplace_back(++m_lastObserverId, std::move(observer));
    return m_lastObserverId;
}

void ScriptEngineManager::removeReplacedObserver(int id) {
    // An unknown id, 0 included, matches no entry and removes nothing.
    auto it = std::find_if(m_observers.begin(), m_observers.end(),
                           [id](const std::pair<int, ReplacedObserver>& entry) { return entry.first == id; });
    if (it != m_observers.end()) m_observers.erase(it);
}

void ScriptEngineManager::notifyReplaced() {
    // Observers may add or remove observers: walk a copy, and skip those removed meanwhile.
    const std::vector<std::pair<int, ReplacedObserver>> observers = m_observers;
    // An observer added during this walk is not in the copy and first runs at the next
    // replacement.
    for (const auto& [id, observer] : observers) {
        const bool stillRegistered =
            std::any_of(m_observers.begin(), m_observers.end(),
                        [id = id](const std::pair<int, ReplacedObserver>& entry) { return entry.first == id; });
        if (stillRegistered) observer();
    }
}

}  // namespace engine
