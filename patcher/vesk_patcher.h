// VeskPatcher: the patch store and patch run singleton (placeholder until the patcher lands: no run, no store).
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patcher {

class VeskPatcher {
public:
    // What GetPatchProgress hands to the patch-phase script, read in one piece so the fields agree.
    struct Progress {
        std::string result;  // empty while running; "ok" or an error text at the end
        float progress = 0;  // 0 to 1
        std::string state;   // empty, or "start" once downloading begins
        int reserved = 0;    // always 0
    };

    static VeskPatcher* GetInstance();
    static void destroyInstance();

    // Rebuilds the store for a new patch start; an earlier patch thread must have ended (WaitForPatchThread).
    void Init(const std::vector<std::string>& excludedPrefixes);
    // Starts the patch thread; false when none was started.
    bool Start();
    // Joins the patch thread of the last Start, when there is one.
    void WaitForPatchThread();

    Progress GetPatchProgress() const;
    // The user's answer to the download question: 1 accepted, 2 cancelled; the run does not consult it.
    void AcceptDownload();
    void CancelDownload();
    int GetUserDecision() const;

    std::string GetVersionInfo() const;
    std::string GetDataVersion() const;
    // The metadata text of a resource name, or nullptr when it has none.
    const char* GetMetadata(const std::string& name) const;
    // Copies packaged files into the patch folder; returns how many were copied.
    int UnzipFilesFromResource(const std::string& prefix, bool isPrefix);
    // Leaves the marker that makes the next run validate every file.
    void InvalidatePatch();
    std::string GetInvalidPatchFilePath() const;

    // The data version of the last successful run (read by the crash report).
    static std::string s_dataVersion;

private:
    VeskPatcher() = default;
    ~VeskPatcher();

    static VeskPatcher* ms_instance;

    std::vector<std::string> m_excludedPrefixes;
    std::string m_versionInfo;
    std::string m_dataVersion;
    std::thread m_patchThread;
    mutable std::mutex m_progressMutex;  // the patch thread writes the progress while the GL thread reads it
    Progress m_progress;
    int m_userDecision = 0;
};

}  // namespace patcher
