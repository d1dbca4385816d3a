// A small minidump reader for the tests: the header, the directory and the streams the writer produces.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace crash::testing {

// Turns the bytes of a minidump into plain structs that tests can compare. readMinidump checks the
// signature, reads the stream directory, then decodes the known stream types into a Minidump.
// Streams refer to their data by RVA, an offset from the start of the file. Reads go through
// bounds-checked helpers that clear a shared flag when they would leave the file, and read() turns
// that flag into an error text. The results are copies, so they do not depend on the input once
// parsing is done.
struct DumpStream {
    uint32_t type = 0;
    uint32_t size = 0;
    uint32_t rva = 0;
};

// The registers the tests look at, from a context record: AMD64 (1232 bytes, the format sheet's layout),
// ARM (368 bytes: flags u32, r0..r15 u32, cpsr, VFP) or ARM64 (796 bytes: flags u64, x0..x28, fp, lr,
// sp, pc u64, cpsr, FP/SIMD). The record's size tells which.
struct DumpContext {
    uint32_t size = 0;
    uint32_t flags = 0;
    uint64_t sp = 0;
    uint64_t pc = 0;
};

// stackStart is the address the stack had in the dumped process, and stack holds the bytes from
// there upwards.
struct DumpThread {
    uint32_t id = 0;
    uint64_t stackStart = 0;
    std::vector<uint8_t> stack;
    DumpContext context;
};

// buildId is the module's CodeView record without its 4-byte signature. It stays empty, and the
// signature 0, when the record is shorter than 4 bytes.
struct DumpModule {
    uint64_t base = 0;
    uint32_t size = 0;
    std::string name;
    uint32_t cvSignature = 0;
    std::vector<uint8_t> buildId;
};

struct DumpException {
    uint32_t threadId = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    uint64_t address = 0;
    DumpContext context;
};

struct DumpMemory {
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
};

struct Minidump {
    std::string error;  // empty when the whole file parsed
    uint32_t version = 0;
    std::vector<DumpStream> streams;
    uint16_t architecture = 0xFFFF;
    uint8_t processorCount = 0;
    uint32_t platform = 0;
    std::string kernel;
    std::optional<DumpException> exception;
    std::vector<DumpThread> threads;
    std::vector<DumpModule> modules;
    std::vector<DumpMemory> memory;
    std::string maps;
    std::string status;

    // Looks at the directory, so it also finds types that read() does not decode.
    bool hasStream(uint32_t type) const {
        for (const DumpStream& s : streams)
            if (s.type == type) return true;
        return false;
    }
};

class MinidumpReader {
public:
    explicit MinidumpReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    Minidump read() {
        Minidump dump;
        if (u32(0) != 0x504D444D) return fail(dump, "bad signature");
        dump.version = u32(4);
        const uint32_t count = u32(8);
        const uint32_t directory = u32(12);
        if (!m_ok) return fail(dump, "short header");
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = directory + i * 12;
            DumpStream s{u32(at), u32(at + 4), u32(at + 8)};
            if (!m_ok || !has(s.rva, s.size)) return fail(dump, "directory entry out of the file");
            dump.streams.push_back(s);
        }
        for (const DumpStream& s : dump.streams) {
            switch (s.type) {
                case 7: {
                    dump.architecture = u16(s.rva);
                    dump.processorCount = value<uint8_t>(s.rva + 6);
                    dump.platform = u32(s.rva + 20);
                    dump.kernel = string(u32(s.rva + 24));
                    break;
                }
                case 6: {
                    DumpException e;
                    e.threadId = u32(s.rva);
                    e.code = u32(s.rva + 8);
                    e.flags = u32(s.rva + 12);
                    e.address = u64(s.rva + 24);
                    e.context = context(u32(s.rva + 160), u32(s.rva + 164));
                    dump.exception = e;
                    break;
                }
                case 3: {
                    const uint32_t n = u32(s.rva);
                    for (uint32_t i = 0; i < n && m_ok; ++i) {
                        const uint32_t at = s.rva + 4 + i * 48;
                        DumpThread t;
                        t.id = u32(at);
                        t.stackStart = u64(at + 24);
                        t.stack = bytes(u32(at + 36), u32(at + 32));
                        t.context = context(u32(at + 40), u32(at + 44));
                        dump.threads.push_back(t);
                    }
                    break;
                }
                case 4: {
                    const uint32_t n = u32(s.rva);
                    for (uint32_t i = 0; i < n && m_ok; ++i) {
                        const uint32_t at = s.rva + 4 + i * 108;
                        DumpModule m;
                        m.base = u64(at);
                        m.size = u32(at + 8);
                        m.name = string(u32(at + 20));
                        const uint32_t cvSize = u32(at + 76);
                        const uint32_t cvRva = u32(at + 80);
                        if (cvSize >= 4) {
                            m.cvSignature = u32(cvRva);
                            m.buildId = bytes(cvRva + 4, cvSize - 4);
                        }
                        dump.modules.push_back(m);
                    }
                    break;
                }
                case 5: {
                    const uint32_t n = u32(s.rva);
                    for (uint32_t i = 0; i < n && m_ok; ++i) {
                        const uint32_t at = s.rva + 4 + i * 16;
                        DumpMemory m;
                        m.start = u64(at);
                        m.bytes = bytes(u32(at + 12), u32(at + 8));
                        dump.memory.push_back(m);
                    }
                    break;
                }
                case 0x47670009: {
                    const std::vector<uint8_t> raw = bytes(s.rva, s.size);
                    dump.maps.assign(raw.begin(), raw.end());
                    break;
                }
                case 0x47670004: {
                    const std::vector<uint8_t> raw = bytes(s.rva, s.size);
                    dump.status.assign(raw.begin(), raw.end());
                    break;
                }
                default:
                    break;
            }
            if (!m_ok) return fail(dump, "stream " + std::to_string(s.type) + " reaches out of the file");
        }
        return dump;
    }

