// Tests of the test patch server itself: the router query check, answers, the request log, faults, uploads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/curl_downloader.h"
#include "patcher/http_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace testing {
namespace {

using engine::testing::patternBytes;
using engine::testing::readFile;

// Gives the server tests two ways to send a request, both answering with the HTTP status: get goes
// through the project's CURLDownloader, post drives libcurl itself. The server comes from
// startServer in HttpTest, which owns it, so the returned reference holds until the next
// startServer call or TearDown.
class PatchServerTest : public HttpTest {
protected:
    // GET in memory; returns the status and fills body.
    long get(const std::string& url, std::string* body = nullptr) {
        CURLDownloader downloader(CURLDownloader::kSmallBufferSize);
        EXPECT_TRUE(downloader.Init(url));
        // The result is ignored on purpose: many callers expect 400, 404 or 500 and judge the
        // request by its status alone.
        downloader.Download();
        if (body) *body = downloader.GetStringFromBuffer();
        return downloader.GetStatusCode();
    }

    // A POST made with libcurl directly, as the crash upload makes it.
    static long post(const std::string& url, curl_mime* form, const std::string* raw) {
        // The caller keeps ownership of form and raw. Both must live through the call, because
        // libcurl reads them during the transfer and copies neither.
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        // An asterisk turns proxies off for every host, so a proxy set in the environment cannot
        // divert the request.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        // Without this callback libcurl would print the body to stdout. Returning size * count
        // reports every byte as consumed; another number would abort the transfer. The unary plus
        // turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
        // needs.
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
            return size * count;
        });
        if (form) curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
        if (raw) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, raw->data());
            // The explicit size stops libcurl from measuring the body with strlen, and the cast
            // matters because the variadic call expects a long.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(raw->size()));
        }
        // Stays 0 when the transfer fails, so a broken connection cannot pass for an HTTP answer.
        long status = 0;
        if (curl_easy_perform(handle) == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(handle);
        return status;
    }
};

TEST_F(PatchServerTest, RouterChecksTheQuery) {
    serve("router_answer.txt", "ok\n{server}/files/\nlist_2326a\ninfo\n");
    PatchServer& server = startServer();
    struct Case {
        const char* query;
        long status;
    };
    // Each refused row breaks one thing in an accepted query: no query at all, swapped order,
    // market, version, os name, kakao value, an extra parameter, a missing os.
    const Case cases[] = {
        {"?mkt=GOOG&ver=2326&os=And", 200},
        {"?mkt=GOOG&ver=2326&os=Lin&kakao=1", 200},
        {"", 400},
        {"?ver=2326&mkt=GOOG&os=And", 400},
        {"?mkt=APPL&ver=2326&os=And", 400},
        {"?mkt=GOOG&ver=2325&os=And", 400},
        {"?mkt=GOOG&ver=2326&os=Android", 400},
        {"?mkt=GOOG&ver=2326&os=And&kakao=2", 400},
        {"?mkt=GOOG&ver=2326&os=And&x=1", 400},
        {"?mkt=GOOG&ver=2326", 400},
    };
    for (const Case& c : cases) {
        std::string body;
        EXPECT_EQ(c.status, get(server.routerUrl() + c.query, &body)) << c.query;
        if (c.status == 200) {
            EXPECT_EQ("ok\n" + server.url("/files/") + "\nlist_2326a\ninfo\n", body) << c.query;
        }
    }
    // Narrows the check to one client. The next two queries both passed in the table above, but
    // now the first lacks kakao=1 and the second has the wrong os.
    ASSERT_TRUE(server.control(R"({"router_expect": {"os": "And", "kakao": true}})"));
    EXPECT_EQ(400, get(server.routerUrl() + "?mkt=GOOG&ver=2326&os=And"));
    EXPECT_EQ(400, get(server.routerUrl() + "?mkt=GOOG&ver=2326&os=Lin&kakao=1"));
    EXPECT_EQ(200, get(server.routerUrl() + "?mkt=GOOG&ver=2326&os=And&kakao=1"));
}

