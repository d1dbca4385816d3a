// Texture memory recovery through the texture cache: a failed load frees, retries, and then either leaves the
// marker file or falls back to the empty texture and asks the activity to finish, once per process.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/activity.h"
#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/texture_test_support.h"
#include "render/image/texture_recovery.h"

namespace render {
namespace {

using engine::FileUtils;
using engine::Image;
using engine::Texture2D;
using engine::TextureCache;
using engine::testing::Bytes;
using engine::testing::HeldRef;

// The tests compare whole log lines, so a change of wording in the recovery has to be made here as
// well.
const char* const kNullTexture = "ERROR!! texture is null from [addImage(471)]";
const char* const kFreeing = "Removing Unused Data to FREE MEMORY";
const char* const kReloading = "Reloading texture";
const char* const kEmpty = "Load empty texture";
const char* const kTerminate = "TERMINATE App gracefully... (NO SEND Lua/Android Dumps)";

// The lines this recovery writes, in order; the engine's own lines around them are left out.
std::vector<std::string> recoveryLines(const engine::testing::LogRecorder& log) {
    static const char* const kPrefixes[] = {"ERROR!! texture", "Removing Unused", "Reloading texture",
                                            "Load empty", "Writing Recovery", "Error!! Writing", "TERMINATE"};
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        for (const char* prefix : kPrefixes) {
            // A search limited to position 0 is a starts-with test: a prefix found further along a
            // line does not count.
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
                // Stops at the first matching prefix, so a line is never listed twice.
                break;
            }
        }
    }
    return lines;
}

// Gives each test its own failure handler, writable folder and file filter. All three, like the
// texture cache, are shared by the process, so SetUp saves the old values and TearDown puts them
// back. Tests steer a load through m_beforeRead and judge it by the returned texture, the log
// lines, the marker file and the count of finish requests.
class TextureRecoveryTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        // The base goes first here and last in TearDown, so the cache is emptied while the base's
        // set-up is still in force.
        GLTest::SetUp();
        m_savedHandler = TextureCache::setLoadFailureHandler(nullptr);
        installTextureRecovery();
        m_savedWritable = FileUtils::getInstance()->getWritablePath();
        FileUtils::getInstance()->setWritablePath(m_writable.path());
        // One filter is installed for the whole test and passes each read on to m_beforeRead,
        // which a test may set or replace at any moment; while it is empty, files are read
        // unchanged. The filter holds a pointer to the fixture, so it must be taken out before the
        // fixture goes.
        m_savedFilter = Image::setFileDataFilter([this](const std::string& path, Bytes& bytes) {
            if (m_beforeRead) m_beforeRead(path, bytes);
        });
    }

    void TearDown() override {
        Image::setFileDataFilter(std::move(m_savedFilter));
        FileUtils::getInstance()->setWritablePath(m_savedWritable);
        TextureCache::setLoadFailureHandler(std::move(m_savedHandler));
        TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }

    std::string savePng(const std::string& name) {
        // 4 x 2 pixels of 4 bytes, 32 bytes in all, each 90. A successful load can be recognised
        // by its size of 4 x 2.
        const Bytes pixels(4 * 2 * 4, 90);
        HeldRef<Image> image;
        EXPECT_TRUE(image->initWithRawData(pixels.data(), 4, 2));
        EXPECT_TRUE(image->saveToFile(m_images.file(name)));
        return m_images.file(name);
    }

    // A PNG cut short: the file is there, the decoder fails on it every time.
    std::string saveCorruptPng(const std::string& name) {
        // The shortened bytes go back to the same path, so the file exists but half of its data is
        // gone.
        const std::string whole = engine::testing::readFile(savePng(name));
        engine::testing::writeFile(m_images.file(name), whole.substr(0, whole.size() / 2));
        return m_images.file(name);
    }

    std::string markerPath() const { return m_writable.file(kRecoveryMarkerName); }

    engine::testing::TempFolder m_images;
    engine::testing::TempFolder m_writable;
    // Runs on every image file read, before decoding.
    Image::FileDataFilter m_beforeRead;

