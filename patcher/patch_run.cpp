// The patch run of VeskPatcher: Start, the patch thread, the router and list requests, the decisions
// file by file, three download slots on one multi handle with bounded retries (their files committed by
// the DownloadCommitter), and the clean-up.
#include "patcher/vesk_patcher.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string_view>
#include <system_error>

#include <curl/curl.h>

#include "curl_downloader.h"
#include "download_committer.h"
#include "engine/file_utils.h"
#include "engine/jni_helper.h"
#include "engine/log.h"
#include "file_crc.h"
#include "patch_downloader.h"
#include "patcher/content_names.h"
#include "patcher/patch_list.h"
#include "patcher/transport_policy.h"
#include "sdk/platform_dependencies.h"

namespace patcher {

std::string VeskPatcher::s_dataVersion;
std::mutex VeskPatcher::s_dataVersionLock;

namespace {

using engine::endsWith;

constexpr int kDownloadSlots = 3;
// Five failures in a row are retried; the sixth without a success in between ends the run.
constexpr int kRetryLimit = 5;
// How long one wait for transfer activity may block before the transfers are driven again. A stop
// wakes the wait at once; this is only the backstop should a wake-up be missed.
constexpr int kPollTimeoutMs = 100;
// Current list lines decided under one hold of the store lock (a few microseconds of parsing).
constexpr int kLinesPerLock = 64;
// Commits run side by side, one for each slot: syncs that wait on the disk together are served together.
constexpr int kCommitThreads = kDownloadSlots;
// Finished downloads waiting for their commit, each with its file open: beyond this many the transfers
// wait for the disk to catch up.
constexpr int kMaxCommitsWaiting = 64;
// Files made ahead for each slot: a slot that finishes small files one after another takes one each
// time, faster than a single one could be made again.
constexpr size_t kSparesPerSlot = 3;

const char kListFilePrefix[] = "crc_";
// "crc_" + the list name's five-character prefix ("list_"): the data version follows.
constexpr size_t kDataVersionOffset = 9;
// Files of earlier lists, deleted from the patch folder after a successful run.
const char* const kStaleListPrefixes[] = {"crc_", "pvrflist_", "pvrlist_", "flist_", "list_"};
const char kSlotTempPrefix[] = "vesk.download.";

const char kErrorVersion[] = "download error/version";
const char kErrorList[] = "download error/list";
const char kErrorListCrc[] = "download error/listcrc";
const char kErrorUnknown[] = "unknown patch error";

// The number of the run the calling thread carries out (0 on threads that run none).
thread_local int64_t t_runSerial = 0;

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Line 5 of the router's answer: a decimal CRC-32; anything else means "not compared".
uint32_t parseListCrc(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value > 0xffffffffull ? 0 : static_cast<uint32_t>(value);
}

std::string versionRequestUrl(const PatchRunSettings& settings, const std::string& packageName) {
    const std::string os = VeskSDK::PlatformDependencies::getOSName().substr(0, 3);
    // The format "%s?mkt=%s&ver=%s&os=%s%s".
    std::string url = settings.routerUrl + "?mkt=" + settings.marketName + "&ver=" + settings.appRevision + "&os=" + os;
    if (endsWith(packageName, "4kakao")) url += "&kakao=1";
    return url;
}

// Every transfer added to the multi handle is removed again before the handle goes, whatever ends the run.
// The run's stop wakes its waits.
class MultiHandle {
public:
    explicit MultiHandle(TransferStop* stop) : m_multi(curl_multi_init()), m_stop(stop) {
        if (m_multi && m_stop) m_stop->attach(m_multi);
    }
    ~MultiHandle() {
        if (m_multi && m_stop) m_stop->detach(m_multi);
        for (CURL* easy : m_added) curl_multi_remove_handle(m_multi, easy);
        if (m_multi) curl_multi_cleanup(m_multi);
    }
    MultiHandle(const MultiHandle&) = delete;
    MultiHandle& operator=(const MultiHandle&) = delete;

