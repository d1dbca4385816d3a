// The JVM's own faults under bin/game-run: Java work that faults internally leaves the crash handler alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A Java agent whose thread dereferences null in a hot loop and catches the NullPointerException: compiled
// code turns those into SIGSEGV and the JVM's handler into the exception. It counts the ones caught once
// the game library is mapped (the crash handler is installed on the first frame), and writes the count at exit.
constexpr const char* kAgentSource = R"(
import java.nio.file.Files;
import java.nio.file.Path;

public final class FaultAgent {
    private static volatile long caughtWithHandler;

    private static final class Box {
        int value;
    }

    private static int poke(Box[] boxes, int i) {
        return boxes[i & 1].value;
    }

    private static boolean libraryMapped(String library) {
        try {
            return Files.readString(Path.of("/proc/self/maps")).contains(library);
        } catch (java.io.IOException e) {
            return false;
        }
    }

    public static void premain(String arguments) {
        String[] parts = arguments.split(",");
        String library = parts[0];
        Path report = Path.of(parts[1]);
        Thread worker = new Thread(() -> {
            Box[] boxes = {new Box(), null};
            boolean loaded = false;
            for (int i = 0;; ++i) {
                try {
                    poke(boxes, i);
                } catch (NullPointerException e) {
                    if (loaded) ++caughtWithHandler;
                }
                if (!loaded && i % 4096 == 0) loaded = libraryMapped(library);
            }
        });
        worker.setDaemon(true);
        worker.start();
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                Files.writeString(report, Long.toString(caughtWithHandler));
            } catch (java.io.IOException e) {
                throw new RuntimeException(e);
            }
        }));
    }
}
)";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The JDK's bin folder, from the java the runner starts.
fs::path jdkBin() {
    const std::string script = readFile(GAME_RUN_PATH);
    const std::string key = "game_run_java=\"";
    const size_t at = script.find(key);
    if (at == std::string::npos) return {};
    const size_t end = script.find('"', at + key.size());
    return fs::canonical(script.substr(at + key.size(), end - at - key.size())).parent_path();
}

// Runs argv with stdout and stderr into files; returns the exit code, or 128 + the signal.
int spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnvironment, const fs::path& out) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = extraEnvironment;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "GAME_RUN_JVM_OPTIONS=", 21) != 0) environment.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class JavaFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "java-faults-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path m_dir;
};

TEST_F(JavaFaultsTest, NullPointerExceptionsInJavaDoNotReachTheCrashHandler) {
    const fs::path bin = jdkBin();
    ASSERT_TRUE(fs::exists(bin / "javac")) << bin;
    const fs::path source = m_dir / "FaultAgent.java";
    std::ofstream(source) << kAgentSource;
    std::ofstream(m_dir / "manifest.txt") << "Premain-Class: FaultAgent\n";
    const fs::path log = m_dir / "build.txt";
    ASSERT_EQ(spawn({(bin / "javac").string(), "--release", "17", "-d", (m_dir / "classes").string(), source.string()},
                    {}, log),
              0)
        << readFile(log);
    const fs::path agent = m_dir / "agent.jar";
    ASSERT_EQ(spawn({(bin / "jar").string(), "cfm", agent.string(), (m_dir / "manifest.txt").string(), "-C",
                     (m_dir / "classes").string(), "."},
                    {}, log),
              0)
        << readFile(log);

    const fs::path data = m_dir / "data";
    const fs::path dumps = data / "dumps";
    // A folder that is there from the start: a fault that did reach the handler would leave a dump in it
    // and end the run with SIGSEGV (as it does when the JVM starts without its signal-chaining library).
    fs::create_directories(dumps);
    const fs::path count = m_dir / "caught.txt";
    const fs::path out = m_dir / "run.txt";
    const int exitCode =
        spawn({GAME_RUN_PATH, "--frames", "90", "--dt", "0.0333", "--size", "320x180", "--package",
               GAME_SAMPLE_PACKAGE, "--data", data.string()},
              {"GAME_RUN_JVM_OPTIONS=-XX:TieredStopAtLevel=1 -XX:+UseSerialGC -javaagent:" + agent.string() +
               "=libgame.so," + count.string()},
              out);
    ASSERT_EQ(exitCode, 0) << readFile(out);
    const std::string caught = readFile(count);
    ASSERT_FALSE(caught.empty()) << readFile(out);
    EXPECT_GT(std::stol(caught), 1000) << "exceptions thrown while the game library was in";
    for (const auto& entry : fs::directory_iterator(dumps)) ADD_FAILURE() << "a dump was written: " << entry.path();
}

}  // namespace
