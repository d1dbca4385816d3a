// The patch run against the test patch server: router answers, the list, decisions, downloads with
// faults and retries, validation, clean-up, the resolver switch and the published progress.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "patch_run_test_support.h"
#include "support/router_setting.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace {

using engine::testing::pathExists;
using engine::testing::patternBytes;
using engine::testing::readFile;
using engine::testing::writeFile;
using testing::Content;
using testing::crcOf;
using testing::PatchRunTest;

// Runs the patcher against a test server and checks the result string, the files left in the patch
// folder, the requests the server saw and the log. A typical test publishes contents with their
// list, sets faults by request path and then runs the patch; a fault with "times" hits that many
// requests, one without it lasts until it is cleared. Recorded requests add up over several runs
// unless they are cleared, so some counts below are totals. Some tests also resolve names on
// another thread while holding filePatchedLock, to see whether the resolver in place takes that
// lock.
std::vector<Content> smallSet() {
    // Five entries, the number the "remain: 5" log check relies on. One name has no extension and
    // one lies two folders deep.
    return {
        {"script/main__3.lua", "print('patched')\n", ""},
        {"img/hero__5.pvr", patternBytes(3000, 1), ""},
        {"data/deep/table__2.bin", patternBytes(70000, 2), ""},
        {"data/plain__9", patternBytes(10, 3), ""},
        {"snd/hit__1.ogg", patternBytes(400000, 4), ""},
    };
}

// A resolution on another thread, so that the caller can hold filePatchedLock meanwhile.
std::future<std::string> resolveElsewhere(const std::string& name) {
    // Without launch::async the work could be put off until get() and then run on the thread that
    // holds the lock. The future's destructor waits for the task, so a caller must release the
    // lock before the future goes away.
    return std::async(std::launch::async,
                      [name] { return engine::FileUtils::getInstance()->fullPathForFilename(name); });
}

TEST_F(PatchRunTest, AWholeRunCommitsEveryFileAndResolvesIntoThePatchFolder) {
    const std::vector<Content> set = smallSet();
    publish(set, "list_2326a");
    EXPECT_EQ(runPatch(), "ok");

    const VeskPatcher::Progress progress = patcher()->GetPatchProgress();
    EXPECT_EQ(progress.progress, 1.0f);
    EXPECT_EQ(progress.state, "start");
    EXPECT_EQ(progress.reserved, 0);
    // The version is the list name without its "list_" prefix: list_2326a gives 2326a.
    EXPECT_EQ(patcher()->GetDataVersion(), "2326a");
    EXPECT_EQ(VeskPatcher::GetLastDataVersion(), "2326a");
    EXPECT_EQ(patcher()->GetVersionInfo(), "version info");
    EXPECT_TRUE(filesNotMatching(set).empty());
    for (const Content& content : set) EXPECT_TRUE(isPatched(content.name)) << content.name;
    // Callers ask for the name without a version, and a .png request finds the .pvr that was
    // delivered in its place.
    EXPECT_EQ(files()->fullPathForFilename("img/hero.png"), patchFolder() + "img/hero__5.pvr");
    EXPECT_EQ(files()->fullPathForFilename("data/plain"), patchFolder() + "data/plain__9");
    EXPECT_EQ(files()->fullPathForFilename("data/deep/table.bin"), patchFolder() + "data/deep/table__2.bin");
    EXPECT_EQ(readFile(files()->fullPathForFilename("script/main.lua")), "print('patched')\n");
    // The list stays for the next run; no slot file is left behind.
    EXPECT_TRUE(isPatched("crc_list_2326a"));
    for (int slot = 0; slot < 3; ++slot) EXPECT_FALSE(isPatched("vesk.download." + std::to_string(slot)));
    for (const char* folder : {"files", "veskfriends/etc", "veskfriends/pic"}) {
        EXPECT_TRUE(engine::testing::isFolder(m_writable + folder)) << folder;
    }
    EXPECT_TRUE(m_log.contains("remain: 5"));
    EXPECT_TRUE(m_log.contains("start download"));
    EXPECT_TRUE(m_log.contains("download time: "));

    // Every content request asked to keep the connection.
    for (const Content& content : set) {
        for (const auto& request : m_server->requestsFor("/files/" + content.name)) {
            EXPECT_EQ(request.header("Connection"), "keep-alive") << content.name;
        }
    }

    // A second run finds everything current and downloads nothing.
    ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));
    EXPECT_EQ(runPatch(), "ok");
    // The stored list still matches the CRC in the router's answer, so not even the list is
    // fetched again.
    EXPECT_EQ(m_server->requests().size(), 1u);  // the router only
}

TEST_F(PatchRunTest, ProgressMovesForwardWhileTheGlThreadReadsAndResolves) {
    std::vector<Content> set;
    for (int i = 0; i < 12; ++i) set.push_back({"c/f" + std::to_string(i) + "__2.bin", patternBytes(20000, i), ""});
    publish(set);
    // Slowed so that the polling loop below gets to see values between the first and the last
    // download.
    for (const Content& content : set) ASSERT_TRUE(m_server->setFault("/files/" + content.name, R"({"rate": 200000})"));

    // Init and Start are called directly so that this thread can poll while the patch thread
    // works.
    patcher()->Init({});
    ASSERT_TRUE(patcher()->Start());
    std::vector<VeskPatcher::Progress> seen;
    for (;;) {
        const VeskPatcher::Progress progress = patcher()->GetPatchProgress();
        // Only a snapshot that differs from the last one is kept, so the checks after the loop go
        // over changes and not over every poll.
        if (seen.empty() || seen.back().progress != progress.progress || seen.back().state != progress.state ||
            seen.back().result != progress.result) {
            seen.push_back(progress);
        }
        // Resolutions go on while the patch thread commits: the name resolves once its file is in place.
        for (const Content& content : set) {
            // Takes the version out of the name: c/f0__2.bin is looked up as c/f0.bin.
            const std::string key = content.name.substr(0, content.name.find("__")) + ".bin";
            const std::string full = files()->fullPathForFilename(key);
            // A name that resolves to nothing comes back unchanged. Besides that, only the full
            // path of the committed file is allowed, whatever the patch thread is doing at that
            // moment.
            EXPECT_TRUE(full == key || full == patchFolder() + content.name) << full;
        }
        // A non-empty result is the sign that the run has ended; until then it stays empty.
        if (!progress.result.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    patcher()->WaitForPatchThread();
    ASSERT_EQ(seen.back().result, "ok");
    bool between = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(seen[i].progress, seen[i - 1].progress);
        }
        // State and progress must change together: a snapshot with progress 0.09 or more but an
        // empty state would mean that the two were published separately.
        EXPECT_EQ(seen[i].state, seen[i].progress >= 0.09f ? "start" : "");
        // Both bounds are strict, so a jump straight from 0.09 to 1 would leave this false.
        between = between || (seen[i].progress > 0.09f && seen[i].progress < 1.0f);
        EXPECT_TRUE(seen[i].result.empty() || i + 1 == seen.size());
    }
    EXPECT_TRUE(between) << "no progress seen between the first and the last download";
    EXPECT_EQ(seen.back().progress, 1.0f);
}

