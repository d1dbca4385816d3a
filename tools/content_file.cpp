// Content folders: scanning with the store's naming rules, motions and keyframe files from descriptions, part
// images with their chunks, image conversion and checks, scrambling, gzip.
#include "content_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <zlib.h>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "effect_writer.h"
#include "engine/pvr_image.h"
#include "keyframe_writer.h"
#include "motion_writer.h"
#include "patch_set_writer.h"
#include "patcher/content_names.h"
#include "patcher/patch_list.h"
#include "patcher/scramble.h"
#include "png_text_chunks.h"
#include "pvr_writer.h"

namespace tools {

namespace {

using engine::endsWith;

// Folder links could loop; no real content tree is this deep.
constexpr int kMaxFolderDepth = 32;
// The store formats numbered names into 512-byte buffers.
constexpr size_t kMaxNumberedName = 511;

// Works byte by byte, so ".PNG" becomes ".png" and each byte is handled alone. The cast to
// unsigned char is needed because std::tolower is undefined for negative values, which a signed
// char gives for bytes above 0x7f.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Recursive walk: root stays fixed while below grows by one folder name per level, so the names
// collected are relative to root and joined with "/". Results are appended, and a failure leaves
// whatever was found so far in files and skipped.
bool scanFolder(const std::string& root, const std::string& below, int depth, std::vector<ContentFile>& files,
                std::vector<std::string>& skipped, std::string& error) {
    // The root is depth 0, so folders down to depth 32 are read and depth 33 fails. The stat call
    // below follows links, so a link to a parent folder would otherwise recurse without end.
    if (depth > kMaxFolderDepth) {
        error = root + "/" + below + ": folders nested too deep (a link loop?)";
        return false;
    }
    const std::string folder = below.empty() ? root : root + "/" + below;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = "cannot read the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The whole listing is read and the folder closed before descending, so only one directory
    // handle is open at a time however deep the tree is.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the scan, and which error is met first, the same
    // on every file system.
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const std::string relative = below.empty() ? name : below + "/" + name;
        // Hidden files and folders are reported to the caller, not dropped silently, and a hidden
        // folder is listed as one entry without being entered.
        if (name[0] == '.') {
            skipped.push_back(relative);
            continue;
        }
        const std::string path = root + "/" + relative;
        struct stat info;
        // A link whose target is missing makes stat fail, and that ends the whole scan instead of
        // skipping the entry.
        if (::stat(path.c_str(), &info) != 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!scanFolder(root, relative, depth + 1, files, skipped, error)) return false;
        } else if (S_ISREG(info.st_mode)) {
            ContentFile file;
            // Both names start out equal. classifySources later shortens requestName for
            // descriptions, while sourceName keeps naming the file on disk for messages and
            // sidecar matching.
            file.requestName = relative;
            file.sourceName = relative;
            file.sourcePath = path;
            files.push_back(file);
        } else {
            skipped.push_back(relative);
        }
    }
    return true;
}

