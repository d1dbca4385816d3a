// game-run --window under an Xvfb server the tests start themselves: replayed events give the headless
// run's frames, and real X input (sent with xdotool) reaches the scripts as touches, keys, typed text, a
// resize and the window's close, recorded as an events file that replays the same session headless.
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game_run_fixture.h"
#include "window_close_message.h"

namespace fs = std::filesystem;

namespace {

using host_testing::expectInOrder;
using host_testing::fileNames;
using host_testing::GameRunTest;
using host_testing::loadFrame;
using host_testing::readFile;
using host_testing::RunResult;
using host_testing::taggedLines;

using Clock = std::chrono::steady_clock;

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// An Xvfb server on a display number it picks itself (-displayfd), for the whole suite.
struct XServer {
    pid_t pid = 0;
    std::string display;
    std::string problem;

    void start() {
        int fds[2];
        if (pipe(fds) != 0) {
            problem = "no pipe";
            return;
        }
        std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "1280x800x24", "-nolisten", "tcp"};
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid = 0;
            problem = std::string("cannot start Xvfb: ") + std::strerror(spawned);
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && Clock::now() < until) {
            pollfd ready{fds[0], POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) continue;
            char buffer[32];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            problem = "Xvfb gave no display number within 30 s";
            stop();
            return;
        }
        display = ":" + number.substr(0, number.find('\n'));
    }

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

class WindowRunTest : public GameRunTest {
protected:
    static void SetUpTestSuite() {
        if (!onPath("Xvfb")) return;
        s_server = new XServer();
        s_server->start();
    }
    static void TearDownTestSuite() {
        if (s_server) s_server->stop();
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        if (!s_server) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs the xvfb package)";
        ASSERT_TRUE(s_server->problem.empty()) << s_server->problem;
        GameRunTest::SetUp();
        setenv("DISPLAY", s_server->display.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DISPLAY");
        GameRunTest::TearDown();
    }

    static XServer* s_server;
};

XServer* WindowRunTest::s_server = nullptr;

// A package whose game phase shows a blue field with a green square that jumps to each touch, a name field
// that the back key attaches, and its logs: touches in points, keys, the field's length, the window's size.
const char* const kPatchScene = "function Update(dt) return 1 end\n";
const char* const kMain = R"(
local director = Director:getInstance()
local scene = Scene:create()
scene:addChild(ColorLayer:create({r = 20, g = 40, b = 160, a = 255}, 640, 360))
local square = ColorLayer:create({r = 40, g = 200, b = 90, a = 255}, 40, 40)
square:setPosition(300, 160)
scene:addChild(square)
local pad = Layer:create()
pad:registerScriptTouchHandler(function(event, x, y)
    local names = {[0] = 'began', [1] = 'moved', [2] = 'ended', [3] = 'cancelled'}
    Log(string.format('input: touch %s %g %g', names[event] or event, x, y))
    square:setPosition(x - 20, y - 20)
    return true
end)
scene:addChild(pad)
local name = EditText:textFieldWithPlaceHolder('Name?', {width = 240, height = 40}, 0, 'DejaVu Sans', 20, false)
name:setAnchorPoint({x = 0, y = 0})
name:setPosition(40, 250)
scene:addChild(name)
name:registerTextHandler(function(event)
    if event == kTextChanged then Log('input: name has ' .. name:getCharCount() .. ' characters') end
    if event == kKeyboardDetached then Log('input: name done') end
end)
director:replaceScene(scene)
VeskKeypad:registerKeypadHandler(function(key)
    Log('input: key ' .. key)
    if key == kTypeBackClicked then name:attachWithIME() end
end)
local shown = ''
director:getScheduler():scheduleScriptFunc(function(dt)
    local size = director:getWinSize()
    local text = string.format('%gx%g', size.width, size.height)
    if text ~= shown then
        shown = text
        Log('input: size ' .. text)
    end
end, 0, false)
Log('input: ready')
)";

