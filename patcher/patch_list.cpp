// Patch list lines: name, crc, the "d" and "z" fields and the metadata text; the gzip line reader.
#include "patcher/patch_list.h"

#include <cstring>

namespace patcher {

namespace {

// Decimal digits only, at most `limit`; the running value never exceeds limit * 10 + 9, so no overflow.
bool parseDecimal(std::string_view digits, uint64_t limit, uint64_t& value) {
    if (digits.empty()) return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) return false;
    }
    return true;
}

// Bytes read from the gzip stream at a time; lines are cut out of this buffer.
constexpr size_t kReadBlock = 65536;

}  // namespace

const char* ParsePatchListLine(std::string_view line, PatchListEntry& entry) {
    // Cleared rather than replaced: a reader parses line after line into one entry, keeping its buffers.
    entry.name.clear();
    entry.metadata.clear();
    entry.crc = 0;
    entry.uncompressedSize = 0;
    size_t comma = line.find(',');
    entry.name.assign(line.substr(0, comma));
    if (entry.name.empty()) return "empty name";
    if (comma == std::string_view::npos) return nullptr;  // a bare name: crc 0

    std::string_view rest = line.substr(comma + 1);
    comma = rest.find(',');
    uint64_t value = 0;
    if (!parseDecimal(rest.substr(0, comma), 0xffffffffull, value)) return "bad crc";
    entry.crc = static_cast<uint32_t>(value);

    while (comma != std::string_view::npos) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        const std::string_view field = rest.substr(0, comma);
        if (!field.empty() && field[0] == 'd') {
            if (!parseDecimal(field.substr(1), 0xffffffffull, value)) return "bad d field";
            continue;
        }
        if (!field.empty() && field[0] == 'z') {
            if (!parseDecimal(field.substr(1), kMaxUncompressedSize, value)) return "bad or too large size";
            entry.uncompressedSize = static_cast<uint32_t>(value);
            if (comma != std::string_view::npos) entry.metadata.assign(rest.substr(comma + 1));
            return nullptr;
        }
        entry.metadata.assign(rest);
        return nullptr;
    }
    return nullptr;
}

PatchListReader::PatchListReader(const std::string& path) {
    m_file = gzopen(path.c_str(), "rb");
    if (!m_file) return;
    // zlib's own input buffer is 8 KiB by default; a larger one means fewer reads and longer inflate runs.
    gzbuffer(m_file, kReadBlock);
    m_buffer.resize(kReadBlock);
}

PatchListReader::~PatchListReader() {
    if (m_file) gzclose(m_file);
}

bool PatchListReader::refill() {
    m_begin = 0;
    m_end = 0;
    if (!m_file) m_failed = true;
    if (m_failed) return false;
    const int read = gzread(m_file, m_buffer.data(), static_cast<unsigned>(m_buffer.size()));
    if (read < 0) {
        m_failed = true;
        return false;
    }
    if (read == 0) {
        int error = Z_OK;
        gzerror(m_file, &error);
        // A stream cut short ends without an error from gzread; zlib reports it here.
        if (error != Z_OK && error != Z_STREAM_END) m_failed = true;
        return false;
    }
    m_end = static_cast<size_t>(read);
    return true;
}

PatchListReader::Status PatchListReader::next(std::string& line) {
    line.clear();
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
            if (line.size() + take > kPatchListLineLimit) {
                tooLong = true;
                line.clear();
            } else {
                line.append(start, take);
            }
        }
        m_begin += take;
        if (lf) {
            ++m_begin;
            break;
        }
    }
    return tooLong ? Status::TooLong : Status::Line;
}

}  // namespace patcher
