// The Lua crash report: its lines, the report file beside a minidump, and the once-per-call-stack post.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "app/game_application.h"
#include "app/script_host.h"
#include "crash/crash_capture.h"
#include "crash/crash_report.h"
#include "engine/file_test_support.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "patcher/patch_run_test_support.h"
#include "patcher/patch_server_fixture.h"
#include "patcher/vesk_patcher.h"
#include "sdk/host_control.h"
#include "support/router_setting.h"

namespace {

using engine::testing::pathExists;
using engine::testing::readFile;

// Generous for a loaded machine: a post to the local test server takes milliseconds.
constexpr int kPostWaitMs = 20000;

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Checks the text of the Lua crash report first through the two formatting functions, then through
// the whole path from a failed script to the report file and the post. The fixture fixes the
// values printed in the report, starts a local patch server and points the router URL at it;
// hostWithError then leaves a script error on a current host for HandleMinidump to pick up. These
// values are global to the process, so TearDown puts them back and refreshes the report's default
// lines once more.
struct LinesCase {
    const char* label;
    std::string model, deviceId;
    std::string expected;
};

TEST(ReportText, FixedLinesInOrderWithNullForAnEmptyDeviceId) {
    // Far too long for one line. "machine: " is 9 characters, so with 1013 letters and the line
    // end the expected line is 1023 characters, which leaves room for a terminator in 1024 bytes.
    const std::string longModel(2000, 'm');
    const std::vector<LinesCase> cases = {
        {"device id given", "Phone 1", "dev-1",
         "app: 2326\nos: 14\nmachine: Phone 1\ndeviceid: dev-1\nstartTime: 1700000000\n"},
        {"empty device id", "Phone 1", "", "app: 2326\nos: 14\nmachine: Phone 1\ndeviceid: null\nstartTime: 1700000000\n"},
        {"line longer than its buffer is cut and keeps its end", longModel, "d",
         "app: 2326\nos: 14\nmachine: " + std::string(1023 - 10, 'm') + "\ndeviceid: d\nstartTime: 1700000000\n"},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(crash::FormatReportDefaultInfo("2326", "14", c.model, c.deviceId, 1700000000ul), c.expected);
    }
}

TEST(ReportText, TailEndsWithTheCallStackAndNoLineEnd) {
    EXPECT_EQ(crash::FormatReportTail("", 1700000100ul, 0, "stack"),
              "data: \ncrashTime: 1700000100\nuid: 0\nerror: stack");
    // Unlike the fixed lines, the call stack is not cut: all 5000 characters must come through.
    // The negative user id checks that the number is printed as signed.
    const std::string longStack(5000, 's');
    EXPECT_EQ(crash::FormatReportTail("3.1.7", 42ul, -5, longStack),
              "data: 3.1.7\ncrashTime: 42\nuid: -5\nerror: " + longStack);
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        VeskSDK::HostControl::setOSVersion("14");
        VeskSDK::HostControl::setDeviceModel("Phone 1");
        VeskSDK::HostControl::setDeviceId("");
        VeskSDK::HostControl::setLoggedInUserId(77);
        m_savedStart = app::GameApplication::s_appStartTimestamp;
        app::GameApplication::s_appStartTimestamp = 1700000000ul;
        app::GameApplication::HandDownSettings();
        m_server.reset(new patcher::testing::PatchServer(m_folder.path()));
        ASSERT_TRUE(m_server->ok());
        testing_support::useRouterUrl(m_server->routerUrl());
    }

    void TearDown() override {
        EXPECT_TRUE(crash::CancelReportPosts(kPostWaitMs));
        engine::ScriptEngineManager::shared().removeScriptEngine();
        app::AppSettings::resetToEnvironment();
        VeskSDK::HostControl::reset();
        app::GameApplication::s_appStartTimestamp = m_savedStart;
        app::GameApplication::HandDownSettings();
        m_server.reset();
    }

    // A current host whose stack holds the error of running source, as a message handler would see it.
    lua_State* hostWithError(const std::string& source) {
        app::ScriptHost* host = app::ScriptHost::create();
        EXPECT_NE(host, nullptr);
        engine::ScriptEngineManager::shared().setScriptEngine(host);
        // The host is handed to the manager before the pool is drained and is still used
        // afterwards, so the manager has to be holding it by then.
        engine::AutoreleasePool::shared().drain();
        lua_State* L = host->getLuaState();
        // The leading "=" makes Lua use the rest as the chunk name unchanged, so messages begin
        // with "failing.lua:" and the line number.
        EXPECT_EQ(luaL_loadbuffer(L, source.data(), source.size(), "=failing.lua"), 0);
        // Without a message handler lua_pcall replaces the chunk with the error message, so the
        // stack holds exactly one value.
        EXPECT_NE(lua_pcall(L, 0, 0, 0), 0);
        return L;
    }

