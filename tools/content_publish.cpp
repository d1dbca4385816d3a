// content-publish: makes the game's package or a patch set from a folder of content.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content_file.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/zip_index.h"
#include "output_files.h"
#include "package_writer.h"
#include "patch_set_writer.h"
#include "patcher/content_names.h"

namespace {

// Builds either a package zip or a patch set from one content folder, depending on the first
// positional argument. main parses the command line into an Options, and makePackage or
// makePatchSet then calls prepareAll, which scans the folder and converts its files in memory
// before the output is written. A patch set also loads what --since names into an EarlierContent,
// whose CRCs and bytes decide whether a file keeps its earlier number. Helpers hand a reason back
// in a string, and the command functions turn it into an exit status: 1 when the work failed, 2
// when the command line was wrong.
const char kUsage[] =
    "usage: content-publish package <content-dir> <out.apk> [--version N] [--gzip SUFFIX]...\n"
    "       content-publish patchset <content-dir> <out-dir> --version V --base-url URL\n"
    "                       [--since PACKAGE|PATCH-SET-DIR] [--force] [--data-version TEXT] [--info TEXT]\n"
    "                       [--gzip SUFFIX]... [--meta NAME=TEXT]...\n"
    "\n"
    "package   writes every file of <content-dir> into a package zip as assets/<numbered name>, version N\n"
    "          (default 1). The package's name must contain .apk or .obb.\n"
    "patchset  writes <out-dir>/files/ (the numbered files and the gzip list crc_list_<data version>) and\n"
    "          <out-dir>/router_answer.txt (the router's answer). Files numbered V, except those that --since\n"
    "          (a package or an earlier patch set's folder) holds with equal bytes: they keep its number. The\n"
    "          data version defaults to V. V may not be lower than the version of the patch set it replaces in\n"
    "          <out-dir>, nor than that of a --since patch set, unless --force is given.\n"
    "\n"
    "Names are the store's: dir/name.ext is stored as dir/name__N.ext. PNG images become PVR textures\n"
    "(dir/name__N.pvr, what the store serves for dir/name.png); PNG, JPEG and PVR files are scrambled.\n"
    "\n"
    "Sources the tool writes itself:\n"
    "dir/name.motion.json      a motion description, published as the motion file dir/name (no extension):\n"
    "                          {\"frames\": [[{\"layer\": \"1_head\", \"a\": 1, \"b\": 0, \"c\": 0, \"d\": 1, \"tx\": 0,\n"
    "                          \"ty\": -50}, [\"1_body\", 1, 0, 0, 1, 0, 0]], ...]}; a frame lists its placements\n"
    "                          in drawing order, as objects (left-out values: a = d = 1, the rest 0) or as\n"
    "                          [layer, a, b, c, d, tx, ty]. Layers are numbered in order of first use (255 at most).\n"
    "dir/name.keyframes.json   a keyframe description, published as the keyframe animation file dir/name:\n"
    "                          {\"entries\": [{\"source\": {\"name\": \"walk\", \"sprite\": \"images/star.png\", \"x\": 100},\n"
    "                          \"keyframes\": [{\"duration\": 0.5, \"x\": 200, \"easing\": -1}], \"repeatForever\": true}]};\n"
    "                          left-out source values: scale 1, transformationPoint 0.5, the rest 0; a keyframe\n"
    "                          needs a duration and may give x, y, scaleX, scaleY, rotation, alpha (0..1), easing.\n"
    "dir/name.png.chunks.json  text chunks for dir/name.png, in the order written; a text is a string, an array of\n"
    "                          lines (joined with \"\\n\") or a JSON object (stored as compact JSON):\n"
    "                          {\"VESK_Atlas\": [\"1,0,0,30,20,300,400\", \"2,30,0,10,10,330,400\"]}\n"
    "                          The sidecar itself is not published.\n"
    "dir/name.vfx.json         an effect description (also .efx.json), published as the effect file dir/name.vfx:\n"
    "                          {\"FPS\": 30, \"Layers\": [{\"fileName\": \"spark.png\", \"KeyFrames\": [{\"frame\": 0},\n"
    "                          {\"frame\": 15, \"x\": 20, \"alpha\": 0}]}, {\"layerName\": \"_FUNCTION\",\n"
    "                          \"servedNodeName\": \"onHit\", \"KeyFrames\": [10]}]}; the effect file's own keys, with\n"
    "                          left-out keyframe values x = y = skew = rotation = 0, scale = alpha = 1, anchor 0.5.\n"
    "A PNG with a sidecar, or with \"VESK_\" text chunks of its own, is a part image: it stays a PNG (so it keeps\n"
    "its chunks), stored scrambled under the same dir/name__N.pvr name.\n"
    "\n"
    "--gzip SUFFIX   store files whose names end with SUFFIX gzip-compressed (their list lines carry the size);\n"
    "                images and motions never are\n"
    "--meta N=TEXT   metadata text of the file N (its request name) in the list\n"
    "--info TEXT     version information (line 4 of the router's answer)\n"
    "--base-url URL  where the files/ folder is served; may begin with {server}, which the test patch\n"
    "                server (tests/patch_server) replaces with its own address\n"
    "--force         write a patch set whose --version is lower than the one it replaces or follows\n";

// The test patch server writes its own address (scheme, host and port) in place of this.
const char kServerPlaceholder[] = "{server}";

// Filled by parseOptions and only read afterwards. The version stays 0 until it is given or, for a
// package, set to its default, so versionGiven is what tells a missing --version apart. The
// metadata is keyed by request name.
struct Options {
    std::string command;
    std::string contentDir;
    std::string output;
    int version = 0;
    bool versionGiven = false;
    bool force = false;
    std::string baseUrl;
    std::string since;
    std::string dataVersion;
    std::string info;
    std::vector<std::string> gzipSuffixes;
    std::map<std::string, std::string> metadata;
};

// Prints the reason and then the whole usage text. Callers return the result as the exit status,
// so 2 stands for a command line to correct.
int usageError(const std::string& message) {
    std::fprintf(stderr, "content-publish: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// Leaves out the usage text, because the command line was understood and the work itself failed.
// The result becomes exit status 1.
int failure(const std::string& message) {
    std::fprintf(stderr, "content-publish: %s\n", message.c_str());
    return 1;
}

// Takes digits only, so a sign, a space or a decimal point is refused, while leading zeros pass:
// "007" gives 7. The limit of ten characters keeps the sum at 9999999999 or less, which a long
// long holds, so the range check sees the true value. On failure, version is left as it was.
bool parseVersion(const std::string& text, int& version) {
    if (text.empty() || text.size() > 10) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > patcher::kMaxContentVersion) return false;
    version = static_cast<int>(value);
    return true;
}

// Returns an error text, or empty when the options are complete.
std::string parseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    // Remembers the options that may be given only once. It serves twice: to refuse a repeat, and
    // further down to refuse patchset options in a package command.
    std::set<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Whatever does not begin with two dashes is positional, so options and positionals may be
        // mixed in any order. A single-dash word such as "-h" also counts as positional here.
        if (arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        const bool repeatable = arg == "--gzip" || arg == "--meta";
        if (!repeatable && !seen.insert(arg).second) return arg + " given twice";
        if (arg == "--force") {
            options.force = true;
            continue;
        }
        // --force has to be handled before this point, because the options below all consume the
        // next argument. That argument is taken as it stands, even if it looks like an option:
        // "--info --force" stores "--force" as the info text.
        if (i + 1 >= argc) return arg + " needs a value";
        const std::string value = argv[++i];
        if (arg == "--version") {
            if (!parseVersion(value, options.version)) return "--version wants a whole number from 1 to 2147483647";
            options.versionGiven = true;
        } else if (arg == "--base-url") {
            options.baseUrl = value;
        } else if (arg == "--since") {
            options.since = value;
        } else if (arg == "--data-version") {
            options.dataVersion = value;
        } else if (arg == "--info") {
            options.info = value;
        } else if (arg == "--gzip") {
            if (value.empty()) return "--gzip needs a suffix";
            options.gzipSuffixes.push_back(value);
        } else if (arg == "--meta") {
            // Splits at the first "=", so the text may contain more of them: "a.txt=x=y" gives the
            // name "a.txt" and the text "x=y". An empty text is accepted, an empty name is not.
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) return "--meta wants NAME=TEXT";
            if (!options.metadata.emplace(value.substr(0, equals), value.substr(equals + 1)).second) {
                return "--meta given twice for " + value.substr(0, equals);
            }
        } else {
            return "unknown option " + arg;
        }
    }
    if (positional.size() != 3) return "wants a command, a content folder and an output";
    options.command = positional[0];
    options.contentDir = positional[1];
    options.output = positional[2];
    if (options.command == "package") {
        // Refuses these options instead of ignoring them. Looking in seen rather than at the
        // stored values also catches an option given with an empty value.
        for (const char* patchOnly : {"--base-url", "--since", "--data-version", "--info", "--force"}) {
            if (seen.count(patchOnly)) return std::string(patchOnly) + " belongs to patchset";
        }
        // --meta is repeatable and so is not recorded in seen; the map itself has to be asked.
        if (!options.metadata.empty()) return "--meta belongs to patchset (metadata travels in the list)";
        if (!options.versionGiven) options.version = 1;
        return std::string();
    }
    if (options.command == "patchset") {
        if (!options.versionGiven) return "patchset needs --version";
        // Catches both a missing --base-url and one given as an empty string.
        if (options.baseUrl.empty()) return "patchset needs --base-url";
        return std::string();
    }
    return "unknown command '" + options.command + "'";
}

