// End-to-end tests of bin/game-run: saved frames, replayed events reaching the application and its
// scripts, the sample's two script phases (also against the test patch server), the exit code of runs
// with script errors, and rejected input.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/dump_checks.h"
#include "engine/file_test_support.h"
#include "engine/image.h"
#include "patcher/patch_server_fixture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fails the test unless every line appears in the text, each after the one before.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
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

// What follows the tag on each line that holds it ("scroll: " in "scroll: began" gives "began"), in order.
std::vector<std::string> taggedLines(const std::string& text, const std::string& tag) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(tag);
        if (at != std::string::npos) found.push_back(line.substr(at + tag.size()));
    }
    return found;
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
    RunResult playScripts(const std::string& name, const std::string& patchScene, const std::string& main,
                          const std::string& events, int frames, const std::vector<std::string>& extra = {}) {
        engine::testing::ZipBuilder zip;
        zip.add("assets/script/PatchScene.lua", patchScene);
        zip.add("assets/script/main.lua", main);
        const fs::path package = writeFile(name + ".apk", zip.build());
        const fs::path eventsFile = writeFile("events.txt", events);
        std::vector<std::string> args = {"--frames", std::to_string(frames), "--dt", "0.0333", "--size", "320x180",
                                         "--events", eventsFile.string(), "--package", package.string(),
                                         "--router", "http://router.example/patches"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string> data = dataArgs();
        args.insert(args.end(), data.begin(), data.end());
        return run(args);
    }

    RunResult run(const std::vector<std::string>& args) {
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
        RunResult result;
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                        envPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << GAME_RUN_PATH << ": " << std::strerror(spawned);
            return result;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        EXPECT_EQ(result.out.find("WARNING in native method"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("WARNING in native method"), std::string::npos) << result.err;
        return result;
    }

    std::vector<std::string> dataArgs() { return {"--data", (m_dir / "data").string()}; }

    fs::path m_dir;
    // More JVM options for the runs, each with a leading space.
    std::string m_jvmOptions;
};

std::set<std::string> fileNames(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The RGB pixels of a saved frame, checked to be width x height.
std::vector<unsigned char> loadFrame(const fs::path& path, int width, int height) {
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

size_t distinctColours(const std::vector<unsigned char>& pixels) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        colours.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i + 2]);
    }
    return colours.size();
}

TEST_F(GameRunTest, SavesFramesOnTheScheduleAndRepeatsThemWithAFixedFrameTime) {
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> frames;
    };
    // The last frame is saved once, whether or not it falls on the schedule.
    const Case cases[] = {
        {{"--frames", "30", "--every", "10"}, {"frame-000010.png", "frame-000020.png", "frame-000030.png"}},
        {{"--frames", "12", "--every", "5"}, {"frame-000005.png", "frame-000010.png", "frame-000012.png"}},
    };
    std::vector<std::vector<unsigned char>> frame10;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        const fs::path shots = m_dir / ("shots-" + std::to_string(index++)) / "made-on-demand";
        std::vector<std::string> args = {"--dt",         "0.0333",        "--size",   "320x180",
                                         "--screenshots", shots.string(), "--package", GAME_SAMPLE_PACKAGE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> data = dataArgs();
        args.insert(args.end(), data.begin(), data.end());
        const RunResult result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(fileNames(shots), c.frames);
        for (const std::string& name : c.frames) {
            // The sample's patch screen: a blank or unrendered frame has one colour.
            EXPECT_GT(distinctColours(loadFrame(shots / name, 320, 180)), 4u) << name;
        }
        frame10.push_back(loadFrame(shots / "frame-000010.png", 320, 180));
        if (index == 1) {
            EXPECT_NE(loadFrame(shots / "frame-000030.png", 320, 180), frame10.back())
                << "the patch screen's spinner should have turned between frames 10 and 30";
        }
    }
    EXPECT_TRUE(fs::is_directory(m_dir / "data"));
    EXPECT_EQ(frame10[0], frame10[1]) << "the same frame time should give the same frame 10";
}

