// Sprite frame cache: frame-list formats 0 to 3, their texture, and removal by name, file or use.
#include "engine/sprite_frame_cache.h"

#include <cmath>
#include <utility>
#include <vector>

#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/plist.h"
#include "engine/sprite_frame.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/value.h"

namespace engine {

namespace {

// Turns a property-list frame list into named, reference-counted sprite frames that share one
// texture, and takes them out again. A load resolves the path, reads the list, parses each
// description into a plain ParsedFrame, gets the texture and checks that the frames fit it; only
// then does it create frames, so a failure in an earlier step leaves the cache as it was. Two
// containers carry the state: the map from name to frame and source list, and the set of lists
// that count as loaded. Removing single entries goes through eraseEntry, which updates both.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves one index in from each end. Text of nothing but whitespace leaves both indices equal and
// gives an empty string, so callers must check the size before they use front() or back() on the
// result.
std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The second finiteness test is for values such as 1e300, which are finite as a double but not as
// a float. out is written before that test, so it can change even when the result is false;
// callers that must leave their output alone parse into locals.
bool parseFinite(const std::string& text, float& out) {
    double value = 0;
    if (!parseReal(text, value) || !std::isfinite(value)) return false;
    out = static_cast<float>(value);
    return std::isfinite(out);
}

// "{a,b}" with nothing nested.
bool parsePair(const std::string& text, float& a, float& b) {
    const std::string t = trim(text);
    if (t.size() < 2 || t.front() != '{' || t.back() != '}') return false;
    const std::string inner = t.substr(1, t.size() - 2);
    // Refusing inner braces is also what stops trailing parts: "{3,4},{5,6}" starts and ends with
    // a brace, but its inside "3,4},{5,6" still contains some.
    if (inner.find_first_of("{}") != std::string::npos) return false;
    const size_t comma = inner.find(',');
    // Exactly one comma is accepted, so "{3}" and "{3,4,5}" both fail here.
    if (comma == std::string::npos || inner.find(',', comma + 1) != std::string::npos) return false;
    float first = 0, second = 0;
    if (!parseFinite(inner.substr(0, comma), first) || !parseFinite(inner.substr(comma + 1), second)) return false;
    // Both numbers have parsed by now. Assigning earlier would leave a changed and b untouched
    // when the second number is bad.
    a = first;
    b = second;
    return true;
}

// A number of the format 0 layout: a plist number or a numeric string.
bool readNumber(const Value& value, float& out) {
    if (value.isNumber()) {
        const double number = value.asDouble();
        if (!std::isfinite(number)) return false;
        out = static_cast<float>(number);
        return std::isfinite(out);
    }
    return value.isString() && parseFinite(value.asString(), out);
}

// An absent flag counts as false, and an integer counts as true unless it is 0. Anything else, a
// string such as "true" included, is refused instead of being read as false.
bool readFlag(const Value& value, bool& out) {
    if (value.isNull()) {
        out = false;
        return true;
    }
    if (value.isBool()) {
        out = value.asBool();
        return true;
    }
    if (value.isInteger()) {
        out = value.asInt64() != 0;
        return true;
    }
    return false;
}

// Holds one checked description until the whole list has passed. It owns no SpriteFrame, so a load
// that fails halfway has nothing to release.
struct ParsedFrame {
    std::string name;
    Rect rect;
    bool rotated = false;
    Point offset;
    Size originalSize;
    std::vector<std::string> aliases;
};

// Reads one frame description into parsed; on failure says why.
bool readFrame(const Value& description, int format, ParsedFrame& parsed, std::string& why) {
    if (!description.isDictionary()) {
        why = "not a dictionary";
        return false;
    }
    // Format 0 keeps each number under a key of its own and returns from this branch, so its
    // frames stay unrotated and get no aliases.
    if (format == 0) {
        float x = 0, y = 0, w = 0, h = 0;
        if (!readNumber(description["x"], x) || !readNumber(description["y"], y) ||
            !readNumber(description["width"], w) || !readNumber(description["height"], h)) {
            why = "x, y, width or height missing or not a number";
            return false;
        }
        parsed.rect = Rect(x, y, w, h);
        // The original size starts as the rectangle's size and is replaced only if the description
        // gives one; the other formats do the same.
        parsed.originalSize = parsed.rect.size;
        float value = 0;
        const char* offsets[] = {"offsetX", "offsetY"};
        for (int i = 0; i < 2; ++i) {
            const Value& v = description[offsets[i]];
            // An absent offset is skipped, which leaves that coordinate at its default, while one
            // that is present but not numeric fails the frame.
            if (v.isNull()) continue;
            if (!readNumber(v, value)) {
                why = std::string(offsets[i]) + " is not a number";
                return false;
            }
            (i == 0 ? parsed.offset.x : parsed.offset.y) = value;
        }
        const Value& ow = description["originalWidth"];
        const Value& oh = description["originalHeight"];
        // One of the two keys is enough to enter this branch, and then both must be numbers: a
        // width without a height is refused, not completed from the rectangle.
        if (!ow.isNull() || !oh.isNull()) {
            float width = 0, height = 0;
            if (!readNumber(ow, width) || !readNumber(oh, height)) {
                why = "originalWidth or originalHeight is not a number";
                return false;
            }
            // Some writers store these negative.
            parsed.originalSize = Size(std::fabs(width), std::fabs(height));
        }
        return true;
    }
    // Formats 1 and 2 share one set of key names and format 3 has its own. Choosing the keys here
    // lets a single code path read all three and name the right key in its messages.
    const bool newest = format == 3;
    const char* rectKey = newest ? "textureRect" : "frame";
    const char* offsetKey = newest ? "spriteOffset" : "offset";
    const char* sizeKey = newest ? "spriteSourceSize" : "sourceSize";
    const char* rotatedKey = newest ? "textureRotated" : "rotated";
    const Value& rect = description[rectKey];
    if (!rect.isString() || !parseRectString(rect.asString(), parsed.rect)) {
        why = std::string(rectKey) + " missing or not \"{{x,y},{w,h}}\"";
        return false;
    }
    parsed.originalSize = parsed.rect.size;
    const Value& offset = description[offsetKey];
    if (!offset.isNull() && (!offset.isString() || !parsePointString(offset.asString(), parsed.offset))) {
        why = std::string(offsetKey) + " is not \"{x,y}\"";
        return false;
    }
    const Value& size = description[sizeKey];
    if (!size.isNull() && (!size.isString() || !parseSizeString(size.asString(), parsed.originalSize))) {
        why = std::string(sizeKey) + " is not \"{w,h}\"";
        return false;
    }
    // Format 1 has no rotation.
    if (format >= 2 && !readFlag(description[rotatedKey], parsed.rotated)) {
        why = std::string(rotatedKey) + " is not a boolean";
        return false;
    }
    if (newest) {
        const Value& aliases = description["aliases"];
        if (!aliases.isNull() && !aliases.isArray()) {
            why = "aliases is not an array";
            return false;
        }
        for (const Value& alias : aliases.asArray()) {
            if (!alias.isString() || alias.asString().empty()) {
                why = "an alias is not a name";
                return false;
            }
            // Aliases are only collected here. Whether a name is already taken is decided when the
            // frames are added.
            parsed.aliases.push_back(alias.asString());
        }
    }
    return true;
}

// Keeps the trailing slash so that a file name can be appended directly: "ui/menu.plist" gives
// "ui/", and a path without a slash gives an empty string.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A dot counts as the start of an extension only after the last slash. "ui/menu.plist" becomes
// "ui/menu.png", but "v1.2/menu" becomes "v1.2/menu.png" instead of being cut at the folder's dot.
std::string withPngExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".png";
    return path.substr(0, dot) + ".png";
}

// The texture a list names, relative to the list's own folder.
std::string textureNameFor(const Value& root, const std::string& plist) {
    const Value& metadata = root["metadata"];
    // The order of the keys is their priority: textureFileName is used only when
    // realTextureFileName is absent, empty or not a string.
    for (const char* key : {"realTextureFileName", "textureFileName"}) {
        const Value& name = metadata[key];
        if (name.isString() && !name.asString().empty()) {
            const std::string& file = name.asString();
            // A name with a leading slash is used as it stands. Others are joined to the folder of
            // the list's name as the caller gave it, not of its resolved full path.
            return file[0] == '/' ? file : directoryOf(plist) + file;
        }
    }
    return withPngExtension(plist);
}

SpriteFrameCache* g_instance = nullptr;

}  // namespace