// Scans the folder and prepares the files in the order of the scan, so prepared[i] belongs to
// files[i]. It stops at the first file that fails; prepared is then only partly filled, and both
// callers drop it. An empty folder is an error too, so a package or patch set without files is not
// written.
bool prepareAll(const Options& options, bool forPatch, std::vector<tools::PreparedFile>& prepared,
                std::string& error) {
    std::vector<tools::ContentFile> files;
    std::vector<std::string> skipped;
    const std::string folder = tools::absolutePath(options.contentDir);
    if (folder.empty()) {
        error = "no content folder at " + options.contentDir;
        return false;
    }
    if (!tools::scanContentFolder(folder, files, skipped, error)) return false;
    // Skipped names are only reported on the error stream; they do not make the run fail.
    for (const std::string& name : skipped) std::fprintf(stderr, "content-publish: skipped %s\n", name.c_str());
    if (files.empty()) {
        error = "no files in " + options.contentDir;
        return false;
    }
    tools::PrepareOptions prepare;
    prepare.gzipSuffixes = options.gzipSuffixes;
    prepare.requirePvr3 = forPatch;
    // Sized once before the loop. Both commands later keep pointers to the bytes of these
    // elements, so the vector must not grow or shrink after this function returns.
    prepared.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!tools::prepareContentFile(files[i], prepare, prepared[i], error)) return false;
    }
    return true;
}