// A frame's view of the progress: "result|progress|state".
std::string shownInFrame(const VeskPatcher::Progress& progress) {
    char value[32];
    std::snprintf(value, sizeof value, "%.3f", static_cast<double>(progress.progress));
    return progress.result + "|" + value + "|" + progress.state;
}

TEST_F(PatchRunTest, InLockStepEachFrameShowsTheRunsNextChange) {
    // Slow answers and frames that come back to back: each frame still shows exactly one change.
    std::vector<Content> set;
    for (int i = 0; i < 4; ++i) set.push_back({"c/f" + std::to_string(i) + "__2.bin", patternBytes(5000, i), ""});
    publish(set);
    ASSERT_TRUE(m_server->setFault("/router/version.php", R"({"delay": 0.2})"));
    for (const Content& content : set) ASSERT_TRUE(m_server->setFault("/files/" + content.name, R"({"delay": 0.1})"));
    patcher()->Init({});
    patcher()->SetLockStep(true);
    ASSERT_TRUE(patcher()->Start());
    std::vector<std::string> frames;
    for (int frame = 0; frame < 40 && (frames.empty() || frames.back()[0] == '|'); ++frame) {
        patcher()->StepProgress();
        frames.push_back(shownInFrame(patcher()->GetPatchProgress()));
    }
    patcher()->WaitForPatchThread();
    patcher()->SetLockStep(false);
    // Start's state; the list's steps; the downloads' start (state, then progress); one step per file; the end.
    EXPECT_EQ(frames, (std::vector<std::string>{"|0.000|", "|0.030|", "|0.060|", "|0.080|", "|0.080|start",
                                                "|0.090|start", "|0.090|start", "|0.315|start", "|0.540|start",
                                                "|0.765|start", "|1.000|start", "ok|1.000|start"}));
    EXPECT_FALSE(m_log.contains("lock-step")) << "no wait ran out: " << m_log.joined();
}

TEST_F(PatchRunTest, ALockStepRunThatNoFrameShowsIsFreedAtOnce) {
    publish(smallSet());
    struct Case {
        const char* name;
        bool byJoining;  // else by turning lock-step off, as a patch scene does when it exits
    };
    const Case cases[] = {{"joined", true}, {"lock-step turned off", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeskPatcher::destroyInstance();
        app::GameApplication::HandDownSettings();
        patcher()->Init({});
        patcher()->SetLockStep(true);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(patcher()->Start());
        if (!c.byJoining) patcher()->SetLockStep(false);
        patcher()->WaitForPatchThread();
        EXPECT_EQ(patcher()->GetPatchProgress().result, "ok");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(VeskPatcher::kLockStepWaitSeconds))
            << "the run waited for frames that never came";
    }
}

TEST_F(PatchRunTest, TheVersionRequestCarriesMarketRevisionOsAndKakao) {
    struct Case {
        const char* packageName;
        const char* osName;
        const char* query;
    };
    // The kakao parameter is expected for a package name that ends in 4kakao. The last row has the
    // same text in the middle of the name, on iOS, and expects none.
    const Case cases[] = {
        {"com.example.game", "Android", "?mkt=GOOG&ver=2326&os=And"},
        {"com.example.game4kakao", "Android", "?mkt=GOOG&ver=2326&os=And&kakao=1"},
        {"com.example.game4kakao.x", "iOS", "?mkt=GOOG&ver=2326&os=iOS"},
    };
    for (const Case& c : cases) {
        VeskSDK::HostControl::setPackageName(c.packageName);
        VeskSDK::HostControl::setOSName(c.osName);
        ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));
        // Any first line other than ok ends the run after the router's answer, which keeps the run
        // to the one request checked below.
        ASSERT_TRUE(m_server->setRouterAnswer("update\n\n"));
        EXPECT_EQ(runPatch(), "update") << c.packageName;
        const auto requests = m_server->requests();
        ASSERT_EQ(requests.size(), 1u);
        // Comparing the whole path fixes the order of the parameters and also shows that no extra
        // one was added.
        EXPECT_EQ(requests[0].path, std::string("/router/version.php") + c.query);
    }
}

TEST_F(PatchRunTest, AnAnswerOtherThanOkEndsTheRunWithItsFirstLine) {
    publish(smallSet());
    // Set after publish so that this answer is the one the run gets. The first line becomes the
    // result and the second the version info.
    ASSERT_TRUE(m_server->setRouterAnswer("update\nplease update to 2400\n"));
    // Lets the last check show that files already in the patch folder resolve even though no list
    // was read.
    putPatched("img/old__1.pvr", "old");
    EXPECT_EQ(runPatch(), "update");
    EXPECT_EQ(patcher()->GetVersionInfo(), "please update to 2400");
    EXPECT_EQ(patcher()->GetDataVersion(), "");
    EXPECT_EQ(m_server->requests().size(), 1u);
    // The store keeps what the start built.
    EXPECT_EQ(files()->fullPathForFilename("img/old.png"), patchFolder() + "img/old__1.pvr");
}

TEST_F(PatchRunTest, VersionRequestFailuresEndWithTheVersionError) {
    const char* const kRouterFaults[] = {
        R"({"status": 500})",
        R"({"status": 404})",
        R"({"no_length": "chunked"})",
        R"({"drop_after": 3})",
    };
    publish(smallSet());
    for (const char* fault : kRouterFaults) {
        ASSERT_TRUE(m_server->setFault("/router/version.php", fault));
        EXPECT_EQ(runPatch(), "download error/version") << fault;
    }
    ASSERT_TRUE(m_server->clearFaults());
    // An empty first line would look like a run still going.
    ASSERT_TRUE(m_server->setRouterAnswer("\nsomething\n"));
    EXPECT_EQ(runPatch(), "download error/version");
    // A router on plain http to another host is refused by the transport rules.
    testing_support::useRouterUrl("http://example.invalid/router/version.php");
    EXPECT_EQ(runPatch(), "download error/version");
}

TEST_F(PatchRunTest, ListFailures) {
    publish(smallSet());
    ASSERT_TRUE(m_server->setFault("/files/crc_list_7", R"({"status": 404})"));
    EXPECT_EQ(runPatch(), "download error/list");
    // A failed fetch must leave nothing under the list's name, or the next run could take it for a
    // stored list.
    EXPECT_FALSE(isPatched("crc_list_7"));

    ASSERT_TRUE(m_server->setFault("/files/crc_list_7", R"({"drop_after": 10})"));
    EXPECT_EQ(runPatch(), "download error/list");

    // A list name that would leave the patch folder is not fetched at all.
    ASSERT_TRUE(m_server->clearFaults());
    ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));
    // The lines are the status, the base address, the list name and the version info; the CRC line
    // is left out.
    ASSERT_TRUE(m_server->setRouterAnswer("ok\n{server}/files/\n../list_7\ninfo\n"));
    EXPECT_EQ(runPatch(), "download error/list");
    // Only the router was asked, so the name was refused before any fetch and not merely before
    // the file was written.
    EXPECT_EQ(m_server->requests().size(), 1u);
    EXPECT_FALSE(pathExists(m_writable + "list_7"));
}