    CURLM* get() const { return m_multi; }
    bool add(CURL* easy) {
        if (!m_multi || curl_multi_add_handle(m_multi, easy) != CURLM_OK) return false;
        m_added.push_back(easy);
        return true;
    }
    void remove(CURL* easy) {
        curl_multi_remove_handle(m_multi, easy);
        m_added.erase(std::remove(m_added.begin(), m_added.end(), easy), m_added.end());
    }
    void perform() {
        int running = 0;
        curl_multi_perform(m_multi, &running);
    }
    void wait() { curl_multi_poll(m_multi, nullptr, 0, kPollTimeoutMs, nullptr); }

private:
    CURLM* m_multi;
    TransferStop* m_stop;
    std::vector<CURL*> m_added;
};

using Slots = std::array<std::unique_ptr<PatchDownloader>, kDownloadSlots>;

struct QueuedFile {
    std::string name;
    uint32_t crc;
    bool operator<(const QueuedFile& other) const {
        return name != other.name ? name < other.name : crc < other.crc;
    }
};

}  // namespace

struct VeskPatcher::RunControl {
    int64_t serial = 0;
    // The run's own transfers and waits, and the crash uploads it started (stopped with it, or on their
    // own when they outlast the run).
    TransferStop stop;
    TransferStop uploadStop;
    // Copies taken at Start: the GL thread may set new ones for the next run while this one ends.
    PatchRunSettings settings;
    std::vector<std::string> excludedPrefixes;
    // A run that had not ended when this one started: joined before the version table is rebuilt.
    std::thread previous;
    std::thread uploads;
};

// What one run carries from step to step.
struct VeskPatcher::RunContext {
    TransferStop* stop = nullptr;
    std::string baseUrl;
    std::string listFile;
    std::string listPath;
    bool validation = false;
    // Made when first needed: a run whose files are all current transfers nothing.
    Slots slots;
    std::array<CURL*, kDownloadSlots> handles{};
    std::array<bool, kDownloadSlots> transferring{};
    std::vector<QueuedFile> queue;
    // Folders below the patch folder already made in this run.
    std::vector<std::string> madeFolders;
    // Released in reverse order: the committer finishes its commits first, then the multi handle lets go
    // of the transfers, then the slots go.
    std::unique_ptr<MultiHandle> multi;
    std::unique_ptr<DownloadCommitter> committer;
    // Downloads handed to the committer and not yet back, and those whose commit failed, to fetch again.
    int committing = 0;
    std::deque<QueuedFile> refetch;
    // Numbers the names that finished files and spares take beside a slot's temporary file.
    unsigned slotFileSerial = 0;
    int retries = 0;

    // A new name beside a slot's temporary file ("vesk.download.1.17"): the clean-up deletes what a run
    // cut short leaves under such names.
    std::string slotFileName(int index) {
        return slots[index]->GetTempPath() + "." + std::to_string(++slotFileSerial);
    }
    void orderSpare(int index) { committer->makeSpare(index, slotFileName(index)); }

    int transferringSlots() const {
        return static_cast<int>(std::count(transferring.begin(), transferring.end(), true));
    }

    // Starts fetching a file in the first slot that is not transferring.
    bool startTransfer(const QueuedFile& file) {
        int free = 0;
        while (free < kDownloadSlots && transferring[free]) ++free;
        if (free == kDownloadSlots || !slots[free]->Start(baseUrl, file.name, file.crc) || !multi->add(handles[free])) {
            return false;
        }
        transferring[free] = true;
        return true;
    }