// Stores the files under one version number, without comparing them to earlier content. The output
// name is checked first, so a wrong one is refused before the folder is read and converted.
int makePackage(const Options& options) {
    if (!tools::isPackageFileName(options.output)) {
        return failure(options.output + ": a package's name must contain .apk or .obb (the host takes no other)");
    }
    std::vector<tools::PreparedFile> prepared;
    std::string error;
    if (!prepareAll(options, false, prepared, error)) return failure(error);
    std::vector<std::string> names;
    // Reserving the full size keeps the strings in place while the loop adds more. Without it,
    // growth of the vector would move them and invalidate references to earlier names.
    names.reserve(prepared.size());
    std::vector<tools::PackageEntry> entries;
    for (const tools::PreparedFile& file : prepared) {
        names.push_back(tools::storedName(file.source, options.version));
        // The entry points at the bytes inside prepared and does not own them, so prepared must
        // stay alive and unchanged until writePackage returns.
        entries.push_back(tools::PackageEntry{names.back(), &file.bytes});
    }
    if (!tools::writePackage(options.output, entries, error)) return failure(error);
    std::printf("%s: %zu files, version %d\n", options.output.c_str(), entries.size(), options.version);
    return 0;
}

// What --since names: the newest version of each key in a package or an earlier patch set, with where its
// bytes are.
struct EarlierFile {
    // 0 marks a slot that keepNewest has just created, which a file with a higher number then
    // replaces.
    int32_t version = 0;
    std::string entry;  // the package entry, or the served file's path
    uint32_t crc = 0;
};

