// Package zips through minizip: deflated "assets/" entries, written under a temporary name and renamed.
#include "package_writer.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "output_files.h"

namespace tools {

namespace {

// Closes the archive on every path out of writePackage.
class OpenZip {
public:
    // Opening can fail and leave a null handle, so callers test get() before adding entries.
    explicit OpenZip(const std::string& path) : m_zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}
    ~OpenZip() {
        if (m_zip) zipClose(m_zip, nullptr);
    }
    // A copy would close the same handle a second time.
    OpenZip(const OpenZip&) = delete;
    OpenZip& operator=(const OpenZip&) = delete;

    zipFile get() const { return m_zip; }
    // Reports the result that the destructor has to ignore. The handle is dropped even if closing
    // fails, so the destructor does not close it again.
    bool close() {
        const int result = zipClose(m_zip, nullptr);
        m_zip = nullptr;
        return result == ZIP_OK;
    }

private:
    zipFile m_zip;
};

bool addEntry(zipFile zip, const PackageEntry& entry, std::string& error) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    // 2020-01-01 00:00:00: any fixed time keeps rebuilt packages byte-identical.
    info.tmz_date.tm_year = 2020;
    info.tmz_date.tm_mday = 1;
    const std::string name = "assets/" + entry.name;
    const std::vector<unsigned char>& bytes = *entry.bytes;
    // The engine's index reads 32-bit sizes only; zip64 entries would be refused there.
    if (bytes.size() >= std::numeric_limits<uint32_t>::max()) {
        error = name + ": too large for a package entry";
        return false;
    }
    // The negative window size asks zlib for raw deflate data without its own header, as zip
    // entries need. The last argument turns zip64 off, which is why the size is checked first.
    if (zipOpenNewFileInZip3_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_BEST_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0) != ZIP_OK) {
        error = name + ": cannot start the zip entry";
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // minizip takes the length as unsigned, so the data goes out in blocks of at most 1 MiB:
        // 2.5 MiB takes three calls. Empty data skips the loop and gives an entry of size 0.
        const size_t block = std::min<size_t>(bytes.size() - done, 1u << 20);
        ok = zipWriteInFileInZip(zip, bytes.data() + done, static_cast<unsigned>(block)) == ZIP_OK;
        done += block;
    }
    // The entry is closed even after a failed write, and either failure makes the whole entry
    // fail.
    if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
    if (!ok) error = name + ": cannot write the zip entry";
    return ok;
}

}  // namespace

// Looks only at the part after the last slash, and for the text anywhere in it: "game.apk.bak"
// counts, "x.apk/list.txt" does not.
bool isPackageFileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    return fileName.find(".apk") != std::string::npos || fileName.find(".obb") != std::string::npos;
}

bool writePackage(const std::string& path, const std::vector<PackageEntry>& entries, std::string& error) {
    const std::string partial = path + ".partial";
    std::remove(partial.c_str());
    {
        OpenZip zip(partial);
        if (!zip.get()) {
            error = "cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
        for (const PackageEntry& entry : entries) {
            if (!addEntry(zip.get(), entry, error)) {
                // Closed by hand so that the file is no longer open when it is removed.
                zip.close();
                std::remove(partial.c_str());
                return false;
            }
        }
        // Closing writes the zip's central directory, so it must succeed before commitFile flushes
        // and renames the file.
        if (!zip.close()) {
            std::remove(partial.c_str());
            error = "cannot finish " + partial;
            return false;
        }
    }
    if (!commitFile(partial, path, error)) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace tools
