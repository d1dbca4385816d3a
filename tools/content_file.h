// ContentFile: one file of a content folder, and its preparation into the bytes the store serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// A file found in a content folder.
struct ContentFile {
    std::string requestName;  // its path below the folder ("/" separated): the name scripts ask for
    std::string key;          // the store key of that name (".png" images become ".pvr" keys)
    std::string sourcePath;   // where the file is read from
};

// What preparation does besides naming.
struct PrepareOptions {
    // Files whose request names end with one of these are stored gzip-compressed (images never are).
    std::vector<std::string> gzipSuffixes;
    // Patched files are read from the device's file system, where only PVR version 3 is accepted.
    bool requirePvr3 = false;
};

// A content file as it is stored: converted, scrambled and compressed as its stored name requires.
// The bytes do not depend on the version number, so two preparations of one file compare equal.
struct PreparedFile {
    ContentFile source;
    std::vector<unsigned char> bytes;
    uint32_t crc = 0;           // zlib CRC-32 of bytes
    uint32_t originalSize = 0;  // the uncompressed size when gzip-compressed, else 0
};

// Lists the regular files below folder (following links to files), sorted by request name, with their
// store keys. Hidden names (a component starting with ".") are skipped and reported in `skipped`.
// Fails with a reason on an unreadable folder, a name the store could not serve (unsafe, already
// versioned, ".png" anywhere but at the end), or two files that share one key (e.g. a.png and a.pvr).
bool scanContentFolder(const std::string& folder, std::vector<ContentFile>& files, std::vector<std::string>& skipped,
                       std::string& error);

// Reads and prepares one file. PNG images become PVR version 3 textures; PNG, JPEG and PVR files are
// checked by decoding them; images are scrambled, other files gzip-compressed when options ask.
bool prepareContentFile(const ContentFile& file, const PrepareOptions& options, PreparedFile& out,
                        std::string& error);

// The name a prepared file is stored under for a version: the store's numbered name of its key.
std::string storedName(const ContentFile& file, int version);

}  // namespace tools
