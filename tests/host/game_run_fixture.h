// The runner's test fixture: runs bin/game-run as a child process (also on a package of two scripts made
// by the test), with its standard output and error kept apart, and reads the frames it saves.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/image.h"

extern char** environ;

namespace host_testing {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What follows the tag on each line that holds it ("scroll: " in "scroll: began" gives "began"), in order.
inline std::vector<std::string> taggedLines(const std::string& text, const std::string& tag) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(tag);
        if (at != std::string::npos) found.push_back(line.substr(at + tag.size()));
    }
    return found;
}

// The red, green and blue of a saved frame's pixel (rows of RGB from the top, 320 wide by default); empty when
// the pixel lies outside the frame.
inline std::vector<int> rgbAt(const std::vector<unsigned char>& frame, int x, int yFromTop, int width = 320) {
    if (x < 0 || yFromTop < 0 || x >= width) return {};
    const size_t at = (static_cast<size_t>(yFromTop) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    if (at + 2 >= frame.size()) return {};
    return {frame[at], frame[at + 1], frame[at + 2]};
}

// Fails the test unless every line appears in the text, each after the one before.
inline void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = text.find(line + "\n", from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "missing, or out of order: \"" << line << "\"\nin output:\n" << text;
            return;
        }
        from = at + line.size();
    }
}

class GameRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "game-run-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path writeFile(const std::string& name, const std::string& content) {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs game-run with the arguments; stdout and stderr are kept apart.
    // Plays a package of the two scripts for `frames` fixed frames at 320 x 180 with the events file's
    // lines; the router cannot be reached, so the patch phase goes straight on to the game. `extra`
    // arguments go after the others.
    // `assets` are more files of the package, by their names below assets/.
    RunResult playScripts(const std::string& name, const std::string& patchScene, const std::string& main,
                          const std::string& events, int frames, const std::vector<std::string>& extra = {},
                          const std::vector<std::pair<std::string, std::string>>& assets = {}) {
        engine::testing::ZipBuilder zip;
        zip.add("assets/script/PatchScene.lua", patchScene);
        zip.add("assets/script/main.lua", main);
        for (const auto& asset : assets) zip.add("assets/" + asset.first, asset.second);
        return playPackage(writeFile(name + ".apk", zip.build()), events, frames, extra);
    }

    // playScripts with a package made elsewhere (by the publishing tool, say).
    RunResult playPackage(const fs::path& package, const std::string& events, int frames,
                          const std::vector<std::string>& extra = {}) {
        const fs::path eventsFile = writeFile("events.txt", events);
        std::vector<std::string> args = {"--frames", std::to_string(frames), "--dt", "0.0333", "--size", "320x180",
                                         "--events", eventsFile.string(), "--package", package.string(),
                                         "--router", "http://router.example/patches"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string> data = dataArgs();
        args.insert(args.end(), data.begin(), data.end());
        return run(args);
    }

    RunResult run(const std::vector<std::string>& args) { return waitRun(startRun(args)); }

    // Starts game-run with the arguments and returns at once (0 when it could not start); waitRun waits for
    // it to end and reads what it wrote.
    pid_t startRun(const std::vector<std::string>& args) {
        const fs::path outPath = m_dir / "stdout.txt";
        const fs::path errPath = m_dir / "stderr.txt";
        std::vector<std::string> argv = {GAME_RUN_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvPointers;
        for (std::string& arg : argv) argvPointers.push_back(arg.data());
        argvPointers.push_back(nullptr);

        // -Xcheck:jni turns JNI misuse in the natives into warnings (checked below) or aborts. The JIT and
        // collector choices only shorten the start on small CI machines.
        std::vector<std::string> environment = {
            "GAME_RUN_JVM_OPTIONS=-Xcheck:jni -XX:TieredStopAtLevel=1 -XX:+UseSerialGC" + m_jvmOptions};
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "GAME_RUN_JVM_OPTIONS=", 21) != 0) environment.emplace_back(*e);
        }
        std::vector<char*> envPointers;
        for (std::string& entry : environment) envPointers.push_back(entry.data());
        envPointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                        envPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << GAME_RUN_PATH << ": " << std::strerror(spawned);
            return 0;
        }
        return pid;
    }

    RunResult waitRun(pid_t pid) {
        RunResult result;
        if (pid <= 0) return result;
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readFile(m_dir / "stdout.txt");
        result.err = readFile(m_dir / "stderr.txt");
        EXPECT_EQ(result.out.find("WARNING in native method"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("WARNING in native method"), std::string::npos) << result.err;
        return result;
    }

    std::vector<std::string> dataArgs() { return {"--data", (m_dir / "data").string()}; }

    fs::path m_dir;
    // More JVM options for the runs, each with a leading space.
    std::string m_jvmOptions;
};

inline std::set<std::string> fileNames(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The RGB pixels of a saved frame, checked to be width x height.
inline std::vector<unsigned char> loadFrame(const fs::path& path, int width, int height) {
    engine::Image* image = new engine::Image();
    std::vector<unsigned char> pixels;
    if (!image->initWithFile(path.string())) {
        ADD_FAILURE() << "cannot load " << path;
    } else {
        EXPECT_EQ(image->getWidth(), width) << path;
        EXPECT_EQ(image->getHeight(), height) << path;
        EXPECT_EQ(image->getBytesPerPixel(), 3) << path << ": frames are saved without alpha";
        if (image->getBytesPerPixel() == 3) pixels.assign(image->getData(), image->getData() + image->getDataLen());
    }
    image->release();
    return pixels;
}

inline size_t distinctColours(const std::vector<unsigned char>& pixels) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        colours.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i + 2]);
    }
    return colours.size();
}

}  // namespace host_testing