private:
    TextureCache::LoadFailureHandler m_savedHandler;
    std::string m_savedWritable;
    Image::FileDataFilter m_savedFilter;
};

TEST_F(TextureRecoveryTest, CorruptFileFreesRetriesFallsBackAndAsksToFinishOnce) {
    // The request is remembered for the whole process, so the counts below hold only if nothing
    // has made it yet.
    ASSERT_FALSE(isTerminationRequested()) << "only this test may make the one finish request of the process";
    TextureCache* cache = TextureCache::getInstance();
    const std::string unusedPath = savePng("unused.png");
    const std::string heldPath = savePng("held.png");
    ASSERT_NE(cache->addImage(unusedPath), nullptr);
    Texture2D* held = cache->addImage(heldPath);
    ASSERT_NE(held, nullptr);
    // This extra reference is all that sets the held texture apart from the unused one, which only
    // the cache refers to. The recovery may free the second but not the first.
    held->retain();
    // Fetched before the failure, so that the fallback can be compared with a pointer already
    // known.
    Texture2D* empty = cache->transparentTexture();
    ASSERT_NE(empty, nullptr);

    const std::string corrupt = saveCorruptPng("corrupt.png");
    // Whether the unreferenced texture was still cached when each attempt read the file.
    std::vector<bool> unusedCachedAtRead;
    // The filter runs once per read, so the list gets one entry per attempt on the corrupt file.
    // The first attempt must still find the unused texture and the second must not, which places
    // the freeing between them.
    m_beforeRead = [&](const std::string& path, Bytes&) {
        if (path == corrupt) unusedCachedAtRead.push_back(cache->textureForKey(unusedPath) != nullptr);
    };
    const int requestsBefore = engine::finishActivityRequestCount();
    engine::testing::LogRecorder log;
    EXPECT_EQ(cache->addImage(corrupt), empty);

    EXPECT_EQ(unusedCachedAtRead, (std::vector<bool>{true, false})) << "two attempts, freed in between";
    EXPECT_EQ(cache->textureForKey(heldPath), held) << "a texture held elsewhere stays";
    EXPECT_EQ(cache->textureForKey(corrupt), nullptr);
    // The null texture line appears twice, once for each failed attempt. Only after the second
    // come the fallback and the request to finish.
    EXPECT_EQ(recoveryLines(log), (std::vector<std::string>{kNullTexture, kFreeing, kReloading, kNullTexture,
                                                            "Reloading texture from '" + corrupt + "' - FAIL",
                                                            kEmpty, kTerminate}))
        << log.joined();
    EXPECT_EQ(engine::finishActivityRequestCount(), requestsBefore + 1);
    EXPECT_TRUE(isTerminationRequested());
    // The marker stands for a recovery that worked, so a failed retry must not leave one.
    EXPECT_FALSE(engine::testing::pathExists(markerPath()));

    // Later failures still fall back to the empty texture, but do not ask again.
    const std::string another = saveCorruptPng("another.png");
    log.clear();
    // The second corrupt file goes through the same freeing and retry, but the terminate line is
    // missing and the request count stays where it was.
    EXPECT_EQ(cache->addImage(another), empty);
    EXPECT_EQ(recoveryLines(log), (std::vector<std::string>{kNullTexture, kFreeing, kReloading, kNullTexture,
                                                            "Reloading texture from '" + another + "' - FAIL",
                                                            kEmpty}))
        << log.joined();
    EXPECT_EQ(engine::finishActivityRequestCount(), requestsBefore + 1);
    // Balances the retain above, so that the cache can let the texture go.
    held->release();
}