// Replayed events give the same frames in the window as headless, also after a lost context (made again on
// the window) and a resize: the window's back buffer is read before each swap. The keyboard's delete and done keys are
// events of the file too.
TEST_F(WindowRunTest, ReplayedEventsGiveTheHeadlessFramesInTheWindow) {
    const std::string events =
        "3 touch-down 0 80 45\n"
        "4 touch-move 0 100 60\n"
        "5 touch-up 0 100 60\n"
        "6 key back\n"
        "8 text Vesk\n"
        "9 text-delete\n"
        "10 text  a\n"
        "11 text-done\n"
        "12 key menu\n"
        "13 surface-lost\n"
        "15 resize 480 180\n";
    const fs::path headless = m_dir / "headless";
    const fs::path window = m_dir / "window";
    const RunResult plain =
        playScripts("replay", kPatchScene, kMain, events, 17, {"--screenshots", headless.string(), "--every", "1"});
    ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    const RunResult shown = playScripts("replay", kPatchScene, kMain, events, 17,
                                        {"--window", "--screenshots", window.string(), "--every", "1"});
    ASSERT_EQ(shown.exitCode, 0) << shown.out << shown.err;
    for (const RunResult* result : {&plain, &shown}) {
        expectInOrder(result->out, {
                                       "input: ready",
                                       "input: size 640x360",
                                       "game-run: frame 3: touch-down 0 80 45",
                                       "input: touch began 160 270",
                                       "input: touch moved 200 240",
                                       "input: touch ended 200 240",
                                       "game-run: frame 6: key back",
                                       "input: key 1",
                                       "[keyboard] open",
                                       "game-run: frame 8: text (4 characters)",
                                       "input: name has 4 characters",
                                       "game-run: frame 9: text-delete",
                                       "input: name has 3 characters",
                                       "game-run: frame 10: text (2 characters)",
                                       "input: name has 5 characters",
                                       "game-run: frame 11: text-done",
                                       "[keyboard] closed",
                                       "input: name done",
                                       "game-run: frame 12: key menu",
                                       "input: key 2",
                                       "game-run: frame 15: resize 480 180",
                                       "input: size 960x360",
                                       "game-run: 17 frames rendered",
                                       "game-run: script errors: 0",
                                   });
    }
    EXPECT_NE(shown.out.find("window: 320x180 on the X display"), std::string::npos) << shown.out;
    const std::set<std::string> names = fileNames(headless);
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(fileNames(window), names);
    for (const std::string& frame : names) {
        const int width = frame < "frame-000015.png" ? 320 : 480;
        EXPECT_TRUE(loadFrame(headless / frame, width, 180) == loadFrame(window / frame, width, 180))
            << frame << " differs between the headless run and the window";
    }
    // The keyboard's grey panel shows in both while the field has it.
    EXPECT_NE(loadFrame(window / "frame-000009.png", 320, 180), loadFrame(window / "frame-000005.png", 320, 180));
}

