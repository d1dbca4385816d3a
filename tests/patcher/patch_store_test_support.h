// Test fixture of the patch store: a writable folder with a patch folder, a package made by code, a fresh singleton.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "patcher/vesk_patcher.h"

namespace patcher {
namespace testing {

using engine::testing::readFile;
using engine::testing::writeFile;

class PatchStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        VeskPatcher::destroyInstance();
        files()->setWritablePath(m_folder.path());
        m_writable = files()->getWritablePath();
        ASSERT_TRUE(engine::FileUtils::createDirectories(m_writable + "patch"));
        usePackage({});
        store()->Init({});
    }

    void TearDown() override { VeskPatcher::destroyInstance(); }

    static engine::FileUtils* files() { return engine::FileUtils::getInstance(); }
    static VeskPatcher* store() { return VeskPatcher::GetInstance(); }

    // A package with exactly these entries (full entry names, "assets/" included), made the resource path.
    // Each call writes a new file: the file utilities index one package path once.
    void usePackage(const std::vector<std::pair<std::string, std::string>>& entries) {
        engine::testing::ZipBuilder zip;
        for (const auto& [name, bytes] : entries) zip.add(name, bytes);
        const std::string path = m_folder.file("game-" + std::to_string(m_packages++) + ".apk");
        writeFile(path, zip.build());
        files()->setResourcePath(path);
    }

    // Writes patch/<rel>, creating its folders.
    void putPatched(const std::string& rel, const std::string& bytes) {
        const std::string path = patchPath() + rel;
        ASSERT_TRUE(engine::FileUtils::createDirectories(path.substr(0, path.find_last_of('/'))));
        writeFile(path, bytes);
    }

    std::string patchPath() const { return m_writable + "patch/"; }

    engine::testing::TempFolder m_folder;
    engine::testing::LogRecorder m_log;
    std::string m_writable;
    int m_packages = 0;
};

}  // namespace testing
}  // namespace patcher
