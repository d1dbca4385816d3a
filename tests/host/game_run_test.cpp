// End-to-end tests of bin/game-run: saved frames, replayed events reaching the application and its
// scripts, the sample's two script phases (also against the test patch server), the exit code of runs
// with script errors, rejected input, and a web sprite fetched from the test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crash/dump_checks.h"
#include "engine/gl_view.h"
#include "engine/sprite_test_support.h"
#include "game_run_fixture.h"
#include "patcher/patch_server_fixture.h"
#include "tools/keyframe_writer.h"

namespace fs = std::filesystem;

namespace {

using host_testing::distinctColours;
using host_testing::expectInOrder;
using host_testing::fileNames;
using host_testing::GameRunTest;
using host_testing::loadFrame;
using host_testing::readFile;
using host_testing::rgbAt;
using host_testing::RunResult;
using host_testing::taggedLines;

// The picture saved as a PNG.
void savePicture(const fs::path& path, const engine::testing::Picture& picture) {
    engine::testing::Owned<engine::Image> image(engine::testing::makeImage(picture));
    ASSERT_TRUE(image->saveToFile(path.string()));
}

// A 20 x 20 image of one colour, saved as a PNG.
void writeSquare(const fs::path& path, engine::Color4B colour) {
    savePicture(path, engine::testing::Picture(20, 20, colour));
}

// The publishing tool's package of a content folder.
void publishPackage(const fs::path& content, const fs::path& package) {
    const std::string publish =
        std::string(CONTENT_PUBLISH_PATH) + " package '" + content.string() + "' '" + package.string() + "'";
    ASSERT_EQ(std::system(publish.c_str()), 0) << publish;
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
    // Receives frame 10 of each case. Both cases save that frame and run with the same frame time
    // and size, which makes the two comparable at the end.
    std::vector<std::vector<unsigned char>> frame10;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        // Neither of the two directory levels exists yet, so the program has to create the parent
        // as well. The increment happens here, so index is already 1 for the rest of the first
        // case.
        const fs::path shots = m_dir / ("shots-" + std::to_string(index++)) / "made-on-demand";
        std::vector<std::string> args = {"--dt",         "0.0333",        "--size",   "320x180",
                                         "--screenshots", shots.string(), "--package", GAME_SAMPLE_PACKAGE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> data = dataArgs();
        args.insert(args.end(), data.begin(), data.end());
        const RunResult result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        // Compares whole sets, so an extra frame fails as well as a missing one. With 12 frames
        // and every 5, the schedule gives 5 and 10, and the last frame adds 12.
        EXPECT_EQ(fileNames(shots), c.frames);
        for (const std::string& name : c.frames) {
            // The sample's patch screen: a blank or unrendered frame has one colour.
            EXPECT_GT(distinctColours(loadFrame(shots / name, 320, 180)), 4u) << name;
        }
        frame10.push_back(loadFrame(shots / "frame-000010.png", 320, 180));
        // True for the first case only, the one that saves a frame 30.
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
                                  "game-run: frame 11: text (12 characters)",
                                  "game-run: the keyboard is closed; the typed text goes nowhere",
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
    EXPECT_EQ(result.out.find("hello"), std::string::npos) << "typed text is never logged: " << result.out;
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
                                  "patch: no patch server set; playing with the packaged content",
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
    // The game phase's poster arrives when its download does, in real time, not on a frame of the run: without
    // it the runs' frames repeat.
    ASSERT_TRUE(server.setFault("/news/poster.png", R"({"status": 404})"));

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
                                      "[device] background task begun",
                                      "remain: 2",
                                      "start download",
                                      "[device] background task ended (ok)",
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
    // The limit of 100 frames is far beyond the finish event, so the run can only end at frame 5
    // because of that event. Without --every there is no schedule, and the last frame is the one
    // to be saved.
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
        const char* complaint;  // on standard error, when the exit code is not 0
    };
    const Case cases[] = {
        {{}, 3, "--allow-script-errors accepts them"},
        {{"--allow-script-errors"}, 0, ""},
        {{"--expect-script-errors", "3"}, 0, ""},
        {{"--expect-script-errors", "2"}, 3, "the run had 3 script error(s), not the 2 that --expect-script-errors"},
        {{"--expect-script-errors", "4"}, 3, "the run had 3 script error(s), not the 4 that --expect-script-errors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.empty() ? "no flags" : c.flags.back());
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
        if (c.exitCode != 0) {
            EXPECT_NE(result.err.find(c.complaint), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err.find("script error"), std::string::npos) << result.err;
        }
    }
}

TEST_F(GameRunTest, ACrashEventAfterScriptErrorsNotExpectedStopsTheRunWithoutTheCrash) {
    // Without a package every frame has a script error: two before frame 3, where the crash is due. A run
    // that ends in a crash never reaches its last frame, so the count is checked before the crash.
    const fs::path events = writeFile("events.txt", "3 crash null-write\n");
    std::vector<std::string> args = {"--frames", "5", "--dt", "0.0333", "--size", "320x180",
                                     "--events", events.string(), "--expect-script-errors", "1"};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    const RunResult result = run(args);
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    EXPECT_NE(result.out.find("game-run: script errors before the crash: 2\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("crash null-write"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("the run had 2 script error(s), not the 1 that --expect-script-errors asked for;"
                              " no crash"),
              std::string::npos)
        << result.err;
}

TEST_F(GameRunTest, APatchScriptFailingEveryFrameKeepsOnlyItsFirstAndLatestCrash) {
    // Each frame the error restarts the patch scene, whose script fails the same way on its next frame.
    const RunResult result = playScripts("failing", "function Update(dt) error('the patch script fails') end\n",
                                         "", "", 300, {"--allow-script-errors"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"game-run: 300 frames rendered"});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir / "data" / "dumps")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u) << "two minidumps and their reports";
    for (size_t i = 0; i < names.size(); i += 2) {
        EXPECT_EQ(names[i].substr(names[i].size() - 4), ".dmp");
        EXPECT_EQ(names[i + 1], names[i] + ".luadump");
        EXPECT_NE(readFile(m_dir / "data" / "dumps" / names[i + 1]).find("the patch script fails"), std::string::npos);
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
        {"3 text ", "text needs a string"},
        {"3 text-delete 1", "text-delete takes no arguments"},
        {"3 resize 640", "resize takes W H"},
        {"3 resize 0 360", "resize sides must be 1 to 16384"},
        {"3 resize 640 x", "height is not a whole number"},
        {"3 background now", "background takes no arguments"},
        {"3 finish 1", "finish takes no arguments"},
        {"3 crash", "crash takes KIND"},
        {"3 crash segfault", "crash wants one of null-write, abort"},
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
        {{"--scripts"}, "--scripts needs a value"},
        {{"--scripts", dir + "/missing"}, "no such directory"},
        {{"--watch"}, "--watch needs --scripts"},
        {{"--watch", "--watch"}, "--watch given twice"},
        {{"--expect-script-errors", "-1"}, "--expect-script-errors wants a whole number, 0 or more"},
        {{"--expect-script-errors"}, "--expect-script-errors needs a value"},
        {{"--expect-script-errors", "1", "--allow-script-errors"}, "exclude each other"},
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

// The picture's red pixels (frames are rows of RGB from the top): their count and the mean of their columns and rows.
struct RedArea {
    size_t count = 0;
    double x = 0, y = 0;
    int red = 0;  // the brightest red
};

RedArea redArea(const std::vector<unsigned char>& pixels, int width) {
    RedArea area;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const unsigned char r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        if (r < 60 || g > 30 || b > 30) continue;
        const size_t pixel = i / 3;
        ++area.count;
        area.x += static_cast<double>(pixel % width);
        area.y += static_cast<double>(pixel / width);
        area.red = std::max<int>(area.red, r);
    }
    if (area.count) {
        area.x /= area.count;
        area.y /= area.count;
    }
    return area;
}

// An AniNode of a keyframe file in the package, stepped by the game's frame update: stopped half-way for the script's
// screenshot, then played to the end, where the last frame shows the box moved and faded to half.
TEST_F(GameRunTest, AnAniNodeSteppedFromUpdateMovesItsSpriteOnScreen) {
    std::string keyframes, error;
    ASSERT_TRUE(tools::writeKeyframeFile(R"({"entries": [{"source": {"name": "box", "sprite": "images/box.png",
        "x": 100, "y": 180}, "keyframes": [{"duration": 1, "x": 540}, {"duration": 0.5, "alpha": 0.5}]}]})",
                                         keyframes, error))
        << error;
    const fs::path boxFile = m_dir / "box.png";
    ASSERT_NO_FATAL_FAILURE(savePicture(boxFile, engine::testing::Picture(40, 40, engine::testing::kRed)));
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local win = director:getWinSize()
local scene = Scene:create()
local node = AniNode:aniNodeFromFile("anim/box.plist")
scene:addChild(node)
director:replaceScene(scene)
Log(string.format("ani: win %d %d", win.width, win.height))
local steps, total, paused = 0, 0, false
local shot = FileUtils:getInstance():getWritablePath() .. "ani-half.png"
function Update(dt)
    if paused then return 0 end
    node:step(dt)
    steps, total = steps + 1, total + dt
    if steps == 15 then
        paused = true
        Log(string.format("ani: paused after %.4f s", total))
        director:registerScreenshotHandler(shot, function(result)
            Log("ani: screenshot " .. result)
            paused = false
        end)
    end
    return 0
