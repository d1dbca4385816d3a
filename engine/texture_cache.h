// The texture cache: textures by key (the full path of their file), and their rebuild after a lost GL context.
#pragma once

#include <string>
#include <unordered_map>

namespace engine {

class Image;
class Texture2D;

// Used on the GL thread only.
class TextureCache {
public:
    static TextureCache* getInstance();
    // Drops every texture and the instance itself.
    static void destroyInstance();

    // Returns the texture of the file, loading and caching it on first use; nullptr (with a log line) when
    // the file is missing or undecodable. The cache owns the texture: it is not autoreleased.
    Texture2D* addImage(const std::string& path);
    // Caches a texture made from the image under key (not empty); an existing texture of that key is
    // returned as is. The image is retained so the texture can be rebuilt after a lost context.
    Texture2D* addImage(Image* image, const std::string& key);
    // The cached texture of a key, or of the full path of a file name; nullptr when absent.
    Texture2D* textureForKey(const std::string& key) const;

    void removeTexture(Texture2D* texture);
    // Same lookup as textureForKey.
    void removeTextureForKey(const std::string& key);
    // Drops the textures nothing but the cache holds.
    void removeUnusedTextures();
    void removeAllTextures();

    // After the GL context was lost and a new one made current: rebuilds every texture from its file or
    // image into the same Texture2D objects, so holders keep valid pointers; only GL names change.
    // Names of the dead context are never deleted.
    void reloadAllTextures();

    size_t textureCount() const { return m_entries.size(); }

private:
    struct Entry {
        Texture2D* texture = nullptr;  // retained
        Image* sourceImage = nullptr;  // retained; nullptr when the source is the file of the key
    };

    using EntryMap = std::unordered_map<std::string, Entry>;

    TextureCache() = default;
    ~TextureCache();
    // The one place a texture is loaded from a file, for first loads and rebuilds alike.
    bool loadTextureFromFile(Texture2D* texture, const std::string& fullPath);
    static void releaseEntry(Entry& entry);

    EntryMap m_entries;
};

}  // namespace engine
