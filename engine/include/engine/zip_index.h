// ZipIndex: a checked reader of zip packages that indexes entries by name for direct reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class ZipIndex {
public:
    // What the central directory says about one entry.
    struct Entry {
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc32 = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint32_t localHeaderOffset = 0;
    };

    // Receives inflated bytes in blocks; returning false aborts the read.
    using BlockSink = std::function<bool(const unsigned char* data, size_t size)>;

    // Output blocks handed to a sink are at most this big.
    static constexpr size_t kBlockSize = 65536;
    // Deflate cannot expand data by more than about 1032:1; a larger claimed size is damage, and
    // refusing it keeps a forged size from making us allocate gigabytes.
    static constexpr uint64_t kMaxDeflateRatio = 1032;

    ZipIndex();
    ~ZipIndex();
    ZipIndex(const ZipIndex&) = delete;
    ZipIndex& operator=(const ZipIndex&) = delete;

    // Reads the central directory of the file at path. Returns false (and logs why) on any damage;
    // the index is then empty.
    bool openFile(const std::string& path);
    // Same over a buffer the caller keeps alive for the lifetime of the index.
    bool openMemory(const unsigned char* data, size_t size);

    bool isOpen() const { return m_source != nullptr; }
    const std::string& sourceName() const { return m_sourceName; }

    bool contains(const std::string& name) const { return find(name) != nullptr; }
    const Entry* find(const std::string& name) const;
    // Entry names in central directory order.
    const std::vector<std::string>& names() const { return m_names; }

    // Inflates one entry whole. The size and CRC-32 must match the central directory.
    bool read(const std::string& name, std::vector<unsigned char>& out) const;
    // Inflates one entry block by block (blocks of at most kBlockSize bytes). On a false return the sink
    // may already have received data that must be discarded.
    bool read(const std::string& name, const BlockSink& sink) const;

    // Byte source behind the index: a file on disk or a buffer.
    class Source;

private:
    bool openSource(std::unique_ptr<Source> source, const std::string& name);
    void clear();
    bool fail(const char* what) const;

    std::unique_ptr<Source> m_source;
    std::string m_sourceName;
    uint64_t m_centralDirectoryOffset = 0;
    std::unordered_map<std::string, Entry> m_entries;
    std::vector<std::string> m_names;
};

}  // namespace engine
