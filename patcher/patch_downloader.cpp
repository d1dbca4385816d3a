// PatchDownloader: a patch slot's temporary file, its transfer and the durable rename that commits it.
#include "patch_downloader.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/log.h"
#include "patcher/content_names.h"

namespace patcher {

namespace {

// renameat2's flag (linux/fs.h), which not every C library declares.
constexpr unsigned kRenameExchange = 1u << 1;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is durable only once the folder that holds the new entry is on disk too. Returns 0 or the
// error number.
int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Swaps the names of two files in one step; false where the system cannot (the caller renames twice).
bool exchangeNames(const std::string& a, const std::string& b) {
#if defined(__linux__) && defined(SYS_renameat2)
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

// Folders of one commit batch, each synced once.
class FolderSyncs {
public:
    void add(const std::string& folder) {
        if (std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end()) m_folders.push_back(folder);
    }
    void syncAll() {
        for (const std::string& folder : m_folders) {
            if (const int error = syncFolder(folder)) m_failed.emplace_back(folder, error);
        }
    }
    // The error number of a folder whose sync failed, 0 when it is on disk.
    int failure(const std::string& folder) const {
        for (const auto& [failed, error] : m_failed) {
            if (failed == folder) return error;
        }
        return 0;
    }

private:
    std::vector<std::string> m_folders;
    std::vector<std::pair<std::string, int>> m_failed;
};

}  // namespace

void CommitDownloads(std::vector<FinishedDownload>& downloads) {
#ifdef __linux__
    // Starts writing every file of the batch at once, so that the syncs below wait for writes that run
    // side by side instead of one after another. Only a head start: the fsync is what counts.
    for (const FinishedDownload& download : downloads) {
        if (download.file) ::sync_file_range(fileno(download.file.get()), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif
    // The bytes first: a name must never lead to a file whose bytes are not on disk.
    FolderSyncs folders;
    for (FinishedDownload& download : downloads) {
        download.committed = false;
        if (!download.file) continue;
        bool ok = ::fsync(fileno(download.file.get())) == 0;
        int error = errno;
        if (std::fclose(download.file.release()) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (!ok) {
            engine::log("[VeskPatcher] sync failed... %s %d", download.target.c_str(), error);
            continue;
        }
        if (std::rename(download.path.c_str(), download.target.c_str()) != 0) {
            engine::log("[VeskPatcher] rename failed... %s %d", download.target.c_str(), errno);
            continue;
        }
        download.committed = true;
        // Only the folder that gained the name is synced: should the old temporary name come back after a
        // power cut, it is a stale slot file, which the clean-up of the next successful run deletes.
        folders.add(folderOf(download.target));
    }
    // Then the renames, one sync for each folder however many files it gained.
    folders.syncAll();
    for (FinishedDownload& download : downloads) {
        if (!download.committed) continue;
        const int error = folders.failure(folderOf(download.target));
        if (error == 0) continue;
        download.committed = false;
        engine::log("[VeskPatcher] sync failed... %s %d", download.target.c_str(), error);
    }
}

PatchDownloader::PatchDownloader(int capacity) : m_downloader(capacity) {}

void PatchDownloader::InitTemp(const std::string& folder, int index) {
    m_folder = folder;
    m_tempPath = folder + "vesk.download." + std::to_string(index);
    // Every complete slot file is synced before it is committed.
    m_downloader.SetStartWriteback(true);
    m_downloader.ClearHeader();
    m_downloader.AddHeader("Connection: keep-alive");
}

bool PatchDownloader::Start(const std::string& baseUrl, const std::string& name, uint32_t crc) {
    m_baseUrl = baseUrl;
    m_name = name;
    m_crc = crc;
    if (!IsSafeContentName(name)) {
        engine::log("[VeskPatcher] unsafe file name refused: %s", name.c_str());
        m_busy = false;
        return false;
    }
    std::string url = baseUrl;
    AppendUrlPath(url, name);
    // A list line without a crc (0) asks for no comparison.
    m_busy = crc != 0 ? m_downloader.Init(url, m_tempPath, crc) : m_downloader.Init(url, m_tempPath);
    return m_busy;
}

bool PatchDownloader::Release(const std::string& holdPath, FinishedDownload& out, const std::string& sparePath) {
    m_busy = false;
    CURLDownloader::OpenFile file = m_downloader.DetachFile();
    // Also false when a write failed or nothing was started.
    if (!m_downloader.IsCompleted() || !IsSafeContentName(m_name)) return false;
    // Download() closes the file when its transfer ends: opened again, so that the commit can sync it.
    if (!file) file.reset(std::fopen(m_tempPath.c_str(), "rb"));
    if (!file) {
        engine::log("[VeskPatcher] cannot open %s again (%d)", m_tempPath.c_str(), errno);
        return false;
    }
    std::string path = m_tempPath;
    if (!sparePath.empty() && exchangeNames(m_tempPath, sparePath)) {
        // One step: the finished file now lies under the spare's name, the empty spare at the temporary path.
        path = sparePath;
    } else if (!holdPath.empty()) {
        if (std::rename(m_tempPath.c_str(), holdPath.c_str()) != 0) {
            engine::log("[VeskPatcher] rename failed... %s %d", holdPath.c_str(), errno);
            return false;
        }
        path = holdPath;
        // Should the spare be missing, the next Start makes the temporary file itself.
        if (!sparePath.empty()) std::rename(sparePath.c_str(), m_tempPath.c_str());
    }
    out.name = m_name;
    out.crc = m_crc;
    out.path = path;
    out.target = m_folder + m_name;
    out.file = std::move(file);
    out.committed = false;
    return true;
}

void PatchDownloader::MakeSpare(const std::string& path) {
#ifdef O_TMPFILE
    // A plain create holds the folder's lock while the file system searches for a free inode, and the
    // slots rename their files in that folder all the time. An unnamed file is made without the lock;
    // only the quick link that names it takes it.
    const int unnamed = ::open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0660);
    if (unnamed >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        const bool named = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        const int error = errno;
        ::close(unnamed);
        if (named || error == EEXIST) return;
    }
#endif
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd >= 0) ::close(fd);
}

bool PatchDownloader::Finish() {
    std::vector<FinishedDownload> finished(1);
    if (!Release(std::string(), finished[0])) return false;
    CommitDownloads(finished);
    return finished[0].committed;
}

}  // namespace patcher
