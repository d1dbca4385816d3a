// The part images' PNG text chunks: the decoder hook for the decode options, the texts the catalogues read,
// and the atlas-text and hit-mask helpers they share.
#include "image/png_metadata.h"

#include <algorithm>
#include <climits>

namespace render {

// PNG text chunks are used along two separate paths here. The installed hook sees option chunks
// and turns them into hints for the decoder, while readPngMetadata picks the layout, hit mask and
// parts map out of the chunks a decoded image has kept. The atlas and mask helpers then work on
// those texts alone and keep no state between calls.
const char kPngKeyAtlas[] = "VESK_Atlas";
const char kPngKeyHitTest[] = "VESK_HitTest";
const char kPngKeyDesiredFormat[] = "VESK_DesiredFormat";
const char kPngKeyPartsMap[] = "VESK_PartsMap";
const char kPngKeyPremultipliedAlpha[] = "VESK_PremultipliedAlpha";

namespace {

constexpr int kHitMaskBitsPerChar = 7;

// Hints are only switched on here, so chunk order does not matter, and a later chunk asking for
// another format does not clear packRGBA4444.
void applyDecodeOption(const std::string& key, const std::string& text, engine::Image::PngDecodeHints& hints) {
    if (key == kPngKeyDesiredFormat) {
        if (text == "RGBA4444") hints.packRGBA4444 = true;
    } else if (key == kPngKeyPremultipliedAlpha) {
        hints.alreadyPremultiplied = true;
    }
}

// Texts are C strings to their readers: a text ends at its first zero byte.
std::string untilZero(const std::string& text) { return text.substr(0, text.find('\0')); }

// Compared directly rather than through isspace, so neither the locale nor a negative char
// matters.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

PngMetadata readPngMetadata(const engine::Image& image) {
    PngMetadata metadata;
    for (const engine::Image::TextChunk& chunk : image.getTextChunks()) {
        if (chunk.first == kPngKeyAtlas) {
            metadata.atlasText = untilZero(chunk.second);
        } else if (chunk.first == kPngKeyHitTest) {
            metadata.hitTestText = untilZero(chunk.second);
        } else if (chunk.first == kPngKeyPartsMap) {
            metadata.partsMapText = untilZero(chunk.second);
        }
    }
    return metadata;
}

std::string readHitMaskText(const engine::Image& image) { return readPngMetadata(image).hitTestText; }

void installPngMetadataHandler() {
    // The handler keeps no state, so installing it again replaces it with its equal.
    engine::Image::setPngTextChunkHandler(applyDecodeOption);
}

std::vector<std::vector<std::string>> splitAtlasText(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    if (text.empty()) return lines;
    size_t lineStart = 0;
    while (true) {
        const size_t lineEnd = text.find('\n', lineStart);
        const size_t end = lineEnd == std::string::npos ? text.size() : lineEnd;
        std::vector<std::string> fields;
        size_t fieldStart = lineStart;
        while (true) {
            const size_t comma = text.find(',', fieldStart);
            // The search runs over the whole text, so the comma found may belong to a later line:
            // in "a,b\nc,d" the search from b finds index 5, past the line end at 3, and b closes
            // its line.
            if (comma == std::string::npos || comma >= end) {
                fields.emplace_back(text, fieldStart, end - fieldStart);
                break;
            }
            fields.emplace_back(text, fieldStart, comma - fieldStart);
            fieldStart = comma + 1;
        }
        lines.push_back(std::move(fields));
        if (lineEnd == std::string::npos) break;
        // After a final "\n" this equals text.size(), still a valid start for find and for the
        // substring, which gives the empty last field.
        lineStart = lineEnd + 1;
    }
    return lines;
}

int atlasFieldInt(const std::string& field) {
    size_t i = 0;
    while (i < field.size() && isBlank(field[i])) ++i;
    bool negative = false;
    // Takes one sign at most: "+-5" stops at the second sign and gives 0.
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // Capped just past INT_MAX, so the product never overflows and -cap is INT_MIN.
    constexpr long long kCap = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        magnitude = std::min(magnitude * 10 + (field[i] - '0'), kCap);
    }
    if (negative) return static_cast<int>(-magnitude);
    return static_cast<int>(std::min(magnitude, static_cast<long long>(INT_MAX)));
}

// Bits count from the lowest of each character: bit 16 is bit 2 of character 2. Bits past the end
// of the text read as unset.
bool hitMaskBit(const std::string& maskText, size_t bit) {
    const size_t index = bit / kHitMaskBitsPerChar;
    if (index >= maskText.size()) return false;
    const unsigned char c = static_cast<unsigned char>(maskText[index]);
    return (c >> (bit % kHitMaskBitsPerChar)) & 1u;
}

// Widened before adding 1 so that INT_MAX cannot overflow. A remainder of three pixels counts as a
// cell, less does not: 6 gives 1, 7 gives 2.
int hitMaskCellsWide(int width) { return width < 0 ? 0 : static_cast<int>((static_cast<long long>(width) + 1) / 4); }

int hitMaskCellsHigh(int height) { return hitMaskCellsWide(height); }

}  // namespace render
