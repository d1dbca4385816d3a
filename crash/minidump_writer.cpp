// MinidumpWriter: the minidump file of this process, written with raw system calls into buffers made in advance.
#include "minidump_writer.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
constexpr uint32_t kDumpRequested = 0xFFFFFFFF;
// CPU context records. AMD64 is the format's own; the ARM records follow what crash readers take for
// Linux on those processors:
//   ARM (368 bytes): context_flags u32, r0..r15 16 x u32, cpsr u32, fpscr u64, d0..d31 32 x u64,
//     8 x u32 extra.
//   ARM64 (796 bytes, packed): context_flags u64, x0..x28, fp, lr, sp, pc 33 x u64, cpsr u32, fpsr u32,
//     fpcr u32, v0..v31 32 x 16 bytes.
#if defined(__x86_64__)
constexpr uint16_t kArchitecture = 9;
constexpr size_t kContextSize = 1232;
constexpr uint32_t kContextFlags = 0x00100000;
// Control, integer, segments, floating point.
constexpr uint32_t kContextFullFlags = kContextFlags | 0xF;
// The ABI lets leaf functions use 128 bytes below the stack pointer.
constexpr uint64_t kRedZone = 128;
#elif defined(__aarch64__)
constexpr uint16_t kArchitecture = 12;
constexpr size_t kContextSize = 796;
constexpr uint32_t kContextFlags = 0x80000000;
// Control, integer, floating point.
constexpr uint32_t kContextFullFlags = kContextFlags | 0x7;
constexpr uint64_t kRedZone = 0;
#elif defined(__arm__)
constexpr uint16_t kArchitecture = 5;
constexpr size_t kContextSize = 368;
constexpr uint32_t kContextFlags = 0x40000000;
// Integer, floating point.
constexpr uint32_t kContextFullFlags = kContextFlags | 0x6;
constexpr uint64_t kRedZone = 0;
#else
constexpr uint16_t kArchitecture = 0xFFFF;
constexpr size_t kContextSize = 0;
constexpr uint32_t kContextFlags = 0;
constexpr uint32_t kContextFullFlags = 0;
constexpr uint64_t kRedZone = 0;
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
// Enough of each thread's stack for its innermost frames, and small enough to upload: 50 threads stay
// under 2 MB. The exception thread gets more.
constexpr uint64_t kStackCap = 32 << 10;
constexpr uint64_t kExceptionStackCap = 64 << 10;
// An overflowed thread's stack pointer lies in the guard below its stack, or a frame's size below that.
constexpr uint64_t kOverflowReach = 256 << 10;
// Code recorded on each side of the exception thread's instruction pointer.
constexpr uint64_t kCodeAroundPc = 256;
// The helper that stops the threads runs on its own stack, large enough for a sanitized build.
constexpr size_t kHelperStackSize = 512 << 10;
// How long the helper waits for permission to trace before giving up on the other threads.
constexpr long kHelperStartWaitMs = 2000;
// An ELF file with more program headers than this is still listed as a module, but without a build
// id.
constexpr size_t kMaxProgramHeaders = 64;
constexpr size_t kNoteCapacity = 4096;

// System calls made directly: no libc wrapper that a sanitizer or a lock could sit in.
long sysOpen(const char* path, int flags, int mode = 0) { return syscall(SYS_openat, AT_FDCWD, path, flags, mode); }
long sysRead(int fd, void* buffer, size_t size) { return syscall(SYS_read, fd, buffer, size); }
long sysPread(int fd, void* buffer, size_t size, off_t offset) {
#if defined(__arm__)
    // The 32-bit ARM call takes its 64-bit offset in an aligned register pair, which syscall() cannot
    // lay out; the C library's call does (and no sanitizer runs there).
    return pread(fd, buffer, size, offset);
#else
    return syscall(SYS_pread64, fd, buffer, size, offset);
#endif
}
long sysWrite(int fd, const void* buffer, size_t size) { return syscall(SYS_write, fd, buffer, size); }
void sysClose(int fd) { syscall(SYS_close, fd); }
long sysPtrace(long request, pid_t tid, void* address, void* data) {
    return syscall(SYS_ptrace, request, tid, address, data);
}
// Waits for a thread or a clone child, any kind; retries on EINTR.
long sysWait(pid_t pid, int* status) {
    for (;;) {
        const long got = syscall(SYS_wait4, pid, status, __WALL, nullptr);
        if (got >= 0 || errno != EINTR) return got;
    }
}
void sysSleepMs(long ms) {
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    syscall(SYS_nanosleep, &pause, nullptr);
}

