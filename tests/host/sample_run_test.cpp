// The showcase run of the sample, as run.sh plays it: its events file on the sample package against the test
// patch server, at the main job's size, ending in a native crash, then the next start on the same data folder.
// The pixel and log checks are the ones bin/showcase-check runs on run.sh's output (showcase_checks.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game_run_fixture.h"
#include "patcher/patch_server_fixture.h"
#include "showcase_checks.h"

namespace fs = std::filesystem;

namespace {

using host_testing::expectInOrder;
using host_testing::fileNames;
using host_testing::RunResult;
using SampleRunTest = host_testing::GameRunTest;

TEST_F(SampleRunTest, TheShowcaseRunPassesEveryCheckAndItsCrashesReachTheServer) {
    patcher::testing::PatchServerOptions options;
    options.crashDir = (m_dir / "crash").string();
    patcher::testing::PatchServer server(GAME_SAMPLE_PATCH_SET, options);
    ASSERT_TRUE(server.ok());
    const fs::path shots = m_dir / "shots";
    // run.sh's main run: the device's gallery and the SDK's player as it gives them, one script error
    // expected, the JVM's own crash report beside the run and no core file.
    std::vector<std::string> args = {"--frames",  "540",           "--dt",     "0.0333",
                                     "--size",    "1280x720",      "--package", GAME_SAMPLE_PACKAGE,
                                     "--router",  server.routerUrl(), "--events", GAME_SAMPLE_EVENTS,
                                     "--screenshots", shots.string(), "--every",  "5",
                                     "--expect-script-errors", "1"};
    const std::vector<std::string> data = dataArgs();
    args.insert(args.end(), data.begin(), data.end());
    m_jvmOptions = std::string(" -Dveskfriends.photos=") + GAME_SAMPLE_GALLERY + " -XX:ErrorFile=" +
                   (m_dir / "jvm-crash.log").string() + " -XX:-CreateCoredumpOnCrash";
    setenv("VESKSDK_PLAYER_NAME", "Mira", 1);
    const RunResult main = run(args);
    unsetenv("VESKSDK_PLAYER_NAME");
    // The run dies in its last event; what it left waits on the device.
    EXPECT_NE(main.exitCode, 0) << main.out << main.err;
    EXPECT_NE(main.exitCode, 3) << "the script errors were not those expected: " << main.err;
    EXPECT_EQ(main.out.find("frames rendered"), std::string::npos) << main.out;
    size_t waiting = 0;
    for (const std::string& name : fileNames(m_dir / "data" / "dumps")) waiting += name.size() > 4 ? 1 : 0;
    EXPECT_EQ(waiting, 2u) << "the native crash's minidump and report";

    // The next start on the same device uploads them and empties the dump folder.
    m_jvmOptions.clear();
    std::vector<std::string> next = {"--frames", "60", "--dt", "0.0333", "--size", "640x360",
                                     "--package", GAME_SAMPLE_PACKAGE, "--router", server.routerUrl()};
    next.insert(next.end(), data.begin(), data.end());
    const RunResult start = run(next);
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err;
    expectInOrder(start.out, {"patch: up to date", "game: scene started", "game-run: script errors: 0"});
    EXPECT_TRUE(fileNames(m_dir / "data" / "dumps").empty());

    showcase::RunRecord record(shots, main.out, m_dir / "crash");
    for (const showcase::Result& result : showcase::runChecks(record)) {
        EXPECT_TRUE(result.outcome.ok) << showcase::formatResult(result);
    }
    // The server saw two dump archives, whose form names the package, and the script error's report.
    size_t archives = 0;
    for (const patcher::testing::CrashUpload& upload : server.crashUploads()) {
        if (upload.endpoint != "minidump") continue;
        ++archives;
        EXPECT_FALSE(upload.field("package").empty());
        ASSERT_EQ(upload.files.size(), 1u);
        EXPECT_EQ(upload.files[0].filename, "crashdump.tar.gz");
    }
    EXPECT_EQ(archives, 2u);
    // The poster came from the server once, as a web sprite; the game scene made anew took it from the cache.
    EXPECT_EQ(server.requestsFor("/news/poster.png").size(), 1u);
}

}  // namespace
