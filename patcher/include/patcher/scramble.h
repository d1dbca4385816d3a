// The scrambled header of image content files: which files are scrambled, the mask and the (self-inverse) operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace patcher {

// Only the start of a file is scrambled: at most this many bytes, as whole 32-bit words.
constexpr size_t kScrambledPrefixBytes = 200;

// The mask every scrambled word is combined with. Part of the content format: the patcher and the
// content tools read it here, and only here. The build setting CONTENT_SCRAMBLE_MASK chooses it;
// SetScrambleMask overrides it for the whole process (tools preparing content for another build).
uint32_t ScrambleMask();
void SetScrambleMask(uint32_t mask);
uint32_t DefaultScrambleMask();

// Whether a file is stored scrambled, by its name compared in lower case: every PVR texture (".pvr",
// and ".pvr.gz" whose inflated PVR bytes are scrambled), and every versioned PNG or JPEG ("__" followed
// by a digit somewhere in the name, last extension ".png" or ".jpg").
bool IsScrambledContentName(const std::string& name);

// Scrambles or unscrambles (the same operation): each whole little-endian 32-bit word among the first
// min(size, kScrambledPrefixBytes) bytes is XORed with the mask; a tail of fewer than 4 bytes is kept.
void ScrambleBytes(unsigned char* bytes, size_t size, uint32_t mask);
void ScrambleBytes(std::vector<unsigned char>& bytes);

// The engine's image file-data filter: unscrambles the bytes of a file whose name says it is scrambled.
void UnscrambleContentFile(const std::string& path, std::vector<unsigned char>& bytes);

}  // namespace patcher
