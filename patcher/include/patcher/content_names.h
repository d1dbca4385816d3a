// Versioned content file names: numbered names, store keys, the image key rule and the safe-name check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace patcher {

// Between a content file's stem and its version number: dir/name__7.ext.
constexpr const char* kRevSeparator = "__";

// Versions are positive and fit the store's signed 32-bit version table.
constexpr int32_t kMaxContentVersion = INT32_MAX;

// The extension of a name: from the last "." of its last path component on, or empty. A dot in a
// folder name is not an extension, so "v1.2/readme" has none.
std::string::size_type ExtensionPosition(const std::string& name);

// The stored name of version n of a key: "dir/name.ext" → "dir/name__n.ext", "dir/name" → "dir/name__n".
std::string NumberedName(const std::string& key, int32_t version);
// The same, appended to out (the resolver builds its answer in place).
void AppendNumberedName(std::string& out, const std::string& key, int32_t version);

// Splits a stored name into its key and version: the last "__" is followed by decimal digits up to the
// extension (or the end). "img/a__3.pvr" → ("img/a.pvr", 3); "data/x__7" → ("data/x", 7). False for
// names without "__", with anything but digits before the extension ("x__7b.txt"), a version 0 or a
// version above kMaxContentVersion.
bool ParseNumberedName(std::string_view name, std::string& key, int32_t& version);
// Where the parts of a versioned name lie: the key is name[0, stemEnd) followed by name[extension, end).
struct NumberedNameParts {
    size_t stemEnd = 0;
    size_t extension = 0;
    int32_t version = 0;
};
// ParseNumberedName without building the key, for the list reader.
bool SplitNumberedName(std::string_view name, NumberedNameParts& parts);

// The key rule for requests: the first ".png" becomes ".pvr" (images that replace packaged ones are
// delivered as PVR textures). Names without ".png" are their own key.
std::string RequestKey(const std::string& name);
// The key rule for entries of the server's list: a key whose extension is exactly ".png" becomes ".pvr".
std::string ListEntryKey(const std::string& key);
// The store key of a versioned list name split by SplitNumberedName, with the list entries' key rule,
// built in buffer (room for name.size() bytes) without allocating; the result views buffer.
std::string_view BuildListEntryKey(std::string_view name, const NumberedNameParts& parts, char* buffer);

// Whether a name from the server or the package is a plain relative path that stays inside the folder it
// is put in: not empty, every "/"-separated component a real name (none empty, ".", or ".."; so no
// leading, doubled or trailing "/"), and no control byte (below 0x20, or 0x7f) or backslash. Unsafe names
// are never resolved, written or deleted.
bool IsSafeContentName(std::string_view name);

// Appends name to url as a URL path: RFC 3986's unreserved characters and "/" as they are, every other
// byte as %XX, so that "a b__2.txt" and "a#b__2.txt" reach the file of that name.
void AppendUrlPath(std::string& url, std::string_view name);

// A name or list line as one printable line of a message: control bytes (below 0x20, and 0x7f) as \xNN.
std::string PrintableName(std::string_view name);

}  // namespace patcher