private:
    // The sum is made in 64 bits, so a 32-bit offset and size cannot wrap: 0xFFFFFFF0 + 0x20 gives
    // 0x100000010.
    bool has(uint64_t at, uint64_t size) const { return at + size <= m_bytes.size(); }

    template <typename T>
    T value(uint64_t at) {
        // A failed read returns 0 as well as clearing m_ok, so a count that lies past the end
        // makes its loop run zero times.
        T v{};
        if (!has(at, sizeof(T))) {
            m_ok = false;
            return v;
        }
        // Copied because offsets in the dump need not be aligned for T. The byte order is kept, so
        // the host must be little-endian like the dump.
        std::memcpy(&v, m_bytes.data() + at, sizeof(T));
        return v;
    }
    uint16_t u16(uint64_t at) { return value<uint16_t>(at); }
    uint32_t u32(uint64_t at) { return value<uint32_t>(at); }
    uint64_t u64(uint64_t at) { return value<uint64_t>(at); }

    std::vector<uint8_t> bytes(uint64_t at, uint64_t size) {
        if (!has(at, size)) {
            m_ok = false;
            return {};
        }
        const auto first = m_bytes.begin() + static_cast<long>(at);
        return std::vector<uint8_t>(first, first + static_cast<long>(size));
    }

    // A length-prefixed UTF-16 string, kept to its ASCII part (the tests compare paths).
    std::string string(uint32_t rva) {
        const uint32_t length = u32(rva);
        std::string out;
        // length counts bytes, not characters, and leaves out the terminator, hence the + 2. For
        // the text ab it is 4: the units are at +4 and +6 and the closing zero at +8.
        if (length % 2 != 0 || !has(rva + 4, uint64_t(length) + 2)) {
            m_ok = false;
            return out;
        }
        for (uint32_t i = 0; i < length; i += 2) {
            const uint16_t unit = u16(rva + 4 + i);
            out += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        if (u16(rva + 4 + length) != 0) m_ok = false;
        return out;
    }

    DumpContext context(uint32_t size, uint32_t rva) {
        DumpContext c;
        c.size = size;
        if (size == 0) return c;
        if (!has(rva, size)) {
            m_ok = false;
            return c;
        }
        switch (size) {
            case 1232:
                c.flags = u32(rva + 48);
                c.sp = u64(rva + 120 + 4 * 8);
                c.pc = u64(rva + 120 + 16 * 8);
                break;
            case 368:
                c.flags = u32(rva);
                c.sp = u32(rva + 4 + 13 * 4);
                c.pc = u32(rva + 4 + 15 * 4);
                break;
            case 796:
                c.flags = static_cast<uint32_t>(u64(rva));
                c.sp = u64(rva + 8 + 31 * 8);
                c.pc = u64(rva + 8 + 32 * 8);
                break;
            default:
                m_ok = false;
        }
        return c;
    }

    static Minidump fail(Minidump& dump, const std::string& why) {
        // Keeps what was parsed before the failure, so error is the sign that the result is
        // incomplete.
        dump.error = why;
        return dump;
    }

    // Held by reference, so the vector must outlive the reader. readMinidump meets this, as its
    // reader is gone by the time it returns.
    const std::vector<uint8_t>& m_bytes;
    bool m_ok = true;
};

inline Minidump readMinidump(const std::vector<uint8_t>& bytes) { return MinidumpReader(bytes).read(); }

}  // namespace crash::testing
