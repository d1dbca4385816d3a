// Background texture loads: decoding off the GL thread, completions on it in request order, shared decodes,
// cached paths, failures and a cache destroyed with loads in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/director.h"
#include "engine/image.h"
#include "engine/message_box.h"
#include "engine/scheduler.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "texture_test_support.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::HeldRef;

// Counts the file loads per path and the threads they ran on, through the file-data filter.
class DecodeCounter {
public:
    // The filter leaves the data unchanged and only notes the call. It runs on whichever thread
    // loads the file, hence the lock. It captures this object, so loads must have finished before
    // the counter goes out of scope.
    DecodeCounter() {
        m_saved = Image::setFileDataFilter([this](const std::string& path, Bytes&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts[path];
            m_threads.push_back(std::this_thread::get_id());
        });
    }
    // Puts back the filter that was installed before, so counters nest if destroyed in reverse
    // order.
    ~DecodeCounter() { Image::setFileDataFilter(std::move(m_saved)); }

    // Returns a copy made under the lock, so callers can index it freely; a path never loaded
    // reads as 0 without touching the real counts.
    std::map<std::string, int> counts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    Image::FileDataFilter m_saved;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
    std::vector<std::thread::id> m_threads;
};

struct Completion {
    std::string name;
    // Not retained; null when the load failed or was abandoned.
    Texture2D* texture;
    std::thread::id thread;
};

class TextureAsyncTest : public testing::TextureDrawTest {
protected:
    // The cache is shared between tests, so its textures are dropped here, before the base class
    // tears down. If a test destroyed the cache, this call simply works on a new one.
    void TearDown() override {
        TextureCache::getInstance()->removeAllTextures();
        TextureDrawTest::TearDown();
    }

    // All four channels, alpha included, get the same level. The returned path doubles as the
    // cache key.
    std::string savePng(const std::string& name, int size, unsigned char level) {
        const Bytes pixels(static_cast<size_t>(size) * size * 4, level);
        HeldRef<Image> image;
        EXPECT_TRUE(image->initWithRawData(pixels.data(), size, size));
        EXPECT_TRUE(image->saveToFile(m_folder.file(name)));
        return m_folder.file(name);
    }

    // The name is captured by value because the callback runs after the request returns. The list
    // has no lock, which holds only as long as completions arrive on the ticking thread.
    TextureCache::AsyncCallback record(const std::string& name) {
        return [this, name](Texture2D* texture) {
            m_completions.push_back(Completion{name, texture, std::this_thread::get_id()});
        };
    }

    // Ticks the scheduler as the GL thread would until `count` completions arrived or 20 s passed.
    void tickUntil(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_completions.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Completions are delivered from inside this tick, so without it the loop would run to
            // its deadline even if all decoding was done.
            Director::getInstance()->getScheduler()->tick(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Also catches surplus completions, since one tick may deliver several. A failure here
        // leaves only this helper, and the calling test goes on.
        ASSERT_EQ(m_completions.size(), count);
    }

    testing::TempFolder m_folder;
    std::vector<Completion> m_completions;
};

TEST_F(TextureAsyncTest, TenImagesDecodeOnceOffTheGLThreadAndCompleteOnItInOrder) {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        // Sizes run from 8 to 80 and levels from 0 to 180, so each picture can be told apart by
        // its size.
        paths.push_back(savePng("image" + std::to_string(i) + ".png", 8 + 8 * i, static_cast<unsigned char>(20 * i)));
    }
    const std::thread::id glThread = std::this_thread::get_id();
    DecodeCounter counter;
    TextureCache* cache = TextureCache::getInstance();
    std::vector<std::string> expectedOrder;
    for (int i = 0; i < 10; ++i) {
        cache->addImageAsync(paths[i], record(paths[i]));
        expectedOrder.push_back(paths[i]);
        // A second request for a path in flight joins the first.
        if (i % 3 == 0) {
            // Happens for i = 0, 3, 6 and 9, giving 14 callbacks from 10 decodes. A joined request
            // is expected directly after the one it joined, ahead of the next path.
            cache->addImageAsync(paths[i], record(paths[i] + " again"));
            expectedOrder.push_back(paths[i] + " again");
        }
    }
    EXPECT_TRUE(m_completions.empty());  // never called back from inside the request
    tickUntil(expectedOrder.size());

