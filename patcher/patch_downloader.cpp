// PatchDownloader: a patch slot's temporary file, its transfer and the rename that puts it in place.
#include "patch_downloader.h"

#include <cerrno>
#include <cstdio>

#include "engine/log.h"
#include "patcher/content_names.h"

namespace patcher {

PatchDownloader::PatchDownloader(int capacity) : m_downloader(capacity) {}

void PatchDownloader::InitTemp(const std::string& folder, int index) {
    m_folder = folder;
    m_tempPath = folder + "vesk.download." + std::to_string(index);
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

bool PatchDownloader::Finish() {
    m_busy = false;
    // Close first: a write that failed at the last flush makes the download incomplete.
    const bool closed = m_downloader.Close();
    if (!closed || !m_downloader.IsCompleted() || !IsSafeContentName(m_name)) return false;
    const std::string target = m_folder + m_name;
    if (std::rename(m_tempPath.c_str(), target.c_str()) != 0) {
        engine::log("[VeskPatcher] rename failed... %s %d", target.c_str(), errno);
        return false;
    }
    return true;
}

void PatchDownloader::DiscardTemp() {
    m_busy = false;
    m_downloader.Close();
    if (!m_tempPath.empty() && std::remove(m_tempPath.c_str()) != 0 && errno != ENOENT) {
        engine::log("[VeskPatcher] remove failed... %s %d", m_tempPath.c_str(), errno);
    }
}

}  // namespace patcher
