// Fixtures of the object and simple-object tests: part images and motion files written into a temporary content
// folder that the file utilities resolve names to, unique names and categories (the catalogues live for the
// whole process), and the read-back of atlas textures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/gl_test_fixture.h"
#include "engine/image.h"
#include "engine/ref.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_test_support.h"  // readTexture
#include "render/object/vesk_object.h"
#include "render/object/vesk_simple_object.h"
#include "tools/motion_writer.h"
#include "tools/png_text_chunks.h"

namespace render {
namespace testing {

using engine::Color4B;
using engine::testing::Picture;
using engine::testing::readTexture;

// A name no earlier test used: parts and motions stay cached by name for the whole process.
inline std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + "_" + std::to_string(++counter);
}

// The "VESK_PartsMap" chunk of a simple-object image.
inline tools::PngTextChunk partsMapChunk(const std::string& json) { return {"VESK_PartsMap", json}; }

// A layer category no earlier test used (its layer indices start at 0).
inline int freshCategory() {
    static int next = 1000;
    return next++;
}

// One atlas line: layer name, x, y, w, h, u, v (named apart from CharacterAtlasLine, see there).
struct ObjectAtlasLine {
    std::string layer;
    int x, y, w, h, u, v;
    std::string text() const {
        return layer + "," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
               std::to_string(h) + "," + std::to_string(u) + "," + std::to_string(v);
    }
};

inline std::string atlasText(const std::vector<ObjectAtlasLine>& lines) {
    std::string text;
    for (const ObjectAtlasLine& line : lines) text += (text.empty() ? "" : "\n") + line.text();
    return text;
}

// A line for a layer covering the whole w x h part image, placed with its top-left corner at the design
// origin (atlas x, y are measured from 128 pixels before the design origin).
inline ObjectAtlasLine wholeImageLine(const std::string& layer, int w, int h) { return {layer, 128, 128, w, h, 0, 0}; }

// Resolves every resource name to a file of a temporary content folder with "charAtlas/" and "ani/" in it.
class ContentFolder {
public:
    ContentFolder() {
        engine::FileUtils::createDirectories(m_folder.file("charAtlas"));
        engine::FileUtils::createDirectories(m_folder.file("ani"));
        const std::string root = m_folder.path();
        engine::FileUtils::getInstance()->setMakeFullPathCallback(
            [root](const std::string& name, std::string& fullPath) {
                fullPath = root + "/" + name;
                return true;
            });
        m_previousPopup = engine::FileUtils::getInstance()->isPopupNotify();
        engine::FileUtils::getInstance()->setPopupNotify(false);
    }
    ~ContentFolder() {
        engine::FileUtils::getInstance()->setMakeFullPathCallback(nullptr);
        engine::FileUtils::getInstance()->setPopupNotify(m_previousPopup);
    }
    ContentFolder(const ContentFolder&) = delete;
    ContentFolder& operator=(const ContentFolder&) = delete;

    // "charAtlas/<name>.png": the picture with a "VESK_Atlas" chunk and any further chunks.
    void writePart(const std::string& name, const Picture& picture, const std::string& atlas,
                   const std::vector<tools::PngTextChunk>& moreChunks = {}) {
        const std::string path = m_folder.file("charAtlas/" + name + ".png");
        engine::testing::Owned<engine::Image> image(engine::testing::makeImage(picture, false));
        ASSERT_TRUE(image->saveToFile(path));
        const std::string plain = engine::testing::readFile(path);
        std::vector<tools::PngTextChunk> chunks{{"VESK_Atlas", atlas}};
        chunks.insert(chunks.end(), moreChunks.begin(), moreChunks.end());
        std::vector<unsigned char> withChunks;
        std::string error;
        ASSERT_TRUE(tools::insertPngTextChunks(std::vector<unsigned char>(plain.begin(), plain.end()), chunks,
                                               withChunks, error))
            << error;
        engine::testing::writeFile(path, std::string(withChunks.begin(), withChunks.end()));
    }

    void writePart(const std::string& name, const Picture& picture, const std::vector<ObjectAtlasLine>& lines,
                   const std::vector<tools::PngTextChunk>& moreChunks = {}) {
        writePart(name, picture, atlasText(lines), moreChunks);
    }

    // "ani/<name>" with the frames of placements (layer names and transforms).
    void writeMotion(const std::string& name, const tools::MotionDescription& motion) {
        std::vector<unsigned char> bytes;
        std::string error;
        ASSERT_TRUE(tools::writeDanceInfo(motion, bytes, error)) << error;
        writeMotionBytes(name, std::string(bytes.begin(), bytes.end()));
    }

    void writeMotionBytes(const std::string& name, const std::string& bytes) {
        engine::testing::writeFile(m_folder.file("ani/" + name), bytes);
    }

private:
    engine::testing::TempFolder m_folder;
    bool m_previousPopup = true;
};

// A placement of layer moved by (tx, ty) in design space (y down).
inline tools::MotionPlacement placed(const std::string& layer, float tx = 0, float ty = 0) {
    tools::MotionPlacement placement;
    placement.layer = layer;
    placement.tx = tx;
    placement.ty = ty;
    return placement;
}

inline tools::MotionDescription motionOf(std::vector<std::vector<tools::MotionPlacement>> frames) {
    tools::MotionDescription motion;
    motion.frames = std::move(frames);
    return motion;
}

// A GL context of 256 x 256 pixels and a content folder. Every object and simple object left alive is
// unscheduled (the scheduler holds the nodes it updates) and the atlas registry is emptied, so no test sees
// another's.
// Ends every live object and simple object (the scheduler holds each node whose update is scheduled until its
// cleanup) and drops the object atlases, so that a test leaves no node or atlas behind for the next one.
inline void cleanUpLiveObjects() {
    const std::vector<VeskObject*> objects = VeskObject::liveObjects();
    for (VeskObject* object : objects) object->cleanup();
    const std::vector<VeskSimpleObject*> simpleObjects = VeskSimpleObject::liveObjects();
    for (VeskSimpleObject* object : simpleObjects) object->cleanup();
    VeskObject::removeAllAtlasTextures();
}

class ObjectGLTest : public engine::testing::GLTest {
protected:
    void SetUp() override { SetUpContext(256, 256); }
    void TearDown() override {
        cleanUpLiveObjects();
        GLTest::TearDown();
    }

    // A new autoreleased object of category with the parts string, its atlas made.
    VeskObject* makeObject(int category, const std::string& parts) {
        VeskObject* object = engine::createAutoreleased<VeskObject>();
        object->setLayerCategory(category);
        object->setParts(parts);
        object->createAtlas();
        return object;
    }

    ContentFolder content;
};

}  // namespace testing
}  // namespace render
