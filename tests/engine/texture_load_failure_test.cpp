// addImage by path: the load-failure handler (only for files that exist but give no texture, never for the
// retry), cached paths that are not read again, and the decoder told by the signature, not the extension.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "texture_test_support.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::HeldRef;

// Loads files through the texture cache while callbacks record what happens on the way. SetUp maps
// bare names into a temp folder, installs a failure handler that notes its call, retries and
// answers with the transparent texture, and counts file reads by path. The tests then compare
// those records with what addImage returned. Two of the callbacks write into the fixture, so
// TearDown puts the earlier ones back before the fixture goes away.
struct HandlerCall {
    std::string path;
    std::string fullPath;
};

class TextureLoadFailureTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Bare names live in the test folder, so the handler's two paths differ.
        const std::string folder = m_folder.path();
        FileUtils::getInstance()->setMakeFullPathCallback([folder](const std::string& name, std::string& fullPath) {
            // Declines empty names and absolute paths; "good.png" becomes the folder, a slash and
            // the name.
            if (name.empty() || name[0] == '/') return false;
            fullPath = folder + "/" + name;
            return true;
        });
        m_savedHandler = TextureCache::setLoadFailureHandler(
            [this](const std::string& path, const std::string& fullPath) -> Texture2D* {
                m_calls.push_back(HandlerCall{path, fullPath});
                TextureCache* cache = TextureCache::getInstance();
                // The flag marks the load as a recovery. Without it, a file that fails again would
                // call this handler again, without end.
                m_retries.push_back(cache->addImage(path, true));
                return cache->transparentTexture();
            });
        // Leaves the bytes alone and only counts, so loads behave as they would without the
        // filter.
        m_savedFilter = Image::setFileDataFilter([this](const std::string& path, Bytes&) { ++m_reads[path]; });
    }

    void TearDown() override {
        Image::setFileDataFilter(std::move(m_savedFilter));
        TextureCache::setLoadFailureHandler(std::move(m_savedHandler));
        FileUtils::getInstance()->setMakeFullPathCallback(nullptr);
        TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }

    // Writes a 4 x 4 image with every byte 200. A failed ASSERT in here returns from this helper
    // only, not from the calling test.
    void saveImage(const std::string& name) {
        const Bytes pixels(4 * 4 * 4, 200);
        HeldRef<Image> image;
        ASSERT_TRUE(image->initWithRawData(pixels.data(), 4, 4));
        ASSERT_TRUE(image->saveToFile(m_folder.file(name)));
    }

    testing::TempFolder m_folder;
    TextureCache::LoadFailureHandler m_savedHandler;
    Image::FileDataFilter m_savedFilter;
    std::vector<HandlerCall> m_calls;
    // What the handler's own addImage calls returned, in step with m_calls.
    std::vector<Texture2D*> m_retries;
    // Keyed by full path, even for loads by bare name; looking up a path that was not read yields
    // 0.
    std::map<std::string, int> m_reads;
};