end
-- The game phase's frame update: the scheduler calls it every frame with the frame time.
director:getScheduler():scheduleScriptFunc(Update, 0, false)
)";
    const fs::path shots = m_dir / "shots";
    const RunResult result = playScripts("keyframes", patchScene, main, "", 70,
                                         {"--screenshots", shots.string(), "--every", "70"},
                                         {{"anim/box.plist", keyframes}, {"images/box.png", readFile(boxFile)}});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<std::string> win = taggedLines(result.out, "ani: win ");
    ASSERT_EQ(win.size(), 1u) << result.out;
    // The scheduler's first call after scheduling has no frame time behind it.
    expectInOrder(result.out, {"ani: paused after 0.4662 s", "ani: screenshot 1", "game-run: 70 frames rendered",
                               "game-run: script errors: 0"});
    int winWidth = 0, winHeight = 0;
    ASSERT_EQ(std::sscanf(win[0].c_str(), "%d %d", &winWidth, &winHeight), 2);
    const double scale = 320.0 / winWidth;
    const double side = 40 * scale;

    // Nearly half-way through the move: x = 100 + 440 · 0.4662 points, fully opaque.
    const RedArea half = redArea(loadFrame(m_dir / "data" / "ani-half.png", 320, 180), 320);
    EXPECT_NEAR(half.count, side * side, side * 2 + 2);
    EXPECT_NEAR(half.x, (100 + 440 * 0.4662) * scale - 0.5, 1.0);
    EXPECT_NEAR(half.y, 180 - (180 * scale) - 0.5, 1.0) << "rows count from the top";
    EXPECT_GE(half.red, 250);

    // The end: at x = 540 and faded to half.
    const RedArea end = redArea(loadFrame(shots / "frame-000070.png", 320, 180), 320);
    EXPECT_NEAR(end.count, side * side, side * 2 + 2);
    EXPECT_NEAR(end.x, 540 * scale - 0.5, 1.0);
    EXPECT_NEAR(end.red, 128, 4);
}