TEST_F(PatchRunTest, AListWithTheWrongCrcStaysAndIsReplacedByTheNextRun) {
    const std::vector<Content> set = smallSet();
    publish(set);
    // With "times" at 1 only the first fetch is damaged. The bad list stays on disk, but no
    // content is fetched from it, because its CRC is checked before its lines are used.
    ASSERT_TRUE(m_server->setFault("/files/crc_list_7", R"({"wrong_bytes": true, "times": 1})"));
    EXPECT_EQ(runPatch(), "download error/listcrc");
    EXPECT_TRUE(isPatched("crc_list_7"));
    EXPECT_FALSE(isPatched(set[0].name));

    EXPECT_EQ(runPatch(), "ok");
    EXPECT_TRUE(m_log.contains("[VeskPatcher] PATCH INVALIDATED, delete list file: crc_list_7"));
    // One fetch in each run: the second run finds that the stored list does not match, deletes it
    // and fetches it anew.
    EXPECT_EQ(requestCount("crc_list_7"), 2u);
    EXPECT_TRUE(filesNotMatching(set).empty());
}

TEST_F(PatchRunTest, AFourLineAnswerSkipsBothListCrcChecks) {
    const std::vector<Content> set = smallSet();
    // Without the CRC line the answer has four lines, and the patcher has nothing to compare a
    // list with.
    publish(set, "list_7", testing::PatchRunTest::CrcLine::Absent);
    EXPECT_EQ(runPatch(), "ok");
    EXPECT_EQ(requestCount("crc_list_7"), 1u);

    // The stored list differs from the served one, but nothing compares it: it is used as it is.
    const std::string local = engine::testing::gzipCompress(set[0].name + "," + std::to_string(crcOf(set[0].bytes)) + "\n");
    writeFile(patchFolder() + "crc_list_7", local);
    EXPECT_EQ(runPatch(), "ok");
    // Still 1 because requests were not cleared: the second run added none.
    EXPECT_EQ(requestCount("crc_list_7"), 1u);
    EXPECT_EQ(readFile(patchFolder() + "crc_list_7"), local);

    // With the CRC line, the same stored list is found damaged and fetched again.
    publish(set);
    EXPECT_EQ(runPatch(), "ok");
    EXPECT_EQ(requestCount("crc_list_7"), 2u);
}

TEST_F(PatchRunTest, ListFieldsFillMetadataAndSizesAndPngNamesUseThePvrKey) {
    usePackage({{"img/a__4.pvr", "packaged image"}});
    publish({
        {"img/a__4.png", patternBytes(100, 5), ",d9,z4096,frame=2"},
        {"snd/b__2.ogg", patternBytes(100, 6), ",any,text"},
        {"txt/c__1.txt", patternBytes(100, 7), ",z4294967295,m"},  // refused size: the line is not taken
    });
    EXPECT_EQ(runPatch(), "download error/list line 3: txt/c__1.txt," + std::to_string(crcOf(patternBytes(100, 7))) +
                              ",z4294967295,m");
    ASSERT_NE(patcher()->GetMetadata("img/a.png"), nullptr);
    EXPECT_STREQ(patcher()->GetMetadata("img/a.png"), "frame=2");
    ASSERT_NE(patcher()->GetMetadata("snd/b.ogg"), nullptr);
    EXPECT_STREQ(patcher()->GetMetadata("snd/b.ogg"), "any,text");
    EXPECT_EQ(patcher()->GetMetadata("txt/c.txt"), nullptr);
    EXPECT_EQ(patcher()->GetOriginalFileSize("img/a__4.png"), 4096u);
    // Version 4 of img/a.pvr is current in the package: the .png entry is not downloaded.
    EXPECT_EQ(requestCount("img/a__4.png"), 0u);
    EXPECT_EQ(requestCount("txt/c__1.txt"), 0u);
    EXPECT_TRUE(isPatched("snd/b__2.ogg"));
    EXPECT_EQ(files()->fullPathForFilename("img/a.png"), "img/a__4.pvr");
    EXPECT_TRUE(m_log.contains("list line 3 not taken (size too large)"));
}

TEST_F(PatchRunTest, FiveFailuresInARowAreRetriedAndTheSixthEndsTheRun) {
    struct Case {
        int failures;
        const char* result;
    };
    const Case cases[] = {{5, "ok"}, {6, "download error/data/x__1.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        // Both the patcher and its files go, so that the second case does not find x__1.bin
        // already in place.
        VeskPatcher::destroyInstance();
        engine::testing::TempFolder::removeTree(patchFolder());
        const std::vector<Content> set = {{"data/x__1.bin", patternBytes(5000, 9), ""}};
        publish(set);
        ASSERT_TRUE(m_server->setFault("/files/data/x__1.bin",
                                       "{\"status\": 500, \"times\": " + std::to_string(c.failures) + "}"));
        EXPECT_EQ(runPatch(), c.result);
        // Six in both cases, the first attempt and five retries. With five failures the sixth
        // request succeeds; with six it is the one that ends the run.
        EXPECT_EQ(requestCount("data/x__1.bin"), 6u);
        EXPECT_TRUE(m_log.contains("[VeskPatcher] retry download <file: data/x__1.bin, count: 5>"));
        EXPECT_EQ(m_log.contains("[VeskPatcher] retry count limit exceeded"), c.failures == 6);
        EXPECT_EQ(isPatched("data/x__1.bin"), c.failures == 5);
        // Without the reset the next case would also count the six requests of this one.
        ASSERT_TRUE(m_server->control(R"({"reset": true})"));
    }
}

TEST_F(PatchRunTest, ASuccessResetsTheRetryCount) {
    // Four quick failures and a success of one file, then five slow failures of another: nine in all,
    // never six without a success in between.
    const std::vector<Content> set = {{"a/one__1.bin", patternBytes(100, 1), ""},
                                      {"a/two__1.bin", patternBytes(100, 2), ""}};
    publish(set);
    ASSERT_TRUE(m_server->setFault("/files/a/one__1.bin", R"({"status": 500, "times": 4})"));
    // The delay puts these failures after the success of the other file. The count is shared by
    // all files, so without a reset the nine failures would pass the limit of five retries.
    ASSERT_TRUE(m_server->setFault("/files/a/two__1.bin", R"({"status": 500, "times": 5, "delay": 0.5})"));
    EXPECT_EQ(runPatch(), "ok");
    // Four failures and a success make five requests here, five failures and a success make six
    // below.
    EXPECT_EQ(requestCount("a/one__1.bin"), 5u);
    EXPECT_EQ(requestCount("a/two__1.bin"), 6u);
    EXPECT_TRUE(filesNotMatching(set).empty());
}

TEST_F(PatchRunTest, EachServerFaultIsRetriedUntilTheFileArrivesWhole) {
    struct Case {
        const char* fault;
        // True when the first response is unusable and a second request is needed; false when the
        // patcher gets the whole file from the first one, only later or from another address.
        bool retried;
    };
    const Case cases[] = {
        {R"({"drop_after": 1000, "times": 1})", true},
        {R"({"wrong_bytes": true, "times": 1})", true},
        {R"({"status": 500, "times": 1})", true},
        {R"({"status": 404, "times": 1})", true},
        {R"({"no_length": "chunked", "times": 1})", true},
        {R"({"no_length": "close", "times": 1})", true},
        {R"({"content_length": "99", "times": 1})", true},
        {R"({"redirect": "{server}/mirror/m/f__3.bin", "times": 1})", false},
        {R"({"rate": 400000, "times": 1})", false},
        {R"({"delay": 0.3, "times": 1})", false},
    };
    const std::string bytes = patternBytes(90000, 11);
    // The target of the redirect case. Requests to it have another path and do not count towards
    // m/f__3.bin, so a redirect that is followed counts as one request.
    serve("mirror/m/f__3.bin", bytes);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        VeskPatcher::destroyInstance();
        engine::testing::TempFolder::removeTree(patchFolder());
        const std::vector<Content> set = {{"m/f__3.bin", bytes, ""}, {"m/g__1.bin", patternBytes(3000, 12), ""}};
        // Each round has a list name of its own, list_1 to list_10, and so cannot meet a stored
        // list from an earlier round.
        publish(set, "list_" + std::to_string(++round));
        ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));
        // The fault hits only the first of the two files; the other one must arrive whatever
        // happens to its neighbour.
        ASSERT_TRUE(m_server->setFault("/files/m/f__3.bin", c.fault));
        EXPECT_EQ(runPatch(), "ok");
        EXPECT_TRUE(filesNotMatching(set).empty());
        EXPECT_EQ(requestCount("m/f__3.bin"), c.retried ? 2u : 1u);
        ASSERT_TRUE(m_server->clearFaults());
    }
}

