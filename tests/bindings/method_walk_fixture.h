// The set-up both walks of every bound method share: a small PNG for path arguments (the global `png`), and the
// writable folder and the working directory moved into a temporary folder, so calls that write files (a string
// where a path is expected, saved images, user defaults) write there rather than into the build tree.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {

// Folder: a temporary folder with file(name) giving the full path of name in it.
template <typename Folder>
class MethodWalkTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        engine::FileUtils::getInstance()->setPopupNotify(false);
        std::vector<unsigned char> pixels(16 * 4, 255);
        auto* image = new engine::Image();
        ASSERT_TRUE(image->initWithRawData(pixels.data(), 4, 4));
        ASSERT_TRUE(image->saveToFile(m_folder.file("p.png")));
        image->release();
        setGlobal("png", m_folder.file("p.png"));
        m_savedWritable = engine::FileUtils::getInstance()->getWritablePath();
        engine::FileUtils::getInstance()->setWritablePath(m_folder.file(""));
        char* cwd = ::getcwd(nullptr, 0);
        m_savedDirectory = cwd ? cwd : ".";
        std::free(cwd);
        ASSERT_EQ(::chdir(m_folder.file("").c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(m_savedDirectory.c_str()), 0);
        engine::FileUtils::getInstance()->setWritablePath(m_savedWritable);
        engine::FileUtils::getInstance()->setPopupNotify(true);
        ScriptTest::TearDown();
    }

    Folder m_folder;

private:
    std::string m_savedWritable;
    std::string m_savedDirectory;
};

}  // namespace testing
}  // namespace bindings