// A ring glow made by the game script behind a red square: the saved frame shows the square, a white halo
// fading outwards around it, and the black background beyond the halo's reach.
TEST_F(GameRunTest, AGlowFromTheScriptShowsAroundItsSprite) {
    const fs::path boxFile = m_dir / "box.png";
    ASSERT_NO_FATAL_FAILURE(savePicture(boxFile, engine::testing::Picture(40, 40, engine::testing::kRed)));
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local win = director:getWinSize()
local scene = Scene:create()
local box = Sprite:create("images/box.png")
box:setPosition(win.width / 2, win.height / 2)
scene:addChild(box)
local glow = Glow:glowWithSize(box, 20)
box:addChild(glow, -1)
director:replaceScene(scene)
Log(string.format("glow: win %d %d", win.width, win.height))
local size = glow:getContentSize()
Log(string.format("glow: %d x %d at %g %g", size.width, size.height, glow:getPositionX(), glow:getPositionY()))
function Update(dt) return 0 end
)";
    const fs::path shots = m_dir / "shots";
    const RunResult result = playScripts("glow", patchScene, main, "", 10,
                                         {"--screenshots", shots.string(), "--every", "10"},
                                         {{"images/box.png", readFile(boxFile)}});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"glow: 80 x 80 at -20 -20", "game-run: 10 frames rendered", "game-run: script errors: 0"});
    const std::vector<std::string> win = taggedLines(result.out, "glow: win ");
    ASSERT_EQ(win.size(), 1u) << result.out;
    int winWidth = 0, winHeight = 0;
    ASSERT_EQ(std::sscanf(win[0].c_str(), "%d %d", &winWidth, &winHeight), 2);
    const double scale = 320.0 / winWidth;

    const std::vector<unsigned char> frame = loadFrame(shots / "frame-000010.png", 320, 180);
    ASSERT_EQ(frame.size(), 320u * 180 * 3);
    // Points right of the screen's centre along the middle row (rows of the file count from the top).
    auto pixel = [&](double pointsRight) {
        const int x = static_cast<int>((winWidth / 2.0 + pointsRight) * scale);
        const size_t at = (static_cast<size_t>(90) * 320 + static_cast<size_t>(x)) * 3;
        return std::array<int, 3>{frame[at], frame[at + 1], frame[at + 2]};
    };
    const std::array<int, 3> centre = pixel(0), halo = pixel(24), faint = pixel(34), beyond = pixel(46);
    EXPECT_GE(centre[0], 250);
    EXPECT_LE(centre[1], 5);
    EXPECT_GT(halo[0], 100);
    EXPECT_NEAR(halo[0], halo[1], 2) << "a white halo";
    EXPECT_NEAR(halo[1], halo[2], 2);
    EXPECT_GT(halo[0], faint[0]) << "fading outwards";
    EXPECT_GT(faint[0], 0);
    EXPECT_EQ(beyond, (std::array<int, 3>{0, 0, 0}));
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

