// The runner with sample/minimal, the game docs/first-game.md walks through: its package played with taps
// given in points, and the events file's units line that makes that possible.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "game_run_fixture.h"

namespace fs = std::filesystem;

namespace {

using host_testing::expectInOrder;
using host_testing::GameRunTest;
using host_testing::loadFrame;
using host_testing::rgbAt;
using host_testing::RunResult;

// No patch server listens on this port: the patch phase ends at once with a download error.
const char kNoRouter[] = "http://127.0.0.1:1/router/version.php";

class MinimalGameTest : public GameRunTest {
protected:
    // Plays a package for `frames` fixed frames on a surface of `size` with the events file.
    RunResult playOn(const fs::path& package, const std::string& size, const std::string& events, int frames,
                     const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--frames", std::to_string(frames), "--dt",      "0.0333",
                                         "--size",   size,                   "--events",  writeFile("events.txt", events).string(),
                                         "--package", package.string(),      "--router",  kNoRouter};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string> data = dataArgs();
        args.insert(args.end(), data.begin(), data.end());
        return run(args);
    }
};

// The script logs where each touch lands, in its points (y up); the events file gives pixels or points.
TEST_F(MinimalGameTest, TouchesGivenInPointsLandOnThosePointsOnEverySurfaceAndDesign) {
    engine::testing::ZipBuilder zip;
    zip.add("assets/script/PatchScene.lua", "function Update() return 1 end\n");
    // A scene that logs each touch in points.
    const std::string logTouches = R"(
local scene = Scene:create()
local touches = Layer:create()
touches:registerScriptTouchHandler(function(eventType, x, y)
    Log(string.format("units: %d at %.1f %.1f", eventType, x, y))
end)
scene:addChild(touches)
function Update() return 0 end
Director:getInstance():replaceScene(scene)
)";
    zip.add("assets/script/main.lua", logTouches);
    const fs::path package = writeFile("units.apk", zip.build());
    struct Case {
        const char* size;
        const char* units;  // the units line, if any
        const char* down;   // touch-down X Y
        const char* up;     // touch-up X Y
    };
    // Each case puts the finger down at (100, 300) and lifts it at (620, 20), in points from the bottom left.
    const Case cases[] = {
        {"320x180", "", "50 30", "310 170"},  // pixels, the default: two points a pixel here
        {"320x180", "units pixels\n", "50 30", "310 170"},
        {"320x180", "units points\n", "100 60", "620 340"},
        {"1280x720", "units points\n", "100 60", "620 340"},
        // A surface of another shape: the design is 720 design pixels high, its width follows the surface
        // (540 x 360 points here), so 620 lies beyond its right edge.
        {"300x200", "units points\n", "100 60", "620 340"},
        {"250x180", "  # a comment first\nunits   points \n", "100 60", "620 340"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.units);
        const RunResult result = playOn(package, c.size,
                                        std::string(c.units) + "3 touch-down 1 " + c.down + "\n4 touch-up 1 " + c.up + "\n",
                                        5);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        expectInOrder(result.out, {
                                      std::string("game-run: frame 3: touch-down 1 ") + c.down,
                                      "units: 0 at 100.0 300.0",
                                      std::string("game-run: frame 4: touch-up 1 ") + c.up,
                                      "units: 2 at 620.0 20.0",
                                  });
    }
    // A design the script changes is followed: full screen held to a 1.4 ratio on a 1.5 surface makes the
    // screen 504 x 360 points, centred with a bar on each side.
    engine::testing::ZipBuilder narrowed;
    narrowed.add("assets/script/PatchScene.lua", "function Update() return 1 end\n");
    narrowed.add("assets/script/main.lua", "Director:getInstance():enableFullScreen(true, 1.0, 1.4)\n"
                                           "local size = Director:getInstance():getWinSize()\n"
                                           "Log(string.format('units: screen %g x %g', size.width, size.height))\n" +
                                               logTouches);
    const RunResult result = playOn(writeFile("narrowed.apk", narrowed.build()), "300x200",
                                    "units points\n3 touch-down 1 100 60\n4 touch-up 1 480 340\n", 5);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {"units: screen 504 x 360", "units: 0 at 100.0 300.0", "units: 2 at 480.0 20.0"});
}

TEST_F(MinimalGameTest, AMisplacedOrUnknownUnitsLineIsRefusedWithItsLineNumber) {
    struct Case {
        const char* lines;
        const char* reason;
    };
    const Case cases[] = {
        {"units inches\n", "events.txt:2: units are pixels or points, not 'inches'"},
        {"units\n", "events.txt:2: units are pixels or points, not ''"},
        {"units points pixels\n", "events.txt:2: units are pixels or points, not 'points pixels'"},
        {"units points\nunits pixels\n", "events.txt:3: units are given twice"},
        {"2 background\nunits points\n", "events.txt:3: the units line goes before the first event (line 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const fs::path events = writeFile("events.txt", std::string("# header\n") + c.lines);
        const RunResult result = run({"--frames", "1", "--events", events.string()});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
}

// The guide's walk-through: the minimal game, built by CMake, played with two taps given in points.
TEST_F(MinimalGameTest, TheMinimalGameCountsTapsAndItsDotGlidesToTheLastOne) {
    const fs::path shots = m_dir / "shots";
    const RunResult result = playOn(GAME_MINIMAL_PACKAGE, "320x180",
                                    "units points\n"
                                    "# points of the 640 x 360 design, y from the top\n"
                                    "20 touch-down 1 500 100\n"
                                    "20 touch-up 1 500 100\n"
                                    "30 touch-down 1 120 280\n"
                                    "30 touch-up 1 120 280\n",
                                    50, {"--screenshots", shots.string(), "--every", "50"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "script: script/PatchScene.lua from package (version 1)",
                                  "minimal: patch result download error/version",
                                  "script: script/main.lua from package (version 1)",
                                  "minimal: started",
                                  "game-run: frame 20: touch-down 1 500 100",
                                  "minimal: tap 1 at (500, 260)",
                                  "game-run: frame 30: touch-down 1 120 280",
                                  "minimal: tap 2 at (120, 80)",
                                  "game-run: 50 frames rendered",
                                  "game-run: script errors: 0",
                              });
    // Two pixels a point: the dot (48 points across) sits at the second tap, (60, 140) from the top left,
    // and no longer where it started, at the centre.
    const std::vector<unsigned char> frame = loadFrame(shots / "frame-000050.png", 320, 180);
    const std::vector<int> dot = rgbAt(frame, 60, 140);
    ASSERT_EQ(dot.size(), 3u);
    EXPECT_GT(dot[0], 230);
    EXPECT_GT(dot[1], 160);
    EXPECT_LT(dot[1], 220);
    EXPECT_LT(dot[2], 70);
    EXPECT_EQ(rgbAt(frame, 160, 90), (std::vector<int>{16, 24, 48})) << "the background at the centre";
    EXPECT_EQ(rgbAt(frame, 250, 50), (std::vector<int>{16, 24, 48})) << "nor at the first tap";
}

}  // namespace
