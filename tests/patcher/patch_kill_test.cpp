// A patch run killed with SIGKILL in the middle of its downloads, then run again: nothing under a
// versioned name ever holds bytes other than the list's, the validation marker is left for the next run,
// and that run ends "ok".
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "patch_run_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace {

using engine::testing::patternBytes;
using testing::Content;
using testing::PatchRunTest;

constexpr int kFiles = 24;
// Larger than a slot's 256 KiB write-behind buffer, so that bytes reach the slot file while the rest of
// the body is still arriving.
constexpr size_t kFileBytes = 600000;

class PatchKillTest : public PatchRunTest {
protected:
    // Runs the patch in a child process; the child never returns.
    pid_t runPatchInChild() {
        const pid_t child = ::fork();
        if (child == 0) {
            engine::setLogSink([](const std::string&) {});
            patcher()->Init({});
            if (patcher()->Start()) patcher()->WaitForPatchThread();
            ::_exit(patcher()->GetPatchProgress().result == "ok" ? 0 : 1);
        }
        return child;
    }

    // The number of content files committed so far, and whether a slot's temporary file holds some bytes.
    void inspect(const std::vector<Content>& set, int& committed, bool& partial) const {
        committed = 0;
        for (const Content& content : set) committed += isPatched(content.name) ? 1 : 0;
        partial = false;
        for (const std::string& name : slotFiles()) {
            struct stat info;
            partial = partial || (::stat((patchFolder() + name).c_str(), &info) == 0 && info.st_size > 0);
        }
    }

    std::vector<std::string> slotFiles() const {
        std::vector<std::string> names;
        GetFileList(patchFolder(), names, "", false);
        const auto notSlotFile = [](const std::string& name) { return name.rfind("vesk.download.", 0) != 0; };
        names.erase(std::remove_if(names.begin(), names.end(), notSlotFile), names.end());
        return names;
    }

    // Waits until at least `committed` files are in place and a download is under way, then kills the child.
    void killWhenUnderWay(pid_t child, const std::vector<Content>& set, int atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int committed = 0;
        bool partial = false;
        while (std::chrono::steady_clock::now() < deadline) {
            inspect(set, committed, partial);
            if (committed >= atLeast && partial) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
        EXPECT_GE(committed, atLeast);
        EXPECT_TRUE(partial) << "no download was under way when the run was killed";
        inspect(set, committed, partial);
        EXPECT_LT(committed, kFiles);
    }
};

TEST_F(PatchKillTest, ARunKilledMidDownloadLeavesOldOrNewFilesAndTheNextRunEndsOk) {
    std::vector<Content> set;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "k/f" + std::to_string(i) + "__" + std::to_string(i + 1) + ".bin";
        set.push_back({name, patternBytes(kFileBytes, i), ""});
    }
    // An older version of one file is in place: it must survive until its replacement is committed.
    putPatched("k/f" + std::to_string(kFiles - 1) + "__1.bin", "old version");
    publish(set);
    // Slow bodies, so that the kill lands while bytes are arriving.
    for (const Content& content : set) {
        ASSERT_TRUE(m_server->setFault("/files/" + content.name, R"({"rate": 1600000})"));
    }

    // Killed twice at different depths, each time checked.
    for (int atLeast : {3, 9}) {
        SCOPED_TRACE(atLeast);
        const pid_t child = runPatchInChild();
        ASSERT_GT(child, 0);
        killWhenUnderWay(child, set, atLeast);
        std::vector<std::string> wrong = filesNotMatching(set);
        // The older version is not in the list; it is the one allowed exception.
        const std::string older = "k/f" + std::to_string(kFiles - 1) + "__1.bin";
        wrong.erase(std::remove(wrong.begin(), wrong.end(), older), wrong.end());
        EXPECT_TRUE(wrong.empty()) << wrong.front();
        // Renamed files were not synced yet: the marker that says so must be there for the next run.
        EXPECT_TRUE(patcher()->ShouldValidatePatch());
    }

    ASSERT_TRUE(m_server->clearFaults());
    EXPECT_EQ(runPatch(), "ok");
    EXPECT_TRUE(m_log.contains("[VeskPatcher] PATCH INVALIDATED"));
    EXPECT_FALSE(patcher()->ShouldValidatePatch());
    EXPECT_TRUE(filesNotMatching(set).empty());
    for (const Content& content : set) EXPECT_TRUE(isPatched(content.name)) << content.name;
    EXPECT_TRUE(slotFiles().empty()) << slotFiles().front();
    EXPECT_FALSE(isPatched("k/f" + std::to_string(kFiles - 1) + "__1.bin"));
}

// What a run killed between a transfer's end and its rename leaves behind: one file already renamed into
// place, one complete in its slot file, one slot file with part of a body. No slot file's bytes count as
// committed; the next run fetches those files again and clears the slot files.
TEST_F(PatchKillTest, FilesLeftInSlotFilesAreFetchedAgainAndCleared) {
    const std::vector<Content> set = {{"k/a__2.bin", patternBytes(3000, 1), ""},
                                      {"k/b__2.bin", patternBytes(3000, 2), ""},
                                      {"k/c__2.bin", patternBytes(3000, 3), ""}};
    putPatched(set[0].name, set[0].bytes);
    putPatched("vesk.download.0", set[1].bytes);
    putPatched("vesk.download.1", set[2].bytes.substr(0, 100));
    publish(set);

    EXPECT_EQ(runPatch(), "ok");
    EXPECT_EQ(requestCount(set[0].name), 0u);
    EXPECT_EQ(requestCount(set[1].name), 1u);
    EXPECT_EQ(requestCount(set[2].name), 1u);
    EXPECT_TRUE(filesNotMatching(set).empty());
    for (const Content& content : set) EXPECT_TRUE(isPatched(content.name)) << content.name;
    EXPECT_TRUE(slotFiles().empty()) << slotFiles().front();
}

}  // namespace
}  // namespace patcher
