// Test helpers for file code: a temporary folder, a log recorder and a zip writer for fixtures.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/log.h"

namespace engine {
namespace testing {

// A fresh folder, removed with everything in it when the helper goes away.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp() overwrites the trailing X characters in place, hence the writable buffer. If
        // it fails, m_path stays empty and the destructor removes nothing.
        std::string pattern = ::testing::TempDir() + "engine-files-XXXXXX";
        if (char* made = ::mkdtemp(&pattern[0])) m_path = made;
        EXPECT_FALSE(m_path.empty()) << "mkdtemp failed";
    }
    ~TempFolder() {
        if (!m_path.empty()) removeTree(m_path);
    }
    // A copy would delete the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Uses lstat(), so a symbolic link is unlinked itself and its target is left alone. Children
    // go before their folder because rmdir() only removes an empty one. A path that does not exist
    // is ignored.
    static void removeTree(const std::string& path) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) return;
        if (S_ISDIR(info.st_mode)) {
            for (const std::string& name : listFolder(path)) removeTree(path + "/" + name);
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }

    // Gives bare names in whatever order readdir() yields, and an empty list if the folder cannot
    // be opened. Dropping "." and ".." matters to removeTree(), which would otherwise climb into
    // the parent folder.
    static std::vector<std::string> listFolder(const std::string& path) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

private:
    std::string m_path;
};

// Replaces an existing file; the parent folder must already exist. ASSERT_TRUE only leaves this
// helper, so the calling test carries on after a failure.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, just like an empty file; pathExists()
// tells the two apart.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// stat() follows links, so a link whose target is gone counts as not existing.
inline bool pathExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