TEST_F(GameRunTest, ReplaysEventsBeforeTheirFrames) {
    const fs::path events = writeFile("events.txt",
                                      "# one finger, both keys, the sensor, the lifecycle and a lost surface\n"
                                      "2 touch-down 3 130 160\n"
                                      "\n"
                                      "3 touch-move 3 140 160\n"
                                      "4 touch-up 3 140 160\n"
                                      "5 key back\n"
                                      "5 key menu\n"
                                      "6 accel 0.5 -0.25 1\n"
                                      "   # an indented comment\n"
                                      "7 background\n"
                                      "8 foreground\n"
                                      "9 memory-warning\n"
                                      "10 surface-lost\n"
                                      "11 text hello  world\n"
                                      "20 key back\n");
    const fs::path shots = m_dir / "shots";
    std::vector<std::string> args = {"--frames", "12", "--dt", "0.0333", "--size", "320x180", "--events",
                                     events.string(), "--package", GAME_SAMPLE_PACKAGE, "--router",
                                     "http://router.example/patches", "--screenshots", shots.string(), "--every",
                                     "1"};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    const RunResult result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "game-run: warning: 1 event(s) come after frame 12 and are not applied",
                                  "game-run: frame 2: touch-down 3 130 160",
                                  "game-run: frame 4: touch-up 3 140 160",
                                  "game-run: frame 5: key back",
                                  "game-run: frame 5: key menu",
                                  "game-run: frame 7: background",
                                  "enter background",
                                  "patch: background",
                                  "game-run: frame 8: foreground",
                                  "enter foreground",
                                  "patch: foreground",
                                  "memory warning",
                                  "game-run: frame 10: surface-lost",
                                  "text input: hello  world",
                                  "game-run: 12 frames rendered",
                              });
    // Events apply before their frame is drawn: the director stopped at the background of frame 7, so
    // frame 7 is frame 6 again; it runs from the foreground of frame 8 on (with a first step of zero),
    // so by frame 9 the patch screen's spinner has turned.
    const std::vector<unsigned char> frame6 = loadFrame(shots / "frame-000006.png", 320, 180);
    EXPECT_EQ(loadFrame(shots / "frame-000007.png", 320, 180), frame6);
    EXPECT_NE(loadFrame(shots / "frame-000009.png", 320, 180), frame6);
    // The scene is drawn again on the new surface, textures and all.
    EXPECT_GT(distinctColours(loadFrame(shots / "frame-000012.png", 320, 180)), 4u);
    EXPECT_EQ(result.out.find("game-run: frame 20"), std::string::npos)
        << "the back key of frame 20 must not be applied";
    EXPECT_EQ(result.out.find("[message box]"), std::string::npos) << "no script error: " << result.out;
}

TEST_F(GameRunTest, PlaysTheSamplesPatchPhaseAndThenItsGamePhase) {
    // No router answers here: the patch phase shows the failure for two seconds (60 frames), then the
    // game phase's scene runs, and lifecycle events reach the game script.
    const fs::path events = writeFile("events.txt",
                                      "80 background\n"
                                      "81 foreground\n"
                                      "82 memory-warning\n");
    const fs::path shots = m_dir / "shots";
    std::vector<std::string> args = {"--frames", "90", "--dt", "0.0333", "--size", "320x180", "--package",
                                     GAME_SAMPLE_PACKAGE, "--events", events.string(), "--screenshots",
                                     shots.string(), "--every", "30"};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    const RunResult result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "SoundInit",
                                  "patch: scene ready",
                                  "patch: download error/version; playing with the packaged content",
                                  "game: scene started",
                                  "game-run: frame 80: background",
                                  "enter background",
                                  "game: background",
                                  "game-run: frame 81: foreground",
                                  "enter foreground",
                                  "game: foreground",
                                  "game-run: frame 82: memory-warning",
                                  "memory warning",
                                  "game-run: 90 frames rendered",
                                  "game-run: script errors: 0",
                              });
    EXPECT_EQ(result.out.find("[message box]"), std::string::npos) << "no script error: " << result.out;
    EXPECT_EQ(result.out.find("patch: background"), std::string::npos) << "the patch-phase host is gone";
    const std::vector<unsigned char> patchPhase = loadFrame(shots / "frame-000030.png", 320, 180);
    const std::vector<unsigned char> gamePhase = loadFrame(shots / "frame-000090.png", 320, 180);
    EXPECT_GT(distinctColours(patchPhase), 4u);
    EXPECT_GT(distinctColours(gamePhase), 4u);
    EXPECT_NE(patchPhase, gamePhase);
    EXPECT_TRUE(fs::is_directory(m_dir / "data" / "dumps")) << "the crash handler's folder";
}