TEST_F(TextureLoadFailureTest, HandlerGetsOnlyFilesThatExistButGiveNoTexture) {
    saveImage("good.png");
    // 40 bytes hold the 8-byte signature, the 25-byte IHDR chunk and 7 bytes more: the file exists
    // and starts like a PNG, but has no pixels.
    testing::writeFile(m_folder.file("corrupt.png"), testing::readFile(m_folder.file("good.png")).substr(0, 40));
    FileUtils::getInstance()->setPopupNotify(false);
    TextureCache* cache = TextureCache::getInstance();
    Texture2D* transparent = cache->transparentTexture();
    ASSERT_NE(transparent, nullptr);

    struct Case {
        const char* path;
        // Passed on as addImage's second argument; handled tells whether the handler must run.
        bool recovering;
        bool handled;
    };
    const Case cases[] = {
        {"corrupt.png", false, true},
        // The handler's own retry: it must not come back in.
        {"corrupt.png", true, false},
        {"missing.png", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.recovering ? " (recovering)" : ""));
        // The records pile up in the fixture, so they are cleared to make the counts below belong
        // to one case.
        m_calls.clear();
        m_retries.clear();
        Texture2D* result = cache->addImage(c.path, c.recovering);
        if (c.handled) {
            ASSERT_EQ(m_calls.size(), 1u);
            EXPECT_EQ(m_calls[0].path, c.path);
            EXPECT_EQ(m_calls[0].fullPath, m_folder.file(c.path));
            ASSERT_EQ(m_retries.size(), 1u);
            // The retry failed too, and the single recorded call shows that it did not enter the
            // handler a second time.
            EXPECT_EQ(m_retries[0], nullptr);
            EXPECT_EQ(result, transparent) << "the handler's answer is addImage's";
        } else {
            EXPECT_TRUE(m_calls.empty());
            EXPECT_EQ(result, nullptr);
        }
    }
    FileUtils::getInstance()->setPopupNotify(true);
    EXPECT_NE(cache->addImage("good.png"), nullptr);
    EXPECT_TRUE(m_calls.empty()) << "a load that works is not handed on";
    EXPECT_EQ(cache->textureCount(), 1u) << "the substitute is not cached under the failed key";
}

TEST_F(TextureLoadFailureTest, CachedPathIsReturnedWithoutReadingTheFile) {
    saveImage("cached.png");
    TextureCache* cache = TextureCache::getInstance();
    Texture2D* first = cache->addImage("cached.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_reads[m_folder.file("cached.png")], 1);
    // What is on disk no longer matters: neither the name nor the full path reads it again.
    testing::writeFile(m_folder.file("cached.png"), "overwritten");
    EXPECT_EQ(cache->addImage("cached.png"), first);
    // Both spellings must lead to one cache entry, and the read count below stays at 1.
    EXPECT_EQ(cache->addImage(m_folder.file("cached.png")), first);
    EXPECT_EQ(m_reads[m_folder.file("cached.png")], 1);
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(TextureLoadFailureTest, ExtensionCaseDoesNotChooseTheDecoder) {
    std::map<std::string, Image::Format> decodedAs;
    Texture2D::FileFormatChooser savedChooser = Texture2D::setFileFormatChooser(
        [&decodedAs](const std::string& fullPath, const Image& image, PixelFormat defaultFormat) {
            // The chooser serves as an observer here: it sees the image after decoding, notes the
            // detected type and returns the default unchanged.
            decodedAs[fullPath] = image.getFileType();
            return defaultFormat;
        });
    struct Case {
        const char* saveAs;  // the encoder follows the extension of the saved name
        const char* loadAs;
        Image::Format format;
    };
    const Case cases[] = {
        {"upper.jpg", "upper.JPG", Image::Format::Jpeg},
        {"mixed.jpeg", "mixed.JpEg", Image::Format::Jpeg},
        {"lower.jpg", "lower.jpg", Image::Format::Jpeg},
        // The signature decides: a PNG behind a JPEG name still loads.
        {"png.png", "png.JPG", Image::Format::Png},
    };
    TextureCache* cache = TextureCache::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loadAs);
        saveImage(c.saveAs);
        // Renaming changes the name but not the bytes, so the content stays as the first name's
        // extension had it encoded. In the lower.jpg case both names are the same.
        ASSERT_TRUE(FileUtils::renameFile(m_folder.file(c.saveAs), m_folder.file(c.loadAs)));
        Texture2D* texture = cache->addImage(c.loadAs);
        ASSERT_NE(texture, nullptr);
        // Only the size is compared, since JPEG need not keep the colours exactly.
        EXPECT_EQ(texture->getContentSize(), Size(4, 4));
        EXPECT_EQ(decodedAs[m_folder.file(c.loadAs)], c.format);
    }
    Texture2D::setFileFormatChooser(std::move(savedChooser));
    EXPECT_TRUE(m_calls.empty());
}

}  // namespace
}  // namespace engine
