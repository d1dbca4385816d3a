// Crash uploads: the endpoints, the transport rules and time limits, SendCrashDump's pass over the dump
// folder (what is posted, what is deleted, what waits for the next run) and the folder's bounds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "crash/crash_capture.h"
#include "crash/crash_report.h"
#include "crash/crash_upload.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "patcher/patch_server_fixture.h"
#include "patcher/transport_policy.h"
#include "patcher/vesk_patcher.h"
#include "sdk/host_control.h"
#include "support/router_setting.h"
#include "tests/engine/pattern_bytes.h"

namespace {

using crash::CrashUpload;
using engine::testing::readFile;
using engine::testing::writeFile;
using patcher::testing::PatchServer;

// Covers the way of a crash upload from the router URL to the server. The endpoint tests need no
// network; the fixture tests put dumps of a chosen age into a temporary dump folder, run
// SendCrashDump and compare what the local server received with what is left on disk. Writable
// path, transport settings and router URL are global, so SetUp saves or replaces them and TearDown
// undoes that. A test that talks to the local server calls startServer first, because that also
// sets the router URL.
struct EndpointCase {
    std::string router;
    std::string archive, report;
};

// The URL is cut at the first "/version" and the endpoint's file name put in its place. In the
// second case that is the "/versions" folder, so "/a" is kept and the query is lost. Without a
// "/version" both results are empty.
TEST(CrashEndpoints, DerivedFromTheFirstVersionInTheRouterUrl) {
    const std::vector<EndpointCase> cases = {
        {"https://patch.example.net/router/version.php", "https://patch.example.net/router/minidump_ver2.php",
         "https://patch.example.net/router/luadump_ver2.php"},
        {"http://127.0.0.1:8080/a/versions/version.php?x=1", "http://127.0.0.1:8080/a/minidump_ver2.php",
         "http://127.0.0.1:8080/a/luadump_ver2.php"},
        {"https://patch.example.net/router/index.php", "", ""},
        {"", "", ""},
    };
    for (const EndpointCase& c : cases) {
        SCOPED_TRACE(c.router);
        EXPECT_EQ(CrashUpload::ArchiveUrl(c.router), c.archive);
        EXPECT_EQ(CrashUpload::LuaReportUrl(c.router), c.report);
    }
}

TEST(CrashEndpoints, ReadReportChunkCopiesWhatFitsAndAdvances) {
    const std::string text = "0123456789";
    CrashUpload::ReportState state{text.data(), text.size(), 0};
    char buffer[8];
    // The room is size times count, here 2 * 3 = 6 bytes, and the result counts bytes, not items.
    EXPECT_EQ(CrashUpload::ReadReportChunk(buffer, 2, 3, &state), 6u);
    EXPECT_EQ(std::string(buffer, 6), "012345");
    // Room for 8 but only 10 - 6 = 4 bytes left, so the remainder is returned and the next call
    // gives 0 for the end.
    EXPECT_EQ(CrashUpload::ReadReportChunk(buffer, 1, 8, &state), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(CrashUpload::ReadReportChunk(buffer, 1, 8, &state), 0u);
}

class CrashUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedSettings = patcher::TransportPolicy::settings();
        m_savedWritable = engine::FileUtils::getInstance()->getWritablePath();
        m_root = m_folder.file("root");
        ASSERT_EQ(::mkdir(m_root.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(m_folder.file("writable").c_str(), 0700), 0);
        engine::FileUtils::getInstance()->setWritablePath(m_folder.file("writable") + "/");
        m_dumps = crash::CrashDumpUtils::GetDumpPath() + "/";
        ASSERT_EQ(::mkdir(m_dumps.c_str(), 0770), 0);
        VeskSDK::HostControl::setPackageName("com.test.crashes");
        app::GameApplication::HandDownSettings();
        patcher::VeskPatcher::GetInstance()->Init({});
    }

    void TearDown() override {
        // The patcher goes before the server and the settings, so it never outlives what it was
        // set up with.
        patcher::VeskPatcher::destroyInstance();
        m_server.reset();
        app::AppSettings::resetToEnvironment();
        VeskSDK::HostControl::reset();
        patcher::TransportPolicy::setSettings(m_savedSettings);
        engine::FileUtils::getInstance()->setWritablePath(m_savedWritable);
    }

    PatchServer& startServer(const patcher::testing::PatchServerOptions& options = {}) {
        m_server = std::make_unique<PatchServer>(m_root, options);
        EXPECT_TRUE(m_server->ok());
        testing_support::useRouterUrl(m_server->routerUrl());
        return *m_server;
    }

    // A minidump (and its report, when asked) written ageSeconds ago.
    void addCrash(const std::string& dump, bool withReport, long ageSeconds = 3600) {
        writeFile(m_dumps + dump, "MDMP" + engine::testing::patternBytes(3000, static_cast<uint32_t>(dump.size())));
        if (withReport) writeFile(m_dumps + dump + ".luadump", "app: 2326\nerror: " + dump);
        const std::time_t when = std::time(nullptr) - ageSeconds;
        const utimbuf times{when, when};
        ::utime((m_dumps + dump).c_str(), &times);
    }

    std::vector<std::string> dumpFolder() const {
        // m_dumps ends in a slash, which is taken off for the listing. The names are sorted so
        // that tests can compare whole vectors.
        std::vector<std::string> names = engine::testing::TempFolder::listFolder(m_dumps.substr(0, m_dumps.size() - 1));
        std::sort(names.begin(), names.end());
        return names;
    }

    // The result is the number of crashes posted, so 0 means that nothing went out, whether there
    // was nothing to send or each attempt failed.
    static int send() { return patcher::VeskPatcher::GetInstance()->SendCrashDump(); }

    static std::time_t modificationTime(const std::string& path) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
    }