// The output without the lines that hold a measured time.
std::string withoutTimings(const std::string& out) {
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // How long the downloads took, and whether the patch thread had finished syncing its files to the
        // disk when the runner ended (a bounded wait), depend on the machine's load, not on the inputs.
        if (line.rfind("download time: ", 0) == 0) continue;
        if (line.find("the patch thread has not stopped yet") != std::string::npos) continue;
        kept += line + "\n";
    }
    return kept;
}

TEST_F(GameRunTest, OnAFixedFrameTimeThePatchPhaseKeepsStepWithThePatchRunAndRunsRepeat) {
    // The sample's patch set behind answers that take half a second: frames that ran back to back
    // would all be over before the router answered.
    patcher::testing::PatchServer server(GAME_SAMPLE_PATCH_SET);
    ASSERT_TRUE(server.ok());
    std::ifstream answer(fs::path(GAME_SAMPLE_PATCH_SET) / "router_answer.txt");
    std::string listName;
    for (int line = 0; line < 3; ++line) std::getline(answer, listName);
    ASSERT_FALSE(listName.empty());
    ASSERT_TRUE(server.setFault("/router/version.php", R"({"delay": 0.5})"));
    ASSERT_TRUE(server.setFault("/files/crc_" + listName, R"({"delay": 0.5})"));

    std::vector<RunResult> results;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt + 1));
        // A fresh device each time, at the same path: the header line names it.
        std::error_code ignored;
        fs::remove_all(m_dir / "data", ignored);
        const fs::path shots = m_dir / ("shots-" + std::to_string(attempt));
        std::vector<std::string> args = {"--frames", "90", "--dt", "0.0333", "--size", "320x180", "--package",
                                         GAME_SAMPLE_PACKAGE, "--router", server.routerUrl(), "--screenshots",
                                         shots.string(), "--every", "10"};
        const std::vector<std::string> data = dataArgs();
        args.insert(args.end(), data.begin(), data.end());
        results.push_back(run(args));
        const RunResult& result = results.back();
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        // Standard output is a file here: the patch thread's lines are all there, before the runner's last.
        expectInOrder(result.out, {
                                      "script: script/PatchScene.lua from package (version 1)",
                                      "patch: scene ready",
                                      "remain: 2",
                                      "start download",
                                      "patch: up to date",
                                      "script: script/main.lua from package (version 1)",
                                      "script: script/banner.lua from patch (version 2)",
                                      "game: Patched content: a new star, star metadata: points=8",
                                      "game: scene started",
                                      "game-run: 90 frames rendered",
                                      "game-run: script errors: 0",
                                  });
        EXPECT_LT(result.out.find("\ndownload time: "), result.out.find("game-run: 90 frames rendered"));
        EXPECT_EQ(result.out.find("lock-step"), std::string::npos) << "a wait ran out: " << result.out;
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(withoutTimings(results[0].out), withoutTimings(results[1].out));
    const std::set<std::string> names = fileNames(m_dir / "shots-0");
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(fileNames(m_dir / "shots-1"), names);
    for (const std::string& name : names) {
        EXPECT_EQ(loadFrame(m_dir / "shots-0" / name, 320, 180), loadFrame(m_dir / "shots-1" / name, 320, 180))
            << name << " differs between the runs";
    }
}

TEST_F(GameRunTest, AFinishedActivityEndsTheRunCleanlyAfterThatFrame) {
    // What the game's finish request does, from an event: the frame is the last one, saved as such.
    const fs::path events = writeFile("events.txt", "5 finish\n");
    const fs::path shots = m_dir / "shots";
    std::vector<std::string> args = {"--frames", "100", "--dt", "0.0333", "--size", "320x180", "--events",
                                     events.string(), "--screenshots", shots.string(), "--package",
                                     GAME_SAMPLE_PACKAGE};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    const RunResult result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "game-run: frame 5: finish",
                                  "[activity] finish requested",
                                  "game-run: the activity finished at frame 5",
                                  "game-run: 5 frames rendered",
                              });
    EXPECT_EQ(fileNames(shots), std::set<std::string>{"frame-000005.png"});
}

TEST_F(GameRunTest, TheRunnersEndStopsAPatchRunThatWaitsForTheRouter) {
    // A router that takes the connection and never answers: the frames end long before any time limit
    // would, and the patch run is stopped before the process exits, not left to the exit under it.
    patcher::testing::SilentListener router;
    ASSERT_TRUE(router.ok());
    std::vector<std::string> args = {"--frames", "10", "--size", "320x180", "--package", GAME_SAMPLE_PACKAGE,
                                     "--router", router.url("/router/version.php")};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    const RunResult result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"[VeskPatcher] the patch run was stopped", "game-run: 10 frames rendered"});
}

