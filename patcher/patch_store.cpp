// The patch store of VeskPatcher: version table, resolver, uncompressed sizes, metadata, remove list, marker, folders.
#include "patcher/vesk_patcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/log.h"
#include "patcher/content_names.h"
#include "patcher/scramble.h"
#include "sdk/platform_dependencies.h"

namespace patcher {

namespace {

// Package entries carry this prefix; names in the version table do not, so GetBundledFileList
// strips it.
const char kAssetsPrefix[] = "assets/";

// Uses stat, so a symbolic link to a folder counts as a folder; a path that cannot be examined
// counts as none.
bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void logUnsafe(const std::string& name) { engine::log("[VeskPatcher] unsafe file name skipped: %s", name.c_str()); }

}  // namespace

// A plain, non-recursive mutex: the methods whose names end in Locked, as well as processName and
// rekeySize, expect the caller to hold it and must not take it again.
std::mutex VeskPatcher::filePatchedLock;
VeskPatcher* VeskPatcher::ms_instance = nullptr;

// Appends to out without clearing it. Names come out relative to base, and both base and a
// non-empty sub must end in '/', because the parts are joined as they stand: base "patch/" holding
// "ui/a" yields "ui/a". A folder that cannot be opened adds nothing and reports no error.
void GetFileList(const std::string& base, std::vector<std::string>& out, const std::string& sub, bool recurse) {
    const std::string folder = base + sub;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = entry->d_type == DT_DIR;
        // Some file systems do not fill in d_type, so the type is asked for separately. lstat does
        // not follow links, so a link to a folder is listed as a file and never descended into,
        // which also rules out link loops.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            isDir = ::lstat((folder + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (!isDir) {
            out.push_back(sub + name);
        } else if (recurse) {
            folders.push_back(name);
        }
    }
    ::closedir(dir);
    // Listed after the directory handle is closed, so deep trees do not hold one handle per level.
    for (const std::string& name : folders) GetFileList(base, out, sub + name + "/", true);
}

