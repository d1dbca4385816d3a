// PatchDownloader: one download slot of the patch run, a CURLDownloader writing a temporary file that is
// renamed to its target once complete.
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
    // Ends the transfer: the file must close and be complete; it is then renamed to folder + name. A
    // complete file takes its name in one step, so a process killed at any point leaves the old file or
    // the new one under that name, never part of one. Nothing is synced here: the patch run syncs once
    // for all its files (a power cut in between is covered by the validation marker). False when the
    // download is incomplete or the rename fails (logged; the temporary file stays).
    bool Finish();
    // Closes the temporary file, if open, and deletes it (a run that ends with a transfer under way).
    void DiscardTemp();

    bool IsBusy() const { return m_busy; }
    const std::string& GetFolder() const { return m_folder; }
    const std::string& GetTempPath() const { return m_tempPath; }
    const std::string& GetBaseUrl() const { return m_baseUrl; }
    const std::string& GetName() const { return m_name; }
    uint32_t GetCrc() const { return m_crc; }
    CURLDownloader& GetDownloader() { return m_downloader; }
    CURL* GetHandle() const { return m_downloader.GetHandle(); }

private:
    CURLDownloader m_downloader;
    std::string m_folder;
    std::string m_tempPath;
    bool m_busy = false;
    std::string m_baseUrl;
    std::string m_name;
    uint32_t m_crc = 0;
};

}  // namespace patcher
