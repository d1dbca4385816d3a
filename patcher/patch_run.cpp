// The patch run of VeskPatcher: Start, the patch thread, the router and list requests, the decisions
// file by file, three download slots on one multi handle with bounded retries, one sync of what the run
// wrote, and the clean-up.
#include "patcher/vesk_patcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <curl/curl.h>

#include "patcher/curl_downloader.h"
#include "engine/file_utils.h"
#include "engine/jni_helper.h"
#include "engine/log.h"
#include "engine/signal_stack.h"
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

const char kListFilePrefix[] = "crc_";
// "crc_" + the list name's five-character prefix ("list_"): the data version follows.
constexpr size_t kDataVersionOffset = 9;
// Files of earlier lists, deleted from the patch folder after a successful run (unless they are content).
const char* const kStaleListPrefixes[] = {"crc_", "pvrflist_", "pvrlist_", "flist_", "list_"};
// The slots' temporary files in the patch folder: PatchDownloader::InitTemp's "vesk.download.<slot>".
const char kSlotTempPrefix[] = "vesk.download.";

const char kErrorVersion[] = "download error/version";
const char kErrorList[] = "download error/list";
const char kErrorListCrc[] = "download error/listcrc";
const char kErrorUnknown[] = "unknown patch error";
const char kErrorNoServer[] = "no patch server set";

// The number of the run the calling thread carries out (0 on threads that run none).
thread_local int64_t t_runSerial = 0;

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// fsync of a file or folder by path; 0 or the error number.
int syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Creates the validation marker and puts it and its folder entry on disk; 0 or the error number.
int makeDurableMarker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error == 0) error = syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
    return error;
}

// Whether a top-level name of the patch folder is a slot's temporary file, "vesk.download.<slot>": the
// only file a run makes for itself. The clean-up deletes exactly these (left by a run that was killed).
bool isRunTemporary(std::string_view name) {
    const std::string_view prefix(kSlotTempPrefix);
    return name.size() == prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.back() >= '0' && name.back() < '0' + kDownloadSlots;
}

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
    QueuedFile(std::string name, uint32_t crc, size_t line = 0, std::string lineText = std::string())
        : name(std::move(name)), crc(crc), line(line), lineText(std::move(lineText)) {}

    std::string name;
    uint32_t crc;
    // Where the file's list line is, for a result that names it (0 for a file fetched again).
    size_t line;
    std::string lineText;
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
    // Starts from nothing unsynced: only a Patch() called without the thread leaves anything, and its
    // marker stays for the next successful run to take away.
    explicit RunContext(VeskPatcher& patcher) : patcher(patcher) { patcher.m_runWrites = RunWrites(); }
    // Whatever ends the run, no transfer goes on and no temporary file of it stays.
    ~RunContext() {
        multi.reset();
        for (const std::unique_ptr<PatchDownloader>& slot : slots) {
            if (slot) slot->DiscardTemp();
        }
    }
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    VeskPatcher& patcher;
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
    // Released before the slots (the destructor), so it never holds a transfer of a slot that is gone.
    std::unique_ptr<MultiHandle> multi;
    // Failures without a committed file in between: a download that arrives whole but cannot be put in
    // place counts as one too.
    int retries = 0;
    // The first list line (by its number) that could not be taken, as the run's result: the run still
    // fetches every other file, then ends with this instead of "ok".
    size_t refusedLine = 0;
    std::string refusal;

    // Logs why list line `number` is not taken and keeps it as the result when it is the first so far.
    void refuseLine(size_t number, std::string_view text, const char* why) {
        const std::string printable = PrintableName(text);
        engine::log("[VeskPatcher] list line %zu not taken (%s): %s", number, why, printable.c_str());
        if (refusedLine != 0 && refusedLine <= number) return;
        refusedLine = number;
        refusal = "download error/list line " + std::to_string(number) + ": " + printable;
    }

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

    // Ends a slot's transfer and, when the file is complete, renames it into place. The validation marker
    // goes on disk before the run's first rename: until the run has synced, a power cut leaves it, and
    // the next run checks every current file. False when nothing was put in place.
    bool finish(PatchDownloader& slot) {
        if (!patcher.coverRenames()) {
            slot.DiscardTemp();
            return false;
        }
        return slot.Finish();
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
    const std::shared_ptr<RunControl> control = newRunControl();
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
    engine::ensureThreadSignalStack();
    t_runSerial = control->serial;
    // Attached for the Java side's calls made from this thread (the background task, and the router URL
    // setting, which may be a Java system property).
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
    // The background task's calls come while a lock-step frame waits for the run, so whatever the device
    // side does in them (it may log) keeps its place among the frames.
    if (control->settings.beginBackgroundTask) control->settings.beginBackgroundTask();
    const std::string result = patcher->Patch(*control);
    if (control->settings.endBackgroundTask) control->settings.endBackgroundTask(result == "ok");
    if (result == kResultCancelled) engine::log("[VeskPatcher] the patch run was stopped");
    patcher->publishResult(result);
    // The files are in place and readable already; putting them on disk need not hold up the result.
    patcher->finishRun(*control);
    if (attached) engine::JniHelper::detachCurrentThread();
    {
        std::lock_guard<std::mutex> lock(patcher->m_progressMutex);
        patcher->m_endedSerial = std::max(patcher->m_endedSerial, control->serial);
    }
    patcher->m_progressChanged.notify_all();
}

