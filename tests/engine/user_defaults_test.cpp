// UserDefaults: defaults for missing keys, typed values, saving and reloading, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_utils.h"
#include "engine/plist.h"
#include "engine/user_defaults.h"
#include "tests/engine/file_test_support.h"

namespace engine {
namespace {

using testing::LogRecorder;
using testing::TempFolder;

// UserDefaults is a single shared instance, so tests are kept apart by giving each one a fresh
// folder as the writable path.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_defaults = UserDefaults::getInstance();
        useFolder(m_folder);
    }
    void TearDown() override {
        // Leave nothing unsaved behind for the next test's folder switch to write.
        m_defaults->flush();
    }

    void useFolder(const TempFolder& folder) { FileUtils::getInstance()->setWritablePath(folder.path()); }
    // Parses the file straight from disk, so a check through here shows what was really saved and
    // not what UserDefaults holds in memory.
    Value savedFile() const {
        const std::string text = testing::readFile(m_folder.file(UserDefaults::kFileName));
        return parsePlist(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }

    UserDefaults* m_defaults = nullptr;
    TempFolder m_folder;
};

TEST_F(UserDefaultsTest, MissingKeysGiveTheDefault) {
    EXPECT_EQ(m_defaults->getFilePath(), m_folder.file("UserDefault.xml"));
    EXPECT_TRUE(m_defaults->getBoolForKey("nope", true));
    EXPECT_FALSE(m_defaults->getBoolForKey("nope"));
    EXPECT_EQ(m_defaults->getIntegerForKey("nope", 12), 12);
    EXPECT_FLOAT_EQ(m_defaults->getFloatForKey("nope", 1.5f), 1.5f);
    EXPECT_DOUBLE_EQ(m_defaults->getDoubleForKey("nope", 2.25), 2.25);
    EXPECT_EQ(m_defaults->getStringForKey("nope", "fallback"), "fallback");
    EXPECT_EQ(m_defaults->getStringForKey("nope"), "");
    // Checked last, after the reads above have had their chance to create the file.
    EXPECT_FALSE(testing::pathExists(m_folder.file("UserDefault.xml"))) << "reading creates no file";
}

TEST_F(UserDefaultsTest, SavedValuesComeBackWithTheirTypes) {
    m_defaults->setBoolForKey("sound", true);
    m_defaults->setIntegerForKey("level", -3);
    m_defaults->setFloatForKey("volume", 0.1f);
    m_defaults->setDoubleForKey("best", 12345.678901234);
    m_defaults->setStringForKey("player", "Ann & <Bo>");
    m_defaults->setIntegerForKey("level", 4);  // overwritten before saving
    ASSERT_TRUE(m_defaults->flush());

    const Value saved = savedFile();
    ASSERT_TRUE(saved.isDictionary());
    EXPECT_TRUE(saved["sound"].isBool());
    EXPECT_TRUE(saved["level"].isInteger());
    EXPECT_EQ(saved["level"].asInt(), 4);
    EXPECT_TRUE(saved["volume"].isReal());
    // Widening 0.1f to double gives about 0.10000000149, which this comparison would reject. The
    // file must hold the short text "0.1" instead.
    EXPECT_DOUBLE_EQ(saved["volume"].asDouble(), 0.1) << "a float is saved as its own short text";
    EXPECT_EQ(saved["player"].asString(), "Ann & <Bo>");

    // Another folder and back: the values are read from the file again.
    TempFolder other;
    useFolder(other);
    // The new folder has no file, so the default of -1 comes back. A 4 here would mean that values
    // of the previous folder were still being served.
    EXPECT_EQ(m_defaults->getIntegerForKey("level", -1), -1);
    useFolder(m_folder);
    EXPECT_TRUE(m_defaults->getBoolForKey("sound"));
    EXPECT_EQ(m_defaults->getIntegerForKey("level"), 4);
    EXPECT_FLOAT_EQ(m_defaults->getFloatForKey("volume"), 0.1f);
    EXPECT_DOUBLE_EQ(m_defaults->getDoubleForKey("best"), 12345.678901234);
    EXPECT_EQ(m_defaults->getStringForKey("player"), "Ann & <Bo>");
    // Asked as another type, a value converts.
    EXPECT_EQ(m_defaults->getStringForKey("level"), "4");
    // Conversion to an integer cuts the fraction off: 12345.678901234 becomes 12345.
    EXPECT_EQ(m_defaults->getIntegerForKey("best"), 12345);
}

TEST_F(UserDefaultsTest, FlushLeavesOnlyTheFile) {
    m_defaults->setStringForKey("k", "v");
    ASSERT_TRUE(m_defaults->flush());
    m_defaults->setStringForKey("k", "w");
    ASSERT_TRUE(m_defaults->flush());
    // Flushing twice covers both creating and replacing the file. The exact listing rules out a
    // leftover temporary or backup file.
    EXPECT_EQ(TempFolder::listFolder(m_folder.path()), std::vector<std::string>{"UserDefault.xml"});
    EXPECT_EQ(savedFile()["k"].asString(), "w");
}

TEST_F(UserDefaultsTest, UnflushedValuesAreSavedBeforeTheWritablePathChanges) {
    // Deliberately not flushed: the value exists only in memory when the folder changes.
    m_defaults->setIntegerForKey("coins", 99);
    TempFolder other;
    useFolder(other);
    // The new folder starts without the old one's coins, so the built-in default 0 is returned
    // while 99 goes to the old folder.
    EXPECT_EQ(m_defaults->getIntegerForKey("coins"), 0);
    EXPECT_EQ(savedFile()["coins"].asInt(), 99);
    // The local folder goes out of scope before TearDown flushes, so the path is switched back
    // first.
    useFolder(m_folder);
}

TEST_F(UserDefaultsTest, DamagedFileIsSetAsideAndDefaultsApply) {
    TempFolder damaged;
    // The dict is never closed, so the text is not well-formed.
    testing::writeFile(damaged.file("UserDefault.xml"), "<plist><dict><key>a</key></plist>");
    LogRecorder log;
    useFolder(damaged);
    EXPECT_EQ(m_defaults->getIntegerForKey("a", 5), 5);
    // The damaged text must be kept unchanged under the new name, so that the flush below cannot
    // overwrite the only copy.
    EXPECT_EQ(testing::readFile(damaged.file("UserDefault.xml.bad")), "<plist><dict><key>a</key></plist>");
    m_defaults->setIntegerForKey("a", 6);
    ASSERT_TRUE(m_defaults->flush());
    EXPECT_EQ(m_defaults->getIntegerForKey("a"), 6);
    useFolder(m_folder);
}

TEST_F(UserDefaultsTest, WithoutAWritablePathValuesStayInMemoryUntilOneIsSet) {
    FileUtils::getInstance()->setWritablePath("");
    LogRecorder log;
    m_defaults->setStringForKey("early", "kept");
    // Flushing without a folder reports failure but must not drop the value, as the next read
    // shows.
    EXPECT_FALSE(m_defaults->flush());
    EXPECT_EQ(m_defaults->getStringForKey("early"), "kept");
    useFolder(m_folder);
    // Values set while there was no path are carried into the first folder, unlike a switch
    // between two folders, where the new folder's values replace the old ones.
    EXPECT_EQ(m_defaults->getStringForKey("early"), "kept");
    ASSERT_TRUE(m_defaults->flush());
    EXPECT_EQ(savedFile()["early"].asString(), "kept");
}

}  // namespace
}  // namespace engine