// Text input through the runner's soft keyboard: a tap attaches a field, the typed text reaches it whole and
// shows, the handler's events arrive in order, the password field shows stars, the form holding the field
// slides up above the keyboard the frame shows, and no typed text reaches the log (in points: the 320 x 180
// surface shows 640 x 360 points).
TEST_F(GameRunTest, TypedTextShowsInTheFieldAboveTheKeyboardAndNeverInTheLog) {
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
local director = Director:getInstance()
local scene = Scene:create()
scene:addChild(ColorLayer:create({r = 20, g = 20, b = 60, a = 255}, 640, 360))
local form = TouchNode:touchNode()
form:setContentSize(640, 360)
scene:addChild(form)
DialogHelper:onOpen(form, 0)
director:replaceScene(scene)
function Update(dt) return 0 end

local function field(x, name, password)
    local card = ColorLayer:create({r = 0, g = 180, b = 0, a = 255}, 240, 40)
    card:setPosition(x, 20)
    form:addChild(card)
    local f = EditText:textFieldWithPlaceHolder(name, {width = 240, height = 40}, 0, 'DejaVu Sans', 20, true)
    f:setAnchorPoint({x = 0, y = 0})
    f:setPosition(x, 20)
    f:setColor(Color3B(0, 0, 0))
    if password then f:setInputType(1) end
    form:addChild(f)
    return f
end
local stars = LabelTTF:create('********', 'DejaVu Sans', 20, {width = 240, height = 40}, 0)
stars:retain()
local name = field(40, 'Name?', false)
local pw = field(340, 'Password?', true)
name:registerTextHandler(function(event) Log('edit: name ' .. event .. ' ' .. name:getString()) end)
pw:registerTextHandler(function(event)
    Log('edit: password ' .. event .. ' ' .. pw:getCharCount())
    if event == kTextChanged then Log('edit: password masked ' .. tostring(pw:getTextWidth() == stars:getTextWidth())) end
end)
-- A touch that nothing claims leaves the keyboard open; the back key closes it.
VeskKeypad:registerKeypadHandler(function(key) pw:detachWithIME() end)
Log('edit: ready')
)";
    const fs::path shots = m_dir / "shots";
    const RunResult result = playScripts("edit", patchScene, main,
                                          "3 touch-down 1 80 160\n"
                                          "3 touch-up 1 80 160\n"
                                          "5 text Al\n"
                                          "6 text ice\n"
                                          "8 touch-down 1 230 43\n"
                                          "8 touch-up 1 230 43\n"
                                          "9 text s3cretPW\n"
                                          "11 key back\n"
                                          "12 text late\n",
                                          13, {"--screenshots", shots.string(), "--every", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "edit: ready",
                                  "game-run: frame 3: touch-up 1 80 160",
                                  "[keyboard] open",
                                  "edit: name 2 ",
                                  "game-run: frame 5: text (2 characters)",
                                  "edit: name 0 ",
                                  "edit: name 1 Al",
                                  "game-run: frame 6: text (3 characters)",
                                  "edit: name 0 Al",
                                  "edit: name 1 Alice",
                                  "game-run: frame 8: touch-down 1 230 43",
                                  "[keyboard] closed",
                                  "edit: name 3 Alice",
                                  "[keyboard] open (password)",
                                  "edit: password 2 0",
                                  "game-run: frame 9: text (8 characters)",
                                  "edit: password 0 0",
                                  "edit: password 1 8",
                                  "edit: password masked true",
                                  "game-run: frame 11: key back",
                                  "[keyboard] closed",
                                  "edit: password 3 8",
                                  "game-run: frame 12: text (4 characters)",
                                  "game-run: the keyboard is closed; the typed text goes nowhere",
                                  "game-run: script errors: 0",
                              });
    EXPECT_EQ(result.out.find("s3cret"), std::string::npos) << "typed text in the log:\n" << result.out;
    EXPECT_EQ(result.out.find("late"), std::string::npos) << "dropped text in the log:\n" << result.out;

    // Rows of the frame (from the top) where the name field's green card shows, and whether the stand-in
    // keyboard's grey covers the frame's lower 40% (72 rows).
    const auto frame = [&](int n) {
        return loadFrame(shots / ("frame-" + std::string(6 - std::to_string(n).size(), '0') + std::to_string(n) + ".png"),
                         320, 180);
    };
    const auto pixel = [](const std::vector<unsigned char>& f, int x, int y) { return rgbAt(f, x, y); };
    struct Rows {
        int first = -1, last = -1, darkInCard = 0;
    };
    const auto card = [&](const std::vector<unsigned char>& f) {
        Rows rows;
        for (int y = 0; y < 180; ++y) {
            for (int x = 22; x < 138; ++x) {
                const std::vector<int> p = pixel(f, x, y);
                if (p[1] > 150 && p[0] < 40) {
                    if (rows.first < 0) rows.first = y;
                    rows.last = y;
                }
            }
        }
        for (int y = rows.first; rows.first >= 0 && y <= rows.last; ++y)
            for (int x = 22; x < 138; ++x)
                if (pixel(f, x, y)[1] < 100) ++rows.darkInCard;
        return rows;
    };
    const std::vector<int> grey = {96, 96, 96};
    const int keyboardTop = 180 - 72;

    const std::vector<unsigned char> before = frame(2);
    EXPECT_NE(pixel(before, 160, 170), grey) << "no keyboard yet";
    const Rows idle = card(before);
    EXPECT_GT(idle.last, keyboardTop) << "the field lies where the keyboard will be";

    const std::vector<unsigned char> attached = frame(4);
    EXPECT_EQ(pixel(attached, 160, 170), grey);
    EXPECT_EQ(pixel(attached, 5, keyboardTop + 1), grey);
    EXPECT_NE(pixel(attached, 5, keyboardTop - 2), grey) << "the keyboard is 72 rows high";
    const Rows raised = card(attached);
    ASSERT_GE(raised.first, 0) << "the field shows";
    EXPECT_LT(raised.last, keyboardTop) << "the field sits above the keyboard";
    EXPECT_EQ(raised.last - raised.first, idle.last - idle.first);

    const Rows typed = card(frame(7));
    EXPECT_EQ(typed.first, raised.first);
    EXPECT_GT(typed.darkInCard, raised.darkInCard + 20) << "the typed text shows in the field";

    const std::vector<unsigned char> done = frame(12);
    EXPECT_NE(pixel(done, 160, 170), grey) << "the keyboard has gone";
    EXPECT_EQ(card(done).first, idle.first) << "and the form is back down";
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

