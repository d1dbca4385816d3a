// ScopedSignalStack: a mapped alternate signal stack with a guard page below it.
#include "engine/signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace engine {

namespace {

size_t pageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace

ScopedSignalStack::ScopedSignalStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kSize) {
        m_active = true;
        return;
    }
    const size_t guard = pageSize();
    void* mapping = mmap(nullptr, kSize + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    // An overflow of the handler itself meets the guard page instead of the memory below.
    mprotect(mapping, guard, PROT_NONE);
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = kSize;
    if (sigaltstack(&stack, &m_previous) != 0) {
        munmap(mapping, kSize + guard);
        return;
    }
    m_mapping = mapping;
    m_active = true;
}

ScopedSignalStack::~ScopedSignalStack() {
    if (!m_mapping) return;
    stack_t current;
    // Still on it (destroyed from a handler) or replaced by someone else since: leave it be.
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) ||
        current.ss_sp != static_cast<char*>(m_mapping) + pageSize()) {
        return;
    }
    if (m_previous.ss_flags & SS_DISABLE) {
        stack_t disable;
        std::memset(&disable, 0, sizeof(disable));
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
    } else {
        m_previous.ss_flags = 0;
        sigaltstack(&m_previous, nullptr);
    }
    munmap(m_mapping, kSize + pageSize());
}

void ensureThreadSignalStack() {
    // Destroyed at thread exit, before the thread's own stack and any runtime's per-thread stack go.
    static thread_local ScopedSignalStack stack;
    (void)stack;
}

}  // namespace engine
