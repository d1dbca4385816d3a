// Versioned content file names, shared by the patch store, the patch run and the publishing tool.
#include "patcher/content_names.h"

#include <charconv>
#include <cstring>

namespace patcher {

std::string::size_type ExtensionPosition(const std::string& name) {
    const std::string::size_type dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] == '/') return std::string::npos;
    return dot;
}

void AppendNumberedName(std::string& out, const std::string& key, int32_t version) {
    char digits[16];
    char* digitsEnd = std::to_chars(digits, digits + sizeof digits, version).ptr;
    const std::string::size_type dot = ExtensionPosition(key);
    const std::string::size_type stem = dot == std::string::npos ? key.size() : dot;
    out.append(key, 0, stem).append(kRevSeparator).append(digits, static_cast<size_t>(digitsEnd - digits));
    if (dot != std::string::npos) out.append(key, dot, std::string::npos);
}

std::string NumberedName(const std::string& key, int32_t version) {
    std::string out;
    out.reserve(key.size() + 12);
    AppendNumberedName(out, key, version);
    return out;
}

bool ParseNumberedName(const std::string& name, std::string& key, int32_t& version) {
    const std::string::size_type separator = name.rfind(kRevSeparator);
    if (separator == std::string::npos) return false;
    const std::string::size_type tail = separator + std::strlen(kRevSeparator);
    std::string::size_type dot = name.find_last_of('.');
    if (dot != std::string::npos && dot <= tail) dot = std::string::npos;  // no "." after the separator's first digit
    const std::string::size_type end = dot == std::string::npos ? name.size() : dot;
    if (end == tail) return false;
    int64_t value = 0;
    for (std::string::size_type i = tail; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
        if (value > kMaxContentVersion) return false;
    }
    if (value == 0) return false;
    std::string parsed = name.substr(0, separator);
    if (dot != std::string::npos) parsed.append(name, dot, std::string::npos);
    // Only names the resolver builds back from (key, version) are versioned names: "a__03.txt" or
    // "v.1__3" would record a key that resolves to a file that is not there.
    if (NumberedName(parsed, static_cast<int32_t>(value)) != name) return false;
    key.swap(parsed);
    version = static_cast<int32_t>(value);
    return true;
}

std::string RequestKey(const std::string& name) {
    std::string key = name;
    const std::string::size_type png = key.find(".png");
    if (png != std::string::npos) key.replace(png, 4, ".pvr");
    return key;
}

std::string ListEntryKey(const std::string& key) {
    const std::string::size_type dot = ExtensionPosition(key);
    if (dot == std::string::npos || key.compare(dot, std::string::npos, ".png") != 0) return key;
    return key.substr(0, dot) + ".pvr";
}

bool IsSafeContentName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
        if (end == name.size()) return true;
        start = end + 1;
    }
}

}  // namespace patcher
