// DownloadCommitter: commit threads taking whatever has been handed over as one batch, and a spare thread.
#include "download_committer.h"

#include <cstdio>
#include <system_error>

#include "engine/log.h"

namespace patcher {

namespace {

// A commit thread takes what was handed over once this many files wait, or once the first of them has
// waited this long: a larger batch syncs each folder once for more files.
constexpr size_t kBatchFiles = 32;
constexpr auto kGatherTime = std::chrono::milliseconds(3);

}  // namespace

DownloadCommitter::DownloadCommitter(int slots, std::function<void(const std::string&)> record,
                                     std::function<void()> wake)
    : m_record(std::move(record)), m_wake(std::move(wake)), m_readySpares(static_cast<size_t>(slots)) {}

DownloadCommitter::~DownloadCommitter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wakeCommits.notify_all();
    m_wakeSpares.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

bool DownloadCommitter::start(int commitThreads) {
    try {
        m_threads.emplace_back(&DownloadCommitter::makeSpares, this);
        for (int i = 0; i < commitThreads; ++i) m_threads.emplace_back(&DownloadCommitter::commitBatches, this);
    } catch (const std::system_error& error) {
        engine::log("[VeskPatcher] cannot start a commit thread: %s", error.what());
        return false;
    }
    return true;
}

void DownloadCommitter::commit(FinishedDownload&& download) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending.empty()) m_firstPendingAt = std::chrono::steady_clock::now();
        m_pending.push_back(std::move(download));
    }
    m_wakeCommits.notify_one();
}

std::vector<FinishedDownload> DownloadCommitter::takeDone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FinishedDownload> done;
    done.swap(m_done);
    return done;
}

void DownloadCommitter::makeSpare(int slot, std::string path) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spares.emplace_back(slot, std::move(path));
    }
    m_wakeSpares.notify_one();
}

std::string DownloadCommitter::takeSpare(int slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string>& ready = m_readySpares[static_cast<size_t>(slot)];
    if (ready.empty()) return std::string();
    std::string path = std::move(ready.back());
    ready.pop_back();
    return path;
}

void DownloadCommitter::commitBatches() {
    std::vector<FinishedDownload> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Only commit threads wait for a batch to fill; the slots hand over and transfer on.
            while (!m_stop && m_pending.size() < kBatchFiles) {
                if (m_pending.empty()) {
                    m_wakeCommits.wait(lock);
                    continue;
                }
                const auto due = m_firstPendingAt + kGatherTime;
                if (std::chrono::steady_clock::now() >= due) break;
                m_wakeCommits.wait_until(lock, due);
            }
            // What was handed over is committed even when stopping: those downloads are complete.
            if (m_pending.empty()) return;
            batch.swap(m_pending);
        }
        CommitDownloads(batch);
        for (FinishedDownload& download : batch) {
            if (download.committed) {
                m_record(download.name);
            } else {
                // A set-aside file that could not be committed is never used again.
                std::remove(download.path.c_str());
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (FinishedDownload& download : batch) m_done.push_back(std::move(download));
        }
        batch.clear();
        m_wake();
    }
}

void DownloadCommitter::makeSpares() {
    for (;;) {
        std::pair<int, std::string> spare;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wakeSpares.wait(lock, [this] { return m_stop || !m_spares.empty(); });
            if (m_stop) return;
            spare = std::move(m_spares.front());
            m_spares.pop_front();
        }
        PatchDownloader::MakeSpare(spare.second);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readySpares[static_cast<size_t>(spare.first)].push_back(std::move(spare.second));
    }
}

}  // namespace patcher
