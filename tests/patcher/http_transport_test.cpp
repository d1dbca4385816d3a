// Tests of the transport rules: TLS verification, the CA bundle setting, redirect protocols, plain http.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "patcher/curl_downloader.h"
#include "patcher/http_test_support.h"
#include "patcher/transport_policy.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace testing {
namespace {

using engine::testing::patternBytes;
using engine::testing::readFile;

// A name that resolves nowhere; tests pin it to the local server so that a transfer that was not refused
// would show up in the server's request log.
constexpr const char* kRemoteName = "patch-host.invalid";

// Checks the decision on the URL text alone, with no server or transfer. Rows for plain http to
// other hosts follow the build constant kPlainHttpAnyHost, so the table holds in either kind of
// build.
TEST(TransportPolicyTest, UrlsThatMayStart) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Several rows are near misses: a loopback name or address that is only the start of a longer
    // host, a user name before the real host, an address without a scheme, and a scheme without a
    // host. "LocalHost" shows that case does not matter.
    const Case cases[] = {
        {"https://cdn.example.com/patch/a__1.png", true},
        {"https://127.0.0.1:8443/x", true},
        {"http://127.0.0.1:8080/router/version.php?mkt=GOOG", true},
        {"http://localhost/x", true},
        {"http://LocalHost:81/x", true},
        {"http://[::1]:8080/x", true},
        {"http://cdn.example.com/patch/a__1.png", TransportPolicy::kPlainHttpAnyHost},
        {"http://127.0.0.1.example.com/x", TransportPolicy::kPlainHttpAnyHost},
        {"http://localhost.example.com/x", TransportPolicy::kPlainHttpAnyHost},
        {"http://user@example.com/x", TransportPolicy::kPlainHttpAnyHost},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1/x", false},
        {"", false},
        {"https://", false},
    };
    for (const Case& c : cases) {
        // A fresh string for each row, so that a reason left by an earlier refusal cannot satisfy
        // the check below.
        std::string reason;
        EXPECT_EQ(c.allowed, TransportPolicy::checkUrl(c.url, &reason)) << c.url;
        if (!c.allowed) {
            EXPECT_FALSE(reason.empty()) << c.url;
        }
    }
}

// Adds nothing to HttpTest; it only gives these tests a suite name of their own.
class TransportTest : public HttpTest {};

// Plain http to a host that is not loopback is refused before any connection, even when the name would
// lead to a listening server.
TEST_F(TransportTest, PlainHttpToARemoteNameIsRefusedBeforeConnecting) {
    if (TransportPolicy::kPlainHttpAnyHost) GTEST_SKIP() << "this build allows plain http to any host";
    PatchServer& server = startServer();
    serve("a.bin", "abc");
    const std::string pin = std::string(kRemoteName) + ":" + std::to_string(server.port()) + ":127.0.0.1";
    curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
    {
        // The inner scope destroys the downloader before the list is freed, because libcurl keeps
        // a pointer to the list and does not copy it.
        CURLDownloader downloader(0);
        const std::string url = "http://" + std::string(kRemoteName) + ":" + std::to_string(server.port()) + "/a.bin";
        EXPECT_FALSE(downloader.Init(url));
        curl_easy_setopt(downloader.GetHandle(), CURLOPT_RESOLVE, resolve);
        EXPECT_FALSE(downloader.Download()) << "a caller that ignores Init's answer still gets no transfer";
        EXPECT_FALSE(downloader.IsCompleted());
    }
    curl_slist_free_all(resolve);
    EXPECT_TRUE(server.requests().empty());
}

// A listening socket on this machine's first address that is not loopback; closed with the object.
class NonLoopbackListener {
public:
    // Tries the machine's IPv4 addresses in turn until one can be bound and listened on. On
    // failure m_fd stays -1 and ok() returns false, which lets a test skip itself on a machine
    // with loopback only.
    NonLoopbackListener() {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return;
        for (ifaddrs* entry = list; entry && m_fd < 0; entry = entry->ifa_next) {
            // An interface may have no address at all, so the null check has to come before the
            // family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK)) continue;
            sockaddr_in address;
            // Works on a copy, so that setting the port leaves the system's list untouched and the
            // generic sockaddr is not read through another type.
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            // Port 0 lets the kernel pick a free one; getsockname then writes the chosen port back
            // into address.
            address.sin_port = 0;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = sizeof address;
            // The chain stops at the first step that fails. The else branch then closes the socket
            // if one was opened, and the loop goes on to the next address since m_fd is still
            // negative.
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 4) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                char text[INET_ADDRSTRLEN] = {0};
                ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
                m_address = text;
                m_port = ntohs(address.sin_port);
                // This assignment ends the loop, so the first usable address wins.
                m_fd = fd;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        ::freeifaddrs(list);
    }
    ~NonLoopbackListener() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    const std::string& address() const { return m_address; }
    int port() const { return m_port; }
    // Whether a connection reached the socket (the kernel queues it even though nobody accepts).
    bool wasReached() const {
        // A zero timeout makes poll return at once, and a listening socket is readable when a
        // connection waits in its queue. Without a socket the descriptor is -1, which poll skips,
        // so the answer is false.
        pollfd waiting = {m_fd, POLLIN, 0};
        return ::poll(&waiting, 1, 0) > 0;
    }

private:
    // Negative means that there is no socket; ok(), the destructor and the search loop all depend
    // on it.
    int m_fd = -1;
    std::string m_address;
    int m_port = 0;
};

