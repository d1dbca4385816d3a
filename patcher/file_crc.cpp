// FileCrc32 over POSIX reads.
#include "file_crc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <zlib.h>

namespace patcher {

// Chains one running CRC through successive reads, so a large file needs only one block of memory;
// an empty file also yields 0, just like a failure.
uint32_t FileCrc32(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned char block[1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any bytes arrived, so retrying skips nothing.
            if (errno == EINTR) continue;
            ::close(fd);
            return 0;
        }
        crc = crc32(crc, block, static_cast<uInt>(got));
    }
    ::close(fd);
    return static_cast<uint32_t>(crc);
}

}  // namespace patcher
