// The patch list file: parsing one line into an entry, and reading the gzip list line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace patcher {

// One line of the list: "name[,crc[,field...]]".
struct PatchListEntry {
    std::string name;               // the numbered file name, with its sub-folders
    uint32_t crc = 0;               // 0 when the line has none
    uint32_t uncompressedSize = 0;  // from a "z" field; 0 means none
    std::string metadata;           // the rest of the line after the numeric fields, commas kept
};

// The same fields as views into the parsed line, for a reader that parses every line without copying.
struct PatchListFields {
    std::string_view name;
    uint32_t crc = 0;
    uint32_t uncompressedSize = 0;
    std::string_view metadata;
};

// Lines longer than this are not list lines (the server's own limit).
constexpr size_t kPatchListLineLimit = 511;
// Uncompressed sizes above this are refused: the engine allocates the size (plus one) up front when
// it inflates the file, and no content file comes near it.
constexpr uint64_t kMaxUncompressedSize = 256ull * 1024 * 1024;

// Parses a line without its LF. Returns nullptr and fills entry, or a short text saying what is
// wrong (entry is then unspecified). Decimal numbers are digits only: no sign, no blanks. An empty crc
// reads as 0. A field after the crc is a "d" or "z" field only when a decimal number follows its letter;
// any other field ("dragon", "z", "zebra") begins the metadata text.
const char* ParsePatchListLine(std::string_view line, PatchListFields& fields);
// The same, copied into an entry that owns its texts.
const char* ParsePatchListLine(std::string_view line, PatchListEntry& entry);

// Reads a gzip list file line by line without loading it whole.
class PatchListReader {
public:
    enum class Status {
        Line,     // line holds the next line, its LF removed
        TooLong,  // a line over kPatchListLineLimit bytes was skipped up to its LF; line holds its first bytes
        End,
        Error,    // the file is not gzip data, is damaged or cut short, or could not be read (see error())
    };

    explicit PatchListReader(const std::string& path);
    ~PatchListReader();
    PatchListReader(const PatchListReader&) = delete;
    PatchListReader& operator=(const PatchListReader&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // line views the reader's own bytes and stays valid until the next call.
    Status next(std::string_view& line);
    Status next(std::string& line);
    // The next line when it is already inflated whole, LF included: true and line set without reading
    // the file. False, nothing taken, when next() would have to read, or the line is too long or the last.
    bool nextBuffered(std::string_view& line);
    // What went wrong once next() has returned Error.
    const char* error() const { return m_error; }

private:
    bool refill();

    gzFile m_file = nullptr;
    std::vector<char> m_buffer;
    // A line that a refill cut in two is put together here.
    std::string m_carry;
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_failed = false;
    const char* m_error = "";
};

}  // namespace patcher