// A script's web sprite downloads its picture from the test server into the cache folder of the data folder;
// the script's screenshot, taken once the picture arrived, shows it.
TEST_F(GameRunTest, AScriptsWebSpriteShowsThePictureFromTheServer) {
    const fs::path served = m_dir / "served";
    fs::create_directories(served);
    fs::create_directories(m_dir / "data" / "webcache");
    ASSERT_NO_FATAL_FAILURE(savePicture(served / "photo.png", engine::testing::quadrantPicture(64, 64)));
    patcher::testing::PatchServer server(served.string());
    ASSERT_TRUE(server.ok());
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = "local url = '" + server.url("/photo.png") + "'\n" + R"(
local director = Director:getInstance()
local scene = Scene:create()
director:replaceScene(scene)
function Update(dt) return 0 end

local web = WebSprite:webSpriteWithURL(url, "webcache/", 3600)
web:setTimeWait(0)
web:setAnchorPoint({x = 0, y = 0})
web:setPosition(100, 100)
scene:addChild(web)
local sleep = require("socket.core").sleep
local shot = FileUtils:getInstance():getWritablePath() .. "web-shot.png"
local done = false
director:getScheduler():scheduleScriptFunc(function(dt)
    if done then return end
    if web:getContentSize().width == 64 then
        done = true
        Log("web: loaded")
        director:registerScreenshotHandler(shot, function(result) Log("web: screenshot " .. result) end)
    else
        -- Frames run back to back: give the server and the loader thread time.
        sleep(0.01)
    end
end, 0, false)
)";
    const RunResult result = playScripts("web", patchScene, main, "", 300);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"web: loaded", "web: screenshot 1", "game-run: 300 frames rendered"});
    EXPECT_EQ(fileNames(m_dir / "data" / "webcache").size(), 1u);
    // 64 x 64 points are 32 x 32 pixels of the 320 x 180 surface: 16 x 16 pixels of each colour.
    const std::vector<unsigned char> shot = loadFrame(m_dir / "data" / "web-shot.png", 320, 180);
    const unsigned char colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (const auto& colour : colours) {
        size_t count = 0;
        for (size_t i = 0; i + 2 < shot.size(); i += 3) {
            count += shot[i] == colour[0] && shot[i + 1] == colour[1] && shot[i + 2] == colour[2];
        }
        EXPECT_EQ(count, 256u) << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]);
    }
    EXPECT_EQ(server.requestsFor("/photo.png").size(), 1u);
}

// A tiled floor built by a script from one tile texture whose three triangle regions are red, green and blue:
// each diamond shows the three colours where its triangles lie, and looks the same after a lost surface.
TEST_F(GameRunTest, AScriptsTiledFloorIsDrawnAndRedrawnAfterALostSurface) {
    // The texture regions of the left half, the lower right and the upper right quarter (texels, rows from the top).
    const float regions[3][3][2] = {{{102, 100}, {102, 4}, {6, 52}}, {{2, 2}, {2, 50}, {98, 2}}, {{2, 102}, {98, 102}, {2, 54}}};
    const unsigned char colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::vector<unsigned char> rgba(128 * 128 * 4, 0);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            for (int k = 0; k < 3; ++k) {
                int sides = 0;
                for (int e = 0; e < 3; ++e) {
                    const float* a = regions[k][e];
                    const float* b = regions[k][(e + 1) % 3];
                    sides += (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]) > 0 ? 1 : -1;
                }
                if (sides == 3 || sides == -3) {
                    unsigned char* pixel = &rgba[(static_cast<size_t>(y) * 128 + x) * 4];
                    pixel[0] = colours[k][0];
                    pixel[1] = colours[k][1];
                    pixel[2] = colours[k][2];
                    pixel[3] = 255;
                }
            }
        }
    }
    engine::Image* image = new engine::Image();
    ASSERT_TRUE(image->initWithRawData(rgba.data(), 128, 128, 8, true));
    const fs::path tile = m_dir / "floor tile.png";
    ASSERT_TRUE(image->saveToFile(tile.string()));
    image->release();

    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = "local file = \"" + tile.string() + "\"\n" + R"(
local director = Director:getInstance()
local scene = Scene:create()
local floor = TileBatchNode:batchNodeWithFile(file)
for row = 0, 1 do
    for column = 0, 2 do
        local tile = Tile:tileWithFile(file)
        tile:setPosition(100 + 150 * column, 60 + 120 * row)
        floor:addChild(tile)
    end
