// The scramble mask and operation shared by the image loader's filter and the content tools.
#include "patcher/scramble.h"

#include <atomic>
#include <cctype>

#include "engine/file_utils.h"
#include "patcher/content_names.h"

// Chosen once for the content format; a build for other content passes -DCONTENT_SCRAMBLE_MASK=0x....
#ifndef CONTENT_SCRAMBLE_MASK
#define CONTENT_SCRAMBLE_MASK 0x9E3779B9u
#endif

namespace patcher {

namespace {

using engine::endsWith;

// Atomic: the texture loader thread unscrambles while the GL thread may set the mask.
std::atomic<uint32_t> g_mask{static_cast<uint32_t>(CONTENT_SCRAMBLE_MASK)};

bool hasVersionMark(const std::string& name) {
    for (std::string::size_type at = name.find(kRevSeparator); at != std::string::npos;
         at = name.find(kRevSeparator, at + 1)) {
        const std::string::size_type digit = at + std::char_traits<char>::length(kRevSeparator);
        if (digit < name.size() && name[digit] >= '0' && name[digit] <= '9') return true;
    }
    return false;
}

}  // namespace

uint32_t ScrambleMask() { return g_mask.load(std::memory_order_relaxed); }

void SetScrambleMask(uint32_t mask) { g_mask.store(mask, std::memory_order_relaxed); }

uint32_t DefaultScrambleMask() { return static_cast<uint32_t>(CONTENT_SCRAMBLE_MASK); }

bool IsScrambledContentName(const std::string& name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (endsWith(lower, ".pvr") || endsWith(lower, ".pvr.gz")) return true;
    const std::string::size_type dot = ExtensionPosition(lower);
    if (dot == std::string::npos) return false;
    const std::string extension = lower.substr(dot);
    return (extension == ".png" || extension == ".jpg") && hasVersionMark(lower);
}

void ScrambleBytes(unsigned char* bytes, size_t size, uint32_t mask) {
    const size_t words = (size < kScrambledPrefixBytes ? size : kScrambledPrefixBytes) / 4;
    // Byte by byte in little-endian order: the same result on any host, and no unaligned word access.
    for (size_t i = 0; i < words * 4; ++i) bytes[i] ^= static_cast<unsigned char>(mask >> (8 * (i % 4)));
}

void ScrambleBytes(std::vector<unsigned char>& bytes) { ScrambleBytes(bytes.data(), bytes.size(), ScrambleMask()); }

void UnscrambleContentFile(const std::string& path, std::vector<unsigned char>& bytes) {
    if (IsScrambledContentName(path)) ScrambleBytes(bytes);
}

}  // namespace patcher