    void prepareSlots(const std::string& patchPath) {
        for (int i = 0; i < kDownloadSlots; ++i) {
            if (slots[i]) continue;
            slots[i] = std::make_unique<PatchDownloader>(CURLDownloader::kPatchBufferSize);
            slots[i]->InitTemp(patchPath, i);
            handles[i] = slots[i]->GetHandle();
            slots[i]->GetDownloader().SetStop(stop);
            slots[i]->GetDownloader().SetErrorCallback([](const std::string& kind, const std::string& detail) {
                engine::log("[VeskPatcher] %s %s", kind.c_str(), detail.c_str());
            });
        }
    }
};

// ---- publication (GL thread reads, patch thread writes) ----

bool VeskPatcher::currentRunLocked() const { return m_run && m_run->serial == t_runSerial; }

void VeskPatcher::publishProgress(float progress) {
    std::unique_lock<std::mutex> lock(m_progressMutex);
    if (!currentRunLocked()) return;
    m_progress.progress = progress;
    changedProgress(lock, false);
}

void VeskPatcher::publishState(const std::string& state) {
    std::unique_lock<std::mutex> lock(m_progressMutex);
    if (!currentRunLocked()) return;
    m_progress.state = state;
    changedProgress(lock, false);
}

void VeskPatcher::publishResult(const std::string& result) {
    std::unique_lock<std::mutex> lock(m_progressMutex);
    if (!currentRunLocked()) return;
    m_progress.result = result;
    changedProgress(lock, true);
}

// ---- lock-step ----

void VeskPatcher::changedProgress(std::unique_lock<std::mutex>& lock, bool last) {
    const int64_t change = ++m_changes;
    m_progressChanged.notify_all();
    // Nothing follows the result that a frame could get ahead of.
    if (!last) waitUntilShown(lock, change);
}

void VeskPatcher::waitUntilShown(std::unique_lock<std::mutex>& lock, int64_t change) {
    if (!lockStepping()) return;
    const bool shown = m_progressChanged.wait_for(lock, std::chrono::seconds(kLockStepWaitSeconds),
                                                  [&] { return !lockStepping() || !currentRunLocked() || m_shown >= change; });
    if (shown) return;
    lock.unlock();
    engine::log("[VeskPatcher] lock-step: no frame showed change %lld within %d s; the run goes on",
                static_cast<long long>(change), kLockStepWaitSeconds);
    lock.lock();
}

void VeskPatcher::SetLockStep(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        m_lockStep = on;
    }
    m_progressChanged.notify_all();
}

void VeskPatcher::StepProgress() {
    // Only the GL thread starts and joins the patch thread, so it may look at it without the lock.
    const bool running = m_patchThread.joinable();
    std::unique_lock<std::mutex> lock(m_progressMutex);
    if (!lockStepping()) return;
    // The frame before has been drawn with what it read: the run may make its next change.
    if (m_frameShows > m_shown) {
        m_shown = m_frameShows;
        m_progressChanged.notify_all();
    }
    const auto moved = [&] { return !lockStepping() || m_changes > m_frameShows || !m_progress.result.empty(); };
    if (running && !m_progressChanged.wait_for(lock, std::chrono::seconds(kLockStepWaitSeconds), moved)) {
        lock.unlock();
        engine::log("[VeskPatcher] lock-step: the run made no change within %d s; the frame goes on",
                    kLockStepWaitSeconds);
        lock.lock();
    }
    m_frameShows = m_changes;
}

VeskPatcher::Progress VeskPatcher::GetPatchProgress() const {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    return m_progress;
}

void VeskPatcher::AcceptDownload() { m_userDecision = 1; }

void VeskPatcher::CancelDownload() { m_userDecision = 2; }

int VeskPatcher::GetUserDecision() const { return m_userDecision; }

std::string VeskPatcher::GetVersionInfo() const {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    return m_versionInfo;
}

std::string VeskPatcher::GetDataVersion() const {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    return m_dataVersion;
}

std::string VeskPatcher::GetLastDataVersion() {
    std::lock_guard<std::mutex> lock(s_dataVersionLock);
    return s_dataVersion;
}

void VeskPatcher::SetLastDataVersion(const std::string& dataVersion) {
    std::lock_guard<std::mutex> lock(s_dataVersionLock);
    s_dataVersion = dataVersion;
}

void VeskPatcher::SetRunSettings(PatchRunSettings settings) { m_runSettings = std::move(settings); }

int VeskPatcher::SendCrashDump(TransferStop* stop) { return sendCrashDumps(m_runSettings, stop); }

int VeskPatcher::sendCrashDumps(const PatchRunSettings& settings, TransferStop* stop) {
    std::string folder;
    std::string packageName;
    {
        std::lock_guard<std::mutex> lock(filePatchedLock);
        folder = m_dumpPath;
        packageName = m_packageName;
    }
    if (folder.empty() || !settings.sendCrashDumps) return 0;
    TransferStop none;
    return settings.sendCrashDumps(folder, packageName, settings.routerUrl, stop ? stop : &none);
}