TEST_F(WindowRunTest, WindowOptionsAreChecked) {
    struct Case {
        std::vector<std::string> args;
        bool withDisplay;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--record", (m_dir / "r.txt").string()}, true, 2, "game-run: --record needs --window"},
        {{"--window", "--frames", "2"}, false, 1, "game-run: --window needs an X display (DISPLAY is not set)"},
        {{"--window", "--frames", "2", "--record"}, true, 2, "game-run: --record needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (!c.withDisplay) unsetenv("DISPLAY");
        std::vector<std::string> args = dataArgs();
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = run(args);
        setenv("DISPLAY", s_server->display.c_str(), 1);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_NE(result.err.find(c.message + "\n"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(m_dir / "r.txt"));
}

// The record keeps what a plain field was given, but never a password: text typed into a password field is
// recorded as as many stars. It is in pixels, whatever the units of the events file.
TEST_F(WindowRunTest, TheRecordHoldsTypedTextExceptAPasswords) {
    const char* const main = R"(
local director = Director:getInstance()
local scene = Scene:create()
local field = EditText:textFieldWithPlaceHolder('?', {width = 240, height = 40}, 0, 'DejaVu Sans', 20, true)
if IS_PASSWORD then field:setInputType(1) end
scene:addChild(field)
director:replaceScene(scene)
field:attachWithIME()
)";
    const struct {
        const char* password;
        const char* recorded;
        const char* absent;
    } cases[] = {{"false", "4 text Vesk", nullptr}, {"true", "4 text *******", "hunter2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const fs::path record = m_dir / (std::string("record-") + c.password + ".txt");
        const std::string text = std::string(c.password) == "true" ? "hunter2" : "Vesk";
        const std::string script = std::string("IS_PASSWORD = ") + c.password + "\n" + main;
        const RunResult result = playScripts("record", kPatchScene, script, "4 text " + text + "\n", 6,
                                             {"--window", "--record", record.string()});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        const std::string written = readFile(record);
        EXPECT_NE(written.find(std::string(c.recorded) + "\n"), std::string::npos) << written;
        if (c.absent) {
            EXPECT_EQ(written.find(c.absent), std::string::npos) << written;
            EXPECT_EQ(result.out.find(c.absent), std::string::npos) << result.out;
        }
    }
    // Touches of an events file in points are recorded in pixels, as the window's own are: the middle of the
    // 640 x 360 point screen is the middle of the 320 x 180 pixel surface.
    const fs::path record = m_dir / "record-points.txt";
    const RunResult result = playScripts("record", kPatchScene, "IS_PASSWORD = false\n" + std::string(main),
                                         "units points\n3 touch-down 0 320 180\n4 touch-up 0 320 180\n", 6,
                                         {"--window", "--record", record.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string written = readFile(record);
    EXPECT_NE(written.find("3 touch-down 0 160.0 90.0\n4 touch-up 0 160.0 90.0\n"), std::string::npos) << written;
}

// xdotool's output, or "" when it failed; each call returns at once (no --sync, which could wait forever).
std::string xdotool(const std::string& args) {
    const std::string command = "xdotool " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[256];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    const int status = pclose(pipe);
    return status == 0 ? out : "";
}

class RealInputTest : public WindowRunTest {
protected:
    void SetUp() override {
        WindowRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
    }

    // Waits (bounded) until the run's output holds the line `times` times; false when it does not in time.
    bool waitFor(const std::string& line, int times = 1) {
        const int seconds = 30;
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            const std::string out = readFile(stdoutPath());
            int found = 0;
            for (size_t at = out.find(line + "\n"); at != std::string::npos; at = out.find(line + "\n", at + 1)) {
                ++found;
            }
            if (found >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no " << times << " \"" << line << "\" within " << seconds << " s in:\n"
                      << readFile(stdoutPath());
        return false;
    }

    // The run's window, once it is there.
    unsigned long findWindow() {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < until) {
            const std::string found = xdotool("search --name '^game-run$'");
            if (!found.empty()) return std::stoul(found);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

    // Ends a run that has not ended by itself in time.
    RunResult finish(pid_t pid, int seconds = 30) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (Clock::now() < until && waitpid(pid, &status, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (waitpid(pid, &status, WNOHANG) == 0) {
            ADD_FAILURE() << "the run has not ended within " << seconds << " s of its window's close";
            kill(pid, SIGKILL);
        } else {
            RunResult result;
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            result.out = readFile(stdoutPath());
            result.err = readFile(stderrPath());
            return result;
        }
        return finish(pid);
    }
};

// A real-time run in the window played with X input: a click at a known place, Escape, a typed word with
// Backspace and Return, F1, a drag with Ctrl (two touches), a resize and the window's close. The record of it
// replays the same session headless.
TEST_F(RealInputTest, MouseKeysTypingResizeAndCloseReachTheScriptsAndTheRecordReplaysThem) {
    engine::testing::ZipBuilder zip;
    zip.add("assets/script/PatchScene.lua", kPatchScene);
    zip.add("assets/script/main.lua", kMain);
    const fs::path package = writeFile("input.apk", zip.build());
    const fs::path record = m_dir / "played" / "events.txt";
    std::vector<std::string> args = {"--window", "--size", "320x180", "--package", package.string(), "--router",
                                     "http://router.example/patches", "--record", record.string()};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    const pid_t pid = start(args);
    ASSERT_GT(pid, 0);
    const unsigned long window = waitFor("input: ready") ? findWindow() : 0;
    if (window == 0) {
        ADD_FAILURE() << "no window named game-run";
        kill(pid, SIGKILL);
        finish(pid);
        return;
    }
    const std::string id = std::to_string(window);
    // The window sits at the screen's origin (no window manager); keys go to the window under the pointer.
    xdotool("mousemove 80 45 click 1");
    waitFor("input: touch ended 160 270");
    xdotool("key Escape");
    waitFor("[keyboard] open");
    xdotool("type Vesk");
    waitFor("input: name has 4 characters");
    xdotool("key BackSpace");
    waitFor("input: name has 3 characters");
    xdotool("key Return");
    waitFor("input: name done");
    xdotool("key BackSpace");  // no field has the keyboard now: the back key
    waitFor("input: key 1", 2);
    xdotool("key F1");
    waitFor("input: key 2");
    // Ctrl held as the button goes down: touch 1, mirrored about the centre, follows touch 0.
    xdotool("keydown ctrl mousemove 100 60 mousedown 1 mousemove 120 70 mouseup 1 keyup ctrl");
    waitFor(": touch-up 1 199 109");
    xdotool("windowsize " + id + " 480 180");
    waitFor("input: size 960x360");
    ASSERT_TRUE(host_testing::sendDeleteWindow(s_server->display, window));
    const RunResult result = finish(pid);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    expectInOrder(result.out, {
                                  "input: ready",
                                  "input: touch began 160 270",
                                  "input: touch ended 160 270",
                                  "input: key 1",
                                  "[keyboard] open",
                                  "input: name has 3 characters",
                                  "[keyboard] closed",
                                  "input: name done",
                                  "input: key 1",
                                  "input: size 960x360",
                                  "[activity] finish requested",
                                  "game-run: script errors: 0",
                              });
    EXPECT_NE(result.out.find(": touch-down 0 80 45\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(": key back\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(": text-delete\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(": resize 480 180\n"), std::string::npos) << result.out;
    expectInOrder(result.out, {"input: key 2", "input: touch began 200 240"});
    for (const char* pinch : {": touch-down 0 100 60", ": touch-down 1 219 119", ": touch-move 0 120 70",
                              ": touch-move 1 199 109", ": touch-up 0 120 70"}) {
        EXPECT_NE(result.out.find(std::string(pinch) + "\n"), std::string::npos) << pinch << "\n" << result.out;
    }
    EXPECT_NE(result.out.find("game-run: the activity finished at frame"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("text Ve"), std::string::npos) << "typed text is never logged:\n" << result.out;

    // The record: the window's events by the frames they were played before, the typed text whole.
    const std::string played = readFile(record);
    std::string typed;
    int lastFrame = 0;
    std::istringstream lines(played);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string kind;
        words >> lastFrame >> kind;
        if (kind == "text") typed += line.substr(line.find(" text ") + 6);
    }
    EXPECT_EQ(typed, "Vesk") << played;
    EXPECT_NE(played.find(" touch-down 0 80 45\n"), std::string::npos) << played;
    EXPECT_NE(played.find(" touch-up 0 80 45\n"), std::string::npos) << played;
    EXPECT_NE(played.find(" text-done\n"), std::string::npos) << played;
    EXPECT_NE(played.find(" resize 480 180\n"), std::string::npos) << played;
    EXPECT_NE(played.find(std::to_string(lastFrame) + " finish\n"), std::string::npos) << played;
    EXPECT_EQ(fs::status(record).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // Played headless on the same frames, the record gives the same session.
    unsetenv("DISPLAY");
    const std::vector<std::string> replay = {"--dt", "0.0333", "--size", "320x180", "--package", package.string(),
                                             "--router", "http://router.example/patches", "--events",
                                             record.string(), "--data", (m_dir / "replay-data").string()};
    const RunResult again = run(replay);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(taggedLines(again.out, "input: "), taggedLines(result.out, "input: ")) << again.out;
    EXPECT_NE(again.out.find("game-run: the activity finished at frame " + std::to_string(lastFrame)),
              std::string::npos)
        << again.out;
}

}  // namespace
