// WebSprite: a LazySprite whose image is first fetched over HTTP into a cache folder of the writable
// directory, named by the MD5 digest of its URL and reused while younger than an expiry. All web sprites
// share one multi transfer of at most 10 downloads (the rest wait), driven once a frame from drawing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "widgets/lazy_sprite.h"

namespace patcher {
class CURLDownloader;
}

namespace widgets {

class WebSprite : public LazySprite {
public:
    // Downloads running at once; more wait for a free place.
    static constexpr size_t kMaxActiveDownloads = 10;
    static constexpr float kDefaultTimeWait = 1.0f;

    // Autoreleased; nullptr when initWithURL refuses.
    static WebSprite* webSpriteWithURL(const std::string& url, const std::string& folder, int expiry);
    // Cache path = writable path + folder + cacheFileName(url). A cached file modified less than expiry
    // seconds ago is used as it is (no download). False for a URL the transport rules refuse, or a folder
    // that would leave the writable directory (absolute, "..", backslashes or control bytes).
    bool initWithURL(const std::string& url, const std::string& folder, int expiry);
    // Seconds to wait after entering the running scene before the download starts; negative counts as 0.
    void setTimeWait(float seconds) { m_timeWait = seconds < 0 ? 0 : seconds; }
    float getTimeWait() const { return m_timeWait; }

    // Sets up this sprite's download and starts it, or queues it behind the running ones.
    void StartDownload();
    // Ends this sprite's download, finished or not: a complete file replaces the cached one, anything else
    // is deleted. A freed place goes to the first waiting download.
    void EndDownload();
    // Whether this sprite's download is one of the running ones.
    bool IsDownloading() const;
    // Whether this sprite's download waits for a free place.
    bool IsWaitingForDownload() const;
    // Drives the shared transfers once a frame (later calls in the same frame do nothing) and ends those
    // that are done.
    static void DoDownloadLoop();
    static size_t activeDownloadCount();
    static size_t pendingDownloadCount();
    // Whether a start from a waiting step holds the others back until the loop runs on a tenth frame.
    static bool isStartLocked();

    // The cache file name of a URL: the 32 lower-case hex digits of its MD5 digest, then "." and the
    // extension of the URL path's last segment when it is 1 to 4 letters or digits (in lower case), else
    // nothing. Nothing else of the URL reaches the name, so it cannot point outside the cache folder.
    static std::string cacheFileName(const std::string& url);

    const std::string& getURL() const { return m_url; }
    // The file the running download writes; empty before the first one.
    const std::string& getTemporaryPath() const { return m_temporaryPath; }

    void onEnter() override;
    void onExit() override;
    void update(float dt) override;
    void draw() override;

    WebSprite();

protected:
    ~WebSprite() override;

private:
    std::string m_url;
    std::string m_temporaryPath;
    std::unique_ptr<patcher::CURLDownloader> m_downloader;
    float m_elapsed = 0;
    float m_timeWait = kDefaultTimeWait;
};

}  // namespace widgets
