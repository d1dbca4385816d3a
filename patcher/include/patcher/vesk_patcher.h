// VeskPatcher: the content patcher singleton: the patch store (which version of each file is current and where) and the patch run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "patcher/version_table.h"

namespace patcher {

class TransferStop;

// Lists base + sub: every entry that is not a folder is appended as sub + name; with recurse, every
// folder (other than "." and "..") is listed in turn as sub + name + "/". Symbolic links are not followed.
void GetFileList(const std::string& base, std::vector<std::string>& out, const std::string& sub, bool recurse);
// Clears out and appends the pieces between the separators, including the last one (empty when the
// text ends with ch).
void split(const std::string& text, char ch, std::vector<std::string>& out);

// What the application hands the patch run: who is asking (market, revision), where (the router), and the
// crash steps that run once the router answered, which live above the patcher.
struct PatchRunSettings {
    std::string routerUrl;
    std::string marketName;
    std::string appRevision;
    // The crash dump folder; empty: no crash dumps are sent.
    std::string dumpPath;
    // Posts the minidumps waiting in dumpFolder ("/"-terminated); returns how many were posted. Runs on a
    // thread of its own beside the run; stop (never null here) ends the post under way.
    std::function<int(const std::string& dumpFolder, const std::string& packageName, const std::string& routerUrl,
                      TransferStop* stop)>
        sendCrashDumps;
    // Rebuilds the fixed lines of the crash reports (the device may have told more by now).
    std::function<void()> refreshCrashReportInfo;
    // The device's background task around the run, on the patch thread: begun before the run, ended with
    // whether its result is "ok". Either may be empty.
    std::function<void()> beginBackgroundTask;
    std::function<void(bool ok)> endBackgroundTask;
};

class VeskPatcher {
public:
    static VeskPatcher* GetInstance();
    static void destroyInstance();

    // ======================================== patch store ========================================
    //
    // The version table and the uncompressed-size table are shared between the patch thread and the
    // threads that resolve names; every function here that touches a table takes filePatchedLock itself,
    // except the lock-free MakeFullPath, which is installed only once a successful run has ended (the
    // version table's values stay atomic so that a copy from the package may still run beside it).

    // Each patch scene start (no patch thread running): the writable, patch and dump folders, the package
    // name, the failed-read popup off, the locking resolver and the size callback installed in the file
    // utilities, and the image loader's unscrambling filter.
    void Init(const std::vector<std::string>& excludedPrefixes);

    // The resolver: true and out set when the store knows the name (key rule ".png" → ".pvr"); out is
    // the patch folder path of a patched file, the package-relative name of a packaged one. False (out
    // untouched) otherwise. Moves a pending uncompressed size from the numbered name to out.
    bool MakeFullPath(const std::string& name, std::string& out);
    // MakeFullPath under filePatchedLock.
    bool MakeFullPathThreadSafe(const std::string& name, std::string& out);
    // Where a full path from the resolver lies, for logs: "patch (version N)" below the patch folder,
    // "package (version N)" for a numbered package entry, "package" for an unnumbered one (a name the
    // store does not know), and the path itself for any other file on disk.
    std::string DescribeFullPath(const std::string& fullPath) const;
    // The file utilities' resolver: the locking one while a run may change the tables, the lock-free one after.
    void UseThreadSafeResolver();
    void UseLockFreeResolver();

    // The uncompressed size recorded for a full path; 0 when there is none.
    uint32_t GetOriginalFileSize(const std::string& fullPath);
    // Records the size of a numbered file name from the list (0 ignored; the first value stays).
    void AddOriginalFileSize(const std::string& numberedName, uint32_t size);

    // The metadata text of a request name (key rule applied), or nullptr. The pointer stays valid for
    // the life of the singleton: entries are never replaced or removed.
    const char* GetMetadata(const std::string& name) const;
    // Records metadata for a key (the first value stays).
    void AddMetadata(const std::string& key, const std::string& text);

    std::string GetPatchedFileFullPath(const std::string& rel) const;
    // Whether patch folder + rel is a regular file that can be opened for reading.
    bool IsPatchedFileExists(const std::string& rel) const;
    // Every non-folder entry below the patch folder, relative to it.
    void GetPatchedFileList(std::vector<std::string>& out) const;
    // Every package entry under "assets/", without that prefix (folder entries left out).
    void GetBundledFileList(std::vector<std::string>& out) const;

