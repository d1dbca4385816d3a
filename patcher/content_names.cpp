// Versioned content file names, shared by the patch store, the patch run and the publishing tool.
#include "patcher/content_names.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>

namespace patcher {

namespace {

// Images that replace packaged ones are delivered as PVR textures.
constexpr char kImageExtension[] = ".pvr";

bool isPngExtension(std::string_view extension) { return extension == ".png"; }

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t loadWord(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Nonzero when some byte of word equals c.
uint64_t anyByte(uint64_t word, char c) {
    const uint64_t x = word ^ (kEveryByte * static_cast<unsigned char>(c));
    return (x - kEveryByte) & ~x & kHighBits;
}

// Nonzero when some byte of word is below 0x20 (a control byte, NUL included).
uint64_t anyControlByte(uint64_t word) { return (word - kEveryByte * 0x20) & ~word & kHighBits; }

// A byte no stored name may hold: a control byte, DEL, or a backslash (a separator elsewhere).
bool isRefusedByte(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

bool hasRefusedByte(const char* bytes, size_t size) {
    if (size < 8) {
        for (size_t i = 0; i < size; ++i) {
            if (isRefusedByte(static_cast<unsigned char>(bytes[i]))) return true;
        }
        return false;
    }
    // Eight bytes at a time; the last word ends with the name (overlapping the one before).
    for (size_t at = 0;; at += 8) {
        if (at + 8 > size) at = size - 8;
        const uint64_t word = loadWord(bytes + at);
        if (anyControlByte(word) | anyByte(word, '\x7f') | anyByte(word, '\\')) return true;
        if (at + 8 == size) return false;
    }
}

// RFC 3986's unreserved characters, which a URL path carries as they are.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string::size_type ExtensionPosition(const std::string& name) {
    for (std::string::size_type i = name.size(); i-- > 0;) {
        if (name[i] == '.') return i;
        if (name[i] == '/') return std::string::npos;
    }
    return std::string::npos;
}

void AppendNumberedName(std::string& out, const std::string& key, int32_t version) {
    if (&out == &key) {
        // The fill below reads key while out grows.
        const std::string copy = key;
        AppendNumberedName(out, copy, version);
        return;
    }
    char digits[16];
    const size_t digitCount = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, version).ptr - digits);
    const std::string::size_type dot = ExtensionPosition(key);
    const size_t stem = dot == std::string::npos ? key.size() : dot;
    const size_t separator = std::strlen(kRevSeparator);
    // Sized once and filled: the resolver calls this for every request.
    const size_t start = out.size();
    out.resize(start + key.size() + separator + digitCount);
    char* at = &out[start];
    std::memcpy(at, key.data(), stem);
    std::memcpy(at += stem, kRevSeparator, separator);
    std::memcpy(at += separator, digits, digitCount);
    std::memcpy(at + digitCount, key.data() + stem, key.size() - stem);
}

std::string NumberedName(const std::string& key, int32_t version) {
    std::string out;
    out.reserve(key.size() + 12);
    AppendNumberedName(out, key, version);
    return out;
}

bool SplitNumberedName(std::string_view name, NumberedNameParts& parts) {
    static_assert(std::char_traits<char>::length(kRevSeparator) == 2, "the scan below looks for two characters");
    const size_t size = name.size();
    // The last separator, found by a plain backwards scan: the list reader calls this for every line.
    size_t separator = std::string_view::npos;
    for (size_t i = size; i >= 2; --i) {
        if (name[i - 1] == kRevSeparator[1] && name[i - 2] == kRevSeparator[0]) {
            separator = i - 2;
            break;
        }
    }
    if (separator == std::string_view::npos) return false;
    const size_t tail = separator + 2;
    // A leading zero would not come back from the resolver's decimal digits ("a__03.txt"), nor would "a__0".
    if (tail == size || name[tail] < '1' || name[tail] > '9') return false;
    int64_t value = 0;
    size_t end = tail;
    for (; end < size && name[end] >= '0' && name[end] <= '9'; ++end) {
        value = value * 10 + (name[end] - '0');
        if (value > kMaxContentVersion) return false;
    }
    // Only names the resolver builds back from (key, version) are versioned names. The digits end at the
    // extension of the last path component: its dot is the last "." and no "/" follows ("a__3.d/x" would
    // record the key "a.d/x", which has no extension). Without an extension the stem's last component
    // must have none either ("v.1__3" would record "v.1", which resolves to "v__3.1").
    if (end < size) {
        if (name[end] != '.') return false;
        for (size_t i = end + 1; i < size; ++i) {
            if (name[i] == '.' || name[i] == '/') return false;
        }
    } else {
        for (size_t i = separator; i-- > 0 && name[i] != '/';) {
            if (name[i] == '.') return false;
        }
    }
    parts.stemEnd = separator;
    parts.extension = end;
    parts.version = static_cast<int32_t>(value);
    return true;
}

bool ParseNumberedName(std::string_view name, std::string& key, int32_t& version) {
    NumberedNameParts parts;
    if (!SplitNumberedName(name, parts)) return false;
    const std::less<const char*> before;
    if (!before(name.data(), key.data()) && before(name.data(), key.data() + key.size())) {
        // name views key's own bytes, which the assignment below would overwrite first.
        return ParseNumberedName(std::string(name), key, version);
    }
    key.assign(name.data(), parts.stemEnd);
    key.append(name.data() + parts.extension, name.size() - parts.extension);
    version = parts.version;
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
    if (dot == std::string::npos || !isPngExtension(std::string_view(key).substr(dot))) return key;
    std::string imageKey;
    imageKey.reserve(dot + 4);
    return imageKey.assign(key, 0, dot).append(".pvr");
}

std::string_view BuildListEntryKey(std::string_view name, const NumberedNameParts& parts, char* buffer) {
    // The stem, then the extension moved up over "__" and the version.
    const size_t extensionSize = name.size() - parts.extension;
    const size_t size = parts.stemEnd + extensionSize;
    std::memcpy(buffer, name.data(), parts.stemEnd);
    std::memcpy(buffer + parts.stemEnd, name.data() + parts.extension, extensionSize);
    if (isPngExtension(std::string_view(buffer + parts.stemEnd, extensionSize))) {
        std::memcpy(buffer + parts.stemEnd, kImageExtension, 4);
    }
    return std::string_view(buffer, size);
}

bool IsSafeContentName(std::string_view name) {
    const char* const bytes = name.data();
    const size_t size = name.size();
    if (size == 0 || hasRefusedByte(bytes, size)) return false;
    // Every component is a real name: none empty (a leading, doubled or trailing "/"), none "." or "..".
    // Otherwise two spellings would lead to one file ("a//b", "./a/b") or out of the folder.
    for (size_t start = 0;;) {
        const void* slash = std::memchr(bytes + start, '/', size - start);
        const size_t end = slash ? static_cast<size_t>(static_cast<const char*>(slash) - bytes) : size;
        const size_t length = end - start;
        if (length == 0) return false;
        if (bytes[start] == '.' && (length == 1 || (length == 2 && bytes[start + 1] == '.'))) return false;
        if (!slash) return true;
        start = end + 1;
    }
}

void AppendUrlPath(std::string& url, std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    url.reserve(url.size() + name.size());
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (isUnreserved(u) || c == '/') {
            url += c;
        } else {
            url += '%';
            url += kHex[u >> 4];
            url += kHex[u & 15];
        }
    }
}

std::string PrintableName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
        out += escaped;
    }
    return out;
}

}  // namespace patcher
