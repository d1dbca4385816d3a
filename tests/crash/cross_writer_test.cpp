// The minidump writer on ARM and ARM64: its cross-built crash program, run under qemu-user, leaves a dump
// with the right processor and a context whose pc and sp lie in the crashing function and its stack.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/crash/dump_checks.h"
#include "tests/crash/minidump_reader.h"

namespace fs = std::filesystem;

namespace {

struct CrossCase {
    const char* name;
    const char* program;
    const char* emulator;
    uint16_t architecture;
    const char* kind;
    int signal;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void PrintTo(const CrossCase& crossCase, std::ostream* out) { *out << crossCase.name; }

class CrossWriterTest : public ::testing::TestWithParam<CrossCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cross-writer-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Runs the program under the emulator in the test folder (no core file), at most 120 seconds.
    bool run(const CrossCase& c, int& status) {
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (chdir(m_dir.c_str()) != 0) _exit(126);
            const std::string folder = m_dir.string();
            execl(c.emulator, c.emulator, c.program, folder.c_str(), c.kind, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }

    fs::path m_dir;
};

TEST_P(CrossWriterTest, TheDumpHasTheProcessorAndTheCrashingContext) {
    const CrossCase& c = GetParam();
    if (!*c.program) GTEST_SKIP() << "no cross compiler for " << c.name;
    if (!*c.emulator) GTEST_SKIP() << "no qemu-user for " << c.name;
    int status = 0;
    ASSERT_TRUE(run(c, status)) << "the emulated program hung";
    // The emulator dies of the program's signal, or reports it as 128 + signal.
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) - 128 : 0;
    EXPECT_EQ(signal, c.signal) << "status " << status;

    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(m_dir))
        if (entry.path().extension() == ".dmp") dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string raw = readText(dumps[0]);
    const crash::testing::Minidump dump = crash::testing::readMinidump(std::vector<uint8_t>(raw.begin(), raw.end()));

    crash::testing::DumpExpectation expected;
    ASSERT_TRUE(dump.exception.has_value());
    // The program is single-threaded; the emulator's own threads are listed without registers.
    expected.exceptionThread = dump.exception->threadId;
    expected.exceptionCode = static_cast<uint32_t>(c.signal);
    expected.architecture = c.architecture;
    expected.everyThreadHasContext = false;
    expected.pcModule = fs::path(c.program).filename().string();
    crash::testing::expectTriageGrade(dump, expected);

    std::istringstream addresses(readText(m_dir / "addresses"));
    uint64_t function = 0;
    uint64_t mainLocal = 0;
    addresses >> std::hex >> function >> mainLocal;
    ASSERT_NE(mainLocal, 0u);
    const crash::testing::DumpContext& context = dump.exception->context;
    if (std::string(c.kind) == "null-write") {
        // The Thumb bit aside, the fault is a few instructions into the function.
        const uint64_t entry = function & ~uint64_t(1);
        EXPECT_GE(context.pc, entry);
        EXPECT_LT(context.pc, entry + 64);
    }
    EXPECT_LT(context.sp, mainLocal) << "the crashing frame is below main's";
    EXPECT_LT(mainLocal - context.sp, 64u * 1024);
    const auto& thread = dump.threads[0];
    EXPECT_LT(mainLocal, thread.stackStart + thread.stack.size()) << "the recorded stack reaches main's frame";
}

INSTANTIATE_TEST_SUITE_P(
    Processors, CrossWriterTest,
    ::testing::Values(CrossCase{"ArmNullWrite", CRASH_CROSS_PROGRAM_ARM, CRASH_CROSS_EMULATOR_ARM,
                                crash::testing::kArchitectureArm, "null-write", SIGSEGV},
                      CrossCase{"ArmAbort", CRASH_CROSS_PROGRAM_ARM, CRASH_CROSS_EMULATOR_ARM,
                                crash::testing::kArchitectureArm, "abort", SIGABRT},
                      CrossCase{"Arm64NullWrite", CRASH_CROSS_PROGRAM_ARM64, CRASH_CROSS_EMULATOR_ARM64,
                                crash::testing::kArchitectureArm64, "null-write", SIGSEGV},
                      CrossCase{"Arm64Abort", CRASH_CROSS_PROGRAM_ARM64, CRASH_CROSS_EMULATOR_ARM64,
                                crash::testing::kArchitectureArm64, "abort", SIGABRT}),
    [](const ::testing::TestParamInfo<CrossCase>& info) { return info.param.name; });

}  // namespace