// Turns motion descriptions into their motions' names and attaches the chunk sidecars to their images.
bool classifySources(std::vector<ContentFile>& files, std::string& error) {
    // Two passes: the first separates sidecars from files to publish, the second pairs them, so
    // pairing does not depend on the order of the scan. The first pass already edits entries of
    // files, so after a failure that list is half classified and must not be used.
    std::vector<ContentFile> published;
    std::map<std::string, std::string> sidecars;  // image source name → sidecar path
    for (ContentFile& file : files) {
        const std::string& name = file.sourceName;
        if (endsWith(name, kChunkSidecarSuffix)) {
            const std::string image = name.substr(0, name.size() - std::strlen(kChunkSidecarSuffix));
            if (!endsWith(image, ".png")) {
                error = name + ": text chunks belong to PNG images (a sidecar is named <image>.png" +
                        kChunkSidecarSuffix + ")";
                return false;
            }
            sidecars[image] = file.sourcePath;
            continue;
        }
        if (endsWith(name, kMotionSuffix)) {
            file.requestName = name.substr(0, name.size() - std::strlen(kMotionSuffix));
            file.motionDescription = true;
        } else if (endsWith(name, kKeyframesSuffix)) {
            file.requestName = name.substr(0, name.size() - std::strlen(kKeyframesSuffix));
            file.keyframeDescription = true;
        }
        // The effect suffix counts only after ".vfx" or ".efx", and just the suffix is cut, so the
        // ".vfx" or ".efx" remains in the request name. Other files with that suffix are published
        // under their full name.
        if (endsWith(name, std::string(".vfx") + kEffectSourceSuffix) ||
            endsWith(name, std::string(".efx") + kEffectSourceSuffix)) {
            file.requestName = name.substr(0, name.size() - std::strlen(kEffectSourceSuffix));
            file.effectDescription = true;
        }
        // Has to come after the suffixes are cut, since the key is derived from the name that will
        // be requested, not from the name on disk.
        file.key = patcher::RequestKey(file.requestName);
        published.push_back(file);
    }
    for (ContentFile& file : published) {
        const auto sidecar = sidecars.find(file.sourceName);
        if (sidecar == sidecars.end()) continue;
        file.chunksPath = sidecar->second;
        // Each sidecar that finds its image is removed, so whatever is left in the map after this
        // loop has no image.
        sidecars.erase(sidecar);
    }
    if (!sidecars.empty()) {
        error = sidecars.begin()->first + kChunkSidecarSuffix + ": there is no image " + sidecars.begin()->first +
                " for these chunks";
        return false;
    }
    files.swap(published);
    return true;
}

// Why the store could not serve a file under this request name, or nullptr.
const char* unservableName(const ContentFile& file) {
    for (const char c : file.requestName) {
        // Without the cast, bytes above 0x7f would be negative where char is signed, pass the
        // "below 0x20" test and get UTF-8 names refused.
        const unsigned char u = static_cast<unsigned char>(c);
        // A CR or LF would break the list line; no control byte belongs in a name.
        if (u < 0x20 || u == 0x7f) return "a control character (a byte below 0x20, or 0x7f) cannot stand in a name";
    }
    if (!patcher::IsSafeContentName(file.requestName)) return "not a safe content name";
    std::string key;
    int32_t version = 0;
    if (patcher::ParseNumberedName(file.requestName, key, version)) {
        return "already carries a version number (\"__\" and digits); the tool numbers files itself";
    }
    if (file.requestName.find(',') != std::string::npos) return "a comma cannot stand in a list line's name";
    // Searched in lower case and anywhere in the name, so "a.PVR.GZ" is caught as well as
    // "a.pvr.gz".
    if (lowerCase(file.requestName).find(".pvr.gz") != std::string::npos) {
        return "numbering would cut \".pvr\" from \".gz\"; store the texture as .pvr (it may be gzip-wrapped inside)";
    }
    // The catalogues read motions as stored, and requests for a ".png" name look for a ".pvr" key.
    if (file.motionDescription && (file.key != file.requestName ||
                                   patcher::IsScrambledContentName(patcher::NumberedName(file.key, 1)))) {
        return "a motion cannot be named like an image (.png, .pvr and .jpg files are stored scrambled)";
    }
    // Unlike a motion, a keyframe file does not leave prepareContentFile early: its XML goes on
    // through the image checks and the scrambling step, so a name ending in ".pvr" would have it
    // parsed as a texture.
    if (file.keyframeDescription && (file.key != file.requestName ||
                                     patcher::IsScrambledContentName(patcher::NumberedName(file.key, 1)))) {
        return "a keyframe animation cannot be named like an image (.png, .pvr and .jpg files are stored scrambled)";
    }
    // The key rule turns the first ".png" of a request into ".pvr": only a final ".png" (an image that is
    // converted to a PVR texture) gets a key the file is stored under.
    const bool convertedImage = endsWith(file.requestName, ".png") &&
                                file.key == file.requestName.substr(0, file.requestName.size() - 4) + ".pvr";
    // "a.png" has the key "a.pvr", which equals "a" + ".pvr", and passes. "a.png.txt" gives
    // "a.pvr.txt" and "a.png.png" gives "a.pvr.png"; neither is the name with its final ".png"
    // replaced, so both are refused.
    if (file.key != file.requestName && !convertedImage) {
        return "\".png\" appears before the end of the name, so requests for it would look for another key";
    }
    // Tested with the highest version, whose number is the longest, so a name that fits now still
    // fits after later version increases.
    const std::string numbered = patcher::NumberedName(file.key, patcher::kMaxContentVersion);
    if (numbered.size() > kMaxNumberedName) return "too long once numbered (the store's limit is 511 bytes)";
    int32_t parsed = 0;
    // Round trip: splitting the numbered name must return exactly the key it was built from,
    // otherwise the stored file would be found under a different key.
    if (!patcher::ParseNumberedName(numbered, key, parsed) || key != file.key) {
        return "its numbered name would not be read back as this name";
    }
    return nullptr;
}

