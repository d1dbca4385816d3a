// MinidumpWriter: writes a minidump of this process to a file, without allocating once constructed.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace crash {

// What is known about the thread being recorded. signal 0 means no signal (a dump on request).
struct CrashContext {
    int signal = 0;
    int code = 0;
    uint64_t faultAddress = 0;
    pid_t tid = 0;
    const ucontext_t* context = nullptr;
};

class MinidumpWriter {
public:
    // Allocates every buffer the write needs and reads the facts that do not change (kernel, CPUs).
    MinidumpWriter();
    ~MinidumpWriter();
    MinidumpWriter(const MinidumpWriter&) = delete;
    MinidumpWriter& operator=(const MinidumpWriter&) = delete;

    // Creates path (it must not exist) and writes the dump: system info, exception (when crash.signal is
    // set), thread list, module list, memory list, /proc/self/maps and /proc/self/status. Uses only raw
    // system calls, so it may run in a signal handler. A half-written file is removed.
    bool write(const char* path, const CrashContext& crash);

    struct Module;
    struct Buffers;

private:
    std::unique_ptr<Buffers> m_buffers;
};

// A fresh "<random uuid>.dmp" path inside folder; empty when no random bytes could be had.
std::string newDumpFilePath(const std::string& folder);

}  // namespace crash
