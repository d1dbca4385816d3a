// DownloadCommitter: batches gathered from handed-over downloads are committed and recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "patcher/download_committer.h"

namespace patcher {
namespace testing {
namespace {

using engine::testing::readFile;

std::string bodyOf(int i) { return "content " + std::to_string(i) + std::string(static_cast<size_t>(i) * 37, 'x'); }

// A download as a slot hands it over: complete, open, under a hold name of its own.
FinishedDownload finishedDownload(const std::string& folder, int i) {
    FinishedDownload download;
    download.name = "f" + std::to_string(i) + "__1.bin";
    download.path = folder + "vesk.download.0." + std::to_string(i);
    download.target = folder + download.name;
    FILE* file = std::fopen(download.path.c_str(), "w+b");
    EXPECT_NE(nullptr, file);
    const std::string body = bodyOf(i);
    EXPECT_EQ(body.size(), std::fwrite(body.data(), 1, body.size(), file));
    EXPECT_EQ(0, std::fflush(file));
    download.file.reset(file);
    return download;
}

// What the record callback saw: each name, and whether its file was in place with its bytes by then.
struct Records {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<std::string> notInPlace;
    int wakes = 0;
};

class DownloadCommitterTest : public ::testing::Test {
protected:
    std::string folder() const { return m_temp.path() + "/"; }

    std::unique_ptr<DownloadCommitter> started() {
        auto committer = std::make_unique<DownloadCommitter>(
            1,
            [this](const std::string& name) {
                std::lock_guard<std::mutex> lock(m_records.mutex);
                const int i = std::stoi(name.substr(1));
                if (readFile(folder() + name) != bodyOf(i)) m_records.notInPlace.push_back(name);
                m_records.names.push_back(name);
            },
            [this] {
                std::lock_guard<std::mutex> lock(m_records.mutex);
                ++m_records.wakes;
                m_records.changed.notify_all();
            });
        EXPECT_TRUE(committer->start(3));
        return committer;
    }

    void expectCommitted(int count) {
        std::lock_guard<std::mutex> lock(m_records.mutex);
        EXPECT_EQ(static_cast<size_t>(count), m_records.names.size());
        EXPECT_TRUE(m_records.notInPlace.empty()) << m_records.notInPlace.front() << " recorded before in place";
        for (int i = 0; i < count; ++i) {
            const std::string name = "f" + std::to_string(i) + "__1.bin";
            EXPECT_EQ(bodyOf(i), readFile(folder() + name)) << name;
            EXPECT_FALSE(std::ifstream(folder() + "vesk.download.0." + std::to_string(i))) << "hold file left";
        }
    }

    engine::testing::TempFolder m_temp;
    Records m_records;
};

// A batch smaller than the committer gathers for is committed once its gathering time is up, with no
// further handover to wake it; a larger one is split.
TEST_F(DownloadCommitterTest, HandedOverDownloadsAreCommittedWithoutMoreArriving) {
    for (const int count : {1, 5, 70}) {
        SCOPED_TRACE(count);
        engine::testing::TempFolder::removeTree(m_temp.path());
        ASSERT_TRUE(engine::FileUtils::createDirectories(m_temp.path()));
        m_records.names.clear();
        std::unique_ptr<DownloadCommitter> committer = started();
        for (int i = 0; i < count; ++i) committer->commit(finishedDownload(folder(), i));

        std::vector<FinishedDownload> done;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done.size() < static_cast<size_t>(count) && std::chrono::steady_clock::now() < deadline) {
            std::unique_lock<std::mutex> lock(m_records.mutex);
            m_records.changed.wait_for(lock, std::chrono::milliseconds(50));
            lock.unlock();
            for (FinishedDownload& download : committer->takeDone()) done.push_back(std::move(download));
        }
        ASSERT_EQ(static_cast<size_t>(count), done.size()) << "commits still waiting";
        for (const FinishedDownload& download : done) EXPECT_TRUE(download.committed) << download.name;
        expectCommitted(count);
        committer.reset();
    }
}

// Ending the committer does not drop what is still gathering: those downloads are complete.
TEST_F(DownloadCommitterTest, EndingCommitsWhatWasHandedOver) {
    std::unique_ptr<DownloadCommitter> committer = started();
    for (int i = 0; i < 3; ++i) committer->commit(finishedDownload(folder(), i));
    committer.reset();
    expectCommitted(3);
}

}  // namespace
}  // namespace testing
}  // namespace patcher
