// List lines, the deterministic gzip list, the router's answer and the swapped-in patch set folder.
#include "patch_set_writer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <zlib.h>

#include "engine/file_utils.h"
#include "output_files.h"
#include "patcher/content_names.h"

namespace tools {

// The name the test patch server answers router requests from when it serves the set's folder.
const char kRouterAnswerFile[] = "router_answer.txt";
// readPatchSet and writePatchSet both build their paths from this constant and its neighbours, so
// changing a value makes sets already on disk unreadable: holdsEarlierPatchSet would no longer
// recognise them and writePatchSet would refuse to replace them.
const char kServedFolder[] = "files";
const char kVersionFile[] = "patch_set_version.txt";

std::string formatListLine(const ListedFile& file) {
    std::string line = file.name + "," + std::to_string(file.crc);
    // With CRC 7, a plain file "a" gives "a,7", one with original size 120 gives "a,7,z120", and
    // one with metadata "d5" and no size gives "a,7,z0,d5".
    if (file.originalSize != 0 || !file.metadata.empty()) line += ",z" + std::to_string(file.originalSize);
    if (!file.metadata.empty()) line += "," + file.metadata;
    return line;
}

bool checkListLine(const std::string& line, const ListedFile& file, std::string& error) {
    // The size is taken before writePatchSet adds the newline, so the limit covers the line's text
    // alone.
    if (line.size() > patcher::kPatchListLineLimit) {
        error = file.name + ": its list line is " + std::to_string(line.size()) + " bytes, over the limit of " +
                std::to_string(patcher::kPatchListLineLimit);
        return false;
    }
    // The explicit length 3 is needed: built from the bare literal, the string would end at the
    // NUL and the search would miss that byte.
    if (line.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        error = file.name + ": a line break or NUL in its name or metadata";
        return false;
    }
    // The parser returns a reason on failure and null on success. Parsing alone is not enough,
    // because a line can parse into other values than those it was made from, hence the comparison
    // field by field below.
    patcher::PatchListEntry entry;
    if (const char* problem = patcher::ParsePatchListLine(line, entry)) {
        error = file.name + ": its list line does not parse (" + problem + ")";
        return false;
    }
    if (entry.name != file.name || entry.crc != file.crc || entry.uncompressedSize != file.originalSize ||
        entry.metadata != file.metadata) {
        error = file.name + ": its list line would be read back differently (a comma in the name?)";
        return false;
    }
    return true;
}

// An empty vector means failure. It cannot be mistaken for a result, since even empty input gives
// a gzip header and trailer; writePatchSet relies on this for a list without files.
std::vector<unsigned char> gzipBytes(const unsigned char* data, size_t size) {
    z_stream stream;
    // Zeroed allocator fields make zlib use its own memory functions.
    std::memset(&stream, 0, sizeof stream);
    // 15 + 16: gzip framing. Without a gz_header the stamp is 0, the name empty.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // The output is sized for the worst case up front, so one deflate call with Z_FINISH can take
    // all the input and no loop is needed.
    std::vector<unsigned char> out(deflateBound(&stream, size) + 64);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // The length has to be cut to what was really produced; otherwise the unused tail of the
    // buffer would be served and counted in the list's CRC.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Z_FINISH reports Z_STREAM_END only when the whole stream, trailer included, has been
    // written. Any other result would be a cut-off file.
    if (result != Z_STREAM_END) return {};
    return out;
}

// The order of the lines is a contract: readPatchSet takes the first as the "ok" mark and the
// third as the list name. A line break inside one of the fields would shift those after it.
std::string routerAnswer(const PatchSetInfo& info, uint32_t listCrc) {
    return "ok\n" + info.baseUrl + "\n" + info.listName + "\n" + info.versionInfo + "\n" + std::to_string(listCrc) +
           "\n";
}

namespace {

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// existing, while isFolder follows links to their target.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool isEmptyFolder(const std::string& path) {
    bool empty = true;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // readdir also reports the folder itself and its parent, which must not count as
            // contents.
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
        }
        ::closedir(dir);
    }
    return empty;
}

// The names of the list files ("crc_...") in a served folder.
std::vector<std::string> listFiles(const std::string& served) {
    std::vector<std::string> lists;
    // A missing folder gives no names rather than an error, so holdsEarlierPatchSet can ask about
    // folders that were never written.
    if (DIR* dir = ::opendir(served.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "crc_", 4) == 0) lists.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return lists;
}

