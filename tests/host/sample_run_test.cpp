// The main job's run of the sample: its events file played on the sample package against the test patch
// server, at the main job's size, checked by the game's log lines and by pixels of the saved frames (the tap
// effect and the selection glow, the settings dialog, the poster fetched as a web sprite, the tiled floor).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "game_run_fixture.h"
#include "patcher/patch_server_fixture.h"

namespace fs = std::filesystem;

namespace {

using host_testing::expectInOrder;
using host_testing::loadFrame;
using host_testing::RunResult;
using SampleRunTest = host_testing::GameRunTest;

// The events file is written for the main job's frames.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Rgb {
    int r, g, b;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The pixel at (x, y) of a saved frame, y counted from the top.
Rgb pixelAt(const std::vector<unsigned char>& frame, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3;
    if (at + 2 >= frame.size()) return {-1, -1, -1};
    return {frame[at], frame[at + 1], frame[at + 2]};
}

bool near(const Rgb& a, const Rgb& b) {
    const int tolerance = 12;
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The fill colours of sample/make_content.py's settings images.
constexpr Rgb kPanel{46, 54, 88};
constexpr Rgb kGaugeFill{92, 206, 120};
constexpr Rgb kGaugeTrack{22, 26, 42};
constexpr Rgb kRow{78, 108, 170};

TEST_F(SampleRunTest, TheMainJobsEventsPlayTheMenuAndTheSettingsDialog) {
    patcher::testing::PatchServer server(GAME_SAMPLE_PATCH_SET);
    ASSERT_TRUE(server.ok());
    const fs::path shots = m_dir / "shots";
    // Frame 210: the tap effect plays over the first character; frame 465: the dialog is open, the volume at
    // 63 % and the list scrolled to its end; by frame 510, the last, it has closed.
    std::vector<std::string> args = {"--frames",   "510",           "--dt",     "0.0333",
                                     "--size",     "1280x720",      "--package", GAME_SAMPLE_PACKAGE,
                                     "--router",   server.routerUrl(), "--events", GAME_SAMPLE_EVENTS,
                                     "--screenshots", shots.string(), "--every",  "15"};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    // The device's gallery and the SDK's player, as the main job gives them.
    m_jvmOptions = std::string(" -Dveskfriends.photos=") + GAME_SAMPLE_GALLERY;
    setenv("VESKSDK_PLAYER_NAME", "Mira", 1);
    const RunResult result = run(args);
    unsetenv("VESKSDK_PLAYER_NAME");
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "game: scene started",
                                  "game: logged in as Mira",
                                  "game-run: frame 200: touch-down 0 154 480",
                                  "game: tapped character 1",
                                  "game: hop 1",
                                  "game: fade to the second scene",
                                  "game: back from the second scene",
                                  "game-run: frame 350: touch-down 0 1188 262",
                                  "settings: opened",
                                  "game-run: frame 370: touch-down 0 154 480",
                                  "game-run: frame 385: touch-down 0 600 206",
                                  "settings: volume 63",
                                  "game-run: frame 450: touch-down 0 500 380",
                                  "settings: row 9",
                                  "game-run: frame 480: touch-down 0 910 558",
                                  "settings: closed",
                                  "game-run: 510 frames rendered",
                                  "game-run: script errors: 0",
                              });
    // Each handler ran once: the row pressed by the flick was cancelled, not clicked, and the tap on the
    // character while the modal dialog was open reached nothing below it.
    for (const char* line : {"settings: opened", "settings: volume", "settings: row", "settings: closed"})
        EXPECT_EQ(count(result.out, line), 1u) << line << "\n" << result.out;
    const size_t opened = result.out.find("settings: opened");
    const size_t closed = result.out.find("settings: closed");
    ASSERT_LT(opened, closed);
    EXPECT_EQ(result.out.substr(opened, closed - opened).find("game: tap"), std::string::npos) << result.out;

