// FileUtils: path settings, disk/package reads through the zip index, gzip files, folder helpers.
#include "engine/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/inflate.h"
#include "engine/log.h"
#include "engine/message_box.h"
#include "engine/zip_index.h"

namespace engine {

// Paths that begin with a slash are read from disk; the others are looked up below assets/ in the
// package, through a zip index built on first use and kept while the resource path stays the same.
// Gzip files take the same read path and are then inflated. One mutex guards the settings and
// another the index; callbacks are copied out under the lock and called without it. File
// operations report failure by their result, mostly with a log line.
bool endsWithIgnoringCase(std::string_view text, std::string_view lowerSuffix) {
    if (text.size() < lowerSuffix.size()) return false;
    const size_t start = text.size() - lowerSuffix.size();
    for (size_t i = 0; i < lowerSuffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[start + i])) != lowerSuffix[i]) return false;
    }
    return true;
}

namespace {

const char kAssetsPrefix[] = "assets/";
static_assert(FileUtils::kCopyBlockSize == ZipIndex::kBlockSize, "copies are written in the index's blocks");

bool readDiskFile(const std::string& path, std::vector<unsigned char>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // Opening a folder read-only succeeds, so the type has to be checked before reading.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    out.clear();
    // The size is only a hint for the allocation. The loop reads to the end, so a file that grows
    // or reports a size of 0 still arrives whole.
    out.reserve(static_cast<size_t>(info.st_size));
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            // A read that breaks off leaves no partial data with the caller.
            out.clear();
            return false;
        }
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    ::close(fd);
    return true;
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure, otherwise the loop could spin without progress. A short
        // write is normal: 60 of 100 bytes taken leaves 40 for the next round.
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives an empty string, meaning there is no
// folder to create.
std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool hasDotDotComponent(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // Whole components are compared, so "a/../b" and "a/.." are caught while "a..b" passes.
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

FileUtils* FileUtils::getInstance() {
    static FileUtils instance;
    return &instance;
}

FileUtils::FileUtils() = default;

void FileUtils::setResourcePath(const std::string& path) {
    // The text may stand anywhere in the path. A rejected path, including an empty one, leaves the
    // earlier setting in force.
    if (path.find(".apk") == std::string::npos && path.find(".obb") == std::string::npos) {
        log("FileUtils: resource path \"%s\" ignored, it is not an .apk or .obb package", path.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resourcePath = path;
}

std::string FileUtils::getResourcePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resourcePath;
}

void FileUtils::setWritablePath(const std::string& dir) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writablePath = dir;
    // The closing slash lets names be appended directly, and ensurePathExists relies on it when it
    // strips the prefix. An empty path stays empty and means that none is set.
    if (!m_writablePath.empty() && m_writablePath.back() != '/') m_writablePath += '/';
}

std::string FileUtils::getWritablePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writablePath;
}

void FileUtils::setMakeFullPathCallback(MakeFullPathCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_makeFullPath = std::move(callback);
}

std::string FileUtils::fullPathForFilename(const std::string& name) const {
    MakeFullPathCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Calling a copy outside the lock lets the callback use FileUtils itself; with the mutex
        // held, that would deadlock.
        callback = m_makeFullPath;
    }
    std::string fullPath;
    // What the callback wrote to fullPath counts only if it returned true; otherwise the name is
    // used unchanged.
    if (callback && callback(name, fullPath)) return fullPath;
    return name;
}

void FileUtils::setOriginalFileSizeCallback(OriginalFileSizeCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_originalFileSize = std::move(callback);
}

bool FileUtils::getOriginalFileSize(const std::string& fullPath, size_t& size) const {
    OriginalFileSizeCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_originalFileSize;
    }
    return callback && callback(fullPath, size);
}

void FileUtils::setPopupNotify(bool notify) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_popupNotify = notify;
}

bool FileUtils::isPopupNotify() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_popupNotify;
}

