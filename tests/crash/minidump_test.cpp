// Minidumps of crashing child processes and of a running one, read back and checked stream by stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/game_application.h"
#include "crash/crash_capture.h"
#include "crash/crash_drill.h"
#include "crash/exception_handler.h"
#include "engine/file_utils.h"
#include "engine/signal_stack.h"
#include "tests/crash/dump_checks.h"
#include "tests/crash/minidump_reader.h"

namespace fs = std::filesystem;
using crash::testing::Minidump;

namespace {

// Forks child processes that install the exception handler and crash, then reads back the dump
// each one leaves. Parent and child share nothing but a temporary folder made before the fork: the
// child notes its thread, process id, executable and memory maps there, and the callback writes a
// marker file. The parent waits for the child, checks how it ended, and compares the parsed dump
// with those notes. Other tests write a dump of the running test process, or put a handler in and
// take it out again, without forking.
constexpr uint32_t kCodeViewElf = 0x4270454C;

// A file that cannot be opened gives an empty string, so a missing note shows up as a failed
// comparison, or as an exception from std::stoul where a number is expected.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on to crash or _exit, neither of which would flush an open stream.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The kernel's thread id, the number the dumps are compared with. In a process's main thread it
// equals the process id.
long threadId() { return syscall(SYS_gettid); }

// The callback writes "<dump path>\n<succeeded>" to the file named by its context, with plain system
// calls since it runs in the crash context.
bool markerCallback(const crash::MinidumpDescriptor& descriptor, void* context, bool succeeded) {
    // O_TRUNC leaves just the latest call's result in the marker file.
    const int fd = open(static_cast<const char*>(context), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        const std::string& path = descriptor.path();
        ssize_t ignored = write(fd, path.data(), path.size());
        // Two bytes, the line end and the digit. With an empty path the whole file is "\n0", which
        // the missing folder test relies on.
        ignored = write(fd, succeeded ? "\n1" : "\n0", 2);
        (void)ignored;
        close(fd);
    }
    return succeeded;
}

bool refuseEveryCrash(void*) { return false; }

// Differs from the 0 a child exits with when its body returns, so the exit code tells which of the
// two happened.
constexpr int kPreviousHandlerExit = 3;

// A handler that was there first: it ends the process with its own exit code.
void installExitingSegvHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    // SA_SIGINFO selects the three-argument sa_sigaction form; without it the handler would be
    // taken for the one-argument kind.
    action.sa_flags = SA_SIGINFO;
    // A lambda without captures converts to the plain function pointer needed here. _exit may be
    // called from a signal handler and skips the exit handlers inherited from the test process.
    action.sa_sigaction = [](int, siginfo_t*, void*) { _exit(kPreviousHandlerExit); };
    sigaction(SIGSEGV, &action, nullptr);
}

// The crashes, out of the sanitizers' reach so that the signal itself happens.
__attribute__((no_sanitize("undefined"), noinline)) void writeThroughNull() {
    // A volatile store: an optimising build drops a plain store whose value nobody reads.
    int* volatile pointer = nullptr;
    *static_cast<volatile int*>(pointer) = 42;
}
__attribute__((noinline)) void callAbort() { abort(); }
__attribute__((no_sanitize("undefined"), noinline)) void divideByZero() {
    // Both operands unknown to the compiler, or it turns 1 / x into a compare.
    volatile int dividend = 7;
    volatile int zero = 0;
    // On x86 an integer division by zero traps, and the kernel turns the trap into SIGFPE.
    volatile int result = dividend / zero;
    (void)result;
}
// raise signals the calling thread, so the thread in the dump is the one whose id the child saved.
__attribute__((noinline)) void raiseTrap() { raise(SIGTRAP); }

// The first line of maps for path at file offset 0: where the file was mapped.
uint64_t mappedBase(const std::string& maps, const std::string& path) {
    std::istringstream lines(maps);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, file;
        fields >> range >> perms >> offset >> device >> inode >> file;
        // A file has one line per mapped segment, and the one at offset 0 holds the load address.
        // Parsing stops at the dash: "7f10a000-7f10c000" gives 0x7f10a000. Without a match the
        // result is 0, which no loaded module has as its base.
        if (file == path && std::stoull(offset, nullptr, 16) == 0) return std::stoull(range, nullptr, 16);
    }
    return 0;
}

