// Tests of CURLDownloader and PatchDownloader against the test patch server: modes, completion, faults, slots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "patcher/curl_downloader.h"
#include "patcher/http_test_support.h"
#include "patcher/patch_downloader.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace testing {
namespace {

using engine::testing::patternBytes;
using engine::testing::readFile;

// Any stat failure reads as absent, so a path below a missing folder gives false just as a missing
// file does. Symbolic links are followed.
bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Each test below starts with m_server already running; a test then puts its bodies in place with
// serve and bends single paths with setFault before it creates the transfer.
class HttpDownloaderTest : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        startServer();
    }
};

// Init with a URL alone selects buffer mode: no file is named and no CRC is expected. The CRC of
// the 25 bytes is still computed and can be read afterwards, and the text comes back with its
// newlines untouched.
TEST_F(HttpDownloaderTest, BufferModeHoldsTheBodyAndCompletes) {
    const std::string body = "ok\nhttp://x/\nlist_1\ninfo\n";
    serve("answer.txt", body);
    CURLDownloader downloader(CURLDownloader::kSmallBufferSize);
    ASSERT_TRUE(downloader.Init(m_server->url("/answer.txt")));
    ASSERT_TRUE(downloader.Download());
    EXPECT_EQ(200, downloader.GetStatusCode());
    EXPECT_EQ(static_cast<int64_t>(body.size()), downloader.GetContentSize());
    EXPECT_EQ(body, downloader.GetStringFromBuffer());
    EXPECT_EQ(crcOf(body), downloader.GetCrc());
    EXPECT_TRUE(downloader.IsCompleted());
}

// A body larger than the write-behind buffer passes through several flushes and must reach the file
// whole and in order, whatever the buffer size (0 makes every chunk grow the buffer).
TEST_F(HttpDownloaderTest, LargeBodyReachesTheFileInOrderAcrossFlushes) {
    const std::string body = patternBytes(300 * 1024, 7);
    serve("big.bin", body);
    for (const int capacity : {CURLDownloader::kPatchBufferSize, CURLDownloader::kSmallBufferSize, 1000, 0}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        // A file for each capacity, so that the bytes compared below cannot be left over from an
        // earlier round.
        const std::string path = m_out + "big." + std::to_string(capacity);
        CURLDownloader downloader(capacity);
        ASSERT_TRUE(downloader.Init(m_server->url("/big.bin"), path, crcOf(body)));
        ASSERT_TRUE(downloader.Download());
        EXPECT_TRUE(downloader.IsCompleted());
        EXPECT_EQ(body.size(), downloader.GetReceived());
        // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both
        // 307200-byte bodies on a mismatch.
        EXPECT_TRUE(readFile(path) == body) << "the file differs from the body";
    }
    // The same body without a file: nothing can be flushed away here, so the buffer has to grow
    // past its starting capacity and keep it all.
    CURLDownloader memory(CURLDownloader::kSmallBufferSize);
    ASSERT_TRUE(memory.Init(m_server->url("/big.bin")));
    ASSERT_TRUE(memory.Download());
    EXPECT_TRUE(memory.GetStringFromBuffer() == body);
}