// Keeps empty pieces: "a,,b" split at ',' gives "a", "" and "b", and an empty text gives one empty
// string. Earlier contents of out are dropped.
void split(const std::string& text, char ch, std::vector<std::string>& out) {
    out.clear();
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(ch, start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

VeskPatcher* VeskPatcher::GetInstance() {
    if (!ms_instance) ms_instance = new VeskPatcher();
    return ms_instance;
}

void VeskPatcher::destroyInstance() {
    delete ms_instance;
    ms_instance = nullptr;
}

VeskPatcher::~VeskPatcher() {
    // A run under way ends at once instead of finishing its downloads for a patcher that is going.
    RequestStop();
    WaitForPatchThread();
    if (m_installedHooks) {
        // The file utilities and the image loader outlive the singleton: leave them nothing that points here.
        engine::FileUtils* files = engine::FileUtils::getInstance();
        files->setMakeFullPathCallback(nullptr);
        files->setOriginalFileSizeCallback(nullptr);
        files->setPopupNotify(m_popupNotifyBeforeInit);
        engine::Image::setFileDataFilter(nullptr);
    }
}

void VeskPatcher::Init(const std::vector<std::string>& excludedPrefixes) {
    engine::FileUtils* files = engine::FileUtils::getInstance();
    m_excludedPrefixes = excludedPrefixes;
    const std::string writablePath = files->getWritablePath();
    const std::string patchPath = writablePath + "patch/";
    const std::string& dumpFolder = m_runSettings.dumpPath;
    const std::string dumpPath = dumpFolder.empty() || dumpFolder.back() == '/' ? dumpFolder : dumpFolder + "/";
    const std::string packageName = VeskSDK::PlatformDependencies::getPackageName();
    {
        // A resolver on another thread reads the patch folder path; it changes only under the lock.
        std::lock_guard<std::mutex> lock(filePatchedLock);
        if (m_writablePath != writablePath) m_writablePath = writablePath;
        if (m_patchPath != patchPath) m_patchPath = patchPath;
        if (m_dumpPath != dumpPath) m_dumpPath = dumpPath;
        if (m_packageName != packageName) m_packageName = packageName;
    }

    if (!m_installedHooks) m_popupNotifyBeforeInit = files->isPopupNotify();
    files->setPopupNotify(false);
    UseThreadSafeResolver();
    files->setOriginalFileSizeCallback([this](const std::string& fullPath, size_t& size) {
        const uint32_t known = GetOriginalFileSize(fullPath);
        if (known == 0) return false;
        size = known;
        return true;
    });
    engine::Image::setFileDataFilter(&UnscrambleContentFile);
    m_installedHooks = true;
}

void VeskPatcher::UseThreadSafeResolver() {
    engine::FileUtils::getInstance()->setMakeFullPathCallback(
        [this](const std::string& name, std::string& out) { return MakeFullPathThreadSafe(name, out); });
}

// Replaces the callback set by UseThreadSafeResolver. Lookups then skip filePatchedLock, except
// while sizes are pending, when resolve takes it briefly.
void VeskPatcher::UseLockFreeResolver() {
    engine::FileUtils::getInstance()->setMakeFullPathCallback(
        [this](const std::string& name, std::string& out) { return MakeFullPath(name, out); });
}

// The false tells resolve that the mutex is not held, so it must lock for itself before touching
// the size maps.
bool VeskPatcher::MakeFullPath(const std::string& name, std::string& out) { return resolve(name, out, false); }

bool VeskPatcher::MakeFullPathThreadSafe(const std::string& name, std::string& out) {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    return resolve(name, out, true);
}

std::string VeskPatcher::DescribeFullPath(const std::string& fullPath) const {
    std::string patchPath;
    {
        std::lock_guard<std::mutex> lock(filePatchedLock);
        patchPath = m_patchPath;
    }
    // Before Init there is no patch folder, and an empty prefix would claim every path.
    const bool patched = !patchPath.empty() && engine::startsWith(fullPath, patchPath);
    if (!patched && engine::startsWith(fullPath, "/")) return fullPath;
    const std::string where = patched ? "patch" : "package";
    std::string key;
    int32_t version = 0;
    if (!ParseNumberedName(patched ? fullPath.substr(patchPath.size()) : fullPath, key, version)) return where;
    return where + " (version " + std::to_string(version) + ")";
}

// The sign of the table value picks the folder and its magnitude the version: 7 leads to version 7
// under m_patchPath, -7 to version 7 under m_packagePrefix. A missing key or a zero returns false
// and leaves out untouched. The locked flag says whether the caller already holds filePatchedLock.
bool VeskPatcher::resolve(const std::string& name, std::string& out, bool locked) {
    // Most requests carry no ".png": they are looked up as they stand, without building a key.
    const std::string* key = &name;
    // Finds the first ".png" anywhere in the name, not just at the end, and swaps it for ".pvr":
    // "ui/a.png" is looked up as "ui/a.pvr".
    const std::string::size_type png = name.find(".png");
    if (png != std::string::npos) {
        // One buffer per thread: an image request allocates only while the buffer still grows.
        thread_local std::string imageKey;
        imageKey.assign(name).replace(png, 4, ".pvr");
        key = &imageKey;
    }
    const std::atomic<int32_t>* found = m_versions.find(*key);
    if (!found) return false;
    const int32_t value = found->load(std::memory_order_relaxed);
    if (value == 0) return false;
    const std::string& folder = value > 0 ? m_patchPath : m_packagePrefix;
    // Built straight into out, reusing its buffer, unless out is the very string the key is read from.
    std::string aliased;
    // With out and name the same string and no ".png" in it, clearing out would wipe the key
    // before it is appended. An image name needs no such care, since its key already lives in
    // imageKey.
    std::string& fullPath = &out == key ? aliased : out;
    fullPath.clear();
    fullPath.reserve(folder.size() + key->size() + 12);
    fullPath.append(folder);
    AppendNumberedName(fullPath, *key, value > 0 ? value : -value);
    // The atomic count spares the common case both the lock and a map lookup once no sizes are
    // waiting.
    if (m_pendingSizeCount.load(std::memory_order_acquire) != 0) {
        thread_local std::string numbered;
        // Cuts the folder off again, since pending sizes are filed under the numbered name alone.
        numbered.assign(fullPath, folder.size(), std::string::npos);
        // Locking here while the caller already holds the mutex would deadlock, hence the two
        // branches.
        if (locked) {
            rekeySize(numbered, fullPath);
        } else {
            std::lock_guard<std::mutex> lock(filePatchedLock);
            rekeySize(numbered, fullPath);
        }
    }
    if (&fullPath != &out) out = std::move(fullPath);
    return true;
}

// Moves a size from its numbered name to the full path, which is known only once the file has been
// resolved. The caller holds filePatchedLock. A size already stored for that full path is kept,
// and the pending entry is dropped either way.
void VeskPatcher::rekeySize(const std::string& numbered, const std::string& fullPath) {
    const auto pending = m_pendingSizes.find(numbered);
    if (pending == m_pendingSizes.end()) return;
    m_sizes.emplace(fullPath, pending->second);
    m_pendingSizes.erase(pending);
    m_pendingSizeCount.store(m_pendingSizes.size(), std::memory_order_release);
}

uint32_t VeskPatcher::GetOriginalFileSize(const std::string& fullPath) {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    const auto found = m_sizes.find(fullPath);
    if (found != m_sizes.end()) return found->second;
    // A packaged file's full path is its numbered name, which may not have been resolved yet.
    const auto pending = m_pendingSizes.find(fullPath);
    return pending == m_pendingSizes.end() ? 0 : pending->second;
}

void VeskPatcher::AddOriginalFileSize(const std::string& numberedName, uint32_t size) {
    if (size == 0) return;
    std::lock_guard<std::mutex> lock(filePatchedLock);
    addOriginalFileSizeLocked(numberedName, size);
}

// The first size given for a pending name wins; a repeat changes nothing, so the count is
// republished only after a real insertion. The release store pairs with the acquire load in
// resolve.
void VeskPatcher::addOriginalFileSizeLocked(std::string_view numberedName, uint32_t size) {
    if (size == 0) return;
    if (m_pendingSizes.emplace(numberedName, size).second) {
        m_pendingSizeCount.store(m_pendingSizes.size(), std::memory_order_release);
    }
}

// The pointer leads into the stored text and is used after the lock is released, so it holds only
// as long as that entry stays in place unchanged.
const char* VeskPatcher::GetMetadata(const std::string& name) const {
    const std::string key = RequestKey(name);
    std::lock_guard<std::mutex> lock(filePatchedLock);
    const auto found = m_metadata.find(key);
    return found == m_metadata.end() ? nullptr : found->second.c_str();
}

void VeskPatcher::AddMetadata(const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    addMetadataLocked(key, text);
}

// The first text for a key wins. The key is stored as given, while GetMetadata looks up the result
// of RequestKey, so callers must pass it in that form already.
void VeskPatcher::addMetadataLocked(std::string_view key, std::string_view text) {
    m_metadata.emplace(key, text);
}

std::string VeskPatcher::GetPatchedFileFullPath(const std::string& rel) const { return m_patchPath + rel; }

// Expects the numbered name, not the table key, and looks at the disk rather than the version
// table.
bool VeskPatcher::IsPatchedFileExists(const std::string& rel) const {
    if (!IsSafeContentName(rel) || m_patchPath.empty()) return false;
    const int fd = ::open((m_patchPath + rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // Opening a folder for reading succeeds too, so the type is checked, and on the open
    // descriptor, so that it concerns the very file that was opened.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

void VeskPatcher::GetPatchedFileList(std::vector<std::string>& out) const {
    if (!m_patchPath.empty()) GetFileList(m_patchPath, out, "", true);
}

void VeskPatcher::GetBundledFileList(std::vector<std::string>& out) const {
    // sizeof counts the terminating zero, so 8 - 1 gives the 7 characters of the prefix.
    const size_t prefixLength = sizeof kAssetsPrefix - 1;
    for (const std::string& entry : engine::FileUtils::getInstance()->listPackageEntries()) {
        // Skips entries outside the prefix, the bare prefix itself and folder entries, which end
        // in '/'. "assets/ui/a" passes and is listed as "ui/a".
        if (entry.size() <= prefixLength || !engine::startsWith(entry, kAssetsPrefix) || entry.back() == '/') continue;
        out.push_back(entry.substr(prefixLength));
    }
}

bool VeskPatcher::EnsurePathExists(const std::string& base, const std::string& rel, bool) {
    if (rel.empty()) return true;
    if (base.empty()) {
        // Relative to the working directory is nowhere the store means to write.
        engine::log("[VeskPatcher] no base folder to create %s in", rel.c_str());
        return false;
    }
    // A folder path may end with "/"; its components must be safe all the same.
    if (!IsSafeContentName(std::string_view(rel).substr(0, rel.size() - (rel.back() == '/')))) {
        logUnsafe(rel);
        return false;
    }
    std::string path = base + rel;
    if (path.back() != '/') path += '/';
    // base itself is taken to exist; only the folders of rel are made.
    for (std::string::size_type slash = path.find('/', base.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0770) == 0) continue;
        const int error = errno;
        if (error == EEXIST && isFolder(folder)) continue;
        engine::log("VeskPatcher Error: mkdir %s failed (%d)", path.c_str(), error);
        return false;
    }
    return true;
}

void VeskPatcher::RemoveFileFromFolder(const std::string& folder, const std::string& key, int32_t version) {
    if (folder.empty() || !IsSafeContentName(key)) {
        logUnsafe(folder + key);
        return;
    }
    engine::FileUtils::removeFile(folder + NumberedName(key, version));
}

// The list is for patched files, whose versions start at 1; zero and negative values, meaning
// unknown or packaged, are ignored. The caller holds filePatchedLock.
void VeskPatcher::addToRemoveListLocked(const std::string& key, int32_t version) {
    if (version >= 1) m_removeList.emplace(key, version);
}

void VeskPatcher::AddToFileRemoveList(const std::string& key, int32_t version) {
    if (!IsSafeContentName(key)) {
        logUnsafe(key);
        return;
    }
    std::lock_guard<std::mutex> lock(filePatchedLock);
    addToRemoveListLocked(key, version);
}

bool VeskPatcher::RemoveFromFileRemoveList(const std::string& key, int32_t version) {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    return m_removeList.erase(std::make_pair(key, version)) != 0;
}

// Returns a copy, so the caller can walk it without the lock while the list goes on changing.
std::vector<std::pair<std::string, int32_t>> VeskPatcher::GetFileRemoveList() const {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    return std::vector<std::pair<std::string, int32_t>>(m_removeList.begin(), m_removeList.end());
}

// Picks the files under the lock and deletes them after releasing it, so slow deletions do not
// hold up resolutions.
void VeskPatcher::ExecuteFileRemoveList() {
    std::vector<std::pair<std::string, int32_t>> doomed;
    {
        std::lock_guard<std::mutex> lock(filePatchedLock);
        for (const auto& entry : m_removeList) {
            // The current patched version is what requests resolve to; it is never deleted.
            if (versionLocked(entry.first) == entry.second) continue;
            doomed.push_back(entry);
        }
        // Drops the skipped entries as well, so a version that was current now is not deleted by a
        // later run unless it is listed again.
        m_removeList.clear();
    }
    for (const auto& entry : doomed) RemoveFileFromFolder(m_patchPath, entry.first, entry.second);
}

// Leaves an empty marker file that makes ShouldValidatePatch return true, also after a restart,
// until ValidatePatch removes it. Nothing in the patch folder is touched.
void VeskPatcher::InvalidatePatch() {
    engine::log("[VeskPatcher] invalidate patch");
    if (writablePath().empty()) {
        engine::log("[VeskPatcher] no writable path for the validation marker");
        return;
    }
    const std::string path = GetInvalidPatchFilePath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        engine::log("[VeskPatcher] cannot create %s (%s)", path.c_str(), std::strerror(errno));
        return;
    }
    ::close(fd);
}

bool VeskPatcher::ShouldValidatePatch() const {
    return !writablePath().empty() && ::access(GetInvalidPatchFilePath().c_str(), F_OK) == 0;
}

// Checks no patch files; it just removes the marker, so call it once the patch has been dealt
// with.
void VeskPatcher::ValidatePatch() {
    if (ShouldValidatePatch()) engine::FileUtils::removeFile(GetInvalidPatchFilePath());
}

std::string VeskPatcher::GetInvalidPatchFilePath() const { return writablePath() + "invalid_patch"; }

std::string VeskPatcher::writablePath() const {
    // Scripts may reach the marker before the first Init; without any writable path there is no marker,
    // rather than one in whatever the working directory is.
    return m_writablePath.empty() ? engine::FileUtils::getInstance()->getWritablePath() : m_writablePath;
}

// Copies packaged files into the patch folder and returns how many were copied. With isPrefix set
// it takes the keys that begin with prefix, otherwise the one equal key. The lock is held
// throughout the copying, so thread-safe resolutions wait until it ends.
int VeskPatcher::UnzipFilesFromResource(const std::string& prefix, bool isPrefix) {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    if (m_patchPath.empty()) {
        engine::log("[VeskPatcher] no patch folder to unzip %s into", prefix.c_str());
        return 0;
    }
    // The table is hashed for the resolver; the walk goes in key order from the first key not less than prefix.
    // Nothing is added to the table during the walk, so its key views and values stay where they are.
    std::vector<std::pair<std::string_view, std::atomic<int32_t>*>> walk;
    m_versions.forEach([&](std::string_view key, std::atomic<int32_t>& value) {
        if (key >= prefix) walk.emplace_back(key, &value);
    });
    // Sorting puts the keys sharing a prefix side by side, so the walk can stop at the first
    // packaged key that does not match. For "ui/", with "ui/a" at -3, "ui/b" at 4 and "uj" at -1:
    // the first is copied, the second skipped as already patched, and the third ends the walk.
    std::sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    engine::FileUtils* files = engine::FileUtils::getInstance();
    int copied = 0;
    for (const auto& [key, version] : walk) {
        const int32_t value = version->load(std::memory_order_relaxed);
        if (value > 0) {
            if (!isPrefix || prefix.empty() || key[0] == prefix[0]) continue;
            break;
        }
        if (value == 0) continue;
        if (isPrefix ? key.compare(0, prefix.size(), prefix) != 0 : key != prefix) break;
        const std::string numbered = NumberedName(std::string(key), -value);
        const std::string target = m_patchPath + numbered;
        if (files->copyPackageEntry(numbered, target)) {
            // The sign flips only after a successful copy: -3 becomes 3 and requests move to the
            // patch folder. After a failure the value stays negative and the packaged file is
            // still served.
            version->store(-value, std::memory_order_relaxed);
            ++copied;
            engine::log("%s file unzipped to %s", numbered.c_str(), target.c_str());
        } else {
            engine::log("unzipFileFromResource failed %s -> %s", numbered.c_str(), target.c_str());
        }
    }
    return copied;
}

// Enters one numbered name, with sign -1 for packaged and +1 for patched files; the higher version
// wins. The caller holds filePatchedLock. Names that do not parse, and keys the table cannot take,
// are passed over.
void VeskPatcher::processName(const std::string& name, int sign) {
    if (!IsSafeContentName(name)) {
        logUnsafe(name);
        return;
    }
    std::string key;
    int32_t version = 0;
    if (!ParseNumberedName(name, key, version)) return;
    std::atomic<int32_t>* slot = m_versions.insert(key);
    if (!slot) return;
    const int32_t current = slot->load(std::memory_order_relaxed);
    const int32_t currentVersion = current < 0 ? -current : current;
    if (currentVersion < version) {
        // Lists the outdated version only if both files are patched ones. Going from 5 to 7 lists
        // 5; going from -5 to 7 lists nothing, since the older file belongs to the package.
        if (sign > 0 && current > 0) addToRemoveListLocked(key, currentVersion);
        slot->store(sign > 0 ? version : -version, std::memory_order_relaxed);
    } else if (version < currentVersion && sign > 0) {
        addToRemoveListLocked(key, version);
    }
    // Equal versions change nothing: a packaged copy equal to a patched one stays current.
}

void VeskPatcher::ProcessList(const std::vector<std::string>& names, int sign) {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    for (const std::string& name : names) processName(name, sign);
}

// The remove list goes along with the table because it was worked out from those versions. Sizes
// and metadata are kept.
void VeskPatcher::ClearVersionTable() {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    m_versions.clear();
    m_removeList.clear();
}

void VeskPatcher::RebuildVersionTable() {
    ClearVersionTable();
    std::vector<std::string> names;
    GetBundledFileList(names);
    // Packaged names go first so that patched ones are judged against them: packaged 5 and patched
    // 3 leave -5 and put 3 on the remove list. In the reverse order 3 would be replaced without
    // being listed.
    ProcessList(names, -1);
    names.clear();
    GetPatchedFileList(names);
    ProcessList(names, +1);
}

// The result keeps its sign: positive for patched, negative for packaged, 0 for unknown.
int32_t VeskPatcher::GetVersion(const std::string& key) const {
    std::lock_guard<std::mutex> lock(filePatchedLock);
    return versionLocked(key);
}

int32_t VeskPatcher::versionLocked(std::string_view key) const {
    const std::atomic<int32_t>* found = m_versions.find(key);
    return found ? found->load(std::memory_order_relaxed) : 0;
}

// Overwrites whatever value was there, even a higher one, and puts no replaced version on the
// remove list.
void VeskPatcher::SetPatchedVersion(const std::string& key, int32_t version) {
    if (version < 1 || !IsSafeContentName(key)) return;
    std::lock_guard<std::mutex> lock(filePatchedLock);
    if (std::atomic<int32_t>* slot = m_versions.insert(key)) slot->store(version, std::memory_order_relaxed);
}

// Call it once the file is in place, since requests lead to the new version as soon as the slot is
// stored. False means that nothing was recorded.
bool VeskPatcher::OnDownloadSuccess(const std::string& name) {
    std::string key;
    int32_t version = 0;
    if (!IsSafeContentName(name) || !ParseNumberedName(name, key, version)) {
        engine::log("[VeskPatcher] not a versioned file name, not recorded: %s", name.c_str());
        return false;
    }
    std::vector<int32_t> outdated;
    {
        std::lock_guard<std::mutex> lock(filePatchedLock);
        std::atomic<int32_t>* slot = m_versions.insert(key);
        if (!slot) {
            engine::log("[VeskPatcher] version table full, not recorded: %s", name.c_str());
            return false;
        }
        slot->store(version, std::memory_order_relaxed);
        // Entries are ordered by key, then version, so the lowest possible version finds the first
        // entry of this key.
        auto entry = m_removeList.lower_bound(std::make_pair(key, INT32_MIN));
        while (entry != m_removeList.end() && entry->first == key) {
            // The new version leaves the list without being deleted, as it is now the current
            // file. Downloading 7 with 5 and 7 listed deletes 5, keeps 7 and removes both entries.
            if (entry->second != version) outdated.push_back(entry->second);
            entry = m_removeList.erase(entry);
        }
    }
    // Outside the lock: resolutions already lead to the new version, and deleting may be slow.
    for (const int32_t old : outdated) RemoveFileFromFolder(m_patchPath, key, old);
    return true;
}

}  // namespace patcher
