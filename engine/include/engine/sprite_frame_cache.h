// The sprite frame cache: named frames loaded from property-list frame lists, and the "{x,y}" text parsers they use.
#pragma once

#include <set>
#include <string>
#include <unordered_map>

#include "engine/geometry.h"

namespace engine {

class SpriteFrame;
class Texture2D;
class Value;

// Read "{x,y}", "{w,h}" and "{{x,y},{w,h}}"; whitespace is allowed around numbers and braces. Anything else
// (missing or extra parts, text after the closing brace, numbers that are not finite) is refused and the
// output left unchanged.
bool parsePointString(const std::string& text, Point& out);
bool parseSizeString(const std::string& text, Size& out);
bool parseRectString(const std::string& text, Rect& out);

// Used on the GL thread only.
class SpriteFrameCache {
public:
    static SpriteFrameCache* getInstance();
    // Drops every frame and the instance itself.
    static void destroyInstance();

    // Adds the frames of a frame list: a dictionary with "frames" (name → frame description) and optional
    // "metadata" ("format" 0 to 3, "realTextureFileName" or "textureFileName" beside the list). Without a
    // texture name the texture is the list's file name with ".png". Returns false with a log line, adding
    // nothing, when the file, its texture or any frame description is bad. A file already loaded is not
    // read again; names that exist already keep their frame.
    bool addSpriteFramesWithFile(const std::string& plist);
    // The same with the texture given instead of named by the file.
    bool addSpriteFramesWithFile(const std::string& plist, Texture2D* texture);
    // Adds or replaces one frame (retained) under name.
    void addSpriteFrame(SpriteFrame* frame, const std::string& name);

    // The frame of that name, or nullptr. The cache keeps the reference.
    SpriteFrame* spriteFrameByName(const std::string& name) const;

    void removeSpriteFrameByName(const std::string& name);
    // Removes the frames that were added from that file.
    void removeSpriteFramesFromFile(const std::string& plist);
    // Removes the frames nothing but the cache retains (sprites showing a frame do not retain it).
    void removeUnusedSpriteFrames();
    void removeSpriteFrames();

    size_t spriteFrameCount() const { return m_frames.size(); }

private:
    struct Entry {
        SpriteFrame* frame = nullptr;  // retained
        std::string file;              // full path of the list it came from; empty for addSpriteFrame
    };

    SpriteFrameCache() = default;
    ~SpriteFrameCache();
    bool addFrames(const std::string& plist, Texture2D* texture);
    bool addFramesFromDictionary(const Value& root, const std::string& plist, const std::string& fullPath,
                                 Texture2D* texture);
    void eraseEntry(std::unordered_map<std::string, Entry>::iterator it);

    std::unordered_map<std::string, Entry> m_frames;
    // Lists whose frames are all still in the cache.
    std::set<std::string> m_loadedFiles;
};

}  // namespace engine
