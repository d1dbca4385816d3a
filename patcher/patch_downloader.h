// PatchDownloader: one download slot of the patch run, a CURLDownloader writing a temporary file it commits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "curl_downloader.h"

namespace patcher {

// A download whose bytes are all written and checked but perhaps not on disk yet: its file is still open.
// CommitDownloads puts it in place for good.
struct FinishedDownload {
    std::string name;    // relative to the slot's folder: what the store records
    uint32_t crc = 0;    // what a fetch again checks
    std::string path;    // where the file lies now
    std::string target;  // folder + name
    CURLDownloader::OpenFile file;
    bool committed = false;
};

// Makes finished downloads durable together: every file synced and closed, renamed to its target, then
// each folder that gained an entry synced once (not once per file). Sets `committed` of each
// download that is now in place and on disk; a failure is logged and leaves that file where it was.
void CommitDownloads(std::vector<FinishedDownload>& downloads);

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
    // Ends the transfer like Finish, but leaves the waiting for the disk to whoever commits `out`: the
    // complete file, its buffer written, is set aside under a name of its own, so that the slot can start
    // its next transfer at once, and handed over open. sparePath, when given, names an empty file made
    // ahead (MakeSpare) that takes the temporary path, so that the next Start finds its file made: the
    // two files swap names, and the finished one lies under sparePath. Without a spare (or where names
    // cannot be swapped) the finished file is renamed to holdPath; with an empty holdPath too it stays at
    // the temporary path. False, the file closed, when the download is incomplete or cannot be moved.
    bool Release(const std::string& holdPath, FinishedDownload& out, const std::string& sparePath = std::string());

    // Makes an empty file at path unless there is one; never touches an existing file. Any thread. Making
    // a file can take far longer than a small transfer when the file system must search for a free inode,
    // which is why the patch run has its slots' files made ahead.
    static void MakeSpare(const std::string& path);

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
