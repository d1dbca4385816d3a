// An alternate signal stack for the calling thread, so a crash handler still runs after a stack overflow.
#pragma once

#include <csignal>
#include <cstddef>

namespace engine {

// Gives the calling thread an alternate signal stack until the object goes away, then puts back the one it
// had. A thread that already has one at least as large keeps it. The memory is mapped lazily, so an
// unused stack costs address space only.
class ScopedSignalStack {
public:
    static constexpr size_t kSize = 256 * 1024;

    ScopedSignalStack();
    ~ScopedSignalStack();
    ScopedSignalStack(const ScopedSignalStack&) = delete;
    ScopedSignalStack& operator=(const ScopedSignalStack&) = delete;

    // True when the thread has an alternate stack of kSize or more (this one or its own).
    bool active() const { return m_active; }

private:
    void* m_mapping = nullptr;
    stack_t m_previous{};
    bool m_active = false;
};

// Every thread the library or the runner starts calls this first: the thread keeps an alternate signal
// stack until it ends. Calling it again on the same thread does nothing.
void ensureThreadSignalStack();

}  // namespace engine