bool parsePointString(const std::string& text, Point& out) {
    float x = 0, y = 0;
    if (!parsePair(text, x, y)) return false;
    out = Point(x, y);
    return true;
}

bool parseSizeString(const std::string& text, Size& out) {
    float w = 0, h = 0;
    if (!parsePair(text, w, h)) return false;
    out = Size(w, h);
    return true;
}

// Splits at the first closing brace and leaves both halves to parsePair. For "{{1,2},{3,4}}" the
// inside is "{1,2},{3,4}", so the first half is "{1,2}" and the rest, after its comma, is "{3,4}".
// A third pair would end up in the second half and be refused there for its braces.
bool parseRectString(const std::string& text, Rect& out) {
    const std::string t = trim(text);
    if (t.size() < 2 || t.front() != '{' || t.back() != '}') return false;
    const std::string inner = trim(t.substr(1, t.size() - 2));
    const size_t close = inner.find('}');
    if (inner.empty() || inner.front() != '{' || close == std::string::npos) return false;
    const std::string rest = trim(inner.substr(close + 1));
    if (rest.empty() || rest.front() != ',') return false;
    float x = 0, y = 0, w = 0, h = 0;
    if (!parsePair(inner.substr(0, close + 1), x, y) || !parsePair(rest.substr(1), w, h)) return false;
    out = Rect(x, y, w, h);
    return true;
}