end
scene:addChild(floor)
director:replaceScene(scene)
function Update(dt) return 0 end
Log("tiles: a floor of " .. floor:getChildrenCount())
)";
    const fs::path shots = m_dir / "shots";
    const RunResult result = playScripts("tiles", patchScene, main, "5 surface-lost\n", 8,
                                         {"--screenshots", shots.string(), "--every", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"tiles: a floor of 6", "game-run: frame 5: surface-lost", "game-run: 8 frames rendered",
                               "game-run: script errors: 0"});
    const std::vector<unsigned char> before = loadFrame(shots / "frame-000004.png", 320, 180);
    const std::vector<unsigned char> after = loadFrame(shots / "frame-000008.png", 320, 180);
    ASSERT_EQ(before.size(), 320u * 180 * 3);
    EXPECT_EQ(after, before);
    // The middle of each triangle of each diamond (in points, on a surface of half as many pixels), and the
    // black between the diamonds.
    const float middles[3][2] = {{32, 24}, {64, 16}, {64, 32}};
    const auto pixel = [&](float x, float y) {
        return rgbAt(after, static_cast<int>(x / 2), 179 - static_cast<int>(y / 2));
    };
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const float left = 100.0f + 150.0f * static_cast<float>(column) - 48, bottom = 60.0f + 120.0f * static_cast<float>(row);
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE("tile " + std::to_string(row) + "," + std::to_string(column) + " triangle " + std::to_string(k));
                EXPECT_EQ(pixel(left + middles[k][0], bottom + middles[k][1]),
                          (std::vector<int>{colours[k][0], colours[k][1], colours[k][2]}));
            }
            EXPECT_EQ(pixel(left + 4, bottom + 4), (std::vector<int>{0, 0, 0}));
        }
    }
}

TEST_F(GameRunTest, AnEffectMadeByThePublishingToolPlaysInARun) {
    // A content folder with the two scripts, an effect description and its image, published as a package.
    const fs::path content = m_dir / "content";
    fs::create_directories(content / "script");
    fs::create_directories(content / "fx" / "images");
    std::ofstream(content / "script" / "PatchScene.lua") << "function Update(dt) return 1 end\n";
    std::ofstream(content / "script" / "main.lua") << R"(
local scene = Scene:create()
Director:getInstance():replaceScene(scene)
function Update(dt) return 0 end
local fx = VeskVfx:vfxWithFile("fx/hit.vfx")
fx:setTag(3)
local size = Director:getInstance():getWinSize()
fx:setSourcePosition(size.width / 2, size.height / 2)
fx:registerFunctionHandler("hit", function(tag) Log("vfx: hit " .. tag) end)
fx:registerLoopHandler(function(tag) Log("vfx: end " .. tag) end)
scene:addChild(fx)
Log("vfx: ready")
)";
    // Frames 0 to 20 at 30 a second: a red square that grows to twice its size by frame 10, a function key at
    // frame 5; the effect removes itself at the end.
    std::ofstream(content / "fx" / "hit.vfx.json") << R"({"FPS": 30, "Layers": [
        {"fileName": "square.png", "KeyFrames": [{"frame": 0}, {"frame": 10, "scaleX": 2, "scaleY": 2},
                                                {"frame": 20, "scaleX": 2, "scaleY": 2}]},
        {"layerName": "_FUNCTION", "servedNodeName": "hit", "KeyFrames": [5]}]})";
    ASSERT_NO_FATAL_FAILURE(writeSquare(content / "fx" / "images" / "square.png", engine::testing::kRed));
    const fs::path package = m_dir / "effect.apk";
    ASSERT_NO_FATAL_FAILURE(publishPackage(content, package));

    const fs::path shots = m_dir / "shots";
    const RunResult result = playPackage(package, "", 40, {"--screenshots", shots.string(), "--every", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"vfx: ready", "vfx: hit 3", "vfx: end 3", "game-run: 40 frames rendered",
                               "game-run: script errors: 0"});
    // The square at the centre, 20 points wide at first and 40 once grown (the runner's design is twice the
    // surface: 10 and 20 pixels); gone after the effect ended.
    const auto pixel = [](const std::vector<unsigned char>& frame, int x, int yFromTop) {
        return rgbAt(frame, x, yFromTop);
    };
    const std::vector<int> red = {255, 0, 0};
    const std::vector<unsigned char> early = loadFrame(shots / "frame-000003.png", 320, 180);
    const std::vector<unsigned char> grown = loadFrame(shots / "frame-000020.png", 320, 180);
    const std::vector<unsigned char> after = loadFrame(shots / "frame-000040.png", 320, 180);
    EXPECT_EQ(pixel(early, 160, 90), red);
    EXPECT_NE(pixel(early, 160 + 8, 90), red);
    EXPECT_EQ(pixel(grown, 160 + 8, 90), red);
    EXPECT_EQ(pixel(grown, 160, 90 + 8), red);
    EXPECT_NE(pixel(after, 160, 90), red);
}