TEST_F(PatchRunTest, AFileThatNeverArrivesEndsTheRunAndKeepsWhatWasCommitted) {
    const std::vector<Content> set = {
        {"a/first__1.bin", patternBytes(100, 1), ""},
        {"a/broken__2.bin", patternBytes(100, 2), ""},
    };
    publish(set);
    // Each failing attempt is answered late, so that the other file is surely in before the run gives up
    // (both are fetched at once, and six quick failures could otherwise outrun it on a busy machine).
    ASSERT_TRUE(m_server->setFault("/files/a/broken__2.bin", R"({"wrong_bytes": true, "delay": 0.1})"));
    EXPECT_EQ(runPatch(), "download error/a/broken__2.bin");
    EXPECT_TRUE(isPatched("a/first__1.bin"));
    EXPECT_FALSE(isPatched("a/broken__2.bin"));
    EXPECT_EQ(patcher()->GetDataVersion(), "");
    EXPECT_EQ(files()->fullPathForFilename("a/first.bin"), patchFolder() + "a/first__1.bin");

    // The resolver is still the locking one: with the lock held elsewhere a resolution waits.
    {
        std::unique_lock<std::mutex> lock(VeskPatcher::GetFilePatchedLock());
        std::future<std::string> resolution = resolveElsewhere("a/first.bin");
        EXPECT_EQ(resolution.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        lock.unlock();
        EXPECT_EQ(resolution.get(), patchFolder() + "a/first__1.bin");
    }
    // After a successful run it is the lock-free one.
    ASSERT_TRUE(m_server->clearFaults());
    EXPECT_EQ(runPatch(), "ok");
    {
        std::unique_lock<std::mutex> lock(VeskPatcher::GetFilePatchedLock());
        std::future<std::string> resolution = resolveElsewhere("a/first.bin");
        const bool done = resolution.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        lock.unlock();
        EXPECT_TRUE(done);
        EXPECT_EQ(resolution.get(), patchFolder() + "a/first__1.bin");
    }
}

TEST_F(PatchRunTest, TheCrcErrorCallbackLogsTheUrlAndBothCrcsInDecimal) {
    std::string bytes = patternBytes(1000, 21);
    const std::vector<Content> set = {{"c/crc__1.bin", bytes, ""}};
    publish(set);
    // The server alters the byte at offset 10, which is repeated below on the local copy to work
    // out the CRC the patcher must have seen.
    ASSERT_TRUE(m_server->setFault("/files/c/crc__1.bin", R"({"wrong_bytes": true, "wrong_offset": 10, "times": 1})"));
    EXPECT_EQ(runPatch(), "ok");
    const uint32_t expected = crcOf(bytes);
    // The set holds its own copy of the bytes, so changing this one does not touch what was
    // published.
    bytes[10] = static_cast<char>(bytes[10] ^ 0xff);
    // The CRC from the list comes first and the one of the received bytes second.
    const std::string line = "[VeskPatcher] CRC ERROR " + m_server->url("/files/c/crc__1.bin") + "," +
                             std::to_string(expected) + "," + std::to_string(crcOf(bytes));
    EXPECT_TRUE(m_log.contains(line)) << m_log.joined();
}

TEST_F(PatchRunTest, TheValidationMarkerRechecksEveryCurrentFile) {
    const std::vector<Content> set = smallSet();
    publish(set);
    ASSERT_EQ(runPatch(), "ok");
    // Damage one current file and keep another intact.
    writeFile(patchFolder() + set[1].name, "damaged");
    patcher()->InvalidatePatch();
    // The request to validate is a marker file in the writable folder, so it lasts until a later
    // run picks it up.
    ASSERT_TRUE(pathExists(m_writable + "invalid_patch"));
    ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));

    EXPECT_EQ(runPatch(), "ok");
    EXPECT_TRUE(m_log.contains("[VeskPatcher] PATCH INVALIDATED, delete list file: crc_list_7"));
    // Here the CRC of the bytes on disk comes first and the list's second, the reverse of the
    // download error line.
    EXPECT_TRUE(m_log.contains("[VeskPatcher] INVALID CRC " + std::to_string(crcOf("damaged")) + "l != " +
                               std::to_string(crcOf(set[1].bytes)) + "l, " + set[1].name));
    EXPECT_EQ(requestCount("crc_list_7"), 1u);
    EXPECT_EQ(requestCount(set[1].name), 1u);
    // The intact file is checked from disk and not fetched again; only the list and the damaged
    // file cost a request.
    EXPECT_EQ(requestCount(set[0].name), 0u);
    EXPECT_TRUE(filesNotMatching(set).empty());
    // The marker goes once the run has succeeded, otherwise each later run would validate
    // everything again.
    EXPECT_FALSE(pathExists(m_writable + "invalid_patch"));
}

TEST_F(PatchRunTest, ValidationQueuesACurrentPackagedFileWithACrc) {
    const std::string bytes = patternBytes(500, 31);
    usePackage({{"p/k__2.bin", bytes}});
    publish({{"p/k__2.bin", bytes, ""}});
    ASSERT_EQ(runPatch(), "ok");
    EXPECT_EQ(requestCount("p/k__2.bin"), 0u);
    patcher()->InvalidatePatch();
    EXPECT_EQ(runPatch(), "ok");
    // The package's copy has no twin in the patch folder, so it is fetched.
    EXPECT_EQ(requestCount("p/k__2.bin"), 1u);
    // Both copies have version 2; the one in the patch folder now wins over the packaged one.
    EXPECT_EQ(files()->fullPathForFilename("p/k.bin"), patchFolder() + "p/k__2.bin");
}