std::shared_ptr<const ZipIndex> FileUtils::packageIndex() {
    // The path is fetched before m_indexMutex is taken, so the two locks are not held together.
    const std::string path = getResourcePath();
    if (path.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(m_indexMutex);
    // The cache goes by path alone, so a package changed in place is not noticed. Callers share
    // ownership, and an index they hold survives a switch to another package. Building under the
    // lock makes other threads wait instead of building a second one.
    if (m_index && m_indexedPath == path) return m_index;
    // A failed build is not kept: the package may appear or be repaired later under the same path.
    auto index = std::make_shared<ZipIndex>();
    if (!index->openFile(path)) {
        m_index.reset();
        m_indexedPath.clear();
        return nullptr;
    }
    m_index = index;
    m_indexedPath = path;
    return m_index;
}

FileData FileUtils::readPackageEntry(const std::string& entryName) {
    FileData result;
    const std::shared_ptr<const ZipIndex> index = packageIndex();
    if (index) result.ok = index->read(entryName, result.bytes);
    return result;
}

void FileUtils::notifyReadFailure(const std::string& path) const {
    log("FileUtils: reading %s failed", path.c_str());
    if (isPopupNotify()) showMessageBox("Get data from file(" + path + ") failed!", "Notification");
}

FileData FileUtils::getFileData(const std::string& fullPath) {
    FileData result;
    if (!fullPath.empty() && fullPath[0] == '/') {
        result.ok = readDiskFile(fullPath, result.bytes);
    } else {
        // For example, "img/a.png" is looked up as "assets/img/a.png".
        result = readPackageEntry(kAssetsPrefix + fullPath);
    }
    if (!result.ok) notifyReadFailure(fullPath);
    return result;
}

FileData FileUtils::getGzipFileData(const std::string& fullPath) {
    FileData compressed = getFileData(fullPath);
    if (!compressed) return compressed;
    size_t knownSize = 0;
    const bool sizeKnown = getOriginalFileSize(fullPath, knownSize);
    FileData result;
    // A recorded size the data could never inflate to is not allocated: the read fails as for any other
    // size that disagrees with the data.
    if (sizeKnown && knownSize / ZipIndex::kMaxDeflateRatio > compressed.size()) {
        log("FileUtils: %s cannot inflate to its recorded size of %zu bytes", fullPath.c_str(), knownSize);
        return result;
    }
    InflateLimits limits;
    limits.sizeKnown = sizeKnown;
    limits.knownSize = knownSize;
    InflateError error = InflateError::None;
    result.ok = inflateData(compressed.data(), compressed.size(), result.bytes, limits, &error);
    if (error == InflateError::SizeMismatch) {
        log("FileUtils: %s does not inflate to its recorded size of %zu bytes", fullPath.c_str(), knownSize);
    } else if (!result.ok) {
        log("FileUtils: %s is not valid gzip data", fullPath.c_str());
    }
    return result;
}

bool FileUtils::isFileExist(const std::string& fullPath) {
    if (fullPath.empty()) return false;
    if (fullPath[0] == '/') {
        struct stat info;
        // Looser than getFileData, which reads regular files only: a pipe or device counts as
        // existing here but cannot be read.
        return ::stat(fullPath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    }
    const std::shared_ptr<const ZipIndex> index = packageIndex();
    return index && index->contains(kAssetsPrefix + fullPath);
}

std::vector<std::string> FileUtils::listPackageEntries() {
    const std::shared_ptr<const ZipIndex> index = packageIndex();
    if (!index) return {};
    return index->names();
}

bool FileUtils::copyPackageEntry(const std::string& source, const std::string& targetPath) {
    const std::shared_ptr<const ZipIndex> index = packageIndex();
    const std::string entryName = kAssetsPrefix + source;
    // Checked before the disk is touched, so a missing entry leaves neither a folder nor a
    // temporary file behind.
    if (!index || !index->contains(entryName)) {
        log("FileUtils: no package entry %s to copy", entryName.c_str());
        return false;
    }
    if (targetPath.empty() || targetPath.back() == '/') {
        log("FileUtils: copy target \"%s\" is not a file path", targetPath.c_str());
        return false;
    }
    const std::string folder = parentFolder(targetPath);
    if (!folder.empty() && !createDirectories(folder)) return false;

    static std::atomic<unsigned> counter{0};
    // Lies next to the target, so the rename stays on one file system and swaps the file in one
    // step. The process id separates processes and the counter separates copies within one, as in
    // "a.txt.tmp.42.0".
    const std::string temporary =
        targetPath + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        log("FileUtils: cannot open %s for writing (%s)", temporary.c_str(), std::strerror(errno));
        return false;
    }
    bool writeFailed = false;
    bool ok = index->read(entryName, [&](const unsigned char* data, size_t size) {
        // Remembers that the disk failed and not the package, so only then is errno logged.
        writeFailed = !writeAll(fd, data, size);
        return !writeFailed;
    });
    if (writeFailed) log("FileUtils: writing %s failed (%s)", temporary.c_str(), std::strerror(errno));
    // Closing can report a delayed write error, so its result counts, and it has to be known
    // before the rename.
    if (::close(fd) != 0) ok = false;
    // An existing target is replaced only by a complete copy; after a failure it keeps its old
    // content.
    if (ok && ::rename(temporary.c_str(), targetPath.c_str()) != 0) {
        log("FileUtils: cannot move %s to %s (%s)", temporary.c_str(), targetPath.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool FileUtils::createDirectories(const std::string& path) {
    if (path.empty()) return false;
    size_t pos = 0;
    for (;;) {
        // Starting one past the last slash skips the root: "/a/b" tries "/a", then "/a/b". With
        // "a//b" the prefix "a/" ends in a slash and is skipped.
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty() && prefix.back() != '/') {
            if (::mkdir(prefix.c_str(), 0770) != 0) {
                // Saved because the stat below may overwrite errno before it is logged.
                const int error = errno;
                struct stat info;
                // An existing folder is fine, even one just made by another thread, but a plain
                // file of that name also gives EEXIST and has to fail.
                if (error != EEXIST || ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                    log("FileUtils: cannot create folder %s (%s)", prefix.c_str(), std::strerror(error));
                    return false;
                }
            }
        }
        if (pos == std::string::npos) return true;
    }
}

bool FileUtils::ensurePathExists(const std::string& pathBelowWritable) {
    const std::string writable = getWritablePath();
    if (writable.empty()) {
        log("FileUtils: no writable path to create %s below", pathBelowWritable.c_str());
        return false;
    }
    std::string relative = pathBelowWritable;
    // Full paths are accepted too: with "/data/w/" as the writable path, "/data/w/a/b.txt" becomes
    // "a/b.txt" and the folder "/data/w/a" is created.
    if (relative.compare(0, writable.size(), writable) == 0) relative.erase(0, writable.size());
    // Tested after the prefix is gone, so a slash still in front means an absolute path elsewhere.
    if (hasDotDotComponent(relative) || (!relative.empty() && relative[0] == '/')) {
        log("FileUtils: refusing to create %s outside the writable path", pathBelowWritable.c_str());
        return false;
    }
    const size_t slash = relative.find_last_of('/');
    // The last component is taken as a file name and not created: "a/b" makes "a", while "a/b/"
    // makes both. Without a slash only the writable folder itself is ensured.
    const std::string folders = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    return createDirectories(writable + folders);
}

bool FileUtils::removeFile(const std::string& path) {
    // remove() also deletes a folder if it is empty.
    if (::remove(path.c_str()) != 0) {
        log("ERROR!! Removing file (path:%s) failed", path.c_str());
        return false;
    }
    return true;
}

bool FileUtils::renameFile(const std::string& from, const std::string& to) {
    // An existing file at the new path is replaced; a move to another file system fails.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        log("ERROR!! Renaming file (from:%s to:%s) failed", from.c_str(), to.c_str());
        return false;
    }
    return true;
}

}  // namespace engine