TEST_F(GameRunTest, WithoutScriptsEveryFrameReportsTheErrorAndStartsAgain) {
    // Without a package there is no patch script: each patch scene fails to start, tells the user
    // through the Java side's message box and schedules the next patch scene. The run goes on to its
    // last frame either way; its exit code tells whether script errors were accepted.
    struct Case {
        std::vector<std::string> flags;
        int exitCode;
    };
    const Case cases[] = {{{}, 3}, {{"--allow-script-errors"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.empty() ? "script errors not allowed" : "script errors allowed");
        std::vector<std::string> args = {"--frames", "3", "--dt", "0.0333", "--size", "320x180"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const std::vector<std::string> data = dataArgs();
        args.insert(args.end(), data.begin(), data.end());
        const RunResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        const std::string shown = "[message box] 알림: 예상치 못한 오류가 발생하였습니다.\n초기 화면으로 돌아갑니다.\n";
        size_t count = 0;
        for (size_t at = result.out.find(shown); at != std::string::npos; at = result.out.find(shown, at + 1)) ++count;
        EXPECT_EQ(count, 3u) << "one restart a frame: " << result.out;
        expectInOrder(result.out,
                      {"can not load script PatchScene", "game-run: 3 frames rendered", "game-run: script errors: 3"});
        EXPECT_EQ(result.err.find("--allow-script-errors accepts them") != std::string::npos, c.exitCode != 0)
            << result.err;
    }
}

TEST_F(GameRunTest, RejectsMalformedEventsWithTheirLineNumber) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"x background", "frame is not a whole number"},
        {"0 background", "frames count from 1"},
        {"3 jump", "unknown event 'jump'"},
        {"3", "expected 'FRAME EVENT ARGS'"},
        {"3 touch-down 1 2", "touch-down takes ID X Y"},
        {"3 touch-up 1 2 3 4", "touch-up takes ID X Y"},
        {"3 touch-move -1 2 3", "touch ids are not negative"},
        {"3 touch-down 1 NaN 3", "x is not a number"},
        {"3 key home", "key is back or menu"},
        {"3 accel 1 2", "accel takes X Y Z"},
        {"3 accel 1 0x10 2", "y is not a number"},
        {"3 text", "text needs a string"},
        {"3 background now", "background takes no arguments"},
        {"3 finish 1", "finish takes no arguments"},
        {"1 foreground", "frame 1 comes after frame 2 of line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path events = writeFile("events.txt", std::string("# header\n\n2 background\n") + c.line + "\n");
        const RunResult result = run({"--frames", "1", "--events", events.string()});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("events.txt:4: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("SoundInit"), std::string::npos) << "nothing may start: " << result.out;
    }
    const RunResult missing = run({"--events", (m_dir / "no-such-events.txt").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read the events file"), std::string::npos) << missing.err;
}

TEST_F(GameRunTest, RejectsBadOptionsWithUsage) {
    writeFile("plain.zip", "not checked");
    writeFile("file-in-the-way", "");
    struct Case {
        std::vector<std::string> args;
        const char* reason;
        bool usage = true;
    };
    const std::string dir = m_dir.string();
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "0"}, "--frames wants a positive whole number"},
        {{"--frames", "ten"}, "--frames wants a positive whole number"},
        {{"--frames", "3", "--frames", "4"}, "--frames given twice"},
        {{"--allow-script-errors", "--allow-script-errors"}, "--allow-script-errors given twice"},
        {{"--size", "320"}, "--size wants WxH"},
        {{"--size", "0x180"}, "--size sides must be 1 to 16384"},
        {{"--size", "320x99999"}, "--size sides must be 1 to 16384"},
        {{"--dt", "-0.1"}, "--dt wants a positive number of seconds"},
        {{"--dt", "Infinity"}, "--dt wants a positive number of seconds"},
        {{"--every", "0", "--screenshots", dir}, "--every wants a positive whole number"},
        {{"--every", "5"}, "--every needs --screenshots"},
        {{"--package", dir + "/plain.zip"}, "the name must contain .apk or .obb"},
        {{"--package", dir + "/missing.apk"}, "no such file"},
        {{"--crash", "segfault"}, "--crash wants one of null-write, abort"},
        {{"--crash-frame", "3"}, "--crash-frame needs --crash"},
        {{"--crash", "abort", "--crash-frame", "0"}, "--crash-frame wants a positive whole number"},
        {{"--data", dir + "/file-in-the-way/data"}, "cannot create the directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("usage: game-run") != std::string::npos, c.usage) << result.err;
        EXPECT_EQ(result.out.find("SoundInit"), std::string::npos) << "nothing may start: " << result.out;
    }
    const RunResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: game-run"), std::string::npos) << help.out;
}

// A package whose game phase registers the input relays and, on the menu key, a screenshot: the runner's
// key and accel events reach the script's handlers, and the screenshot is the runner's frame of its frame.
TEST_F(GameRunTest, KeyAndAccelEventsReachTheRelaysAndTheScriptsScreenshotIsTheRunnersFrame) {
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local win = director:getWinSize()
local scene = Scene:create()
scene:addChild(ColorLayer:create({r = 200, g = 40, b = 40, a = 255}, win.width, win.height))
-- Ten points a frame at the runner's fixed frame time: each frame differs from the one before.
local square = ColorLayer:create({r = 40, g = 200, b = 90, a = 255}, 60, 60)
square:setPosition(0, 100)
square:runAction(MoveBy:create(33.3, {x = 10000, y = 0}))
scene:addChild(square)
director:replaceScene(scene)
function Update(dt) return 0 end

local shot = FileUtils:getInstance():getWritablePath() .. "relay-shot.png"
VeskKeypad:registerKeypadHandler(function(key)
    Log("relay: key " .. key)
    if key == kTypeMenuClicked then
        director:registerScreenshotHandler(shot, function(result)
            Log("relay: screenshot " .. result)
        end)
    end
end)
VeskAccel:registerAccelHandler(function(x, y, z, t)
    Log(string.format("relay: accel %.2f %.2f %.2f", x, y, z))
end)
Log("relay: ready")
)";
    const fs::path shots = m_dir / "shots";
    const RunResult result = playScripts("relays", patchScene, main,
                                          "4 key back\n"
                                          "4 accel 0.5 -0.25 1\n"
                                          "6 key menu\n",
                                          8, {"--screenshots", shots.string(), "--every", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const fs::path shot = m_dir / "data" / "relay-shot.png";
    expectInOrder(result.out, {
                                  "relay: ready",
                                  "game-run: frame 4: key back",
                                  "relay: key 1",
                                  "relay: accel 0.50 -0.25 1.00",
                                  "game-run: frame 6: key menu",
                                  "relay: key 2",
                                  "relay: screenshot 1",
                                  "game-run: 8 frames rendered",
                                  "game-run: script errors: 0",
                              });
    EXPECT_EQ(result.out.find("not handled by the game"), std::string::npos) << result.out;
    // Served at the end of the scene of frame 6, the frame the menu key came before.
    const std::vector<unsigned char> screenshot = loadFrame(shot, 320, 180);
    EXPECT_EQ(screenshot, loadFrame(shots / "frame-000006.png", 320, 180));
    EXPECT_NE(screenshot, loadFrame(shots / "frame-000005.png", 320, 180));
    EXPECT_NE(screenshot, loadFrame(shots / "frame-000007.png", 320, 180));
}

TEST_F(GameRunTest, ModalDialogsSwallowTouchesAndAClosedTypeTwoDialogPassesTheTouchOn) {
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local scene = Scene:create()
local below = Layer:create()
below:registerScriptTouchHandler(function(event, x, y)
    if event == 0 then Log("dialogs: below began") end
    return true
end)
scene:addChild(below)
director:replaceScene(scene)
function Update(dt) return 0 end

local function dialog(type, f)
    local node = TouchNode:touchNode()
    node:setContentSize(100, 100)
    node:setPosition(120, 40)
    scene:addChild(node)
    if f then DialogHelper:onOpen(node, type, f) else DialogHelper:onOpen(node, type) end
    return node
end

local modal = dialog(1)
local pending = 0
VeskKeypad:registerKeypadHandler(function(key)
    if key == kTypeBackClicked then
        DialogHelper:onClose(modal)
        local closing
        closing = dialog(2, function(i)
            Log("dialogs: outside " .. i)
            DialogHelper:onClose(closing)
        end)
        Log("dialogs: closing dialog open")
    else
        TouchNodeConfig:registerDialogLockHandler(function(widget, f, x, y)
            Log(string.format("dialogs: lock %d %g %g", widget, x, y))
            pending = f
            return 0
        end)
        dialog(2, function(...) Log("dialogs: run later " .. table.concat({...}, " ")) end)
        Log("dialogs: locked dialog open")
    end
end)
VeskAccel:registerAccelHandler(function()
    TouchNodeConfig:executeFunctionHandler(pending, 1, 2, 3, 4)
end)
Log("dialogs: modal open")
)";
    // Every tap lies outside the dialogs, over the layer below them.
    const RunResult result = playScripts("dialogs", patchScene, main,
                                          "3 touch-down 1 20 170\n"
                                          "3 touch-up 1 20 170\n"
                                          "4 key back\n"
                                          "5 touch-down 1 20 170\n"
                                          "6 touch-up 1 20 170\n"
                                          "7 key menu\n"
                                          "8 touch-down 1 20 170\n"
                                          "8 touch-up 1 20 170\n"
                                          "9 accel 0 0 0\n",
                                          10);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "dialogs: modal open",
                                  "game-run: frame 3: touch-down 1 20 170",
                                  "game-run: frame 4: key back",
                                  "dialogs: closing dialog open",
                                  "game-run: frame 5: touch-down 1 20 170",
                                  "dialogs: outside 0",
                                  "dialogs: below began",
                                  "game-run: frame 7: key menu",
                                  "dialogs: locked dialog open",
                                  "game-run: frame 8: touch-down 1 20 170",
                                  "dialogs: lock 0 0 0",
                                  "game-run: frame 9: accel 0 0 0",
                                  "dialogs: run later 1 2 3 4",
                                  "game-run: 10 frames rendered",
                                  "game-run: script errors: 0",
                              });
    // The modal dialog swallowed the first tap and the lock the third: the layer got only the second.
    const size_t first = result.out.find("dialogs: below began");
    EXPECT_EQ(result.out.find("dialogs: below began", first + 1), std::string::npos) << result.out;
}

