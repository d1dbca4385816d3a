// How the patch run puts its downloads in place: the validation marker that covers unsynced renames,
// commits that fail (bounded like any other failure), and the temporary files a run ends with.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "patch_run_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace {

using engine::testing::patternBytes;
using testing::Content;
using testing::PatchRunTest;

class PatchCommitTest : public PatchRunTest {
protected:
    bool marked() const { return engine::testing::pathExists(m_writable + "invalid_patch"); }

    std::vector<std::string> slotFiles() const {
        std::vector<std::string> names;
        GetFileList(patchFolder(), names, "", false);
        std::vector<std::string> slot;
        for (const std::string& name : names) {
            if (name.rfind("vesk.download.", 0) == 0) slot.push_back(name);
        }
        return slot;
    }
};

// The run's own marker goes once what it wrote is synced, whether the run succeeded or not; a marker that
// was there before (a script's) stays until a successful run.
TEST_F(PatchCommitTest, TheMarkerStaysOnlyWhenTheRunDidNotCheckWhatItCovers) {
    struct Case {
        const char* name;
        bool markedBefore;
        bool failing;  // one file never arrives; the other is committed first
        const char* result;
        bool markedAfter;
    };
    const Case cases[] = {
        {"success", false, false, "ok", false},
        {"success after a script's marker", true, false, "ok", false},
        {"failure", false, true, "download error/m/bad__1.bin", false},
        {"failure after a script's marker", true, true, "download error/m/bad__1.bin", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeskPatcher::destroyInstance();
        engine::testing::TempFolder::removeTree(patchFolder());
        std::remove((m_writable + "invalid_patch").c_str());
        std::vector<Content> set = {{"m/good__1.bin", patternBytes(2000, 1), ""}};
        if (c.failing) set.push_back({"m/bad__1.bin", patternBytes(2000, 2), ""});
        publish(set, "list_" + std::to_string(++round));
        // Late failures: the good file is in place before the run gives up.
        if (c.failing) {
            ASSERT_TRUE(m_server->setFault("/files/m/bad__1.bin", R"({"status": 500, "delay": 0.1})"));
        }
        if (c.markedBefore) patcher()->InvalidatePatch();

        EXPECT_EQ(runPatch(), c.result);
        EXPECT_TRUE(isPatched("m/good__1.bin"));
        EXPECT_EQ(marked(), c.markedAfter);
        ASSERT_TRUE(m_server->clearFaults());
    }
}

// A download that arrives whole but cannot take its name (longer than the file system allows) is a failure
// like a broken transfer: retried five times, then the run ends naming the file.
TEST_F(PatchCommitTest, ACompleteDownloadThatCannotBeRenamedEndsTheRunAfterTheRetries) {
    const std::string longName = std::string(NAME_MAX + 1, 'n') + "__1.bin";
    const std::string bytes = patternBytes(3000, 5);
    serve("files/short.bin", bytes);
    publishList(longName + "," + std::to_string(testing::crcOf(bytes)) + "\n");
    // The server cannot hold a file under that name either: it answers with another file's bytes.
    ASSERT_TRUE(m_server->setFault("/files/" + longName, R"({"redirect": "/files/short.bin"})"));

    EXPECT_EQ(runPatch(), "download error/" + longName);
    EXPECT_EQ(requestCount(longName), 6u);
    EXPECT_TRUE(m_log.contains("[VeskPatcher] rename failed... " + patchFolder() + longName + " " +
                               std::to_string(ENAMETOOLONG)));
    EXPECT_TRUE(m_log.contains("[VeskPatcher] retry count limit exceeded"));
    EXPECT_TRUE(slotFiles().empty()) << slotFiles().front();
}

// A run that ends early takes its temporary files with it: the failing slot's and one whose transfer was
// still under way.
TEST_F(PatchCommitTest, AFailedRunRemovesItsTemporaryFiles) {
    const std::vector<Content> set = {{"m/bad__1.bin", patternBytes(2000, 7), ""},
                                      {"m/slow__1.bin", patternBytes(400000, 8), ""}};
    publish(set);
    ASSERT_TRUE(m_server->setFault("/files/m/bad__1.bin", R"({"status": 500})"));
    // Slow enough to be mid-body when the other file gives up; it announces its full length at once.
    ASSERT_TRUE(m_server->setFault("/files/m/slow__1.bin", R"({"rate": 20000})"));

    EXPECT_EQ(runPatch(), "download error/m/bad__1.bin");
    EXPECT_FALSE(isPatched("m/slow__1.bin"));
    EXPECT_TRUE(slotFiles().empty()) << slotFiles().front();
}

}  // namespace
}  // namespace patcher