inline bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Records log lines while alive.
class LogRecorder {
public:
    // The sink holds a pointer to this object, which is why copying is deleted and the destructor
    // must put the old sink back.
    LogRecorder() {
        m_previous = setLogSink([this](const std::string& line) { m_lines.push_back(line); });
    }
    // Nested recorders have to end in reverse order of creation, since each restores the sink it
    // found.
    ~LogRecorder() { setLogSink(m_previous); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }
    // Looks inside one line at a time, so text that spans two lines is not found; joined() gives
    // the whole log as one string.
    bool contains(const std::string& part) const {
        for (const std::string& line : m_lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string joined() const {
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }
    void clear() { m_lines.clear(); }

private:
    LogSink m_previous;
    std::vector<std::string> m_lines;
};

// Negative window bits make zlib write a bare deflate stream without header or checksum, which is
// the form a zip entry holds.
inline std::string rawDeflate(const std::string& data) {
    z_stream stream;
    // Zeroed allocator fields make zlib use its own default allocation functions.
    std::memset(&stream, 0, sizeof stream);
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound() needs the initialised stream. Its worst-case size lets the single deflate()
    // call below finish, and the string is then cut to the bytes really written.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// gzip (windowBits 15 + 16) or zlib (15) framing.
inline std::string zlibCompress(const std::string& data, int windowBits) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::string gzipCompress(const std::string& data) { return zlibCompress(data, 15 + 16); }

// Writes zip archives field by field, and remembers where each structure landed so tests can
// damage exactly one field.
class ZipBuilder {
public:
    static constexpr uint16_t kStored = 0;
    static constexpr uint16_t kDeflated = 8;
    // General purpose flag: sizes and CRC follow the data instead of sitting in the local header.
    static constexpr uint16_t kFlagDataDescriptor = 0x0008;

    // Offsets count from the start of the archive, and index i in each vector belongs to the i-th
    // added entry. The data offset is that of the payload, just past the name.
    struct Layout {
        std::vector<size_t> localHeaders;
        std::vector<size_t> data;
        std::vector<size_t> centralHeaders;
        size_t centralDirectory = 0;
        size_t endRecord = 0;
    };

    // Entries are written in the order added, and repeated names stay separate entries. A method
    // other than kDeflated stores the content unchanged, while the headers still state the given
    // number.
    ZipBuilder& add(const std::string& name, const std::string& content, uint16_t method = kDeflated,
                    uint16_t flags = 0) {
        m_entries.push_back(Item{name, content, method, flags});
        return *this;
    }
    ZipBuilder& comment(const std::string& text) {
        m_comment = text;
        return *this;
    }

    // Local headers and payloads go straight to out, while the central directory grows in its own
    // string and is appended afterwards. One stored entry "a.txt" holding "hi" gives data at 35
    // (30 + 5), the central directory at 37 and the end record at 88 (37 + 46 + 5).
    std::string build(Layout* layout = nullptr) const {
        Layout where;
        std::string out;
        std::string central;
        for (const Item& item : m_entries) {
            const std::string payload = item.method == kDeflated ? rawDeflate(item.content) : item.content;
            // The checksum covers the uncompressed content, whichever method is used.
            const uint32_t crc = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(item.content.data()), static_cast<uInt>(item.content.size())));
            const bool descriptor = (item.flags & kFlagDataDescriptor) != 0;
            const size_t localOffset = out.size();
            where.localHeaders.push_back(localOffset);
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, item.flags);
            put16(out, item.method);
            put16(out, 0);
            put16(out, 0);
            // With the descriptor flag these three fields are zero and the real values follow the
            // payload. The central header carries the real values in both cases.
            put32(out, descriptor ? 0 : crc);
            put32(out, descriptor ? 0 : static_cast<uint32_t>(payload.size()));
            put32(out, descriptor ? 0 : static_cast<uint32_t>(item.content.size()));
            put16(out, static_cast<uint16_t>(item.name.size()));
            put16(out, 0);
            out += item.name;
            where.data.push_back(out.size());
            out += payload;
            if (descriptor) {
                put32(out, 0x08074b50);
                put32(out, crc);
                put32(out, static_cast<uint32_t>(payload.size()));
                put32(out, static_cast<uint32_t>(item.content.size()));
            }

            where.centralHeaders.push_back(central.size());
            put32(central, 0x02014b50);
            put16(central, 20);
            put16(central, 20);
            put16(central, item.flags);
            put16(central, item.method);
            put16(central, 0);
            put16(central, 0);
            put32(central, crc);
            put32(central, static_cast<uint32_t>(payload.size()));
            put32(central, static_cast<uint32_t>(item.content.size()));
            put16(central, static_cast<uint16_t>(item.name.size()));
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put32(central, 0);
            // Points back to the entry's local header, which is how a reader gets from the
            // directory to the data.
            put32(central, static_cast<uint32_t>(localOffset));
            central += item.name;
        }
        where.centralDirectory = out.size();
        // Until now these offsets were relative to the central string, whose place in the archive
        // is known only once all payloads are written.
        for (size_t& offset : where.centralHeaders) offset += where.centralDirectory;
        out += central;
        where.endRecord = out.size();
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        // The count appears twice, for this disk and for the whole archive; they are equal because
        // the archive is a single part.
        put16(out, static_cast<uint16_t>(m_entries.size()));
        put16(out, static_cast<uint16_t>(m_entries.size()));
        put32(out, static_cast<uint32_t>(central.size()));
        put32(out, static_cast<uint32_t>(where.centralDirectory));
        put16(out, static_cast<uint16_t>(m_comment.size()));
        out += m_comment;
        if (layout) *layout = where;
        return out;
    }

    // Low byte first, as zip requires: put32() of 0x04034b50 yields the bytes 50 4b 03 04.
    static void put16(std::string& out, uint16_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
    }
    static void put32(std::string& out, uint32_t value) {
        put16(out, static_cast<uint16_t>(value & 0xFFFF));
        put16(out, static_cast<uint16_t>(value >> 16));
    }
    // Overwrites in place, so the length and all Layout offsets stay valid. Both bytes must
    // already lie inside the string.
    static void set16(std::string& bytes, size_t at, uint16_t value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>(value >> 8);
    }
    static void set32(std::string& bytes, size_t at, uint32_t value) {
        set16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
        set16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
    }
    // Reads through unsigned char because a plain char of 0x80 or more may be negative and would
    // spill ones into the higher bytes.
    static uint32_t get32(const std::string& bytes, size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

private:
    struct Item {
        std::string name;
        std::string content;
        uint16_t method;
        uint16_t flags;
    };
    std::vector<Item> m_entries;
    std::string m_comment;
};

}  // namespace testing
}  // namespace engine
