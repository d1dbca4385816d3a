// The crash handler: the dump descriptor, the signal handler that writes a minidump, and the write-now call.
#pragma once

#include <csignal>
#include <memory>
#include <string>

namespace crash {

class MinidumpWriter;

// Where minidumps go: files in a folder, no file descriptor, no size limit.
class MinidumpDescriptor {
public:
    explicit MinidumpDescriptor(const std::string& directory) : m_directory(directory) {}
    const std::string& directory() const { return m_directory; }
    // The file of the minidump just written; empty when none was.
    const std::string& path() const { return m_path; }
    int fd() const { return -1; }
    long sizeLimit() const { return -1; }

private:
    friend class ExceptionHandler;
    std::string m_directory;
    std::string m_path;
};

using FilterCallback = bool (*)(void* context);
using MinidumpCallback = bool (*)(const MinidumpDescriptor& descriptor, void* context, bool succeeded);

// Catches SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGTRAP (on an alternate stack: the threads the
// library starts have one, see engine::ensureThreadSignalStack), writes a minidump into the descriptor's
// folder, calls the callback, then lets the process die with the signal (or passes it to the handler that
// was there before, when the callback reports the dump as not written). A filter returning false skips the
// dump. There is no out-of-process writer: the server fd is ignored. Handlers nest; the newest one writes.
class ExceptionHandler {
public:
    ExceptionHandler(const MinidumpDescriptor& descriptor, FilterCallback filter, MinidumpCallback callback,
                     void* context, bool install, int serverFd);
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    // Writes a minidump of the running process now into dumpPath and calls callback with its descriptor;
    // returns the callback's answer (without one, whether the dump was written). The calling thread is
    // the exception thread of the dump (the dump-requested code), with its registers and stack as at this
    // call; the dump and the callback run on a thread started for them while the caller waits.
    static bool WriteMinidump(const std::string& dumpPath, MinidumpCallback callback, void* context);

    // How long a crash may take to be written and reported before the process is ended with its signal
    // (default 30 seconds).
    static void SetCrashTimeLimit(unsigned seconds);

private:
    static void signalHandler(int sig, siginfo_t* info, void* ucontext);
    // True when the crash was handled (the callback said so): the signal then takes its default action.
    bool handleSignal(int sig, siginfo_t* info, void* ucontext);

    MinidumpDescriptor m_descriptor;
    // Prepared at install with the next dump's file name, so the crash path assigns no string.
    MinidumpDescriptor m_crashDescriptor;
    FilterCallback m_filter;
    MinidumpCallback m_callback;
    void* m_context;
    bool m_installed = false;
    std::unique_ptr<MinidumpWriter> m_writer;
};

}  // namespace crash
