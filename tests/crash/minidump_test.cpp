// Minidumps of crashing child processes and of a running one, read back and checked stream by stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

#include "crash/exception_handler.h"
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
        // The child works on a copy of the fixture, so changes to members do not reach the parent;
        // only files do. It must end by a signal or _exit, or it would return into the test and
        // run the parent's checks too.
        const pid_t pid = fork();
        if (pid == 0) {
            // Whatever this installs is the handler that crash::ExceptionHandler finds in place,
            // which is what the refusal test needs.
            if (before) before();
            crash::MinidumpDescriptor descriptor(m_dumps.string());
            // The handler is a local that stays in scope while body runs. The callback context is
            // a raw pointer into m_marker, which must not be changed meanwhile.
            crash::ExceptionHandler handler(descriptor, filter, markerCallback, m_marker.data(), true, -1);
            writeText(m_dir / "tid", std::to_string(threadId()));
            writeText(m_dir / "exe", fs::read_symlink("/proc/self/exe").string());
            writeText(m_dir / "pid", std::to_string(getpid()));
            body(m_dir);
            // Reached only if body returns; a body that crashes has to save the maps itself.
            writeText(m_dir / "maps", readText("/proc/self/maps"));
            _exit(0);
        }
        ChildResult result;
        if (pid < 0) return result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG waitpid returns 0 while the child still runs, and its pid once it has
            // ended and been reaped.
            if (waitpid(pid, &result.status, WNOHANG) == pid) {
                result.finished = true;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        // Reaps the killed child so that no zombie is left. finished stays false although status
        // is now filled in.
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

// Runs once per CrashCase. The wait status comes first, then the marker and file name, then the
// dump's contents against the child's notes.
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
    // 32 hex digits and 4 hyphens make 36 characters.
    EXPECT_EQ(name.size(), 36u) << "a UUID: " << name;

    const Minidump dump = readDump(dumps[0]);
    ASSERT_EQ(dump.error, "");
    // Only the low 16 bits are compared; the upper half of the field is left open.
    EXPECT_EQ(dump.version & 0xFFFF, 0xA793u);
    for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 0x47670004u, 0x47670009u}) EXPECT_TRUE(dump.hasStream(type)) << type;
#if defined(__x86_64__)
    EXPECT_EQ(dump.architecture, 9);
#endif
    EXPECT_EQ(dump.platform, 0x8201u);
    EXPECT_FALSE(dump.kernel.empty());

    const uint32_t tid = static_cast<uint32_t>(std::stoul(readText(m_dir / "tid")));
    ASSERT_TRUE(dump.exception.has_value());
    EXPECT_EQ(dump.exception->threadId, tid);
    EXPECT_EQ(dump.exception->code, static_cast<uint32_t>(crashCase.signal));
    // writeThroughNull stores to address 0, so that is the fault address. The other signals have
    // no address the test could foretell.
    if (crashCase.signal == SIGSEGV) {
        EXPECT_EQ(dump.exception->address, 0u);
    }

    // The crashing thread: its registers, and its stack around the stack pointer.
    ASSERT_FALSE(dump.threads.empty());
    // The crashing thread must be the first in the list, not merely somewhere in it.
    const auto& thread = dump.threads[0];
    EXPECT_EQ(thread.id, tid);
#if defined(__x86_64__)
    EXPECT_EQ(thread.context.flags, 0x0010000Fu);
    EXPECT_EQ(dump.exception->context.rsp, thread.context.rsp);
    EXPECT_NE(thread.context.rip, 0u);
    const uint64_t sp = thread.context.rsp;
    EXPECT_LE(thread.stackStart, sp);
    // The saved stack is a half-open range: sp may equal its start but must lie below start plus
    // size, so at least one byte at sp is present.
    EXPECT_LT(sp, thread.stackStart + thread.stack.size());
    EXPECT_LE(thread.stack.size(), 32u * 1024);
    bool inMemoryList = false;
    for (const auto& range : dump.memory)
        inMemoryList |= range.start <= sp && sp < range.start + range.bytes.size() && range.bytes == thread.stack;
    EXPECT_TRUE(inMemoryList) << "the memory list carries the crashing thread's stack";