    // Creates the folders of base + rel (rel may end with "/"), mode 0770; base itself must exist. The
    // flag has no effect. False, with a log line, when a folder cannot be made or rel is unsafe.
    bool EnsurePathExists(const std::string& base, const std::string& rel, bool unused = false);
    // Deletes folder + the numbered name of (key, version); failures are logged and ignored.
    void RemoveFileFromFolder(const std::string& folder, const std::string& key, int32_t version);

    // The remove list of outdated patched files: (key, version) pairs, several versions per key.
    void AddToFileRemoveList(const std::string& key, int32_t version);
    bool RemoveFromFileRemoveList(const std::string& key, int32_t version);
    std::vector<std::pair<std::string, int32_t>> GetFileRemoveList() const;
    // Deletes every file on the remove list from the patch folder and empties the list.
    void ExecuteFileRemoveList();

    // The validation marker: the next run validates every listed file by CRC.
    void InvalidatePatch();
    bool ShouldValidatePatch() const;
    void ValidatePatch();
    std::string GetInvalidPatchFilePath() const;

    // Copies packaged files whose key is prefix (isPrefix false) or begins with it (isPrefix true) into
    // the patch folder; they then resolve there. Returns how many were copied.
    int UnzipFilesFromResource(const std::string& prefix, bool isPrefix);

    // Builds the version table from stored names: sign −1 for the package's list, +1 for the patch
    // folder's. Unsafe names are logged and skipped.
    void ProcessList(const std::vector<std::string>& names, int sign);
    // Empties the version table and the remove list (each patch start, before ProcessList).
    void ClearVersionTable();
    // ClearVersionTable, then the package's list (−1) and the patch folder's (+1).
    void RebuildVersionTable();
    // The version table entry of a key: > 0 patched, < 0 packaged, 0 none.
    int32_t GetVersion(const std::string& key) const;

    // Commits a download: name is the numbered name relative to the patch folder, whose file is already
    // in place (written and renamed). Records its version, then deletes the versions of its key
    // on the remove list (never the one just recorded). False, with a log line, for a name that is not
    // a safe versioned name; nothing is recorded then.
    bool OnDownloadSuccess(const std::string& name);
    // Makes version n of key current in the patch folder, for a file already in place (a commit, or a
    // wanted version found on the remove list).
    void SetPatchedVersion(const std::string& key, int32_t version);

    const std::vector<std::string>& GetExcludedPrefixes() const { return m_excludedPrefixes; }
    const std::string& GetWritablePath() const { return m_writablePath; }
    const std::string& GetPatchPath() const { return m_patchPath; }
    const std::string& GetDumpPath() const { return m_dumpPath; }
    const std::string& GetPackageName() const { return m_packageName; }

    // The store lock: guards the version table, the uncompressed-size table, the metadata table and the
    // remove list.
    static std::mutex& GetFilePatchedLock() { return filePatchedLock; }

    // ========================================= patch run =========================================

    // Replaces the run settings; takes effect at the next Init and Start (no run may be active).
    void SetRunSettings(PatchRunSettings settings);
    const PatchRunSettings& GetRunSettings() const { return m_runSettings; }

    // What GetPatchProgress hands to the patch-phase script, read in one piece so the fields agree.
    struct Progress {
        std::string result;  // empty while running; "ok" or an error text at the end
        float progress = 0;  // 0 to 1
        std::string state;   // empty, or "start" once downloading begins
        int reserved = 0;    // always 0
    };

