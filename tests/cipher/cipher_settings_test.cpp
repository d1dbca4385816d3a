// The cipher's shared settings: installing values, loading them from a property list, refusing bad files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cipher/cipher_settings.h"
#include "cipher/packet_cipher.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/plist.h"
#include "engine/value.h"

namespace {

using engine::Value;

// Checks that the cipher takes its byte table and starting key word from one shared settings
// object, and that a property list can replace both. Tests swap that object through install or
// loadFile, then compare addresses and fields, or encrypt a fixed text and compare the bytes. The
// object outlives a single test, so the fixture puts the defaults back in TearDown. Settings
// documents are written to a temporary folder first, because loadFile takes a path.
std::string encryptText(const std::string& plain) {
    std::string out(plain.size(), '\0');
    PacketEncrypter::encrypt(reinterpret_cast<unsigned char*>(&out[0]),
                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr);
    return out;
}

// A table unlike the default: reversed byte values.
std::string reversedTable() {
    // Entry 0 is 255, entry 1 is 254 and entry 255 is 0. No value repeats, so a table loaded with
    // a shift or in the wrong order shows up.
    std::string table(CipherSettings::kTableSize, '\0');
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(255 - i);
    return table;
}

class CipherSettingsTest : public ::testing::Test {
protected:
    // FileUtils is a singleton, so the flag set here lasts beyond the test until TearDown sets it
    // to true again.
    void SetUp() override { engine::FileUtils::getInstance()->setPopupNotify(false); }
    void TearDown() override {
        CipherSettings::restoreDefaults();
        engine::FileUtils::getInstance()->setPopupNotify(true);
    }

    // A failed write is reported but does not stop the test. Calls that keep the default name
    // write to the same path, so the last document written is the one that gets loaded.
    std::string writeSettings(const Value& document, const std::string& name = "cipher.plist") {
        const std::string path = folder.file(name);
        EXPECT_TRUE(engine::writePlistFile(document, path));
        return path;
    }
    // The key comes in as a Value, not as an integer, so that a test can also store one of the
    // wrong type.
    static Value settingsDocument(const std::string& table, const Value& initialKey) {
        Value::Dictionary entries;
        entries.emplace("table", Value(table));
        entries.emplace("initialKey", initialKey);
        return Value(entries);
    }

