// FileCrc32: the CRC-32 of a whole file on disk.
#pragma once

#include <cstdint>
#include <string>

namespace patcher {

// zlib's CRC-32 of the file's bytes, read in blocks of 1024; 0 when the file cannot be opened or a
// read fails.
uint32_t FileCrc32(const std::string& path);

}  // namespace patcher
