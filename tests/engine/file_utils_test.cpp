// FileUtils: path rules, disk and package reads, the read-failure notification, gzip files, copies, folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_utils.h"
#include "engine/message_box.h"
#include "tests/engine/file_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace engine {
namespace {

using testing::LogRecorder;
using testing::TempFolder;
using testing::ZipBuilder;

// Runs the shared FileUtils object against real files in a temporary folder and against zip
// packages that the tests build and write there. The fixture points the writable path at that
// folder and collects message boxes in a list, so a test can count the notifications a read
// caused. FileUtils outlives each test, so the callbacks, the popup switch and the message box
// handler are put back afterwards. Tests that read from a package first set the resource path
// themselves. Where log lines matter, a LogRecorder is created just before the calls under test.
std::string asString(const FileData& data) { return std::string(data.bytes.begin(), data.bytes.end()); }

class FileUtilsTest : public ::testing::Test {
protected:
    // Gives each test the same start: popups on, no boxes recorded, and the writable path inside
    // this test's own folder. The handler captures this, so it must not stay installed once the
    // fixture is gone; the handler it replaces is kept for TearDown.
    void SetUp() override {
        m_files = FileUtils::getInstance();
        m_previousHandler = setMessageBoxHandler([this](const std::string& message, const std::string& title) {
            m_boxes.emplace_back(message, title);
        });
        m_files->setPopupNotify(true);
        m_files->setWritablePath(m_folder.path());
    }

    // Undoes what a test may have changed on the shared object. The callbacks matter most: a
    // test's lambda can refer to locals of the test body, which no longer exist when the next test
    // runs.
    void TearDown() override {
        setMessageBoxHandler(m_previousHandler);
        m_files->setMakeFullPathCallback(nullptr);
        m_files->setOriginalFileSizeCallback(nullptr);
        m_files->setPopupNotify(true);
    }

    // Writes a package under a name not used before, so the index is always built fresh.
    std::string installPackage(const ZipBuilder& builder) {
        // Static, so the number keeps rising across all tests of the process: a test that installs
        // two packages could get package4.apk and package5.apk.
        static std::atomic<int> serial{0};
        const std::string path = m_folder.file("package" + std::to_string(serial++) + ".apk");
        // The package is written in full before FileUtils is given its path, so an index built at
        // any later moment finds a finished file.
        testing::writeFile(path, builder.build());
        m_files->setResourcePath(path);
        return path;
    }