TEST_F(PatchRunTest, NamesThatWouldLeaveThePatchFolderAreRefusedAndNothingIsWrittenOutside) {
    const std::string good = patternBytes(100, 41);
    serve("files/ok__1.bin", good);
    const char* const kUnsafe[] = {
        "../escape__1.bin", "/abs__1.bin", "a/../../up__1.bin", "a\\b__1.bin", "..\\win__1.bin", "./../dot__1.bin",
    };
    std::string list = "ok__1.bin," + std::to_string(crcOf(good)) + "\n";
    for (const char* name : kUnsafe) list += std::string(name) + ",1\n";
    list += std::string("nul\0x__1.bin,1\n", 15);
    list += "notversioned.bin,1\n";
    publishList(list);
    // The first line that is not taken is the result; every other line is still looked at.
    EXPECT_EQ(runPatch(), "download error/list line 2: ../escape__1.bin,1");
    EXPECT_TRUE(isPatched("ok__1.bin"));
    for (const auto& request : m_server->requests()) {
        EXPECT_TRUE(request.path == "/files/ok__1.bin" || request.path == "/files/crc_list_7" ||
                    request.path.compare(0, 20, "/router/version.php?") == 0)
            << request.path;
    }
    EXPECT_FALSE(pathExists(m_writable + "escape__1.bin"));
    EXPECT_FALSE(pathExists(m_temp.path() + "/up__1.bin"));
    EXPECT_TRUE(m_log.contains("list line 2 not taken (unsafe name): ../escape__1.bin,1"));
    EXPECT_TRUE(m_log.contains("list line 8 not taken (unsafe name): nul\\x00x__1.bin,1"));
    EXPECT_TRUE(m_log.contains("list line 9 not taken (not a versioned name the store can resolve): notversioned.bin,1"));
}

TEST_F(PatchRunTest, EveryEntryCurrentQueuesNothingAndCleansOldLists) {
    const std::string bytes = patternBytes(200, 51);
    putPatched("d/cur__4.bin", bytes);
    for (const char* stale : {"crc_list_6", "list_5", "pvrlist_1", "pvrflist_2", "flist_3", "vesk.download.1"}) {
        putPatched(stale, "old");
    }
    putPatched("sub/list_keep__1.txt", "content in a sub-folder");
    putPatched("crcnot_a_list", "kept");
    publish({{"d/cur__4.bin", bytes, ""}});
    ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));

    EXPECT_EQ(runPatch(), "ok");
    EXPECT_EQ(patcher()->GetPatchProgress().progress, 1.0f);
    EXPECT_TRUE(m_log.contains("remain: 0"));
    EXPECT_EQ(requestCount("d/cur__4.bin"), 0u);
    for (const char* stale : {"crc_list_6", "list_5", "pvrlist_1", "pvrflist_2", "flist_3", "vesk.download.1"}) {
        EXPECT_FALSE(isPatched(stale)) << stale;
    }
    EXPECT_TRUE(isPatched("crc_list_7"));
    EXPECT_TRUE(isPatched("sub/list_keep__1.txt"));
    EXPECT_TRUE(isPatched("crcnot_a_list"));
    // The lock-free resolver is installed: a resolution does not wait for the lock.
    std::unique_lock<std::mutex> lock(VeskPatcher::GetFilePatchedLock());
    std::future<std::string> resolution = resolveElsewhere("d/cur.bin");
    const bool done = resolution.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    lock.unlock();
    EXPECT_TRUE(done);
    EXPECT_EQ(resolution.get(), patchFolder() + "d/cur__4.bin");
}

TEST_F(PatchRunTest, OutdatedPatchedVersionsAreRemovedOnlyAfterTheNewOneIsCommitted) {
    putPatched("img/a__3.pvr", "three");
    putPatched("img/b__3.pvr", "three");
    putPatched("img/b__5.pvr", "five");
    // The list decides which version is current, not the higher number: for img/b version 3 stays
    // and version 5 goes.
    const std::vector<Content> set = {
        {"img/a__5.pvr", patternBytes(100, 61), ""},
        {"img/b__3.pvr", "three", ""},  // an older version that is still in the patch folder
    };
    publish(set);
    EXPECT_EQ(runPatch(), "ok");
    EXPECT_FALSE(isPatched("img/a__3.pvr"));
    EXPECT_TRUE(isPatched("img/a__5.pvr"));
    EXPECT_TRUE(isPatched("img/b__3.pvr"));
    EXPECT_FALSE(isPatched("img/b__5.pvr"));
    // Version 3 was already there, so going back to an older version needs no download.
    EXPECT_EQ(requestCount("img/b__3.pvr"), 0u);
    EXPECT_EQ(files()->fullPathForFilename("img/b.png"), patchFolder() + "img/b__3.pvr");

    // A failed run leaves old versions alone.
    putPatched("img/c__1.pvr", "one");
    publish({{"img/c__2.pvr", patternBytes(10, 62), ""}, {"img/a__5.pvr", set[0].bytes, ""}}, "list_8");
    // The new version can never arrive, so the run ends before the clean-up and version 1 is still
    // there to be used.
    ASSERT_TRUE(m_server->setFault("/files/img/c__2.pvr", R"({"status": 500})"));
    EXPECT_EQ(runPatch(), "download error/img/c__2.pvr");
    EXPECT_TRUE(isPatched("img/c__1.pvr"));
}

TEST_F(PatchRunTest, ExcludedPrefixesAreNotDownloaded) {
    const std::vector<Content> set = {
        {"snd/z__1.ogg", patternBytes(100, 71), ""},
        {"img/y__1.pvr", patternBytes(100, 72), ""},
        {"snd2/x__1.ogg", patternBytes(100, 73), ""},
    };
    publish(set);
    // The prefix is compared with its slash, so "snd/" leaves out snd/z__1.ogg but not
    // snd2/x__1.ogg. A file left out this way does not keep the run from ending ok.
    EXPECT_EQ(runPatch({"snd/"}), "ok");
    EXPECT_FALSE(isPatched("snd/z__1.ogg"));
    EXPECT_TRUE(isPatched("img/y__1.pvr"));
    EXPECT_TRUE(isPatched("snd2/x__1.ogg"));
    EXPECT_EQ(requestCount("snd/z__1.ogg"), 0u);
}