// Reads a whole /proc file into buffer (truncated at capacity); returns the length.
size_t readWholeFile(const char* path, char* buffer, size_t capacity) {
    // A file that cannot be opened gives length 0, the same as an empty one, and the dump goes on
    // without that text.
    const int fd = static_cast<int>(sysOpen(path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return 0;
    size_t length = 0;
    // /proc files come in pieces, so a short read is normal; the loop stops at end of file, on an
    // error other than EINTR, or when the buffer is full. No terminator is added, so users need
    // the returned length.
    while (length < capacity) {
        const long got = sysRead(fd, buffer + length, capacity - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<size_t>(got);
    }
    sysClose(fd);
    return length;
}

// Moves at past the digits and leaves it on the first other character: "7f3a-" gives 0x7f3a with
// at on the "-". Without a single digit it returns false.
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

// The path points into the maps text and has no terminator, so it must be used with pathLength and
// goes stale when that text is read again.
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
    // The separator is consumed as part of the test, so the next field starts right after it.
    if (!parseHex(at, end, out.start) || at >= end || *at++ != '-') return false;
    if (!parseHex(at, end, out.end) || at >= end || *at++ != ' ') return false;
    // Four permission characters and one space, as in "r-xp ", are skipped together below, so they
    // must be there first.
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
    // The path is the rest of the line, so spaces inside it are kept. An anonymous mapping ends
    // before this point and gets length 0.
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
        // Text cut off at the buffer's capacity has no final line end; the remainder is then
        // handled as a line of its own.
        if (!lineEnd) lineEnd = end;
        MapLine parsed;
        if (parseMapLine(line, lineEnd, parsed)) visit(parsed);
        line = lineEnd + 1;
    }
}

// Number of UTF-16 units of the UTF-8 text (bad bytes count as one unit each).
size_t decodeUtf8(const char* text, size_t length, uint16_t* out) {
    // Called twice for a module name: with a null out to count units for the file layout, then
    // with a buffer to fill it. Both passes must count alike, and the result never exceeds one
    // unit per input byte.
    size_t units = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        uint32_t c = bytes[i];
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0) extra = 0;
        // A sequence that would run past the end is not followed: its first byte is taken alone,
        // so nothing beyond length is read.
        if (extra && i + extra >= length) extra = 0;
        if (extra) {
            // Drops the length marker of the first byte: 0x1F, 0x0F or 0x07 remains for one, two
            // or three extra bytes. For 0xC3 0xA9 that is 0x03, then (0x03 << 6) | 0x29 = 0xE9.
            c &= 0x3F >> extra;
            for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        i += extra + 1;
        // Values beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
        // give 0xD83D and whose lower ten bits give 0xDE00.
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
    // Counts bytes still waiting in the buffer too, so it is the place where the next byte will
    // land, not the current position of the descriptor.
    uint32_t offset() const { return static_cast<uint32_t>(m_offset); }
    // Offsets in the file are 32 bits wide, so a dump that grew past 4 GiB is treated as failed,
    // just like a write error.
    bool ok() const { return m_ok && m_offset <= 0xFFFFFFFFu; }

    void put(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (size > 0) {
            // Flushing happens when room is needed, so the last bytes stay buffered until someone
            // calls flush(). There is no destructor to do it.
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
    // Size comes before offset. With the type in front, this pair makes up the 12 bytes of a
    // directory entry.
    void location(uint32_t size, uint32_t rva) {
        u32(size);
        u32(rva);
    }
    // Copies memory of this process straight from where it lives; unreadable bytes become zeros.
    void memory(uint64_t address, size_t size) {
        // The write below bypasses the buffer, so bytes put earlier must reach the file first or
        // the order would be wrong.
        flush();
        size_t done = 0;
        while (m_ok && done < size) {
            // The kernel reads the source address, so an unmapped page ends in a short write or an
            // error instead of a new fault inside the crash handler.
            const long wrote = sysWrite(m_fd, reinterpret_cast<const void*>(address + done), size - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        m_offset += done;
        // The announced size must hold even when the copy stopped early: if 12288 of 32768 bytes
        // were written, 20480 zeros follow. If the file itself was the problem, flushing these
        // zeros sets m_ok to false.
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
        // The buffer is emptied even after a failure. Otherwise put() would find no room and loop
        // forever; this way later output is dropped, the offsets keep counting and ok() reports
        // the failure at the end.
        m_used = 0;
    }

private:
    int m_fd;
    // This array sits on the stack of write(), which in a crash is the alternate signal stack, so
    // its size counts against that stack.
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

// Where one thread's registers and stack went in the file.
struct ThreadState {
    uint64_t sp;
    uint64_t pc;
    uint32_t contextRva;
    uint64_t stackStart;
    uint64_t stackSize;
    uint32_t stackRva;
    bool attached;
    // A signal the thread was stopped with while being attached, given back when it is let go.
    int pendingSignal;
};

}  // namespace

// One loaded ELF file. The path points into Buffers::maps and lasts until the next write() refills
// it; a buildIdLength of 0 means that no build id was found.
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
    pid_t tids[kMaxThreads];
    ThreadState states[kMaxThreads];
    size_t threadCount = 0;
    Module modules[kMaxModules];
    size_t moduleCount = 0;
    unsigned char context[kContextSize ? kContextSize : 1];
    char directoryEntries[4096];
    ElfW(Phdr) programHeaders[kMaxProgramHeaders];
    unsigned char notes[kNoteCapacity];
    char filePath[4096];
    uint16_t nameUnits[4096];
    // The writing thread's own registers, when it is not the exception thread.
    ucontext_t writerContext;
    pid_t writerTid = 0;
    bool haveWriterContext = false;
    // The ptrace helper: its stack and what it is handed.
    alignas(16) unsigned char helperStack[kHelperStackSize];
    int helperFd = -1;
    const CrashContext* helperCrash = nullptr;
    std::atomic<int> helperGo{0};
    std::atomic<int> helperDone{0};
    bool helperOk = false;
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
    // On failure the module is left as it was, with the buildIdLength of 0 that collectModules
    // set, so the caller can ignore the result.
    if (module.pathLength >= sizeof(b.filePath)) return false;
    std::memcpy(b.filePath, module.path, module.pathLength);
    b.filePath[module.pathLength] = '\0';
    const int fd = static_cast<int>(sysOpen(b.filePath, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    bool found = false;
    ElfW(Ehdr) header;
    // The entry size check also turns away ELF files of the other word size, whose program headers
    // have a different layout. The count check keeps the table within programHeaders.
    if (sysPread(fd, &header, sizeof(header), 0) == static_cast<long>(sizeof(header)) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_phentsize == sizeof(ElfW(Phdr)) &&
        header.e_phnum <= kMaxProgramHeaders) {
        const size_t size = header.e_phnum * sizeof(ElfW(Phdr));
        if (sysPread(fd, b.programHeaders, size, static_cast<off_t>(header.e_phoff)) == static_cast<long>(size)) {
            for (size_t i = 0; i < header.e_phnum && !found; ++i) {
                const ElfW(Phdr)& ph = b.programHeaders[i];
                if (ph.p_type != PT_NOTE) continue;
                // A longer note segment is searched in its first 4096 bytes.
                const size_t noteSize = ph.p_filesz < kNoteCapacity ? ph.p_filesz : kNoteCapacity;
                const long got = sysPread(fd, b.notes, noteSize, static_cast<off_t>(ph.p_offset));
                if (got <= 0) continue;
                size_t at = 0;
                const size_t length = static_cast<size_t>(got);
                while (at + sizeof(ElfW(Nhdr)) <= length) {
                    ElfW(Nhdr) note;
                    std::memcpy(&note, b.notes + at, sizeof(note));
                    const size_t nameAt = at + sizeof(note);
                    // Name and descriptor are padded to four bytes. For a 4-byte name and a
                    // 20-byte id in a note at 0, the name is at 12, the descriptor at 16 and the
                    // next note at 36.
                    const size_t descAt = nameAt + ((note.n_namesz + 3u) & ~3u);
                    const size_t next = descAt + ((note.n_descsz + 3u) & ~3u);
                    // A note that ends beyond the bytes read stops the search in this segment, and
                    // the next note segment is tried.
                    if (next > length || next <= at) break;
                    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                        std::memcmp(b.notes + nameAt, "GNU", 4) == 0 && note.n_descsz > 0) {
                        // An id longer than 64 bytes is cut to its first 64, and the length stored
                        // is the shortened one, which write() uses for the record size.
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
    // The path comes from the maps text without a terminator, so it is copied to add one. Paths of
    // 4096 bytes or more are refused, which also limits the names write() has to convert.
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

// Folds the mappings of a file into one module. A mapping at offset 0 opens it and later ones with
// the same path extend it: 1000-2000 and then 2000-5000 of one library give 1000-5000. This relies
// on the kernel listing mappings by rising address.
void collectModules(MinidumpWriter::Buffers& b) {
    b.moduleCount = 0;
    MinidumpWriter::Module* current = nullptr;
    forEachMapLine(b.maps, b.mapsLength, [&](const MapLine& line) {
        // Anonymous memory and names such as "[stack]" are passed over without resetting current,
        // so a gap between two mappings of a library does not split it.
        if (line.pathLength == 0 || line.path[0] != '/') return;
        if (current && line.pathLength == current->pathLength &&
            std::memcmp(line.path, current->path, line.pathLength) == 0 && line.start >= current->end) {
            current->end = line.end;
            return;
        }
        // A new module needs a readable mapping of the file's beginning, because its start address
        // is taken as the module's base.
        if (line.offset != 0 || !line.readable || b.moduleCount == kMaxModules) return;
        // A mapped file that was deleted carries a suffix after its name in the maps text, so it
        // usually cannot be opened and is left out. Fonts and other data files fail on the magic.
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
        // The result is not needed: buildIdLength already tells write() whether to emit a record.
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
                if (b.threadCount < kMaxThreads) b.tids[b.threadCount++] = tid;
            }
        }
        sysClose(fd);
    }
    // The recorded thread goes first, and is there even when the folder could not be read.
    size_t at = 0;
    while (at < b.threadCount && b.tids[at] != crashing) ++at;
    if (at == b.threadCount) {
        if (b.threadCount == kMaxThreads) --b.threadCount;
        b.tids[b.threadCount++] = crashing;
    }
    b.tids[at] = b.tids[0];
    b.tids[0] = crashing;
}

[[maybe_unused]] void putLe16(unsigned char* at, uint16_t v) { std::memcpy(at, &v, 2); }
[[maybe_unused]] void putLe32(unsigned char* at, uint32_t v) { std::memcpy(at, &v, 4); }
[[maybe_unused]] void putLe64(unsigned char* at, uint64_t v) { std::memcpy(at, &v, 8); }

// A context record with only its processor set: a thread whose registers could not be had.
void emptyContext(unsigned char* out) {
    if (!kContextSize) return;
    std::memset(out, 0, kContextSize);
    putLe32(out + (kArchitecture == 9 ? 48 : 0), kContextFlags);
}

// The registers of one thread, as a signal frame (or getcontext) or ptrace gives them.
struct Registers {
    uint64_t sp = 0;
    uint64_t pc = 0;
};

#if defined(__x86_64__)
void putX86Registers(unsigned char* out, const uint64_t (&ordered)[17], uint16_t cs, uint16_t fs, uint16_t gs,
                     uint16_t ds, uint16_t es, uint16_t ss, uint32_t eflags, const void* fxsave) {
    std::memset(out, 0, kContextSize);
    putLe32(out + 48, kContextFullFlags);
    putLe16(out + 56, cs);
    putLe16(out + 58, ds);
    putLe16(out + 60, es);
    putLe16(out + 62, fs);
    putLe16(out + 64, gs);
    putLe16(out + 66, ss);
    putLe32(out + 68, eflags);
    for (int i = 0; i < 17; ++i) putLe64(out + 120 + 8 * i, ordered[i]);
    if (fxsave) {
        std::memcpy(out + 256, fxsave, 512);
        uint32_t mxcsr;
        std::memcpy(&mxcsr, static_cast<const unsigned char*>(fxsave) + 24, 4);
        putLe32(out + 52, mxcsr);
    }
}

Registers contextFromSignal(unsigned char* out, const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    const int order[17] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                           REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    uint64_t ordered[17];
    for (int i = 0; i < 17; ++i) ordered[i] = static_cast<uint64_t>(g[order[i]]);
    putX86Registers(out, ordered, static_cast<uint16_t>(csgsfs & 0xFFFF), static_cast<uint16_t>((csgsfs >> 32) & 0xFFFF),
                    static_cast<uint16_t>((csgsfs >> 16) & 0xFFFF), 0, 0, 0, static_cast<uint32_t>(g[REG_EFL]),
                    uc->uc_mcontext.fpregs);
    return {static_cast<uint64_t>(g[REG_RSP]), static_cast<uint64_t>(g[REG_RIP])};
}

bool contextFromTrace(unsigned char* out, pid_t tid, Registers& registers) {
    user_regs_struct r;
    iovec io = {&r, sizeof(r)};
    if (sysPtrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return false;
    user_fpregs_struct fp;
    iovec fpio = {&fp, sizeof(fp)};
    const bool haveFp = sysPtrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRFPREG), &fpio) == 0;
    const uint64_t ordered[17] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8,
                                  r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    putX86Registers(out, ordered, static_cast<uint16_t>(r.cs), static_cast<uint16_t>(r.fs), static_cast<uint16_t>(r.gs),
                    static_cast<uint16_t>(r.ds), static_cast<uint16_t>(r.es), static_cast<uint16_t>(r.ss),
                    static_cast<uint32_t>(r.eflags), haveFp ? &fp : nullptr);
    registers = {r.rsp, r.rip};
    return true;
}
#elif defined(__aarch64__)
void putArm64Registers(unsigned char* out, const uint64_t* x31, uint64_t sp, uint64_t pc, uint32_t pstate,
                       const void* vregs, uint32_t fpsr, uint32_t fpcr) {
    std::memset(out, 0, kContextSize);
    putLe64(out, vregs ? kContextFullFlags : (kContextFlags | 0x3));
    for (int i = 0; i < 31; ++i) putLe64(out + 8 + 8 * i, x31[i]);
    putLe64(out + 8 + 8 * 31, sp);
    putLe64(out + 8 + 8 * 32, pc);
    putLe32(out + 272, pstate);
    if (vregs) {
        putLe32(out + 276, fpsr);
        putLe32(out + 280, fpcr);
        std::memcpy(out + 284, vregs, 512);
    }
}

Registers contextFromSignal(unsigned char* out, const ucontext_t* uc) {
    const mcontext_t& m = uc->uc_mcontext;
    // The floating-point registers are one of the records in the reserved area.
    const fpsimd_context* fp = nullptr;
    for (size_t at = 0; at + sizeof(_aarch64_ctx) <= sizeof(m.__reserved);) {
        _aarch64_ctx head;
        std::memcpy(&head, m.__reserved + at, sizeof(head));
        if (head.magic == 0 || head.size == 0) break;
        if (head.magic == FPSIMD_MAGIC) {
            fp = reinterpret_cast<const fpsimd_context*>(m.__reserved + at);
            break;
        }
        at += head.size;
    }
    putArm64Registers(out, reinterpret_cast<const uint64_t*>(m.regs), m.sp, m.pc, static_cast<uint32_t>(m.pstate),
                      fp ? fp->vregs : nullptr, fp ? fp->fpsr : 0, fp ? fp->fpcr : 0);
    return {m.sp, m.pc};
}

bool contextFromTrace(unsigned char* out, pid_t tid, Registers& registers) {
    user_regs_struct r;
    iovec io = {&r, sizeof(r)};
    if (sysPtrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return false;
    user_fpsimd_struct fp;
    iovec fpio = {&fp, sizeof(fp)};
    const bool haveFp = sysPtrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRFPREG), &fpio) == 0;
    putArm64Registers(out, reinterpret_cast<const uint64_t*>(r.regs), r.sp, r.pc, static_cast<uint32_t>(r.pstate),
                      haveFp ? fp.vregs : nullptr, haveFp ? fp.fpsr : 0, haveFp ? fp.fpcr : 0);
    registers = {r.sp, r.pc};
    return true;
}
#elif defined(__arm__)
void putArmRegisters(unsigned char* out, const uint32_t (&r)[16], uint32_t cpsr) {
    std::memset(out, 0, kContextSize);
    putLe32(out, kContextFlags | 0x2);
    for (int i = 0; i < 16; ++i) putLe32(out + 4 + 4 * i, r[i]);
    putLe32(out + 68, cpsr);
}

Registers contextFromSignal(unsigned char* out, const ucontext_t* uc) {
    const mcontext_t& m = uc->uc_mcontext;
    const uint32_t r[16] = {static_cast<uint32_t>(m.arm_r0), static_cast<uint32_t>(m.arm_r1),
                            static_cast<uint32_t>(m.arm_r2), static_cast<uint32_t>(m.arm_r3),
                            static_cast<uint32_t>(m.arm_r4), static_cast<uint32_t>(m.arm_r5),
                            static_cast<uint32_t>(m.arm_r6), static_cast<uint32_t>(m.arm_r7),
                            static_cast<uint32_t>(m.arm_r8), static_cast<uint32_t>(m.arm_r9),
                            static_cast<uint32_t>(m.arm_r10), static_cast<uint32_t>(m.arm_fp),
                            static_cast<uint32_t>(m.arm_ip), static_cast<uint32_t>(m.arm_sp),
                            static_cast<uint32_t>(m.arm_lr), static_cast<uint32_t>(m.arm_pc)};
    putArmRegisters(out, r, static_cast<uint32_t>(m.arm_cpsr));
    return {r[13], r[15]};
}

bool contextFromTrace(unsigned char* out, pid_t tid, Registers& registers) {
    user_regs u;
    iovec io = {&u, sizeof(u)};
    if (sysPtrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return false;
    uint32_t r[16];
    for (int i = 0; i < 16; ++i) r[i] = static_cast<uint32_t>(u.uregs[i]);
    putArmRegisters(out, r, static_cast<uint32_t>(u.uregs[16]));
    registers = {r[13], r[15]};
    return true;
}
#else
Registers contextFromSignal(unsigned char*, const ucontext_t*) { return {}; }
bool contextFromTrace(unsigned char*, pid_t, Registers&) { return false; }
#endif

// The part of the stack to record for a thread whose stack pointer is sp: from just below sp up to cap
// bytes, across adjacent readable mappings (a JVM's guard zones split a thread's stack into several). A
// stack pointer that overflowed into the guard below the stack (or a frame below it) takes the bottom of
// the stack above.
bool findStack(const MinidumpWriter::Buffers& b, uint64_t sp, uint64_t cap, bool mayOverflow, uint64_t& start,
               uint64_t& size) {
    bool done = false;
    bool found = false;
    uint64_t end = 0;
    forEachMapLine(b.maps, b.mapsLength, [&](const MapLine& line) {
        if (done) return;
        if (found) {
            // Grow into the next mapping when it continues the stack.
            if (line.start != end || !line.readable) {
                done = true;
                return;
            }
            end = line.end - start < cap ? line.end : start + cap;
            if (end - start >= cap) done = true;
            return;
        }
        if (line.end <= sp) return;
        if (sp >= line.start) {
            if (!line.readable) {
                // The guard: the stack is the mapping above.
                if (!mayOverflow) done = true;
                return;
            }
            start = sp - kRedZone < line.start ? line.start : sp - kRedZone;
        } else if (!mayOverflow || line.start - sp > kOverflowReach) {
            done = true;
            return;
        } else if (!line.readable) {
            return;
        } else {
            start = line.start;
        }
        end = line.end - start < cap ? line.end : start + cap;
        found = true;
        if (end - start >= cap) done = true;
    });
    size = end - start;
    return found;
}

// The readable bytes of code around pc, within its mapping.
bool findCode(const MinidumpWriter::Buffers& b, uint64_t pc, uint64_t& start, uint64_t& size) {
    bool found = false;
    forEachMapLine(b.maps, b.mapsLength, [&](const MapLine& line) {
        if (found || pc < line.start || pc >= line.end || !line.readable) return;
        start = pc - kCodeAroundPc < line.start || pc < kCodeAroundPc ? line.start : pc - kCodeAroundPc;
        const uint64_t end = line.end - pc < kCodeAroundPc ? line.end : pc + kCodeAroundPc;
        size = end - start;
        found = true;
    });
    return found;
}

// Stops every listed thread but the writing and the exception thread (their registers are known, and they
// wait for the dump) with ptrace.
void attachThreads(MinidumpWriter::Buffers& b, pid_t exceptionTid) {
    for (size_t i = 0; i < b.threadCount; ++i) {
        ThreadState& state = b.states[i];
        const pid_t tid = b.tids[i];
        if (tid == exceptionTid || tid == b.writerTid) continue;
        if (sysPtrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
        if (sysPtrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
            sysPtrace(PTRACE_DETACH, tid, nullptr, nullptr);
            continue;
        }
        int status = 0;
        if (sysWait(tid, &status) != tid || !WIFSTOPPED(status)) continue;
        state.attached = true;
        // A signal-delivery stop (not the interrupt's event stop) holds a signal meant for the thread.
        const int sig = WSTOPSIG(status);
        if ((status >> 16) == 0 && sig != SIGTRAP && sig != SIGSTOP) state.pendingSignal = sig;
    }
}

void detachThreads(MinidumpWriter::Buffers& b) {
    for (size_t i = 0; i < b.threadCount; ++i) {
        ThreadState& state = b.states[i];
        if (!state.attached) continue;
        sysPtrace(PTRACE_DETACH, b.tids[i], nullptr, reinterpret_cast<void*>(static_cast<long>(state.pendingSignal)));
        state.attached = false;
    }
}

// Writes the whole dump into fd from offset 0. traced: this is the helper, which may stop the other threads.
bool writeDump(MinidumpWriter::Buffers& b, int fd, const CrashContext& crash, bool traced) {
    syscall(SYS_lseek, fd, 0, SEEK_SET);
    for (size_t i = 0; i < b.threadCount; ++i) b.states[i] = ThreadState{};
    if (traced) attachThreads(b, crash.tid);

    DirectoryEntry directory[kMaxStreams];
    size_t streams = 0;
    Output out(fd);
    out.zeros(kHeaderSize + kMaxStreams * 12);

    // Every thread's registers: the exception thread's from its signal frame (or the request), the writing
    // thread's from itself, the others' from ptrace.
    for (size_t i = 0; i < b.threadCount; ++i) {
        ThreadState& state = b.states[i];
        const pid_t tid = b.tids[i];
        Registers registers;
        bool have = false;
        if (tid == crash.tid && crash.context) {
            registers = contextFromSignal(b.context, crash.context);
            have = true;
        } else if (tid == b.writerTid && b.haveWriterContext) {
            registers = contextFromSignal(b.context, &b.writerContext);
            have = true;
        } else if (state.attached) {
            have = contextFromTrace(b.context, tid, registers);
        }
        if (!have) {
            emptyContext(b.context);
            registers = Registers{};
        }
        state.sp = registers.sp;
        state.pc = registers.pc;
        state.contextRva = out.offset();
        out.put(b.context, kContextSize);
    }
    // Their stacks, while they are stopped; the exception thread (first) gets the larger share.
    for (size_t i = 0; i < b.threadCount; ++i) {
        ThreadState& state = b.states[i];
        uint64_t start = 0;
        uint64_t size = 0;
        // Only the exception thread can have run off its stack; the others are stopped where they stand.
        const bool exceptionThread = i == 0;
        if (!state.sp ||
            !findStack(b, state.sp, exceptionThread ? kExceptionStackCap : kStackCap, exceptionThread, start, size)) {
            continue;
        }
        state.stackStart = start;
        state.stackSize = size;
        state.stackRva = out.offset();
        out.memory(start, size);
    }
    uint64_t codeStart = 0;
    uint64_t codeSize = 0;
    uint32_t codeRva = 0;
    if (b.threadCount > 0 && b.states[0].pc && findCode(b, b.states[0].pc, codeStart, codeSize)) {
        codeRva = out.offset();
        out.memory(codeStart, codeSize);
    }
    if (traced) detachThreads(b);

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

    if (crash.signal != 0 || crash.requested) {
        directory[streams++] = {kExceptionStream, kExceptionStreamSize, out.offset()};
        out.u32(static_cast<uint32_t>(crash.tid));
        out.u32(0);
        out.u32(crash.requested ? kDumpRequested : static_cast<uint32_t>(crash.signal));
        out.u32(crash.requested ? 0 : static_cast<uint32_t>(crash.code));
        out.u64(0);
        out.u64(crash.requested ? b.states[0].pc : crash.faultAddress);
        out.u32(0);
        out.u32(0);
        out.zeros(15 * 8);
        out.location(kContextSize, b.states[0].contextRva);
    }

    directory[streams++] = {kThreadListStream, static_cast<uint32_t>(4 + b.threadCount * kThreadRecordSize),
                            out.offset()};
    out.u32(static_cast<uint32_t>(b.threadCount));
    uint32_t memoryCount = codeSize ? 1 : 0;
    for (size_t i = 0; i < b.threadCount; ++i) {
        const ThreadState& state = b.states[i];
        out.u32(static_cast<uint32_t>(b.tids[i]));
        out.zeros(12 + 8);
        out.u64(state.stackStart);
        out.location(static_cast<uint32_t>(state.stackSize), state.stackSize ? state.stackRva : 0);
        out.location(kContextSize, state.contextRva);
        if (state.stackSize) ++memoryCount;
    }

    directory[streams++] = {kMemoryListStream, 4 + memoryCount * 16, out.offset()};
    out.u32(memoryCount);
    for (size_t i = 0; i < b.threadCount; ++i) {
        const ThreadState& state = b.states[i];
        if (!state.stackSize) continue;
        out.u64(state.stackStart);
        out.location(static_cast<uint32_t>(state.stackSize), state.stackRva);
    }
    if (codeSize) {
        out.u64(codeStart);
        out.location(static_cast<uint32_t>(codeSize), codeRva);
    }

    const uint32_t moduleListRva = out.offset();
    directory[streams++] = {kModuleListStream, static_cast<uint32_t>(4 + b.moduleCount * kModuleRecordSize),
                            moduleListRva};
    out.u32(static_cast<uint32_t>(b.moduleCount));
    // Names and CodeView records follow the records, in module order.
    uint64_t cursor = moduleListRva + 4 + b.moduleCount * kModuleRecordSize;
    for (size_t i = 0; i < b.moduleCount; ++i) {
        const MinidumpWriter::Module& module = b.modules[i];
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
        const MinidumpWriter::Module& module = b.modules[i];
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
    if (!out.ok() || syscall(SYS_lseek, fd, 0, SEEK_SET) != 0) return false;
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
    return head.ok();
}

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// The helper process: shares the writer's memory, files and folder, not its thread group, so it may
// ptrace the threads. A fault in it ends it alone (the writer then writes without it).
int helperMain(void* argument) {
    auto& b = *static_cast<MinidumpWriter::Buffers*>(argument);
    // The kernel's sigaction, all zeros: the default action (larger than any architecture's record).
    const unsigned long defaultAction[8] = {};
    for (int sig : kFaultSignals) syscall(SYS_rt_sigaction, sig, defaultAction, nullptr, 8);
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    for (long waited = 0; b.helperGo.load() == 0 && waited < kHelperStartWaitMs; ++waited) sysSleepMs(1);
    b.helperOk = writeDump(b, b.helperFd, *b.helperCrash, b.helperGo.load() == 1);
    b.helperDone.store(1);
    return 0;
}

// Runs the write in the helper; false when the helper could not start or did not finish.
bool writeThroughHelper(MinidumpWriter::Buffers& b, int fd, const CrashContext& crash, bool& ok) {
    b.helperFd = fd;
    b.helperCrash = &crash;
    b.helperGo.store(0);
    b.helperDone.store(0);
    b.helperOk = false;
    const long dumpable = syscall(SYS_prctl, PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (dumpable != 1) syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0);
    const int helper = clone(helperMain, b.helperStack + kHelperStackSize,
                             CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED, &b);
    bool finished = false;
    if (helper > 0) {
        // Without Yama the call fails and is not needed: the helper is ours.
        syscall(SYS_prctl, PR_SET_PTRACER, helper, 0, 0, 0);
        b.helperGo.store(1);
        int status = 0;
        sysWait(helper, &status);
        syscall(SYS_prctl, PR_SET_PTRACER, 0, 0, 0, 0);
        finished = b.helperDone.load() == 1;
        ok = b.helperOk;
    }
    if (dumpable == 0) syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0);
    return finished;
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

// Defined here because destroying m_buffers needs the complete Buffers type, which exists only in
// this file.
MinidumpWriter::~MinidumpWriter() = default;

bool MinidumpWriter::write(const char* path, const CrashContext& crash, ThreadCapture capture) {
    Buffers& b = *m_buffers;
    const int fd = static_cast<int>(sysOpen(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd < 0) return false;
    b.writerTid = static_cast<pid_t>(syscall(SYS_gettid));
    b.haveWriterContext = b.writerTid != crash.tid && getcontext(&b.writerContext) == 0;
    // What the helper cannot read for itself: its /proc/self is its own. The threads first, so that the
    // maps read after them hold the stack of every thread listed.
    collectThreads(b, crash.tid);
    b.mapsLength = readWholeFile("/proc/self/maps", b.maps, sizeof(b.maps));
    b.statusLength = readWholeFile("/proc/self/status", b.status, sizeof(b.status));
    collectModules(b);

    bool ok = false;
    const bool helped = capture == ThreadCapture::AllThreads && writeThroughHelper(b, fd, crash, ok);
    if (!helped) {
        // No helper (none allowed, or it died): the recorded threads' registers only.
        syscall(SYS_ftruncate, fd, 0);
        ok = writeDump(b, fd, crash, false);
    }
    sysClose(fd);
    if (!ok) syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    return ok;
}

// Builds strings and therefore allocates, which is why the crash handler asks for its path at
// install time. An empty result means that no random bytes could be had, and callers then write no
// dump.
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
        // Starts over with all 16 bytes, for instance on a kernel without getrandom; a partial
        // result from above is overwritten.
        got = readWholeFile("/dev/urandom", reinterpret_cast<char*>(bytes), sizeof(bytes));
        if (got < sizeof(bytes)) return std::string();
    }
    // A version 4 (random) UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
        name += kHex[bytes[i] >> 4];
        name += kHex[bytes[i] & 0xF];
    }
    return folder + "/" + name + ".dmp";
}

}  // namespace crash