    // GL thread: stops an earlier run (StopPatchThread), switches to the locking resolver, makes the
    // folders, rebuilds the version table and starts the patch thread; false (result "unknown patch
    // error") when no thread was started. An earlier run that has not ended within the bound is handed to
    // the new thread, which joins it before it rebuilds the version table; the script sees the new run's
    // empty result ("running") meanwhile, and nothing the old run publishes.
    bool Start();
    // Joins the patch thread of the last Start, when there is one; a lock-step run no longer waits for frames.
    void WaitForPatchThread();
    // Any thread: asks the run under way to stop. Every transfer and wait of the run (its crash uploads
    // included) notices within milliseconds; a commit under way is finished, no further file is begun, and
    // the run ends with the result kResultCancelled. A lock-step run no longer waits for frames.
    void RequestStop();
    // GL thread: RequestStop, then joins the patch thread if it ends within kStopWaitMs. True when no patch
    // thread is left; false when it is still running (stuck in a disk call, say), and is left alone.
    bool StopPatchThread();
    // The longest StopPatchThread (and so Start) waits for a stopped run to end: the GL thread must never
    // stall for long, and a stopped run normally ends within a few milliseconds.
    static constexpr int kStopWaitMs = 300;
    static constexpr const char* kResultCancelled = "cancelled";

    // Lock-step, for reproducible runs on a fixed frame time: each change of the progress (result,
    // progress or state) waits until a frame has shown it before the run goes on, and each frame waits
    // in StepProgress for the next change, so a run gives the same frames however fast the network and
    // the frames are. Every wait is bounded by kLockStepWaitSeconds (a wait that runs out is logged). The
    // setting applies at once, to a run under way too: turning it off frees a run that no frame will show.
    static constexpr int kLockStepWaitSeconds = 5;
    void SetLockStep(bool on);
    // GL thread, once a frame before the progress is read: the frame before has shown what it read, and
    // this one waits for the next change (not when lock-step is off, no run is under way or it has ended).
    void StepProgress();
    // What one Start hands its patch thread.
    struct RunControl;
    // The thread body: attached to the Java VM, joins a run handed over to it (then rebuilds the version
    // table), runs Patch() and publishes its result, then syncs what the run wrote (the validation marker
    // covers it until then) and waits for the crash uploads the run started.
    static void PatchThread(VeskPatcher* patcher, std::shared_ptr<RunControl> control);
    // The run itself: router, list, downloads, commits and clean-up. Returns the result text. Runs on the
    // patch thread of control's run: what it publishes from any other thread is ignored. What it wrote is
    // in place but not yet synced: the patch thread does that after publishing the result.
    std::string Patch(RunControl& control);
    // A whole run on the calling thread, as the patch thread carries it out, without starting one (for
    // benchmarks of the run itself). No other run may be under way.
    std::string PatchOnThisThread();
    // Posts the crash dumps waiting in the dump folder through the settings' step; returns how many
    // archives were posted (0 without the step or a dump folder). A stop (when given) ends the posts.
    int SendCrashDump(TransferStop* stop = nullptr);

    Progress GetPatchProgress() const;
    // The user's answer to the download question: 1 accepted, 2 cancelled; the run does not consult it.
    void AcceptDownload();
    void CancelDownload();
    int GetUserDecision() const;

    std::string GetVersionInfo() const;
    std::string GetDataVersion() const;

    // The data version of the last successful run (read by the crash report); any thread.
    static std::string GetLastDataVersion();
    static void SetLastDataVersion(const std::string& dataVersion);

    // ====================================== end of patch run =====================================

private:
    VeskPatcher() = default;
    ~VeskPatcher();
    VeskPatcher(const VeskPatcher&) = delete;
    VeskPatcher& operator=(const VeskPatcher&) = delete;

    static VeskPatcher* ms_instance;
    static std::mutex filePatchedLock;

    // ---- patch store ----
    bool resolve(const std::string& name, std::string& out, bool locked);
    void rekeySize(const std::string& numbered, const std::string& fullPath);
    void processName(const std::string& name, int sign);
    void addToRemoveListLocked(const std::string& key, int32_t version);
    // The forms of GetVersion, AddMetadata and AddOriginalFileSize for a caller that holds filePatchedLock.
    int32_t versionLocked(std::string_view key) const;
    void addMetadataLocked(std::string_view key, std::string_view text);
    void addOriginalFileSizeLocked(std::string_view numberedName, uint32_t size);
    std::string writablePath() const;