// How long fn takes on the calling thread (the GL thread's wait, in these tests).
template <typename Fn>
std::chrono::milliseconds timed(Fn&& fn) {
    const auto started = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

// Polls until done() holds, at most `bound`; returns whether it held.
template <typename Done>
bool waitUntil(Done&& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The GL thread never waits longer than this for a patch run to stop.
constexpr std::chrono::milliseconds kGlThreadBound(500);

// A new Start (a script error, SwitchToPatchScene) while a run is under way stops that run and returns
// within the bound, whether the run is downloading a file or waiting for a router that never answers.
TEST_F(PatchRunTest, ANewStartStopsTheRunUnderWayWithinTheBound) {
    struct Case {
        const char* name;
        bool silentRouter;
    };
    const Case cases[] = {{"during a download", false}, {"while the router request hangs", true}};
    const std::vector<Content> set = {{"s/quick__1.bin", patternBytes(500, 80), ""},
                                      {"s/slow__1.bin", patternBytes(60000, 81), ""}};
    publish(set);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeskPatcher::destroyInstance();
        m_server->control(R"({"clear_requests": true})");
        testing::SilentListener silent;
        ASSERT_TRUE(silent.ok());
        if (c.silentRouter) testing_support::useRouterUrl(silent.url("/router/version.php"));
        // The first run's transfer takes 30 s; the second run's goes at full speed.
        ASSERT_TRUE(m_server->setFault("/files/s/slow__1.bin", R"({"rate": 2000, "times": 1})"));
        app::GameApplication::HandDownSettings();
        patcher()->Init({});
        ASSERT_TRUE(patcher()->Start());
        if (c.silentRouter) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else {
            ASSERT_TRUE(waitUntil([&] { return requestCount("s/slow__1.bin") == 1; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        bool started = false;
        EXPECT_LT(timed([&] { started = patcher()->Start(); }), kGlThreadBound);
        EXPECT_TRUE(started);
        if (c.silentRouter) {
            // The new run waits for the silent router in turn; the application's end stops it.
            bool stopped = false;
            EXPECT_LT(timed([&] { stopped = patcher()->StopPatchThread(); }), kGlThreadBound);
            EXPECT_TRUE(stopped);
            EXPECT_EQ(patcher()->GetPatchProgress().result, VeskPatcher::kResultCancelled);
            testing_support::useRouterUrl(m_server->routerUrl());
            continue;
        }
        patcher()->WaitForPatchThread();
        EXPECT_EQ(patcher()->GetPatchProgress().result, "ok");
        EXPECT_TRUE(filesNotMatching(set).empty());
        size_t routerRequests = 0;
        for (const auto& request : m_server->requests()) routerRequests += request.path.rfind("/router/", 0) == 0;
        EXPECT_EQ(routerRequests, 2u);
        EXPECT_EQ(requestCount("s/slow__1.bin"), 2u);
    }
}

// The end of the application stops the run with the same bound; a stopped run says so, leaves no part
// of a file under a content name, and does not wait for frames in lock-step.
TEST_F(PatchRunTest, StoppingARunEndsItWithinTheBound) {
    struct Case {
        const char* name;
        bool lockStep;  // and no frame ever drawn
    };
    const Case cases[] = {{"during a download", false}, {"in lock-step without frames", true}};
    const std::vector<Content> set = {{"s/quick__1.bin", patternBytes(500, 82), ""},
                                      {"s/slow__1.bin", patternBytes(60000, 83), ""}};
    publish(set);
    ASSERT_TRUE(m_server->setFault("/files/s/slow__1.bin", R"({"rate": 2000})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeskPatcher::destroyInstance();
        m_server->control(R"({"clear_requests": true})");
        app::GameApplication::HandDownSettings();
        patcher()->Init({});
        patcher()->SetLockStep(c.lockStep);
        ASSERT_TRUE(patcher()->Start());
        if (!c.lockStep) {
            ASSERT_TRUE(waitUntil([&] { return requestCount("s/slow__1.bin") == 1; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        bool stopped = false;
        EXPECT_LT(timed([&] { stopped = patcher()->StopPatchThread(); }), kGlThreadBound);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(patcher()->GetPatchProgress().result, VeskPatcher::kResultCancelled);
        EXPECT_FALSE(isPatched("s/slow__1.bin"));
        EXPECT_TRUE(filesNotMatching(set).empty());
        patcher()->SetLockStep(false);
    }
}

// A run that does not end within the bound (here held inside a step of its own, as a disk call could
// hold it) is handed to the next run's thread: Start returns at once, the script sees "running", and the
// store is rebuilt only once the old run has ended.
TEST_F(PatchRunTest, ARunThatDoesNotStopInTimeIsHandedToTheNextRun) {
    const std::vector<Content> set = {{"s/a__1.bin", patternBytes(500, 84), ""}};
    publish(set);
    app::GameApplication::HandDownSettings();
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    PatchRunSettings settings = patcher()->GetRunSettings();
    settings.refreshCrashReportInfo = [&] {
        if (calls++ != 0) return;
        reached.set_value();
        released.wait();
    };
    patcher()->SetRunSettings(settings);
    patcher()->Init({});
    ASSERT_TRUE(patcher()->Start());
    reached.get_future().wait();
    bool started = false;
    EXPECT_LT(timed([&] { started = patcher()->Start(); }), kGlThreadBound);
    EXPECT_TRUE(started);
    EXPECT_EQ(patcher()->GetPatchProgress().result, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The new run has not begun: its router request waits for the old run's end.
    EXPECT_EQ(m_server->requests().size(), 1u);
    release.set_value();
    patcher()->WaitForPatchThread();
    EXPECT_EQ(patcher()->GetPatchProgress().result, "ok");
    EXPECT_TRUE(filesNotMatching(set).empty());
    EXPECT_TRUE(isPatched("s/a__1.bin"));
    // Each run's router answer, and the data version of the run that succeeded.
    EXPECT_EQ(calls.load(), 3);
}

// Pending crashes whose server takes the post and never answers do not hold up the content: the run
// reaches "ok" while the uploads still wait, and a stop ends them; the crashes stay for the next run.
TEST_F(PatchRunTest, CrashUploadsToAServerThatNeverAnswersDoNotHoldUpThePatch) {
    const std::vector<Content> set = {{"s/a__1.bin", patternBytes(5000, 85), ""}};
    publish(set);
    ASSERT_TRUE(m_server->setFault("/router/minidump_ver2.php", R"({"delay": 60})"));
    const std::string dumps = m_writable + "dumps/";
    ASSERT_TRUE(engine::FileUtils::createDirectories(dumps));
    for (const char* name : {"a.dmp", "b.dmp", "c.dmp"}) {
        writeFile(dumps + name, "MDMP" + patternBytes(2000, 86));
        writeFile(dumps + name + ".luadump", "error: " + std::string(name));
    }
    app::GameApplication::HandDownSettings();
    patcher()->Init({});
    ASSERT_TRUE(patcher()->Start());
    std::chrono::milliseconds untilResult{0};
    untilResult = timed([&] { waitUntil([&] { return !patcher()->GetPatchProgress().result.empty(); }); });
    EXPECT_EQ(patcher()->GetPatchProgress().result, "ok");
    EXPECT_LT(untilResult, std::chrono::seconds(5)) << "the run waited for the crash uploads";
    EXPECT_TRUE(filesNotMatching(set).empty());
    EXPECT_EQ(m_server->requestsFor("/router/minidump_ver2.php").size(), 1u);
    bool stopped = false;
    EXPECT_LT(timed([&] { stopped = patcher()->StopPatchThread(); }), kGlThreadBound);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(pathExists(dumps + "a.dmp"));
    EXPECT_TRUE(pathExists(dumps + "c.dmp.luadump"));
}

TEST_F(PatchRunTest, AStartWithoutWritablePathStartsNoThread) {
    files()->setWritablePath("");
    patcher()->Init({});
    EXPECT_FALSE(patcher()->Start());
    // A result is set even though no thread runs, so a caller that polls for one does not wait
    // forever.
    EXPECT_EQ(patcher()->GetPatchProgress().result, "unknown patch error");
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(PatchRunTest, TheUserDecisionIsRecordedButNotConsulted) {
    publish(smallSet());
    patcher()->Init({});
    ASSERT_TRUE(patcher()->Start());
    EXPECT_EQ(patcher()->GetUserDecision(), 0);
    patcher()->CancelDownload();
    // Cancelling in the middle of a run only stores 2; the run goes on and still ends ok below.
    EXPECT_EQ(patcher()->GetUserDecision(), 2);
    patcher()->WaitForPatchThread();
    EXPECT_EQ(patcher()->GetPatchProgress().result, "ok");
    patcher()->AcceptDownload();
    EXPECT_EQ(patcher()->GetUserDecision(), 1);
    EXPECT_EQ(runPatch(), "ok");
    // The new run has put the decision back to 0, so an answer given earlier does not carry over.
    EXPECT_EQ(patcher()->GetUserDecision(), 0);
}

TEST_F(PatchRunTest, ARunOverHttpsWithATrustedCa) {
    testing::TestCertificates certs(m_temp.path(), "trusted");
    ASSERT_TRUE(certs.ok());
    testing::PatchServerOptions options;
    options.tls = &certs;
    startServer(options);
    trustCa(certs.caFile);
    testing_support::useRouterUrl(m_server->routerUrl());
    const std::vector<Content> set = smallSet();
    publish(set);
    EXPECT_EQ(runPatch(), "ok");
    EXPECT_TRUE(filesNotMatching(set).empty());
    for (const auto& request : m_server->requests()) EXPECT_TRUE(request.tls) << request.path;
}

// ---- list lines, names and what a run leaves behind, case by case ----

// Writes patch folder + rel, making its folders.
void putFile(const std::string& patchFolder, const std::string& rel, const std::string& bytes) {
    const std::string path = patchFolder + rel;
    ASSERT_TRUE(engine::FileUtils::createDirectories(path.substr(0, path.rfind('/'))));
    writeFile(path, bytes);
}

const char kGood[] = "good__1.txt";

// One run on a fresh patch folder: what is served, the list, what the patch folder holds before, and
// what the run must answer and leave. Every list begins with the line of kGood, a file that must be
// fetched whatever else the list holds.
struct RunCase {
    const char* why;
    std::vector<Content> served;  // below files/, besides kGood
    std::string lines;            // the list after kGood's line
    std::string result;
    std::vector<std::string> left;  // every file below the patch folder afterwards; "{list}" is the list file
    std::function<void(const std::string& patchFolder)> prepare = nullptr;  // after the folder is made
    std::string metaName = std::string();  // a request name whose metadata must then be meta
    std::string meta = std::string();
    bool rawList = false;            // listBytes is served as the list as it is (no CRC in the answer)
    std::string listBytes = std::string();
    bool runTwice = false;  // a second run must give the same and fetch no content
};

class PatchRunCaseTest : public PatchRunTest {
protected:
    static Content good() { return {kGood, "the good file", ""}; }
    static std::string lineOf(const Content& content) {
        return content.name + "," + std::to_string(crcOf(content.bytes)) + content.extra;
    }

    // Every file below the patch folder, sorted.
    std::vector<std::string> patchFiles() const {
        std::vector<std::string> names;
        GetFileList(patchFolder(), names, "", true);
        std::sort(names.begin(), names.end());
        return names;
    }

    void run(const RunCase& c, int round) {
        SCOPED_TRACE(c.why);
        VeskPatcher::destroyInstance();
        engine::testing::TempFolder::removeTree(patchFolder());
        ASSERT_TRUE(engine::FileUtils::createDirectories(patchFolder()));
        ASSERT_TRUE(m_server->control(R"({"reset": true})"));
        const std::string listName = "list_" + std::to_string(round);
        const std::string listFile = "crc_" + listName;
        serve("files/" + good().name, good().bytes);
        for (const Content& content : c.served) serve("files/" + content.name, content.bytes);
        if (c.rawList) {
            serve("files/" + listFile, c.listBytes);
            ASSERT_TRUE(m_server->setRouterAnswer("ok\n{server}/files/\n" + listName + "\ninfo\n"));
        } else {
            publishList(lineOf(good()) + "\n" + c.lines, listName);
        }
        // An earlier list, which only a successful run deletes.
        putFile(patchFolder(), "crc_list_0", "an earlier list");
        if (c.prepare) c.prepare(patchFolder());

        std::vector<std::string> left = c.left;
        for (std::string& name : left) {
            if (name == "{list}") name = listFile;
        }
        std::sort(left.begin(), left.end());
        for (int pass = 0; pass < (c.runTwice ? 2 : 1); ++pass) {
            SCOPED_TRACE(pass == 0 ? "first run" : "second run");
            ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));
            EXPECT_EQ(runPatch(), c.result);
            EXPECT_EQ(patchFiles(), left);
            EXPECT_EQ(patcher()->GetDataVersion(), c.result == "ok" ? std::to_string(round) : "");
            if (!c.metaName.empty()) {
                const char* meta = patcher()->GetMetadata(c.metaName);
                EXPECT_EQ(meta ? std::string(meta) : "(none)", c.meta);
            }
            if (pass == 1) {
                for (const auto& request : m_server->requests()) {
                    EXPECT_EQ(request.path.compare(0, 20, "/router/version.php?"), 0) << request.path;
                }
            }
        }
        // Nothing is ever written beside the patch folder.
        std::vector<std::string> beside = engine::testing::TempFolder::listFolder(m_writable);
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"files", "patch", "veskfriends"}));
    }
};

TEST_F(PatchRunCaseTest, EachListLineIsTakenOrNamedInTheResult) {
    const Content dragon = {"m/dragon__2.txt", "d", ",dragon"};
    const Content zebra = {"m/zebra__2.txt", "z", ",zebra,x"};
    const Content spaced = {"n/a b__2.txt", "spaced", ""};
    const Content hashed = {"n/a#b__2.txt", "hashed", ""};
    const Content encoded = {"n/100%/\xc3\xbc?x__2.txt", "encoded", ""};
    const Content banner = {"script/banner__3.lua", "print('banner')", ""};
    const std::string longLine = "x/long__1.txt,1," + std::string(600, 'm');
    // A run that fails keeps the earlier list: no clean-up.
    const std::vector<std::string> failed = {"{list}", "crc_list_0", kGood};
    const std::vector<RunCase> cases = {
        // The grammar as written: these are lines like any other.
        {"metadata beginning with d", {dragon}, lineOf(dragon) + "\n", "ok", {"{list}", kGood, dragon.name}, nullptr,
         "m/dragon.txt", "dragon"},
        {"metadata beginning with z", {zebra}, lineOf(zebra) + "\n", "ok", {"{list}", kGood, zebra.name}, nullptr,
         "m/zebra.txt", "zebra,x"},
        {"an empty crc reads as 0", {{"e/x__2.txt", "unchecked", ""}}, "e/x__2.txt,,meta\n", "ok",
         {"{list}", kGood, "e/x__2.txt"}, nullptr, "e/x.txt", "meta"},
        {"a bare name has crc 0", {{"e/bare__2", "bare", ""}}, "e/bare__2\n", "ok", {"{list}", kGood, "e/bare__2"}},
        {"a space in the name", {spaced}, lineOf(spaced) + "\n", "ok", {"{list}", kGood, spaced.name}},
        {"a # in the name", {hashed}, lineOf(hashed) + "\n", "ok", {"{list}", kGood, hashed.name}},
        {"% ? and UTF-8 in the name", {encoded}, lineOf(encoded) + "\n", "ok", {"{list}", kGood, encoded.name}},
        // Lines that cannot be taken: the good line is fetched, the run fails naming the line.
        {"a leading zero in the version", {}, "v/name__03.txt,1\n", "download error/list line 2: v/name__03.txt,1",
         failed},
        {"version 0", {}, "v/name__0.txt,1\n", "download error/list line 2: v/name__0.txt,1", failed},
        {"a version beyond 31 bits", {}, "v/name__2147483648.txt,1\n",
         "download error/list line 2: v/name__2147483648.txt,1", failed},
        {"no version", {}, "v/name.txt,1\n", "download error/list line 2: v/name.txt,1", failed},
        {"..", {}, "../up__1.txt,1\n", "download error/list line 2: ../up__1.txt,1", failed},
        {"absolute", {}, "/abs__1.txt,1\n", "download error/list line 2: /abs__1.txt,1", failed},
        {"a . component", {banner}, "./" + lineOf(banner) + "\n", "download error/list line 2: ./" + lineOf(banner),
         failed},
        {"an empty component", {banner}, "script//banner__3.lua,1\n",
         "download error/list line 2: script//banner__3.lua,1", failed},
        {"a trailing /", {}, "script/banner__3/,1\n", "download error/list line 2: script/banner__3/,1", failed},
        {"a CR in the name", {}, "a\rb__2.txt,1\n", "download error/list line 2: a\\x0db__2.txt,1", failed},
        {"a CRLF line", {banner}, lineOf(banner) + "\r\n", "download error/list line 2: " + lineOf(banner) + "\\x0d",
         failed},
        {"control bytes elsewhere in the line are shown escaped", {}, "v/name__03.txt,1,a\x01\x7f" "b\n",
         "download error/list line 2: v/name__03.txt,1,a\\x01\\x7fb", failed},
        {"a crc that is not a number", {}, "c/x__1.txt,12x\n", "download error/list line 2: c/x__1.txt,12x", failed},
        {"a crc beyond 32 bits", {}, "c/x__1.txt,4294967296\n", "download error/list line 2: c/x__1.txt,4294967296",
         failed},
        {"a size beyond the cap", {}, "c/x__1.txt,1,z268435457\n",
         "download error/list line 2: c/x__1.txt,1,z268435457", failed},
        {"a line over the limit", {}, longLine + "\n", "download error/list line 2: " + longLine.substr(0, 511), failed},
        {"the first line not taken is named, and later good lines are fetched", {spaced},
         "\n/abs__1.txt,1\nv/name__03.txt,1\n" + lineOf(spaced) + "\n", "download error/list line 3: /abs__1.txt,1",
         {"{list}", "crc_list_0", kGood, spaced.name}},
    };
    int round = 0;
    for (const RunCase& c : cases) run(c, ++round);
}

TEST_F(PatchRunCaseTest, FaultsInTheListOrThePatchFolderAreNamedAndOnlyOldListsAndRunFilesAreCleanedUp) {
    const Content target = {"d/x__2.txt", "target", ""};
    const std::string goodLine = lineOf(good()) + "\n";
    const std::string gz = engine::testing::gzipCompress(goodLine);
    std::string badTrailer = gz;
    badTrailer[gz.size() - 6] ^= 0x55;
    const std::string published = "published content";
    const std::vector<RunCase> cases = {
        {"a folder where the file goes", {target}, lineOf(target) + "\n",
         "download error/list line 2: " + lineOf(target), {"{list}", "crc_list_0", kGood, "d/x__2.txt/inside"},
         [](const std::string& folder) { putFile(folder, "d/x__2.txt/inside", "a folder's file"); }},
        {"a file where its folder goes", {target}, lineOf(target) + "\n",
         "download error/list line 2: " + lineOf(target), {"{list}", "crc_list_0", kGood, "d"},
         [](const std::string& folder) { putFile(folder, "d", "a file, not a folder"); }},
        {"an empty file", {{"a/e__2.txt", "", ""}}, "a/e__2.txt,0\n", "ok", {"{list}", kGood, "a/e__2.txt"}},
        {"crc 0 is not compared in validation mode", {{"v/k__2.txt", "served", ""}}, "v/k__2.txt\n", "ok",
         {"{list}", kGood, "v/k__2.txt"},
         [](const std::string& folder) {
             putFile(folder, "v/k__2.txt", "the copy in place");
             VeskPatcher::GetInstance()->InvalidatePatch();
         }},
        // A damaged list is deleted, so that the next run fetches it again.
        {"a list that is not gzip", {}, "", "download error/list", {"crc_list_0"}, nullptr, "", "", true, goodLine},
        {"an empty list file", {}, "", "download error/list", {"crc_list_0"}, nullptr, "", "", true, ""},
        {"a list cut short", {}, "", "download error/list", {"crc_list_0"}, nullptr, "", "", true,
         gz.substr(0, gz.size() - 8)},
        {"a list with a bad CRC-32", {}, "", "download error/list", {"crc_list_0"}, nullptr, "", "", true, badTrailer},
        {"only old lists and run files are cleaned up",
         {{"list_bg__2.png", published, ""}, {"crc_table__1.txt", published, ""}},
         "list_bg__2.png," + std::to_string(crcOf(published)) + "\ncrc_table__1.txt," +
             std::to_string(crcOf(published)) + "\n",
         "ok",
         {"{list}", kGood, "list_bg__2.png", "crc_table__1.txt", "list_x__4.txt", "vesk.download.3",
          "vesk.download.2.17", "vesk.download.0x", "vesk.download.1.x", "sub/list_1", "sub/vesk.download.0", "crcnot_a_list"},
         [](const std::string& folder) {
             for (const char* name : {"list_5", "pvrlist_1", "pvrflist_2", "flist_3", "crc_list_6", "list_bg__1.png",
                                      "vesk.download.0", "vesk.download.1", "vesk.download.2",
                                      // Kept: content the store records, other names, and sub-folders.
                                      "list_x__4.txt", "vesk.download.3", "vesk.download.2.17", "vesk.download.0x", "vesk.download.1.x",
                                      "sub/list_1", "sub/vesk.download.0", "crcnot_a_list"}) {
                 putFile(folder, name, "left over");
             }
         },
         "", "", false, "", true},
    };
    int round = 100;
    for (const RunCase& c : cases) run(c, ++round);
}

}  // namespace
}  // namespace patcher
