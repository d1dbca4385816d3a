// Concurrency of the patch store: resolutions on other threads while the patch thread commits, and after the run.
#include "patcher/vesk_patcher.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_utils.h"
#include "patch_store_test_support.h"
#include "patcher/content_names.h"

namespace patcher {
namespace {

using testing::PatchStoreTest;

constexpr int kKeys = 40;
constexpr int kRounds = 60;

std::string contentKey(int i) { return "c/k" + std::to_string(i) + ".txt"; }
std::string unzipKey(int i) { return "u/m" + std::to_string(i) + ".txt"; }

// The version a resolution points at, or 0 when it is not a valid answer for key: patched answers are
// absolute paths in the patch folder, packaged ones the package-relative numbered name.
int32_t resolvedVersion(const std::string& patchPath, const std::string& key, const std::string& out, bool* patched) {
    std::string rest = out;
    *patched = rest.compare(0, patchPath.size(), patchPath) == 0;
    if (*patched) rest.erase(0, patchPath.size());
    std::string parsedKey;
    int32_t version = 0;
    if (!ParseNumberedName(rest, parsedKey, version) || parsedKey != key) return 0;
    return version;
}

TEST_F(PatchStoreTest, ResolutionsWhileThePatchThreadCommitsAndAfterTheRun) {
    std::vector<std::pair<std::string, std::string>> package;
    std::vector<std::string> packaged;
    for (int i = 0; i < kKeys; ++i) {
        packaged.push_back(NumberedName(contentKey(i), 1));
        package.emplace_back("assets/" + NumberedName(unzipKey(i), 2), "unzip " + std::to_string(i));
    }
    usePackage(package);
    store()->RebuildVersionTable();
    store()->ProcessList(packaged, -1);
    const std::string patchPath = store()->GetPatchPath();

    // During the run: the locking resolver is installed (Init) while the patch thread records sizes,
    // metadata and commits.
    std::atomic<bool> committing{true};
    std::thread patchThread([&] {
        for (int round = 2; round <= kRounds; ++round) {
            for (int i = 0; i < kKeys; ++i) {
                const std::string name = NumberedName(contentKey(i), round);
                store()->AddOriginalFileSize(name, static_cast<uint32_t>(round));
                store()->AddMetadata(contentKey(i), "meta " + std::to_string(i));
                store()->OnDownloadSuccess(name);
            }
        }
        committing = false;
    });
    std::atomic<int> badAnswers{0};
    auto resolveLoop = [&](bool whileCommitting) {
        std::vector<int32_t> seen(kKeys, 0);
        do {
            for (int i = 0; i < kKeys; ++i) {
                const std::string fullPath = files()->fullPathForFilename(contentKey(i));
                bool patched = false;
                const int32_t version = resolvedVersion(patchPath, contentKey(i), fullPath, &patched);
                // Versions only grow, and only version 1 lies in the package.
                if (version == 0 || version < seen[i] || patched != (version > 1)) ++badAnswers;
                seen[i] = version;
                const uint32_t size = store()->GetOriginalFileSize(fullPath);
                if (size != 0 && size > static_cast<uint32_t>(kRounds)) ++badAnswers;
            }
        } while (whileCommitting ? committing.load() : false);
    };
    std::thread loaderThread([&] { resolveLoop(true); });
    resolveLoop(true);
    for (int i = 0; i < kKeys; ++i) (void)store()->GetMetadata(contentKey(i));
    patchThread.join();
    loaderThread.join();
    EXPECT_EQ(badAnswers.load(), 0);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(files()->fullPathForFilename(contentKey(i)), patchPath + NumberedName(contentKey(i), kRounds));
    }

    // After the run: the lock-free resolver, sizes still waiting for re-keying, and the GL thread copying
    // packaged files while another thread resolves and reads sizes.
    store()->UseLockFreeResolver();
    for (int i = 0; i < kKeys; ++i) store()->AddOriginalFileSize(NumberedName(unzipKey(i), 2), 1000u + i);
    std::atomic<bool> copying{true};
    std::thread resolver([&] {
        do {
            for (int i = 0; i < kKeys; ++i) {
                const std::string fullPath = files()->fullPathForFilename(unzipKey(i));
                bool patched = false;
                if (resolvedVersion(patchPath, unzipKey(i), fullPath, &patched) != 2) ++badAnswers;
                const uint32_t size = store()->GetOriginalFileSize(fullPath);
                if (size != 0 && size != 1000u + i) ++badAnswers;
            }
        } while (copying.load());
    });
    int copied = 0;
    for (int i = 0; i < kKeys; ++i) copied += store()->UnzipFilesFromResource(unzipKey(i), false);
    copying = false;
    resolver.join();
    EXPECT_EQ(copied, kKeys);
    EXPECT_EQ(badAnswers.load(), 0);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(files()->fullPathForFilename(unzipKey(i)), patchPath + NumberedName(unzipKey(i), 2));
    }
}

}  // namespace
}  // namespace patcher