// ---- start and thread ----

bool VeskPatcher::Start() {
    // The store must not be rebuilt under a running thread: one that does not stop in time is handed to
    // the new run's thread, which joins it first.
    std::thread previous;
    if (!StopPatchThread()) {
        engine::log("[VeskPatcher] the last patch thread has not ended; the new run waits for it");
        previous = std::move(m_patchThread);
    }
    const bool handOver = previous.joinable();
    auto control = std::make_shared<RunControl>();
    control->settings = m_runSettings;
    control->excludedPrefixes = m_excludedPrefixes;
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        m_progress.progress = 0;
        m_lockStepReleased = false;
        m_changes = 0;
        m_frameShows = -1;
        m_shown = -1;
        control->serial = ++m_runSerial;
        // From here on nothing an earlier run publishes reaches the script, and none of it installs the
        // lock-free resolver any more.
        m_run = control;
    }
    // An earlier successful run may have left the lock-free resolver; the tables change from here on.
    UseThreadSafeResolver();
    if (!handOver) ClearVersionTable();

    bool ready = !m_writablePath.empty();
    if (!ready) engine::log("[VeskPatcher] no writable path: Init first");
    // In this order; the first that cannot be made ends the start.
    for (const char* folder : {"patch", "files", "veskfriends/etc", "veskfriends/pic"}) {
        if (!ready) break;
        ready = EnsurePathExists(m_writablePath, folder);
    }
    if (ready && !handOver) RebuildVersionTable();

    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        // A start that fails must not leave the script looking at an empty (running) or an old result.
        m_progress.result = ready ? "" : kErrorUnknown;
        m_progress.reserved = 0;
        m_progress.state.clear();
    }
    m_userDecision = 0;
    if (ready) {
        control->previous = std::move(previous);
        try {
            m_patchThread = std::thread(&VeskPatcher::PatchThread, this, control);
            std::lock_guard<std::mutex> lock(m_progressMutex);
            m_patchThreadSerial = control->serial;
            return true;
        } catch (const std::system_error& error) {
            engine::log("[VeskPatcher] cannot start the patch thread: %s", error.what());
            previous = std::move(control->previous);
            std::lock_guard<std::mutex> lock(m_progressMutex);
            m_progress.result = kErrorUnknown;
        }
    }
    // The earlier thread stays where WaitForPatchThread and the next Start find it.
    if (previous.joinable()) m_patchThread = std::move(previous);
    return false;
}

void VeskPatcher::WaitForPatchThread() {
    if (!m_patchThread.joinable()) return;
    {
        // A lock-step run must not wait for frames that the joining thread will not draw.
        std::lock_guard<std::mutex> lock(m_progressMutex);
        m_lockStepReleased = true;
    }
    m_progressChanged.notify_all();
    m_patchThread.join();
}

void VeskPatcher::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        if (m_run) {
            m_run->stop.request();
            m_run->uploadStop.request();
        }
        // A stopping run must not wait for frames.
        m_lockStepReleased = true;
    }
    m_progressChanged.notify_all();
}

bool VeskPatcher::StopPatchThread() {
    if (!m_patchThread.joinable()) return true;
    RequestStop();
    {
        std::unique_lock<std::mutex> lock(m_progressMutex);
        const int64_t serial = m_patchThreadSerial;
        if (!m_progressChanged.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                        [&] { return m_endedSerial >= serial; })) {
            return false;
        }
    }
    // The thread has published its end: what is left of it is returning.
    m_patchThread.join();
    return true;
}

