// MinidumpWriter: writes a minidump of this process to a file, without allocating once constructed.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace crash {

// What is known about the exception thread: the one that crashed, or the one that asked for the dump.
struct CrashContext {
    // 0 with requested false: no exception stream.
    int signal = 0;
    int code = 0;
    uint64_t faultAddress = 0;
    // A dump on request: the exception stream carries the dump-requested code.
    bool requested = false;
    pid_t tid = 0;
    // Its registers (a signal frame or getcontext); null: none known.
    const ucontext_t* context = nullptr;
};

enum class ThreadCapture {
    // Every thread's registers and stack, through a ptrace helper (falls back to the next when none).
    AllThreads,
    // Only the exception thread's and the writing thread's registers; the others are listed.
    KnownThreads,
};

class MinidumpWriter {
public:
    // Allocates every buffer the write needs and reads the facts that do not change (kernel, CPUs).
    MinidumpWriter();
    ~MinidumpWriter();
    MinidumpWriter(const MinidumpWriter&) = delete;
    MinidumpWriter& operator=(const MinidumpWriter&) = delete;

    // Creates path (it must not exist) and writes the dump: system info, exception (a signal or a request),
    // thread list (each thread's registers and the top of its stack), module list, memory list (the stacks
    // and the code around the exception thread's instruction), /proc/self/maps and /proc/self/status.
    // The other threads are read by a helper process cloned here, which stops them with ptrace while the
    // calling thread waits. Uses only raw system calls and memory allocated in advance, so it may run in a
    // signal handler. A half-written file is removed.
    bool write(const char* path, const CrashContext& crash, ThreadCapture capture = ThreadCapture::AllThreads);

    struct Module;
    struct Buffers;

private:
    std::unique_ptr<Buffers> m_buffers;
};

// A fresh "<random uuid>.dmp" path inside folder; empty when no random bytes could be had.
std::string newDumpFilePath(const std::string& folder);

}  // namespace crash