// On success the caller owns the image and must release it; on failure image is null and there is
// nothing to release. The detected type must also match, so a JPEG renamed to ".png" is refused
// even though it decodes.
bool decodeImage(const std::vector<unsigned char>& bytes, engine::Image::Format wanted, engine::Image*& image) {
    image = new engine::Image();
    if (image->initWithData(bytes.data(), bytes.size()) && image->getFileType() == wanted) return true;
    image->release();
    image = nullptr;
    return false;
}

bool hasVeskChunk(const engine::Image& image) {
    for (const engine::Image::TextChunk& chunk : image.getTextChunks()) {
        // A prefix test: keys shorter than five characters simply compare unequal. The match is
        // case-sensitive.
        if (chunk.first.compare(0, 5, "VESK_") == 0) return true;
    }
    return false;
}

// Gives the PNG in bytes the chunks of its sidecar. The sidecar's chunks come first, so a key the image
// already carries would be overridden by the image's own value (the last one wins): that is refused.
bool addSidecarChunks(const ContentFile& file, const engine::Image& image, std::vector<unsigned char>& bytes,
                      std::string& error) {
    // The image passed in is the already decoded original and serves only to look up its own
    // chunks. bytes is replaced at the very end, so every failure leaves the PNG as it was.
    const std::string sidecar = file.sourceName + kChunkSidecarSuffix;
    engine::FileData data = engine::FileUtils::getInstance()->getFileData(file.chunksPath);
    if (!data) {
        error = "cannot read " + file.chunksPath;
        return false;
    }
    std::vector<PngTextChunk> chunks;
    if (!parsePngChunkSidecar(std::string(data.bytes.begin(), data.bytes.end()), chunks, error)) {
        error = sidecar + ": " + error;
        return false;
    }
    for (const PngTextChunk& chunk : chunks) {
        for (const engine::Image::TextChunk& own : image.getTextChunks()) {
            if (own.first == chunk.first) {
                error = sidecar + ": " + file.sourceName + " carries a " + chunk.first +
                        " chunk itself, which would win over the sidecar's; give it in one place";
                return false;
            }
        }
    }
    std::vector<unsigned char> withChunks;
    if (!insertPngTextChunks(bytes, chunks, withChunks, error)) {
        error = sidecar + ": " + error;
        return false;
    }
    // The loader must see the chunks as written: decode the result as the device will.
    engine::Image* decoded = nullptr;
    bool seen = decodeImage(withChunks, engine::Image::Format::Png, decoded);
    if (seen) {
        const std::vector<engine::Image::TextChunk>& read = decoded->getTextChunks();
        // The size test must come first, because std::equal reads as many entries from read as
        // chunks has. With 2 sidecar chunks and 3 of the image's own, the first 2 of the 5 read
        // must match in key, value and order.
        seen = read.size() >= chunks.size() && std::equal(chunks.begin(), chunks.end(), read.begin());
        decoded->release();
    }
    if (!seen) {
        error = file.sourceName + ": the engine does not read the sidecar's chunks back from the image";
        return false;
    }
    bytes.swap(withChunks);
    return true;
}

// A PNG image as stored under its ".pvr" name: a part image (sidecar or "VESK_" chunks) stays PNG, any
// other image becomes a PVR texture.
bool preparePng(const ContentFile& file, std::vector<unsigned char>& bytes, std::string& error) {
    const std::string& name = file.sourceName;
    engine::Image* image = nullptr;
    if (!decodeImage(bytes, engine::Image::Format::Png, image)) {
        error = name + ": not a PNG image the engine can decode";
        return false;
    }
    bool ok = true;
    // A sidecar alone decides that the image stays PNG, whatever its chunk keys are. With no
    // sidecar but a "VESK_" chunk in the image, neither branch runs and the bytes are stored
    // unchanged.
    if (!file.chunksPath.empty()) {
        ok = addSidecarChunks(file, *image, bytes, error);
    } else if (!hasVeskChunk(*image)) {
        std::vector<unsigned char> pvr;
        ok = encodePvr3(*image, pvr, error);
        if (ok) {
            bytes.swap(pvr);
        } else {
            error = name + ": " + error;
        }
    }
    // Every path after a successful decode ends here, which is why failures are kept in ok instead
    // of returning early: an early return would leak the image.
    image->release();
    return ok;
}