void VeskPatcher::PatchThread(VeskPatcher* patcher, std::shared_ptr<RunControl> control) {
    t_runSerial = control->serial;
    // Attached for the Java side's calls made from this thread (the router URL setting may be a Java
    // system property). The device-services bridge has no background-task calls yet to wrap the run in.
    const bool attached = engine::JniHelper::getJavaVM() && engine::JniHelper::attachCurrentThread();
    if (control->previous.joinable()) {
        // Start left the store to this thread: the run before it has now ended.
        control->previous.join();
        patcher->RebuildVersionTable();
    }
    {
        // In lock-step, the run begins once a frame has shown the state Start left.
        std::unique_lock<std::mutex> lock(patcher->m_progressMutex);
        patcher->waitUntilShown(lock, 0);
    }
    const std::string result = patcher->Patch(*control);
    if (result == kResultCancelled) engine::log("[VeskPatcher] the patch run was stopped");
    patcher->publishResult(result);
    // The crash uploads never held the run up; the thread ends with them (a stop reaches them too).
    if (control->uploads.joinable()) control->uploads.join();
    if (attached) engine::JniHelper::detachCurrentThread();
    {
        std::lock_guard<std::mutex> lock(patcher->m_progressMutex);
        patcher->m_endedSerial = std::max(patcher->m_endedSerial, control->serial);
    }
    patcher->m_progressChanged.notify_all();
}

// ---- the run ----