// A CRC mismatch does not fail the transfer: Download still returns true and IsCompleted carries
// the verdict. A report goes out when a callback was given; without one the mismatch is silent but
// just as incomplete.
TEST_F(HttpDownloaderTest, CrcMismatchIsIncompleteAndReportsBothNumbers) {
    const std::string body = patternBytes(5000, 3);
    serve("files/a__2.bin", body);
    const std::string url = m_server->url("/files/a__2.bin");
    struct Case {
        uint32_t expected;
        bool withCallback;
        bool complete;
    };
    // Flipping the lowest bit with ^ 1u gives a number that is sure to differ from the true CRC,
    // whatever the body's CRC happens to be.
    const Case cases[] = {
        {crcOf(body), true, true},
        {crcOf(body) ^ 1u, true, false},
        {crcOf(body) ^ 1u, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("expected " + std::to_string(c.expected));
        // Declared before the downloader, so the vector that the callback captures by reference
        // outlives the object holding the callback.
        std::vector<std::pair<std::string, std::string>> reports;
        CURLDownloader downloader(CURLDownloader::kPatchBufferSize);
        if (c.withCallback) {
            ASSERT_TRUE(downloader.Init(url, m_out + "a", c.expected,
                                        [&](const std::string& kind, const std::string& detail) {
                                            reports.emplace_back(kind, detail);
                                        }));
        } else {
            ASSERT_TRUE(downloader.Init(url, m_out + "a", c.expected));
        }
        ASSERT_TRUE(downloader.Download());
        EXPECT_EQ(c.complete, downloader.IsCompleted());
        if (c.complete || !c.withCallback) {
            EXPECT_TRUE(reports.empty());
        } else {
            // Exactly one report after one Download and one IsCompleted; a mismatch reported from
            // both would show up here as two.
            ASSERT_EQ(1u, reports.size());
            EXPECT_EQ("CRC ERROR", reports[0].first);
            // The detail is the URL, the expected CRC and the received CRC, joined by commas, both
            // numbers in unsigned decimal.
            EXPECT_EQ(url + "," + std::to_string(c.expected) + "," + std::to_string(crcOf(body)), reports[0].second);
        }
    }
}

// Every fault kind of the server, in file mode with the CRC of the true bytes.
TEST_F(HttpDownloaderTest, ServerFaultsMakeTheTransferIncomplete) {
    const std::string body = patternBytes(40000, 11);
    serve("files/f.bin", body);
    // transferOk is what Download returns and result is curl's own code; complete is the stricter
    // verdict of IsCompleted. The two verdicts part where curl is content but the file is not
    // usable, as with a status 500.
    struct Case {
        const char* name;
        const char* fault;
        bool transferOk;
        CURLcode result;
        long status;
        bool complete;
    };
    // A drop after 1000 of 40000 bytes breaks the announced length, hence CURLE_PARTIAL_FILE.
    // Error statuses are successful transfers to curl. Without a length even the right bytes with
    // the right CRC do not count as complete. An announced length of 100 makes curl stop after 100
    // bytes without an error, so completion has to fail on the content. The length of 10^15 fits
    // in 64 bits and is refused for its size, while the one after it cannot be represented at all;
    // both end in the same code.
    const Case cases[] = {
        {"none", "{}", true, CURLE_OK, 200, true},
        {"dropped after 1000 bytes", R"({"drop_after": 1000})", false, CURLE_PARTIAL_FILE, 200, false},
        {"dropped before the body", R"({"drop_after": 0})", false, CURLE_PARTIAL_FILE, 200, false},
        {"status 500", R"({"status": 500})", true, CURLE_OK, 500, false},
        {"status 404", R"({"status": 404})", true, CURLE_OK, 404, false},
        {"chunked, no length", R"({"no_length": "chunked"})", true, CURLE_OK, 200, false},
        {"close-delimited, no length", R"({"no_length": "close"})", true, CURLE_OK, 200, false},
        {"a flipped byte", R"({"wrong_bytes": true})", true, CURLE_OK, 200, false},
        {"a short length", R"({"content_length": "100"})", true, CURLE_OK, 200, false},
        {"a huge length", R"({"content_length": "1000000000000000"})", false, CURLE_FILESIZE_EXCEEDED, 200, false},
        {"a length beyond 64 bits", R"({"content_length": "99999999999999999999999"})", false,
         CURLE_FILESIZE_EXCEEDED, 200, false},
        {"a negative length", R"({"content_length": "-5"})", false, CURLE_WEIRD_SERVER_REPLY, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_server->setFault("/files/f.bin", c.fault));
        CURLDownloader downloader(CURLDownloader::kPatchBufferSize);
        // The cases share one output path, so each Init has to take over a file that the case
        // before it left behind.
        ASSERT_TRUE(downloader.Init(m_server->url("/files/f.bin"), m_out + "f", crcOf(body)));
        EXPECT_EQ(c.transferOk, downloader.Download());
        EXPECT_EQ(c.result, downloader.GetResult()) << curl_easy_strerror(downloader.GetResult());
        // The status is compared for transfers that ended well; the 200 in the rows of failed ones
        // is not checked.
        if (c.transferOk) {
            EXPECT_EQ(c.status, downloader.GetStatusCode());
        }
        EXPECT_EQ(c.complete, downloader.IsCompleted());
    }
}

// An empty body is whole when its length of 0 was announced; without a length it never is.
TEST_F(HttpDownloaderTest, AnEmptyBodyWithAnAnnouncedLengthOfZeroCompletes) {
    serve("files/empty.bin", "");
    // An expected CRC of 0 matches the empty body in the first case, while 77 fails with the same
    // response, so the CRC is still checked when no byte arrives.
    const struct {
        const char* name;
        const char* fault;
        uint32_t crc;
        bool complete;
    } cases[] = {
        {"Content-Length: 0", "{}", 0, true},
        {"Content-Length: 0, another CRC expected", "{}", 77, false},
        {"chunked, no length", R"({"no_length": "chunked"})", 0, false},
        {"close-delimited, no length", R"({"no_length": "close"})", 0, false},
        {"status 404", R"({"status": 404})", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_server->setFault("/files/empty.bin", c.fault));
        CURLDownloader downloader(CURLDownloader::kPatchBufferSize);
        ASSERT_TRUE(downloader.Init(m_server->url("/files/empty.bin"), m_out + "empty", c.crc));
        // All five transfers succeed for curl, the 404 included; the difference shows in
        // IsCompleted alone.
        EXPECT_TRUE(downloader.Download());
        EXPECT_EQ(downloader.IsCompleted(), c.complete);
    }
}

// Wrong bytes still arrive whole: only a CRC check tells them apart.
TEST_F(HttpDownloaderTest, WrongBytesArriveAndOnlyTheCrcCatchesThem) {
    const std::string body = patternBytes(10000, 5);
    serve("w.bin", body);
    // The fault changes the byte at offset 1234 and leaves the length alone, so status and size
    // both look right.
    ASSERT_TRUE(m_server->setFault("/w.bin", R"({"wrong_bytes": true, "wrong_offset": 1234})"));
    CURLDownloader downloader(CURLDownloader::kPatchBufferSize);
    // No CRC is passed, which is why IsCompleted accepts the damaged body below.
    ASSERT_TRUE(downloader.Init(m_server->url("/w.bin"), m_out + "w"));
    ASSERT_TRUE(downloader.Download());
    EXPECT_TRUE(downloader.IsCompleted());
    const std::string received = readFile(m_out + "w");
    // An ASSERT, because the next check indexes byte 1234 and needs the full length to be there.
    ASSERT_EQ(body.size(), received.size());
    EXPECT_NE(body[1234], received[1234]);
    EXPECT_EQ(body.substr(0, 1234), received.substr(0, 1234));
    EXPECT_NE(crcOf(body), downloader.GetCrc());
}

// No total time limit: a transfer that keeps moving takes as long as it needs, one that stalls ends
// within the low-speed window. The window is lowered to 1 s here; the slow transfer lasts about 3 s,
// longer than the former 60 s total limit would be scaled to the same 1 s window (3 s against 20 s).
TEST_F(HttpDownloaderTest, TheLowSpeedLimitEndsStalledTransfersAndLetsSlowOnesFinish) {
    struct Case {
        const char* name;
        const char* fault;
        bool completes;
    };
    // The 30000-byte body at 10000 bytes a second takes about 3 s and stays ten times above the
    // limit. With a 30 s delay nothing arrives during the window, and 200 bytes a second is a
    // fifth of the limit, so moving a little does not save a transfer.
    const Case cases[] = {
        {"slow but moving", R"({"rate": 10000})", true},
        {"no answer at all", R"({"delay": 30})", false},
        {"a trickle below the limit", R"({"rate": 200})", false},
    };
    const std::string body = patternBytes(30000, 1);
    serve("slow.bin", body);
    // 1000 bytes a second, measured over 1 s. It is set before the first downloader is created, so
    // all three cases run under it.
    setLowSpeedLimit(1000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_server->setFault("/slow.bin", c.fault));
        CURLDownloader downloader(1000);
        ASSERT_TRUE(downloader.Init(m_server->url("/slow.bin"), m_out + "slow", crcOf(body)));
        const auto started = std::chrono::steady_clock::now();
        const bool downloaded = downloader.Download();
        const auto took = std::chrono::steady_clock::now() - started;
        // Both verdicts are joined, since a slow transfer has to end well and also pass its length
        // and CRC checks.
        EXPECT_EQ(downloaded && downloader.IsCompleted(), c.completes) << curl_easy_strerror(downloader.GetResult());
        if (c.completes) {
            EXPECT_TRUE(readFile(m_out + "slow") == body);
            // The expected 3 s less half a second of slack. Without this bound the case would also
            // pass if the server had ignored the rate and sent the body at once.
            EXPECT_GT(took, std::chrono::milliseconds(2500)) << "the transfer was not as slow as meant";
        } else {
            // The code tells the low-speed limit from other failures, such as a refused
            // connection, that would also end quickly.
            EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, downloader.GetResult());
            // The 1 s window, plus a loaded machine's slack; far below the server's 30 s delay.
            EXPECT_LT(took, std::chrono::seconds(8));
        }
    }
}

