// Base64 encoding and decoding shared by property-list data and embedded particle textures.
#include "engine/base64.h"

#include <cstdint>

namespace engine {

namespace {

// Encoding packs three bytes into a 24-bit number and cuts it into four 6-bit indexes into this
// alphabet; decoding collects 6 bits per digit and emits a byte whenever 8 are pending. digitOf()
// must stay the exact inverse of this table. Both decode overloads share one template, so string
// and vector output follow the same rules.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int digitOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

template <typename Bytes>
bool decodeInto(const std::string& text, Bytes& out) {
    out.clear();
    // Enough for unpadded text too: 7 digits give 5 bytes, and 7 / 4 * 3 + 2 is 5.
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int bitCount = 0;
    size_t digits = 0;
    bool padding = false;
    for (const char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int digit = digitOf(c);
        if (digit < 0 || padding) {  // stray byte, or data after the padding
            out.clear();
            return false;
        }
        bits = (bits << 6) | static_cast<uint32_t>(digit);
        bitCount += 6;
        ++digits;
        if (bitCount >= 8) {
            bitCount -= 8;
            // Used bits stay in the accumulator, and the mask drops them. For "TQ" the digits 19
            // and 16 make 1232 with 12 bits pending; shifted right by 4 that is 77, the letter M,
            // and the 4 bits left over are ignored.
            out.push_back(static_cast<typename Bytes::value_type>((bits >> bitCount) & 0xFF));
        }
    }
    // A single digit in the last group carries less than a byte: the text was cut.
    if (digits % 4 == 1) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

std::string base64Encode(const unsigned char* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 3 <= size because size - 3 would wrap around for inputs under three bytes.
    for (; i + 3 <= size; i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = size - i;
    if (rest > 0) {
        // Absent bytes count as zero bits: a lone 77 gives the indexes 19 and 16, so "TQ==".
        uint32_t n = uint32_t{data[i]} << 16;
        if (rest == 2) n |= uint32_t{data[i + 1]} << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool base64Decode(const std::string& text, std::string& out) { return decodeInto(text, out); }

bool base64Decode(const std::string& text, std::vector<unsigned char>& out) { return decodeInto(text, out); }

}  // namespace engine
