// TarGZipArchiveWriter: the tar header block and the gzip stream of 512-byte blocks.
#include "tar_gzip_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace crash {
namespace CrashDumpUtils {

namespace {
// Larger than zlib's default so a few-megabyte dump is not fed through in tiny slices.
constexpr unsigned kGzipBufferBytes = 128 * 1024;
}  // namespace

TarGZipArchiveWriter::TarGZipArchiveWriter(const std::string& path) {
    m_stream = gzopen(path.c_str(), "wb");
    if (m_stream) gzbuffer(m_stream, kGzipBufferBytes);
}

TarGZipArchiveWriter::~TarGZipArchiveWriter() {
    if (m_stream) gzclose(m_stream);
}

void TarGZipArchiveWriter::BuildHeader(const std::string& name, unsigned mode, uint64_t size, std::time_t mtime,
                                       unsigned char block[kBlockSize]) {
    std::memset(block, 0, kBlockSize);
    char* header = reinterpret_cast<char*>(block);
    std::memcpy(header, name.data(), name.size() < kMaxNameLength ? name.size() : kMaxNameLength);
    // Each field is printed with its terminating zero; the size and time fields then get their space.
    std::snprintf(header + 100, 8, "%-7o", mode & 07777777u);
    std::memcpy(header + 108, "     0 ", 8);
    std::memcpy(header + 116, "     0 ", 8);
    char number[16];
    // 11 octal digits hold up to 8 GiB - 1; a larger value would spill, so it is cut to the low digits.
    std::snprintf(number, sizeof number, "%11llo", static_cast<unsigned long long>(size) & 077777777777ull);
    std::memcpy(header + 124, number, 11);
    header[135] = ' ';
    std::snprintf(number, sizeof number, "%11llo",
                  static_cast<unsigned long long>(mtime < 0 ? 0 : mtime) & 077777777777ull);
    std::memcpy(header + 136, number, 11);
    header[147] = ' ';
    header[156] = '0';
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += block[i];
    std::snprintf(header + 148, 8, "%-6o ", sum & 0777777u);
}

bool TarGZipArchiveWriter::writeBlock(const unsigned char* block) {
    return gzwrite(m_stream, block, kBlockSize) == static_cast<int>(kBlockSize);
}

bool TarGZipArchiveWriter::AddToArchive(const std::string& path, const std::string& name, unsigned mode) {
    if (!m_stream) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    struct stat info;
    if (::fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    unsigned char block[kBlockSize];
    BuildHeader(name, mode, size, std::time(nullptr), block);
    if (!writeBlock(block)) {
        std::fclose(file);
        return false;
    }
    uint64_t done = 0;
    // Never more than the announced size: a file still growing would otherwise break the block count.
    while (done < size) {
        const size_t want = size - done < kBlockSize ? static_cast<size_t>(size - done) : kBlockSize;
        const size_t got = std::fread(block, 1, want, file);
        if (got == 0) break;
        std::memset(block + got, 0, kBlockSize - got);
        if (!writeBlock(block)) break;
        done += got;
        if (got < want) break;
    }
    std::fclose(file);
    return done == size;
}

bool TarGZipArchiveWriter::Close() {
    if (!m_stream) return false;
    const unsigned char zeros[kBlockSize] = {};
    const bool written = writeBlock(zeros) && writeBlock(zeros);
    const bool closed = gzclose(m_stream) == Z_OK;
    m_stream = nullptr;
    return written && closed;
}

}  // namespace CrashDumpUtils
}  // namespace crash