// Created on first use and without a lock, which relies on the cache staying on one thread.
SpriteFrameCache* SpriteFrameCache::getInstance() {
    if (!g_instance) g_instance = new SpriteFrameCache();
    return g_instance;
}

void SpriteFrameCache::destroyInstance() {
    delete g_instance;
    // Clearing the pointer lets a later getInstance build a fresh, empty cache. Pointers to the
    // old instance are invalid from here on.
    g_instance = nullptr;
}

SpriteFrameCache::~SpriteFrameCache() { removeSpriteFrames(); }

bool SpriteFrameCache::addSpriteFramesWithFile(const std::string& plist) { return addFrames(plist, nullptr); }

// A null texture has to be refused here, because addFrames takes null to mean that the list names
// its own texture.
bool SpriteFrameCache::addSpriteFramesWithFile(const std::string& plist, Texture2D* texture) {
    if (!texture) {
        log("SpriteFrameCache: no texture given for %s", plist.c_str());
        return false;
    }
    return addFrames(plist, texture);
}

bool SpriteFrameCache::addFrames(const std::string& plist, Texture2D* texture) {
    if (plist.empty()) {
        log("SpriteFrameCache: no frame list named");
        return false;
    }
    const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(plist);
    // The resolved path is the key, so two spellings that resolve to the same file count as one
    // list. This return also comes before a given texture is looked at: a list already loaded
    // keeps the texture it has.
    if (m_loadedFiles.count(fullPath)) return true;
    // readPlistFile logs what went wrong with the file itself.
    const Value root = readPlistFile(plist);
    if (root.isNull()) {
        log("SpriteFrameCache: no frames from %s", fullPath.c_str());
        return false;
    }
    return addFramesFromDictionary(root, plist, fullPath, texture);
}

bool SpriteFrameCache::addFramesFromDictionary(const Value& root, const std::string& plist,
                                               const std::string& fullPath, Texture2D* texture) {
    const char* path = fullPath.c_str();
    if (!root.isDictionary() || !root["frames"].isDictionary()) {
        log("SpriteFrameCache: %s has no \"frames\" dictionary", path);
        return false;
    }
    const Value& metadata = root["metadata"];
    if (!metadata.isNull() && !metadata.isDictionary()) {
        log("SpriteFrameCache: the metadata of %s is not a dictionary", path);
        return false;
    }
    // A list that states no format is read as format 0.
    int format = 0;
    const Value& formatValue = metadata["format"];
    if (!formatValue.isNull()) {
        if (!formatValue.isInteger() || formatValue.asInt64() < 0 || formatValue.asInt64() > 3) {
            log("SpriteFrameCache: %s has the unsupported format %s", path, formatValue.asString().c_str());
            return false;
        }
        format = formatValue.asInt();
    }

    // Every description is checked before anything is added: a bad list adds no frames at all.
    std::vector<ParsedFrame> parsedFrames;
    for (const auto& [name, description] : root["frames"].asDictionary()) {
        ParsedFrame parsed;
        parsed.name = name;
        std::string why;
        if (name.empty()) why = "empty name";
        // why doubles as the result: readFrame fills it on each failure, so its return value is
        // not needed and an empty why means the frame is good so far.
        if (why.empty()) readFrame(description, format, parsed, why);
        const Rect& rect = parsed.rect;
        // The offset is left out of this test on purpose of range: it may be negative, while
        // positions and sizes may not.
        if (why.empty() && (rect.size.width < 0 || rect.size.height < 0 || rect.origin.x < 0 || rect.origin.y < 0 ||
                            parsed.originalSize.width < 0 || parsed.originalSize.height < 0)) {
            why = "negative position or size";
        }
        if (!why.empty()) {
            log("SpriteFrameCache: frame '%s' of %s: %s", name.c_str(), path, why.c_str());
            return false;
        }
        parsedFrames.push_back(std::move(parsed));
    }

    // The texture is fetched only after all descriptions have passed, so a malformed list does not
    // cause an image to be loaded.
    if (!texture) {
        const std::string textureName = textureNameFor(root, plist);
        texture = TextureCache::getInstance()->addImage(textureName);
        if (!texture) {
            log("SpriteFrameCache: cannot load the texture %s of %s", textureName.c_str(), path);
            return false;
        }
    }
    // The limit is the content size, not the padded size: with a 100x60 image in a 128x64 texture,
    // a frame that reaches x = 110 is refused.
    const Size& content = texture->getContentSize();
    for (const ParsedFrame& parsed : parsedFrames) {
        // The rectangle holds the unrotated size, so a rotated frame takes up its height across
        // and its width down. A rotated 30x50 frame at x = 100 needs a texture at least 150 wide.
        const float w = parsed.rotated ? parsed.rect.size.height : parsed.rect.size.width;
        const float h = parsed.rotated ? parsed.rect.size.width : parsed.rect.size.height;
        if (parsed.rect.origin.x + w > content.width || parsed.rect.origin.y + h > content.height) {
            log("SpriteFrameCache: frame '%s' of %s lies outside its %gx%g texture", parsed.name.c_str(), path,
                static_cast<double>(content.width), static_cast<double>(content.height));
            return false;
        }
    }

    for (const ParsedFrame& parsed : parsedFrames) {
        // Not autoreleased: the cache's references are the only ones, so removeUnusedSpriteFrames can tell
        // unused frames right away.
        SpriteFrame* frame = new SpriteFrame();
        frame->init(texture, parsed.rect, parsed.rotated, parsed.offset, parsed.originalSize);
        std::vector<std::string> names{parsed.name};
        names.insert(names.end(), parsed.aliases.begin(), parsed.aliases.end());
        for (const std::string& name : names) {
            if (m_frames.count(name)) {
                log("SpriteFrameCache: frame '%s' of %s exists already; the first one is kept", name.c_str(), path);
                continue;
            }
            // One reference per map entry, because eraseEntry releases one per entry. A frame with
            // two aliases ends up with three references if none of its names was taken.
            frame->retain();
            m_frames.emplace(name, Entry{frame, fullPath});
        }
        // Gives up the reference held since creation. If all the names were taken already, this
        // was the last one and the frame is destroyed here.
        frame->release();
    }
    // Recorded only at the end, so a load that failed can be tried again.
    m_loadedFiles.insert(fullPath);
    return true;
}

