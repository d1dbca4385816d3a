// Texture cache lookups, removal and lost-context rebuild.
#include "engine/texture_cache.h"

#include "engine/file_utils.h"
#include "engine/gl.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/texture.h"

namespace engine {

namespace {
TextureCache* g_instance = nullptr;

// By key, else by the full path of the key taken as a file name.
template <typename Map>
auto findByKeyOrPath(Map& entries, const std::string& key) -> decltype(entries.begin()) {
    auto it = entries.find(key);
    if (it == entries.end() && !key.empty()) it = entries.find(FileUtils::getInstance()->fullPathForFilename(key));
    return it;
}
}  // namespace

TextureCache* TextureCache::getInstance() {
    if (!g_instance) g_instance = new TextureCache();
    return g_instance;
}

void TextureCache::destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

TextureCache::~TextureCache() { removeAllTextures(); }

void TextureCache::releaseEntry(Entry& entry) {
    releaseAndClear(entry.texture);
    releaseAndClear(entry.sourceImage);
}

bool TextureCache::loadTextureFromFile(Texture2D* texture, const std::string& fullPath) {
    Image* image = new Image();
    const bool ok = image->initWithFile(fullPath) && texture->initWithImage(image);
    image->release();
    if (!ok) log("TextureCache: cannot load texture '%s'", fullPath.c_str());
    return ok;
}

Texture2D* TextureCache::addImage(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(path);
    auto it = m_entries.find(fullPath);
    if (it != m_entries.end()) return it->second.texture;
    Texture2D* texture = new Texture2D();
    if (!loadTextureFromFile(texture, fullPath)) {
        texture->release();
        return nullptr;
    }
    Entry entry;
    entry.texture = texture;
    m_entries.emplace(fullPath, entry);
    return texture;
}

Texture2D* TextureCache::addImage(Image* image, const std::string& key) {
    if (!image || key.empty()) {
        log("TextureCache: addImage needs an image and a key");
        return nullptr;
    }
    auto it = m_entries.find(key);
    if (it != m_entries.end()) return it->second.texture;
    Texture2D* texture = new Texture2D();
    if (!texture->initWithImage(image)) {
        log("TextureCache: cannot make a texture for key '%s'", key.c_str());
        texture->release();
        return nullptr;
    }
    Entry entry;
    entry.texture = texture;
    assignRetained(entry.sourceImage, image);
    m_entries.emplace(key, entry);
    return texture;
}

Texture2D* TextureCache::textureForKey(const std::string& key) const {
    auto it = findByKeyOrPath(m_entries, key);
    return it == m_entries.end() ? nullptr : it->second.texture;
}

void TextureCache::removeTexture(Texture2D* texture) {
    if (!texture) return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.texture == texture) {
            releaseEntry(it->second);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void TextureCache::removeTextureForKey(const std::string& key) {
    auto it = findByKeyOrPath(m_entries, key);
    if (it == m_entries.end()) return;
    releaseEntry(it->second);
    m_entries.erase(it);
}

void TextureCache::removeUnusedTextures() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.texture->referenceCount() == 1) {
            releaseEntry(it->second);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void TextureCache::removeAllTextures() {
    // Swapped out first: releasing a texture may run code that looks the cache up again.
    EntryMap entries;
    entries.swap(m_entries);
    for (auto& item : entries) releaseEntry(item.second);
}

void TextureCache::reloadAllTextures() {
    // Every name belongs to the dead context: forget them all before any upload hands out new ones.
    for (auto& item : m_entries) item.second.texture->forgetGLName();
    gl::invalidateState();
    for (auto& item : m_entries) {
        Entry& entry = item.second;
        if (entry.sourceImage) {
            if (!entry.texture->initWithImage(entry.sourceImage)) {
                log("TextureCache: cannot rebuild texture '%s'", item.first.c_str());
            }
        } else {
            loadTextureFromFile(entry.texture, item.first);
        }
    }
}

}  // namespace engine