#endif

    const std::string maps = readText(m_dir / "maps");
    const std::string exe = readText(m_dir / "exe");
    const crash::testing::DumpModule* self = nullptr;
    for (const auto& module : dump.modules) {
        if (module.name == exe) self = &module;
    }
    ASSERT_NE(self, nullptr) << "the test binary " << exe;
    // Address randomisation moves the base on each run, so the expected value comes from the maps
    // this same child saved.
    EXPECT_EQ(self->base, mappedBase(maps, exe));
    EXPECT_GT(self->size, 0u);
    const auto* libc = findModule(dump, isLibc);
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(libc->base, mappedBase(maps, libc->name));
    EXPECT_EQ(libc->cvSignature, kCodeViewElf);
    // Linkers commonly write 20 bytes for a SHA-1 id and 16 for an MD5 or UUID one, so 16 is the
    // lower bound.
    EXPECT_GE(libc->buildId.size(), 16u) << "the GNU build id";

    EXPECT_NE(dump.maps.find(exe), std::string::npos);
    // The closing line end keeps pid 123 from matching a line for 1234.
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
            // Written before the counter goes up, so both id files are complete before either
            // thread can crash.
            writeText(dir / ("tid" + std::to_string(index)), std::to_string(threadId()));
            ++ready;
            // Spins rather than sleeps, to bring the two crashes as close together as possible.
            while (ready.load() < 2) {
            }
            writeThroughNull();
        };
        std::thread first(crashWhenBothReady, 1);
        std::thread second(crashWhenBothReady, 2);
        // Keeps the main thread, and with it the counter both threads refer to, alive until the
        // signal ends the process.
        first.join();
        second.join();
    });
    ASSERT_TRUE(child.finished) << "two crashing threads hung the process";
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    const std::vector<fs::path> dumps = dumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    const Minidump dump = readDump(dumps[0]);
    ASSERT_EQ(dump.error, "");
    ASSERT_TRUE(dump.exception.has_value());
    const std::set<uint32_t> crashing = {static_cast<uint32_t>(std::stoul(readText(m_dir / "tid1"))),
                                         static_cast<uint32_t>(std::stoul(readText(m_dir / "tid2")))};
    // Either thread may win the race, so the exception has to name one of the two, no matter
    // which.
    EXPECT_EQ(crashing.count(dump.exception->threadId), 1u);
    std::set<uint32_t> listed;
    for (const auto& thread : dump.threads) listed.insert(thread.id);
    for (uint32_t tid : crashing) EXPECT_EQ(listed.count(tid), 1u) << "every thread is listed: " << tid;
    // The set drops duplicates, so equal sizes mean each id was listed once.
    EXPECT_EQ(listed.size(), dump.threads.size()) << "no thread twice";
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

TEST_F(MinidumpTest, WriteMinidumpRecordsTheCallingThreadAndCallsBack) {
    // Runs in the test process itself, so the expected thread id can be asked for directly below.
    ASSERT_TRUE(crash::ExceptionHandler::WriteMinidump(m_dumps.string(), markerCallback, m_marker.data()));
    const std::vector<fs::path> dumps = dumpFiles();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(readText(m_marker), dumps[0].string() + "\n1");
    const Minidump dump = readDump(dumps[0]);
    ASSERT_EQ(dump.error, "");
    EXPECT_FALSE(dump.exception.has_value()) << "no signal, no exception stream";
    ASSERT_FALSE(dump.threads.empty());
    EXPECT_EQ(dump.threads[0].id, static_cast<uint32_t>(threadId()));
#if defined(__x86_64__)
    const uint64_t sp = dump.threads[0].context.rsp;
    EXPECT_LE(dump.threads[0].stackStart, sp);
    EXPECT_LT(sp, dump.threads[0].stackStart + dump.threads[0].stack.size());
#endif
    EXPECT_NE(findModule(dump, isLibc), nullptr);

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

}  // namespace