// Empty lines in the middle are kept, so line positions hold even when the router answer has an
// empty base URL. A final newline adds no extra line: "12\n" and "12" both give the single line
// "12". A carriage return stays part of its line.
std::vector<std::string> textLines(const engine::FileData& data) {
    std::vector<std::string> lines;
    std::string line;
    for (unsigned char c : data.bytes) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool parseRecordedVersion(const std::string& text, int32_t& version) {
    // Digits only, and at most ten of them: this rules out signs and spaces and keeps stoll from
    // throwing, since 9999999999 still fits a long long. The range check below then works on the
    // wide value, before it is narrowed to 32 bits.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long long value = std::stoll(text);
    if (value < 1 || value > patcher::kMaxContentVersion) return false;
    version = static_cast<int32_t>(value);
    return true;
}

}  // namespace

// What an earlier run of this tool leaves: its router answer, or (when a build system has deleted that file as
// the output of a rule it is about to run again) a served folder holding a list file.
bool holdsEarlierPatchSet(const std::string& folder) {
    return exists(folder + "/" + kRouterAnswerFile) || !listFiles(folder + "/" + kServedFolder).empty();
}

bool readPatchSet(const std::string& given, EarlierPatchSet& out, std::string& error) {
    // The result starts clean, but it is filled step by step, so after a failure it may hold part
    // of a set. Use it only when true is returned.
    out = EarlierPatchSet();
    // The file utilities read full paths only.
    const std::string folder = absolutePath(given);
    if (folder.empty() || !holdsEarlierPatchSet(folder)) {
        error = given + " holds no patch set (no " + kRouterAnswerFile + " and no list in " + kServedFolder + "/)";
        return false;
    }
    out.servedFolder = folder + "/" + kServedFolder + "/";
    engine::FileUtils* files = engine::FileUtils::getInstance();
    std::string listFile;
    const std::string answerPath = folder + "/" + kRouterAnswerFile;
    if (exists(answerPath)) {
        const std::vector<std::string> answer = textLines(files->getFileData(answerPath));
        // Three lines are enough here: version information and the list CRC are not needed to find
        // the list, and the CRC is not compared.
        if (answer.size() < 3 || answer[0] != "ok" || answer[2].empty()) {
            error = answerPath + " is not a router answer of this tool (\"ok\", base URL, list name, ...)";
            return false;
        }
        // The answer holds the bare name while the file carries the prefix: "list_12" is read from
        // "crc_list_12", the name writePatchSet gives it.
        listFile = "crc_" + answer[2];
    } else {
        const std::vector<std::string> lists = listFiles(out.servedFolder);
        // Without an answer nothing tells several lists apart, so exactly one must be present.
        if (lists.size() != 1) {
            error = out.servedFolder + " holds " + std::to_string(lists.size()) + " lists and no " +
                    kRouterAnswerFile + " names one";
            return false;
        }
        listFile = lists[0];
    }

    patcher::PatchListReader reader(out.servedFolder + listFile);
    if (!reader.isOpen()) {
        error = "cannot read the list " + out.servedFolder + listFile;
        return false;
    }
    // Versions start at 0 here, so an empty list without a version record gives version 0.
    int32_t highest = 0;
    for (int lineNumber = 1;; ++lineNumber) {
        std::string line;
        const patcher::PatchListReader::Status status = reader.next(line);
        if (status == patcher::PatchListReader::Status::End) break;
        patcher::PatchListEntry entry;
        std::string key;
        int32_t version = 0;
        // The order of the tests matters: the line is parsed only when one was read, and the
        // numbered name is split only once the parser has filled entry.
        if (status != patcher::PatchListReader::Status::Line || patcher::ParsePatchListLine(line, entry) ||
            !patcher::ParseNumberedName(entry.name, key, version)) {
            error = out.servedFolder + listFile + ": line " + std::to_string(lineNumber) + " is no list line" +
                    (status == patcher::PatchListReader::Status::Error ? std::string(" (") + reader.error() + ")"
                                                                        : std::string());
            return false;
        }
        highest = std::max(highest, version);
        out.files.push_back(std::move(entry));
    }

    const std::string versionPath = folder + "/" + kVersionFile;
    if (!exists(versionPath)) {
        // Sets written before the version was recorded: every changed file carried the set's version.
        out.version = highest;
        return true;
    }
    const std::vector<std::string> recorded = textLines(files->getFileData(versionPath));
    // Exactly one line is accepted, and out.version is assigned only when that line passes the
    // range check.
    if (recorded.size() != 1 || !parseRecordedVersion(recorded[0], out.version)) {
        error = versionPath + " does not hold a version number";
        return false;
    }
    return true;
}

