// WebSprite: the cache name and freshness, the per-sprite wait, and the shared multi transfer with its
// running and waiting downloads.
#include "widgets/web_sprite.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "engine/director.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "patcher/curl_downloader.h"
#include "patcher/transport_policy.h"

namespace widgets {

namespace {

// What all web sprites share. It lives for the whole process (never destroyed, so no sprite destroyed at
// exit can outlive it), and is used on the GL thread only.
struct DownloadTable {
    CURLM* multi = nullptr;
    unsigned lastDownloadFrame = 0;
    // Set when a download starts from a sprite's waiting step; cleared by the loop on every tenth frame,
    // so that starts are staggered.
    bool locked = false;
    // By transfer handle; a sprite is in at most one of them, exactly while it owns a downloader that has
    // been started or queued.
    std::map<CURL*, WebSprite*> active;
    std::map<CURL*, WebSprite*> pending;

    void addHandle(CURL* handle, WebSprite* sprite) {
        curl_multi_add_handle(multi, handle);
        active[handle] = sprite;
    }
    void deleteHandle(CURL* handle) {
        active.erase(handle);
        curl_multi_remove_handle(multi, handle);
    }
    // Fills free places from the waiting downloads, in key order.
    void promote() {
        while (!pending.empty() && active.size() < WebSprite::kMaxActiveDownloads) {
            const auto first = pending.begin();
            addHandle(first->first, first->second);
            pending.erase(first);
        }
    }
};

DownloadTable& downloads() {
    static DownloadTable* table = new DownloadTable();
    return *table;
}

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) length = 0;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The extension of the last segment of the URL's path ("" when it has none that is safe as a file name).
std::string safeExtension(const std::string& url) {
    constexpr size_t kMaxExtension = 4;
    // The path starts after the authority and ends at the query or fragment.
    size_t start = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        start = url.find('/', scheme + 3);
        if (start == std::string::npos) return "";
    }
    const std::string path = url.substr(start, url.find_first_of("?#", start) - start);
    const std::string segment = path.substr(path.rfind('/') + 1);
    const size_t dot = segment.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = segment.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtension) return "";
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "";
    }
    return "." + extension;
}

// The folder is joined to the writable path as given; one that could lead elsewhere is refused.
bool isSafeFolder(const std::string& folder) {
    if (!folder.empty() && folder[0] == '/') return false;
    for (const char c : folder) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\') return false;
    }
    size_t start = 0;
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        if (folder.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool fileStat(const std::string& path, struct stat* info) { return ::stat(path.c_str(), info) == 0; }

// Removes a file that may not exist; only a file that is there and cannot go is logged.
void removeIfPresent(const std::string& path) {
    struct stat info;
    if (!path.empty() && fileStat(path, &info)) engine::FileUtils::removeFile(path);
}

}  // namespace

WebSprite::WebSprite() {
    m_loadState = kLoadNoFile;
    DownloadTable& table = downloads();
    if (!table.multi) {
        patcher::TransportPolicy::globalInit();
        table.multi = curl_multi_init();
    }
    if (table.lastDownloadFrame == 0) table.lastDownloadFrame = engine::Director::getInstance()->getTotalFrames();
}

WebSprite::~WebSprite() {
    // A sprite released while its download runs or waits takes it out of the tables (and its file off the
    // disk) here, so the loop never meets a freed sprite.
    EndDownload();
}