// Replaces the description text in bytes with the motion built from it. The text is copied into a
// string for parsing and writing starts only if that succeeds, so bytes can serve as both input
// and output.
bool writeMotion(const ContentFile& file, std::vector<unsigned char>& bytes, std::string& error) {
    MotionDescription motion;
    if (!parseMotionDescription(std::string(bytes.begin(), bytes.end()), motion, error) ||
        !writeDanceInfo(motion, bytes, error)) {
        error = file.sourceName + ": " + error;
        return false;
    }
    return true;
}

// The XML is built apart from bytes, so a failed conversion leaves the description text in place.
bool writeKeyframes(const ContentFile& file, std::vector<unsigned char>& bytes, std::string& error) {
    std::string xml;
    if (!writeKeyframeFile(std::string(bytes.begin(), bytes.end()), xml, error)) {
        error = file.sourceName + ": " + error;
        return false;
    }
    bytes.assign(xml.begin(), xml.end());
    return true;
}

}  // namespace

// Scans, classifies, sorts, then checks every name, stopping at the first problem. When it returns
// true, files is ordered by request name, each name can be served and no two files share a key;
// prepareContentFile relies on these checks. After false the lists may be partly filled.
bool scanContentFolder(const std::string& folder, std::vector<ContentFile>& files, std::vector<std::string>& skipped,
                       std::string& error) {
    files.clear();
    skipped.clear();
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "no content folder at " + folder;
        return false;
    }
    if (!scanFolder(folder, std::string(), 0, files, skipped, error)) return false;
    if (!classifySources(files, error)) return false;
    // The scan order is not enough: it visits folder "a" before "a.txt", yet "a.txt" sorts before
    // "a/b" as a full name. Cutting description suffixes can change the order too.
    std::sort(files.begin(), files.end(),
              [](const ContentFile& a, const ContentFile& b) { return a.requestName < b.requestName; });
    std::map<std::string, std::string> byKey;
    for (const ContentFile& file : files) {
        if (const char* problem = unservableName(file)) {
            // The raw name may hold the very control characters being refused, so it is made
            // printable before it goes into the message.
            error = patcher::PrintableName(file.sourceName) + ": " + problem;
            return false;
        }
        // emplace keeps the first entry, so a clash can name both sources. "a.png" and "a.pvr"
        // clash, since both have the key "a.pvr"; so do a description and a plain file with the
        // same request name.
        const auto inserted = byKey.emplace(file.key, file.sourceName);
        if (!inserted.second) {
            error = inserted.first->second + " and " + file.sourceName + " would both be stored as " +
                    patcher::NumberedName(file.key, 1) + " (one key)";
            return false;
        }
    }
    return true;
}

// Numbers the key, not the request name, so an image requested as "icon.png" is stored under a
// numbered "icon.pvr".
std::string storedName(const ContentFile& file, int version) { return patcher::NumberedName(file.key, version); }