// The result points into dump.modules, so it is valid only as long as the dump is. It is null when
// nothing matches.
const crash::testing::DumpModule* findModule(const Minidump& dump, bool (*match)(const std::string& name)) {
    for (const auto& module : dump.modules)
        if (match(module.name)) return &module;
    return nullptr;
}

bool isLibc(const std::string& name) {
    const std::string file = fs::path(name).filename().string();
    // rfind with position 0 is a prefix test. "libc.so.6" and "libc-2.31.so" match, while
    // "libcrypto.so.3" and "libc++.so.1" do not.
    return file.rfind("libc.so", 0) == 0 || file.rfind("libc-", 0) == 0;
}

// finished stays false both when fork fails and when the child had to be killed, so tests check it
// before decoding status, which is the raw value from waitpid.
struct ChildResult {
    bool finished = false;
    int status = 0;
};

class MinidumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "minidump-test-XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern, so m_dir can be set only after it.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_dumps = m_dir / "dumps";
        fs::create_directory(m_dumps);
        m_marker = (m_dir / "callback").string();
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload does not throw, so a cleanup problem cannot fail a test.
        fs::remove_all(m_dir, ignored);
    }

    // Forks a child that installs a handler into the dump folder, notes its thread, maps and executable,
    // then runs body. Waits for it at most 60 seconds (then kills it).
    // before runs ahead of the handler's install.
    ChildResult runChild(void (*body)(const fs::path& dir), crash::FilterCallback filter = nullptr,
                         void (*before)() = nullptr) {
        return runForked([&] {
            if (before) before();
            crash::MinidumpDescriptor descriptor(m_dumps.string());
            crash::ExceptionHandler handler(descriptor, filter, markerCallback, m_marker.data(), true, -1);
            noteChild();
            body(m_dir);
            writeText(m_dir / "maps", readText("/proc/self/maps"));
        });
    }

    // The child's thread, executable and process id, in files of the test folder.
    void noteChild() const {
        writeText(m_dir / "tid", std::to_string(threadId()));
        writeText(m_dir / "exe", fs::read_symlink("/proc/self/exe").string());
        writeText(m_dir / "pid", std::to_string(getpid()));
    }
    uint32_t childThread() const { return static_cast<uint32_t>(std::stoul(readText(m_dir / "tid"))); }

    // Forks a child that runs body and exits 0. Waits for it at most 60 seconds (then kills it).
    template <typename Body>
    ChildResult runForked(Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        ChildResult result;
        if (pid < 0) return result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &result.status, WNOHANG) == pid) {
                result.finished = true;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &result.status, 0);
        return result;
    }

    // The directory order is unspecified, so tests index the result only after checking that it
    // holds one file.
    std::vector<fs::path> dumpFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(m_dumps))
            if (entry.path().extension() == ".dmp") files.push_back(entry.path());
        return files;
    }

    Minidump readDump(const fs::path& path) const {
        const std::string raw = readText(path);
        return crash::testing::readMinidump(std::vector<uint8_t>(raw.begin(), raw.end()));
    }

    fs::path m_dir;
    fs::path m_dumps;
    std::string m_marker;
};

// The maps are saved just before the crash, so the dump can be compared with what the child saw.
template <void (*Crash)()>
void saveMapsThenCrash(const fs::path& dir) {
    // Must come first, since Crash is not expected to return. Crash is a template argument, so
    // each instantiation is a plain function that fits runChild's body parameter.
    writeText(dir / "maps", readText("/proc/self/maps"));
    Crash();
}

struct CrashCase {
    const char* name;
    void (*body)(const fs::path& dir);
    int signal;
};