// ---- the run ----

std::shared_ptr<VeskPatcher::RunControl> VeskPatcher::newRunControl() const {
    auto control = std::make_shared<RunControl>();
    control->settings = m_runSettings;
    control->excludedPrefixes = m_excludedPrefixes;
    return control;
}

void VeskPatcher::finishRun(RunControl& control) {
    syncRunWrites();
    if (control.uploads.joinable()) control.uploads.join();
}

std::string VeskPatcher::PatchOnThisThread() {
    const std::shared_ptr<RunControl> control = newRunControl();
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        control->serial = ++m_runSerial;
        m_run = control;
    }
    const int64_t outer = t_runSerial;
    t_runSerial = control->serial;
    const std::string result = Patch(*control);
    finishRun(*control);
    t_runSerial = outer;
    return result;
}

std::string VeskPatcher::Patch(RunControl& control) {
    // Without a router there is nothing to ask: said as such, not as a URL the transport refuses.
    if (control.settings.routerUrl.empty()) {
        engine::log("[VeskPatcher] %s: the game plays with the content it has", kErrorNoServer);
        return kErrorNoServer;
    }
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

    RunContext run(*this);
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
        control.uploads = std::thread([this, &control] {
            engine::ensureThreadSignalStack();
            sendCrashDumps(control.settings, &control.uploadStop);
        });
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
        // crc 0: the body is not compared while it arrives; the list's CRC is compared separately below.
        if (!slot.Start(run.baseUrl, run.listFile, 0) || !slot.GetDownloader().Download() || !run.finish(slot)) {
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
        const std::string downloadError = downloadQueue(run);
        if (!downloadError.empty()) return downloadError;
    }

    engine::log("download time: %lf", VeskSDK::PlatformDependencies::getTimeOfDay() - startTime);
    run.multi.reset();
    // Every file is in place; a stop now leaves the outdated ones for the next run to remove.
    if (control.stop.requested()) return kResultCancelled;
    // A list line that could not be taken fails the run once everything else is in: the run's own files
    // go, the old lists and the remove list stay as after any failed run.
    if (!run.refusal.empty()) {
        cleanUpPatchFolder(run.listFile, false);
        return run.refusal;
    }
    ExecuteFileRemoveList();
    cleanUpPatchFolder(run.listFile, true);

    {
        // Under the lock Start takes to replace the run: a run asked to stop never installs the lock-free
        // resolver, which must not be in use while a later run changes the tables.
        std::lock_guard<std::mutex> lock(m_progressMutex);
        if (control.stop.requested() || !currentRunLocked()) return kResultCancelled;
        UseLockFreeResolver();
    }
    publishProgress(1.0f);
    // Every listed file is in place and right: the marker goes, once what the run wrote is on disk.
    m_runWrites.validated = true;
    if (!m_runWrites.unsynced) ValidatePatch();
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
    // The crash reports carry the data version: a crash from here on reports this one.
    if (control.settings.refreshCrashReportInfo) control.settings.refreshCrashReportInfo();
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
    size_t number = 0;
    const auto refuse = [&](const char* why) {
        release();
        run.refuseLine(number, line, why);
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
            engine::log("[VeskPatcher] list file damaged (%s), deleted: %s", reader.error(), run.listFile.c_str());
            engine::FileUtils::removeFile(run.listPath);
            return kErrorList;
        }
        ++number;
        if (status == PatchListReader::Status::TooLong) {
            refuse("longer than the line limit");
            continue;
        }
        if (line.empty()) continue;
        if (const char* error = ParsePatchListLine(line, entry)) {
            refuse(error);
            continue;
        }
        if (entry.name.size() > sizeof keyBytes || !SplitNumberedName(entry.name, parts)) {
            refuse("not a versioned name the store can resolve");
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
        // it is safe does not matter (the table holds only keys of safe names, and a safe key's
        // versioned name is safe too).
        const bool nothingToRecord = entry.metadata.empty() && entry.uncompressedSize == 0;
        if (isCurrent && !run.validation && nothingToRecord) continue;
        if (!IsSafeContentName(entry.name)) {
            refuse("unsafe name");
            continue;
        }
        if (!entry.metadata.empty()) addMetadataLocked(key, entry.metadata);
        addOriginalFileSizeLocked(entry.name, entry.uncompressedSize);
        if (isCurrent && !run.validation) continue;
        release();

        const std::string name(entry.name);
        const std::string keyText(key);
        const QueuedFile queued{name, entry.crc, number, std::string(line)};
        // crc 0 means the file is not compared.
        if (isCurrent) {
            if (entry.crc == 0) continue;
            const std::string path = m_patchPath + name;
            const uint32_t crc = FileCrc32(path);
            if (crc == entry.crc) continue;
            engine::log("[VeskPatcher] INVALID CRC %ul != %ul, %s", crc, entry.crc, name.c_str());
            if (fileExists(path)) engine::FileUtils::removeFile(path);
            run.queue.push_back(queued);
            continue;
        }
        if (current > 0) AddToFileRemoveList(keyText, current);
        if (RemoveFromFileRemoveList(keyText, version)) {
            // The wanted version is already in the patch folder: it becomes the current one again.
            const std::string path = m_patchPath + name;
            if (run.validation && entry.crc != 0 && FileCrc32(path) != entry.crc) {
                engine::FileUtils::removeFile(path);
                run.queue.push_back(queued);
            } else {
                SetPatchedVersion(keyText, version);
            }
            continue;
        }
        run.queue.push_back(queued);
    }
    return std::string();
}

