// Test fixture of the patch run: a writable folder, a package made by code, and a patch set published on
// the test patch server (content files, their gzip list and the router's answer).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/app_settings.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "http_test_support.h"
#include "patcher/content_names.h"
#include "patcher/file_crc.h"
#include "patcher/vesk_patcher.h"
#include "sdk/host_control.h"
#include "support/router_setting.h"

namespace patcher {
namespace testing {

// One content file of a patch set; extra is what its list line carries after the crc (",d1,z10,meta").
struct Content {
    std::string name;
    std::string bytes;
    std::string extra;
};

class PatchRunTest : public HttpTest {
protected:
    enum class CrcLine { Right, Wrong, Absent };

    void SetUp() override {
        HttpTest::SetUp();
        VeskPatcher::destroyInstance();
        m_savedWritable = files()->getWritablePath();
        m_writable = m_temp.path() + "/writable/";
        ASSERT_TRUE(engine::FileUtils::createDirectories(m_writable));
        files()->setWritablePath(m_writable);
        usePackage({});
        startServer();
        testing_support::useRouterUrl(m_server->routerUrl());
    }

    void TearDown() override {
        VeskPatcher::destroyInstance();
        app::AppSettings::resetToEnvironment();
        VeskSDK::HostControl::reset();
        files()->setWritablePath(m_savedWritable);
        HttpTest::TearDown();
    }

    static engine::FileUtils* files() { return engine::FileUtils::getInstance(); }
    static VeskPatcher* patcher() { return VeskPatcher::GetInstance(); }
    std::string patchFolder() const { return m_writable + "patch/"; }

    // A package with these entries (names below "assets/"); each call writes a new file, since the file
    // utilities index one package path once.
    void usePackage(const std::vector<std::pair<std::string, std::string>>& entries) {
        engine::testing::ZipBuilder zip;
        for (const auto& [name, bytes] : entries) zip.add("assets/" + name, bytes);
        const std::string path = m_temp.file("game-" + std::to_string(m_packages++) + ".apk");
        engine::testing::writeFile(path, zip.build());
        files()->setResourcePath(path);
    }

    // Serves every file below files/, a list naming them (in this order) and a router answer for it.
    void publish(const std::vector<Content>& contents, const std::string& listName = "list_7",
                 CrcLine crcLine = CrcLine::Right) {
        std::string list;
        for (const Content& content : contents) {
            serve("files/" + content.name, content.bytes);
            list += content.name + "," + std::to_string(crcOf(content.bytes)) + content.extra + "\n";
        }
        publishList(list, listName, crcLine);
    }

    // Serves list text as the list listName and answers the router with it.
    void publishList(const std::string& listText, const std::string& listName = "list_7",
                     CrcLine crcLine = CrcLine::Right) {
        const std::string compressed = engine::testing::gzipCompress(listText);
        serve("files/crc_" + listName, compressed);
        std::string answer = "ok\n{server}/files/\n" + listName + "\nversion info\n";
        if (crcLine == CrcLine::Right) answer += std::to_string(crcOf(compressed)) + "\n";
        if (crcLine == CrcLine::Wrong) answer += std::to_string(crcOf(compressed) ^ 1u) + "\n";
        ASSERT_TRUE(m_server->setRouterAnswer(answer));
    }

    // Init and Start as the patch scene does, then waits for the thread; returns the result.
    // As the patch scene starts a run: the settings handed down, the store initialised, the thread started.
    std::string runPatch(const std::vector<std::string>& excluded = {}) {
        app::GameApplication::HandDownSettings();
        patcher()->Init(excluded);
        if (patcher()->Start()) patcher()->WaitForPatchThread();
        return patcher()->GetPatchProgress().result;
    }

    // Writes patch/<rel>, creating its folders.
    void putPatched(const std::string& rel, const std::string& bytes) {
        const std::string path = patchFolder() + rel;
        ASSERT_TRUE(engine::FileUtils::createDirectories(path.substr(0, path.rfind('/'))));
        engine::testing::writeFile(path, bytes);
    }

    bool isPatched(const std::string& rel) const { return engine::testing::pathExists(patchFolder() + rel); }

    // The number of requests the server saw for files/<name>.
    size_t requestCount(const std::string& name) const { return m_server->requestsFor("/files/" + name).size(); }

    // Files of the patch folder under versioned names whose bytes differ from contents (a name that is
    // not in contents counts as differing).
    std::vector<std::string> filesNotMatching(const std::vector<Content>& contents) const {
        std::vector<std::string> names;
        GetFileList(patchFolder(), names, "", true);
        std::vector<std::string> wrong;
        for (const std::string& name : names) {
            std::string key;
            int32_t version = 0;
            if (!ParseNumberedName(name, key, version)) continue;
            bool matches = false;
            for (const Content& content : contents) {
                if (content.name == name) matches = FileCrc32(patchFolder() + name) == crcOf(content.bytes);
            }
            if (!matches) wrong.push_back(name);
        }
        return wrong;
    }

    engine::testing::LogRecorder m_log;
    std::string m_writable;
    std::string m_savedWritable;
    int m_packages = 0;
};

}  // namespace testing
}  // namespace patcher
