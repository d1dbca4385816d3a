// UTF-8 text: code points out of it and back, with U+FFFD for what is not valid.
#pragma once

#include <cstddef>
#include <string>

namespace engine {
namespace utf8 {
// Code points of UTF-8 text; each invalid, overlong or truncated sequence becomes one U+FFFD.
std::u32string decode(const std::string& text);
std::string encode(const std::u32string& text);
// Appends one code point; a surrogate or a value past U+10FFFF is appended as U+FFFD.
void append(std::string& out, char32_t c);
// The text with every invalid sequence replaced by U+FFFD (valid text comes back unchanged).
std::string sanitize(const std::string& text);
size_t charCount(const std::string& text);
}  // namespace utf8

}  // namespace engine
