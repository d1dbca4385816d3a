// What a triage reader needs from a minidump, checked with the tests' own reader: the header and streams,
// every thread with registers and stack, the exception, the modules, the system info, the memory list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "tests/crash/minidump_reader.h"

namespace crash::testing {

constexpr uint32_t kDumpRequestedCode = 0xFFFFFFFF;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint16_t kArchitectureArm = 5;
constexpr uint16_t kArchitectureArm64 = 12;
// How far below its stack an overflowed thread's stack pointer may be.
constexpr uint64_t kOverflowReach = 256 << 10;

#if defined(__x86_64__)
constexpr uint16_t kBuildArchitecture = kArchitectureAmd64;
#elif defined(__aarch64__)
constexpr uint16_t kBuildArchitecture = kArchitectureArm64;
#elif defined(__arm__)
constexpr uint16_t kBuildArchitecture = kArchitectureArm;
#else
constexpr uint16_t kBuildArchitecture = 0xFFFF;
#endif

struct DumpExpectation {
    uint32_t exceptionThread = 0;
    // The signal, or kDumpRequestedCode.
    uint32_t exceptionCode = 0;
    uint16_t architecture = kBuildArchitecture;
    // Threads that must be listed (besides the exception thread).
    std::set<uint32_t> threads;
    // Every listed thread has registers (false where no tracing is possible, e.g. under an emulator).
    bool everyThreadHasContext = true;
    // The exception thread's stack pointer may lie just below its recorded stack.
    bool stackOverflow = false;
    // A file name part of the module that holds the exception thread's instruction pointer; empty: any.
    std::string pcModule;
    // A module whose name holds this must be listed (the library under test); empty: none asked.
    std::string module;
};

inline uint32_t architectureFlag(uint16_t architecture) {
    switch (architecture) {
        case kArchitectureAmd64: return 0x00100000;
        case kArchitectureArm: return 0x40000000;
        case kArchitectureArm64: return 0x80000000;
        default: return 0;
    }
}

inline uint32_t contextSize(uint16_t architecture) {
    switch (architecture) {
        case kArchitectureAmd64: return 1232;
        case kArchitectureArm: return 368;
        case kArchitectureArm64: return 796;
        default: return 0;
    }
}

inline const DumpModule* moduleHolding(const Minidump& dump, uint64_t address) {
    for (const DumpModule& module : dump.modules)
        if (module.base <= address && address < module.base + module.size) return &module;
    return nullptr;
}

inline bool inMemoryList(const Minidump& dump, uint64_t address) {
    for (const DumpMemory& range : dump.memory)
        if (range.start <= address && address < range.start + range.bytes.size()) return true;
    return false;
}

// Adds a failure for each thing a triage reader would miss.
inline void expectTriageGrade(const Minidump& dump, const DumpExpectation& expected) {
    ASSERT_EQ(dump.error, "");
    EXPECT_EQ(dump.version & 0xFFFF, 0xA793u);
    for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 0x47670004u, 0x47670009u}) EXPECT_TRUE(dump.hasStream(type)) << type;

    EXPECT_EQ(dump.architecture, expected.architecture);
    EXPECT_EQ(dump.platform, 0x8201u);
    EXPECT_GT(dump.processorCount, 0u);
    EXPECT_FALSE(dump.kernel.empty());

    const uint32_t flag = architectureFlag(expected.architecture);
    ASSERT_TRUE(dump.exception.has_value());
    EXPECT_EQ(dump.exception->threadId, expected.exceptionThread);
    EXPECT_EQ(dump.exception->code, expected.exceptionCode);
    EXPECT_EQ(dump.exception->context.size, contextSize(expected.architecture));

    ASSERT_FALSE(dump.threads.empty());
    EXPECT_EQ(dump.threads[0].id, expected.exceptionThread) << "the exception thread comes first";
    std::set<uint32_t> listed;
    for (const DumpThread& thread : dump.threads) listed.insert(thread.id);
    EXPECT_EQ(listed.size(), dump.threads.size()) << "no thread twice";
    for (uint32_t tid : expected.threads) EXPECT_EQ(listed.count(tid), 1u) << "thread " << tid << " is listed";

    const DumpContext& exceptionContext = dump.exception->context;
    EXPECT_EQ(exceptionContext.sp, dump.threads[0].context.sp) << "the exception carries its thread's context";
    EXPECT_EQ(exceptionContext.pc, dump.threads[0].context.pc);
    EXPECT_TRUE(inMemoryList(dump, exceptionContext.pc)) << "the code around the instruction pointer";
    const DumpModule* pcModule = moduleHolding(dump, exceptionContext.pc);
    ASSERT_NE(pcModule, nullptr) << std::hex << exceptionContext.pc;
    if (!expected.pcModule.empty()) {
        EXPECT_NE(pcModule->name.find(expected.pcModule), std::string::npos) << pcModule->name;
    }

    size_t withContext = 0;
    for (size_t i = 0; i < dump.threads.size(); ++i) {
        const DumpThread& thread = dump.threads[i];
        SCOPED_TRACE("thread " + std::to_string(thread.id));
        EXPECT_EQ(thread.context.size, contextSize(expected.architecture));
        EXPECT_EQ(thread.context.flags & flag, flag) << std::hex << thread.context.flags;
        if (!(thread.context.flags & 0x2) && i != 0) {
            EXPECT_FALSE(expected.everyThreadHasContext) << "no registers";
            continue;
        }
        ++withContext;
        EXPECT_TRUE(thread.context.flags & 0x2) << "the integer registers";
        EXPECT_NE(thread.context.pc, 0u);
        EXPECT_NE(thread.context.sp, 0u);
        ASSERT_FALSE(thread.stack.empty()) << "its stack";
        const uint64_t sp = thread.context.sp;
        const uint64_t end = thread.stackStart + thread.stack.size();
        if (i == 0 && expected.stackOverflow && sp < thread.stackStart) {
            EXPECT_LE(thread.stackStart - sp, kOverflowReach) << "the stack just above the overflowed pointer";
        } else {
            EXPECT_LE(thread.stackStart, sp);
            EXPECT_LT(sp, end);
        }
        bool stackInList = false;
        for (const DumpMemory& range : dump.memory)
            stackInList |= range.start == thread.stackStart && range.bytes == thread.stack;
        EXPECT_TRUE(stackInList) << "the memory list carries the stack";
    }
    if (expected.everyThreadHasContext) {
        EXPECT_EQ(withContext, dump.threads.size());
    }

    bool libc = false;
    for (const DumpModule& module : dump.modules) {
        EXPECT_FALSE(module.name.empty());
        const size_t slash = module.name.rfind('/');
        const std::string file = module.name.substr(slash == std::string::npos ? 0 : slash + 1);
        if (file.rfind("libc.so", 0) == 0 || file.rfind("libc-", 0) == 0) {
            libc = true;
            EXPECT_EQ(module.cvSignature, 0x4270454Cu);
            EXPECT_GE(module.buildId.size(), 16u) << "the GNU build id";
        }
    }
    // A static executable (the cross-built writer tests) has no C library of its own.
    if (expected.architecture == kBuildArchitecture) {
        EXPECT_TRUE(libc) << "the C library is listed";
    }
    if (!expected.module.empty()) {
        bool found = false;
        for (const DumpModule& module : dump.modules) found |= module.name.find(expected.module) != std::string::npos;
        EXPECT_TRUE(found) << expected.module << " is listed";
    }
}

}  // namespace crash::testing
