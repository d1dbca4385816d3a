// tEXt chunk insertion (a walk over the PNG chunk sequence and a splice after IHDR, CRCs by zlib) and the
// JSON sidecars that list chunks.
#include "png_text_chunks.h"

#include <cstdint>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>  // crc32

#include "json_text.h"

namespace tools {

namespace {

// Splices text chunks into a PNG at byte level and reads the sidecars that describe them. A
// sidecar is turned into key and text pairs, and these are checked only when they are inserted.
// Insertion first walks the whole chunk sequence, then checks every pair, and only then builds the
// new file, so the splice can rely on a fixed IHDR position and on lengths that fit. Both entry
// points build their result aside and swap it in at the end, which leaves the caller's vector
// unchanged on failure.
const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Length, type and CRC around each chunk's data.
constexpr size_t kChunkOverhead = 12;
// The PNG standard fixes this: four bytes each for width and height, then five single-byte fields.
constexpr size_t kIhdrDataLength = 13;
// PNG chunk lengths are at most 2^31 - 1.
constexpr uint32_t kMaxChunkLength = 0x7fffffffu;
// The PNG limit for a text keyword; badKey's message repeats the number.
constexpr size_t kMaxKeyLength = 79;

// PNG stores numbers with the high byte first: 00 00 00 0D is 13. Each byte is widened before its
// shift, because a promoted int would overflow for a top byte of 0x80 or more.
uint32_t readBE32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The counterpart of readBE32: 13 is appended as 00 00 00 0D.
void putBE32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// Checks the chunk sequence from the signature to IEND; error names the first fault.
bool checkChunkSequence(const std::vector<unsigned char>& png, std::string& error) {
    // The size test comes first so that memcmp never reads past a short or empty input.
    if (png.size() < sizeof kSignature || std::memcmp(png.data(), kSignature, sizeof kSignature) != 0) {
        error = "not a PNG file (no PNG signature)";
        return false;
    }
    size_t offset = sizeof kSignature;
    bool first = true;
    while (true) {
        // The offset never passes the end of the data, so this subtraction cannot wrap. Twelve
        // bytes must be left before length and type may be read.
        if (png.size() - offset < kChunkOverhead) {
            error = "truncated PNG: the chunk at byte " + std::to_string(offset) + " is cut off (no IEND)";
            return false;
        }
        const uint32_t length = readBE32(&png[offset]);
        const std::string type(reinterpret_cast<const char*>(&png[offset + 4]), 4);
        // The length is compared with what is left instead of being added to the offset, so a huge
        // value cannot overflow the sum. An IHDR at byte 8 with length 13 needs a file of at least
        // 33 bytes. The stored CRCs are not compared.
        if (length > kMaxChunkLength || length > png.size() - offset - kChunkOverhead) {
            error = "truncated PNG: the " + type + " chunk at byte " + std::to_string(offset) +
                    " runs past the end of the file";
            return false;
        }
        // Insertion cuts at a fixed position, which is right only because this test makes IHDR
        // come first with exactly this length.
        if (first && (type != "IHDR" || length != kIhdrDataLength)) {
            error = "not a PNG file (the first chunk is not a 13-byte IHDR)";
            return false;
        }
        first = false;
        offset += kChunkOverhead + length;
        // Bytes after IEND are not ours to judge: they are copied as they are.
        if (type == "IEND") return true;
    }
}

// Why a key cannot name a tEXt chunk, or nullptr.
const char* badKey(const std::string& key) {
    if (key.empty()) return "is empty";
    if (key.size() > kMaxKeyLength) return "is longer than 79 bytes";
    for (char c : key) {
        // Where char is signed, a Latin-1 byte such as 0xE9 would be negative and fail the
        // comparison below, so it is made unsigned first.
        const unsigned char byte = static_cast<unsigned char>(c);
        // Printable Latin-1 only; this also keeps out NUL, which would end the key early.
        if (byte < 32 || (byte > 126 && byte < 161)) return "holds a byte that is not printable Latin-1";
    }
    return nullptr;
}

}  // namespace

bool insertPngTextChunks(const std::vector<unsigned char>& png, const std::vector<PngTextChunk>& chunks,
                         std::vector<unsigned char>& out, std::string& error) {
    if (!checkChunkSequence(png, error)) return false;
    size_t added = 0;
    for (const PngTextChunk& chunk : chunks) {
        if (const char* problem = badKey(chunk.first)) {
            error = "text chunk key \"" + chunk.first + "\" " + problem;
            return false;
        }
        if (chunk.second.find('\0') != std::string::npos) {
            error = "the text of chunk " + chunk.first + " holds a NUL byte";
            return false;
        }
        // The key has passed badKey, so it is at most 79 bytes and the subtraction cannot wrap.
        // For the 10-byte key "VESK_Atlas" the text may take up to 2147483636 bytes.
        if (chunk.second.size() > kMaxChunkLength - chunk.first.size() - 1) {
            error = "the text of chunk " + chunk.first + " is too long for a PNG chunk";
            return false;
        }
        // A 10-byte key with a 27-byte text adds 12 + 10 + 1 + 27 = 50 bytes.
        added += kChunkOverhead + chunk.first.size() + 1 + chunk.second.size();
    }

    // 8 + 12 + 13 = 33, the first byte after IHDR's CRC.
    const size_t afterIhdr = sizeof kSignature + kChunkOverhead + kIhdrDataLength;
    std::vector<unsigned char> result;
    result.reserve(png.size() + added);
    result.insert(result.end(), png.begin(), png.begin() + afterIhdr);
    for (const PngTextChunk& chunk : chunks) {
        // The chunk's start is kept as an index, which stays right even if the vector moves its
        // storage while growing.
        const size_t start = result.size();
        putBE32(result, static_cast<uint32_t>(chunk.first.size() + 1 + chunk.second.size()));
        result.insert(result.end(), {'t', 'E', 'X', 't'});
        result.insert(result.end(), chunk.first.begin(), chunk.first.end());
        result.push_back(0);  // the key's terminator
        result.insert(result.end(), chunk.second.begin(), chunk.second.end());
        // The CRC covers the type and the data, not the length.
        const unsigned char* typeAndData = result.data() + start + 4;
        // The CRC is computed in full before putBE32 appends to the vector, so the pointer into it
        // is still valid when it is read.
        putBE32(result, static_cast<uint32_t>(crc32_z(0, typeAndData, result.size() - start - 4)));
    }
    result.insert(result.end(), png.begin() + afterIhdr, png.end());
    // Everything has been read from png by now, so out may be the very same vector.
    out.swap(result);
    return true;
}

bool parsePngChunkSidecar(const std::string& json, std::vector<PngTextChunk>& chunks, std::string& error) {
    rapidjson::Document document;
    if (!parseJsonText(json, document, error)) return false;
    if (!document.IsObject()) {
        error = "a chunk sidecar is an object of key: text";
        return false;
    }
    if (document.MemberCount() == 0) {
        error = "the sidecar gives no chunks";
        return false;
    }
    // A JSON parser may accept repeated members, so they are looked for explicitly; otherwise one
    // key would give two chunks.
    if (const char* repeated = repeatedMember(document)) {
        error = std::string("\"") + repeated + "\" is given twice";
        return false;
    }
    std::vector<PngTextChunk> result;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        const std::string key = jsonString(member->name);
        const rapidjson::Value& value = member->value;
        std::string text;
        if (value.IsString()) {
            text = jsonString(value);
        } else if (value.IsArray()) {
            for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
                if (!value[i].IsString()) {
                    // Lines are counted from 0 in this message.
                    error = "\"" + key + "\": line " + std::to_string(i) + " of the array is not a string";
                    return false;
                }
                // The newline goes between lines only: ["a", "b"] gives "a\nb" with no newline at
                // the end, and an empty array gives an empty text.
                if (i > 0) text += '\n';
                text += jsonString(value[i]);
            }
        } else if (value.IsObject()) {
            // This writer adds no spaces or line breaks, which gives the compact form whatever the
            // layout of the sidecar.
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            value.Accept(writer);
            text.assign(buffer.GetString(), buffer.GetSize());
        } else {
            error = "\"" + key + "\": a text is a string, an array of lines or a JSON object";
            return false;
        }
        result.emplace_back(key, std::move(text));
    }
    chunks.swap(result);
    return true;
}

}  // namespace tools
