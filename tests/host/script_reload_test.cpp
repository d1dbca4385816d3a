// game-run --scripts DIR [--watch]: the scripts come from a folder before the package, errors name the
// script's file, and a saved change restarts the game with the new scripts while the runner goes on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_test_support.h"
#include "game_run_fixture.h"

namespace fs = std::filesystem;

namespace {

using host_testing::expectInOrder;
using host_testing::GameRunTest;
using host_testing::readFile;
using host_testing::RunResult;

class ScriptFolderRunTest : public GameRunTest {
protected:
    void SetUp() override {
        GameRunTest::SetUp();
        m_scripts = m_dir / "scripts";
        fs::create_directories(m_scripts);
        // The package's scripts, which the folder's shadow.
        engine::testing::ZipBuilder zip;
        zip.add("assets/script/PatchScene.lua", "Log('patch: from the package') function Update() return 1 end");
        zip.add("assets/script/main.lua", "Log('main: from the package')");
        zip.add("assets/script/packaged.lua", "return 'only in the package'");
        m_package = writeFile("game.apk", zip.build());
    }

    void TearDown() override {
        stop();
        GameRunTest::TearDown();
    }

    // Saves a script of the folder as an editor does: written beside it, then moved into place.
    void save(const std::string& name, const std::string& source) {
        const fs::path temporary = m_dir / "saving.tmp";
        std::ofstream(temporary, std::ios::binary) << source;
        fs::rename(temporary, m_scripts / name);
    }

    // No --router: the patch phase is told there is no patch server and goes on at once.
    std::vector<std::string> args(const std::vector<std::string>& extra) {
        std::vector<std::string> all = {"--size", "320x180", "--package", m_package.string(), "--scripts",
                                        m_scripts.string()};
        all.insert(all.end(), extra.begin(), extra.end());
        const std::vector<std::string> data = dataArgs();
        all.insert(all.end(), data.begin(), data.end());
        return all;
    }

    // Waits until the run's output holds `count` lines with `text`; false after the bound or when the
    // run ended.
    bool waitForOutput(const std::string& text, std::chrono::seconds bound, size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (occurrences(readFile(stdoutPath()), text) >= count) return true;
            int status = 0;
            if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                return occurrences(readFile(stdoutPath()), text) >= count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }

    bool running() {
        int status = 0;
        return m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == 0;
    }

    // Ends the run this test started.
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

    fs::path m_scripts;
    fs::path m_package;
    pid_t m_pid = 0;
};

// The JVM's start on a loaded machine; once running, a saved change shows in well under a second.
constexpr std::chrono::seconds kStartBound{90};
constexpr std::chrono::seconds kChangeBound{10};

TEST_F(ScriptFolderRunTest, TheFolderShadowsThePackageAndErrorsNameTheScriptsFile) {
    save("PatchScene.lua", "Log('patch: from the folder')\nfunction Update() return 1 end\n");
    fs::create_directories(m_scripts / "game");
    save("game/rules.lua", "return 'rules from game/rules.lua'\n");
    save("main.lua",
         "Log('main: ' .. require('game.rules'))\n"
         "Log('main: ' .. require('packaged'))\n"
         "local ok, err = pcall(require, '../outside')\n"
         "Log('main: outside ' .. tostring(ok))\n"
         "local function broken() local t = nil return t.field end\n"
         "broken()\n");
    const RunResult result = run(args({"--frames", "5", "--dt", "0.0333", "--allow-script-errors"}));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string folder = fs::absolute(m_scripts).lexically_normal().string();
    expectInOrder(result.out, {
                                  "script: script/PatchScene.lua from folder " + folder,
                                  "patch: from the folder",
                                  "script: script/main.lua from folder " + folder,
                                  "script: script/game/rules.lua from folder " + folder,
                                  "main: rules from game/rules.lua",
                                  "script: script/packaged.lua from package",
                                  "main: only in the package",
                                  "script: refused ../outside: the name leaves the script folder",
                                  "can not load script ../outside",
                                  "main: outside false",
                              });
    EXPECT_EQ(result.out.find("from the package"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[VeskPatcher] no patch server set: the game plays with the content it has"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[LUA ERROR] script/main.lua:5: attempt to index local 't' (a nil value)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("script/main.lua:6: in main chunk"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("[string \"main\"]"), std::string::npos) << result.out;
}

TEST_F(ScriptFolderRunTest, ASavedChangeRestartsTheGameAndABrokenSaveRecoversOnTheNextGoodOne) {
    save("PatchScene.lua", "function Update() return 1 end\n");
    // Each version keeps the game phase's Update, which the patch scene polls every frame.
    save("main.lua", "Log('main: version 1')\nfunction Update() return 0 end\n");
    // Real time; the frame count only bounds a run the test fails to end.
    m_pid = start(args({"--frames", "9000", "--watch", "--allow-script-errors"}));
    ASSERT_GT(m_pid, 0);
    ASSERT_TRUE(waitForOutput("main: version 1", kStartBound)) << readFile(stdoutPath()) << readFile(stderrPath());

    save("main.lua", "Log('main: version 2, a longer file')\nfunction Update() return 0 end\n");
    ASSERT_TRUE(waitForOutput("main: version 2", kChangeBound)) << readFile(stdoutPath());

    // A syntax error: reported once, and the game waits for the next save instead of failing again.
    save("main.lua", "Log('main: version 3')\nlocal x = = 1\nfunction Update() return 0 end\n");
    ASSERT_TRUE(waitForOutput("[message box]", kChangeBound)) << readFile(stdoutPath());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    save("main.lua", "Log('main: version 4, good again')\nfunction Update() return 0 end\n");
    ASSERT_TRUE(waitForOutput("main: version 4", kChangeBound)) << readFile(stdoutPath());
    EXPECT_TRUE(running()) << "the runner goes on";
    stop();

    const std::string out = readFile(stdoutPath());
    expectInOrder(out, {
                           "scripts: watching " + fs::absolute(m_scripts).lexically_normal().string(),
                           "main: version 1",
                           "scripts changed: restarting",
                           "main: version 2, a longer file",
                           "scripts changed: restarting",
                           "[LUA ERROR] error loading file script/main.lua :",
                           "script error: the game restarts when the scripts change",
                           "scripts changed: restarting",
                           "main: version 4, good again",
                       });
    EXPECT_NE(out.find("\tscript/main.lua:2: unexpected symbol near '='"), std::string::npos) << out;
    EXPECT_EQ(occurrences(out, "[message box]"), 1u) << "one report for one broken save: " << out;
    EXPECT_EQ(out.find("main: version 3"), std::string::npos) << "a file that does not compile runs nothing";
}

}  // namespace