    for (size_t i = 0; i < m_completions.size(); ++i) {
        const Completion& done = m_completions[i];
        EXPECT_EQ(done.name, expectedOrder[i]);
        EXPECT_EQ(done.thread, glThread);
        // Cuts off " again"; with no space find() gives npos and the whole name is kept. This
        // relies on the folder's path having no space in it.
        const std::string path = done.name.substr(0, done.name.find(' '));
        ASSERT_NE(done.texture, nullptr) << path;
        EXPECT_EQ(cache->textureForKey(path), done.texture);
    }
    for (const std::string& path : paths) EXPECT_EQ(counter.counts()[path], 1) << path;
    for (const std::thread::id& thread : counter.threads()) EXPECT_NE(thread, glThread);
    EXPECT_EQ(cache->textureCount(), 10u);
    EXPECT_EQ(m_completions[0].texture->getContentSize(), Size(8, 8));
    // The last completion is the joined request for image 9, whose side is 8 + 8 * 9 = 80.
    EXPECT_EQ(m_completions.back().texture->getContentSize(), Size(80, 80));

    // Cached now: a synchronous load reads nothing.
    EXPECT_EQ(cache->addImage(paths[4]), cache->textureForKey(paths[4]));
    EXPECT_EQ(counter.counts()[paths[4]], 1);
}

TEST_F(TextureAsyncTest, CachedPathsCallBackAtTheNextTickWithoutDecoding) {
    const std::string path = savePng("cached.png", 4, 90);
    TextureCache* cache = TextureCache::getInstance();
    // Loaded before the counter exists, so this decode is not counted.
    Texture2D* texture = cache->addImage(path);
    ASSERT_NE(texture, nullptr);
    DecodeCounter counter;
    cache->addImageAsync(path, record("cached"));
    // Removed before the tick: the callback still gets a live texture.
    cache->removeTexture(texture);
    EXPECT_TRUE(m_completions.empty());
    // A single tick must do, as no decoding has to be waited for.
    Director::getInstance()->getScheduler()->tick(0);
    ASSERT_EQ(m_completions.size(), 1u);
    EXPECT_EQ(m_completions[0].texture, texture);
    EXPECT_TRUE(counter.counts().empty());
}

TEST_F(TextureAsyncTest, FailedLoadsCallBackWithNullAndShowNoMessageBox) {
    std::vector<std::string> boxes;
    MessageBoxHandler previous =
        setMessageBoxHandler([&boxes](const std::string& message, const std::string&) { boxes.push_back(message); });
    // Exists but cannot be decoded, so it fails at a later stage than the missing files do.
    testing::writeFile(m_folder.file("text.png"), "not a picture");
    const std::string good = savePng("good.png", 4, 10);
    TextureCache* cache = TextureCache::getInstance();
    cache->addImageAsync(m_folder.file("missing.png"), record("missing"));
    cache->addImageAsync(m_folder.file("text.png"), record("text"));
    cache->addImageAsync(m_folder.file("missing.pvr"), record("missing pvr"));
    cache->addImageAsync("", record("empty"));
    cache->addImageAsync(good, record("good"));
    tickUntil(5);
    // The handler refers to the local list of boxes, so the previous one is restored before that
    // list goes, and only after all five answers are in.
    setMessageBoxHandler(previous);

    // Indexing a name that never arrived would also give null; the count checked by tickUntil() is
    // what proves that each request was answered.
    std::map<std::string, Texture2D*> results;
    for (const Completion& done : m_completions) results[done.name] = done.texture;
    EXPECT_EQ(results["missing"], nullptr);
    EXPECT_EQ(results["text"], nullptr);
    EXPECT_EQ(results["missing pvr"], nullptr);
    EXPECT_EQ(results["empty"], nullptr);
    EXPECT_NE(results["good"], nullptr);
    EXPECT_TRUE(boxes.empty());
    // Only the good picture is cached; failed loads leave no entry behind.
    EXPECT_EQ(cache->textureCount(), 1u);
}