// The order of steps matters: convert the description or image, check it, scramble, compress, then
// take the checksum. The file must come from scanContentFolder, which sets its key and flags. On
// failure out may hold half-processed bytes and must be dropped.
bool prepareContentFile(const ContentFile& file, const PrepareOptions& options, PreparedFile& out,
                        std::string& error) {
    out = PreparedFile();
    out.source = file;
    engine::FileData data = engine::FileUtils::getInstance()->getFileData(file.sourcePath);
    if (!data) {
        error = "cannot read " + file.sourcePath;
        return false;
    }
    out.bytes.swap(data.bytes);
    const std::string& name = file.sourceName;
    if (file.motionDescription) {
        // Named so that it is neither scrambled nor compressed (scanContentFolder checks the name).
        if (!writeMotion(file, out.bytes, error)) return false;
        out.crc = static_cast<uint32_t>(crc32_z(0, out.bytes.data(), out.bytes.size()));
        return true;
    }
    // The description is copied into a temporary string before the call, so out.bytes can receive
    // the result while the text is still being read.
    if (file.effectDescription && !writeEffectFile(std::string(out.bytes.begin(), out.bytes.end()), out.bytes, error)) {
        error = name + ": " + error;
        return false;
    }
    if (file.keyframeDescription && !writeKeyframes(file, out.bytes, error)) return false;
    // Any version gives the same answers below: only the presence of a version matters.
    const std::string stored = storedName(file, 1);
    // The lower-case copy only decides which image check applies, so "A.JPG" is checked like
    // "a.jpg". Conversion and scrambling are decided on the name as stored.
    const std::string lowerStored = lowerCase(stored);
    bool image = false;

    // A stored ".pvr" with a requested ".png" marks an image to convert: "icon.png" has the key
    // "icon.pvr". A source that is already ".pvr" was requested under that ending and takes the
    // next branch.
    if (endsWith(stored, ".pvr") && endsWith(file.requestName, ".png")) {
        if (!preparePng(file, out.bytes, error)) return false;
        image = true;
    } else if (endsWith(lowerStored, ".pvr")) {
        engine::PvrImage* pvr = new engine::PvrImage();
        const bool parsed = pvr->initWithData(out.bytes.data(), out.bytes.size());
        // Read before release, which may destroy the object. The texture is parsed only as a
        // check; the bytes stored are the source's own.
        const int version = pvr->getVersion();
        pvr->release();
        if (!parsed) {
            error = name + ": not a PVR texture the engine can read";
            return false;
        }
        if (options.requirePvr3 && version != 3) {
            error = name + ": a patched PVR texture must be version 3 (the device reads version 2 only from the package)";
            return false;
        }
        image = true;
    } else if (endsWith(lowerStored, ".png") || endsWith(lowerStored, ".jpg") || endsWith(lowerStored, ".jpeg")) {
        engine::Image* decoded = nullptr;
        const engine::Image::Format wanted =
            endsWith(lowerStored, ".png") ? engine::Image::Format::Png : engine::Image::Format::Jpeg;
        if (!decodeImage(out.bytes, wanted, decoded)) {
            error = name + ": not an image the engine can decode";
            return false;
        }
        // Decoding was only a check, so the pixels are discarded and the original file bytes are
        // kept.
        decoded->release();
        image = true;
    }

    // Has to follow the image checks, which need readable bytes, and precede the checksum, which
    // must cover the bytes as stored.
    if (patcher::IsScrambledContentName(stored)) patcher::ScrambleBytes(out.bytes);

    // Images are left out even if their suffix is listed. Suffixes are compared with the request
    // name, not the numbered name, and an empty list compresses nothing.
    const bool compress =
        !image && std::any_of(options.gzipSuffixes.begin(), options.gzipSuffixes.end(),
                              [&](const std::string& suffix) { return endsWith(file.requestName, suffix); });
    if (compress) {
        // The limit applies to the size before compression, however small the packed result would
        // be; a file of exactly the limit passes.
        if (out.bytes.size() > patcher::kMaxUncompressedSize) {
            error = name + ": too large to be sent gzip-compressed (the device accepts at most " +
                    std::to_string(patcher::kMaxUncompressedSize) + " bytes)";
            return false;
        }
        // Must be recorded before the swap below replaces the bytes. Files that are not compressed
        // keep the default value from PreparedFile.
        out.originalSize = static_cast<uint32_t>(out.bytes.size());
        std::vector<unsigned char> packed = gzipBytes(out.bytes.data(), out.bytes.size());
        // Empty output can only mean failure, since a gzip stream has a header and trailer even
        // for empty input.
        if (packed.empty()) {
            error = name + ": cannot compress";
            return false;
        }
        out.bytes.swap(packed);
    }
    // Computed last, over the final bytes: for a compressed file it covers the gzip stream, not
    // the content inside it.
    out.crc = static_cast<uint32_t>(crc32_z(0, out.bytes.data(), out.bytes.size()));
    return true;
}

}  // namespace tools