TEST_F(TextureRecoveryTest, SuccessfulRetryLeavesAnEmptyMarkerAndReturnsTheTexture) {
    struct Case {
        const char* name;
        std::string writable;  // "" leaves the writable path unset
        bool staleMarker;      // a marker from an earlier recovery, with content
        bool markerWritten;
    };
    // The first two cases share the real folder, the third names a folder that was never created,
    // so the write fails there, and the last has no folder at all. In each case the texture itself
    // must still load.
    const Case cases[] = {
        {"fresh", m_writable.path(), false, true},
        {"stale", m_writable.path(), true, true},
        {"missing folder", m_writable.file("gone"), false, false},
        // The bare name would be written in the working directory.
        {"no writable folder", "", false, false},
    };
    TextureCache* cache = TextureCache::getInstance();
    Texture2D* empty = cache->transparentTexture();
    const int requestsBefore = engine::finishActivityRequestCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileUtils::getInstance()->setWritablePath(c.writable);
        // Read back from FileUtils and not joined from the case, so that it matches the path the
        // recovery logs. With no writable path it is just the bare marker name.
        const std::string marker = FileUtils::getInstance()->getWritablePath() + kRecoveryMarkerName;
        if (c.staleMarker) engine::testing::writeFile(marker, "left from before");
        // Each case has its own file name, since a path loaded before would come straight from the
        // cache and never reach the failure.
        const std::string path = savePng(std::string(c.name) + ".png");
        // Only the first read of the file fails, as a lack of memory would.
        std::set<std::string> readOnce;
        m_beforeRead = [&readOnce](const std::string& file, Bytes& bytes) {
            // insert reports true only the first time a path is seen. The first read is therefore
            // cut to half and fails to decode, while the retry gets the full bytes. The hook
            // refers to the set of this round, so it is replaced before each load.
            if (readOnce.insert(file).second) bytes.resize(bytes.size() / 2);
        };
        engine::testing::LogRecorder log;
        Texture2D* texture = cache->addImage(path);
        ASSERT_NE(texture, nullptr);
        // The fallback is not null either, so the result is also compared with it and then checked
        // for the size of the saved image.
        EXPECT_NE(texture, empty);
        EXPECT_EQ(texture->getContentSize(), engine::Size(4, 2));
        EXPECT_EQ(cache->textureForKey(path), texture);

        // Only one null texture line here, because the second attempt succeeds. The marker is
        // announced before it is written, so that line is expected even where the write fails.
        std::vector<std::string> expected = {kNullTexture, kFreeing, kReloading,
                                             "Reloading texture from '" + path + "' - SUCCESS",
                                             "Writing Recovery Log to a file '" + marker + "'"};
        if (!c.markerWritten) expected.push_back("Error!! Writing file '" + marker + "' - FAIL");
        EXPECT_EQ(recoveryLines(log), expected) << log.joined();
        if (c.markerWritten) {
            ASSERT_TRUE(engine::testing::pathExists(marker));
            // The marker carries no content, and the text left in a stale one must be gone.
            EXPECT_EQ(engine::testing::readFile(marker), "");
        } else {
            // In the case without a folder this looks for the bare name in the working directory.
            EXPECT_FALSE(engine::testing::pathExists(marker));
        }
    }
    EXPECT_EQ(engine::finishActivityRequestCount(), requestsBefore);
}

TEST_F(TextureRecoveryTest, MissingFileGivesNullWithoutRecovery) {
    const int requestsBefore = engine::finishActivityRequestCount();
    int reads = 0;
    // Counts reads of every file. It must stay at 0: a path with no file never gets as far as
    // reading, so there is nothing to free memory for and no retry.
    m_beforeRead = [&reads](const std::string&, Bytes&) { ++reads; };
    engine::testing::LogRecorder log;
    EXPECT_EQ(TextureCache::getInstance()->addImage(m_images.file("missing.png")), nullptr);
    EXPECT_TRUE(recoveryLines(log).empty()) << log.joined();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(engine::finishActivityRequestCount(), requestsBefore);
    EXPECT_FALSE(engine::testing::pathExists(markerPath()));
}

}  // namespace
}  // namespace render
