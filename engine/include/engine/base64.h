// Base64 text (the standard alphabet with '=' padding): encoding and strict decoding.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace engine {

// Padded base64 of the bytes, on one line.
std::string base64Encode(const unsigned char* data, size_t size);
std::string base64Encode(const std::string& bytes);

// Decodes base64 text; spaces, tabs and line breaks anywhere are skipped and the padding may be left
// out. False (out empty) for any other byte outside the alphabet, data after padding, or text cut
// inside a byte.
bool base64Decode(const std::string& text, std::string& out);
bool base64Decode(const std::string& text, std::vector<unsigned char>& out);

}  // namespace engine