std::string VeskPatcher::Patch(RunControl& control) {
    CURLDownloader version(CURLDownloader::kSmallBufferSize);
    version.SetStop(&control.stop);
    const std::string url = versionRequestUrl(control.settings, m_packageName);
    if (!version.Init(url) || !version.Download() || !version.IsCompleted()) {
        return control.stop.requested() ? kResultCancelled : kErrorVersion;
    }

    std::vector<std::string> lines;
    split(version.GetStringFromBuffer(), '\n', lines);
    lines.resize(std::max<size_t>(lines.size(), 5));
    if (lines[0] != "ok") {
        {
            std::lock_guard<std::mutex> lock(m_progressMutex);
            if (currentRunLocked()) m_versionInfo = lines[1];
        }
        // An empty result would read as "still running" to the script.
        return lines[0].empty() ? kErrorVersion : lines[0];
    }

    RunContext run;
    run.stop = &control.stop;
    run.baseUrl = lines[1];
    const std::string& listName = lines[2];
    const uint32_t listCrc = parseListCrc(lines[4]);
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        if (currentRunLocked()) m_versionInfo = lines[3];
    }

    // The uploads go beside the run: a crash server that is slow or never answers must not hold up the
    // content. The patch thread waits for them once the result is published.
    try {
        control.uploads = std::thread([this, &control] { sendCrashDumps(control.settings, &control.uploadStop); });
    } catch (const std::system_error& error) {
        engine::log("[VeskPatcher] no thread for the crash uploads (%s); they wait for the next run", error.what());
    }
    if (control.settings.refreshCrashReportInfo) control.settings.refreshCrashReportInfo();
    if (control.stop.requested()) return kResultCancelled;

    run.listFile = kListFilePrefix + listName;
    run.listPath = m_patchPath + run.listFile;
    // The list lives directly in the patch folder, where the clean-up looks for old lists.
    if (listName.empty() || listName.find('/') != std::string::npos || !IsSafeContentName(run.listFile)) {
        engine::log("[VeskPatcher] unsafe list name refused: %s", listName.c_str());
        return kErrorList;
    }

    const bool listPresent = fileExists(run.listPath);
    run.validation = (listPresent && listCrc != 0 && FileCrc32(run.listPath) != listCrc) || ShouldValidatePatch();
    if (run.validation) {
        engine::log("[VeskPatcher] PATCH INVALIDATED, delete list file: %s", run.listFile.c_str());
        if (listPresent) engine::FileUtils::removeFile(run.listPath);
    }

    publishProgress(0.03f);
    if (!fileExists(run.listPath)) {
        run.prepareSlots(m_patchPath);
        PatchDownloader& slot = *run.slots[0];
        // Start prepares the slot for this name; the second Init reopens the temporary file without the
        // CRC requirement, since the list's CRC is compared separately below.
        if (!slot.Start(run.baseUrl, run.listFile, 0) ||
            !slot.GetDownloader().Init(run.baseUrl + run.listFile, slot.GetTempPath()) ||
            !slot.GetDownloader().Download() || !slot.Finish()) {
            return control.stop.requested() ? kResultCancelled : kErrorList;
        }
        if (listCrc != 0 && FileCrc32(run.listPath) != listCrc) return kErrorListCrc;
    }

    publishProgress(0.06f);
    const std::string listError = readList(run);
    if (!listError.empty()) return listError;

    const std::vector<std::string>& excludedPrefixes = control.excludedPrefixes;
    if (excludedPrefixes.empty()) {
        publishProgress(0.08f);
    } else {
        publishProgress(0.07f);
        std::sort(run.queue.begin(), run.queue.end());
        publishProgress(0.08f);
        const auto excluded = [&excludedPrefixes](const QueuedFile& file) {
            for (const std::string& prefix : excludedPrefixes) {
                if (file.name.compare(0, prefix.size(), prefix) == 0) return true;
            }
            return false;
        };
        run.queue.erase(std::remove_if(run.queue.begin(), run.queue.end(), excluded), run.queue.end());
    }

    engine::log("remain: %d", static_cast<int>(run.queue.size()));
    engine::log("start download");
    publishState("start");
    publishProgress(0.09f);
    const double startTime = VeskSDK::PlatformDependencies::getTimeOfDay();
    run.retries = 0;
    if (!run.queue.empty()) {
        run.prepareSlots(m_patchPath);
        run.multi = std::make_unique<MultiHandle>(run.stop);
        if (!run.multi->get()) return kErrorUnknown;
        CURLM* const multi = run.multi->get();
        run.committer = std::make_unique<DownloadCommitter>(
            kDownloadSlots, [this](const std::string& name) { OnDownloadSuccess(name); },
            [multi] { curl_multi_wakeup(multi); });
        if (!run.committer->start(kCommitThreads)) return kErrorUnknown;
        for (int index = 0; index < kDownloadSlots; ++index) {
            for (size_t i = 0; i < kSparesPerSlot; ++i) run.orderSpare(index);
        }
        const std::string downloadError = downloadQueue(run);
        if (!downloadError.empty()) return downloadError;
    }

    engine::log("download time: %lf", VeskSDK::PlatformDependencies::getTimeOfDay() - startTime);
    run.committer.reset();
    run.multi.reset();
    // Every file is in place; a stop now leaves the outdated ones for the next run to remove.
    if (control.stop.requested()) return kResultCancelled;
    ExecuteFileRemoveList();
    cleanUpPatchFolder(run.listFile);

    {
        // Under the lock Start takes to replace the run: a run asked to stop never installs the lock-free
        // resolver, which must not be in use while a later run changes the tables.
        std::lock_guard<std::mutex> lock(m_progressMutex);
        if (control.stop.requested() || !currentRunLocked()) return kResultCancelled;
        UseLockFreeResolver();
    }
    publishProgress(1.0f);
    ValidatePatch();
    const std::string dataVersion =
        run.listFile.size() > kDataVersionOffset ? run.listFile.substr(kDataVersionOffset) : std::string();
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        if (currentRunLocked()) m_dataVersion = dataVersion;
    }
    {
        std::lock_guard<std::mutex> lock(s_dataVersionLock);
        s_dataVersion = dataVersion;
    }
    return "ok";
}

