// The crash drills: each fault made out of the compiler's and the sanitizers' reach, so the signal happens.
#include "crash/crash_drill.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/signal_stack.h"

namespace crash {

namespace {

struct KindName {
    const char* name;
    CrashKind kind;
};

constexpr KindName kKinds[] = {
    {"null-write", CrashKind::NullWrite},
    {"abort", CrashKind::Abort},
    {"heap-corruption", CrashKind::HeapCorruption},
    {"stack-overflow", CrashKind::StackOverflow},
    {"second-thread", CrashKind::SecondThread},
    {"two-threads", CrashKind::TwoThreads},
};

__attribute__((noinline, no_sanitize("address", "undefined"))) void writeThroughNull() {
    // A volatile store: an optimising build drops a plain store whose value nobody reads.
    int* volatile pointer = nullptr;
    *static_cast<volatile int*>(pointer) = 42;
}

__attribute__((noinline, no_sanitize("address"))) void freeTwice() {
    // Through a volatile pointer, so the compiler sees neither the double free nor the block's use.
    char* volatile block = static_cast<char*>(std::malloc(48));
    std::memset(block, 1, 48);
    std::free(block);
    std::free(block);
}

// Each frame holds a page the compiler cannot drop; the bound is far beyond any thread's stack.
__attribute__((noinline, no_sanitize("address"))) int recurse(volatile int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth > (1 << 30)) return page[0];
    return recurse(depth + 1) + page[0];
}

void crashOnThreads(int count) {
    std::atomic<int> ready{0};
    auto body = [&ready, count] {
        engine::ensureThreadSignalStack();
        ++ready;
        // Both threads fault as close together as they can; the bound only keeps a lost thread from
        // spinning forever.
        for (long spins = 0; ready.load() < count && spins < (1L << 32); ++spins) {
        }
        writeThroughNull();
    };
    std::thread first(body);
    if (count > 1) {
        std::thread second(body);
        second.join();
    }
    first.join();
}

}  // namespace

bool parseCrashKind(const std::string& text, CrashKind& kind) {
    for (const KindName& entry : kKinds) {
        if (text == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

const char* crashKindNames() { return "null-write, abort, heap-corruption, stack-overflow, second-thread, two-threads"; }

void crashNow(CrashKind kind) {
    switch (kind) {
        case CrashKind::NullWrite: writeThroughNull(); break;
        case CrashKind::Abort: std::abort();
        case CrashKind::HeapCorruption: freeTwice(); break;
        case CrashKind::StackOverflow: recurse(0); break;
        case CrashKind::SecondThread: crashOnThreads(1); break;
        case CrashKind::TwoThreads: crashOnThreads(2); break;
    }
    std::abort();
}

}  // namespace crash