TEST_F(PatchServerTest, RouterAnswerComesFromControlOverTheFile) {
    PatchServer& server = startServer();
    const std::string query = "?mkt=GOOG&ver=2326&os=And";
    // The query is valid, so the 404 comes from having no answer yet. The file is written while
    // the server runs, and the 200 that follows shows it is not read only at start.
    EXPECT_EQ(404, get(server.routerUrl() + query));
    serve("router_answer.txt", "update\nplease update\n");
    std::string body;
    EXPECT_EQ(200, get(server.routerUrl() + query, &body));
    EXPECT_EQ("update\nplease update\n", body);
    // The file still exists here, so this shows which source wins. The quotes must survive the
    // trip to the server, and {server} is expanded as it is in the file.
    ASSERT_TRUE(server.setRouterAnswer("ok\n{server}/p/\nlist_7\n\"quoted\" info\n"));
    EXPECT_EQ(200, get(server.routerUrl() + query, &body));
    EXPECT_EQ("ok\n" + server.url("/p/") + "\nlist_7\n\"quoted\" info\n", body);
}

// Requests are logged with their headers; a reused handle keeps its connection.
TEST_F(PatchServerTest, RequestLogKeepsHeadersAndConnections) {
    serve("a.bin", "aaaa");
    PatchServer& server = startServer();
    // One downloader serves both requests, since the connection can only be reused on the same
    // handle. The headers are added once and must still be sent after the second Init.
    CURLDownloader downloader(0);
    downloader.AddHeader("Connection: keep-alive");
    downloader.AddHeader("X-Test: one\ttwo");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(downloader.Init(server.url("/a.bin?n=" + std::to_string(i))));
        ASSERT_TRUE(downloader.Download());
    }
    // The lookup takes the path without its query, while each recorded path keeps it, which tells
    // n=0 from n=1.
    const std::vector<RecordedRequest> seen = server.requestsFor("/a.bin");
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("GET", seen[0].method);
    EXPECT_EQ("/a.bin?n=0", seen[0].path);
    EXPECT_EQ(200, seen[0].status);
    // Sent as "Connection" and found in lower case: the lookup does not depend on the spelling
    // used by the sender.
    EXPECT_EQ("keep-alive", seen[1].header("connection"));
    EXPECT_EQ("one\ttwo", seen[1].header("X-Test"));
    EXPECT_EQ(seen[0].connection, seen[1].connection);
    EXPECT_EQ("", seen[0].header("X-Absent"));
}

TEST_F(PatchServerTest, FaultsCanBeLimitedToTheNextRequests) {
    serve("f.bin", "body");
    PatchServer& server = startServer();
    // Two requests use up the fault, and the third gets the file.
    ASSERT_TRUE(server.setFault("/f.bin", R"({"status": 500, "times": 2})"));
    EXPECT_EQ(500, get(server.url("/f.bin")));
    EXPECT_EQ(500, get(server.url("/f.bin")));
    EXPECT_EQ(200, get(server.url("/f.bin")));
    ASSERT_TRUE(server.setFault("/f.bin", R"({"status": 404})"));
    EXPECT_EQ(404, get(server.url("/f.bin")));
    ASSERT_TRUE(server.clearFaults());
    EXPECT_EQ(200, get(server.url("/f.bin")));
    // Valid JSON, but an array and not an object, so the server must turn it down.
    EXPECT_FALSE(server.control("[1, 2]"));
}

TEST_F(PatchServerTest, FilesOutsideTheRootAreNeverServed) {
    // The file lies beside the served root, one level up, so "/../secret" would name it exactly if
    // the server merely joined the paths.
    engine::testing::writeFile(m_temp.path() + "/secret", "secret");
    serve("in.bin", "in");
    PatchServer& server = startServer();
    for (const char* path : {"/../secret", "/%2e%2e/secret", "/in.bin/../../secret", "/", "/missing"}) {
        CURLDownloader downloader(0);
        ASSERT_TRUE(downloader.Init(server.url(path)));
        // By default libcurl removes "/../" before sending, and the server would never see the
        // paths under test.
        curl_easy_setopt(downloader.GetHandle(), CURLOPT_PATH_AS_IS, 1L);
        downloader.Download();
        EXPECT_EQ(404, downloader.GetStatusCode()) << path;
        EXPECT_EQ(std::string::npos, downloader.GetStringFromBuffer().find("secret")) << path;
    }
}

