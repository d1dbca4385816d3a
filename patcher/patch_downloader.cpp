// PatchDownloader: a patch slot's temporary file, its transfer and the durable rename that commits it.
#include "patcher/patch_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/log.h"
#include "patcher/content_names.h"

namespace patcher {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is durable only once the folder that holds the new entry is on disk too.
bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

PatchDownloader::PatchDownloader(int capacity) : m_downloader(capacity) {}

void PatchDownloader::InitTemp(const std::string& folder, int index) {
    m_folder = folder;
    m_tempPath = folder + "vesk.download." + std::to_string(index);
    // Every finished slot file is committed, so it must be on disk before it is renamed.
    m_downloader.SetSyncOnClose(true);
    m_downloader.ClearHeader();
    m_downloader.AddHeader("Connection: keep-alive");
}

bool PatchDownloader::Start(const std::string& baseUrl, const std::string& name, uint32_t crc) {
    m_baseUrl = baseUrl;
    m_name = name;
    if (!IsSafeContentName(name)) {
        engine::log("[VeskPatcher] unsafe file name refused: %s", name.c_str());
        m_busy = false;
        return false;
    }
    m_busy = m_downloader.Init(baseUrl + name, m_tempPath, crc);
    return m_busy;
}

bool PatchDownloader::Finish() {
    m_busy = false;
    if (!m_downloader.Close() || !m_downloader.IsCompleted()) return false;
    if (!IsSafeContentName(m_name)) return false;
    const std::string target = m_folder + m_name;
    if (std::rename(m_tempPath.c_str(), target.c_str()) != 0) {
        engine::log("[VeskPatcher] rename failed... %s %d", target.c_str(), errno);
        return false;
    }
    const std::string targetFolder = folderOf(target);
    const std::string tempFolder = folderOf(m_tempPath);
    bool synced = syncFolder(targetFolder);
    if (synced && tempFolder != targetFolder) synced = syncFolder(tempFolder);
    if (!synced) {
        engine::log("[VeskPatcher] sync failed... %s %d", target.c_str(), errno);
        return false;
    }
    return true;
}

}  // namespace patcher
