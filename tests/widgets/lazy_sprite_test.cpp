// LazySprite: nothing is read until the sprite is first drawn while visible; then the image loads in the
// background and the sprite shows it (read back), and a sprite released while its load runs is kept for it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/director.h"
#include "engine/file_test_support.h"
#include "engine/gl_test_fixture.h"
#include "engine/image.h"
#include "engine/scheduler.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "widgets/lazy_sprite.h"

namespace widgets {
namespace {

using namespace engine::testing;

// Counts the file reads of the image loader, by path.
class ReadCounter {
public:
    // Installing the filter returns the previous one, which is kept for the destructor to put back
    // and is not called meanwhile. The lambda holds this object's address, so the counter must
    // outlive the loads it watches.
    ReadCounter() {
        m_saved = engine::Image::setFileDataFilter([this](const std::string& path, std::vector<unsigned char>&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts[path];
        });
    }
    ~ReadCounter() { engine::Image::setFileDataFilter(std::move(m_saved)); }
    int count(const std::string& path) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_counts.find(path);
        // A path that was never read has no entry and counts as 0.
        return found == m_counts.end() ? 0 : found->second;
    }

private:
    engine::Image::FileDataFilter m_saved;
    // The loader may call the filter on its background thread while a test asks for a count, so
    // both sides lock. It is mutable because count is const.
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

// Writes a 16 x 16 picture to disk for each test and clears to the background colour, so a sprite
// that draws nothing visible leaves a frame of pure background.
class LazySpriteTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        Owned<engine::Image> image(makeImage(quadrantPicture(16, 16), false));
        m_path = m_folder.file("quadrants.png");
        ASSERT_TRUE(image->saveToFile(m_path));
    }
    void TearDown() override {
        engine::TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }

    // Visiting the node is also what makes a visible sprite ask for its load, so the first render
    // both starts the load and captures the frame before it completes.
    std::vector<engine::Color4B> render(engine::Node* node) {
        clear();
        node->visit();
        return readFramebuffer(m_width, m_height);
    }

    // Ticks the scheduler as the GL thread does until the sprite's load completed (bounded).
    static void tickUntilLoaded(LazySprite* sprite) {
        // The completion arrives through the scheduler, so sleeping alone would never end the
        // wait. With 1 ms or more per round, the limit gives the load at least 20 seconds.
        for (int i = 0; i < 20000 && sprite->getLoadState() != LazySprite::kLoadDone; ++i) {
            engine::Director::getInstance()->getScheduler()->tick(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failed assertion in a helper returns from the helper only; the calling test carries
        // on.
        ASSERT_EQ(sprite->getLoadState(), LazySprite::kLoadDone);
    }

    TempFolder m_folder;
    std::string m_path;
};

TEST_F(LazySpriteTest, LoadsOnlyWhenFirstDrawnVisibleAndThenShowsTheWholeImage) {
    ReadCounter reads;
    LazySprite* sprite = LazySprite::lazySpriteWithFile(m_path);
    ASSERT_NE(sprite, nullptr);
    // Owned gives back one reference at the end of the test, and the retain supplies it. The
    // sprite therefore stays valid while the scheduler ticks.
    Owned<LazySprite> held(sprite);
    sprite->retain();
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadFilePresent);
    EXPECT_EQ(sprite->getFilePath(), m_path);
    EXPECT_EQ(sprite->getTexture(), engine::TextureCache::getInstance()->transparentTexture());
    sprite->setAnchorPoint(engine::Point(0, 0));
    sprite->setPosition(engine::Point(10, 20));

    // Hidden: drawn over and over, never read.
    sprite->setVisible(false);
    for (int i = 0; i < 3; ++i) {
        expectPixels(render(sprite), m_width, m_height, [](int, int) { return kBackground; });
        // The tick gives a load started by mistake the chance to progress, so the zero read count
        // below means something.
        engine::Director::getInstance()->getScheduler()->tick(0);
    }
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadFilePresent);
    EXPECT_EQ(reads.count(m_path), 0);