    // The shared instance, borrowed and not deleted here.
    FileUtils* m_files = nullptr;
    // Serves both as the writable path and as the place for packages, which is why a listing of it
    // in the copy test also shows the package.
    TempFolder m_folder;
    // One pair for each message box shown, the message first and the title second, in order of
    // appearance.
    std::vector<std::pair<std::string, std::string>> m_boxes;
    // The handler that was installed before the test, handed back in TearDown.
    MessageBoxHandler m_previousHandler;
};

// One path offered to setResourcePath, with whether it should replace the current one. The same
// flag also predicts the log: an accepted path logs nothing, a refused one logs something.
struct ResourcePathCase {
    const char* path;
    bool accepted;
};

class ResourcePathTest : public FileUtilsTest, public ::testing::WithParamInterface<ResourcePathCase> {};

// A valid path is set before the recorder starts, so a refusal shows up as that earlier path still
// being in place. For game.zip the getter still returns previous.apk and the log is not empty; for
// game.obb the new path is returned and the log stays empty.
TEST_P(ResourcePathTest, AcceptsOnlyPackages) {
    const ResourcePathCase& c = GetParam();
    m_files->setResourcePath("/data/app/previous.apk");
    LogRecorder log;
    m_files->setResourcePath(c.path);
    EXPECT_EQ(m_files->getResourcePath(), c.accepted ? std::string(c.path) : std::string("/data/app/previous.apk"));
    EXPECT_EQ(log.lines().empty(), c.accepted) << log.joined();
}

// The extension is matched with its dot and in lower case, but it need not end the path:
// game.apk.1 passes, while game.APK and a file named just apk do not.
INSTANTIATE_TEST_SUITE_P(Paths, ResourcePathTest,
                         ::testing::Values(ResourcePathCase{"/data/app/game.apk", true},
                                           ResourcePathCase{"/sdcard/Android/obb/main.3.game.obb", true},
                                           ResourcePathCase{"/data/app/game.apk.1", true},
                                           ResourcePathCase{"game.obb", true},
                                           ResourcePathCase{"/data/app/game.zip", false},
                                           ResourcePathCase{"/data/app/game.APK", false},
                                           ResourcePathCase{"/data/app/apk", false},
                                           ResourcePathCase{"", false}));

// The slash is added only when it is missing, so names can be appended directly and setting a path
// that already has one does not double it.
TEST_F(FileUtilsTest, WritablePathEndsWithASlash) {
    m_files->setWritablePath("/data/files");
    EXPECT_EQ(m_files->getWritablePath(), "/data/files/");
    m_files->setWritablePath("/data/files/");
    EXPECT_EQ(m_files->getWritablePath(), "/data/files/");
}

// The callback's return value decides. On true the path it filled in is used; on false, or with no
// callback set, the name comes back unchanged.
TEST_F(FileUtilsTest, FullPathComesFromTheCallbackWhenItAnswers) {
    EXPECT_EQ(m_files->fullPathForFilename("images/a.png"), "images/a.png");
    m_files->setMakeFullPathCallback([](const std::string& name, std::string& fullPath) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: hd/a.png is answered, sd/a.png is declined.
        if (name.rfind("hd/", 0) != 0) return false;
        fullPath = "/mnt/patch/" + name;
        return true;
    });
    EXPECT_EQ(m_files->fullPathForFilename("hd/a.png"), "/mnt/patch/hd/a.png");
    EXPECT_EQ(m_files->fullPathForFilename("sd/a.png"), "sd/a.png");
}