// A button and a draggable in a real run: a tap clicks once; press, move out, release and a press that a
// modal dialog cancels click nothing; a drag reports its deltas in order (in points: the 320 x 180 surface
// shows 640 x 360 points).
TEST_F(GameRunTest, ButtonsClickOnATapAndDraggablesReportTheirDeltas) {
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local scene = Scene:create()
local root = TouchNode:touchNode()
root:setContentSize(640, 360)
scene:addChild(root)
DialogHelper:onOpen(root, 0)
director:replaceScene(scene)
function Update(dt) return 0 end

local button = Button:new()
button:setContentSize(300, 360)
button:setTag(7)
button:registerClickHandler(function(tag) Log("buttons: click " .. tag) end)
button:setIsEnabled(true)
root:addChild(button)

local drag = Draggable:draggable()
drag:setPosition(340, 0)
drag:setContentSize(300, 360)
drag:registerDragHandler(function(event, dx, dy)
    Log(string.format("buttons: drag %d %g %g", event, dx, dy))
end)
drag:setIsEnabled(true)
root:addChild(drag)

VeskAccel:registerAccelHandler(function()
    local modal = TouchNode:touchNode()
    scene:addChild(modal)
    DialogHelper:onOpen(modal, 1)
    Log("buttons: pressed " .. tostring(button:getIsSelected()))
    DialogHelper:onClose(modal)
end)
Log("buttons: ready")
)";
    const RunResult result = playScripts("buttons", patchScene, main,
                                          "3 touch-down 1 50 90\n"
                                          "3 touch-up 1 50 90\n"
                                          "4 touch-down 1 50 90\n"
                                          "5 touch-move 1 250 90\n"
                                          "6 touch-up 1 250 90\n"
                                          "7 touch-down 1 50 90\n"
                                          "8 accel 0 0 0\n"
                                          "9 touch-up 1 50 90\n"
                                          "10 touch-down 1 200 90\n"
                                          "11 touch-move 1 210 90\n"
                                          "12 touch-move 1 230 90\n"
                                          "13 touch-up 1 230 90\n",
                                          15);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "buttons: ready",
                                  "game-run: frame 3: touch-down 1 50 90",
                                  "buttons: click 7",
                                  "game-run: frame 4: touch-down 1 50 90",
                                  "game-run: frame 8: accel 0 0 0",
                                  "buttons: pressed false",
                                  "game-run: frame 10: touch-down 1 200 90",
                                  "buttons: drag 0 0 0",
                                  "buttons: drag 1 20 0",
                                  "buttons: drag 1 40 0",
                                  "buttons: drag 2 0 0",
                                  "game-run: 15 frames rendered",
                                  "game-run: script errors: 0",
                              });
    const size_t click = result.out.find("buttons: click");
    EXPECT_EQ(result.out.find("buttons: click", click + 1), std::string::npos) << result.out;
}

