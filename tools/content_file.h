// ContentFile: one file of a content folder, and its preparation into the bytes the store serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// What a content folder's files become:
//   dir/name.ext                 published as dir/name.ext (PNG images as PVR textures, see prepareContentFile)
//   dir/name.motion.json         a motion description, published as the dance-info file dir/name
//   dir/name.keyframes.json      a keyframe description, published as the keyframe animation file dir/name
//   dir/name.png.chunks.json     the text chunks of dir/name.png (a sidecar: not published itself)
constexpr const char* kMotionSuffix = ".motion.json";
constexpr const char* kKeyframesSuffix = ".keyframes.json";
constexpr const char* kChunkSidecarSuffix = ".chunks.json";
//   dir/name.vfx.json, .efx.json an effect description, published as the effect file dir/name.vfx (.efx)
constexpr const char* kEffectSourceSuffix = ".json";

// A file found in a content folder.
struct ContentFile {
    std::string requestName;  // the name scripts ask for: the path below the folder ("/" separated)
    std::string key;          // the store key of that name (".png" images become ".pvr" keys)
    std::string sourceName;   // the source's path below the folder (differs from requestName for motions and keyframes)
    std::string sourcePath;   // where the file is read from
    std::string chunksPath;   // a PNG's chunk sidecar, or empty
    bool motionDescription = false;  // the source is a motion description to be written as a dance-info file
    bool effectDescription = false;  // the source is an effect description to be written as an effect file
    bool keyframeDescription = false;  // the source is a keyframe description to be written as a property list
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
// store keys; sidecars are attached to their images. Hidden names (a component starting with ".") are
// skipped and reported in `skipped`. Fails with a reason on an unreadable folder, a name the store could
// not serve (unsafe, already versioned, ".png" anywhere but at the end, a motion named like an image), a
// sidecar without its PNG, or two sources that share one key (a.png and a.pvr; ani/walk and
// ani/walk.motion.json).
bool scanContentFolder(const std::string& folder, std::vector<ContentFile>& files, std::vector<std::string>& skipped,
                       std::string& error);

// Reads and prepares one file. Motion descriptions become dance-info files, effect descriptions effect files,
// keyframe descriptions keyframe animation files (then stored as any other file). PNG images become PVR version 3
// textures, except part images: a PNG with a chunk sidecar gets those tEXt chunks, and it and a PNG that
// carries "VESK_" chunks of its own stay PNG bytes (under the same ".pvr" name; the engine's image loader
// knows PNG by its signature), as a PVR texture cannot carry the chunks. PNG, JPEG and PVR files are
// checked by decoding them; images are scrambled, other files except motions gzip-compressed when options
// ask (the character catalogue reads motions as stored).
bool prepareContentFile(const ContentFile& file, const PrepareOptions& options, PreparedFile& out,
                        std::string& error);

// The name a prepared file is stored under for a version: the store's numbered name of its key.
std::string storedName(const ContentFile& file, int version);

}  // namespace tools
