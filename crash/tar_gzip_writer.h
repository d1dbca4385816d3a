// TarGZipArchiveWriter: packs files into a gzip-compressed old-style tar archive (crash dump uploads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include <zlib.h>

namespace crash {
namespace CrashDumpUtils {

class TarGZipArchiveWriter {
public:
    static constexpr size_t kBlockSize = 512;
    // Longest entry name kept; longer names are cut (the header field keeps a final zero byte).
    static constexpr size_t kMaxNameLength = 99;

    // Opens path as a gzip stream for writing; isOpen() tells whether that worked.
    explicit TarGZipArchiveWriter(const std::string& path);
    ~TarGZipArchiveWriter();
    TarGZipArchiveWriter(const TarGZipArchiveWriter&) = delete;
    TarGZipArchiveWriter& operator=(const TarGZipArchiveWriter&) = delete;

    bool isOpen() const { return m_stream != nullptr; }

    // Adds the file at path as the entry name with mode. False when no stream is open, the file cannot
    // be read, or fewer bytes than its size were read and written (the entry may then be short).
    bool AddToArchive(const std::string& path, const std::string& name, unsigned mode);
    // Writes the two zero blocks that end the archive and closes the stream; false when no stream was
    // open or either step failed.
    bool Close();

    // The header block of an entry (regular file, owner and group 0).
    static void BuildHeader(const std::string& name, unsigned mode, uint64_t size, std::time_t mtime,
                            unsigned char block[kBlockSize]);

private:
    bool writeBlock(const unsigned char* block);

    gzFile m_stream = nullptr;
};

}  // namespace CrashDumpUtils
}  // namespace crash
