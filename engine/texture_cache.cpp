// Texture cache lookups, file loads (now and in the background), removal and lost-context rebuild.
#include "engine/texture_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/director.h"
#include "engine/file_utils.h"
#include "engine/gl.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/pvr_image.h"
#include "engine/scheduler.h"
#include "engine/signal_stack.h"
#include "engine/texture.h"

namespace engine {

// The pixels of one file, decoded without GL so that it may happen on the loader thread.
struct DecodedFile {
    Image* image = nullptr;  // owned
    PvrImage* pvr = nullptr;  // owned
    bool ok = false;

    DecodedFile() = default;
    DecodedFile(const DecodedFile&) = delete;
    DecodedFile& operator=(const DecodedFile&) = delete;
    ~DecodedFile() {
        releaseAndClear(image);
        releaseAndClear(pvr);
    }
};

namespace {

TextureCache* g_instance = nullptr;
TextureCache::LoadFailureHandler g_loadFailureHandler;
std::atomic<unsigned> g_nextCacheId{1};

bool isPvrPath(const std::string& path) {
    return endsWithIgnoringCase(path, ".pvr") || endsWithIgnoringCase(path, ".pvr.gz");
}

void decodeFile(const std::string& fullPath, bool threadSafe, DecodedFile& out) {
    if (isPvrPath(fullPath)) {
        out.pvr = new PvrImage();
        out.ok = threadSafe ? out.pvr->initWithFileThreadSafe(fullPath) : out.pvr->initWithFile(fullPath);
    } else {
        out.image = new Image();
        out.ok = threadSafe ? out.image->initWithFileThreadSafe(fullPath) : out.image->initWithFile(fullPath);
    }
}

bool uploadDecoded(Texture2D* texture, const DecodedFile& decoded, const std::string& fullPath) {
    if (!decoded.ok) return false;
    return decoded.pvr ? texture->initWithPvr(decoded.pvr) : texture->initWithFileImage(decoded.image, fullPath);
}

// By key, else by the full path of the key taken as a file name.
template <typename Map>
auto findByKeyOrPath(Map& entries, const std::string& key) -> decltype(entries.begin()) {
    auto it = entries.find(key);
    if (it == entries.end() && !key.empty()) it = entries.find(FileUtils::getInstance()->fullPathForFilename(key));
    return it;
}

}  // namespace

// The loader thread: decodes queued files one at a time and posts each result to the GL thread.
class TextureLoader {
public:
    TextureLoader(Scheduler* scheduler, unsigned cacheId) : m_scheduler(scheduler), m_cacheId(cacheId) {
        m_thread = std::thread([this] {
            ensureThreadSignalStack();
            run();
        });
    }
    ~TextureLoader() { stop(); }

    void enqueue(const std::string& fullPath) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(fullPath);
        }
        m_wake.notify_one();
    }

    // Drops the queued files and joins the thread; a decode under way finishes first, its result unused.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void run() {
        for (;;) {
            std::string fullPath;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping) return;
                fullPath = std::move(m_queue.front());
                m_queue.pop_front();
            }
            auto decoded = std::make_shared<DecodedFile>();
            decodeFile(fullPath, true, *decoded);
            std::lock_guard<std::mutex> lock(m_mutex);
            // Posting under the lock: once stop() has run, nothing more reaches the GL thread.
            if (m_stopping) return;
            m_scheduler->performInGLThread(
                [id = m_cacheId, path = std::move(fullPath), result = std::move(decoded)] {
                    TextureCache::finishAsyncLoad(id, path, *result);
                });
        }
    }

    Scheduler* m_scheduler;
    const unsigned m_cacheId;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

TextureCache* TextureCache::getInstance() {
    if (!g_instance) g_instance = new TextureCache();
    return g_instance;
}

void TextureCache::destroyInstance() {
    TextureCache* cache = g_instance;
    // Cleared first: completions posted for this instance find no cache, and a callback answered during the
    // destruction that asks for the cache gets a new one.
    g_instance = nullptr;
    delete cache;
}

TextureCache::TextureCache() : m_id(g_nextCacheId.fetch_add(1)) {}

TextureCache::~TextureCache() {
    if (m_loader) m_loader->stop();
    // Every request is answered once.
    std::deque<PendingLoad> pending;
    pending.swap(m_pending);
    for (PendingLoad& load : pending) {
        for (AsyncCallback& callback : load.callbacks) callback(nullptr);
    }
    removeAllTextures();
    releaseAndClear(m_transparent);
}

void TextureCache::stopLoaderAtExit() {
    // Exit must not wait for the GL thread, and the loader must not outlive what it reads through.
    if (g_instance && g_instance->m_loader) g_instance->m_loader->stop();
}

void TextureCache::releaseEntry(Entry& entry) {
    releaseAndClear(entry.texture);
    releaseAndClear(entry.sourceImage);
}

bool TextureCache::loadTextureFromFile(Texture2D* texture, const std::string& fullPath) {
    DecodedFile decoded;
    decodeFile(fullPath, false, decoded);
    const bool ok = uploadDecoded(texture, decoded, fullPath);
    if (!ok) log("TextureCache: cannot load texture '%s'", fullPath.c_str());
    return ok;
}