    // "name size mode crc32" of each member of the tar.gz archive at path, a line each.
    std::string archiveListing(const std::string& path) const {
        const std::string listing = m_folder.file("listing.txt");
        const std::string command =
            "python3 -c 'import sys, tarfile, zlib\n"
            "with tarfile.open(sys.argv[1], \"r:gz\") as t:\n"
            "    for m in t.getmembers():\n"
            "        print(m.name, m.size, oct(m.mode), zlib.crc32(t.extractfile(m).read()))\n' " +
            path + " > " + listing;
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readFile(listing);
    }

    // The line archiveListing gives for a member name holding bytes.
    static std::string member(const std::string& name, const std::string& bytes) {
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        return name + " " + std::to_string(bytes.size()) + " 0o100777 " + std::to_string(crc) + "\n";
    }

    engine::testing::TempFolder m_folder;
    std::string m_root, m_dumps, m_savedWritable;
    std::unique_ptr<PatchServer> m_server;
    patcher::TransportSettings m_savedSettings;
};

TEST_F(CrashUploadTest, PairedMinidumpIsPostedAsMultipartArchiveAndAnUnpairedOneWithALostReport) {
    PatchServer& server = startServer();
    addCrash("a.dmp", true);
    addCrash("b.dmp", false);
    writeFile(m_dumps + "notes.txt", "left alone");
    const unsigned long bTime = static_cast<unsigned long>(modificationTime(m_dumps + "b.dmp"));

    EXPECT_EQ(send(), 2);

    const auto uploads = server.crashUploads();
    ASSERT_EQ(uploads.size(), 2u);
    for (const patcher::testing::CrashUpload& upload : uploads) {
        EXPECT_EQ(upload.endpoint, "minidump");
        EXPECT_EQ(upload.path, "/router/minidump_ver2.php");
        EXPECT_EQ(upload.contentType.rfind("multipart/form-data", 0), 0u) << upload.contentType;
        EXPECT_EQ(upload.field("package"), "com.test.crashes");
        ASSERT_EQ(upload.files.size(), 1u);
        EXPECT_EQ(upload.files[0].field, "dumpfile");
        EXPECT_EQ(upload.files[0].filename, "crashdump.tar.gz");
        EXPECT_EQ(upload.files[0].contentType, "application/x-gtar");
    }

    // The stored archives hold each minidump and its report, byte for byte; the report of b, lost, is
    // one made at upload time with b's time as the crash time.
    const std::string reportA = "app: 2326\nerror: a.dmp";
    const std::string reportB = crash::GetLostReportString(bTime);
    EXPECT_NE(reportB.find("\ncrashTime: " + std::to_string(bTime) + "\n"), std::string::npos) << reportB;
    EXPECT_NE(reportB.find(std::string("\nerror: ") + crash::kLostReportCallStack), std::string::npos) << reportB;
    EXPECT_EQ(archiveListing(uploads[0].files[0].path),
              member("a.dmp", "MDMP" + engine::testing::patternBytes(3000, 5)) + member("a.dmp.luadump", reportA));
    EXPECT_EQ(archiveListing(uploads[1].files[0].path),
              member("b.dmp", "MDMP" + engine::testing::patternBytes(3000, 5)) + member("b.dmp.luadump", reportB));

    EXPECT_EQ(dumpFolder(), std::vector<std::string>{"notes.txt"});
}