// The same file name exists in three places with different content, so the text that comes back
// proves which one was read. A path starting with a slash goes to the disk, and a bare name is
// looked up under assets/, so the top-level level.txt in the package must not be returned.
TEST_F(FileUtilsTest, SlashPathsReadFromDiskOthersFromThePackageAssets) {
    testing::writeFile(m_folder.file("level.txt"), "from disk");
    testing::writeFile(m_folder.file("empty.txt"), "");
    installPackage(ZipBuilder()
                       .add("assets/level.txt", "from the package")
                       .add("level.txt", "outside assets")
                       .add("assets/data/big.bin", testing::patternBytes(100000), ZipBuilder::kStored));

    FileData disk = m_files->getFileData(m_folder.file("level.txt"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(asString(disk), "from disk");
    FileData package = m_files->getFileData("level.txt");
    ASSERT_TRUE(package);
    EXPECT_EQ(asString(package), "from the package");
    FileData big = m_files->getFileData("data/big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(asString(big), testing::patternBytes(100000));

    // An empty file is a successful read, told apart from a failure by ok.
    FileData empty = m_files->getFileData(m_folder.file("empty.txt"));
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(m_boxes.empty());
}

// Both packages hold the same entry name, so an index kept from the first would be noticed in the
// second read. The listing gives full entry names, with the assets/ prefix that reads leave out,
// in the order they were added.
TEST_F(FileUtilsTest, IndexFollowsTheResourcePath) {
    installPackage(ZipBuilder().add("assets/which.txt", "first package"));
    EXPECT_EQ(asString(m_files->getFileData("which.txt")), "first package");
    installPackage(ZipBuilder().add("assets/which.txt", "second package").add("assets/only-second", "x"));
    EXPECT_EQ(asString(m_files->getFileData("which.txt")), "second package");
    EXPECT_EQ(m_files->listPackageEntries(), (std::vector<std::string>{"assets/which.txt", "assets/only-second"}));
}

TEST_F(FileUtilsTest, ExistenceOnDiskAndInThePackage) {
    testing::writeFile(m_folder.file("here.txt"), "x");
    installPackage(ZipBuilder().add("assets/packed.txt", "y").add("top.txt", "z"));
    EXPECT_TRUE(m_files->isFileExist(m_folder.file("here.txt")));
    EXPECT_FALSE(m_files->isFileExist(m_folder.file("nowhere.txt")));
    EXPECT_FALSE(m_files->isFileExist(m_folder.path()));
    EXPECT_TRUE(m_files->isFileExist("packed.txt"));
    EXPECT_FALSE(m_files->isFileExist("top.txt"));
    EXPECT_FALSE(m_files->isFileExist(""));
}

// The name becomes the last part of the test's name, so it may hold only characters that
// GoogleTest accepts there. The flag picks an absolute path on disk or a bare package name.
struct FailedReadCase {
    const char* name;
    bool onDisk;
};

class FailedReadTest : public FileUtilsTest, public ::testing::WithParamInterface<FailedReadCase> {};

// Reads the same missing file twice, with popups on and then off. The first read adds one box with
// the exact text and title, the second must leave the count at one.
TEST_P(FailedReadTest, ShowsANotificationUnlessSwitchedOff) {
    // A readable package is installed so that the package case fails because the entry is missing,
    // not because there is no package to open.
    installPackage(ZipBuilder().add("assets/present.txt", "here"));
    const std::string path = GetParam().onDisk ? m_folder.file("missing.txt") : std::string("missing.txt");
    LogRecorder log;

    FileData data = m_files->getFileData(path);
    EXPECT_FALSE(data);
    // Stops the test when the count is wrong, since the next lines index the first box.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "Get data from file(" + path + ") failed!");
    EXPECT_EQ(m_boxes[0].second, "Notification");

    m_files->setPopupNotify(false);
    EXPECT_FALSE(m_files->isPopupNotify());
    EXPECT_FALSE(m_files->getFileData(path));
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(log.contains(path)) << "a silenced failure is still logged";
}

INSTANTIATE_TEST_SUITE_P(Sources, FailedReadTest,
                         ::testing::Values(FailedReadCase{"Disk", true}, FailedReadCase{"Package", false}),
                         [](const ::testing::TestParamInfo<FailedReadCase>& info) { return info.param.name; });

// The entry is stored uncompressed, so flipping the lowest bit of its first byte only turns
// payload into qayload. Sizes and structure still agree, which leaves the checksum as the one
// thing that can reveal the damage. Such a read fails like a missing file, with one message box.
TEST_F(FileUtilsTest, DamagedPackageEntryIsAFailedRead) {
    ZipBuilder::Layout layout;
    std::string bytes = ZipBuilder().add("assets/bad.txt", "payload", ZipBuilder::kStored).build(&layout);
    bytes[layout.data[0]] ^= 1;  // CRC no longer matches
    const std::string path = m_folder.file("damaged.apk");
    testing::writeFile(path, bytes);
    m_files->setResourcePath(path);
    LogRecorder log;
    EXPECT_FALSE(m_files->getFileData("bad.txt"));
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(log.contains("CRC-32 mismatch"));
}

// A package that cannot be parsed behaves like an empty one: the listing is empty and lookups give
// false.
TEST_F(FileUtilsTest, UnreadablePackageListsNothing) {
    const std::string path = m_folder.file("broken.obb");
    testing::writeFile(path, "not a zip at all");
    m_files->setResourcePath(path);
    LogRecorder log;
    EXPECT_TRUE(m_files->listPackageEntries().empty());
    EXPECT_FALSE(m_files->isFileExist("anything"));
    // Repaired under the same path: the index is built on the next use.
    testing::writeFile(path, ZipBuilder().add("assets/anything", "ok").build());
    // The resource path has not been set again, so this holds only if the earlier failure was not
    // remembered for that path.
    EXPECT_TRUE(m_files->isFileExist("anything"));
}

// One gzip file to read, with or without a size supplied by the host. knownSize is handed out only
// when sizeKnown is true, which keeps a known size of 0 apart from no size at all.
struct GzipCase {
    const char* name;
    size_t contentSize;
    bool sizeKnown;
    // A size that disagrees is an error in either direction: with 5000 bytes of content, 1234 does
    // not give a shortened read, 9000 does not give a padded one, and 0 does not mean unknown.
    size_t knownSize;
    bool ok;  // the content comes back whole; else the read fails (a known size that disagrees)
};

class GzipTest : public FileUtilsTest, public ::testing::WithParamInterface<GzipCase> {};

// Compresses contentSize bytes, reads them back and compares the whole content. A failed read must
// return no bytes at all, not the part inflated so far.
TEST_P(GzipTest, InflatesWithOrWithoutAKnownSize) {
    const GzipCase& c = GetParam();
    const std::string content = testing::patternBytes(c.contentSize, 9);
    const std::string path = m_folder.file("data.gz");
    testing::writeFile(path, testing::gzipCompress(content));
    std::vector<std::string> asked;
    if (c.sizeKnown) {
        // Records which path it was asked about. It refers to locals of this test, so it is usable
        // only while the body runs; TearDown removes it.
        m_files->setOriginalFileSizeCallback([&](const std::string& fullPath, size_t& size) {
            asked.push_back(fullPath);
            size = c.knownSize;
            return true;
        });
    }
    LogRecorder log;
    FileData data = m_files->getGzipFileData(path);
    EXPECT_EQ(data.ok, c.ok);
    EXPECT_EQ(asString(data), c.ok ? content : std::string());
    // The mismatch line has to appear in exactly the failing cases, so a successful read must not
    // log it either.
    EXPECT_EQ(log.contains(path + " does not inflate to its recorded size of " + std::to_string(c.knownSize)), !c.ok)
        << log.joined();
    if (c.sizeKnown) {
        // The host is asked once for each read, and with the path of the compressed file.
        EXPECT_EQ(asked, std::vector<std::string>{path});
    }
}

// 1.2 MB without a size: the 512 KiB first buffer has to grow twice.
INSTANTIATE_TEST_SUITE_P(Sizes, GzipTest,
                         ::testing::Values(GzipCase{"UnknownSmall", 1000, false, 0, true},
                                           GzipCase{"UnknownExactlyFirstBuffer", 524288, false, 0, true},
                                           GzipCase{"UnknownGrowing", 1200000, false, 0, true},
                                           GzipCase{"KnownExact", 700000, true, 700000, true},
                                           GzipCase{"KnownSmallerIsAnError", 5000, true, 1234, false},
                                           GzipCase{"KnownZeroIsAnError", 5000, true, 0, false},
                                           GzipCase{"KnownLargerIsAnError", 5000, true, 9000, false},
                                           GzipCase{"KnownZeroOfEmpty", 0, true, 0, true},
                                           GzipCase{"Empty", 0, false, 0, true}),
                         [](const ::testing::TestParamInfo<GzipCase>& info) { return info.param.name; });

// The reader accepts more than a single gzip stream: zlib framing works too, and joined gzip
// members come out as one text, so the files for "first " and "second" give "first second".
TEST_F(FileUtilsTest, GzipReadsZlibDataConcatenatedMembersAndPackageEntries) {
    const std::string zlibPath = m_folder.file("data.z");
    testing::writeFile(zlibPath, testing::zlibCompress("zlib framed", 15));
    EXPECT_EQ(asString(m_files->getGzipFileData(zlibPath)), "zlib framed");

    const std::string joinedPath = m_folder.file("joined.gz");
    testing::writeFile(joinedPath, testing::gzipCompress("first ") + testing::gzipCompress("second"));
    EXPECT_EQ(asString(m_files->getGzipFileData(joinedPath)), "first second");

    // A bare name, so the compressed bytes come from assets/map.gz. The entry is stored, which
    // leaves the gzip data as the only compression to undo.
    installPackage(ZipBuilder().add("assets/map.gz", testing::gzipCompress("packed gzip"), ZipBuilder::kStored));
    EXPECT_EQ(asString(m_files->getGzipFileData("map.gz")), "packed gzip");
}

// Covers data that is not compressed, data cut in the middle and the 10-byte gzip header with
// nothing after it. All must end with no bytes and the same log text.
TEST_F(FileUtilsTest, BadGzipDataFails) {
    const std::string gz = testing::gzipCompress(testing::patternBytes(50000));
    const std::pair<const char*, std::string> cases[] = {
        {"not compressed", "plain text, not gzip"},
        {"truncated", gz.substr(0, gz.size() / 2)},
        {"header only", gz.substr(0, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string path = m_folder.file("bad.gz");
        testing::writeFile(path, c.second);
        // A new recorder for each case, so a line logged by an earlier case cannot satisfy the
        // check.
        LogRecorder log;
        FileData data = m_files->getGzipFileData(path);
        EXPECT_FALSE(data);
        EXPECT_TRUE(data.bytes.empty());
        EXPECT_TRUE(log.contains("not valid gzip data"));
    }
    // An absurd size from the host is not used to allocate: the data cannot have that size.
    LogRecorder log;
    const std::string path = m_folder.file("ok.gz");
    testing::writeFile(path, testing::gzipCompress("small"));
    m_files->setOriginalFileSizeCallback([](const std::string&, size_t& size) {
        // The cast comes before the shift because an int cannot be shifted by 40 bits. The result
        // is 1099511627776, the number expected in the log line below.
        size = static_cast<size_t>(1) << 40;
        return true;
    });
    const FileData data = m_files->getGzipFileData(path);
    EXPECT_FALSE(data);
    EXPECT_TRUE(data.bytes.empty());
    EXPECT_TRUE(log.contains(path + " cannot inflate to its recorded size of 1099511627776 bytes")) << log.joined();
}

// The content is 3 * 65536 + 777 = 197385 bytes, so a copy in 64 KiB blocks has three full ones
// and a short last one. Neither cache nor deep exists beforehand. The final listing shows that
// nothing but the target is left beside it.
TEST_F(FileUtilsTest, CopiesAnEntryBiggerThanABlockIntoNewFolders) {
    const std::string content = testing::patternBytes(3 * 65536 + 777, 4);
    installPackage(ZipBuilder().add("assets/music/theme.ogg", content));
    const std::string target = m_folder.file("cache/deep/theme.ogg");
    ASSERT_TRUE(m_files->copyPackageEntry("music/theme.ogg", target));
    EXPECT_EQ(testing::readFile(target), content);
    EXPECT_EQ(TempFolder::listFolder(m_folder.file("cache/deep")), std::vector<std::string>{"theme.ogg"});
}

// Three copies fail for different reasons: a damaged entry, a missing entry and a target folder
// that cannot be made. bad.bin must stay the last entry added, because the damage is placed by
// counting back from the central directory, which follows the last entry's data.
TEST_F(FileUtilsTest, FailedCopyLeavesNothingHalfWritten) {
    ZipBuilder::Layout layout;
    std::string bytes = ZipBuilder()
                            .add("assets/good.bin", "good")
                            .add("assets/bad.bin", testing::patternBytes(200000))
                            .build(&layout);
    // Damage near the end of the compressed data: several blocks are written before the failure.
    bytes[layout.centralDirectory - 20] ^= 0x55;
    const std::string package = m_folder.file("copy-damaged.apk");
    testing::writeFile(package, bytes);
    m_files->setResourcePath(package);

    // An existing target must survive a failed copy, so the entry's data may not replace it before
    // all of it has been read and checked.
    testing::writeFile(m_folder.file("out.bin"), "previous content");
    LogRecorder log;
    EXPECT_FALSE(m_files->copyPackageEntry("bad.bin", m_folder.file("out.bin")));
    EXPECT_EQ(testing::readFile(m_folder.file("out.bin")), "previous content");
    EXPECT_FALSE(m_files->copyPackageEntry("missing.bin", m_folder.file("new.bin")));
    EXPECT_FALSE(testing::pathExists(m_folder.file("new.bin")));

    // The target's folder cannot be made: a file sits where it should be.
    testing::writeFile(m_folder.file("blocker"), "");
    // good.bin itself is intact, so this can fail only because of the folder.
    EXPECT_FALSE(m_files->copyPackageEntry("good.bin", m_folder.file("blocker/out.bin")));

    // Lists the whole folder, so a temporary file left by any of the three attempts would show up
    // as an extra name. Sorted first, since folder listings come in no fixed order.
    std::vector<std::string> left = TempFolder::listFolder(m_folder.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"blocker", "copy-damaged.apk", "out.bin"}));
}

// Missing parents are created along the way, and a folder that already exists counts as success,
// with or without a trailing slash. It fails when a regular file stands where a folder is needed,
// and for an empty path.
TEST_F(FileUtilsTest, CreatesFolders) {
    EXPECT_TRUE(FileUtils::createDirectories(m_folder.file("a/b/c")));
    EXPECT_TRUE(testing::isFolder(m_folder.file("a/b/c")));
    EXPECT_TRUE(FileUtils::createDirectories(m_folder.file("a/b/c/")));  // already there
    testing::writeFile(m_folder.file("a/file"), "");
    LogRecorder log;
    EXPECT_FALSE(FileUtils::createDirectories(m_folder.file("a/file/d")));
    EXPECT_FALSE(FileUtils::createDirectories(""));
}

TEST_F(FileUtilsTest, EnsurePathExistsCreatesTheFoldersBelowTheWritablePath) {
    EXPECT_TRUE(m_files->ensurePathExists("saves/slot1/game.dat"));
    EXPECT_TRUE(testing::isFolder(m_folder.file("saves/slot1")));
    EXPECT_FALSE(testing::pathExists(m_folder.file("saves/slot1/game.dat")));
    EXPECT_TRUE(m_files->ensurePathExists("cache/images/"));
    EXPECT_TRUE(testing::isFolder(m_folder.file("cache/images")));
    EXPECT_TRUE(m_files->ensurePathExists(m_folder.file("full/given/x")));
    EXPECT_TRUE(testing::isFolder(m_folder.file("full/given")));

    LogRecorder log;
    EXPECT_FALSE(m_files->ensurePathExists("../escape/x"));
    // Starts with a harmless-looking folder but climbs one level too far: a and the first ..
    // cancel out, and the second .. leaves the writable path.
    EXPECT_FALSE(m_files->ensurePathExists("a/../../escape/x"));
    EXPECT_FALSE(m_files->ensurePathExists("/elsewhere/x"));
}

// The successful steps run first and leave new deleted, so the later remove and rename both work
// on a missing file.
TEST_F(FileUtilsTest, RemoveAndRenameLogTheirFailures) {
    testing::writeFile(m_folder.file("old"), "content");
    EXPECT_TRUE(FileUtils::renameFile(m_folder.file("old"), m_folder.file("new")));
    EXPECT_EQ(testing::readFile(m_folder.file("new")), "content");
    EXPECT_TRUE(FileUtils::removeFile(m_folder.file("new")));
    EXPECT_FALSE(testing::pathExists(m_folder.file("new")));

    LogRecorder log;
    EXPECT_FALSE(FileUtils::removeFile(m_folder.file("new")));
    // Compares the whole log, so the failure must produce this one line and no other.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR!! Removing file (path:" + m_folder.file("new") + ") failed"});
    // Drops the line from the removal, so the next check sees only what the rename logs.
    log.clear();
    EXPECT_FALSE(FileUtils::renameFile(m_folder.file("new"), m_folder.file("other")));
    EXPECT_TRUE(log.contains("Renaming file")) << log.joined();
}

}  // namespace
}  // namespace engine