// Holds the content of either kind of source, and isPatchSet decides how an entry is read: as a
// path in the file system or as a name in the zip index. Without --since it keeps its defaults;
// the empty files map then matches no key, so every file gets the new version.
struct EarlierContent {
    std::string description;  // "the package" or "the patch set"
    bool isPatchSet = false;
    int32_t patchSetVersion = 0;
    // Must live as long as the comparisons go on, since sameBytes reads package entries through it
    // on demand.
    engine::ZipIndex index;  // the package's
    std::map<std::string, EarlierFile> files;

    // Compares the CRC first, which settles most changed files without reading the earlier bytes.
    // Equal CRCs are not proof, as different contents can share a 32-bit value, so the full bytes
    // decide. Earlier bytes that cannot be read count as different, and the file is then treated
    // as changed.
    bool sameBytes(const EarlierFile& earlier, const tools::PreparedFile& file) const {
        if (earlier.crc != file.crc) return false;
        std::vector<unsigned char> bytes;
        if (isPatchSet) {
            engine::FileData data = engine::FileUtils::getInstance()->getFileData(earlier.entry);
            if (!data.ok) return false;
            bytes = std::move(data.bytes);
        } else if (!index.read(earlier.entry, bytes)) {
            return false;
        }
        return bytes == file.bytes;
    }
};

// Callers pass the version as 0, and parsing the numbered name fills it in. Names that do not
// parse are ignored. With dir/a__2.txt and dir/a__5.txt, both have the key dir/a.txt and version 5
// stays, whichever comes first; on equal numbers the first one stays.
void keepNewest(std::map<std::string, EarlierFile>& files, const std::string& numberedName, EarlierFile file) {
    std::string key;
    if (!patcher::ParseNumberedName(numberedName, key, file.version)) return;
    EarlierFile& slot = files[key];
    if (file.version > slot.version) slot = std::move(file);
}

// Reads the names and CRCs from the zip's index; the contents are read later, and only for files
// whose CRC matches.
bool readPackage(const std::string& path, EarlierContent& out, std::string& error) {
    out.description = "the package";
    if (!out.index.openFile(path)) {
        error = "cannot read the package " + path;
        return false;
    }
    for (const std::string& name : out.index.names()) {
        if (name.compare(0, 7, "assets/") != 0) continue;
        const engine::ZipIndex::Entry* entry = out.index.find(name);
        // The 7 characters of "assets/" are cut off for the key only: assets/dir/a__3.txt is filed
        // under dir/a.txt with version 3. The entry keeps the full name, because sameBytes looks
        // it up in the index by that.
        keepNewest(out.files, name.substr(7), EarlierFile{0, name, entry->crc32});
    }
    return true;
}