TEST_F(CrashUploadTest, FreshMinidumpWithoutReportWaitsForItsReport) {
    startServer();
    // Age 0 is the only difference from b.dmp in the test above: a report may still be on its way,
    // so the dump is neither posted nor deleted.
    addCrash("c.dmp", false, 0);
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(dumpFolder(), std::vector<std::string>{"c.dmp"});
}

TEST_F(CrashUploadTest, RefusedOrFailedUploadKeepsTheCrashForTheNextRun) {
    PatchServer& server = startServer();
    // The unpaired minidump gets its lost report on the first try, and keeps it while the posts fail.
    const std::vector<std::string> kept = {"a.dmp", "a.dmp.luadump", "u.dmp", "u.dmp.luadump"};
    struct Failure {
        const char* label;
        std::string routerUrl;
    };
    const std::vector<Failure> failures = {
        // The server answers 404 for an archive endpoint it does not serve.
        {"error status", server.url("/elsewhere/version.php")},
        {"no server listening", "http://127.0.0.1:1/router/version.php"},
        {"plain http to a remote host", "http://crash.example.net/router/version.php"},
        {"no /version in the router URL", server.url("/router/index.php")},
    };
    addCrash("a.dmp", true);
    addCrash("u.dmp", false);
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.label);
        testing_support::useRouterUrl(failure.routerUrl);
        EXPECT_EQ(send(), 0);
        EXPECT_EQ(dumpFolder(), kept);
    }
    EXPECT_TRUE(server.crashUploads().empty());

    // The right endpoint answering 500 once: kept, and sent on the next try.
    testing_support::useRouterUrl(server.routerUrl());
    ASSERT_TRUE(server.setFault("/router/minidump_ver2.php", R"({"status": 500, "times": 2})"));
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(dumpFolder(), kept);
    EXPECT_TRUE(server.crashUploads().empty());
    EXPECT_EQ(send(), 2);
    EXPECT_EQ(server.crashUploads().size(), 2u);
    EXPECT_TRUE(dumpFolder().empty());
}

TEST_F(CrashUploadTest, AtMostTenPendingCrashesAreKeptOldestDroppedFirst) {
    startServer();
    testing_support::useRouterUrl(m_server->url("/elsewhere/version.php"));
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.dmp", i);
        // Names and ages disagree on purpose: 11.dmp is the oldest.
        addCrash(name, true, 1000 + i * 10);
    }
    EXPECT_EQ(send(), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.dmp", i);
        expected.push_back(name);
        expected.push_back(std::string(name) + ".luadump");
    }
    EXPECT_EQ(dumpFolder(), expected);
}