// A loopback name that resolves elsewhere (a hostile resolver) gets no plain-http connection either.
TEST_F(TransportTest, PlainHttpToALoopbackNameNeedsALoopbackAddress) {
    if (TransportPolicy::kPlainHttpAnyHost) GTEST_SKIP() << "this build allows plain http to any host";
    NonLoopbackListener listener;
    if (!listener.ok()) GTEST_SKIP() << "no address other than loopback to listen on";
    // Short limits keep the test quick should a connection attempt hang. TearDown puts the old
    // settings back.
    setConnectTimeoutMs(500);
    setLowSpeedLimit(1, 1);
    const std::string pin = "localhost:" + std::to_string(listener.port()) + ":" + listener.address();
    curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
    CURLDownloader downloader(0);
    // Init must accept this URL, as its text names loopback. The refusal can come only later, once
    // the name has turned into an address.
    ASSERT_TRUE(downloader.Init("http://localhost:" + std::to_string(listener.port()) + "/a.bin"));
    curl_easy_setopt(downloader.GetHandle(), CURLOPT_RESOLVE, resolve);
    EXPECT_FALSE(downloader.Download());
    // The exact code matters: a timeout would mean that a connection had been tried.
    EXPECT_EQ(CURLE_COULDNT_CONNECT, downloader.GetResult()) << curl_easy_strerror(downloader.GetResult());
    EXPECT_FALSE(listener.wasReached());
    curl_slist_free_all(resolve);
}

