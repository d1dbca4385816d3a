// WebSprite against the test server: cache names that stay in the cache folder, the download into the
// cache and the cached file on the next run, expiry and wait time, the ten running downloads with the rest
// waiting, removal and destruction mid-transfer, failed transfers and the transport rules over HTTPS.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/gl_test_fixture.h"
#include "engine/image.h"
#include "engine/scene.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "patcher/patch_server_fixture.h"
#include "patcher/transport_policy.h"
#include "widgets/web_sprite.h"

namespace widgets {
namespace {

using namespace engine::testing;
using patcher::TransportPolicy;
using patcher::TransportSettings;
using patcher::testing::PatchServer;
using patcher::testing::PatchServerOptions;
using patcher::testing::TestCertificates;

// Each URL goes through cacheFileName directly, with no server or scene. The result must fit one
// pattern and end in the expected extension, and two digests are fixed literally so that a changed
// hash input, which would orphan files already cached, shows up.
TEST(WebSpriteCacheName, IsTheMD5OfTheURLWithAtMostAShortLetterOrDigitExtensionOfItsPath) {
    struct Case {
        const char* url;
        const char* extension;
    };
    // The extension counts only if it ends the last path segment. Query and fragment are cut off
    // first, a dot in a folder or in the host does not count, and capitals are lowered. "webpx"
    // has five letters, one over the limit, so the whole extension is dropped rather than
    // shortened.
    const Case cases[] = {
        {"http://h/a.png", ".png"},
        {"http://h/img/photo.PNG", ".png"},
        {"https://h/photo.jpeg", ".jpeg"},
        {"http://h/photo.png?size=2", ".png"},
        {"http://h/photo.png#part", ".png"},
        {"http://h/avatar?id=3", ""},
        {"http://h/dir.v2/file", ""},
        {"http://h.png", ""},
        {"http://h/photo.webpx", ""},
        {"http://h/photo.", ""},
        {"http://h/x.png?to=/../../../escaped.png", ".png"},
        {"http://h/x.png/..%2f..%2fescaped", ""},
        {"http://h/x.p%2fng", ""},
        {"http://h/x.p\\ng", ""},
        {"http://h/x.p\ng", ""},
        {"http://h/x.\x01\x02", ""},
        {"http://h/x..", ""},
    };
    // regex_match must cover the whole name, so a slash, a second dot or a control byte anywhere
    // in it fails the check.
    const std::regex shape("[0-9a-f]{32}(\\.[a-z0-9]{1,4})?");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string name = WebSprite::cacheFileName(c.url);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        // The digest takes exactly 32 characters, so what follows is the extension with its dot,
        // or nothing.
        EXPECT_EQ(name.substr(32), c.extension);
    }
    // RFC 1321 digests, as python3's hashlib.md5 gives them.
    EXPECT_EQ(WebSprite::cacheFileName("http://h/a.png"), "9ef778804fd929ca71a038547aea542b.png");
    EXPECT_EQ(WebSprite::cacheFileName(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// Gives each test its own writable folder, a local server and a running scene. The writable path,
// the transport settings, the director and the sprites' download counts are process-wide, so SetUp
// saves what it replaces and TearDown puts it back.
class WebSpriteTest : public GLTest {
protected:
    // Seconds handed to the director for each frame. The start updates expected in the wait time
    // test are worked out from this value and change with it.
    static constexpr float kDt = 0.1f;

    void SetUp() override {
        GLTest::SetUp();
        // The clear colour is the level that the pixel checks treat as background. The base SetUp
        // has to come before it, as a GL call needs a current context.
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        engine::FileUtils* files = engine::FileUtils::getInstance();
        m_savedWritable = files->getWritablePath();
        files->setWritablePath(m_data.path());
        // The folder must exist before a sprite downloads into it, because a sprite does not
        // create it; AMissingCacheFolderStartsNoTransfer relies on that.
        ASSERT_TRUE(engine::FileUtils::createDirectories(cacheFolder()));
        ASSERT_TRUE(engine::FileUtils::createDirectories(m_served.file("img")));
        Owned<engine::Image> image(makeImage(quadrantPicture(16, 16), false));
        ASSERT_TRUE(image->saveToFile(m_served.file("img/photo.png")));
        // The bytes of the PNG as served, kept so that a cached file can be compared byte for byte
        // and not only by its pixels.
        m_picture = readFile(m_served.file("img/photo.png"));
        m_savedSettings = TransportPolicy::settings();
        m_server = std::make_unique<PatchServer>(m_served.path());
        ASSERT_TRUE(m_server->ok());
        m_scene = engine::Scene::create();
        engine::Director::getInstance()->runWithScene(m_scene);
        // A frame with zero elapsed time, drawn before any sprite is added, so it uses up none of
        // a sprite's wait time.
        engine::Director::getInstance()->drawScene(0);
    }

    void TearDown() override {
        // The running scene's sprites leave it: every download ends and its file goes.
        engine::Director::getInstance()->end();
        // Sprites that a test created but never added to a scene are held by the pool alone.
        // Draining it destroys them before the counts are checked; the counts are static, so a
        // leftover download would reach into the next test.
        engine::AutoreleasePool::shared().drain();
        EXPECT_EQ(WebSprite::activeDownloadCount(), 0u);
        EXPECT_EQ(WebSprite::pendingDownloadCount(), 0u);
        EXPECT_EQ(temporaryFiles(), 0u);
        TransportPolicy::setSettings(m_savedSettings);
        engine::FileUtils::getInstance()->setWritablePath(m_savedWritable);
        GLTest::TearDown();
    }

    std::string cacheFolder() const { return m_data.file("webcache"); }
    std::string cachePath(const std::string& url) const { return cacheFolder() + "/" + WebSprite::cacheFileName(url); }

    // Sorted, so that comparing with an expected list does not depend on the order in which the
    // folder is read.
    std::vector<std::string> cacheFiles() const {
        std::vector<std::string> names = TempFolder::listFolder(cacheFolder());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Files whose name goes on past a cache name: the downloads' temporary files.
    size_t temporaryFiles() const {
        // The same shape as in the cache name test. A name that carries on after the extension
        // fails the full match, and the negated result adds one to the count.
        const std::regex cacheName("[0-9a-f]{32}(\\.[a-z0-9]{1,4})?");
        size_t count = 0;
        for (const std::string& name : TempFolder::listFolder(cacheFolder())) {
            count += !std::regex_match(name, cacheName);
        }
        return count;
    }

    // One frame of the main loop: scheduler, drawing (which drives the downloads), pool drain. Real time
    // passes between frames so that the server's answers arrive.
    void frame() {
        engine::Director::getInstance()->drawScene(kDt);
        engine::AutoreleasePool::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Frames until done() holds, at most `limit` of them; whether it held.
    bool framesUntil(const std::function<bool()>& done, int limit = 8000) {
        // The condition is tested before each frame, so one that already holds costs no frame, and
        // once more after the last. With at least 1 ms of sleep per frame, the default 8000 frames
        // allow at least 8 seconds for the server to answer.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            frame();
        }
        return done();
    }

    // A web sprite in the running scene, its bottom-left corner at (10, 20).
    WebSprite* add(const std::string& url, int expiry, float wait, const std::string& folder = "webcache/") {
        // The sprite returned is owned by the scene once added. A test that removes it and still
        // wants to use it must retain it first.
        WebSprite* sprite = WebSprite::webSpriteWithURL(url, folder, expiry);
        EXPECT_NE(sprite, nullptr) << url;
        if (!sprite) return nullptr;
        // Set before the sprite enters the scene, so the first update already counts against this
        // wait and not against the default.
        sprite->setTimeWait(wait);
        sprite->setAnchorPoint(engine::Point(0, 0));
        sprite->setPosition(engine::Point(10, 20));
        m_scene->addChild(sprite);
        return sprite;
    }

    // Draws frames with a sprite that waits forever until the start lock of an earlier start is clear.
    void clearStartLock() {
        // The lock is shared by all web sprites and clears only as frames are drawn with one of
        // them in the scene. This one has a wait of 1e9 seconds, so it drives the lock without
        // starting a download and setting it again.
        WebSprite* driver = add(m_server->url("/img/never.png"), 0, 1e9f);
        ASSERT_NE(driver, nullptr);
        EXPECT_TRUE(framesUntil([] { return !WebSprite::isStartLocked(); }, 30));
        m_scene->removeChild(driver);
    }

    // Waits until the sprite's download has started and ended again. A failing transfer may start and end
    // within one frame, so its start shows by the temporary file it was given, not by a running state.
    void downloadRunsAndEnds(WebSprite* sprite) {
        // Meant for a sprite's first download: a path left over from an earlier one would satisfy
        // this wait at once. It also needs the path to stay readable after the transfer has ended.
        // A failed ASSERT ends only this helper, and the calling test carries on.
        ASSERT_TRUE(framesUntil([&] { return !sprite->getTemporaryPath().empty(); }, 30));
        ASSERT_TRUE(framesUntil([&] { return !sprite->IsDownloading() && !sprite->IsWaitingForDownload(); }));
    }

    void expectPhotoShown() {
        frame();
        // The offset 10, 20 must match the position set in add(), and 16 by 16 the picture saved
        // in SetUp. The whole framebuffer is compared, so stray drawing elsewhere fails too.
        expectPixels(readFramebuffer(m_width, m_height), m_width, m_height,
                     pictureAt(10, 20, 16, 16, [](int x, int y) { return quadrantColour(x, y, 16, 16); }));
    }
    void expectBlank() {
        frame();
        expectPixels(readFramebuffer(m_width, m_height), m_width, m_height, [](int, int) { return kBackground; });
    }

    TempFolder m_data;
    TempFolder m_served;
    std::string m_savedWritable;
    TransportSettings m_savedSettings;
    std::string m_picture;
    // Declared after m_served and therefore destroyed before it, so the server is gone before the
    // folder it serves from.
    std::unique_ptr<PatchServer> m_server;
    engine::Scene* m_scene = nullptr;
};

TEST_F(WebSpriteTest, DownloadsIntoTheCacheAndTheNextRunLoadsTheCachedFileWithoutARequest) {
    const std::string url = m_server->url("/img/photo.png");
    WebSprite* sprite = add(url, 3600, 0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadNoFile);
    EXPECT_EQ(sprite->getFilePath(), cachePath(url));
    ASSERT_TRUE(framesUntil([&] { return sprite->getLoadState() == LazySprite::kLoadDone; }));
    // Exactly one name in the folder shows that the temporary file was moved to the cache name and
    // not copied beside it.
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{WebSprite::cacheFileName(url)});
    EXPECT_EQ(readFile(cachePath(url)), m_picture);
    EXPECT_EQ(m_server->requestsFor("/img/photo.png").size(), 1u);
    expectPhotoShown();

    // The next run: a new sprite of that URL within the expiry reads the cache, not the server.
    m_scene->removeChild(sprite);
    // Without this the second sprite could get its picture from memory, and the test would say
    // nothing about the cached file.
    engine::TextureCache::getInstance()->removeAllTextures();
    // Empties the server's record of requests, so that the check at the end covers the second
    // sprite alone.
    ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));
    WebSprite* again = add(url, 3600, 0);
    ASSERT_NE(again, nullptr);
    // The state is already decided when the sprite is created: a file young enough counts as
    // present before any frame is drawn.
    EXPECT_EQ(again->getLoadState(), LazySprite::kLoadFilePresent);
    ASSERT_TRUE(framesUntil([&] { return again->getLoadState() == LazySprite::kLoadDone; }));
    expectPhotoShown();
    EXPECT_FALSE(again->IsDownloading());
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(WebSpriteTest, TwoSpritesOfOneURLWriteTheirOwnTemporaryFilesAndShareTheCachedOne) {
    // The delay holds both answers back long enough for the two transfers to overlap; otherwise
    // the first could finish before the second starts.
    ASSERT_TRUE(m_server->setFault("/img/photo.png", R"({"delay": 2})"));
    const std::string url = m_server->url("/img/photo.png");
    clearStartLock();
    WebSprite* first = add(url, 0, 0);
    WebSprite* second = add(url, 0, 0);
    ASSERT_TRUE(first && second);
    // Starts are staggered over frames, so both running at once takes more than one frame even
    // with no wait time.
    ASSERT_TRUE(framesUntil([&] { return first->IsDownloading() && second->IsDownloading(); }, 30));
    EXPECT_NE(first->getTemporaryPath(), second->getTemporaryPath());
    EXPECT_EQ(temporaryFiles(), 2u);
    ASSERT_TRUE(framesUntil([&] {
        return first->getLoadState() == LazySprite::kLoadDone && second->getLoadState() == LazySprite::kLoadDone;
    }));
    EXPECT_EQ(first->getFilePath(), second->getFilePath());
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{WebSprite::cacheFileName(url)});
    EXPECT_EQ(readFile(cachePath(url)), m_picture);
    // Sprites of one URL do not share a transfer: each sends its own request, and the one that
    // finishes later puts its file over the same cache name.
    EXPECT_EQ(m_server->requestsFor("/img/photo.png").size(), 2u);
}

TEST_F(WebSpriteTest, ACachedFileIsUsedWhileYoungerThanTheExpiry) {
    struct Case {
        const char* name;
        long age;  // seconds since the cached file was modified
        int expiry;
        bool fresh;
    };
    const Case cases[] = {
        {"just written, one hour", 0, 3600, true},
        {"two hours old, one hour", 7200, 3600, false},
        {"two hours old, three hours", 7200, 10800, true},
        {"expiry 0 always downloads", 0, 0, false},
        {"a negative expiry counts as 0", 0, -5, false},
    };
    const std::string url = m_server->url("/img/photo.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is no picture, which does not matter here: these sprites never enter the
        // scene, and only the file's age decides their state.
        writeFile(cachePath(url), "cached");
        // Moves the modification time back. With an age of 7200 s, an expiry of 3600 makes the
        // file stale and one of 10800 leaves it fresh.
        const time_t when = std::time(nullptr) - c.age;
        const utimbuf times = {when, when};
        ASSERT_EQ(::utime(cachePath(url).c_str(), &times), 0);
        WebSprite* sprite = WebSprite::webSpriteWithURL(url, "webcache/", c.expiry);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->getLoadState(), c.fresh ? LazySprite::kLoadFilePresent : LazySprite::kLoadNoFile);
    }