bool writePatchSet(const std::string& outFolder, const PatchSetInfo& info, const std::vector<ListedFile>& files,
                   std::string& error) {
    // These checks come before anything is written or removed. A missing or empty folder passes,
    // and so does one that holds an earlier set.
    if (exists(outFolder)) {
        if (!isFolder(outFolder)) {
            error = outFolder + " exists and is not a folder";
            return false;
        }
        if (!isEmptyFolder(outFolder) && !holdsEarlierPatchSet(outFolder)) {
            error = outFolder + " is not empty and holds no earlier patch set (no " + kRouterAnswerFile +
                    " and no list in " + kServedFolder + "/); not replacing it";
            return false;
        }
    }

    // The whole list is built and checked in memory first, so a bad name or metadata fails before
    // the disk is touched.
    std::string list;
    for (const ListedFile& file : files) {
        const std::string line = formatListLine(file);
        if (!checkListLine(line, file, error)) return false;
        list += line + "\n";
    }
    const std::vector<unsigned char> listBytes =
        gzipBytes(reinterpret_cast<const unsigned char*>(list.data()), list.size());
    if (listBytes.empty()) {
        error = "cannot compress the list";
        return false;
    }
    // The CRC covers the compressed bytes, as they are served, not the list's text. It ends up as
    // the last line of the router's answer.
    const uint32_t listCrc = static_cast<uint32_t>(crc32_z(0, listBytes.data(), listBytes.size()));

    // Both names are siblings of outFolder, which lets the swap below be plain renames instead of
    // copies.
    const std::string staging = outFolder + ".partial";
    const std::string previous = outFolder + ".previous";
    // Leftovers of an interrupted run have to go first: stale files in the staging folder would
    // otherwise become part of the new set.
    removeTree(staging);
    removeTree(previous);
    const std::string served = staging + "/" + kServedFolder + "/";
    bool ok = makeFolders(served, error);
    // Each file's bytes pointer must be set and stay valid until here. Once ok is false the later
    // writes are skipped, so error keeps the first reason.
    for (size_t i = 0; ok && i < files.size(); ++i) ok = writeWholeFile(served + files[i].name, *files[i].bytes, error);
    if (ok) ok = writeWholeFile(served + "crc_" + info.listName, listBytes, error);
    if (ok) {
        const std::string version = std::to_string(info.version) + "\n";
        ok = writeWholeFile(staging + "/" + kVersionFile, std::vector<unsigned char>(version.begin(), version.end()),
                            error);
    }
    if (ok) {
        const std::string answer = routerAnswer(info, listCrc);
        ok = writeWholeFile(staging + "/" + kRouterAnswerFile, std::vector<unsigned char>(answer.begin(), answer.end()),
                            error);
    }
    // Up to this point only the staging folder was written, so dropping it leaves outFolder as it
    // was.
    if (!ok) {
        removeTree(staging);
        return false;
    }
    // The old set moves aside before the new one moves in: at every moment outFolder is one whole set.
    if (exists(outFolder) && ::rename(outFolder.c_str(), previous.c_str()) != 0) {
        error = "cannot move the earlier " + outFolder + " aside: " + std::strerror(errno);
        removeTree(staging);
        return false;
    }
    if (::rename(staging.c_str(), outFolder.c_str()) != 0) {
        // The reason is built before the next rename, which could overwrite errno. That rename
        // then puts the earlier set back under its own name.
        error = "cannot move " + staging + " to " + outFolder + ": " + std::strerror(errno);
        ::rename(previous.c_str(), outFolder.c_str());
        removeTree(staging);
        return false;
    }
    // The earlier set is deleted only once the new one stands in its place.
    removeTree(previous);
    return true;
}

}  // namespace tools
