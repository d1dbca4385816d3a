// The patch run against a stock web server: a patch set made by the publishing tool, served as static
// files by nginx over HTTPS (a CA made for the test), the router's answer a static file too, over
// HTTP/1.1 and over HTTP/2.
#include <climits>
#include <string>
#include <vector>

#include <unistd.h>

#include "nginx_fixture.h"
#include "patch_run_test_support.h"
#include "support/router_setting.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace {

using engine::testing::patternBytes;
using engine::testing::readFile;
using testing::Content;
using testing::NginxOptions;
using testing::NginxRequest;
using testing::NginxServer;
using testing::PatchRunTest;

// The publishing tool, built into the same folder as this test program.
std::string publishTool() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "content-publish";
    const std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.find_last_of('/') + 1) + "content-publish";
}

class NginxPatchRunTest : public PatchRunTest {
protected:
    static void writeFile(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(engine::FileUtils::createDirectories(path.substr(0, path.rfind('/'))));
        engine::testing::writeFile(path, bytes);
    }

    // Lays out content as a studio would: scripts, data larger than a slot's buffer, gzip-stored text.
    void makeContent(const std::string& folder) {
        writeFile(folder + "/script/main.lua", "print('served by nginx')\n");
        writeFile(folder + "/data/deep/table.bin", patternBytes(700000, 3));
        writeFile(folder + "/text/notes.txt", std::string(5000, 'n'));
        for (int i = 0; i < 12; ++i) {
            writeFile(folder + "/many/f" + std::to_string(i) + ".bin", patternBytes(1000 + 313 * i, 10 + i));
        }
    }

    // Every file the patch set serves, as a content list for filesNotMatching.
    std::vector<Content> served(const std::string& filesFolder) const {
        std::vector<std::string> names;
        GetFileList(filesFolder, names, "", true);
        std::vector<Content> set;
        for (const std::string& name : names) {
            if (name.rfind("crc_", 0) != 0) set.push_back({name, readFile(filesFolder + name), ""});
        }
        return set;
    }
};

TEST_F(NginxPatchRunTest, APublishedPatchSetServedByNginxOverHttpsIsPatchedWhole) {
    if (!NginxServer::available()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs it)";
    testing::TestCertificates certs(m_temp.path(), "nginx");
    ASSERT_TRUE(certs.ok()) << "openssl could not make the test certificates";
    trustCa(certs.caFile);
    const std::string content = m_temp.path() + "/content";
    makeContent(content);

    struct Case {
        bool http2;
        const char* protocol;  // as nginx logs it
    };
    const Case cases[] = {{false, "HTTP/1.1"}, {true, "HTTP/2.0"}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        VeskPatcher::destroyInstance();
        engine::testing::TempFolder::removeTree(patchFolder());
        const std::string work = m_temp.path() + "/nginx-" + std::to_string(++round);
        ASSERT_TRUE(engine::FileUtils::createDirectories(work));
        const std::string site = work + "/site";
        NginxOptions options;
        options.tls = &certs;
        options.http2 = c.http2;
        NginxServer server(site, work, options);
        ASSERT_TRUE(server.ok()) << "nginx did not start:\n" << server.errorLog();

        // Published for this server's address; the router's answer is a static file where the router is.
        const int published = testing::runQuietly({publishTool(), "patchset", content, site, "--version",
                                                   std::to_string(round + 1), "--base-url", server.url("/files"),
                                                   "--gzip", ".txt", "--info", "from nginx"});
        ASSERT_EQ(published, 0) << "content-publish failed";
        ASSERT_TRUE(engine::FileUtils::createDirectories(site + "/router"));
        writeFile(site + "/router/version.php", readFile(site + "/router_answer.txt"));
        testing_support::useRouterUrl(server.url("/router/version.php"));

        EXPECT_EQ(runPatch(), "ok");
        const std::vector<Content> set = served(site + "/files/");
        ASSERT_GE(set.size(), 15u);
        EXPECT_TRUE(filesNotMatching(set).empty()) << filesNotMatching(set).front();
        for (const Content& content : set) EXPECT_TRUE(isPatched(content.name)) << content.name;
        EXPECT_EQ(patcher()->GetVersionInfo(), "from nginx");
        EXPECT_EQ(patcher()->GetDataVersion(), std::to_string(round + 1));
        EXPECT_EQ(readFile(files()->fullPathForFilename("script/main.lua")), "print('served by nginx')\n");

        const std::vector<NginxRequest> requests = server.accessLog();
        // The router, the list and every file, each answered whole, in the protocol of the case.
        EXPECT_EQ(requests.size(), set.size() + 2);
        bool routerSeen = false;
        for (const NginxRequest& request : requests) {
            EXPECT_EQ(request.protocol, c.protocol) << request.uri;
            EXPECT_EQ(request.status, 200) << request.uri;
            routerSeen = routerSeen || request.uri.rfind("/router/version.php?mkt=GOOG&ver=2326&os=", 0) == 0;
        }
        EXPECT_TRUE(routerSeen);
    }
}

}  // namespace
}  // namespace patcher
