// Patch list lines: name, crc, the "d" and "z" fields and the metadata text; the gzip line reader.
#include "patcher/patch_list.h"

#include <algorithm>
#include <cstring>

namespace patcher {

namespace {

bool isDecimal(std::string_view digits) {
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Bytes read from the gzip stream at a time; lines are cut out of this buffer.
constexpr size_t kReadBlock = 65536;

}  // namespace

const char* ParsePatchListLine(std::string_view line, PatchListFields& fields) {
    fields = PatchListFields();
    size_t comma = line.find(',');
    fields.name = line.substr(0, comma);
    if (fields.name.empty()) return "empty name";
    if (comma == std::string_view::npos) return nullptr;  // a bare name: crc 0

    // The crc is read up to the next comma in the same pass: every line has one. Ten digits cannot
    // overflow 64 bits, so the range is checked once at the end. An empty crc reads as 0.
    uint64_t value = 0;
    const size_t first = comma + 1;
    const size_t stop = std::min(line.size(), first + 11);
    size_t at = first;
    for (; at < stop; ++at) {
        const unsigned digit = static_cast<unsigned char>(line[at]) - unsigned('0');
        if (digit > 9) break;
        value = value * 10 + digit;
    }
    if (at - first > 10 || value > 0xffffffffull || (at < line.size() && line[at] != ',')) return "bad crc";
    fields.crc = static_cast<uint32_t>(value);
    if (at == line.size()) return nullptr;

    // The further fields, each after its comma; rest begins with the comma that ends the crc. A field is
    // told by its first character: "d" or "z" followed by a decimal number, or else the metadata text,
    // which runs to the end of the line.
    std::string_view rest = line.substr(at);
    for (comma = 0; comma != std::string_view::npos;) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        const std::string_view field = rest.substr(0, comma);
        const bool numeric = field.size() > 1 && (field[0] == 'd' || field[0] == 'z') && isDecimal(field.substr(1));
        if (numeric && field[0] == 'd') continue;  // accepted and ignored, however long
        if (numeric) {
            // A size the engine would allocate up front is refused rather than read as text.
            value = 0;
            for (const char c : field.substr(1)) {
                value = value * 10 + static_cast<uint64_t>(c - '0');
                if (value > kMaxUncompressedSize) return "size too large";
            }
            fields.uncompressedSize = static_cast<uint32_t>(value);
            if (comma != std::string_view::npos) fields.metadata = rest.substr(comma + 1);
            return nullptr;
        }
        fields.metadata = rest;
        return nullptr;
    }
    return nullptr;
}

const char* ParsePatchListLine(std::string_view line, PatchListEntry& entry) {
    PatchListFields fields;
    const char* error = ParsePatchListLine(line, fields);
    // Assigned rather than replaced: a caller may parse line after line into one entry, keeping its buffers.
    entry.name.assign(fields.name);
    entry.crc = fields.crc;
    entry.uncompressedSize = fields.uncompressedSize;
    entry.metadata.assign(fields.metadata);
    return error;
}

PatchListReader::PatchListReader(const std::string& path) {
    m_file = gzopen(path.c_str(), "rb");
    if (!m_file) return;
    // zlib's own input buffer is 8 KiB by default; a larger one means fewer reads and longer inflate runs.
    gzbuffer(m_file, kReadBlock);
    m_buffer.resize(kReadBlock);
    // zlib reads a file without a gzip header as it stands; a list is always compressed, so such a file
    // (an error page, an empty file) is damaged rather than a list of plain lines.
    if (gzdirect(m_file)) {
        m_failed = true;
        m_error = "not gzip data";
    }
}

PatchListReader::~PatchListReader() {
    if (m_file) gzclose(m_file);
}

bool PatchListReader::refill() {
    m_begin = 0;
    m_end = 0;
    if (!m_file && !m_failed) {
        m_failed = true;
        m_error = "cannot open the file";
    }
    if (m_failed) return false;
    const int read = gzread(m_file, m_buffer.data(), static_cast<unsigned>(m_buffer.size()));
    if (read < 0) {
        // A damaged stream, or a trailer whose CRC-32 or length disagrees with the inflated bytes.
        m_failed = true;
        m_error = "damaged gzip data";
        return false;
    }
    if (read == 0) {
        int error = Z_OK;
        gzerror(m_file, &error);
        // A stream cut short ends without an error from gzread; zlib reports it here.
        if (error != Z_OK && error != Z_STREAM_END) {
            m_failed = true;
            m_error = "gzip data cut short";
        }
        return false;
    }
    m_end = static_cast<size_t>(read);
    return true;
}

PatchListReader::Status PatchListReader::next(std::string_view& line) {
    // Most lines lie whole in the buffer: they are handed out in place.
    if (nextBuffered(line)) return Status::Line;
    line = std::string_view();
    // A line cut by the end of the buffer, an overlong one, or the end of the file.
    m_carry.clear();
    bool tooLong = false;
    bool any = false;
    for (;;) {
        if (m_begin == m_end && !refill()) {
            if (m_failed) return Status::Error;
            if (!any) return Status::End;
            break;  // a last line without LF
        }
        any = true;
        const char* start = m_buffer.data() + m_begin;
        const size_t available = m_end - m_begin;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', available));
        const size_t take = lf ? static_cast<size_t>(lf - start) : available;
        if (!tooLong) {
            if (m_carry.size() + take > kPatchListLineLimit) {
                // The line's first bytes are kept, so that whoever refuses it can say which line it was.
                tooLong = true;
                m_carry.append(start, kPatchListLineLimit - m_carry.size());
            } else {
                m_carry.append(start, take);
            }
        }
        m_begin += take;
        if (lf) {
            ++m_begin;
            break;
        }
    }
    line = m_carry;
    return tooLong ? Status::TooLong : Status::Line;
}

PatchListReader::Status PatchListReader::next(std::string& line) {
    std::string_view view;
    const Status status = next(view);
    line.assign(view);
    return status;
}

bool PatchListReader::nextBuffered(std::string_view& line) {
    if (m_begin >= m_end) return false;
    const char* start = m_buffer.data() + m_begin;
    // A line is at most kPatchListLineLimit bytes before its LF; a longer one is not looked through here.
    const size_t window = std::min(m_end - m_begin, kPatchListLineLimit + 1);
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', window));
    if (!lf) return false;
    const size_t length = static_cast<size_t>(lf - start);
    m_begin += length + 1;
    line = std::string_view(start, length);
    return true;
}

}  // namespace patcher
