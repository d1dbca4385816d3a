// Crashes on purpose, of each kind the crash capture must survive: for the runner's --crash option and the
// crash tests, so both go through the same code as a real fault.
#pragma once

#include <string>

namespace crash {

enum class CrashKind {
    NullWrite,       // a store through a null pointer (SIGSEGV)
    Abort,           // abort() (SIGABRT)
    HeapCorruption,  // the same block freed twice: the C library aborts in the middle of its heap
    StackOverflow,   // unbounded recursion on the calling thread (SIGSEGV below its stack)
    SecondThread,    // a null write on a thread started for it; the caller waits
    TwoThreads,      // null writes on two threads at the same moment
};

// The kind named by text ("null-write", "abort", "heap-corruption", "stack-overflow", "second-thread",
// "two-threads"); false for any other text.
bool parseCrashKind(const std::string& text, CrashKind& kind);

// The names parseCrashKind accepts, separated by ", ".
const char* crashKindNames();

// Crashes the process as kind says; does not return (a kind that fails to crash ends in abort()).
[[noreturn]] void crashNow(CrashKind kind);

}  // namespace crash