    // A stale file is replaced by the download.
    clearStartLock();
    // The file written by the last case is still in place. Expiry 0 makes the sprite ignore it, so
    // the name is taken when the download is installed.
    WebSprite* sprite = add(url, 0, 0);
    ASSERT_NE(sprite, nullptr);
    downloadRunsAndEnds(sprite);
    // Installed, and asked for at once by the same draw.
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadRequested);
    EXPECT_EQ(readFile(cachePath(url)), m_picture);
    EXPECT_EQ(cacheFiles().size(), 1u);
}

TEST_F(WebSpriteTest, TheDownloadStartsWhenTheWaitTimeIsOver) {
    struct Case {
        const char* name;
        float wait;
        float stored;
        int startUpdate;  // the update that starts it; the first one counts 0.01 s, the others dt = 0.1 s
    };
    // After n updates the time counted is 0.01 + 0.1 * (n - 1). For a wait of 0.25 that is 0.21
    // after three updates and 0.31 after four, so the fourth starts it; for 1.0 it is 0.91 after
    // ten and 1.01 after eleven.
    const Case cases[] = {
        {"no wait", 0, 0, 1},
        {"a negative wait is 0", -2, 0, 1},
        {"a quarter second", 0.25f, 0.25f, 4},
        {"half a second", 0.5f, 0.5f, 6},
        {"the default second", WebSprite::kDefaultTimeWait, 1.0f, 11},
    };
    // Kept running until the sprite leaves.
    ASSERT_TRUE(m_server->setFault("/img/photo.png", R"({"delay": 30})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with a start, which locks further starts for some frames. Without
        // clearing the lock the next case would start later than its wait time says.
        clearStartLock();
        WebSprite* sprite = add(m_server->url("/img/photo.png"), 0, c.wait);
        ASSERT_NE(sprite, nullptr);
        EXPECT_FLOAT_EQ(sprite->getTimeWait(), c.stored);
        for (int update = 1; update < c.startUpdate; ++update) {
            frame();
            EXPECT_FALSE(sprite->IsDownloading()) << "update " << update;
        }
        frame();
        EXPECT_TRUE(sprite->IsDownloading()) << "update " << c.startUpdate;
        m_scene->removeChild(sprite);
        // Checked without drawing a frame: leaving the scene ends the transfer at once, although
        // the server has not answered yet.
        EXPECT_EQ(WebSprite::activeDownloadCount(), 0u);
    }
}

TEST_F(WebSpriteTest, TenDownloadsRunAndTheEleventhWaitsForAFreePlace) {
    ASSERT_TRUE(m_server->setFault("/img/photo.png", R"({"delay": 30})"));
    clearStartLock();
    std::vector<WebSprite*> sprites;
    for (int i = 0; i < 11; ++i) {
        // The query gives each sprite its own cache name, while the path stays the one the delay
        // is set for.
        sprites.push_back(add(m_server->url("/img/photo.png?n=" + std::to_string(i)), 0, 0));
        ASSERT_NE(sprites.back(), nullptr);
        // Two of the sprites are removed from the scene below, and the list must still point to
        // living objects afterwards.
        sprites.back()->retain();
    }
    const auto started = [&] {
        size_t count = 0;
        // A sprite in the queue counts as started too: it has passed its wait time and the start
        // lock, and lacks only a free place.
        for (WebSprite* sprite : sprites) count += sprite->IsDownloading() || sprite->IsWaitingForDownload();
        return count;
    };
    // Starts are staggered: one at a time, each in a later run of ten frames than the one before.
    std::vector<unsigned> startFrames;
    // Eleven starts with one per run of ten frames need roughly 110 frames, so 200 leaves room.
    for (int i = 0; i < 200 && started() < 11; ++i) {
        const size_t before = started();
        frame();
        ASSERT_LE(started(), before + 1);
        // Integer division numbers the runs of ten: frames 120 to 129 all give 12. Two starts in
        // one run would store the same number twice and fail the strict comparison below.
        if (started() > before) startFrames.push_back(engine::Director::getInstance()->getTotalFrames() / 10);
    }
    ASSERT_EQ(started(), 11u);
    for (size_t i = 1; i < startFrames.size(); ++i) EXPECT_LT(startFrames[i - 1], startFrames[i]);
    EXPECT_EQ(WebSprite::activeDownloadCount(), 10u);
    EXPECT_EQ(WebSprite::pendingDownloadCount(), 1u);
    WebSprite* waiting = nullptr;
    // The test looks for the waiting sprite instead of assuming that it is the last one added.
    for (WebSprite* sprite : sprites) {
        if (sprite->IsWaitingForDownload()) waiting = sprite;
    }
    ASSERT_NE(waiting, nullptr);
    // The queued sprite already has its temporary file, hence eleven files for ten transfers.
    EXPECT_EQ(temporaryFiles(), 11u);

    // The waiting one leaves the scene: it leaves the queue, and its (empty) file goes too.
    m_scene->removeChild(waiting);
    EXPECT_EQ(WebSprite::pendingDownloadCount(), 0u);
    EXPECT_EQ(temporaryFiles(), 10u);
    // Back in the scene, it queues again behind the ten.
    m_scene->addChild(waiting);
    ASSERT_TRUE(framesUntil([&] { return waiting->IsWaitingForDownload(); }, 30));
    EXPECT_EQ(WebSprite::activeDownloadCount(), 10u);

    // A running one leaves: its place goes to the waiting one at once.
    WebSprite* leaving = sprites[0] == waiting ? sprites[1] : sprites[0];
    // Copied before the removal, so the check on the file does not depend on what the sprite
    // reports afterwards.
    const std::string leavingFile = leaving->getTemporaryPath();
    ASSERT_TRUE(pathExists(leavingFile));
    m_scene->removeChild(leaving);
    EXPECT_FALSE(pathExists(leavingFile));
    // No frame is drawn between the removal and this check, so the place must be handed over
    // inside the removal itself.
    EXPECT_TRUE(waiting->IsDownloading());
    EXPECT_EQ(WebSprite::activeDownloadCount(), 10u);
    EXPECT_EQ(WebSprite::pendingDownloadCount(), 0u);
    // Balances the retain above. Sprites still in the scene live on until TearDown ends the
    // director.
    for (WebSprite* sprite : sprites) sprite->release();
}

TEST_F(WebSpriteTest, ASpriteRemovedMidTransferDeletesItsFileAndDownloadsAgainWhenAddedBack) {
    // 64 x 64 noise: a body of some kilobytes, sent slowly.
    Picture noise(64, 64);
    // Noise hardly compresses, which keeps the PNG large enough for a slow transfer. The fixed
    // seed gives the same picture on every run, and the unsigned arithmetic wraps by definition.
    unsigned seed = 12345;
    for (engine::Color4B& pixel : noise.pixels) {
        seed = seed * 1103515245u + 12345u;
        pixel = engine::Color4B(seed >> 24, seed >> 16, seed >> 8, 255);
    }
    Owned<engine::Image> image(makeImage(noise, false));
    ASSERT_TRUE(image->saveToFile(m_served.file("img/noise.png")));
    ASSERT_TRUE(m_server->setFault("/img/noise.png", R"({"rate": 2000})"));
    const std::string url = m_server->url("/img/noise.png");

    clearStartLock();
    WebSprite* sprite = add(url, 0, 0);
    ASSERT_NE(sprite, nullptr);
    // The scene would otherwise hold the only reference, and removing the sprite would destroy it
    // before it can be added back.
    sprite->retain();
    ASSERT_TRUE(framesUntil([&] { return sprite->IsDownloading(); }, 30));
    const std::string temporary = sprite->getTemporaryPath();
    // rfind with position 0 looks only at the start, so this checks that the temporary name is the
    // cache path with something added.
    EXPECT_EQ(temporary.rfind(cachePath(url), 0), 0u) << temporary;
    EXPECT_TRUE(pathExists(temporary));
    // Lets the slow transfer get under way, so that the removal hits it in the middle and not at
    // its start.
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_TRUE(sprite->IsDownloading());

    m_scene->removeChild(sprite);
    EXPECT_FALSE(pathExists(temporary));
    EXPECT_TRUE(cacheFiles().empty());
    EXPECT_EQ(WebSprite::activeDownloadCount(), 0u);
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadNoFile);

    ASSERT_TRUE(m_server->clearFaults());
    clearStartLock();
    m_scene->addChild(sprite);
    // Released only after the scene holds the sprite again; in the other order the last reference
    // would be gone.
    sprite->release();
    ASSERT_TRUE(framesUntil([&] { return sprite->getLoadState() == LazySprite::kLoadDone; }));
    EXPECT_EQ(readFile(cachePath(url)), readFile(m_served.file("img/noise.png")));
    EXPECT_EQ(sprite->getContentSize(), engine::Size(64, 64));
    // One request from the interrupted transfer and one from the second, which delivered the whole
    // file.
    EXPECT_EQ(m_server->requestsFor("/img/noise.png").size(), 2u);
}