    std::vector<std::string> m_excludedPrefixes;
    std::string m_writablePath;
    const std::string m_packagePrefix;  // packaged files resolve to package-relative names
    std::string m_patchPath;
    std::string m_dumpPath;
    std::string m_packageName;
    std::unordered_map<std::string, std::string> m_metadata;
    VersionTable m_versions;
    // The uncompressed-size table in two parts: entries still keyed by the list's numbered name, and
    // entries re-keyed to the full path when that name was first resolved.
    std::unordered_map<std::string, uint32_t> m_pendingSizes;
    std::unordered_map<std::string, uint32_t> m_sizes;
    // Lets the lock-free resolver skip the lock when no size waits for re-keying.
    std::atomic<size_t> m_pendingSizeCount{0};
    std::set<std::pair<std::string, int32_t>> m_removeList;
    bool m_installedHooks = false;
    bool m_popupNotifyBeforeInit = true;

    // ---- patch run ----
    struct RunContext;
    std::string readList(RunContext& run);
    std::string downloadQueue(RunContext& run);
    std::string driveTransfers(RunContext& run);
    // Deletes the run's temporary files from the patch folder and, with oldLists (after a successful
    // run), the top-level files of earlier lists other than listFile, unless they are content the store knows.
    void cleanUpPatchFolder(const std::string& listFile, bool oldLists);
    // Whether version `version` of key is the one the version table records, or is on the remove list.
    bool isKnownContent(const std::string& key, int32_t version) const;
    // Before each rename of a run: the first one puts the validation marker on disk (unless one is there),
    // so that renames not yet synced are checked by the next run should a power cut lose them. False
    // (logged) when the marker cannot be made: nothing may be renamed then.
    bool coverRenames();
    // Once the run's result is out: one sync of the file system for everything the run wrote, then the
    // marker goes when the run made it, or after a successful run. A failed sync leaves the marker.
    void syncRunWrites();
    // A run's control with this patcher's settings; its serial is the caller's to give.
    std::shared_ptr<RunControl> newRunControl() const;
    // After the result is out: the run's writes synced, then its crash uploads waited for (they never held
    // the run up; a stop reaches them too).
    void finishRun(RunControl& control);
    void publishProgress(float progress);
    void publishState(const std::string& state);
    void publishResult(const std::string& result);
    // Under m_progressMutex: whether the calling thread runs the run of the last Start (a run stopped and
    // replaced publishes nothing more).
    bool currentRunLocked() const;
    int sendCrashDumps(const PatchRunSettings& settings, TransferStop* stop);
    // After a change of m_progress, under m_progressMutex: counts it and, in a lock-step run unless it is
    // the run's last, waits until a frame has shown it.
    void changedProgress(std::unique_lock<std::mutex>& lock, bool last);
    // Under m_progressMutex, in a lock-step run: waits until a frame has shown the change (bounded).
    void waitUntilShown(std::unique_lock<std::mutex>& lock, int64_t change);
    // Under m_progressMutex: whether a frame or the run still waits for the other.
    bool lockStepping() const { return m_lockStep && !m_lockStepReleased; }

    PatchRunSettings m_runSettings;
    // What the current run wrote and has not synced (patch thread only).
    struct RunWrites {
        bool unsynced = false;   // renames made under the marker
        bool ownMarker = false;  // the run made the marker to cover them
        bool validated = false;  // the run succeeded: the marker may go whoever made it
    };
    RunWrites m_runWrites;
    static std::mutex s_dataVersionLock;
    static std::string s_dataVersion;
    // Written by the patch thread, read by the GL thread: all under m_progressMutex.
    std::string m_versionInfo;
    std::string m_dataVersion;
    std::thread m_patchThread;
    mutable std::mutex m_progressMutex;
    // Under m_progressMutex: the run of the last Start (its number counts runs from 1), the number of the
    // run whose thread m_patchThread holds, and the highest number whose thread has ended.
    std::shared_ptr<RunControl> m_run;
    int64_t m_runSerial = 0;
    int64_t m_patchThreadSerial = 0;
    int64_t m_endedSerial = 0;
    Progress m_progress;
    int m_userDecision = 0;
    // Lock-step, under m_progressMutex. Changes are numbered from 1 in each run; 0 is Start's state.
    bool m_lockStep = false;
    bool m_lockStepReleased = false;  // from WaitForPatchThread's join to the next Start
    int64_t m_changes = 0;            // the last change made
    int64_t m_frameShows = -1;        // the change the current frame reads
    int64_t m_shown = -1;             // the last change a finished frame showed
    std::condition_variable m_progressChanged;
};

}  // namespace patcher