std::string VeskPatcher::downloadQueue(RunContext& run) {
    const size_t count = run.queue.size();
    for (size_t k = 0; k < count; ++k) {
        if (run.stop->requested()) return kResultCancelled;
        publishProgress(static_cast<float>(0.09 + 0.9 * static_cast<double>(k) / static_cast<double>(count)));
        const QueuedFile& file = run.queue[k];
        // One stat tells a file already in place, a folder (or other non-file) where the file would go,
        // and a file where one of its folders would go (ENOTDIR); only a missing file is fetched.
        const std::string path = m_patchPath + file.name;
        struct stat target;
        const int statError = ::stat(path.c_str(), &target) == 0 ? 0 : errno;
        bool fetch = false;
        if (statError == 0) {
            if (!S_ISREG(target.st_mode)) run.refuseLine(file.line, file.lineText, "a folder stands where the file goes");
        } else if (statError == ENOTDIR) {
            run.refuseLine(file.line, file.lineText, "a file stands where one of its folders goes");
        } else {
            fetch = true;
        }
        const std::string::size_type slash = file.name.rfind('/');
        if (fetch && slash != std::string::npos) {
            // Consecutive entries mostly share their folder; each is made (or found) once a run.
            const std::string folder = "patch/" + file.name.substr(0, slash);
            if (std::find(run.madeFolders.rbegin(), run.madeFolders.rend(), folder) == run.madeFolders.rend()) {
                if (!EnsurePathExists(m_writablePath, folder)) return kErrorUnknown;
                run.madeFolders.push_back(folder);
            }
        }
        // Driving below never leaves all three slots transferring.
        if (fetch && !run.startTransfer(file)) return kErrorUnknown;
        const bool last = k + 1 == count;
        for (;;) {
            const std::string error = driveTransfers(run);
            if (!error.empty()) return error;
            const int busy = run.transferringSlots();
            // The last entry waits for every transfer.
            if (busy < kDownloadSlots && !(last && busy > 0)) break;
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
        // Only a file in place ends the run of failures: one that arrived whole but could not be
        // renamed is fetched again like any other failure, and as boundedly.
        if (run.finish(slot) && OnDownloadSuccess(slot.GetName())) {
            run.retries = 0;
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
    return std::string();
}

bool VeskPatcher::coverRenames() {
    if (m_runWrites.unsynced) return true;
    const std::string marker = GetInvalidPatchFilePath();
    if (!fileExists(marker)) {
        if (const int error = makeDurableMarker(marker)) {
            engine::log("[VeskPatcher] cannot make the validation marker %s (%d)", marker.c_str(), error);
            return false;
        }
        m_runWrites.ownMarker = true;
    }
    m_runWrites.unsynced = true;
    return true;
}

void VeskPatcher::syncRunWrites() {
    const RunWrites writes = m_runWrites;
    m_runWrites = RunWrites();
    if (writes.unsynced) {
        const int folder = ::open(m_patchPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = folder < 0 ? errno : (::syncfs(folder) == 0 ? 0 : errno);
        if (folder >= 0) ::close(folder);
        if (error != 0) {
            // The marker stays: the next run checks every current file.
            engine::log("[VeskPatcher] sync failed... %s %d", m_patchPath.c_str(), error);
            return;
        }
    }
    if (writes.validated || writes.ownMarker) ValidatePatch();
}

void VeskPatcher::cleanUpPatchFolder(const std::string& listFile, bool oldLists) {
    std::vector<std::string> names;
    GetFileList(m_patchPath, names, "", false);
    std::string key;
    int32_t version = 0;
    for (const std::string& name : names) {
        bool stale = isRunTemporary(name);
        if (!stale && oldLists && name != listFile) {
            for (const char* prefix : kStaleListPrefixes) stale = stale || engine::startsWith(name, prefix);
            // Published content may begin like a list ("list_bg__2.png"): what the store records is kept.
            if (stale && ParseNumberedName(name, key, version)) stale = !isKnownContent(key, version);
        }
        if (stale && ::remove((m_patchPath + name).c_str()) != 0) {
            engine::log("[VeskPatcher] remove failed... %s %d", name.c_str(), errno);
        }
    }
}

bool VeskPatcher::isKnownContent(const std::string& key, int32_t version) const {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    const int32_t current = versionLocked(key);
    return current == version || current == -version || m_removeList.count(std::make_pair(key, version)) != 0;
}

}  // namespace patcher