TEST_F(TextureAsyncTest, PvrFilesLoadInTheBackgroundToo) {
    testing::PvrFile file;
    file.format = PixelFormat::RGBA4444;
    file.width = file.height = 4;
    const Bytes bytes = file.build(Bytes(file.levelBytes(), 0xFF));
    testing::writeFile(m_folder.file("tex.pvr"), std::string(bytes.begin(), bytes.end()));
    TextureCache::getInstance()->addImageAsync(m_folder.file("tex.pvr"), record("pvr"));
    tickUntil(1);
    ASSERT_NE(m_completions[0].texture, nullptr);
    // The 16-bit format of the file must survive the background path without being expanded.
    EXPECT_EQ(m_completions[0].texture->getPixelFormat(), PixelFormat::RGBA4444);
}

TEST_F(TextureAsyncTest, DestroyingTheCacheAnswersPendingLoadsOnceWithoutHanging) {
    std::vector<std::string> paths;
    // Six larger pictures make it likely that loads are still under way when the cache is
    // destroyed.
    for (int i = 0; i < 6; ++i) paths.push_back(savePng("big" + std::to_string(i) + ".png", 256, 30));
    TextureCache* cache = TextureCache::getInstance();
    for (const std::string& path : paths) cache->addImageAsync(path, record(path));
    const auto start = std::chrono::steady_clock::now();
    TextureCache::destroyInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // No tick has run since the requests, so these answers were given inside destroyInstance(),
    // all with null, even for a picture already decoded.
    ASSERT_EQ(m_completions.size(), paths.size());
    for (const Completion& done : m_completions) EXPECT_EQ(done.texture, nullptr);

    // Completions the old loader posted find no cache; the new cache works as before.
    for (int i = 0; i < 5; ++i) Director::getInstance()->getScheduler()->tick(0);
    // A load answered twice would make the list grow past six.
    EXPECT_EQ(m_completions.size(), paths.size());
    TextureCache::getInstance()->addImageAsync(paths[0], record("after"));
    // The six earlier answers are still in the list, so the new one is the seventh.
    tickUntil(paths.size() + 1);
    EXPECT_NE(m_completions.back().texture, nullptr);
}

// Exit runs while the loader thread is still decoding: the process must end, and end cleanly.
TEST(TextureLoaderDeathTest, ExitWithLoadsInFlightEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    testing::TempFolder folder;
    std::vector<std::string> paths;
    Bytes pixels(512 * 512 * 4);
    // The product is shifted first and then cut to its low 8 bits, so i = 1 gives 187. Such noise
    // compresses poorly, which keeps the files large and the loader busy for longer.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    for (int i = 0; i < 6; ++i) {
        HeldRef<Image> image;
        ASSERT_TRUE(image->initWithRawData(pixels.data(), 512, 512));
        paths.push_back(folder.file("noise" + std::to_string(i) + ".png"));
        ASSERT_TRUE(image->saveToFile(paths.back()));
    }
    // The block runs in a child process. In the threadsafe style the child runs the test again
    // from its start, so it writes its own files first. std::exit() runs static destructors but
    // not those of locals, so the paths stay valid meanwhile. Code 3 tells this exit apart from a
    // crash or a normal end.
    EXPECT_EXIT(
        {
            for (const std::string& path : paths) TextureCache::getInstance()->addImageAsync(path, [](Texture2D*) {});
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace engine