void TextureCache::addFileEntry(const std::string& fullPath, Texture2D* texture) {
    Entry entry;
    entry.texture = texture;
    m_entries.emplace(fullPath, entry);
}

Texture2D* TextureCache::addImage(const std::string& path, bool recovering) {
    if (path.empty()) return nullptr;
    FileUtils* files = FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(path);
    auto it = m_entries.find(fullPath);
    if (it != m_entries.end()) return it->second.texture;
    Texture2D* texture = new Texture2D();
    if (loadTextureFromFile(texture, fullPath)) {
        addFileEntry(fullPath, texture);
        return texture;
    }
    texture->release();
    // A missing file is an ordinary failure; only a file that is there but gave no texture is handed on.
    if (recovering || !g_loadFailureHandler || !files->isFileExist(fullPath)) return nullptr;
    // A copy: the handler may replace itself while it runs.
    const LoadFailureHandler handler = g_loadFailureHandler;
    return handler(path, fullPath);
}

TextureCache::LoadFailureHandler TextureCache::setLoadFailureHandler(LoadFailureHandler handler) {
    std::swap(g_loadFailureHandler, handler);
    return handler;
}

void TextureCache::addImageAsync(const std::string& path, AsyncCallback callback) {
    if (!callback) return;
    Scheduler* scheduler = Director::getInstance()->getScheduler();
    const std::string fullPath = path.empty() ? path : FileUtils::getInstance()->fullPathForFilename(path);
    auto cached = m_entries.find(fullPath);
    if (path.empty() || cached != m_entries.end()) {
        Texture2D* texture = path.empty() ? nullptr : cached->second.texture;
        // Retained until the call: the texture may leave the cache before the next tick.
        if (texture) texture->retain();
        scheduler->performInGLThread([texture, callback = std::move(callback)] {
            callback(texture);
            if (texture) texture->release();
        });
        return;
    }
    for (PendingLoad& load : m_pending) {
        if (load.fullPath == fullPath) {
            load.callbacks.push_back(std::move(callback));
            return;
        }
    }
    if (!m_loader) {
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(stopLoaderAtExit); });
        m_loader.reset(new TextureLoader(scheduler, m_id));
    }
    m_pending.push_back(PendingLoad{fullPath, {}});
    m_pending.back().callbacks.push_back(std::move(callback));
    m_loader->enqueue(fullPath);
}

void TextureCache::finishAsyncLoad(unsigned cacheId, const std::string& fullPath, DecodedFile& decoded) {
    // A destroyed cache answered its requests already.
    if (g_instance && g_instance->m_id == cacheId) g_instance->completeLoad(fullPath, decoded);
}

void TextureCache::completeLoad(const std::string& fullPath, DecodedFile& decoded) {
    std::vector<AsyncCallback> callbacks;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->fullPath == fullPath) {
            callbacks = std::move(it->callbacks);
            m_pending.erase(it);
            break;
        }
    }
    Texture2D* texture = nullptr;
    auto cached = m_entries.find(fullPath);
    if (cached != m_entries.end()) {
        // Loaded by addImage while the decode was under way.
        texture = cached->second.texture;
    } else {
        texture = new Texture2D();
        if (uploadDecoded(texture, decoded, fullPath)) {
            addFileEntry(fullPath, texture);
        } else {
            log("TextureCache: cannot load texture '%s'", fullPath.c_str());
            releaseAndClear(texture);
        }
    }
    // Held across the callbacks: one of them may remove the texture from the cache.
    if (texture) texture->retain();
    for (AsyncCallback& callback : callbacks) callback(texture);
    if (texture) texture->release();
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

namespace {
bool uploadTransparent(Texture2D* texture) {
    static const unsigned char kClear[4] = {0, 0, 0, 0};
    return texture->initWithData(kClear, PixelFormat::RGBA8888, 1, 1, Size(1, 1));
}
}  // namespace

Texture2D* TextureCache::transparentTexture() {
    if (!m_transparent) {
        Texture2D* texture = new Texture2D();
        if (!uploadTransparent(texture)) {
            log("TextureCache: cannot make the transparent texture");
            texture->release();
            return nullptr;
        }
        m_transparent = texture;
    }
    return m_transparent;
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
    if (m_transparent) m_transparent->forgetGLName();
    gl::invalidateState();
    for (auto& item : m_entries) {
        Entry& entry = item.second;
        if (entry.sourceImage) {
            // The format it had, which may differ from the default of today.
            if (!entry.texture->initWithImage(entry.sourceImage, entry.texture->getPixelFormat())) {
                log("TextureCache: cannot rebuild texture '%s'", item.first.c_str());
            }
        } else {
            loadTextureFromFile(entry.texture, item.first);
        }
    }
    if (m_transparent && !uploadTransparent(m_transparent)) log("TextureCache: cannot rebuild the transparent texture");
}

}  // namespace engine