// A stop from another thread ends a transfer that waits for an answer within milliseconds.
TEST_F(HttpDownloaderTest, AStopEndsADownloadThatWaits) {
    serve("late.bin", "late");
    // The delay is far longer than the test should last, so Download can return early only if
    // something ends it.
    ASSERT_TRUE(m_server->setFault("/late.bin", R"({"delay": 30})"));
    // The downloader gets this object's address, so it is declared first and destroyed last.
    TransferStop stop;
    CURLDownloader downloader(0);
    downloader.SetStop(&stop);
    ASSERT_TRUE(downloader.Init(m_server->url("/late.bin")));
    // Written by the stopper thread and read here after join, which orders the two accesses
    // without a lock.
    std::chrono::steady_clock::time_point stopped;
    // The stopper first waits until the server has seen the request, so the stop cannot come
    // before the transfer has begun.
    std::thread stopper([&] {
        while (m_server->requestsFor("/late.bin").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Gives the transfer time to settle into waiting for the answer, the state this test is
        // about.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopped = std::chrono::steady_clock::now();
        stop.request();
    });
    // An EXPECT and not an ASSERT: returning from the test before join would destroy a joinable
    // std::thread, which ends the whole process.
    EXPECT_FALSE(downloader.Download());
    // Taken before join, so that the time the other thread needs to finish is not counted as
    // reaction time.
    const auto noticed = std::chrono::steady_clock::now();
    stopper.join();
    // Shows that the stop ended the transfer, not a timeout or a lost connection.
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, downloader.GetResult());
    // Typically well under a millisecond; the bound leaves room for a loaded machine.
    EXPECT_LT(noticed - stopped, std::chrono::milliseconds(250));
}