// A horizontal scroll layer registered as a screen root, with an inner scroll layer (in inertia mode, so it
// claims every touch and reports it) as the widget inside its contents: a tap reaches the inner layer; a
// drag past the threshold cancels it (its scroll ends without a touch end) and scrolls the outer one; the
// script's own inertia runs after the scroll and the next touch stops it without reaching the inner layer.
TEST_F(GameRunTest, AScrollLayersEventsArriveInOrderAndItsChildIsCancelledPastTheThreshold) {
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local scene = Scene:create()
director:replaceScene(scene)
function Update(dt) return 0 end

local names = {[kScrollBegan] = "scroll began", [kScrollMoved] = "scroll moved", [kScrollEnded] = "scroll ended",
               [kScrollStopInertia] = "inertia stop", [kTouchBegan] = "touch began", [kTouchEnded] = "touch ended"}
local win = director:getWinSize()
local outer = ScrollLayer:nodeWithScroll(false)
outer:setContentSize(win.width, win.height)
scene:addChild(outer)
local inertia = false
outer:registerScrollHandler(function(event, delta)
    if event == kScrollBegan and inertia then
        inertia = false
        outer:setUpdateByInertia(false)
        event = kScrollStopInertia
    end
    Log("scroll: outer " .. names[event] .. (event == kScrollMoved and (" " .. delta) or ""))
    if event == kScrollEnded then
        inertia = true
        outer:setUpdateByInertia(true)
    end
end)
local inner = ScrollLayer:nodeWithScroll(true)
inner:setContentSize(100, 100)
-- Around the touches' point: (100, 90) in the view's pixels is (200, 180) in the 640 x 360 design.
inner:setPosition(150, 130)
inner:setUpdateByInertia(true)
inner:registerScrollHandler(function(event) Log("scroll: inner " .. names[event]) end)
outer:getContentsNode():addChild(inner)
DialogHelper:onOpen(outer, 0)
Log("scroll: ready")
)";
    const RunResult result = playScripts("scroll", patchScene, main,
                                          "3 touch-down 1 100 90\n"
                                          "3 touch-up 1 100 90\n"
                                          "5 touch-down 1 100 90\n"
                                          "6 touch-move 1 98 90\n"
                                          "7 touch-move 1 95 90\n"
                                          "8 touch-move 1 85 90\n"
                                          "9 touch-up 1 85 90\n"
                                          "11 touch-down 1 100 90\n"
                                          "11 touch-up 1 100 90\n",
                                          12);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<std::string> scrollLines = taggedLines(result.out, "scroll: ");
    const std::vector<std::string> expected = {
        "ready",
        // the tap: the inner layer claims it through the contents node and gets its end
        "outer touch began", "inner touch began", "inner scroll began", "outer touch ended", "inner touch ended",
        "inner scroll ended",
        // the drag, in points: 4 stay below the threshold, 10 cancel the inner layer and scroll the outer one,
        // and the next 5 pixels are 10 points
        "outer touch began", "inner touch began", "inner scroll began", "inner scroll ended", "outer scroll began",
        "outer scroll moved -20", "outer touch ended", "outer scroll ended",
        // the script's inertia runs; the next touch stops it and does not reach the inner layer
        "outer touch began", "outer inertia stop", "outer touch ended", "outer scroll ended"};
    EXPECT_EQ(scrollLines, expected) << result.out;
    EXPECT_NE(result.out.find("game-run: script errors: 0"), std::string::npos) << result.out;
}