// A loopback http transfer may redirect to https or to another path, never to plain http elsewhere nor
// to another protocol.
TEST_F(TransportTest, RedirectsFromPlainHttpStayOnLoopbackOrGoToHttps) {
    PatchServer& server = startServer();
    serve("a.bin", "abc");
    // The remote name is pinned to this same server, so a redirect that was wrongly followed would
    // appear as a second request in its log.
    const std::string remote = "http://" + std::string(kRemoteName) + ":" + std::to_string(server.port()) + "/a.bin";
    const std::string pin = std::string(kRemoteName) + ":" + std::to_string(server.port()) + ":127.0.0.1";
    ASSERT_TRUE(server.setFault("/to-remote", "{\"redirect\": \"" + remote + "\"}"));
    ASSERT_TRUE(server.setFault("/to-file", R"({"redirect": "file:///etc/hostname"})"));
    ASSERT_TRUE(server.setFault("/to-path", R"({"redirect": "/a.bin"})"));
    struct Case {
        const char* path;
        bool complete;
    };
    const Case cases[] = {
        {"/to-path", true},
        {"/to-remote", TransportPolicy::kPlainHttpAnyHost},
        {"/to-file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The log covers the server's whole life, so it is emptied for the count below to belong
        // to this case alone.
        ASSERT_TRUE(server.control(R"({"clear_requests": true})"));
        curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
        CURLDownloader downloader(0);
        ASSERT_TRUE(downloader.Init(server.url(c.path), m_out + "r"));
        curl_easy_setopt(downloader.GetHandle(), CURLOPT_RESOLVE, resolve);
        EXPECT_EQ(c.complete, downloader.Download() && downloader.IsCompleted());
        curl_slist_free_all(resolve);
        // A followed redirect makes two requests, the redirect itself and /a.bin. A refused one
        // leaves just the first.
        EXPECT_EQ(c.complete ? 2u : 1u, server.requests().size());
    }
}

class TlsTest : public HttpTest {
protected:
    void SetUp() override {
        // The base goes first because it creates the folders and saves the transport settings.
        HttpTest::SetUp();
        m_trusted = std::make_unique<TestCertificates>(m_temp.path(), "trusted");
        ASSERT_TRUE(m_trusted->ok()) << "openssl could not make the test certificates";
    }
    // The server options take a plain pointer to this object. It outlives a server made by
    // startServer, as TearDown resets that server before the fixture's members are destroyed.
    std::unique_ptr<TestCertificates> m_trusted;
};

// Peer and host verification are on: only the CA the settings trust, and only the name in the certificate.
TEST_F(TlsTest, OnlyATrustedCertificateForTheHostPasses) {
    TestCertificates stranger(m_temp.path(), "stranger");
    ASSERT_TRUE(stranger.ok());
    const std::string body = patternBytes(5000, 8);
    serve("files/a__1.bin", body);
    PatchServerOptions options;
    options.tls = m_trusted.get();
    PatchServer& server = startServer(options);
    struct Case {
        const char* name;
        std::string caBundle;
        std::string host;
        bool complete;
        CURLcode result;
    };
    // The server and its certificate are the same in every row; only the client's CA file and the
    // host in the URL change. The last row trusts the right CA and still fails, because
    // "localhost" is not a name in the certificate.
    const Case cases[] = {
        {"trusted CA", m_trusted->caFile, "127.0.0.1", true, CURLE_OK},
        {"system bundle", "", "127.0.0.1", false, CURLE_PEER_FAILED_VERIFICATION},
        {"another CA", stranger.caFile, "127.0.0.1", false, CURLE_PEER_FAILED_VERIFICATION},
        {"name not in the certificate", m_trusted->caFile, "localhost", false, CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, including the empty default, so that no row inherits the CA of the
        // one before.
        trustCa(c.caBundle);
        CURLDownloader downloader(CURLDownloader::kPatchBufferSize);
        const std::string url = "https://" + c.host + ":" + std::to_string(server.port()) + "/files/a__1.bin";
        ASSERT_TRUE(downloader.Init(url, m_out + "a", crcOf(body)));
        EXPECT_EQ(c.complete, downloader.Download());
        EXPECT_EQ(c.result, downloader.GetResult()) << curl_easy_strerror(downloader.GetResult());
        EXPECT_EQ(c.complete, downloader.IsCompleted());
        if (c.complete) {
            EXPECT_TRUE(readFile(m_out + "a") == body);
        }
    }
}

// A handle reused after trusting a test CA must not keep trusting it once the setting is back to default.
TEST_F(TlsTest, AReusedHandleFollowsTheCurrentCaSetting) {
    serve("a.bin", "abc");
    PatchServerOptions options;
    options.tls = m_trusted.get();
    PatchServer& server = startServer(options);
    CURLDownloader downloader(0);
    trustCa(m_trusted->caFile);
    ASSERT_TRUE(downloader.Init(server.url("/a.bin")));
    ASSERT_TRUE(downloader.Download());
    EXPECT_TRUE(downloader.IsCompleted());
    trustCa("");
    // Same downloader, same URL, only the CA setting differs. A CA file remembered by the handle,
    // or a connection kept from the first transfer, would let this one through.
    ASSERT_TRUE(downloader.Init(server.url("/a.bin")));
    EXPECT_FALSE(downloader.Download());
    EXPECT_FALSE(downloader.IsCompleted());
}

// https never falls back to plain http on a redirect, even to loopback; https to https is fine, and so is
// loopback http up to https.
TEST_F(TlsTest, RedirectsNeverLeaveHttps) {
    const std::string body = patternBytes(2000, 6);
    serve("a.bin", body);
    PatchServerOptions secureOptions;
    secureOptions.tls = m_trusted.get();
    // Both servers share one root and so offer the same a.bin, which leaves the scheme as the
    // difference. They are locals because the fixture holds only one server.
    PatchServer secure(m_root, secureOptions);
    PatchServer plain(m_root);
    ASSERT_TRUE(secure.ok() && plain.ok());
    trustCa(m_trusted->caFile);
    ASSERT_TRUE(secure.setFault("/down", "{\"redirect\": \"" + plain.url("/a.bin") + "\"}"));
    // {server} stands for the secure server's own base address, so this redirect stays on https.
    ASSERT_TRUE(secure.setFault("/across", R"({"redirect": "{server}/a.bin"})"));
    ASSERT_TRUE(plain.setFault("/up", "{\"redirect\": \"" + secure.url("/a.bin") + "\"}"));
    struct Case {
        std::string url;
        bool complete;
        // Requests expected at the plain server. For /down, 0 proves that the redirect target was
        // never asked for; for /up, the 1 is the request for /up itself, and the file then comes
        // from the secure server.
        size_t plainRequests;
    };
    const Case cases[] = {
        {secure.url("/down"), false, 0},
        {secure.url("/across"), true, 0},
        {plain.url("/up"), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(plain.control(R"({"clear_requests": true})"));
        CURLDownloader downloader(CURLDownloader::kSmallBufferSize);
        ASSERT_TRUE(downloader.Init(c.url, m_out + "a", crcOf(body)));
        // The result is not checked here; IsCompleted and the request count decide each case.
        downloader.Download();
        EXPECT_EQ(c.complete, downloader.IsCompleted());
        EXPECT_EQ(c.plainRequests, plain.requests().size());
    }
    // The secure server's log is not cleared between cases, so its last entry for /a.bin comes
    // from /up, the transfer that began in plain http. Its tls flag shows that it ended over TLS.
    const std::vector<RecordedRequest> seen = secure.requestsFor("/a.bin");
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().tls);
}

}  // namespace
}  // namespace testing
}  // namespace patcher