    // The Lua reports the server received, once every post made so far has ended.
    std::vector<patcher::testing::CrashUpload> luaReports() const {
        EXPECT_TRUE(crash::WaitForReportPosts(kPostWaitMs));
        std::vector<patcher::testing::CrashUpload> out;
        for (const auto& upload : m_server->crashUploads()) {
            if (upload.endpoint == "luadump") out.push_back(upload);
        }
        return out;
    }

    // Declared before m_server and so destroyed after it: the folder outlives the server that
    // works in it.
    engine::testing::TempFolder m_folder;
    std::unique_ptr<patcher::testing::PatchServer> m_server;
    unsigned long m_savedStart = 0;
};

TEST_F(CrashReportTest, ReportCarriesFixedLinesDataVersionTimeUserAndError) {
    const std::string savedData = patcher::VeskPatcher::GetLastDataVersion();
    patcher::VeskPatcher::SetLastDataVersion("12.3");
    const unsigned long before = static_cast<unsigned long>(std::time(nullptr));
    const std::string report = crash::GetLuaDumpReportString("the stack");
    const unsigned long after = static_cast<unsigned long>(std::time(nullptr));
    patcher::VeskPatcher::SetLastDataVersion(savedData);

    const std::string head = "app: 2326\nos: 14\nmachine: Phone 1\ndeviceid: null\nstartTime: 1700000000\ndata: 12.3\n";
    ASSERT_EQ(report.substr(0, head.size()), head);
    unsigned long crashTime = 0;
    char tail[64] = {};
    ASSERT_EQ(std::sscanf(report.c_str() + head.size(), "crashTime: %lu\nuid: 77\nerror: %63[^\n]", &crashTime, tail), 2)
        << report;
    EXPECT_GE(crashTime, before);
    EXPECT_LE(crashTime, after);
    EXPECT_EQ(report.substr(report.size() - 16), "error: the stack");
}

TEST_F(CrashReportTest, SameScriptErrorTwiceWritesTwoReportsAndPostsOnce) {
    lua_State* L = hostWithError("local function explode() error('fuse-lit-7') end explode()");
    std::string first, second;
    // The dump file itself is never created here: only its path is used, to name the report beside
    // it.
    EXPECT_TRUE(crash::HandleMinidump(m_folder.file("a.dmp"), &first, true));
    EXPECT_TRUE(crash::HandleMinidump(m_folder.file("b.dmp"), &second, true));
    EXPECT_NE(first.find("fuse-lit-7"), std::string::npos) << first;
    EXPECT_EQ(first, second);
    // The message is still on the state: the callback leaves the stack as it found it.
    EXPECT_EQ(lua_gettop(L), 1);

    const std::string reportA = readFile(m_folder.file("a.dmp.luadump"));
    ASSERT_FALSE(reportA.empty());
    EXPECT_NE(reportA.find("\nerror: " + first), std::string::npos) << reportA;
    EXPECT_TRUE(pathExists(m_folder.file("b.dmp.luadump")));

    const auto posts = luaReports();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/router/luadump_ver2.php");
    // The post carries the same bytes as the first report; the second one stayed on disk only.
    EXPECT_EQ(readFile(posts[0].bodyPath), reportA);
    EXPECT_EQ(posts[0].size, static_cast<long>(reportA.size()));

    // A different call stack is a new report.
    lua_settop(L, 0);
    hostWithError("error('another-fuse-8')");
    std::string third;
    crash::HandleMinidump(m_folder.file("c.dmp"), &third, true);
    // Two in total: the one from before and one for the new call stack.
    EXPECT_EQ(luaReports().size(), 2u);
}

TEST_F(CrashReportTest, ScriptErrorDumpWritesMinidumpAndReportBesideIt) {
    hostWithError("local function deep() error('written-dump-11') end deep()");
    const std::string dumps = m_folder.file("dumps");
    ASSERT_EQ(::mkdir(dumps.c_str(), 0770), 0);
    // The same error is dumped twice, so two dumps and two reports are expected but a single post.
    for (int i = 0; i < 2; ++i) {
        const std::string callStack = crash::WriteErrorMinidump(dumps);
        EXPECT_NE(callStack.find("written-dump-11"), std::string::npos) << callStack;
    }
    std::vector<std::string> minidumps, reports;
    for (const std::string& name : engine::testing::TempFolder::listFolder(dumps)) {
        // ".luadump" is 8 characters. The size check comes first because size() - 8 would wrap
        // around for a shorter name.
        const bool isReport = name.size() > 8 && name.compare(name.size() - 8, 8, ".luadump") == 0;
        (isReport ? reports : minidumps).push_back(name);
    }
    ASSERT_EQ(minidumps.size(), 2u);
    ASSERT_EQ(reports.size(), 2u);
    for (const std::string& dump : minidumps) {
        EXPECT_EQ(dump.substr(dump.size() - 4), ".dmp");
        EXPECT_EQ(readFile(dumps + "/" + dump).substr(0, 4), "MDMP");
        EXPECT_NE(readFile(dumps + "/" + dump + ".luadump").find("written-dump-11"), std::string::npos);
    }
    EXPECT_EQ(luaReports().size(), 1u);
}