// Redirects are followed up to the limit; the final response alone decides completion and fills the file.
TEST_F(HttpDownloaderTest, RedirectsAreFollowedUpToTheLimit) {
    const std::string body = patternBytes(3000, 9);
    serve("files/target.bin", body);
    // A chain from /hop1 through /hop6 to the file. Starting at /hop2 passes hops 2, 3, 4, 5 and
    // 6, which is five redirects; starting at /hop1 makes six, one over the limit.
    for (int hop = 1; hop <= 6; ++hop) {
        const std::string next = hop == 6 ? "/files/target.bin" : "/hop" + std::to_string(hop + 1);
        ASSERT_TRUE(m_server->setFault("/hop" + std::to_string(hop), "{\"redirect\": \"{server}" + next + "\"}"));
    }
    // Nothing is served under the target, so the chain ends in an error response: a good transfer
    // for curl, but not a complete file. This redirect names a bare path, where the hops use a
    // full URL.
    ASSERT_TRUE(m_server->setFault("/to-missing", R"({"redirect": "/files/missing.bin"})"));
    struct Case {
        const char* start;
        bool transferOk;
        bool complete;
    };
    const Case cases[] = {
        {"/hop2", true, true},   // five redirects
        {"/hop1", false, false},  // six
        {"/to-missing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        CURLDownloader downloader(CURLDownloader::kPatchBufferSize);
        ASSERT_TRUE(downloader.Init(m_server->url(c.start), m_out + "r", crcOf(body)));
        EXPECT_EQ(c.transferOk, downloader.Download()) << curl_easy_strerror(downloader.GetResult());
        EXPECT_EQ(c.complete, downloader.IsCompleted());
        if (c.complete) {
            EXPECT_TRUE(readFile(m_out + "r") == body);
            // The count covers the final body alone; bytes from the redirect responses on the way
            // must not be added.
            EXPECT_EQ(body.size(), downloader.GetReceived());
        }
    }
}

// A reused downloader (as a patch slot is) restarts its count and its CRC on every Init.
TEST_F(HttpDownloaderTest, ReuseRestartsCountAndCrc) {
    // The bodies differ in size and content. A count carried over would give 10000 instead of 3000
    // after the second transfer, and a CRC carried over would make that transfer incomplete.
    const std::string first = patternBytes(7000, 1);
    const std::string second = patternBytes(3000, 2);
    serve("1.bin", first);
    serve("2.bin", second);
    CURLDownloader downloader(CURLDownloader::kPatchBufferSize);
    ASSERT_TRUE(downloader.Init(m_server->url("/1.bin"), m_out + "1", crcOf(first)));
    ASSERT_TRUE(downloader.Download());
    ASSERT_TRUE(downloader.IsCompleted());
    ASSERT_TRUE(downloader.Init(m_server->url("/2.bin"), m_out + "2", crcOf(second)));
    ASSERT_TRUE(downloader.Download());
    EXPECT_TRUE(downloader.IsCompleted());
    EXPECT_EQ(second.size(), downloader.GetReceived());
    // Buffer mode after file mode: no CRC is asked for and the body lands in memory.
    ASSERT_TRUE(downloader.Init(m_server->url("/1.bin")));
    ASSERT_TRUE(downloader.Download());
    EXPECT_TRUE(downloader.IsCompleted());
    EXPECT_TRUE(downloader.GetStringFromBuffer() == first);
    // The buffer-mode transfer must leave the earlier file alone: a path remembered from the
    // second Init would overwrite it with the first body.
    EXPECT_TRUE(readFile(m_out + "2") == second);
}

// /dev/full takes the open and refuses every write: the failure must show in Close and IsCompleted,
// whether it happens at a flush during the transfer or at the final flush.
TEST_F(HttpDownloaderTest, FailedWritesAreNeverComplete) {
    const std::string small = patternBytes(2000, 4);
    const std::string large = patternBytes(100000, 4);
    serve("small.bin", small);
    serve("large.bin", large);
    struct Case {
        const char* path;
        uint32_t crc;
        bool transferOk;
    };
    // The 2000 bytes fit in the 32768-byte buffer, so the write is first tried at the final flush,
    // after curl has finished successfully. The 100000 bytes overflow it during the transfer, and
    // the failed flush makes Download itself return false.
    const Case cases[] = {{"/small.bin", crcOf(small), true}, {"/large.bin", crcOf(large), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CURLDownloader downloader(32768);
        ASSERT_TRUE(downloader.Init(m_server->url(c.path), "/dev/full", c.crc));
        EXPECT_EQ(c.transferOk, downloader.Download());
        // Holds even for the small file, whose status, length and CRC are all as expected; the
        // failed write alone must decide.
        EXPECT_FALSE(downloader.IsCompleted());
    }
    CURLDownloader downloader(32768);
    ASSERT_TRUE(downloader.Init(m_server->url("/small.bin"), "/dev/full"));
    // The handle is run directly instead of through Download, so that the result of Close can be
    // seen by itself. The transfer succeeds because its 2000 bytes are still in the buffer.
    ASSERT_TRUE(curl_easy_perform(downloader.GetHandle()) == CURLE_OK);
    EXPECT_FALSE(downloader.Close());
    EXPECT_TRUE(downloader.Close()) << "a second Close has nothing left to do";
    // The second Close returned true, but that must not wipe out the failure of the first.
    EXPECT_FALSE(downloader.IsCompleted());
}

// Missing parent folders are not created by Init; it returns false instead. Close afterwards
// returns true, as no file was opened that could fail to be written.
TEST_F(HttpDownloaderTest, InitReportsAFileThatCannotBeOpened) {
    serve("a.bin", "abc");
    CURLDownloader downloader(0);
    EXPECT_FALSE(downloader.Init(m_server->url("/a.bin"), m_out + "no/such/folder/a"));
    EXPECT_TRUE(downloader.Close());
}

// Adds nothing to the fixture; it gives the slot tests a suite name of their own.
class PatchSlotTest : public HttpDownloaderTest {};

// A slot downloads into a temporary file named after its index and moves it to the real name in
// Finish. The index keeps slots that share a folder from writing to the same file.
TEST_F(PatchSlotTest, SlotsWriteTheirOwnTemporaryFile) {
    for (const int index : {0, 1, 2}) {
        PatchDownloader slot;
        slot.InitTemp(m_out, index);
        EXPECT_EQ(m_out + "vesk.download." + std::to_string(index), slot.GetTempPath());
    }
    const std::string body = patternBytes(1000, 1);
    serve("patch/img/a__4.png", body);
    // The slot does not create folders, so the target's subfolder has to exist before Finish
    // renames into it.
    ASSERT_TRUE(engine::FileUtils::createDirectories(m_out + "img"));
    PatchDownloader slot;
    slot.InitTemp(m_out, 2);
    // The name serves twice: appended to the base URL it makes the request, and below the folder
    // given to InitTemp it makes the target path.
    ASSERT_TRUE(slot.Start(m_server->url("/patch/"), "img/a__4.png", crcOf(body)));
    EXPECT_TRUE(slot.IsBusy());
    EXPECT_EQ("img/a__4.png", slot.GetName());
    // Start only prepares the transfer; whoever owns the slot runs the handle, here alone and in
    // the last test through a multi handle.
    ASSERT_EQ(CURLE_OK, curl_easy_perform(slot.GetHandle()));
    // Until Finish the body exists under the temporary name, so a half-done download never appears
    // under the real one.
    EXPECT_TRUE(exists(m_out + "vesk.download.2"));
    EXPECT_TRUE(slot.Finish());
    EXPECT_FALSE(slot.IsBusy());
    EXPECT_FALSE(exists(m_out + "vesk.download.2"));
    EXPECT_TRUE(readFile(m_out + "img/a__4.png") == body);
    const std::vector<RecordedRequest> seen = m_server->requestsFor("/patch/img/a__4.png");
    // One request and no more: the slot neither probes the file first nor fetches it twice.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("keep-alive", seen[0].header("Connection"));
}

// Whatever makes a download incomplete, the file already at the target must survive it unchanged.
TEST_F(PatchSlotTest, AnIncompleteSlotCommitsNothing) {
    const std::string body = patternBytes(1000, 1);
    serve("x__1.bin", body);
    engine::testing::writeFile(m_out + "x__1.bin", "old");
    struct Case {
        const char* fault;
        uint32_t crc;
    };
    // Four separate reasons to refuse: a CRC off by one, an error status, a connection dropped
    // after 10 of 1000 bytes, and a body without an announced length although its CRC is right.
    const Case cases[] = {{"{}", crcOf(body) + 1}, {R"({"status": 500})", crcOf(body)},
                          {R"({"drop_after": 10})", crcOf(body)}, {R"({"no_length": "chunked"})", crcOf(body)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(m_server->setFault("/x__1.bin", c.fault));
        PatchDownloader slot;
        slot.InitTemp(m_out, 0);
        ASSERT_TRUE(slot.Start(m_server->url("/"), "x__1.bin", c.crc));
        // The result is ignored on purpose, since it differs between the cases: the dropped
        // connection is an error for curl and the others are not. Finish has to refuse them all.
        curl_easy_perform(slot.GetHandle());
        EXPECT_FALSE(slot.Finish());
        EXPECT_EQ("old", readFile(m_out + "x__1.bin"));
    }
}

// The download itself is complete here, so the rename is the one step that can fail. The bytes
// must then stay in the temporary file rather than be lost.
TEST_F(PatchSlotTest, AFailedRenameIsLoggedAndKeepsTheTemporaryFile) {
    const std::string body = patternBytes(500, 1);
    serve("deep/y__1.bin", body);
    std::vector<std::string> lines;
    engine::LogSink previous = engine::setLogSink([&](const std::string& line) { lines.push_back(line); });
    PatchDownloader slot;
    slot.InitTemp(m_out, 1);
    ASSERT_TRUE(slot.Start(m_server->url("/"), "deep/y__1.bin", crcOf(body)));
    ASSERT_EQ(CURLE_OK, curl_easy_perform(slot.GetHandle()));
    EXPECT_FALSE(slot.Finish());  // the folder "deep" does not exist below the target folder
    engine::setLogSink(previous);
    EXPECT_TRUE(readFile(m_out + "vesk.download.1") == body);
    // The line ends with the full target path, a space and the errno of the rename as a decimal
    // number.
    const std::string expected = "[VeskPatcher] rename failed... " + m_out + "deep/y__1.bin " + std::to_string(ENOENT);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
}

TEST_F(PatchSlotTest, NamesThatLeaveTheFolderAreNeverFetched) {
    serve("ok.bin", "x");
    // An absolute path, climbs at the start and in the middle, names that resolve to the folder
    // itself or its parent, a backslash, an embedded zero byte and an empty name. The explicit
    // length of 3 matters: built from the bare literal, the string would end at the zero byte and
    // be the harmless name a.
    const std::string names[] = {"/etc/passwd", "../escape", "a/../../b", "a/..", "..", "a\\b",
                                 std::string("a\0b", 3), ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        PatchDownloader slot;
        slot.InitTemp(m_out, 0);
        EXPECT_FALSE(slot.Start(m_server->url("/"), name, 0));
        EXPECT_FALSE(slot.IsBusy());
        // Finish on a slot whose Start was refused has nothing to commit and must say so.
        EXPECT_FALSE(slot.Finish());
    }
    // Checked over all names together: the refusal comes before any request leaves, not after a
    // failed answer.
    EXPECT_TRUE(m_server->requests().empty());
}

// Three slots on one multi handle, driven as the patch run drives them.
TEST_F(PatchSlotTest, ThreeSlotsShareOneMultiHandle) {
    // The map iterates in name order, so slot 0 gets f0, slot 1 gets f1 and slot 2 gets f2. Sizes
    // of 200000, 201000 and 202000 bytes with different patterns make a mix-up between slots fail
    // the CRC.
    std::map<std::string, std::string> files;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + "__1.bin";
        files[name] = patternBytes(200000 + 1000 * i, i);
        serve("p/" + name, files[name]);
    }
    CURLM* multi = curl_multi_init();
    PatchDownloader slots[3];
    int index = 0;
    for (const auto& file : files) {
        slots[index].InitTemp(m_out, index);
        ASSERT_TRUE(slots[index].Start(m_server->url("/p/"), file.first, crcOf(file.second)));
        curl_multi_add_handle(multi, slots[index].GetHandle());
        ++index;
    }
    int finished = 0;
    // A bound on the whole loop, so that a stuck transfer ends in the failed count below instead
    // of hanging the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (finished < 3 && std::chrono::steady_clock::now() < deadline) {
        int running = 0;
        // Does what can be done now on all three transfers and returns without waiting; the
        // waiting is left to the poll at the end of the loop.
        curl_multi_perform(multi, &running);
        int queued = 0;
        // Read until the queue is empty, because a single perform can finish more than one
        // transfer.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            for (PatchDownloader& slot : slots) {
                if (slot.GetHandle() != message->easy_handle) continue;
                curl_multi_remove_handle(multi, slot.GetHandle());
                EXPECT_TRUE(slot.Finish()) << slot.GetName();
                ++finished;
            }
        }
        // Sleeps until a socket is ready or 100 ms have passed, which keeps the loop from
        // spinning. It is skipped once the third slot is done, as there is nothing left to wait
        // for.
        if (finished < 3) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    curl_multi_cleanup(multi);
    EXPECT_EQ(3, finished);
    for (const auto& file : files) EXPECT_TRUE(readFile(m_out + file.first) == file.second) << file.first;
}

}  // namespace
}  // namespace testing
}  // namespace patcher
