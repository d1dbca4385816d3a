// Reference-counted base of every engine object, and the per-frame autorelease pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace engine {

class Ref {
public:
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void retain();
    // Deletes the object when the count reaches zero.
    void release();
    // Hands one reference to the current pool, which releases it when drained.
    Ref* autorelease();

    unsigned referenceCount() const { return m_referenceCount; }
    // Process-wide unique id, assigned at construction (never 0).
    uint32_t objectId() const { return m_objectId; }
    // Id under which the script side tracks this object; 0 until it is first pushed to scripts.
    int scriptId() const { return m_scriptId; }
    void setScriptId(int id) { m_scriptId = id; }

protected:
    Ref();
    // Tells the current script engine to forget the object when it was ever pushed to scripts.
    virtual ~Ref();

private:
    unsigned m_referenceCount = 1;
    uint32_t m_objectId;
    int m_scriptId = 0;
};

// Objects handed out autoreleased; drained once per frame by the director.
class AutoreleasePool {
public:
    static AutoreleasePool& shared();
    void add(Ref* object) { m_objects.push_back(object); }
    // Releases every object added so far; objects autoreleased while draining wait for the next drain.
    void drain();
    bool contains(const Ref* object) const;
    size_t size() const { return m_objects.size(); }

private:
    std::vector<Ref*> m_objects;
};

// Helpers that keep retain/release pairs honest when a member pointer is replaced.
template <typename T>
inline void assignRetained(T*& slot, T* value) {
    if (slot == value) return;
    if (value) value->retain();
    if (slot) slot->release();
    slot = value;
}

template <typename T>
inline void releaseAndClear(T*& slot) {
    if (slot) {
        T* old = slot;
        slot = nullptr;
        old->release();
    }
}

// One retain on an object for a scope (null is allowed): what a script handler called during the scope removes
// stays alive until the scope ends.
class RefHold {
public:
    explicit RefHold(Ref* object) : m_object(object) {
        if (m_object) m_object->retain();
    }
    ~RefHold() {
        if (m_object) m_object->release();
    }
    RefHold(const RefHold&) = delete;
    RefHold& operator=(const RefHold&) = delete;

private:
    Ref* m_object;
};

// For a cache of engine objects that holds one reference to each (a map whose values are Ref pointers):
// releases and erases every entry whose only reference is the cache's.
template <typename Cache>
inline void releaseUnreferenced(Cache& cache) {
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second->referenceCount() == 1) {
            it->second->release();
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

// Allocates with the public default constructor (destructors stay protected, so engine objects
// cannot live on the stack), runs the initialiser and autoreleases; returns nullptr when the initialiser fails.
template <typename T, typename... Args>
T* createAutoreleased(Args&&... args) {
    T* object = new T();
    if (!object->init(std::forward<Args>(args)...)) {
        object->release();
        return nullptr;
    }
    object->autorelease();
    return object;
}

}  // namespace engine