TEST_F(WebSpriteTest, ASpriteDestroyedWhileItsDownloadRunsOrWaitsLeavesNothingBehind) {
    ASSERT_TRUE(m_server->setFault("/img/photo.png", R"({"delay": 30})"));
    // Not in a scene: the downloads are started directly and the loop is driven by hand.
    std::vector<WebSprite*> sprites;
    const auto make = [&] {
        const std::string url = m_server->url("/img/photo.png?n=" + std::to_string(sprites.size()));
        WebSprite* sprite = WebSprite::webSpriteWithURL(url, "webcache/", 0);
        EXPECT_NE(sprite, nullptr);
        // The factory's own reference belongs to the pool. Once the pool is drained this retain is
        // the only one left, so a later release destroys the sprite on the spot.
        sprite->retain();
        // Called directly, this skips both the wait time and the start lock, so eleven sprites can
        // start in a row without a frame between them.
        sprite->StartDownload();
        sprites.push_back(sprite);
        return sprite;
    };
    const auto loop = [] {
        for (int i = 0; i < 5; ++i) {
            engine::Director::getInstance()->drawScene(kDt);
            // No web sprite is drawn here, so nothing else would drive the transfers.
            WebSprite::DoDownloadLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    for (int i = 0; i < 11; ++i) make();
    engine::AutoreleasePool::shared().drain();
    loop();
    EXPECT_EQ(WebSprite::activeDownloadCount(), 10u);
    ASSERT_TRUE(sprites[10]->IsWaitingForDownload());

    // The waiting one goes: out of the queue, its file removed.
    sprites[10]->release();
    EXPECT_EQ(WebSprite::pendingDownloadCount(), 0u);
    EXPECT_EQ(temporaryFiles(), 10u);
    loop();
    // A running one goes while another waits: the waiting one takes its place.
    WebSprite* next = make();
    // Takes the pool's reference from the new sprite, so that its release at the end destroys it
    // as well.
    engine::AutoreleasePool::shared().drain();
    ASSERT_TRUE(next->IsWaitingForDownload());
    sprites[3]->release();
    // The destructor hands the place over just as leaving the scene does, before any further loop
    // runs.
    EXPECT_TRUE(next->IsDownloading());
    EXPECT_EQ(WebSprite::activeDownloadCount(), 10u);
    EXPECT_EQ(temporaryFiles(), 10u);
    loop();
    for (size_t i = 0; i < sprites.size(); ++i) {
        // Sprites 3 and 10 were destroyed above, and their pointers must not be touched again.
        if (i != 3 && i != 10) sprites[i]->release();
    }
    EXPECT_EQ(WebSprite::activeDownloadCount(), 0u);
    EXPECT_EQ(WebSprite::pendingDownloadCount(), 0u);
    // Drives the downloads once more with every sprite gone, so that a transfer still tied to a
    // destroyed one would come to light.
    loop();
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(WebSpriteTest, AFailedTransferLeavesTheSpriteBlankAndNoFileBehind) {
    struct Case {
        const char* name;
        const char* path;
        const char* fault;  // nullptr: none
    };
    // The reply must be a success, state its length and deliver exactly that much. The chunked
    // case sends a body without a stated length, and the last case asks for a file that is not in
    // the served folder.
    const Case cases[] = {
        {"server error", "/img/photo.png", R"({"status": 500})"},
        {"connection dropped", "/img/photo.png", R"({"drop_after": 10})"},
        {"no length", "/img/photo.png", R"({"no_length": "chunked"})"},
        {"wrong length", "/img/photo.png", R"({"content_length": "99999"})"},
        {"missing file", "/img/missing.png", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault stays set on the server until cleared, so without this the missing file case
        // would run with the previous case's fault still in place.
        ASSERT_TRUE(m_server->clearFaults());
        if (c.fault) {
            ASSERT_TRUE(m_server->setFault(c.path, c.fault));
        }
        clearStartLock();
        WebSprite* sprite = add(m_server->url(c.path), 0, 0);
        ASSERT_NE(sprite, nullptr);
        downloadRunsAndEnds(sprite);
        EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadNoFile);
        EXPECT_FALSE(sprite->IsWaitingForDownload());
        // Covers both names: no temporary file remains, and no error page or partial body was
        // stored as the cached picture.
        EXPECT_TRUE(cacheFiles().empty());
        expectBlank();
        m_scene->removeChild(sprite);
    }
}

TEST_F(WebSpriteTest, AFileThatCannotTakeTheCacheNameIsRemoved) {
    const std::string url = m_server->url("/img/photo.png");
    // A folder (not empty) in the cached file's place: neither removing it nor renaming onto it works.
    ASSERT_TRUE(engine::FileUtils::createDirectories(cachePath(url)));
    // One file inside is enough: a folder with content can be neither removed as a file nor
    // replaced by a rename.
    writeFile(cachePath(url) + "/keep", "x");
    LogRecorder log;
    clearStartLock();
    WebSprite* sprite = add(url, 0, 0);
    ASSERT_NE(sprite, nullptr);
    downloadRunsAndEnds(sprite);
    EXPECT_TRUE(log.contains("ERROR!! Renaming file")) << log.joined();
    // The blocking folder has the cache name itself and is still listed, so this shows that it
    // survived and that the download is gone.
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{WebSprite::cacheFileName(url)});
    EXPECT_EQ(temporaryFiles(), 0u);
    // kLoadDone means that loading was attempted and has ended, not that there is a picture: here
    // the path names a folder and the sprite stays blank.
    ASSERT_TRUE(framesUntil([&] { return sprite->getLoadState() == LazySprite::kLoadDone; }));
    expectBlank();
}

TEST_F(WebSpriteTest, AMissingCacheFolderStartsNoTransfer) {
    LogRecorder log;
    clearStartLock();
    // The folder name itself is acceptable, so the sprite is created; the failure comes only when
    // the download is about to start.
    WebSprite* sprite = add(m_server->url("/img/photo.png"), 0, 0, "nowhere/");
    ASSERT_NE(sprite, nullptr);
    // With the lock clear and no wait, the first frame would already start a transfer, so five
    // frames are enough to show that none starts.
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_FALSE(sprite->IsDownloading());
    EXPECT_FALSE(sprite->IsWaitingForDownload());
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadNoFile);
    EXPECT_TRUE(log.contains("WebSprite: cannot start the download")) << log.joined();
    EXPECT_FALSE(pathExists(m_data.file("nowhere")));
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(WebSpriteTest, AHostileURLStillNamesOneFileInTheCacheFolder) {
    const char* const tails[] = {
        "?to=/../../../escaped.png",
        "?to=..%2F..%2Fescaped.png",
        "?to=%2e%2e/%2e%2e/x.png&y=..",
    };
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        const std::string url = m_server->url(std::string("/img/photo.png") + tail);
        clearStartLock();
        WebSprite* sprite = add(url, 0, 0);
        ASSERT_NE(sprite, nullptr);
        const std::string name = WebSprite::cacheFileName(url);
        // The full path is the cache folder plus one name, so nothing from the query has become a
        // path component.
        EXPECT_EQ(sprite->getFilePath(), cacheFolder() + "/" + name);
        ASSERT_TRUE(framesUntil([&] { return sprite->getLoadState() == LazySprite::kLoadDone; }));
        expectPhotoShown();
        EXPECT_EQ(readFile(cachePath(url)), m_picture);
        m_scene->removeChild(sprite);
    }
    // Nothing anywhere but the three cache files.
    EXPECT_EQ(TempFolder::listFolder(m_data.path()), std::vector<std::string>{"webcache"});
    // The digest covers the whole URL including the query, so three tails on the same path give
    // three files.
    EXPECT_EQ(cacheFiles().size(), 3u);
}

TEST_F(WebSpriteTest, RefusesURLsAndFoldersItMustNotUse) {
    LogRecorder log;
    const std::string good = m_server->url("/img/photo.png");
    struct Case {
        const char* name;
        std::string url;
        std::string folder;
    };
    std::vector<Case> cases = {
        {"ftp", "ftp://127.0.0.1/x.png", "webcache/"},
        {"a local file", "file:///etc/passwd", "webcache/"},
        {"no URL", "", "webcache/"},
        {"a folder above", good, "../"},
        {"a folder further above", good, "webcache/../../"},
        {"an absolute folder", good, "/tmp/"},
        {"a backslash", good, "web\\cache/"},
        {"a control byte", good, "web\ncache/"},
    };
    // In a build that allows plain HTTP to every host this URL is acceptable, so the case applies
    // only where it is restricted. The test server's own plain HTTP URLs are accepted either way.
    if (!TransportPolicy::kPlainHttpAnyHost) {
        cases.push_back({"plain http elsewhere", "http://example.com/x.png", "webcache/"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal is a null result from the factory, so callers must check for it before using
        // the sprite.
        EXPECT_EQ(WebSprite::webSpriteWithURL(c.url, c.folder, 0), nullptr);
    }
    EXPECT_TRUE(log.contains("WebSprite: refused")) << log.joined();
    // Below the writable folder, with or without a subfolder.
    EXPECT_NE(WebSprite::webSpriteWithURL(good, "", 0), nullptr);
    // Two dots are refused only as a whole path component. In "a..b" they are part of a name, and
    // that folder need not exist for the sprite to be created.
    EXPECT_NE(WebSprite::webSpriteWithURL(good, "webcache/", 0), nullptr);
    EXPECT_NE(WebSprite::webSpriteWithURL(good, "a..b/", 0), nullptr);
}

// The transport rules of every HTTP transfer: TLS peers verified against the configured authorities, and
// no redirect from https down to plain http.
TEST_F(WebSpriteTest, DownloadsOverHTTPSFollowTheTransportRules) {
    // One HTTPS server is used with three settings: its own authority, a foreign one, and a
    // redirect down to the plain server of the fixture.
    TempFolder certFolder;
    TestCertificates trusted(certFolder.path(), "trusted");
    TestCertificates other(certFolder.path(), "other");
    ASSERT_TRUE(trusted.ok() && other.ok());
    PatchServerOptions options;
    // The options hold a pointer, so the certificates must outlive the server; declaring them
    // first ensures that, as locals are destroyed in reverse order.
    options.tls = &trusted;
    PatchServer secure(m_served.path(), options);
    ASSERT_TRUE(secure.ok());
    struct Case {
        const char* name;
        std::string ca;
        std::string redirect;  // "" for none
        bool loads;
    };
    // The redirect target is a working URL of the same picture, so the load would succeed if the
    // redirect were followed.
    const Case cases[] = {
        {"a trusted server", trusted.caFile, "", true},
        {"an unknown authority", other.caFile, "", false},
        {"a redirect to plain http", trusted.caFile, m_server->url("/img/photo.png"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransportSettings settings = m_savedSettings;
        // Each case starts from a copy of the saved settings, so only the authority file differs.
        // TearDown restores the original.
        settings.caBundlePath = c.ca;
        TransportPolicy::setSettings(settings);
        ASSERT_TRUE(secure.clearFaults());
        if (!c.redirect.empty()) {
            ASSERT_TRUE(secure.setFault("/img/photo.png", "{\"redirect\": \"" + c.redirect + "\"}"));
        }
        // With the record emptied, a request found on the plain server afterwards can only come
        // from a redirect that was followed.
        ASSERT_TRUE(m_server->control(R"({"clear_requests": true})"));
        // The counter gives each case a new cache name, so the file from the case that loads
        // cannot be mistaken for the result of a later one.
        const std::string url = secure.url("/img/photo.png?case=" + std::to_string(n++));
        clearStartLock();
        WebSprite* sprite = add(url, 0, 0);
        ASSERT_NE(sprite, nullptr);
        downloadRunsAndEnds(sprite);
        // Compared with kLoadNoFile and not with kLoadDone, because right after the download the
        // installed file may have been requested but not yet loaded.
        EXPECT_EQ(sprite->getLoadState() != LazySprite::kLoadNoFile, c.loads);
        EXPECT_EQ(pathExists(cachePath(url)), c.loads);
        EXPECT_EQ(temporaryFiles(), 0u);
        EXPECT_TRUE(m_server->requests().empty());
        m_scene->removeChild(sprite);
    }
}

}  // namespace
}  // namespace widgets
