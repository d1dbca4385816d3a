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

// Catches SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGTRAP, writes a minidump into the descriptor's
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

    // Writes a minidump of the running process now (no signal: the calling thread is the one recorded)
    // into dumpPath and calls callback with its descriptor. Returns whether the dump was written.
    static bool WriteMinidump(const std::string& dumpPath, MinidumpCallback callback, void* context);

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
