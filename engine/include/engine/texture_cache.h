// The texture cache: textures by key (the full path of their file), background loads, the shared transparent
// texture, and their rebuild after a lost GL context.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

class Image;
class Texture2D;
class TextureLoader;
struct DecodedFile;

// Used on the GL thread only; the background loads decode on a thread of their own.
class TextureCache {
public:
    using AsyncCallback = std::function<void(Texture2D* texture)>;
    // Called by addImage when a file that exists could not become a texture (on a phone, most likely for
    // lack of memory), with the path as given and its full path. It may free memory and retry with
    // addImage(path, true), and returns what addImage returns: a texture the cache owns (a keyed one or
    // the transparent one), or nullptr.
    using LoadFailureHandler = std::function<Texture2D*(const std::string& path, const std::string& fullPath)>;

    static TextureCache* getInstance();
    // Stops the loader thread, answers every asynchronous load still pending with nullptr, drops every
    // texture and the instance itself.
    static void destroyInstance();

    // Returns the texture of the file, loading and caching it on first use; nullptr (with a log line) when
    // the file is missing or undecodable. Paths ending with ".pvr" or ".pvr.gz" (any case) are PVR textures,
    // anything else an image (PNG or JPEG, told by its signature). The cache owns the texture: it is not
    // autoreleased. When the file exists but gives no texture, the result is the load-failure handler's,
    // unless recovering is set: that is the handler's own retry, which must not enter it again.
    Texture2D* addImage(const std::string& path, bool recovering = false);
    // The same load in the background: the file is read and decoded on the loader thread (started on first
    // use, one file at a time, in request order), then the texture is made and the callback runs on the GL
    // thread at a following scheduler tick, with the cached texture or nullptr when the load failed.
    // Loads complete in request order; requests for a path that is loading share its one decode and are
    // called back together; a path already cached is called back at the next tick. The callback keeps alive
    // whatever it needs (e.g. retains its target) until it runs.
    void addImageAsync(const std::string& path, AsyncCallback callback);
    // Caches a texture made from the image under key (not empty); an existing texture of that key is
    // returned as is. The image is retained so the texture can be rebuilt after a lost context.
    Texture2D* addImage(Image* image, const std::string& key);
    // The cached texture of a key, or of the full path of a file name; nullptr when absent.
    Texture2D* textureForKey(const std::string& key) const;

    // Installs the process-wide load-failure handler (GL thread); an empty one removes it. Returns the
    // previous one. It outlives destroyInstance.
    static LoadFailureHandler setLoadFailureHandler(LoadFailureHandler handler);

    // The shared 1 x 1 transparent texture, made on first use; nullptr without a GL context. It belongs to
    // the cache but is none of its keyed textures: textureCount and the remove operations leave it alone.
    Texture2D* transparentTexture();

    void removeTexture(Texture2D* texture);
    // Same lookup as textureForKey.
    void removeTextureForKey(const std::string& key);
    // Drops the textures nothing but the cache holds.
    void removeUnusedTextures();
    void removeAllTextures();

    // After the GL context was lost and a new one made current: rebuilds every texture (the transparent one
    // too) from its file or image into the same Texture2D objects, so holders keep valid pointers; only GL
    // names change. Names of the dead context are never deleted.
    void reloadAllTextures();

    size_t textureCount() const { return m_entries.size(); }

private:
    friend class TextureLoader;

    struct Entry {
        Texture2D* texture = nullptr;  // retained
        Image* sourceImage = nullptr;  // retained; nullptr when the source is the file of the key
    };
    // An asynchronous load in flight and every callback waiting for it.
    struct PendingLoad {
        std::string fullPath;
        std::vector<AsyncCallback> callbacks;
    };

    using EntryMap = std::unordered_map<std::string, Entry>;

    TextureCache();
    ~TextureCache();
    // The one place a texture is loaded from a file, for first loads and rebuilds alike.
    bool loadTextureFromFile(Texture2D* texture, const std::string& fullPath);
    // Caches a texture loaded from the file of fullPath.
    void addFileEntry(const std::string& fullPath, Texture2D* texture);
    // Runs on the GL thread when the loader has decoded a file for the cache of that id.
    static void finishAsyncLoad(unsigned cacheId, const std::string& fullPath, DecodedFile& decoded);
    void completeLoad(const std::string& fullPath, DecodedFile& decoded);
    static void releaseEntry(Entry& entry);
    static void stopLoaderAtExit();

    EntryMap m_entries;
    unsigned m_id;  // tells this instance's posted completions from those of a destroyed one
    std::unique_ptr<TextureLoader> m_loader;
    std::deque<PendingLoad> m_pending;  // request order
    Texture2D* m_transparent = nullptr;  // retained
};

}  // namespace engine
