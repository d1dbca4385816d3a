// libFuzzer target: arbitrary bytes as patch list lines, each parsed and checked against the line rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patcher/patch_list.h"

namespace {

bool isDecimalPrefix(std::string_view text, char first) {
    if (text.size() < 2 || text[0] != first) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

void checkLine(std::string_view line) {
    patcher::PatchListEntry entry;
    if (patcher::ParsePatchListLine(line, entry) != nullptr) return;
    // The name is everything before the first comma, and never empty.
    const size_t comma = line.find(',');
    if (entry.name.empty() || entry.name != line.substr(0, comma)) __builtin_trap();
    if (entry.uncompressedSize > patcher::kMaxUncompressedSize) __builtin_trap();
    // Metadata is a tail of the line.
    if (!entry.metadata.empty()) {
        if (entry.metadata.size() > line.size()) __builtin_trap();
        if (line.substr(line.size() - entry.metadata.size()) != entry.metadata) __builtin_trap();
    }
    // A line without numeric fields after the crc keeps its whole tail as metadata.
    if (comma != std::string_view::npos) {
        const std::string_view afterCrc = line.substr(comma + 1);
        const size_t second = afterCrc.find(',');
        if (second != std::string_view::npos) {
            const std::string_view tail = afterCrc.substr(second + 1);
            const std::string_view field = tail.substr(0, tail.find(','));
            if (!isDecimalPrefix(field, 'd') && !isDecimalPrefix(field, 'z') && entry.metadata != tail) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLine(text);
    // The same bytes as a list: every LF-separated piece is a line of its own.
    size_t start = 0;
    while (start <= text.size()) {
        const size_t lf = text.find('\n', start);
        checkLine(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return 0;
}