// Both crash endpoints hang off the router URL: everything from its first "/version" is replaced.
TEST_F(PatchServerTest, CrashUploadsAreStoredAndListed) {
    PatchServerOptions options;
    // With this path "/version.php" is cut off, leaving "/game/router" as the prefix of both crash
    // endpoints.
    options.routerPath = "/game/router/version.php";
    options.crashDir = m_temp.path() + "/crash";
    PatchServer& server = startServer(options);
    const std::string archive = patternBytes(3000, 4);
    engine::testing::writeFile(m_temp.path() + "/crashdump.tar.gz", archive);

    // curl_mime_init needs an easy handle, so this one exists just to build the form; post sends
    // it on a handle of its own.
    CURL* mimeOwner = curl_easy_init();
    curl_mime* form = curl_mime_init(mimeOwner);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "package");
    curl_mime_data(part, "com.example.game", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "dumpfile");
    // libcurl opens the file when sending and passes on only its base name, hence the
    // "crashdump.tar.gz" expected below.
    curl_mime_filedata(part, (m_temp.path() + "/crashdump.tar.gz").c_str());
    curl_mime_type(part, "application/x-gtar");
    EXPECT_EQ(200, post(server.url("/game/router/minidump_ver2.php"), form, nullptr));
    curl_mime_free(form);
    curl_easy_cleanup(mimeOwner);

    // Mixed line endings show that the body is stored byte for byte.
    const std::string report = "lua report\r\nline two\n";
    EXPECT_EQ(200, post(server.url("/game/router/luadump_ver2.php"), nullptr, &report));
    // The wrong prefix gives 404 and stores nothing, yet the request is logged: two uploads but
    // three requests at the end.
    EXPECT_EQ(404, post(server.url("/router/luadump_ver2.php"), nullptr, &report));

    const std::vector<CrashUpload> uploads = server.crashUploads();
    ASSERT_EQ(2u, uploads.size());
    EXPECT_EQ("minidump", uploads[0].endpoint);
    // A prefix test, because the boundary follows the type in the header.
    EXPECT_EQ(0u, uploads[0].contentType.find("multipart/form-data"));
    EXPECT_EQ("com.example.game", uploads[0].field("package"));
    ASSERT_EQ(1u, uploads[0].files.size());
    EXPECT_EQ("dumpfile", uploads[0].files[0].field);
    EXPECT_EQ("crashdump.tar.gz", uploads[0].files[0].filename);
    EXPECT_EQ("application/x-gtar", uploads[0].files[0].contentType);
    EXPECT_EQ(3000, uploads[0].files[0].size);
    // Compared inside EXPECT_TRUE so that a failure does not print 3000 bytes of pattern.
    EXPECT_TRUE(readFile(uploads[0].files[0].path) == archive);
    EXPECT_EQ(0u, uploads[0].files[0].path.find(options.crashDir));
    EXPECT_EQ("luadump", uploads[1].endpoint);
    EXPECT_EQ(static_cast<long>(report.size()), uploads[1].size);
    EXPECT_EQ(report, readFile(uploads[1].bodyPath));
    EXPECT_EQ(3u, server.requests().size());
}

TEST_F(PatchServerTest, StopsAndRestartsCleanly) {
    serve("a.bin", "a");
    PatchServer& server = startServer();
    EXPECT_EQ(200, get(server.url("/a.bin")));
    server.stop();
    EXPECT_FALSE(server.ok());
    // A second stop must do no harm, and a new server must then work on the same root while the
    // stopped object still exists.
    server.stop();
    PatchServer again(m_root);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(200, get(again.url("/a.bin")));
}

}  // namespace
}  // namespace testing
}  // namespace patcher