class CrashingChildTest : public MinidumpTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashingChildTest, DiesWithTheSignalAndLeavesOneReadableDump) {
    const CrashCase& crashCase = GetParam();
    const ChildResult child = runChild(crashCase.body);
    ASSERT_TRUE(child.finished) << "the crashed child hung";
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), crashCase.signal);

    const std::vector<fs::path> dumps = dumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(readText(m_marker), dumps[0].string() + "\n1") << "the callback gets the written dump's path";
    const std::string name = dumps[0].stem().string();
    EXPECT_EQ(name.size(), 36u) << "a UUID: " << name;

    const Minidump dump = readDump(dumps[0]);
    crash::testing::DumpExpectation expected;
    expected.exceptionThread = childThread();
    expected.exceptionCode = static_cast<uint32_t>(crashCase.signal);
    crash::testing::expectTriageGrade(dump, expected);
    if (crashCase.signal == SIGSEGV) {
        EXPECT_EQ(dump.exception->address, 0u);
    }

    const std::string maps = readText(m_dir / "maps");
    const std::string exe = readText(m_dir / "exe");
    const crash::testing::DumpModule* self = nullptr;
    for (const auto& module : dump.modules) {
        if (module.name == exe) self = &module;
    }
    ASSERT_NE(self, nullptr) << "the test binary " << exe;
    EXPECT_EQ(self->base, mappedBase(maps, exe));
    EXPECT_GT(self->size, 0u);
    const auto* libc = findModule(dump, isLibc);
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(libc->base, mappedBase(maps, libc->name));
    EXPECT_EQ(libc->cvSignature, kCodeViewElf);
    EXPECT_GE(libc->buildId.size(), 16u) << "the GNU build id";

    EXPECT_NE(dump.maps.find(exe), std::string::npos);
    EXPECT_NE(dump.status.find("Pid:\t" + readText(m_dir / "pid") + "\n"), std::string::npos) << dump.status;
}

