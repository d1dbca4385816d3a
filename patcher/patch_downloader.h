// PatchDownloader: one download slot of the patch run, a CURLDownloader writing a temporary file it commits.
#pragma once

#include <cstdint>
#include <string>

#include "patcher/curl_downloader.h"

namespace patcher {

class PatchDownloader {
public:
    explicit PatchDownloader(int capacity = CURLDownloader::kPatchBufferSize);

    // folder ends with "/"; the slot writes folder + "vesk.download." + index.
    void InitTemp(const std::string& folder, int index);
    // Starts fetching baseUrl + name into the temporary file; completion needs the CRC-32 crc. False for a
    // name that would leave the folder (logged), a refused URL or a temporary file that did not open.
    bool Start(const std::string& baseUrl, const std::string& name, uint32_t crc);
    // Ends the transfer: the file must close and be complete; it is then fsynced, renamed to folder + name
    // and the folder entry fsynced, so a true result means the file survives a power cut.
    bool Finish();

    bool IsBusy() const { return m_busy; }
    const std::string& GetFolder() const { return m_folder; }
    const std::string& GetTempPath() const { return m_tempPath; }
    const std::string& GetBaseUrl() const { return m_baseUrl; }
    const std::string& GetName() const { return m_name; }
    CURLDownloader& GetDownloader() { return m_downloader; }
    CURL* GetHandle() const { return m_downloader.GetHandle(); }

private:
    CURLDownloader m_downloader;
    std::string m_folder;
    std::string m_tempPath;
    bool m_busy = false;
    std::string m_baseUrl;
    std::string m_name;
};

}  // namespace patcher
