// MinidumpWriter: the minidump file of this process, written with raw system calls into buffers made in advance.
#include "minidump_writer.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace crash {

namespace {

// Fixed numbers of the minidump format.
constexpr uint32_t kSignature = 0x504D444D;
constexpr uint32_t kVersion = 0xA793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kLinuxStatusStream = 0x47670004;
constexpr uint32_t kLinuxMapsStream = 0x47670009;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kCodeViewElf = 0x4270454C;
#if defined(__x86_64__)
constexpr uint16_t kArchitecture = 9;
constexpr size_t kContextSize = 1232;
#elif defined(__i386__)
constexpr uint16_t kArchitecture = 0;
constexpr size_t kContextSize = 0;
#elif defined(__aarch64__)
constexpr uint16_t kArchitecture = 12;
constexpr size_t kContextSize = 0;
#elif defined(__arm__)
constexpr uint16_t kArchitecture = 5;
constexpr size_t kContextSize = 0;
#else
constexpr uint16_t kArchitecture = 0xFFFF;
constexpr size_t kContextSize = 0;
#endif

constexpr size_t kHeaderSize = 32;
constexpr size_t kMaxStreams = 8;
constexpr size_t kThreadRecordSize = 48;
constexpr size_t kModuleRecordSize = 108;
constexpr size_t kExceptionStreamSize = 168;
constexpr size_t kSystemInfoSize = 56;
// A JVM with a few hundred threads has a few thousand mappings of ~100 bytes each.
constexpr size_t kMapsCapacity = 1 << 20;
constexpr size_t kStatusCapacity = 16 << 10;
constexpr size_t kMaxThreads = 4096;
constexpr size_t kMaxModules = 2048;
constexpr size_t kMaxBuildId = 64;
// Enough of the crashing thread's stack for its innermost frames, and small enough to upload.
constexpr uint64_t kStackCap = 32 << 10;
// The x86-64 ABI lets leaf functions use 128 bytes below the stack pointer.
constexpr uint64_t kRedZone = 128;
constexpr size_t kMaxProgramHeaders = 64;
constexpr size_t kNoteCapacity = 4096;

// System calls made directly: no libc wrapper that a sanitizer or a lock could sit in.
long sysOpen(const char* path, int flags, int mode = 0) { return syscall(SYS_openat, AT_FDCWD, path, flags, mode); }
long sysRead(int fd, void* buffer, size_t size) { return syscall(SYS_read, fd, buffer, size); }
long sysPread(int fd, void* buffer, size_t size, off_t offset) {
    return syscall(SYS_pread64, fd, buffer, size, offset);
}
long sysWrite(int fd, const void* buffer, size_t size) { return syscall(SYS_write, fd, buffer, size); }
void sysClose(int fd) { syscall(SYS_close, fd); }

// Reads a whole /proc file into buffer (truncated at capacity); returns the length.
size_t readWholeFile(const char* path, char* buffer, size_t capacity) {
    const int fd = static_cast<int>(sysOpen(path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return 0;
    size_t length = 0;
    while (length < capacity) {
        const long got = sysRead(fd, buffer + length, capacity - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<size_t>(got);
    }
    sysClose(fd);
    return length;
}

bool parseHex(const char*& at, const char* end, uint64_t& value) {
    const char* start = at;
    value = 0;
    for (; at < end; ++at) {
        const char c = *at;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return at != start;
}

struct MapLine {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    bool readable = false;
    const char* path = nullptr;
    size_t pathLength = 0;
};

// Parses one "start-end perms offset dev inode path" line of /proc/self/maps.
bool parseMapLine(const char* line, const char* end, MapLine& out) {
    const char* at = line;
    if (!parseHex(at, end, out.start) || at >= end || *at++ != '-') return false;
    if (!parseHex(at, end, out.end) || at >= end || *at++ != ' ') return false;
    if (end - at < 5) return false;
    out.readable = at[0] == 'r';
    at += 5;
    if (!parseHex(at, end, out.offset)) return false;
    // Device and inode, then the path after the padding.
    for (int field = 0; field < 2; ++field) {
        while (at < end && *at == ' ') ++at;
        while (at < end && *at != ' ') ++at;
    }
    while (at < end && *at == ' ') ++at;
    out.path = at;
    out.pathLength = static_cast<size_t>(end - at);
    return true;
}

// Calls visit(MapLine) for each parsable line of the maps text.
template <typename Visit>
void forEachMapLine(const char* text, size_t length, Visit visit) {
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!lineEnd) lineEnd = end;
        MapLine parsed;
        if (parseMapLine(line, lineEnd, parsed)) visit(parsed);
        line = lineEnd + 1;
    }
}

// Number of UTF-16 units of the UTF-8 text (bad bytes count as one unit each).
size_t decodeUtf8(const char* text, size_t length, uint16_t* out) {
    size_t units = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        uint32_t c = bytes[i];
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0) extra = 0;
        if (extra && i + extra >= length) extra = 0;
        if (extra) {
            c &= 0x3F >> extra;
            for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            if (out) {
                out[units] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[units + 1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (out) out[units] = static_cast<uint16_t>(c);
            ++units;
        }
    }
    return units;
}

// Buffered sequential output that tracks the file offset (the next RVA).
class Output {
public:
    explicit Output(int fd) : m_fd(fd) {}
    uint32_t offset() const { return static_cast<uint32_t>(m_offset); }
    bool ok() const { return m_ok && m_offset <= 0xFFFFFFFFu; }

    void put(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (size > 0) {
            if (m_used == sizeof(m_buffer)) flush();
            const size_t room = sizeof(m_buffer) - m_used;
            const size_t chunk = size < room ? size : room;
            std::memcpy(m_buffer + m_used, bytes, chunk);
            m_used += chunk;
            m_offset += chunk;
            bytes += chunk;
            size -= chunk;
        }
    }
    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    void u64(uint64_t v) { put(&v, 8); }
    void zeros(size_t size) {
        static const unsigned char kZero[256] = {};
        while (size > 0) {
            const size_t chunk = size < sizeof(kZero) ? size : sizeof(kZero);
            put(kZero, chunk);
            size -= chunk;
        }
    }
    void location(uint32_t size, uint32_t rva) {
        u32(size);
        u32(rva);
    }
    // Copies memory of this process straight from where it lives; unreadable bytes become zeros.
    void memory(uint64_t address, size_t size) {
        flush();
        size_t done = 0;
        while (m_ok && done < size) {
            const long wrote = sysWrite(m_fd, reinterpret_cast<const void*>(address + done), size - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        m_offset += done;
        zeros(size - done);
    }
    void flush() {
        size_t done = 0;
        while (m_ok && done < m_used) {
            const long wrote = sysWrite(m_fd, m_buffer + done, m_used - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) m_ok = false;
            else done += static_cast<size_t>(wrote);
        }
        m_used = 0;
    }

private:
    int m_fd;
    unsigned char m_buffer[8192];
    size_t m_used = 0;
    uint64_t m_offset = 0;
    bool m_ok = true;
};

struct DirectoryEntry {
    uint32_t type;
    uint32_t size;
    uint32_t rva;
};

}  // namespace

struct MinidumpWriter::Module {
    uint64_t base;
    uint64_t end;
    const char* path;
    size_t pathLength;
    size_t nameUnits;
    size_t buildIdLength;
    unsigned char buildId[kMaxBuildId];
};

struct MinidumpWriter::Buffers {
    char maps[kMapsCapacity];
    size_t mapsLength = 0;
    char status[kStatusCapacity];
    size_t statusLength = 0;
    pid_t threads[kMaxThreads];
    size_t threadCount = 0;
    Module modules[kMaxModules];
    size_t moduleCount = 0;
    unsigned char context[kContextSize ? kContextSize : 1];
    unsigned char emptyContext[kContextSize ? kContextSize : 1];
    char directoryEntries[4096];
    ElfW(Phdr) programHeaders[kMaxProgramHeaders];
    unsigned char notes[kNoteCapacity];
    char filePath[4096];
    uint16_t nameUnits[4096];
    // Fixed facts read when the writer is made.
    char kernelRelease[sizeof(utsname::release)] = {};
    uint32_t kernelVersion[3] = {};
    uint8_t processorCount = 0;
    uint16_t processorLevel = 0;
    uint16_t processorRevision = 0;
    uint32_t cpuInformation[6] = {};
};

namespace {

// Reads the GNU build id note of the ELF file at path into module; false when it has none.
bool readBuildId(MinidumpWriter::Buffers& b, MinidumpWriter::Module& module) {
    if (module.pathLength >= sizeof(b.filePath)) return false;
    std::memcpy(b.filePath, module.path, module.pathLength);
    b.filePath[module.pathLength] = '\0';
    const int fd = static_cast<int>(sysOpen(b.filePath, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    bool found = false;
    ElfW(Ehdr) header;
    if (sysPread(fd, &header, sizeof(header), 0) == static_cast<long>(sizeof(header)) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_phentsize == sizeof(ElfW(Phdr)) &&
        header.e_phnum <= kMaxProgramHeaders) {
        const size_t size = header.e_phnum * sizeof(ElfW(Phdr));
        if (sysPread(fd, b.programHeaders, size, static_cast<off_t>(header.e_phoff)) == static_cast<long>(size)) {
            for (size_t i = 0; i < header.e_phnum && !found; ++i) {
                const ElfW(Phdr)& ph = b.programHeaders[i];
                if (ph.p_type != PT_NOTE) continue;
                const size_t noteSize = ph.p_filesz < kNoteCapacity ? ph.p_filesz : kNoteCapacity;
                const long got = sysPread(fd, b.notes, noteSize, static_cast<off_t>(ph.p_offset));
                if (got <= 0) continue;
                size_t at = 0;
                const size_t length = static_cast<size_t>(got);
                while (at + sizeof(ElfW(Nhdr)) <= length) {
                    ElfW(Nhdr) note;
                    std::memcpy(&note, b.notes + at, sizeof(note));
                    const size_t nameAt = at + sizeof(note);
                    const size_t descAt = nameAt + ((note.n_namesz + 3u) & ~3u);
                    const size_t next = descAt + ((note.n_descsz + 3u) & ~3u);
                    if (next > length || next <= at) break;
                    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                        std::memcmp(b.notes + nameAt, "GNU", 4) == 0 && note.n_descsz > 0) {
                        module.buildIdLength = note.n_descsz < kMaxBuildId ? note.n_descsz : kMaxBuildId;
                        std::memcpy(module.buildId, b.notes + descAt, module.buildIdLength);
                        found = true;
                        break;
                    }
                    at = next;
                }
            }
        }
    }
    sysClose(fd);
    return found;
}

// True when the file at path starts with the ELF magic.
bool isElfFile(MinidumpWriter::Buffers& b, const char* path, size_t length) {
    if (length >= sizeof(b.filePath)) return false;
    std::memcpy(b.filePath, path, length);
    b.filePath[length] = '\0';
    const int fd = static_cast<int>(sysOpen(b.filePath, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    char magic[SELFMAG];
    const bool elf = sysPread(fd, magic, SELFMAG, 0) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
    sysClose(fd);
    return elf;
}

void collectModules(MinidumpWriter::Buffers& b) {
    b.moduleCount = 0;
    MinidumpWriter::Module* current = nullptr;
    forEachMapLine(b.maps, b.mapsLength, [&](const MapLine& line) {
        if (line.pathLength == 0 || line.path[0] != '/') return;
        if (current && line.pathLength == current->pathLength &&
            std::memcmp(line.path, current->path, line.pathLength) == 0 && line.start >= current->end) {
            current->end = line.end;
            return;
        }
        if (line.offset != 0 || !line.readable || b.moduleCount == kMaxModules) return;
        if (!isElfFile(b, line.path, line.pathLength)) return;
        current = &b.modules[b.moduleCount++];
        current->base = line.start;
        current->end = line.end;
        current->path = line.path;
        current->pathLength = line.pathLength;
        current->buildIdLength = 0;
        current->nameUnits = 0;
    });
    for (size_t i = 0; i < b.moduleCount; ++i) {
        MinidumpWriter::Module& module = b.modules[i];
        readBuildId(b, module);
        module.nameUnits = decodeUtf8(module.path, module.pathLength, nullptr);
    }
}

void collectThreads(MinidumpWriter::Buffers& b, pid_t crashing) {
    b.threadCount = 0;
    const int fd = static_cast<int>(sysOpen("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd >= 0) {
        for (;;) {
            const long got = syscall(SYS_getdents64, fd, b.directoryEntries, sizeof(b.directoryEntries));
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(b.directoryEntries + at);
                at += entry->d_reclen;
                pid_t tid = 0;
                const char* name = entry->d_name;
                if (*name < '0' || *name > '9') continue;
                for (; *name >= '0' && *name <= '9'; ++name) tid = tid * 10 + (*name - '0');
                if (b.threadCount < kMaxThreads) b.threads[b.threadCount++] = tid;
            }
        }
        sysClose(fd);
    }
    // The recorded thread goes first, and is there even when the folder could not be read.
    size_t at = 0;
    while (at < b.threadCount && b.threads[at] != crashing) ++at;
    if (at == b.threadCount) {
        if (b.threadCount == kMaxThreads) --b.threadCount;
        b.threads[b.threadCount++] = crashing;
    }
    b.threads[at] = b.threads[0];
    b.threads[0] = crashing;
}

void putLe16(unsigned char* at, uint16_t v) { std::memcpy(at, &v, 2); }
void putLe32(unsigned char* at, uint32_t v) { std::memcpy(at, &v, 4); }
void putLe64(unsigned char* at, uint64_t v) { std::memcpy(at, &v, 8); }

// Fills the CPU context record from the signal's (or getcontext's) machine state.
uint64_t fillContext(unsigned char* out, const ucontext_t* uc) {
    uint64_t stackPointer = 0;
#if defined(__x86_64__)
    std::memset(out, 0, kContextSize);
    // AMD64, with the control, integer, segment and floating-point groups.
    putLe32(out + 48, 0x0010000F);
    if (!uc) {
        putLe32(out + 48, 0x00100000);
        return 0;
    }
    const greg_t* g = uc->uc_mcontext.gregs;
    const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    putLe16(out + 56, static_cast<uint16_t>(csgsfs & 0xFFFF));          // cs
    putLe16(out + 56 + 3 * 2, static_cast<uint16_t>((csgsfs >> 32) & 0xFFFF));  // fs
    putLe16(out + 56 + 4 * 2, static_cast<uint16_t>((csgsfs >> 16) & 0xFFFF));  // gs
    putLe32(out + 68, static_cast<uint32_t>(g[REG_EFL]));
    const int order[17] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                           REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (int i = 0; i < 17; ++i) putLe64(out + 120 + 8 * i, static_cast<uint64_t>(g[order[i]]));
    if (uc->uc_mcontext.fpregs) {
        putLe32(out + 52, uc->uc_mcontext.fpregs->mxcsr);
        std::memcpy(out + 256, uc->uc_mcontext.fpregs, 512);
    }
    stackPointer = static_cast<uint64_t>(g[REG_RSP]);
#else
    (void)out;
    (void)uc;
#endif
    return stackPointer;
}

}  // namespace

MinidumpWriter::MinidumpWriter() : m_buffers(std::make_unique<Buffers>()) {
    Buffers& b = *m_buffers;
    utsname name;
    if (uname(&name) == 0) {
        std::memcpy(b.kernelRelease, name.release, sizeof(b.kernelRelease));
        b.kernelRelease[sizeof(b.kernelRelease) - 1] = '\0';
        const char* at = b.kernelRelease;
        for (int part = 0; part < 3 && *at; ++part) {
            while (*at >= '0' && *at <= '9') b.kernelVersion[part] = b.kernelVersion[part] * 10 + (*at++ - '0');
            if (*at != '.') break;
            ++at;
        }
    }
    const long processors = sysconf(_SC_NPROCESSORS_CONF);
    b.processorCount = static_cast<uint8_t>(processors > 255 ? 255 : processors < 0 ? 0 : processors);
    std::memset(b.emptyContext, 0, sizeof(b.emptyContext));
#if defined(__x86_64__)
    putLe32(b.emptyContext + 48, 0x00100000);
#endif
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        b.cpuInformation[0] = ebx;
        b.cpuInformation[1] = edx;
        b.cpuInformation[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        b.cpuInformation[3] = eax;
        b.cpuInformation[4] = edx;
        unsigned family = (eax >> 8) & 0xF;
        unsigned model = (eax >> 4) & 0xF;
        if (family == 0xF) family += (eax >> 20) & 0xFF;
        if (family >= 6) model += ((eax >> 16) & 0xF) << 4;
        b.processorLevel = static_cast<uint16_t>(family);
        b.processorRevision = static_cast<uint16_t>((model << 8) | (eax & 0xF));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) b.cpuInformation[5] = edx;
#endif
}

MinidumpWriter::~MinidumpWriter() = default;

bool MinidumpWriter::write(const char* path, const CrashContext& crash) {
    Buffers& b = *m_buffers;
    const int fd = static_cast<int>(sysOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd < 0) return false;
    b.mapsLength = readWholeFile("/proc/self/maps", b.maps, sizeof(b.maps));
    b.statusLength = readWholeFile("/proc/self/status", b.status, sizeof(b.status));
    collectThreads(b, crash.tid);
    collectModules(b);

    DirectoryEntry directory[kMaxStreams];
    size_t streams = 0;
    Output out(fd);
    out.zeros(kHeaderSize + kMaxStreams * 12);

    // The recorded thread's registers and stack, referred to by the exception, thread and memory lists.
    const uint64_t stackPointer = fillContext(b.context, crash.context);
    const uint32_t contextRva = out.offset();
    out.put(b.context, kContextSize);
    const uint32_t emptyContextRva = out.offset();
    out.put(b.emptyContext, kContextSize);
    uint64_t stackStart = 0;
    uint64_t stackSize = 0;
    if (stackPointer) {
        forEachMapLine(b.maps, b.mapsLength, [&](const MapLine& line) {
            if (stackPointer < line.start || stackPointer >= line.end || !line.readable) return;
            stackStart = stackPointer - kRedZone < line.start ? line.start : stackPointer - kRedZone;
            stackSize = line.end - stackStart < kStackCap ? line.end - stackStart : kStackCap;
        });
    }
    const uint32_t stackRva = out.offset();
    if (stackSize) out.memory(stackStart, stackSize);

    const uint32_t kernelRva = out.offset();
    const size_t releaseLength = std::strlen(b.kernelRelease);
    out.u32(static_cast<uint32_t>(releaseLength * 2));
    for (size_t i = 0; i < releaseLength; ++i) out.u16(static_cast<unsigned char>(b.kernelRelease[i]));
    out.u16(0);

    directory[streams++] = {kSystemInfoStream, kSystemInfoSize, out.offset()};
    out.u16(kArchitecture);
    out.u16(b.processorLevel);
    out.u16(b.processorRevision);
    out.u8(b.processorCount);
    out.u8(1);  // a workstation
    out.u32(b.kernelVersion[0]);
    out.u32(b.kernelVersion[1]);
    out.u32(b.kernelVersion[2]);
    out.u32(kPlatformLinux);
    out.u32(kernelRva);
    out.u16(0);
    out.u16(0);
    for (uint32_t word : b.cpuInformation) out.u32(word);

    if (crash.signal != 0) {
        directory[streams++] = {kExceptionStream, kExceptionStreamSize, out.offset()};
        out.u32(static_cast<uint32_t>(crash.tid));
        out.u32(0);
        out.u32(static_cast<uint32_t>(crash.signal));
        out.u32(static_cast<uint32_t>(crash.code));
        out.u64(0);
        out.u64(crash.faultAddress);
        out.u32(0);
        out.u32(0);
        out.zeros(15 * 8);
        out.location(kContextSize, contextRva);
    }

    directory[streams++] = {kThreadListStream, static_cast<uint32_t>(4 + b.threadCount * kThreadRecordSize),
                            out.offset()};
    out.u32(static_cast<uint32_t>(b.threadCount));
    for (size_t i = 0; i < b.threadCount; ++i) {
        const bool recorded = i == 0;
        out.u32(static_cast<uint32_t>(b.threads[i]));
        out.zeros(12 + 8);
        out.u64(recorded ? stackStart : 0);
        out.location(recorded ? static_cast<uint32_t>(stackSize) : 0, recorded && stackSize ? stackRva : 0);
        out.location(kContextSize, recorded ? contextRva : emptyContextRva);
    }

    const uint32_t memoryCount = stackSize ? 1 : 0;
    directory[streams++] = {kMemoryListStream, 4 + memoryCount * 16, out.offset()};
    out.u32(memoryCount);
    if (memoryCount) {
        out.u64(stackStart);
        out.location(static_cast<uint32_t>(stackSize), stackRva);
    }

    const uint32_t moduleListRva = out.offset();
    directory[streams++] = {kModuleListStream, static_cast<uint32_t>(4 + b.moduleCount * kModuleRecordSize),
                            moduleListRva};
    out.u32(static_cast<uint32_t>(b.moduleCount));
    // Names and CodeView records follow the records, in module order.
    uint64_t cursor = moduleListRva + 4 + b.moduleCount * kModuleRecordSize;
    for (size_t i = 0; i < b.moduleCount; ++i) {
        const Module& module = b.modules[i];
        const uint64_t nameRva = cursor;
        cursor += 4 + module.nameUnits * 2 + 2;
        const uint32_t cvSize = module.buildIdLength ? static_cast<uint32_t>(4 + module.buildIdLength) : 0;
        const uint64_t cvRva = cvSize ? cursor : 0;
        cursor += cvSize;
        out.u64(module.base);
        out.u32(static_cast<uint32_t>(module.end - module.base));
        out.u32(0);
        out.u32(0);
        out.u32(static_cast<uint32_t>(nameRva));
        out.zeros(52);
        out.location(cvSize, static_cast<uint32_t>(cvRva));
        out.location(0, 0);
        out.u64(0);
        out.u64(0);
    }
    for (size_t i = 0; i < b.moduleCount; ++i) {
        const Module& module = b.modules[i];
        const size_t units = module.nameUnits < sizeof(b.nameUnits) / 2 ? module.nameUnits : 0;
        if (units == module.nameUnits) decodeUtf8(module.path, module.pathLength, b.nameUnits);
        out.u32(static_cast<uint32_t>(module.nameUnits * 2));
        if (units) out.put(b.nameUnits, units * 2);
        else out.zeros(module.nameUnits * 2);
        out.u16(0);
        if (module.buildIdLength) {
            out.u32(kCodeViewElf);
            out.put(module.buildId, module.buildIdLength);
        }
    }

    directory[streams++] = {kLinuxMapsStream, static_cast<uint32_t>(b.mapsLength), out.offset()};
    out.put(b.maps, b.mapsLength);
    directory[streams++] = {kLinuxStatusStream, static_cast<uint32_t>(b.statusLength), out.offset()};
    out.put(b.status, b.statusLength);
    out.flush();

    // The header and directory go last, once every stream's place is known.
    bool ok = out.ok() && syscall(SYS_lseek, fd, 0, SEEK_SET) == 0;
    if (ok) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        Output head(fd);
        head.u32(kSignature);
        head.u32(kVersion);
        head.u32(static_cast<uint32_t>(streams));
        head.u32(kHeaderSize);
        head.u32(0);
        head.u32(static_cast<uint32_t>(now.tv_sec));
        head.u64(0);
        for (size_t i = 0; i < streams; ++i) {
            head.u32(directory[i].type);
            head.location(directory[i].size, directory[i].rva);
        }
        head.flush();
        ok = head.ok();
    }
    sysClose(fd);
    if (!ok) syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    return ok;
}

std::string newDumpFilePath(const std::string& folder) {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        const long n = syscall(SYS_getrandom, bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof(bytes)) {
        got = readWholeFile("/dev/urandom", reinterpret_cast<char*>(bytes), sizeof(bytes));
        if (got < sizeof(bytes)) return std::string();
    }
    // A version 4 (random) UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
        name += kHex[bytes[i] >> 4];
        name += kHex[bytes[i] & 0xF];
    }
    return folder + "/" + name + ".dmp";
}

}  // namespace crash
