// Reference counting and the autorelease pool.
#include "engine/ref.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "engine/script_engine.h"

namespace engine {

namespace {
// Numbers engine objects, counts their references and holds back releases until the pool drains. A
// count that reaches zero deletes the object, and its destructor reports to the script engine only
// when a script id was set. The pool takes over one reference per add().
std::atomic<uint32_t> g_nextObjectId{1};
}

Ref::Ref() : m_objectId(g_nextObjectId.fetch_add(1)) {}

Ref::~Ref() {
    if (m_scriptId != 0) {
        if (ScriptEngine* engine = ScriptEngineManager::shared().currentEngine()) {
            engine->removeObjectByID(m_scriptId);
        }
    }
}

void Ref::retain() {
    assert(m_referenceCount > 0);
    ++m_referenceCount;
}

void Ref::release() {
    assert(m_referenceCount > 0);
    if (--m_referenceCount == 0) delete this;
}

Ref* Ref::autorelease() {
    AutoreleasePool::shared().add(this);
    return this;
}

AutoreleasePool& AutoreleasePool::shared() {
    static AutoreleasePool pool;
    return pool;
}

void AutoreleasePool::drain() {
    // Swapped out first because a release may autorelease more objects, which would invalidate
    // this loop.
    std::vector<Ref*> objects;
    objects.swap(m_objects);
    for (Ref* object : objects) object->release();
}

bool AutoreleasePool::contains(const Ref* object) const {
    return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
}

}  // namespace engine
