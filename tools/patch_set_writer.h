// Patch sets: the numbered content files, the gzip list file and the router's answer, in one folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patcher/patch_list.h"

namespace tools {

// One list line's worth of a content file.
struct ListedFile {
    std::string name;           // numbered name, with its sub-folders
    uint32_t crc = 0;           // of the file as served
    uint32_t originalSize = 0;  // uncompressed size of a gzip-compressed file; 0 for none
    std::string metadata;       // may hold commas; no line breaks
    const std::vector<unsigned char>* bytes = nullptr;
};

struct PatchSetInfo {
    int32_t version = 0;      // the set's --version, recorded beside the answer
    std::string listName;     // "list_" + data version
    std::string baseUrl;      // ends with "/": file names are appended without a separator
    std::string versionInfo;  // line 4 of the answer
};

// The list line of a file. Metadata always follows a "z" field (z0 when there is no size), so metadata
// that starts with "d" or "z" is not taken for a field.
std::string formatListLine(const ListedFile& file);

// Checks a line against the patch run's parser: it must come back as the same entry, within the line limit.
bool checkListLine(const std::string& line, const ListedFile& file, std::string& error);

// Gzip bytes with a zero time stamp, so equal input gives equal bytes (and an equal list CRC).
std::vector<unsigned char> gzipBytes(const unsigned char* data, size_t size);

// The router's answer for a list: "ok", base URL, list name, version information and the list's CRC-32,
// one a line.
std::string routerAnswer(const PatchSetInfo& info, uint32_t listCrc);

// Writes a patch set to outFolder:
//   files/<numbered names>   the content files as served
//   files/crc_<list name>    the gzip list
//   router_answer.txt        the router's answer
//   patch_set_version.txt    info.version, for the next set's checks
// Everything is written to a sibling folder first and swapped in whole; an existing outFolder is replaced
// only when it holds an earlier patch set (a router_answer.txt, or a list in files/ when a build system has
// removed the answer before running the tool again), so no other folder is ever deleted.
bool writePatchSet(const std::string& outFolder, const PatchSetInfo& info, const std::vector<ListedFile>& files,
                   std::string& error);

// Name of the answer file, of the served folder and of the version record inside a patch set.
extern const char kRouterAnswerFile[];
extern const char kServedFolder[];
extern const char kVersionFile[];

// A patch set written earlier, as read back for --since and for the version check.
struct EarlierPatchSet {
    int32_t version = 0;       // its --version (for a set without the record: its highest file number)
    std::string servedFolder;  // its files/ folder, ending with "/"
    std::vector<patcher::PatchListEntry> files;
};

// Whether folder holds what an earlier run of the tool leaves (see writePatchSet).
bool holdsEarlierPatchSet(const std::string& folder);

// Reads the list (named by the router answer, or the one list in files/ when the answer is gone) and the
// version of an earlier patch set. Fails with a reason when folder holds none or it is damaged.
bool readPatchSet(const std::string& folder, EarlierPatchSet& out, std::string& error);

}  // namespace tools