    // Visible: the first draw asks for the load and still shows nothing.
    sprite->setVisible(true);
    expectPixels(render(sprite), m_width, m_height, [](int, int) { return kBackground; });
    // No tick has run since the request, so the state cannot have moved on to done yet.
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadRequested);
    tickUntilLoaded(sprite);
    EXPECT_EQ(reads.count(m_path), 1);
    EXPECT_EQ(sprite->getContentSize(), engine::Size(16, 16));
    EXPECT_EQ(sprite->getTextureRect().size, engine::Size(16, 16));
    // With the anchor in the corner, the picture covers x 10 to 25 and y 20 to 35, and everything
    // around it must still be background.
    expectPixels(render(sprite), m_width, m_height,
                 pictureAt(10, 20, 16, 16, [](int x, int y) { return quadrantColour(x, y, 16, 16); }));
    // Loaded once: later draws ask for nothing.
    render(sprite);
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadDone);
    EXPECT_EQ(reads.count(m_path), 1);
}

TEST_F(LazySpriteTest, AnEmptyPathMakesNoSprite) { EXPECT_EQ(LazySprite::lazySpriteWithFile(""), nullptr); }

// The sprite itself stays visible here. It is left unread because a hidden parent does not visit
// its children.
TEST_F(LazySpriteTest, AnInvisibleParentKeepsTheFileUnread) {
    ReadCounter reads;
    Owned<engine::Node> parent(new engine::Node());
    ASSERT_TRUE(parent->init());
    LazySprite* sprite = LazySprite::lazySpriteWithFile(m_path);
    ASSERT_NE(sprite, nullptr);
    parent->addChild(sprite);
    parent->setVisible(false);
    render(parent.get());
    EXPECT_EQ(sprite->getLoadState(), LazySprite::kLoadFilePresent);
    EXPECT_EQ(reads.count(m_path), 0);
}

TEST_F(LazySpriteTest, ASpriteReleasedWhileItsLoadRunsIsKeptUntilTheCompletion) {
    LazySprite* sprite = LazySprite::lazySpriteWithFile(m_path);
    ASSERT_NE(sprite, nullptr);
    Owned<engine::Node> parent(new engine::Node());
    ASSERT_TRUE(parent->init());
    parent->addChild(sprite);
    // Draining after addChild drops the factory's autoreleased reference and leaves the parent's.
    // Done before addChild, it would destroy the sprite.
    engine::AutoreleasePool::shared().drain();
    render(parent.get());
    ASSERT_EQ(sprite->getLoadState(), LazySprite::kLoadRequested);
    // The parent held the last reference the test knows of; the completion must still find the sprite.
    parent->removeChild(sprite);
    engine::TextureCache* cache = engine::TextureCache::getInstance();
    // The sprite may be gone as soon as its completion has run, so the wait watches the cache for
    // the file's texture and does not touch the sprite pointer again.
    for (int i = 0; i < 20000 && !cache->textureForKey(m_path); ++i) {
        engine::Director::getInstance()->getScheduler()->tick(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(cache->textureForKey(m_path), nullptr);
}

// A failed decode also ends in the done state, or the wait would run to its limit. Done therefore
// means that the load is over, not that there is a picture.
TEST_F(LazySpriteTest, AFileThatCannotBeDecodedLeavesTheSpriteBlank) {
    const std::string broken = m_folder.file("broken.png");
    writeFile(broken, "not a picture");
    LazySprite* sprite = LazySprite::lazySpriteWithFile(broken);
    ASSERT_NE(sprite, nullptr);
    Owned<LazySprite> held(sprite);
    sprite->retain();
    sprite->setAnchorPoint(engine::Point(0, 0));
    render(sprite);
    tickUntilLoaded(sprite);
    expectPixels(render(sprite), m_width, m_height, [](int, int) { return kBackground; });
}

}  // namespace
}  // namespace widgets