// A native crash of each kind on the GL thread of the runner (a JVM with dozens of threads of its own):
// the process ends, and the dump folder holds one dump with every thread's registers and stack.
TEST_F(GameRunTest, ANativeCrashOfEachKindLeavesOneDumpOfEveryThread) {
    struct Case {
        const char* kind;
        uint32_t signal;
        // A name part of the module the fault happens in.
        const char* pcModule;
        // Asked for by the events file's "2 crash KIND" instead of --crash.
        bool byEvent = false;
    };
    const Case cases[] = {
        {"null-write", SIGSEGV, "libgame.so"},
        {"null-write", SIGSEGV, "libgame.so", true},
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
        SCOPED_TRACE(std::string(c.kind) + (c.byEvent ? " (event)" : ""));
#if defined(__SANITIZE_ADDRESS__)
        if (std::string(c.kind) == "heap-corruption") continue;  // the sanitizer's heap reports it first
#endif
        const fs::path dumps = m_dir / "data" / "dumps";
        fs::remove_all(dumps);
        const RunResult result =
            c.byEvent ? playScripts("crash", patchScene, "", std::string("2 crash ") + c.kind + "\n", 5)
                      : playScripts("crash", patchScene, "", "", 5, {"--crash", c.kind, "--crash-frame", "2"});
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

TEST_F(GameRunTest, AGameScriptLogsInAsAGuestThroughTheSdkAndLogsThePlayersName) {
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"(
Director:getInstance():replaceScene(Scene:create())
local waited = 0
VeskSDK.login(false, VeskAuthInfo.setGuest(""),
    function(id, authType, name, info)
        Log("sdk: logged in as " .. name .. " (" .. tostring(id) .. ", type " .. authType .. ") after " .. waited .. " frames")
        VeskSDK.getGameFriends(function(friends)
            Log("sdk: " .. #friends .. " friends, first " .. friends[1].nickname)
        end, function(code, message) Log("sdk: friends failed " .. code) end)
    end,
    function(code, message) Log("sdk: login failed " .. code .. " " .. message) end)
Director:getInstance():getScheduler():scheduleScriptFunc(function()
    waited = waited + 1
    VeskSDK.updateCallbacks()
end, 0, false)
Log("sdk: login sent")
)";
    setenv("VESKSDK_PLAYER_ID", "5000000001", 1);
    setenv("VESKSDK_PLAYER_NAME", "Rin", 1);
    setenv("VESKSDK_FRIENDS", R"([{"userId": "7", "nickname": "Aki"}])", 1);
    const RunResult result = playScripts("sdk", patchScene, main, "", 5);
    unsetenv("VESKSDK_PLAYER_ID");
    unsetenv("VESKSDK_PLAYER_NAME");
    unsetenv("VESKSDK_FRIENDS");
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "sdk: login sent",
                                  "sdk: logged in as Rin (5000000001, type 0) after 1 frames",
                                  "sdk: 1 friends, first Aki",
                                  "game-run: 5 frames rendered",
                                  "game-run: script errors: 0",
                              });
    EXPECT_EQ(result.out.find("guest-"), std::string::npos) << "the guest auth data is not logged";
}