TEST_F(CrashReportTest, RepeatedScriptErrorsKeepTheirFirstAndLatestDumpsAndTheFolderItsBound) {
    struct Case {
        const char* label;
        std::string errors;        // one letter a script error, the same letter the same call stack
        std::vector<size_t> kept;  // the errors whose minidump and report stay
    };
    const std::vector<Case> cases = {
        {"twice", "AA", {0, 1}},
        {"every frame", "AAAAAA", {0, 5}},
        {"two taking turns", "ABABAB", {0, 1, 4, 5}},
        {"twelve different ones", "ABCDEFGHIJKL", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    // The call stacks seen stay for the process: each run of the test has errors of its own.
    static int run = 0;
    ++run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        engine::testing::TempFolder folder;
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.errors.size(); ++i) {
            lua_State* L = hostWithError("error('repeat-" + std::to_string(run) + c.label + c.errors[i] + "')");
            char name[16];
            std::snprintf(name, sizeof name, "%02d.dmp", static_cast<int>(i));
            const std::string dump = folder.file(name);
            engine::testing::writeFile(dump, "MDMP");
            // The folder's order is that of the minidumps' times: one a second apart, oldest first.
            const std::time_t when = std::time(nullptr) - 100 + static_cast<std::time_t>(i);
            const utimbuf times{when, when};
            ::utime(dump.c_str(), &times);
            std::string callStack;
            EXPECT_TRUE(crash::HandleMinidump(dump, &callStack, true));
            lua_settop(L, 0);
            if (std::find(c.kept.begin(), c.kept.end(), i) == c.kept.end()) continue;
            expected.push_back(name);
            expected.push_back(std::string(name) + ".luadump");
        }
        std::vector<std::string> names = engine::testing::TempFolder::listFolder(folder.path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
    }
}

TEST_F(CrashReportTest, TheFrameRefreshCarriesALoginIntoTheNextCrashReportAtMostOnceASecond) {
    auto crashReportUid = [this](const char* name) {
        const std::string dump = m_folder.file(name);
        crash::WriteCrashReport(dump.c_str());
        const std::string report = readFile(dump + ".luadump");
        const size_t at = report.find("\nuid: ");
        if (at == std::string::npos) return std::string("no uid line");
        return report.substr(at + 6, report.find('\n', at + 1) - at - 6);
    };
    crash::UpdateLuaDumpReportDefaultInfo();
    VeskSDK::HostControl::setLoggedInUserId(4242);
    crash::RefreshReportFactsIfDue();
    EXPECT_EQ(crashReportUid("soon.dmp"), "77") << "refreshed again within the second";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    crash::RefreshReportFactsIfDue();
    EXPECT_EQ(crashReportUid("later.dmp"), "4242");
}

TEST_F(CrashReportTest, RealCrashWritesTheReportButPostsNothing) {
    hostWithError("error('native-side-9')");
    // A null string pointer is what sets a real crash apart here: the report gets the "native
    // crash" text instead of the script's call stack, and nothing is posted.
    EXPECT_TRUE(crash::HandleMinidump(m_folder.file("n.dmp"), nullptr, true));
    const std::string report = readFile(m_folder.file("n.dmp.luadump"));
    EXPECT_NE(report.find("native crash"), std::string::npos) << report;
    EXPECT_TRUE(luaReports().empty());
}

TEST_F(CrashReportTest, WithoutHostTheFixedCallStackTextIsReported) {
    std::string callStack;
    EXPECT_TRUE(crash::HandleMinidump(m_folder.file("h.dmp"), &callStack, true));
    EXPECT_EQ(callStack, crash::kNoLuaCallStack);
    const std::string report = readFile(m_folder.file("h.dmp.luadump"));
    // The 7 is the length of "error: ", so the comparison covers that label and the fixed text up
    // to the very end of the report.
    EXPECT_EQ(report.substr(report.size() - std::string(crash::kNoLuaCallStack).size() - 7),
              std::string("error: ") + crash::kNoLuaCallStack);
}

TEST_F(CrashReportTest, DumpNotWrittenMeansNoReportFileAndTheFlagComesBack) {
    // Each test raises an error text of its own, so a call stack already posted by another test
    // cannot hide this one's post.
    hostWithError("error('unwritten-dump-10')");
    std::string callStack;
    EXPECT_FALSE(crash::HandleMinidump(m_folder.file("u.dmp"), &callStack, false));
    EXPECT_FALSE(pathExists(m_folder.file("u.dmp.luadump")));
    // The post does not depend on the dump: the server still hears of the error.
    EXPECT_EQ(luaReports().size(), 1u);

    // Through the minidump callback with a descriptor that names no file.
    std::string viaCallback;
    // The context pointer is the string that receives the call stack. The flag passed in comes
    // back unchanged, here false.
    EXPECT_FALSE(crash::dumpCallback(crash::MinidumpDescriptor(m_folder.path()), &viaCallback, false));
    EXPECT_EQ(viaCallback, callStack);
}

TEST_F(CrashReportTest, ServerThatNeverAnswersDoesNotHoldTheErrorAndTheNextPostStillArrives) {
    patcher::testing::SilentListener silent;
    ASSERT_TRUE(silent.ok());
    testing_support::useRouterUrl(silent.url("/router/version.php"));
    engine::testing::LogRecorder log;
    // The first post runs, the next ones wait behind it up to the limit, the rest are not posted now.
    const size_t errors = crash::kMaxReportPostsInFlight + 2;
    for (size_t i = 0; i < errors; ++i) {
        SCOPED_TRACE(i);
        lua_State* L = hostWithError("error('silent-server-" + std::to_string(i) + "')");
        const std::string dump = m_folder.file("s" + std::to_string(i) + ".dmp");
        std::string callStack;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(crash::HandleMinidump(dump, &callStack, true));
        // The report's own time limit is 10 s; a quick return means the post went to the background.
        EXPECT_LT(millisecondsSince(start), 1000);
        const std::string report = readFile(dump + ".luadump");
        EXPECT_NE(report.find("silent-server-" + std::to_string(i)), std::string::npos) << report;
        lua_settop(L, 0);
    }
    size_t notPosted = 0;
    for (const std::string& line : log.lines()) notPosted += line.find("is not posted now") != std::string::npos;
    EXPECT_EQ(notPosted, errors - crash::kMaxReportPostsInFlight) << log.joined();
    EXPECT_FALSE(crash::WaitForReportPosts(200)) << "the first post is still waiting for its answer";

    // The waiting posts are dropped and the running one stops within its progress check.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(crash::CancelReportPosts(kPostWaitMs));
    EXPECT_LT(millisecondsSince(start), 3000);

    testing_support::useRouterUrl(m_server->routerUrl());
    hostWithError("error('after-the-silent-one')");
    std::string callStack;
    EXPECT_TRUE(crash::HandleMinidump(m_folder.file("t.dmp"), &callStack, true));
    const auto posts = luaReports();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(readFile(posts[0].bodyPath), readFile(m_folder.file("t.dmp.luadump")));
}

TEST_F(CrashReportTest, ExitingWhileAPostWaitsForItsAnswerEndsQuicklyAndCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    patcher::testing::SilentListener silent;
    ASSERT_TRUE(silent.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            testing_support::useRouterUrl(silent.url("/router/version.php"));
            hostWithError("error('exit-with-a-post-under-way')");
            std::string callStack;
            crash::HandleMinidump(m_folder.file("e.dmp"), &callStack, true);
            std::exit(crash::WaitForReportPosts(200) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child starts, posts, and exits: its exit waits for the post at most kReportPostExitWaitMs.
    EXPECT_LT(millisecondsSince(start), 8000);
}

TEST_F(CrashReportTest, ReportFileThatCannotBeCreatedIsSkipped) {
    std::string callStack;
    // The folder does not exist, so no report can be written, yet the result stays true and the
    // call stack is still handed over.
    EXPECT_TRUE(crash::HandleMinidump(m_folder.file("missing/folder/x.dmp"), &callStack, true));
    EXPECT_EQ(callStack, crash::kNoLuaCallStack);
}

}  // namespace

namespace {

using CrashReportAfterPatchRunTest = patcher::testing::PatchRunTest;

TEST_F(CrashReportAfterPatchRunTest, ACrashAfterASuccessfulRunReportsItsDataVersion) {
    patcher::VeskPatcher::SetLastDataVersion("");
    publish({{"data/plain__9", "plain", ""}}, "list_2326q");
    ASSERT_EQ(runPatch(), "ok");
    // The report of a crash is written from what was prepared before it; the run prepared its version.
    const std::string dump = m_temp.file("after-run.dmp");
    crash::WriteCrashReport(dump.c_str());
    const std::string report = readFile(dump + ".luadump");
    EXPECT_NE(report.find("\ndata: 2326q\ncrashTime: "), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.size() - std::strlen(crash::kNoLuaCallStack)), crash::kNoLuaCallStack);
    patcher::VeskPatcher::SetLastDataVersion("");
}

}  // namespace