// Goes by the set's list, not by what lies in its folder, so a file that is not listed plays no
// part. The set's own version is kept for checkVersionOrder, as single files in it may carry lower
// numbers.
bool readEarlierPatchSet(const std::string& folder, EarlierContent& out, std::string& error) {
    out.description = "the patch set";
    out.isPatchSet = true;
    tools::EarlierPatchSet set;
    if (!tools::readPatchSet(folder, set, error)) return false;
    out.patchSetVersion = set.version;
    for (const patcher::PatchListEntry& entry : set.files) {
        // The path is joined without adding a separator, so servedFolder has to end with one.
        keepNewest(out.files, entry.name, EarlierFile{0, set.servedFolder + entry.name, entry.crc});
    }
    return true;
}

// stat follows links, so a link to a folder counts as one. A path that does not exist or cannot be
// examined gives false.
bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Going back in version makes a device that already has the newer set skip files it should fetch: refused
// unless forced.
bool checkVersionOrder(const Options& options, const EarlierContent& since, std::string& error) {
    // Forcing also skips reading the set in the output folder, so an unreadable one does not stop
    // the run. It does not lift the check in makePatchSet that a changed file needs a number above
    // its earlier one.
    if (options.force) return true;
    // An equal version passes. A package given as --since has no version of its own and is not
    // checked here.
    if (since.isPatchSet && options.version < since.patchSetVersion) {
        error = "--version " + std::to_string(options.version) + " is lower than " +
                std::to_string(since.patchSetVersion) + ", the version of the --since patch set " + options.since +
                " (--force writes it anyway)";
        return false;
    }
    // A new output path, or a folder without a patch set in it, has nothing to be compared with.
    if (!isFolder(options.output) || !tools::holdsEarlierPatchSet(options.output)) return true;
    tools::EarlierPatchSet replaced;
    // A set that is there but cannot be read is refused rather than taken as absent, since its
    // version might be the higher one.
    if (!tools::readPatchSet(options.output, replaced, error)) {
        error = "cannot tell the version of the patch set in " + options.output + ": " + error +
                " (--force replaces it anyway)";
        return false;
    }
    if (options.version < replaced.version) {
        error = "--version " + std::to_string(options.version) + " is lower than " + std::to_string(replaced.version) +
                ", the version of the patch set it would replace in " + options.output + " (--force writes it anyway)";
        return false;
    }
    return true;
}

// Returns the address with a closing slash, or an empty string with the reason in error. An
// accepted address is never empty, so the caller can tell the two apart by that alone. For
// example, "{server}/files" becomes "{server}/files/", and one that already ends in a slash is
// unchanged.
std::string checkedBaseUrl(std::string url, std::string& error) {
    if (url.find('\n') != std::string::npos || url.find('\r') != std::string::npos) {
        error = "--base-url holds a line break";
        return std::string();
    }
    // The comparison is exact, so a scheme in capital letters is refused. An address shorter than
    // a prefix simply fails to match it.
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0 &&
        url.compare(0, std::strlen(kServerPlaceholder), kServerPlaceholder) != 0) {
        error = std::string("--base-url must start with http://, https:// or ") + kServerPlaceholder;
        return std::string();
    }
    // File names are appended to it as they stand.
    if (url.back() != '/') url += '/';
    return url;
}

