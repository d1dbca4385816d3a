// Adding tEXt chunks to PNG files without re-encoding them, and the sidecar files that list them: how part
// images get their layout and options.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tools {

using PngTextChunk = std::pair<std::string, std::string>;  // key, text

// Writes to out the PNG png with one tEXt chunk per entry of chunks (in that order) placed right after
// IHDR; every other byte is copied as it is, so the pixels and the existing chunks are unchanged. Read the
// chunks back with engine::Image::getTextChunks.
// Fails with a reason, leaving out untouched, when png is not a well-formed chunk sequence (signature,
// IHDR first, every chunk inside the data, IEND), when a key is not 1 to 79 printable Latin-1 bytes
// (32-126, 161-255), or when a text holds a NUL byte or does not fit in a chunk.
bool insertPngTextChunks(const std::vector<unsigned char>& png, const std::vector<PngTextChunk>& chunks,
                         std::vector<unsigned char>& out, std::string& error);

// Reads a chunk sidecar: a JSON object of key → text, keys in the order written. A text is a string, an
// array of strings (lines joined with "\n"), or a JSON object, stored as its compact JSON text (the
// form of "VESK_PartsMap"). Strings are stored as their UTF-8 bytes. Repeated keys, other value types and an empty
// object are errors; the keys and texts themselves are checked by insertPngTextChunks.
//   {"VESK_Atlas": ["1,0,0,30,20,300,400", "2,30,0,10,10,330,400"], "VESK_DesiredFormat": "RGBA4444"}
bool parsePngChunkSidecar(const std::string& json, std::vector<PngTextChunk>& chunks, std::string& error);

}  // namespace tools