// A button in a scroll layer's contents: a tap clicks it (after the layer's touch end); a drag that starts
// on it passes the threshold (in points: the 320 x 180 surface shows 640 x 360), which cancels the press,
// so its release clicks nothing, and the layer reports the scroll.
TEST_F(GameRunTest, AButtonInAScrollLayerIsCancelledOnceTheThresholdIsPassed) {
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local scene = Scene:create()
director:replaceScene(scene)
function Update(dt) return 0 end

local names = {[kScrollBegan] = "scroll began", [kScrollMoved] = "scroll moved", [kScrollEnded] = "scroll ended",
               [kTouchBegan] = "touch began", [kTouchEnded] = "touch ended"}
local layer = ScrollLayer:nodeWithScroll(false)
layer:setContentSize(640, 360)
scene:addChild(layer)
local button = Button:new()
button:setContentSize(200, 360)
button:setTag(7)
button:registerClickHandler(function(tag) Log("list: click " .. tag) end)
button:setIsEnabled(true)
layer:getContentsNode():addChild(button)
layer:registerScrollHandler(function(event, delta)
    Log("list: " .. names[event] .. (event == kScrollMoved and (" " .. delta) or "")
        .. (event == kScrollBegan and (" pressed " .. tostring(button:getIsSelected())) or ""))
end)
DialogHelper:onOpen(layer, 0)
Log("list: ready")
)";
    const RunResult result = playScripts("list", patchScene, main,
                                          "3 touch-down 1 50 90\n"
                                          "3 touch-up 1 50 90\n"
                                          "5 touch-down 1 50 90\n"
                                          "6 touch-move 1 52 90\n"
                                          "7 touch-move 1 56 90\n"
                                          "8 touch-move 1 66 90\n"
                                          "9 touch-up 1 66 90\n",
                                          11);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<std::string> listLines = taggedLines(result.out, "list: ");
    const std::vector<std::string> expected = {
        "ready",
        "touch began", "touch ended", "click 7",
        "touch began", "scroll began pressed false", "scroll moved 20", "touch ended", "scroll ended"};
    EXPECT_EQ(listLines, expected) << result.out;
    EXPECT_NE(result.out.find("game-run: script errors: 0"), std::string::npos) << result.out;
}