// Checks the option texts first, then prepares the content, loads the earlier content, compares
// versions and numbers the files. The output folder is written only in the last step, after all
// these checks have had their chance to refuse.
int makePatchSet(const Options& options) {
    std::string error;
    tools::PatchSetInfo info;
    info.version = options.version;
    info.baseUrl = checkedBaseUrl(options.baseUrl, error);
    if (info.baseUrl.empty()) return usageError(error);
    // With --version 7 and no --data-version, the list is named list_7 and stored as crc_list_7.
    const std::string dataVersion = options.dataVersion.empty() ? std::to_string(options.version) : options.dataVersion;
    info.listName = "list_" + dataVersion;
    // Stored directly in the patch folder as "crc_" + list name: no folders, nothing the store refuses.
    if (dataVersion.find_first_of("/,\n\r") != std::string::npos ||
        !patcher::IsSafeContentName("crc_" + info.listName)) {
        return usageError("--data-version must be a plain file name part, not '" + dataVersion + "'");
    }
    // The text takes up a single line of the router's answer, so a line break would push the lines
    // after it out of place.
    if (options.info.find_first_of("\n\r") != std::string::npos) return usageError("--info holds a line break");
    info.versionInfo = options.info;

    std::vector<tools::PreparedFile> prepared;
    if (!prepareAll(options, true, prepared, error)) return failure(error);

    EarlierContent since;
    if (!options.since.empty()) {
        // The kind of source is told by the path alone: a folder is read as a patch set, anything
        // else as a package. A mistyped path is therefore reported as a package that cannot be
        // read.
        const bool read = isFolder(options.since) ? readEarlierPatchSet(options.since, since, error)
                                                  : readPackage(options.since, since, error);
        if (!read) return failure(error);
    }
    if (!checkVersionOrder(options, since, error)) return failure(error);

    // A working copy that is used up: each name found in the content is erased, so what remains
    // after the loop matched no file.
    std::map<std::string, std::string> metadata = options.metadata;
    std::vector<std::string> names(prepared.size());
    std::vector<tools::ListedFile> listed;
    size_t kept = 0;
    for (size_t i = 0; i < prepared.size(); ++i) {
        const tools::PreparedFile& file = prepared[i];
        int32_t version = options.version;
        // Looked up by store key, the same form keepNewest files the earlier names under, so the
        // number in a name does not matter.
        const auto earlier = since.files.find(file.source.key);
        if (earlier != since.files.end()) {
            if (since.sameBytes(earlier->second, file)) {
                // Keeping the number keeps the stored name the same. With --version 7 and an
                // earlier version 5, equal bytes stay at 5 and changed bytes go to 7.
                version = earlier->second.version;
                ++kept;
            } else if (earlier->second.version >= options.version) {
                return failure(file.source.requestName + " changed, but " + since.description + " holds version " +
                               std::to_string(earlier->second.version) + "; --version must be above it");
            }
        }
        names[i] = tools::storedName(file.source, version);
        tools::ListedFile entry;
        entry.name = names[i];
        entry.crc = file.crc;
        entry.originalSize = file.originalSize;
        // Points into prepared, which must stay alive and unchanged until writePatchSet returns.
        entry.bytes = &file.bytes;
        // Matched by request name, not by key, so the text for an image is given under its .png
        // name although it is stored as .pvr.
        const auto meta = metadata.find(file.source.requestName);
        if (meta != metadata.end()) {
            entry.metadata = meta->second;
            metadata.erase(meta);
        }
        listed.push_back(entry);
    }
    // Catches a mistyped --meta name before anything is written. Only the first name left over, in
    // sorted order, is reported.
    if (!metadata.empty()) return usageError("--meta names a file that is not in the content: " + metadata.begin()->first);

    if (!tools::writePatchSet(options.output, info, listed, error)) return failure(error);
    // With 10 files of which 4 kept their number at version 7, this reports 6 new at version 7 and
    // 4 as before. Without --since the last count is 0.
    std::printf("%s: %s, %zu files (%zu new at version %d, %zu as %s)\n", options.output.c_str(),
                info.listName.c_str(), listed.size(), listed.size() - kept, options.version, kept,
                since.isPatchSet ? "before" : "packaged");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Engine diagnostics belong with the tool's own messages, not in its standard output.
    engine::setLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    engine::FileUtils::getInstance()->setPopupNotify(false);
    // Help is recognised only as the sole argument. It goes to standard output with status 0,
    // unlike the usage text after a mistake.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    const std::string problem = parseOptions(argc, argv, options);
    if (!problem.empty()) return usageError(problem);
    // parseOptions lets only two commands through, so anything other than "package" is "patchset"
    // here.
    return options.command == "package" ? makePackage(options) : makePatchSet(options);
}