// The lambda makes the case name the test's suffix, as in ".../NullWrite". GoogleTest accepts only
// letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashingChildTest,
                         ::testing::Values(CrashCase{"NullWrite", saveMapsThenCrash<writeThroughNull>, SIGSEGV},
                                           CrashCase{"Abort", saveMapsThenCrash<callAbort>, SIGABRT},
                                           CrashCase{"DivideByZero", saveMapsThenCrash<divideByZero>, SIGFPE},
                                           CrashCase{"Trap", saveMapsThenCrash<raiseTrap>, SIGTRAP}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

TEST_F(MinidumpTest, TwoThreadsCrashingAtOnceWriteOneDumpAndDoNotHang) {
    const ChildResult child = runChild([](const fs::path& dir) {
        std::atomic<int> ready{0};
        auto crashWhenBothReady = [&ready, dir](int index) {
            writeText(dir / ("tid" + std::to_string(index)), std::to_string(threadId()));
            ++ready;
            while (ready.load() < 2) {
            }
            writeThroughNull();
        };
        std::thread first(crashWhenBothReady, 1);
        std::thread second(crashWhenBothReady, 2);
        first.join();
        second.join();
    });
    ASSERT_TRUE(child.finished) << "two crashing threads hung the process";
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    const std::vector<fs::path> dumps = dumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    const Minidump dump = readDump(dumps[0]);
    ASSERT_TRUE(dump.exception.has_value());
    const std::set<uint32_t> crashing = {static_cast<uint32_t>(std::stoul(readText(m_dir / "tid1"))),
                                         static_cast<uint32_t>(std::stoul(readText(m_dir / "tid2")))};
    EXPECT_EQ(crashing.count(dump.exception->threadId), 1u);
    crash::testing::DumpExpectation expected;
    expected.exceptionThread = dump.exception->threadId;
    expected.exceptionCode = SIGSEGV;
    expected.threads = crashing;
    expected.threads.insert(childThread());
    crash::testing::expectTriageGrade(dump, expected);
}

// A callback that never returns (a lock the dead thread held) is cut short by the time limit, and the
// process still dies of the signal it crashed with.
TEST_F(MinidumpTest, AHandlerThatHangsIsEndedByItsAlarmWithTheOriginalSignal) {
    const ChildResult child = runForked([this] {
        crash::ExceptionHandler::SetCrashTimeLimit(1);
        crash::ExceptionHandler handler(
            crash::MinidumpDescriptor(m_dumps.string()), nullptr,
            [](const crash::MinidumpDescriptor&, void*, bool) {
                for (;;) pause();
                return true;
            },
            nullptr, true, -1);
        writeThroughNull();
    });
    ASSERT_TRUE(child.finished) << "the hanging handler was not ended";
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_EQ(dumpFiles().size(), 1u) << "the dump was written before the callback hung";
}

TEST_F(MinidumpTest, AFilterThatRefusesLeavesNoDumpAndPassesTheCrashToThePreviousHandler) {
    const ChildResult child =
        runChild(saveMapsThenCrash<writeThroughNull>, refuseEveryCrash, installExitingSegvHandler);
    ASSERT_TRUE(child.finished);
    ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status;
    // Exit code 3 can come only from the handler installed before ours, which shows that the
    // refused crash was passed on.
    EXPECT_EQ(WEXITSTATUS(child.status), kPreviousHandlerExit);
    EXPECT_TRUE(dumpFiles().empty());
    EXPECT_FALSE(fs::exists(m_marker)) << "no dump, no callback";
}

TEST_F(MinidumpTest, WriteMinidumpNamesTheAskingThreadAsItAskedAndRecordsEveryThread) {
    // The asking thread is not the test's main thread, as the GL thread is not the process's.
    uint32_t asking = 0;
    bool written = false;
    std::thread([&] {
        asking = static_cast<uint32_t>(threadId());
        written = crash::ExceptionHandler::WriteMinidump(m_dumps.string(), markerCallback, m_marker.data());
    }).join();
    ASSERT_TRUE(written);
    const std::vector<fs::path> dumps = dumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(readText(m_marker), dumps[0].string() + "\n1");
    const Minidump dump = readDump(dumps[0]);
    crash::testing::DumpExpectation expected;
    expected.exceptionThread = asking;
    expected.exceptionCode = crash::testing::kDumpRequestedCode;
    expected.threads = {static_cast<uint32_t>(threadId())};
    expected.pcModule = fs::read_symlink("/proc/self/exe").filename().string();
    crash::testing::expectTriageGrade(dump, expected);
    EXPECT_EQ(dump.exception->address, dump.exception->context.pc) << "a request has no fault address";
    EXPECT_GE(dump.threads.size(), 3u) << "the asking, the writing and the main thread";

    // A second dump gets a name of its own.
    ASSERT_TRUE(crash::ExceptionHandler::WriteMinidump(m_dumps.string(), nullptr, nullptr));
    EXPECT_EQ(dumpFiles().size(), 2u);
}

TEST_F(MinidumpTest, WriteMinidumpIntoAMissingFolderReportsFailureToTheCallback) {
    const fs::path missing = m_dir / "missing";
    EXPECT_FALSE(crash::ExceptionHandler::WriteMinidump(missing.string(), markerCallback, m_marker.data()));
    EXPECT_EQ(readText(m_marker), "\n0") << "no path, not written";
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(MinidumpTest, RemovingTheHandlerPutsThePreviousOneBack) {
    struct sigaction before;
    // A null new action only queries the current one and changes nothing.
    sigaction(SIGSEGV, nullptr, &before);
    {
        crash::ExceptionHandler handler(crash::MinidumpDescriptor(m_dumps.string()), nullptr, nullptr, nullptr,
                                        true, -1);
        struct sigaction during;
        sigaction(SIGSEGV, nullptr, &during);
        // Shows that the handler really was replaced; without this the comparison after the block
        // would also hold for a handler that did nothing.
        EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
        EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    }
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    // Only these two flags are compared, because the system may report further bits of its own.
    EXPECT_EQ(after.sa_flags & (SA_SIGINFO | SA_ONSTACK), before.sa_flags & (SA_SIGINFO | SA_ONSTACK));
}

// The production path: the application object's handler and the dump callback, for each kind of crash
// the runner's --crash option makes.
struct KindCase {
    const char* name;
    crash::CrashKind kind;
    int signal;
    // A file name part of the module where the fault happens; empty: the test executable.
    const char* pcModule;
    bool otherThread;
    // The crash happens on a thread started for it (with its alternate stack, as the library's threads).
    bool onStartedThread = false;
};

void PrintTo(const KindCase& kindCase, std::ostream* out) { *out << kindCase.name; }

class ApplicationCrashTest : public MinidumpTest, public ::testing::WithParamInterface<KindCase> {
protected:
    // A child that makes the application object (its handler writes into <folder>/dumps) and crashes.
    ChildResult crashApplicationChild(crash::CrashKind kind, bool onStartedThread) {
        return runForked([this, kind, onStartedThread] {
            engine::FileUtils::getInstance()->setWritablePath(m_dir.string());
            app::GameApplication application;
            noteChild();
            if (!onStartedThread) crash::crashNow(kind);
            std::thread([kind] {
                engine::ensureThreadSignalStack();
                crash::crashNow(kind);
            }).join();
        });
    }
};

TEST_P(ApplicationCrashTest, LeavesOneDumpOfTriageGradeAndItsReport) {
    const KindCase& kindCase = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (kindCase.kind == crash::CrashKind::HeapCorruption) GTEST_SKIP() << "the sanitizer's heap reports it first";
#endif
    const ChildResult child = crashApplicationChild(kindCase.kind, kindCase.onStartedThread);
    ASSERT_TRUE(child.finished) << "the crashed child hung";
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), kindCase.signal);

    const std::vector<fs::path> dumps = dumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    const Minidump dump = readDump(dumps[0]);
    ASSERT_TRUE(dump.exception.has_value());
    const uint32_t main = childThread();
    crash::testing::DumpExpectation expected;
    expected.exceptionThread = kindCase.otherThread ? dump.exception->threadId : main;
    if (kindCase.otherThread) {
        EXPECT_NE(dump.exception->threadId, main) << "the crashing thread, not the waiting one";
    }
    expected.exceptionCode = static_cast<uint32_t>(kindCase.signal);
    expected.threads = {main};
    expected.stackOverflow = kindCase.kind == crash::CrashKind::StackOverflow;
    expected.pcModule = kindCase.pcModule[0] ? kindCase.pcModule : readText(m_dir / "exe");
    crash::testing::expectTriageGrade(dump, expected);
    if (kindCase.kind == crash::CrashKind::StackOverflow) {
        // The overflowed stack's bottom: the recursion's frames, not the zeros of an unreadable range.
        const auto& stack = dump.threads[0].stack;
        EXPECT_NE(std::count(stack.begin(), stack.end(), 0), static_cast<long>(stack.size()));
    }
    // The report's own content is the report side's; heap corruption's is not safe to make yet.
    if (kindCase.kind != crash::CrashKind::HeapCorruption) {
        EXPECT_TRUE(fs::exists(dumps[0].string() + ".luadump")) << "the dump callback ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ApplicationCrashTest,
    ::testing::Values(KindCase{"NullWrite", crash::CrashKind::NullWrite, SIGSEGV, "", false},
                      KindCase{"Abort", crash::CrashKind::Abort, SIGABRT, "libc", false},
                      KindCase{"HeapCorruption", crash::CrashKind::HeapCorruption, SIGABRT, "libc", false},
                      KindCase{"StackOverflow", crash::CrashKind::StackOverflow, SIGSEGV, "", false},
                      KindCase{"SecondThread", crash::CrashKind::SecondThread, SIGSEGV, "", true},
                      KindCase{"TwoThreads", crash::CrashKind::TwoThreads, SIGSEGV, "", true},
                      KindCase{"StackOverflowOfAStartedThread", crash::CrashKind::StackOverflow, SIGSEGV, "",
                               true, true}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// A script error's dump: asked for by the Lua state's thread, which the dump names with its registers.
TEST_F(MinidumpTest, AScriptErrorDumpNamesTheThreadThatRaisedIt) {
    const ChildResult child = runForked([this] {
        engine::FileUtils::getInstance()->setWritablePath(m_dir.string());
        app::GameApplication application;
        noteChild();
        std::thread gl([this] {
            writeText(m_dir / "gl", std::to_string(threadId()));
            crash::WriteErrorMinidump(crash::CrashDumpUtils::GetDumpPath());
        });
        gl.join();
    });
    ASSERT_TRUE(child.finished);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << "status " << child.status;
    const std::vector<fs::path> dumps = dumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    crash::testing::DumpExpectation expected;
    expected.exceptionThread = static_cast<uint32_t>(std::stoul(readText(m_dir / "gl")));
    expected.exceptionCode = crash::testing::kDumpRequestedCode;
    expected.threads = {childThread()};
    expected.pcModule = readText(m_dir / "exe");
    crash::testing::expectTriageGrade(readDump(dumps[0]), expected);
    EXPECT_TRUE(fs::exists(dumps[0].string() + ".luadump"));
}

}  // namespace