TEST_F(CrashUploadTest, TheDumpFolderKeepsTheNewestCrashesWithinItsCountAndBytes) {
    constexpr long long kMiB = 1024 * 1024;
    struct Crash {
        long long bytes;  // the minidump's size (sparse)
        bool withReport;
    };
    struct Case {
        const char* label;
        std::vector<Crash> crashes;  // newest first
        size_t kept;                 // how many of the newest stay
    };
    const std::vector<Crash> tenSmall(10, Crash{4096, true});
    std::vector<Crash> twelveSomeUnpaired(12, Crash{4096, true});
    twelveSomeUnpaired[3].withReport = twelveSomeUnpaired[11].withReport = false;
    const std::vector<Case> cases = {
        {"ten crashes stay", tenSmall, 10},
        {"beyond ten the oldest go, unpaired minidumps counted", twelveSomeUnpaired, 10},
        {"beyond the byte cap the oldest go", {{12 * kMiB, true}, {12 * kMiB, true}, {12 * kMiB, true}}, 2},
        {"the newest stays even over the cap alone", {{40 * kMiB, true}, {4096, true}, {4096, false}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> expected = {"notes.txt"};
        for (size_t i = 0; i < c.crashes.size(); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%02d.dmp", static_cast<int>(i));
            addCrash(name, c.crashes[i].withReport, 100 + static_cast<long>(i));
            ASSERT_EQ(::truncate((m_dumps + name).c_str(), c.crashes[i].bytes), 0);
            const std::time_t when = std::time(nullptr) - 100 - static_cast<long>(i);
            const utimbuf times{when, when};
            ::utime((m_dumps + name).c_str(), &times);
            if (i >= c.kept) continue;
            expected.push_back(name);
            if (c.crashes[i].withReport) expected.push_back(std::string(name) + ".luadump");
        }
        writeFile(m_dumps + "notes.txt", "left alone");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(crash::BoundDumpFolder(m_dumps), c.crashes.size() - c.kept);
        EXPECT_EQ(dumpFolder(), expected);
        for (const std::string& name : dumpFolder()) ::unlink((m_dumps + name).c_str());
    }
}

TEST_F(CrashUploadTest, UploadsVerifyTheServerCertificate) {
    patcher::testing::TestCertificates certs(m_folder.path(), "crash");
    ASSERT_TRUE(certs.ok());
    patcher::testing::PatchServerOptions options;
    options.tls = &certs;
    PatchServer& server = startServer(options);
    const std::string reportUrl = CrashUpload::LuaReportUrl(server.routerUrl());

    // 0 stands for no HTTP answer at all, as opposed to a status such as the 200 below.
    EXPECT_EQ(CrashUpload::PostLuaReport(reportUrl, "untrusted"), 0) << "an untrusted certificate was accepted";
    // Changes a copy of the current settings, so everything but the certificate bundle stays as it
    // was.
    patcher::TransportSettings settings = patcher::TransportPolicy::settings();
    settings.caBundlePath = certs.caFile;
    patcher::TransportPolicy::setSettings(settings);
    EXPECT_EQ(CrashUpload::PostLuaReport(reportUrl, "trusted"), 200);
    const auto uploads = server.crashUploads();
    // One upload, the trusted one: the body of the refused attempt was not recorded by the server.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(readFile(uploads[0].bodyPath), "trusted");
    EXPECT_TRUE(uploads[0].files.empty());
}

TEST_F(CrashUploadTest, ServerThatNeverAnswersEndsAtTheTimeLimit) {
    // The connection waits in the listener's backlog; the answer never comes.
    patcher::testing::SilentListener listener;
    ASSERT_TRUE(listener.ok());
    const std::string url = listener.url("/luadump_ver2.php");

    patcher::TransportSettings settings = patcher::TransportPolicy::settings();
    settings.lowSpeedSeconds = 1;
    patcher::TransportPolicy::setSettings(settings);
    EXPECT_EQ(CrashUpload::PostLuaReport(url, "report"), 0);
    writeFile(m_folder.file("x.tar.gz"), "archive");
    EXPECT_EQ(CrashUpload::PostArchive(url, "pkg", m_folder.file("x.tar.gz")), 0);
}

}  // namespace
