// FileUtils: resource and writable paths, disk and package reads, gzip files, folder and file helpers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Prefix and suffix tests of file names (folders, extensions, numbered names). The ignoring-case form
// compares the text folded to lower case with a suffix written in lower case.
inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool endsWithIgnoringCase(std::string_view text, std::string_view lowerSuffix);

class ZipIndex;

// Bytes read from a file; ok tells a failed read from an empty file.
struct FileData {
    bool ok = false;
    std::vector<unsigned char> bytes;

    explicit operator bool() const { return ok; }
    size_t size() const { return bytes.size(); }
    const unsigned char* data() const { return bytes.data(); }
};

class FileUtils {
public:
    // Maps a resource name to its full path; returns false when it has no mapping for the name.
    using MakeFullPathCallback = std::function<bool(const std::string& name, std::string& fullPath)>;
    // Tells the uncompressed size of a gzip file when the host knows it.
    using OriginalFileSizeCallback = std::function<bool(const std::string& fullPath, size_t& size)>;

    // Block size for copying a package entry out to disk.
    static constexpr size_t kCopyBlockSize = 65536;

    static FileUtils* getInstance();

    // The package (an .apk or .obb); any other path is ignored with a log line.
    void setResourcePath(const std::string& path);
    std::string getResourcePath() const;

    // Set by the host; stored with a trailing "/".
    void setWritablePath(const std::string& dir);
    std::string getWritablePath() const;

    void setMakeFullPathCallback(MakeFullPathCallback callback);
    // The callback's answer when it has one, otherwise the name itself.
    std::string fullPathForFilename(const std::string& name) const;

    void setOriginalFileSizeCallback(OriginalFileSizeCallback callback);
    bool getOriginalFileSize(const std::string& fullPath, size_t& size) const;

    // A path starting with "/" is read from disk, any other is the package entry "assets/" + path.
    // A failed read shows a "Notification" message box unless popups are switched off.
    FileData getFileData(const std::string& fullPath);
    // Reads a gzip (or zlib) file as getFileData does and inflates it (see inflateData). With a known
    // original size the data must inflate to exactly that many bytes; otherwise the read fails (logged).
    FileData getGzipFileData(const std::string& fullPath);
    bool isFileExist(const std::string& fullPath);

    void setPopupNotify(bool notify);
    bool isPopupNotify() const;

    // Every entry name in the package, in directory order; empty when there is no readable package.
    std::vector<std::string> listPackageEntries();
    // Copies the package entry "assets/" + source to targetPath, creating its folders. The entry is
    // written under a temporary name and renamed on success, so a failure leaves no partial file.
    bool copyPackageEntry(const std::string& source, const std::string& targetPath);

    // Creates path and its parents (mode 0770); folders that exist already are fine.
    static bool createDirectories(const std::string& path);
    // Creates the folders leading to a path below the writable path: "a/b/file" creates "a/b",
    // "a/b/" creates "a/b". Paths with ".." components are refused.
    bool ensurePathExists(const std::string& pathBelowWritable);
    static bool removeFile(const std::string& path);
    static bool renameFile(const std::string& from, const std::string& to);

private:
    FileUtils();
    std::shared_ptr<const ZipIndex> packageIndex();
    FileData readPackageEntry(const std::string& entryName);
    void notifyReadFailure(const std::string& path) const;

    mutable std::mutex m_mutex;
    std::string m_resourcePath;
    std::string m_writablePath;
    MakeFullPathCallback m_makeFullPath;
    OriginalFileSizeCallback m_originalFileSize;
    bool m_popupNotify = true;

    // Separate from m_mutex: building the index reads the package and must not block path getters.
    std::mutex m_indexMutex;
    std::shared_ptr<const ZipIndex> m_index;
    std::string m_indexedPath;
};

}  // namespace engine