// A native crash of each kind on the GL thread of the runner (a JVM with dozens of threads of its own):
// the process ends, and the dump folder holds one dump with every thread's registers and stack.
TEST_F(GameRunTest, ANativeCrashOfEachKindLeavesOneDumpOfEveryThread) {
    struct Case {
        const char* kind;
        uint32_t signal;
        // A name part of the module the fault happens in.
        const char* pcModule;
    };
    const Case cases[] = {
        {"null-write", SIGSEGV, "libgame.so"},
        {"abort", SIGABRT, "libc"},
        {"heap-corruption", SIGABRT, "libc"},
        {"stack-overflow", SIGSEGV, "libgame.so"},
        {"second-thread", SIGSEGV, "libgame.so"},
        {"two-threads", SIGSEGV, "libgame.so"},
    };
    const std::string patchScene = "function Update(dt) return 0 end\n";
    // The JVM's own report of the native crash goes beside the run, with no core file.
    m_jvmOptions = " -XX:ErrorFile=" + (m_dir / "hs_err.log").string() + " -XX:-CreateCoredumpOnCrash";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
#if defined(__SANITIZE_ADDRESS__)
        if (std::string(c.kind) == "heap-corruption") continue;  // the sanitizer's heap reports it first
#endif
        const fs::path dumps = m_dir / "data" / "dumps";
        fs::remove_all(dumps);
        const RunResult result =
            playScripts("crash", patchScene, "", "", 5, {"--crash", c.kind, "--crash-frame", "2"});
        EXPECT_NE(result.exitCode, 0) << result.out << result.err;
        EXPECT_NE(result.out.find(std::string("game-run: frame 2: crash ") + c.kind), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("frames rendered"), std::string::npos) << "the run ended at the crash";
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dumps))
            if (entry.path().extension() == ".dmp") files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u) << result.out << result.err;
        const std::string raw = readFile(files[0]);
        const crash::testing::Minidump dump =
            crash::testing::readMinidump(std::vector<uint8_t>(raw.begin(), raw.end()));
        ASSERT_TRUE(dump.exception.has_value());
        crash::testing::DumpExpectation expected;
        expected.exceptionThread = dump.exception->threadId;
        expected.exceptionCode = c.signal;
        expected.stackOverflow = std::string(c.kind) == "stack-overflow";
        expected.pcModule = c.pcModule;
        expected.module = "libgame.so";
        crash::testing::expectTriageGrade(dump, expected);
        EXPECT_GT(dump.threads.size(), 10u) << "the JVM's threads are there too";
    }
}

}  // namespace
