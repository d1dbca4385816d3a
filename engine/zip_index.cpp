// The zip reader: end record search, central directory index, and checked stored/deflate reads.
#include "engine/zip_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <zlib.h>

#include "engine/little_endian.h"
#include "engine/log.h"

namespace engine {

namespace {

// Opens a zip archive from disk or from a buffer, indexes its entries by name and delivers their
// bytes with size and checksum checks. Both open calls clear the old state, wrap the input in a
// Source and pass it to openSource, which finds the end record, walks the central directory into
// local containers and moves them into the index once the whole walk has passed. A read looks the
// name up there, checks the local header against it and streams blocks to a sink; the vector
// overload is such a sink, appending to its output. Without a successful open, reads find no
// entry.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
// The end record's comment length is a 16-bit field, which bounds the backward search.
constexpr size_t kMaxCommentSize = 65535;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;


}  // namespace

// Defined here rather than in the header, so the header needs no system includes. Reads are const
// and take an absolute offset, so there is no cursor that one read could leave misplaced for the
// next.
class ZipIndex::Source {
public:
    // Virtual because ZipIndex destroys its source through a pointer to this base.
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly length bytes or fails.
    virtual bool readAt(uint64_t offset, void* buffer, size_t length) const = 0;
};

namespace {

// Owns the descriptor from construction on: destroying the source closes it, which covers both a
// failed openSource and a later clear().
class FileSource : public ZipIndex::Source {
public:
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    ~FileSource() override { ::close(m_fd); }
    uint64_t size() const override { return m_size; }
    bool readAt(uint64_t offset, void* buffer, size_t length) const override {
        // Testing offset first keeps m_size - offset from wrapping, and offset + length is never
        // formed, so it cannot overflow. With a size of 100 and an offset of 90, a length of 10
        // passes and 20 fails.
        if (offset > m_size || length > m_size - offset) return false;
        auto* out = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            // pread leaves the descriptor's own position alone and may return fewer bytes than
            // asked, hence the loop that advances all three variables together.
            const ssize_t got = ::pread(m_fd, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file now ends before the size recorded at open; failing here keeps
            // the loop from spinning forever.
            if (got <= 0) return false;
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int m_fd;
    // Size taken by fstat at open time; it is not refreshed if the file changes later.
    uint64_t m_size;
};

// Borrows the buffer without copying or freeing it.
class MemorySource : public ZipIndex::Source {
public:
    MemorySource(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t size() const override { return m_size; }
    bool readAt(uint64_t offset, void* buffer, size_t length) const override {
        if (offset > m_size || length > m_size - offset) return false;
        // An empty archive asks for a directory of zero bytes, where the destination vector's
        // data() may be null; memcpy must not be given a null pointer even for length 0.
        if (length > 0) std::memcpy(buffer, m_data + offset, length);
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_size;
};

}  // namespace

ZipIndex::ZipIndex() = default;
// Has to be defined where Source is a complete type, since destroying the unique_ptr member
// deletes it.
ZipIndex::~ZipIndex() = default;

// Runs at the start of both open calls, so a failed open leaves no entries from the previous
// archive. It also invalidates Entry pointers obtained earlier from find().
void ZipIndex::clear() {
    m_source.reset();
    m_sourceName.clear();
    m_centralDirectoryOffset = 0;
    m_entries.clear();
    m_names.clear();
}

// Returns false in every case so that callers can log and bail out in one statement. It prints
// m_sourceName, which openSource therefore sets before its first check.
bool ZipIndex::fail(const char* what) const {
    log("zip %s: %s", m_sourceName.c_str(), what);
    return false;
}

bool ZipIndex::openFile(const std::string& path) {
    clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log("zip %s: cannot open (%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat info;
    // A directory can be opened read-only too, and a pipe has neither a useful st_size nor support
    // for pread, so anything but a regular file is refused. No FileSource owns the descriptor yet,
    // so this branch closes it by hand.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        log("zip %s: not a regular file", path.c_str());
        return false;
    }
    return openSource(std::make_unique<FileSource>(fd, static_cast<uint64_t>(info.st_size)), path);
}

bool ZipIndex::openMemory(const unsigned char* data, size_t size) {
    clear();
    // A null buffer becomes an empty one, which openSource then rejects as too small.
    if (!data) size = 0;
    return openSource(std::make_unique<MemorySource>(data, size), "<memory>");
}

// Takes ownership of source. On any early return the parameter is destroyed and m_source stays
// null, so isOpen() reports false although m_sourceName is already set.
bool ZipIndex::openSource(std::unique_ptr<Source> source, const std::string& name) {
    m_sourceName = name;
    const uint64_t fileSize = source->size();
    if (fileSize < kEndRecordSize) return fail("too small to hold an end of central directory record");

    // Reads at most 22 + 65535 = 65557 bytes, the furthest back an end record can start; a shorter
    // file is read whole.
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize));
    const uint64_t tailStart = fileSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    if (!source->readAt(tailStart, tail.data(), tailSize)) return fail("cannot read the end of the file");

    // The record whose comment runs exactly to the end of the file; scanning backwards finds it
    // before any look-alike bytes earlier on.
    size_t recordAt = tailSize;
    // Starts at the last position where a full 22-byte record fits and counts down to 0, so the
    // fixed fields read at i stay inside the buffer. In a 122-byte tail the first candidate is
    // 100, which matches a record without a comment; a record with a 100-byte comment matches at
    // 0.
    for (size_t i = tailSize - kEndRecordSize + 1; i-- > 0;) {
        if (readLE32(&tail[i]) == kEndRecordSignature && i + kEndRecordSize + readLE16(&tail[i + 20]) == tailSize) {
            recordAt = i;
            break;
        }
    }
    if (recordAt == tailSize) return fail("no end of central directory record");

    const unsigned char* record = &tail[recordAt];
    const uint64_t recordOffset = tailStart + recordAt;
    const uint16_t diskNumber = readLE16(record + 4);
    const uint16_t directoryDisk = readLE16(record + 6);
    const uint16_t entriesOnDisk = readLE16(record + 8);
    const uint16_t totalEntries = readLE16(record + 10);
    const uint32_t directorySize = readLE32(record + 12);
    const uint32_t directoryOffset = readLE32(record + 16);

    // The zip64 locator sits directly before the end record. Looking for it catches zip64 archives
    // whose classic fields still hold ordinary values; the size test keeps the subtraction from
    // wrapping.
    if (recordOffset >= kZip64LocatorSize) {
        unsigned char locator[4];
        if (source->readAt(recordOffset - kZip64LocatorSize, locator, sizeof locator) &&
            readLE32(locator) == kZip64LocatorSignature) {
            return fail("zip64 archives are not supported");
        }
    }
    // Zip64 fills a classic field with ones to say that the real value is stored elsewhere, so
    // these values cannot be used as counts or offsets.
    if (totalEntries == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        return fail("zip64 archives are not supported");
    }
    if (diskNumber != 0 || directoryDisk != 0 || entriesOnDisk != totalEntries) {
        return fail("multi-disk archives are not supported");
    }
    // Bounds the directory by the record that follows it, which also limits the allocation below
    // to the size of the file. A gap between the directory and the record is accepted.
    if (directoryOffset > recordOffset || directorySize > recordOffset - directoryOffset) {
        return fail("central directory lies outside the file");
    }
    // Ten entries need at least 460 bytes, for example. An inflated count is thus refused before
    // any space is reserved for it.
    if (static_cast<uint64_t>(totalEntries) * kCentralHeaderSize > directorySize) {
        return fail("central directory too small for its entry count");
    }

    std::vector<unsigned char> directory(directorySize);
    if (!source->readAt(directoryOffset, directory.data(), directorySize)) {
        return fail("cannot read the central directory");
    }

    // Built in locals and moved into the members after the loop, so a bad entry halfway through
    // leaves the index empty rather than partly filled.
    std::unordered_map<std::string, Entry> entries;
    std::vector<std::string> names;
    entries.reserve(totalEntries);
    names.reserve(totalEntries);
    size_t pos = 0;
    for (unsigned i = 0; i < totalEntries; ++i) {
        // pos never exceeds directorySize, because recordLength is checked against the remainder
        // before it is added; the subtraction therefore cannot wrap.
        if (directorySize - pos < kCentralHeaderSize) return fail("central directory entry runs past its end");
        const unsigned char* header = directory.data() + pos;
        if (readLE32(header) != kCentralHeaderSignature) return fail("bad central directory entry signature");
        Entry entry;
        entry.flags = readLE16(header + 8);
        entry.method = readLE16(header + 10);
        entry.crc32 = readLE32(header + 16);
        entry.compressedSize = readLE32(header + 20);
        entry.uncompressedSize = readLE32(header + 24);
        const size_t nameLength = readLE16(header + 28);
        const size_t extraLength = readLE16(header + 30);
        const size_t commentLength = readLE16(header + 32);
        entry.localHeaderOffset = readLE32(header + 42);
        // Three 16-bit lengths plus 46 fit easily in size_t, so this sum cannot overflow.
        const size_t recordLength = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (recordLength > directorySize - pos) return fail("entry name or extra field runs past the central directory");
        if (nameLength == 0) return fail("entry without a name");
        // Local headers and their data precede the central directory.
        if (entry.localHeaderOffset > directoryOffset ||
            directoryOffset - entry.localHeaderOffset < kLocalHeaderSize) {
            return fail("local header offset outside the entry data");
        }
        std::string entryName(reinterpret_cast<const char*>(header + kCentralHeaderSize), nameLength);
        // emplace copies the name into the map and does nothing if the key exists, so entryName is
        // still intact for either branch and m_names lists each name once.
        if (entries.emplace(entryName, entry).second) {
            names.push_back(std::move(entryName));
        } else {
            log("zip %s: duplicate entry %s, keeping the first", m_sourceName.c_str(), entryName.c_str());
        }
        pos += recordLength;
    }

    m_source = std::move(source);
    m_centralDirectoryOffset = directoryOffset;
    m_entries = std::move(entries);
    m_names = std::move(names);
    return true;
}

// The pointer refers into m_entries and stays valid until the next open call or the destruction of
// the index.
const ZipIndex::Entry* ZipIndex::find(const std::string& name) const {
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

// Wraps the streaming overload with a sink that never aborts. An entry found here implies a
// non-null m_source, as openSource sets both together. The reservation is optional: when it is
// skipped the vector grows as blocks arrive. On failure the partial data is dropped and its memory
// released.
bool ZipIndex::read(const std::string& name, std::vector<unsigned char>& out) const {
    out.clear();
    const Entry* entry = find(name);
    // The recorded size is only trusted for reserving when the entry could really hold it.
    if (entry && entry->compressedSize <= m_source->size() &&
        entry->uncompressedSize <= uint64_t{entry->compressedSize} * kMaxDeflateRatio + kBlockSize) {
        out.reserve(entry->uncompressedSize);
    }
    const bool ok = read(name, [&out](const unsigned char* data, size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    if (!ok) {
        out.clear();
        out.shrink_to_fit();
    }
    return ok;
}

// Checks go from cheap to costly: the indexed fields first, then the local header, then the data
// itself. Size and CRC-32 are compared last, after the sink has received the blocks.
bool ZipIndex::read(const std::string& name, const BlockSink& sink) const {
    const char* source = m_sourceName.c_str();
    const Entry* entry = find(name);
    if (!entry || !m_source) {
        log("zip %s: no entry %s", source, name.c_str());
        return false;
    }
    auto failEntry = [&](const char* what) {
        log("zip %s: entry %s: %s", source, name.c_str(), what);
        return false;
    };
    if (entry->flags & kFlagEncrypted) return failEntry("encrypted entries are not supported");
    if (entry->method != kMethodStored && entry->method != kMethodDeflated) {
        return failEntry("unsupported compression method");
    }
    // As in the end record, all ones mean that the real size is held in a zip64 field.
    if (entry->compressedSize == 0xFFFFFFFFu || entry->uncompressedSize == 0xFFFFFFFFu) {
        return failEntry("zip64 sizes are not supported");
    }

    unsigned char local[kLocalHeaderSize];
    if (!m_source->readAt(entry->localHeaderOffset, local, sizeof local)) return failEntry("cannot read local header");
    if (readLE32(local) != kLocalHeaderSignature) return failEntry("bad local header signature");
    const size_t localNameLength = readLE16(local + 26);
    const size_t localExtraLength = readLE16(local + 28);
    if (localNameLength != name.size()) return failEntry("local header name does not match the central directory");
    // The data position depends on the local extra length, which may differ from the central one.
    // A header at 1000 with a 5-byte name and 4 extra bytes puts the data at 1039. Sizes and
    // checksum still come from the central directory.
    const uint64_t dataStart = uint64_t{entry->localHeaderOffset} + kLocalHeaderSize + localNameLength + localExtraLength;
    if (dataStart > m_centralDirectoryOffset || entry->compressedSize > m_centralDirectoryOffset - dataStart) {
        return failEntry("entry data runs past the end of the file data");
    }
    // The lengths were found equal above, so this buffer is no longer than the name the caller
    // asked for.
    std::string localName(localNameLength, '\0');
    if (!m_source->readAt(entry->localHeaderOffset + kLocalHeaderSize, &localName[0], localNameLength) ||
        localName != name) {
        return failEntry("local header name does not match the central directory");
    }

    std::vector<unsigned char> input(std::min<size_t>(entry->compressedSize, kBlockSize));
    std::vector<unsigned char> output(kBlockSize);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;

    if (entry->method == kMethodStored) {
        if (entry->compressedSize != entry->uncompressedSize) return failEntry("stored entry sizes differ");
        uint64_t offset = dataStart;
        uint64_t remaining = entry->compressedSize;
        // An empty entry skips the loop and the sink is never called; its CRC must then equal the
        // initial value.
        while (remaining > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, kBlockSize));
            if (!m_source->readAt(offset, output.data(), chunk)) return failEntry("cannot read entry data");
            crc = crc32(crc, output.data(), static_cast<uInt>(chunk));
            // An abort by the sink is returned without a log line, unlike the failures that go
            // through failEntry.
            if (!sink(output.data(), chunk)) return false;
            offset += chunk;
            remaining -= chunk;
        }
        produced = entry->compressedSize;
    } else {
        if (entry->uncompressedSize > uint64_t{entry->compressedSize} * kMaxDeflateRatio + kBlockSize) {
            return failEntry("recorded size is impossible for its compressed size");
        }
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        // Negative window bits: raw deflate, zip entries carry no zlib header.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return failEntry("cannot start inflate");
        uint64_t offset = dataStart;
        uint64_t remaining = entry->compressedSize;
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const char* error = nullptr;
        // Input is refilled when used up, while output is passed on when the block is full or the
        // stream ends. An entry of 150000 bytes thus reaches the sink as 65536, 65536 and 18928
        // bytes.
        for (;;) {
            if (stream.avail_in == 0 && remaining > 0) {
                const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, input.size()));
                if (!m_source->readAt(offset, input.data(), chunk)) {
                    error = "cannot read entry data";
                    break;
                }
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(chunk);
                offset += chunk;
                remaining -= chunk;
            }
            const int status = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR is left out on purpose of this list: it means no progress was possible
            // and is final only when no input remains, which the next test decides.
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) {
                error = "corrupt deflate data";
                break;
            }
            if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) {
                error = "deflate data ends early";
                break;
            }
            const size_t got = output.size() - stream.avail_out;
            if (stream.avail_out == 0 || status == Z_STREAM_END) {
                // Tested before the sink is called, so the sink never receives more than the
                // recorded size, however much the stream would inflate to.
                if (produced + got > entry->uncompressedSize) {
                    error = "inflates to more than the recorded size";
                    break;
                }
                crc = crc32(crc, output.data(), static_cast<uInt>(got));
                produced += got;
                // got is 0 when the stream end is reported just after a full block was flushed;
                // the sink is not called with an empty block.
                if (got > 0 && !sink(output.data(), got)) {
                    // This return bypasses the shared cleanup after the loop, so it must free
                    // zlib's state itself.
                    inflateEnd(&stream);
                    return false;
                }
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
            }
            if (status == Z_STREAM_END) break;
        }
        inflateEnd(&stream);
        if (error) return failEntry(error);
    }

    // The loop rejects excess output, so for deflated entries this catches a stream that ended
    // short of the recorded size.
    if (produced != entry->uncompressedSize) return failEntry("inflated size differs from the recorded size");
    // uLong may be 64 bits wide, while the recorded checksum has 32.
    if (static_cast<uint32_t>(crc) != entry->crc32) return failEntry("CRC-32 mismatch");
    return true;
}

}  // namespace engine
