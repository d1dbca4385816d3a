// Versioned content file names, shared by the patch store, the patch run and the publishing tool.
#include "patcher/content_names.h"

#include <charconv>
#include <cstring>

namespace patcher {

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

bool ParseNumberedName(const std::string& name, std::string& key, int32_t& version) {
    const size_t size = name.size();
    const size_t separatorLength = std::strlen(kRevSeparator);
    // The last separator, found by hand: the list reader calls this for every line.
    size_t separator = std::string::npos;
    for (size_t i = size; i >= separatorLength; --i) {
        if (std::memcmp(name.data() + i - separatorLength, kRevSeparator, separatorLength) == 0) {
            separator = i - separatorLength;
            break;
        }
    }
    if (separator == std::string::npos) return false;
    const size_t tail = separator + separatorLength;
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
    if (&key == &name) {
        key.erase(separator, end - separator);
    } else {
        key.assign(name, 0, separator);
        key.append(name, end, std::string::npos);
    }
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
    std::string imageKey;
    imageKey.reserve(dot + 4);
    return imageKey.assign(key, 0, dot).append(".pvr");
}

bool IsSafeContentName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    // One pass: every stored name and every list line goes through here.
    const size_t size = name.size();
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        const char c = i < size ? name[i] : '/';
        if (c == '/') {
            if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
            start = i + 1;
        } else if (c == '\\' || c == '\0') {
            return false;
        }
    }
    return true;
}

}  // namespace patcher
