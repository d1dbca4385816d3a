// DownloadCommitter: the patch run's commits of finished downloads, on threads of their own, and the
// slots' spare files made ahead.
//
// A commit syncs a file and its folder, which takes about a millisecond on a desktop disk and far longer
// on phone flash; meanwhile the slots go on transferring. A commit thread gathers what is handed over for
// a few milliseconds (or until enough files wait) into one batch, whose folders are synced once for all
// its files (CommitDownloads). A download is recorded only after its file and its folder are on disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "patch_downloader.h"

namespace patcher {

class DownloadCommitter {
public:
    // record(name) is called on a commit thread for each download once it is durable; wake() after each
    // batch, so that a patch thread waiting for transfer activity looks at takeDone().
    DownloadCommitter(int slots, std::function<void(const std::string& name)> record, std::function<void()> wake);
    // Commits what was handed over, then stops.
    ~DownloadCommitter();
    DownloadCommitter(const DownloadCommitter&) = delete;
    DownloadCommitter& operator=(const DownloadCommitter&) = delete;

    // Starts the commit threads and the thread that makes spares; false (logged) when one cannot start.
    bool start(int commitThreads);

    void commit(FinishedDownload&& download);
    // The downloads committed since the last call, each with whether it is now in place. A download that
    // was not committed has had its file deleted.
    std::vector<FinishedDownload> takeDone();

    // Makes an empty file at path for a slot (PatchDownloader::MakeSpare) on the spare thread, which
    // never waits behind the commits; takeSpare hands it out once it is made.
    void makeSpare(int slot, std::string path);
    // A spare made for the slot, or empty when none is ready.
    std::string takeSpare(int slot);

private:
    void commitBatches();
    void makeSpares();

    const std::function<void(const std::string&)> m_record;
    const std::function<void()> m_wake;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wakeCommits;
    std::condition_variable m_wakeSpares;
    std::vector<FinishedDownload> m_pending;
    // When the oldest download in m_pending was handed over.
    std::chrono::steady_clock::time_point m_firstPendingAt;
    std::vector<FinishedDownload> m_done;
    std::deque<std::pair<int, std::string>> m_spares;
    std::vector<std::vector<std::string>> m_readySpares;
    bool m_stop = false;
};

}  // namespace patcher