// The device services in a real run: the script reads the friend list and asks for a photo; the stand-in
// takes it from the data folder's photos and the result arrives on the GL thread a frame later, where the
// script shows it. The patch run is wrapped in a background task. No one's number or address is logged.
TEST_F(GameRunTest, AScriptGetsAPhotoAndAFriendListFromTheDeviceServices) {
    // A 16 x 16 blue photo.
    fs::create_directories(m_dir / "data" / "photos");
    ASSERT_NO_FATAL_FAILURE(savePicture(m_dir / "data" / "photos" / "blue.png",
                                        engine::testing::Picture(16, 16, engine::Color4B(20, 60, 230, 255))));
    const std::string patchScene = "function Update(dt) return 1 end\n";
    const std::string main = R"lua(
local director = Director:getInstance()
local win = director:getWinSize()
local scene = Scene:create()
scene:addChild(ColorLayer:create({r = 0, g = 0, b = 0, a = 255}, win.width, win.height))
director:replaceScene(scene)
function Update(dt) return 0 end

local names = {}
for name in VeskFriends.GetContactList():gmatch('"name":"([^"]*)"') do names[#names + 1] = name end
Log("device: friends " .. table.concat(names, ", "))
VeskFriends.OnSelectPhotoResult = function(ok)
    Log("device: photo " .. tostring(ok))
    local photo = Sprite:create(FileUtils:getInstance():getWritablePath() .. "veskfriends/pic/photo.png")
    photo:setPosition(win.width / 2, win.height / 2)
    photo:setScale(8)
    scene:addChild(photo)
end
VeskFriends.SelectPhoto(16, 16)
Log("device: asked for a photo")
)lua";
    const fs::path shots = m_dir / "shots";
    const RunResult result = playScripts("device", patchScene, main, "", 6,
                                         {"--screenshots", shots.string(), "--every", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // The patch run goes on beside the game phase here (the patch scene is left at once).
    expectInOrder(result.out, {"[device] background task begun", "[device] background task ended (failed)"});
    expectInOrder(result.out, {
                                  "device: friends Mina, Joon",
                                  "device: asked for a photo",
                                  "device: photo true",
                                  "game-run: 6 frames rendered",
                              });
    EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
    for (const char* secret : {"1111-2222", "3333-4444", "0000-0000", "player@"}) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << secret << " in the log:\n" << result.out;
    }
    // The photo in the middle of the last frame, black around it.
    const std::vector<unsigned char> last = loadFrame(shots / "frame-000006.png", 320, 180);
    const auto pixel = [&last](int x, int y) { return rgbAt(last, x, y); };
    EXPECT_EQ(pixel(160, 90), (std::vector<int>{20, 60, 230}));
    EXPECT_EQ(pixel(10, 10), (std::vector<int>{0, 0, 0}));
}

TEST_F(GameRunTest, EffectDriversMoveTheNodesOfAScriptInARun) {
    // A dispatcher walks a red square from the left to the right and puts it back when it is done; a delegate
    // places a blue square added under its curve's name. Both effects are published from descriptions.
    const fs::path content = m_dir / "content";
    fs::create_directories(content / "script");
    fs::create_directories(content / "fx" / "images");
    std::ofstream(content / "script" / "PatchScene.lua") << "function Update(dt) return 1 end\n";
    std::ofstream(content / "script" / "main.lua") << R"(
local scene = Scene:create()
Director:getInstance():replaceScene(scene)
function Update(dt) return 0 end
local hero = Sprite:create("fx/images/red.png")
hero:setPosition(160, 180)
scene:addChild(hero)
local walk = VfxDispatcher:vfxDispatcher()
walk:setTag(5)
scene:addChild(walk)
walk:addReference(hero, "hero")
Log("walk: loaded " .. tostring(walk:initWithFileAfterAddReference("fx/walk.vfx")))
walk:setAutoRemove(true, true)
walk:registerLoopHandler(function(tag) Log("walk: end " .. tag) end)
walk:play()
local stay = VfxDelegate:vfxDelegateWithFile("fx/stay.vfx")
scene:addChild(stay)
stay:addChild(Sprite:create("fx/images/blue.png"), "walker")
stay:play()
Log("drivers: ready")
)";
    // Frames 0 to 20 at 30 a second: hero from x 160 to x 480 (points; the runner's surface is half the design).
    std::ofstream(content / "fx" / "walk.vfx.json") << R"({"FPS": 30, "Layers": [
        {"curveOnly": true, "servedNodeName": "hero",
         "KeyFrames": [{"frame": 0, "x": 160, "y": 180}, {"frame": 20, "x": 480, "y": 180}]}]})";
    std::ofstream(content / "fx" / "stay.vfx.json") << R"({"FPS": 30, "Layers": [
        {"curveOnly": true, "servedNodeName": "walker",
         "KeyFrames": [{"frame": 0, "x": 160, "y": 60}, {"frame": 60, "x": 160, "y": 60}]}]})";
    ASSERT_NO_FATAL_FAILURE(writeSquare(content / "fx" / "images" / "red.png", engine::testing::kRed));
    ASSERT_NO_FATAL_FAILURE(writeSquare(content / "fx" / "images" / "blue.png", engine::testing::kBlue));
    const fs::path package = m_dir / "drivers.apk";
    ASSERT_NO_FATAL_FAILURE(publishPackage(content, package));

    const fs::path shots = m_dir / "shots";
    const RunResult result = playPackage(package, "", 40, {"--screenshots", shots.string(), "--every", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"walk: loaded true", "drivers: ready", "walk: end 5", "game-run: 40 frames rendered",
                               "game-run: script errors: 0"});
    const auto pixel = [](const std::vector<unsigned char>& frame, int x, int yFromTop) {
        return rgbAt(frame, x, yFromTop);
    };
    const std::vector<int> red = {255, 0, 0}, blue = {0, 0, 255};
    const std::vector<unsigned char> walking = loadFrame(shots / "frame-000015.png", 320, 180);
    const std::vector<unsigned char> after = loadFrame(shots / "frame-000040.png", 320, 180);
    EXPECT_NE(pixel(walking, 80, 90), red) << "hero has walked away from its place";
    EXPECT_EQ(pixel(after, 80, 90), red) << "and is back";
    EXPECT_NE(pixel(after, 240, 90), red);
    EXPECT_EQ(pixel(walking, 80, 150), blue) << "the delegate's curve placed the walker";
}

// A resize while the keyboard is open: the keyboard covers 40 % of the new height, not of the old one.
TEST_F(GameRunTest, AnOpenKeyboardCoversItsShareOfAResizedSurface) {
    const char* const main = R"(
local scene = Scene:create()
local field = EditText:textFieldWithPlaceHolder('Name?', {width = 200, height = 30}, 0, 'DejaVu Sans', 16, true)
field:setPosition(320, 300)
scene:addChild(field)
Director:getInstance():replaceScene(scene)
field:attachWithIME()
)";
    const fs::path shots = m_dir / "resized";
    const RunResult result = playScripts("resize-keyboard", "function Update() return 1 end\n", main,
                                         "3 resize 320 360\n", 6, {"--screenshots", shots.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<unsigned char> frame = loadFrame(shots / "frame-000006.png", 320, 360);
    const auto grey = [&](int y) {
        const std::vector<int> p = rgbAt(frame, 10, y);
        return p[0] == engine::GLView::kKeyboardAreaGrey && p[1] == p[0] && p[2] == p[0];
    };
    // 40 % of 360 rows is 144: the panel begins at row 216.
    EXPECT_FALSE(grey(210)) << "the keyboard reaches above its share";
    EXPECT_TRUE(grey(222)) << "the keyboard kept the height it had on the smaller surface";
    EXPECT_TRUE(grey(355));
}

}  // namespace
