// The crash handler: signal handlers on an alternate stack that write a minidump, call back and chain on.
#include "crash/exception_handler.h"

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/log.h"
#include "engine/signal_stack.h"
#include "minidump_writer.h"

namespace crash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// A crash path that takes longer than this is stuck (a lock held by the dead thread): SIGALRM ends it.
std::atomic<unsigned> g_crashTimeLimitSeconds{30};
constexpr size_t kMaxHandlers = 8;
// The handler, the writer's system calls and the callback's first frames; a sanitized build needs more.
constexpr size_t kAltStackSize = 256 * 1024;

std::mutex g_installLock;
// Installed handlers, newest last; read by the signal handler, changed only under g_installLock.
ExceptionHandler* g_handlers[kMaxHandlers] = {};
std::atomic<size_t> g_handlerCount{0};
struct sigaction g_previous[kSignalCount];
bool g_signalsInstalled = false;
// The alternate stack this code set up for the installing thread (null when the thread had one).
void* g_altStack = nullptr;
// The thread id of the thread whose crash is being handled; 0 when none.
std::atomic<long> g_crashingThread{0};
// The signal being handled, for the alarm that ends a stuck crash path.
std::atomic<int> g_crashSignal{0};

long currentThreadId() { return syscall(SYS_gettid); }

void restorePreviousHandlersLocked() {
    if (!g_signalsInstalled) return;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_signalsInstalled = false;
}

// Outside the lock: in the signal handler, where the process is going down anyway.
void restorePreviousHandlersUnlocked() {
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

void installDefaultHandler(int sig) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);
}

// The crash path is stuck: the process dies of the signal it crashed with, as it would have without us.
void crashTimeLimitReached(int) {
    const int sig = g_crashSignal.load();
    restorePreviousHandlersUnlocked();
    installDefaultHandler(sig);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    syscall(SYS_tgkill, getpid(), currentThreadId(), sig);
    _exit(128 + sig);
}

void armCrashTimeLimit(int sig) {
    g_crashSignal.store(sig);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    action.sa_handler = &crashTimeLimitReached;
    sigaction(SIGALRM, &action, nullptr);
    alarm(g_crashTimeLimitSeconds.load());
}

// The kernel's record of a signal action, as rt_sigaction takes it.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask[8 / sizeof(unsigned long)];
};

// Whoever handles a fault first (a JVM, whose signal-chaining library hides its handler from sigaction
// and calls ours itself) must run on the alternate stack too, or a thread that overflowed its stack dies
// before any handler runs. Asked of the kernel directly, past any library in between.
void runFirstHandlerOnAltStack(int sig) {
    KernelSigaction action;
    if (syscall(SYS_rt_sigaction, sig, nullptr, &action, sizeof(action.mask)) != 0) return;
    if (action.handler == reinterpret_cast<void*>(SIG_DFL) || action.handler == reinterpret_cast<void*>(SIG_IGN)) {
        return;
    }
    if (action.flags & SA_ONSTACK) return;
    action.flags |= SA_ONSTACK;
    syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof(action.mask));
}

void prepareAltStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAltStackSize) {
        return;
    }
    g_altStack = operator new(kAltStackSize);
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        operator delete(g_altStack);
        g_altStack = nullptr;
    }
}

void releaseAltStack() {
    if (!g_altStack) return;
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_altStack && !(current.ss_flags & SS_ONSTACK)) {
        stack_t disable;
        std::memset(&disable, 0, sizeof(disable));
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
        operator delete(g_altStack);
    }
    // Another thread's stack setting is not ours to change: the block then stays for the process.
    g_altStack = nullptr;
}

}  // namespace

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor& descriptor, FilterCallback filter,
                                   MinidumpCallback callback, void* context, bool install, int /*serverFd*/)
    : m_descriptor(descriptor), m_crashDescriptor(descriptor), m_filter(filter), m_callback(callback),
      m_context(context) {
    if (!install) return;
    m_crashDescriptor.m_path = newDumpFilePath(descriptor.directory());
    if (m_crashDescriptor.m_path.empty()) {
        engine::log("crash handler: no random bytes for a dump name; crashes will not be captured");
        return;
    }
    m_writer = std::make_unique<MinidumpWriter>();

    std::lock_guard<std::mutex> lock(g_installLock);
    const size_t count = g_handlerCount.load();
    if (count == kMaxHandlers) {
        engine::log("crash handler: too many handlers installed");
        m_writer.reset();
        return;
    }
    if (!g_signalsInstalled) {
        prepareAltStack();
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        sigemptyset(&action.sa_mask);
        // No second crash signal on this thread while the dump is written: it would kill the process at once.
        for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
        action.sa_sigaction = &ExceptionHandler::signalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
        for (int sig : kSignals) runFirstHandlerOnAltStack(sig);
        g_signalsInstalled = true;
    }
    g_handlers[count] = this;
    g_handlerCount.store(count + 1);
    m_installed = true;
}