std::string VeskPatcher::readList(RunContext& run) {
    PatchListReader reader(run.listPath);
    if (!reader.isOpen()) {
        engine::log("[VeskPatcher] cannot open list file: %s", run.listFile.c_str());
        return kErrorList;
    }
    std::string_view line;
    PatchListFields entry;
    NumberedNameParts parts;
    // The key of a line is built here: it is never longer than the line's name.
    char keyBytes[kPatchListLineLimit];
    // Nearly every line of a list is usually current: the store lock is then held from one such line to
    // the next instead of being taken for each, up to kLinesPerLock lines. It is let go before a line
    // that needs more (files read or deleted, the remove list), before a log line, and before the reader
    // inflates more of the list, so a resolver on another thread waits for a few lines at the most.
    std::unique_lock<std::mutex> lock(filePatchedLock, std::defer_lock);
    int linesUnderLock = 0;
    const auto release = [&lock] {
        if (lock.owns_lock()) lock.unlock();
    };
    for (;;) {
        PatchListReader::Status status = PatchListReader::Status::Line;
        if (!lock.owns_lock() || ++linesUnderLock >= kLinesPerLock || !reader.nextBuffered(line)) {
            release();
            status = reader.next(line);
        }
        if (status == PatchListReader::Status::End) break;
        if (status == PatchListReader::Status::Error) {
            release();
            // A damaged list cannot say what is current; the next run fetches it again.
            engine::log("[VeskPatcher] list file damaged, deleted: %s", run.listFile.c_str());
            engine::FileUtils::removeFile(run.listPath);
            return kErrorList;
        }
        if (status == PatchListReader::Status::TooLong) {
            release();
            engine::log("[VeskPatcher] list line too long, skipped");
            continue;
        }
        if (line.empty()) continue;
        if (const char* error = ParsePatchListLine(line, entry)) {
            release();
            engine::log("[VeskPatcher] bad list line skipped (%s): %.*s", error, static_cast<int>(line.size()),
                        line.data());
            continue;
        }
        const auto skipName = [&] {
            release();
            engine::log("[VeskPatcher] unsafe or unversioned list name skipped: %.*s",
                        static_cast<int>(entry.name.size()), entry.name.data());
        };
        if (entry.name.size() > sizeof keyBytes || !SplitNumberedName(entry.name, parts)) {
            skipName();
            continue;
        }
        const std::string_view key = BuildListEntryKey(entry.name, parts, keyBytes);
        const int32_t version = parts.version;
        if (!lock.owns_lock()) {
            lock.lock();
            linesUnderLock = 0;
        }
        const int32_t current = versionLocked(key);
        const bool isCurrent = current == version || current == -version;
        // A current line with nothing to record is done: its name is used for nothing else, so whether
        // it is safe does not matter (the table holds only keys of safe names in any case).
        const bool nothingToRecord = entry.metadata.empty() && entry.uncompressedSize == 0;
        if (isCurrent && !run.validation && nothingToRecord) continue;
        if (!IsSafeContentName(entry.name)) {
            skipName();
            continue;
        }
        if (!entry.metadata.empty()) addMetadataLocked(key, entry.metadata);
        addOriginalFileSizeLocked(entry.name, entry.uncompressedSize);
        if (isCurrent && !run.validation) continue;
        release();

        const std::string name(entry.name);
        const std::string keyText(key);
        if (isCurrent) {
            const std::string path = m_patchPath + name;
            const uint32_t crc = FileCrc32(path);
            if (crc == entry.crc) continue;
            engine::log("[VeskPatcher] INVALID CRC %ul != %ul, %s", crc, entry.crc, name.c_str());
            if (fileExists(path)) engine::FileUtils::removeFile(path);
            run.queue.push_back({name, entry.crc});
            continue;
        }
        if (current > 0) AddToFileRemoveList(keyText, current);
        if (RemoveFromFileRemoveList(keyText, version)) {
            // The wanted version is already in the patch folder: it becomes the current one again.
            const std::string path = m_patchPath + name;
            if (run.validation && FileCrc32(path) != entry.crc) {
                engine::FileUtils::removeFile(path);
                run.queue.push_back({name, entry.crc});
            } else {
                SetPatchedVersion(keyText, version);
            }
            continue;
        }
        run.queue.push_back({name, entry.crc});
    }
    return std::string();
}