    engine::testing::TempFolder folder;
};

TEST_F(CipherSettingsTest, DefaultsAreInForceUntilReplaced) {
    // Addresses are compared, not contents: with nothing installed, current() must return the
    // defaults object itself.
    EXPECT_EQ(&CipherSettings::current(), &CipherSettings::defaults());
}

TEST_F(CipherSettingsTest, InstalledValuesDriveTheCipherAndRestoreDefaultsUndoesThem) {
    const std::string withDefaults = encryptText("settings decide this");
    CipherSettings settings = CipherSettings::defaults();
    settings.initialKey ^= 1;
    CipherSettings::install(settings);
    EXPECT_NE(encryptText("settings decide this"), withDefaults) << "the initial key word is read from the settings";

    // Starting again from the defaults undoes the key change, so a different output can now come
    // only from the table.
    settings = CipherSettings::defaults();
    // The entry that masks the first byte.
    settings.table[static_cast<uint8_t>(settings.initialKey)] ^= 0x40;
    CipherSettings::install(settings);
    EXPECT_NE(encryptText("settings decide this"), withDefaults) << "the table is read from the settings";

    CipherSettings::restoreDefaults();
    EXPECT_EQ(encryptText("settings decide this"), withDefaults);
}

// A caller may hold the reference from current() while another install happens. The second install
// must therefore leave the first object alive and unaltered: held still reads 1 while current()
// reads 2.
TEST_F(CipherSettingsTest, ReferenceToReplacedSettingsStaysValid) {
    CipherSettings settings = CipherSettings::defaults();
    settings.initialKey = 1;
    CipherSettings::install(settings);
    const CipherSettings& held = CipherSettings::current();
    settings.initialKey = 2;
    CipherSettings::install(settings);
    EXPECT_EQ(held.initialKey, 1u);
    EXPECT_EQ(CipherSettings::current().initialKey, 2u);
}

TEST_F(CipherSettingsTest, LoadsTableAndKeyFromAPropertyList) {
    struct Case {
        int64_t written;
        uint32_t expected;
    };
    // The file may give the key as a signed or an unsigned 32-bit number. So -1 and 4294967295
    // both load as 0xFFFFFFFF, and -2147483648 loads as 0x80000000.
    const Case cases[] = {{305419896, 305419896u}, {4294967295LL, 0xFFFFFFFFu}, {-1, 0xFFFFFFFFu},
                          {-2147483648LL, 0x80000000u}, {0, 0u}};
    for (const Case& c : cases) {
        const std::string path = writeSettings(settingsDocument(reversedTable(), Value(c.written)));
        std::string error;
        ASSERT_TRUE(CipherSettings::loadFile(path, &error)) << error;
        EXPECT_EQ(CipherSettings::current().initialKey, c.expected) << c.written;
        for (size_t i = 0; i < CipherSettings::kTableSize; ++i) {
            ASSERT_EQ(CipherSettings::current().table[i], 255 - i) << "entry " << i;
        }
    }

    // The loop's last case left the reversed table and key 0 installed. The same values built by
    // hand must encrypt alike, which shows that the loaded ones reach the cipher.
    CipherSettings same;
    for (size_t i = 0; i < same.table.size(); ++i) same.table[i] = static_cast<uint8_t>(255 - i);
    same.initialKey = 0;
    // Has to run before install, while the settings from the file are still in force.
    const std::string fromFile = encryptText("loaded settings");
    CipherSettings::install(same);
    EXPECT_EQ(encryptText("loaded settings"), fromFile);
}

TEST_F(CipherSettingsTest, BadFilesChangeNothingAndSayWhy) {
    Value::Dictionary noKey;
    noKey.emplace("table", Value(reversedTable()));
    Value::Dictionary noTable;
    noTable.emplace("initialKey", Value(int64_t{5}));
    struct Case {
        const char* name;
        Value document;
        const char* reason;
    };
    // The table sizes miss 256 by one on each side, and the numeric keys of the range cases lie
    // one step outside -2147483648 to 4294967295. A key stored as text is reported as if it were
    // absent.
    const Case cases[] = {
        {"short-table", settingsDocument(reversedTable().substr(1), Value(int64_t{5})), "holds 255 bytes"},
        {"long-table", settingsDocument(reversedTable() + "x", Value(int64_t{5})), "holds 257 bytes"},
        {"no-key", Value(noKey), "no \"initialKey\""},
        {"no-table", Value(noTable), "no \"table\""},
        {"key-as-text", settingsDocument(reversedTable(), Value(std::string("5"))), "no \"initialKey\""},
        {"key-too-big", settingsDocument(reversedTable(), Value(int64_t{4294967296LL})), "does not fit 32 bits"},
        {"key-too-small", settingsDocument(reversedTable(), Value(int64_t{-2147483649LL})), "does not fit 32 bits"},
        {"not-a-dictionary", Value(std::string("table")), "not a readable property list"},
    };
    for (const Case& c : cases) {
        const std::string path = writeSettings(c.document, std::string(c.name) + ".plist");
        std::string error;
        EXPECT_FALSE(CipherSettings::loadFile(path, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // Nothing was installed earlier in this test, so an unchanged address proves that the
        // refused file replaced neither the table nor the key.
        EXPECT_EQ(&CipherSettings::current(), &CipherSettings::defaults()) << c.name;
    }

    std::string error;
    EXPECT_FALSE(CipherSettings::loadFile(folder.file("missing.plist"), &error));
    EXPECT_NE(error.find("missing.plist"), std::string::npos) << error;
    engine::testing::writeFile(folder.file("garbage.plist"), "<plist><dict><key>table");
    // The error argument is left out here: a caller that needs no reason can omit it.
    EXPECT_FALSE(CipherSettings::loadFile(folder.file("garbage.plist")));
    EXPECT_EQ(&CipherSettings::current(), &CipherSettings::defaults());
}

}  // namespace