ExceptionHandler::~ExceptionHandler() {
    if (!m_installed) return;
    std::lock_guard<std::mutex> lock(g_installLock);
    size_t count = g_handlerCount.load();
    for (size_t i = 0; i < count; ++i) {
        if (g_handlers[i] != this) continue;
        for (size_t k = i + 1; k < count; ++k) g_handlers[k - 1] = g_handlers[k];
        g_handlers[--count] = nullptr;
        break;
    }
    g_handlerCount.store(count);
    if (count == 0) {
        restorePreviousHandlersLocked();
        releaseAltStack();
    }
}

void ExceptionHandler::signalHandler(int sig, siginfo_t* info, void* ucontext) {
    const int savedErrno = errno;
    const long self = currentThreadId();
    long expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A fault inside the crash path itself: give up on the dump and let the signal kill us.
            installDefaultHandler(sig);
            return;
        }
        // Another thread is writing its dump; the process dies when it is done. Waiting here keeps this
        // thread's state intact for that dump, and the other thread's alarm bounds the wait.
        while (g_crashingThread.load() != 0) {
            const timespec pause = {0, 1000000};
            syscall(SYS_nanosleep, &pause, nullptr);
        }
        // The handlers were put back by then: a fault happens again with them; a sent signal is re-sent.
        if (info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP) syscall(SYS_tgkill, getpid(), self, sig);
        errno = savedErrno;
        return;
    }
    armCrashTimeLimit(sig);

    bool handled = false;
    const size_t count = g_handlerCount.load();
    if (count > 0) handled = g_handlers[count - 1]->handleSignal(sig, info, ucontext);

    // Past this point the process is meant to end: back to the handlers that were there before.
    restorePreviousHandlersUnlocked();
    if (handled) installDefaultHandler(sig);
    alarm(0);
    g_crashingThread.store(0);
    // A fault re-runs its instruction and meets the restored handler; a sent signal (abort, raise, kill)
    // or a trap that stepped past its instruction must be sent again.
    if (info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP) syscall(SYS_tgkill, getpid(), self, sig);
    errno = savedErrno;
}

bool ExceptionHandler::handleSignal(int sig, siginfo_t* info, void* ucontext) {
    if (m_filter && !m_filter(m_context)) return false;
    CrashContext crash;
    crash.signal = sig;
    crash.code = info->si_code;
    crash.faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    crash.tid = static_cast<pid_t>(currentThreadId());
    crash.context = static_cast<const ucontext_t*>(ucontext);
    const bool written = m_writer && m_writer->write(m_crashDescriptor.m_path.c_str(), crash);
    if (!m_callback) return written;
    return m_callback(written ? m_crashDescriptor : m_descriptor, m_context, written);
}

void ExceptionHandler::SetCrashTimeLimit(unsigned seconds) { g_crashTimeLimitSeconds.store(seconds ? seconds : 1); }

bool ExceptionHandler::WriteMinidump(const std::string& dumpPath, MinidumpCallback callback, void* context) {
    // The asking thread as it stands here: this frame stays put while the dump is written.
    ucontext_t requester;
    CrashContext request;
    request.requested = true;
    request.tid = static_cast<pid_t>(currentThreadId());
    if (getcontext(&requester) == 0) request.context = &requester;

    MinidumpDescriptor descriptor(dumpPath);
    bool result = false;
    auto writeAndCallBack = [&] {
        engine::ensureThreadSignalStack();
        const std::string path = newDumpFilePath(dumpPath);
        bool written = false;
        if (!path.empty()) {
            MinidumpWriter writer;
            written = writer.write(path.c_str(), request);
        }
        if (written) descriptor.m_path = path;
        else engine::log("crash handler: cannot write a minidump into %s", dumpPath.c_str());
        result = callback ? callback(descriptor, context, written) : written;
    };
    try {
        std::thread writer(writeAndCallBack);
        writer.join();
    } catch (const std::system_error&) {
        // No thread to be had: this one writes, and is recorded a little deeper than where it asked.
        writeAndCallBack();
    }
    return result;
}

}  // namespace crash