std::string VeskPatcher::downloadQueue(RunContext& run) {
    const size_t count = run.queue.size();
    for (size_t k = 0; k < count; ++k) {
        if (run.stop->requested()) return kResultCancelled;
        publishProgress(static_cast<float>(0.09 + 0.9 * static_cast<double>(k) / static_cast<double>(count)));
        const QueuedFile& file = run.queue[k];
        const std::string::size_type slash = file.name.rfind('/');
        if (slash != std::string::npos) {
            // Consecutive entries mostly share their folder; each is made (or found) once a run.
            const std::string folder = "patch/" + file.name.substr(0, slash);
            if (std::find(run.madeFolders.rbegin(), run.madeFolders.rend(), folder) == run.madeFolders.rend()) {
                if (!EnsurePathExists(m_writablePath, folder)) return kErrorUnknown;
                run.madeFolders.push_back(folder);
            }
        }
        // Driving below never leaves all three slots transferring.
        if (!fileExists(m_patchPath + file.name) && !run.startTransfer(file)) return kErrorUnknown;
        const bool last = k + 1 == count;
        for (;;) {
            const std::string error = driveTransfers(run);
            if (!error.empty()) return error;
            const int busy = run.transferringSlots();
            // The last entry waits for every transfer and commit, and for the files to fetch again.
            const bool unfinished = busy > 0 || run.committing > 0 || !run.refetch.empty();
            const bool slotFree = busy < kDownloadSlots && run.committing < kMaxCommitsWaiting;
            if (slotFree && !(last && unfinished)) break;
            run.multi->wait();
            if (run.stop->requested()) return kResultCancelled;
        }
    }
    return std::string();
}

std::string VeskPatcher::driveTransfers(RunContext& run) {
    run.multi->perform();
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(run.multi->get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* handle = message->easy_handle;
        run.multi->remove(handle);
        const auto found = std::find(run.handles.begin(), run.handles.end(), handle);
        if (found == run.handles.end()) continue;
        const int index = static_cast<int>(found - run.handles.begin());
        run.transferring[index] = false;
        PatchDownloader& slot = *run.slots[index];
        // The finished file moves aside under a name of its own and the slot is free at once; the
        // committer makes the file durable while the slots transfer on.
        FinishedDownload finished;
        const std::string spare = run.committer->takeSpare(index);
        if (!spare.empty()) run.orderSpare(index);
        if (slot.Release(run.slotFileName(index), finished, spare)) {
            run.retries = 0;
            ++run.committing;
            run.committer->commit(std::move(finished));
            continue;
        }
        if (++run.retries > kRetryLimit) {
            engine::log("[VeskPatcher] retry count limit exceeded");
            return "download error/" + slot.GetName();
        }
        const std::string name = slot.GetName();
        if (!slot.Start(slot.GetBaseUrl(), name, slot.GetCrc()) || !run.multi->add(run.handles[index])) {
            engine::log("[VeskPatcher] retry failed on PatchDownloader::Start <file: %s>", name.c_str());
            return kErrorUnknown;
        }
        run.transferring[index] = true;
        engine::log("[VeskPatcher] retry download <file: %s, count: %d>", name.c_str(), run.retries);
        run.multi->perform();
    }

    for (FinishedDownload& done : run.committer->takeDone()) {
        --run.committing;
        if (done.committed) continue;
        // The bytes arrived whole but could not be made durable: a failure like any other.
        if (++run.retries > kRetryLimit) {
            engine::log("[VeskPatcher] retry count limit exceeded");
            return "download error/" + done.name;
        }
        engine::log("[VeskPatcher] retry download <file: %s, count: %d>", done.name.c_str(), run.retries);
        run.refetch.push_back({std::move(done.name), done.crc});
    }
    while (!run.refetch.empty() && run.transferringSlots() < kDownloadSlots) {
        if (!run.startTransfer(run.refetch.front())) {
            engine::log("[VeskPatcher] retry failed on PatchDownloader::Start <file: %s>",
                        run.refetch.front().name.c_str());
            return kErrorUnknown;
        }
        run.refetch.pop_front();
        run.multi->perform();
    }
    return std::string();
}

void VeskPatcher::cleanUpPatchFolder(const std::string& listFile) {
    std::vector<std::string> names;
    GetFileList(m_patchPath, names, "", false);
    for (const std::string& name : names) {
        bool stale = false;
        for (const char* prefix : kStaleListPrefixes) stale = stale || engine::startsWith(name, prefix);
        // Slot files left by a run that was cut short are not content either.
        stale = (stale && name != listFile) || engine::startsWith(name, kSlotTempPrefix);
        if (stale && ::remove((m_patchPath + name).c_str()) != 0) {
            engine::log("[VeskPatcher] remove failed... %s %d", name.c_str(), errno);
        }
    }
}

}  // namespace patcher