    struct Probe {
        int x, y;  // frame pixels, y from the top
        Rgb colour;
        const char* what;
    };
    // The dialog's panel spans pixels 240-1040 across and 90-630 down; the gauge's track 440-840 across at
    // 190-222 down; the list 280-780 across and 270-590 down, its seventh row cut by the list's top edge.
    const Probe open[] = {
        {920, 450, kPanel, "the dialog's background"},
        {560, 206, kGaugeFill, "the gauge's fill, left of 63 %"},
        {780, 206, kGaugeTrack, "the gauge's track, right of 63 %"},
        {500, 278, kRow, "the seventh row, just inside the list"},
        {500, 258, kPanel, "above the list, where the seventh row is clipped off"},
    };
    const std::vector<unsigned char> dialog = loadFrame(shots / "frame-000465.png", kWidth, kHeight);
    for (const Probe& probe : open) {
        const Rgb seen = pixelAt(dialog, probe.x, probe.y);
        EXPECT_TRUE(near(seen, probe.colour))
            << probe.what << " at (" << probe.x << ", " << probe.y << "): " << seen << ", not " << probe.colour;
    }
    const std::vector<unsigned char> after = loadFrame(shots / "frame-000510.png", kWidth, kHeight);
    EXPECT_FALSE(near(pixelAt(after, 920, 450), kPanel)) << "the dialog is still drawn after it closed";

    // The second scene (frame 285, after the fade) shows the player card with the gallery's photo: the face's
    // skin at its middle, the card's colour beside it.
    EXPECT_NE(result.out.find("game: 2 friends"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("game: photo true"), std::string::npos) << result.out;
    const std::vector<unsigned char> second = loadFrame(shots / "frame-000285.png", kWidth, kHeight);
    const Probe card[] = {
        {328, 400, {250, 210, 120}, "the photo's face"},
        {400, 260, {16, 44, 48}, "the card beside it"},
    };
    for (const Probe& probe : card) {
        const Rgb seen = pixelAt(second, probe.x, probe.y);
        EXPECT_TRUE(near(seen, probe.colour))
            << probe.what << " at (" << probe.x << ", " << probe.y << "): " << seen << ", not " << probe.colour;
    }

    // The poster came from the server once, as a web sprite; its sun and sky show right of the last character.
    EXPECT_EQ(server.requestsFor("/news/poster.png").size(), 1u);
    const Probe poster[] = {
        {1218, 346, {255, 214, 90}, "the poster's sun"},
        {1150, 332, {120, 188, 235}, "the poster's sky"},
    };
    for (const Probe& probe : poster) {
        const Rgb seen = pixelAt(after, probe.x, probe.y);
        EXPECT_TRUE(near(seen, probe.colour))
            << probe.what << " at (" << probe.x << ", " << probe.y << "): " << seen << ", not " << probe.colour;
    }
    // The tap at frame 200 selected the first character: at frame 210 the authored tap effect's magenta ring and
    // sparks show around the finger, by frame 510 they are gone; the character's golden glow stays, also after
    // the lost context of frame 216, and the second character (never tapped) has none.
    auto countIn = [](const std::vector<unsigned char>& frame, int x0, int y0, int x1, int y1, auto test) {
        size_t n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += test(pixelAt(frame, x, y)) ? 1 : 0;
        }
        return n;
    };
    const auto magenta = [](const Rgb& c) { return c.r > 235 && c.g < 120 && c.b > 150 && c.b < 235; };
    const auto gold = [](const Rgb& c) { return c.r > 200 && c.g > 150 && c.b < 120 && c.r - c.b > 110; };
    const std::vector<unsigned char> tapped = loadFrame(shots / "frame-000210.png", kWidth, kHeight);
    EXPECT_GT(countIn(tapped, 40, 340, 300, 640, magenta), 1000u) << "the tap effect around (154, 480)";
    EXPECT_LT(countIn(after, 40, 340, 300, 640, magenta), 100u) << "the tap effect has ended";
    const size_t glowing = countIn(after, 40, 300, 300, 660, gold);
    const size_t plain = countIn(after, 300, 300, 520, 660, gold);
    EXPECT_GT(glowing, 5000u) << "the first character's glow";
    EXPECT_GT(glowing, 10 * plain) << "the second character has no glow";
    EXPECT_GT(countIn(tapped, 40, 300, 300, 660, gold), 5000u) << "the glow as the character was tapped";

    // The floor's tiles are brown boards over the floor band's blue-grey, between the characters.
    for (const int x : {290, 600, 940}) {
        const Rgb seen = pixelAt(after, x, 600);
        EXPECT_TRUE(seen.r >= 80 && seen.r > seen.g && seen.g > seen.b) << "the floor at (" << x << ", 600): " << seen;
    }
}

}  // namespace