WebSprite* WebSprite::webSpriteWithURL(const std::string& url, const std::string& folder, int expiry) {
    auto* sprite = new WebSprite();
    if (!sprite->initWithURL(url, folder, expiry)) {
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

std::string WebSprite::cacheFileName(const std::string& url) { return md5Hex(url) + safeExtension(url); }

bool WebSprite::initWithURL(const std::string& url, const std::string& folder, int expiry) {
    m_url = url;
    std::string reason;
    if (!patcher::TransportPolicy::checkUrl(url, &reason)) {
        engine::log("WebSprite: refused %s: %s", url.c_str(), reason.c_str());
        return false;
    }
    if (!isSafeFolder(folder)) {
        engine::log("WebSprite: refused the cache folder \"%s\": it must stay below the writable folder",
                    folder.c_str());
        return false;
    }
    const std::string cachePath = engine::FileUtils::getInstance()->getWritablePath() + folder + cacheFileName(url);

    struct stat info;
    if (fileStat(cachePath, &info) && S_ISREG(info.st_mode)) {
        // Whole seconds as unsigned 32-bit numbers, as the cache has always compared them; a negative
        // expiry counts as 0 (never fresh) rather than wrapping to a huge age.
        const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        const uint32_t modified = static_cast<uint32_t>(info.st_mtime);
        const uint32_t keep = expiry > 0 ? static_cast<uint32_t>(expiry) : 0u;
        if (now < modified + keep) m_loadState = kLoadFilePresent;
    }
    return initWithFile(cachePath);
}

bool WebSprite::IsDownloading() const {
    return m_downloader && downloads().active.count(m_downloader->GetHandle()) != 0;
}

bool WebSprite::IsWaitingForDownload() const {
    return m_downloader && downloads().pending.count(m_downloader->GetHandle()) != 0;
}

size_t WebSprite::activeDownloadCount() { return downloads().active.size(); }

size_t WebSprite::pendingDownloadCount() { return downloads().pending.size(); }

bool WebSprite::isStartLocked() { return downloads().locked; }

void WebSprite::StartDownload() {
    if (m_downloader) return;
    char identity[2 * sizeof(uintptr_t) + 1];
    std::snprintf(identity, sizeof identity, "%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
    m_temporaryPath = m_filePath + identity;

    auto downloader = std::make_unique<patcher::CURLDownloader>(patcher::CURLDownloader::kSmallBufferSize);
    // Init puts the transport rules on the transfer (verified TLS, no redirect from https to http, plain
    // http to loopback only) and refuses what they refuse.
    if (!downloader->Init(m_url, m_temporaryPath)) {
        // The sprite stays blank and tries again the next time it enters the running scene.
        engine::log("WebSprite: cannot start the download of %s into %s", m_url.c_str(), m_temporaryPath.c_str());
        downloader->Close();
        removeIfPresent(m_temporaryPath);
        return;
    }
    CURL* handle = downloader->GetHandle();
    m_downloader = std::move(downloader);
    DownloadTable& table = downloads();
    if (table.active.size() >= kMaxActiveDownloads) {
        table.pending[handle] = this;
    } else {
        table.locked = true;
        table.addHandle(handle, this);
    }
}

void WebSprite::EndDownload() {
    if (!m_downloader) return;
    DownloadTable& table = downloads();
    CURL* handle = m_downloader->GetHandle();
    m_downloader->Close();
    if (table.active.count(handle) != 0) {
        table.deleteHandle(handle);
        if (m_downloader->IsCompleted()) {
            removeIfPresent(m_filePath);
            // A file that cannot take the cache name is not left behind either.
            if (!engine::FileUtils::renameFile(m_temporaryPath, m_filePath)) removeIfPresent(m_temporaryPath);
            m_loadState = kLoadFilePresent;
        } else {
            removeIfPresent(m_temporaryPath);
        }
    } else {
        // Queued, never started: its file was opened (empty) by Init and goes as well.
        table.pending.erase(handle);
        removeIfPresent(m_temporaryPath);
    }
    m_downloader.reset();
    table.promote();
}

void WebSprite::DoDownloadLoop() {
    DownloadTable& table = downloads();
    const unsigned frame = engine::Director::getInstance()->getTotalFrames();
    if (table.lastDownloadFrame >= frame) return;
    table.lastDownloadFrame = frame;
    int running = 0;
    curl_multi_perform(table.multi, &running);
    // The messages are copied out first: ending a download removes its handle, which invalidates them.
    std::vector<CURL*> done;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(table.multi, &queued)) {
        if (message->msg == CURLMSG_DONE) done.push_back(message->easy_handle);
    }
    for (CURL* handle : done) {
        const auto found = table.active.find(handle);
        if (found != table.active.end()) found->second->EndDownload();
    }
    if (table.locked && frame % 10 == 0) table.locked = false;
}

void WebSprite::onEnter() {
    LazySprite::onEnter();
    if (m_loadState == kLoadNoFile) {
        m_elapsed = 0;
        scheduleUpdate();
    }
}

void WebSprite::onExit() {
    unscheduleUpdate();
    // An unfinished download is abandoned and its file deleted; entering again starts over.
    EndDownload();
    LazySprite::onExit();
}

void WebSprite::update(float dt) {
    // The first frame's dt is not counted.
    if (m_elapsed == 0) {
        m_elapsed = 0.01f;
    } else {
        m_elapsed += dt;
    }
    if (!downloads().locked && m_elapsed >= m_timeWait) {
        unscheduleUpdate();
        StartDownload();
    }
}

void WebSprite::draw() {
    if (m_loadState == kLoadNoFile) DoDownloadLoop();
    LazySprite::draw();
}

}  // namespace widgets