void SpriteFrameCache::addSpriteFrame(SpriteFrame* frame, const std::string& name) {
    if (!frame || name.empty()) return;
    auto it = m_frames.find(name);
    if (it != m_frames.end()) {
        // Adding the same frame under the same name again must change nothing. Going on to
        // eraseEntry could release its last reference just before it is retained.
        if (it->second.frame == frame) return;
        eraseEntry(it);
    }
    frame->retain();
    m_frames.emplace(name, Entry{frame, std::string()});
}

// The pointer is borrowed: a caller that keeps it beyond a possible removal must retain it.
SpriteFrame* SpriteFrameCache::spriteFrameByName(const std::string& name) const {
    auto it = m_frames.find(name);
    return it == m_frames.end() ? nullptr : it->second.frame;
}

// The order matters. The file name is read while the entry exists, the frame pointer is copied out
// before erase invalidates the iterator, and the release comes last because it may destroy the
// frame.
void SpriteFrameCache::eraseEntry(std::unordered_map<std::string, Entry>::iterator it) {
    // The file lost a frame: loading it again brings the frame back.
    if (!it->second.file.empty()) m_loadedFiles.erase(it->second.file);
    SpriteFrame* frame = it->second.frame;
    m_frames.erase(it);
    frame->release();
}

void SpriteFrameCache::removeSpriteFrameByName(const std::string& name) {
    auto it = m_frames.find(name);
    if (it != m_frames.end()) eraseEntry(it);
}

void SpriteFrameCache::removeSpriteFramesFromFile(const std::string& plist) {
    const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(plist);
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        // The next position is taken first, because eraseEntry invalidates the current iterator;
        // erasing from an unordered_map leaves the others valid.
        auto next = std::next(it);
        if (it->second.file == fullPath) eraseEntry(it);
        it = next;
    }
    // Needed even after the loop, for a loaded list that owns no entry, such as one whose names
    // were all taken when it was read.
    m_loadedFiles.erase(fullPath);
}

void SpriteFrameCache::removeUnusedSpriteFrames() {
    // A frame listed under several names holds one reference per name.
    std::unordered_map<const SpriteFrame*, unsigned> cacheReferences;
    for (const auto& entry : m_frames) ++cacheReferences[entry.second.frame];
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        auto next = std::next(it);
        // The counts are taken once, before any removal. A frame under two names with nothing else
        // holding it has 2 references against a count of 2; after the first removal it has 1
        // against 2, so the second name goes too. With an outside reference it starts at 3 and
        // both names stay.
        if (it->second.frame->referenceCount() <= cacheReferences[it->second.frame]) eraseEntry(it);
        it = next;
    }
}

void SpriteFrameCache::removeSpriteFrames() {
    // Releases directly instead of through eraseEntry, since both containers are emptied as a
    // whole right after. Each entry gives back its one reference.
    for (auto& entry : m_frames) entry.second.frame->release();
    m_frames.clear();
    m_loadedFiles.clear();
}

}  // namespace engine
