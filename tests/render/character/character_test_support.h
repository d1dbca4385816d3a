// Fixture of the character catalogue, node and piece tests (and the character benchmark): part images, food
// sheets, piece textures and motions written by code into a folder that resource names resolve to, a GL
// context, and atlas read-back.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/gl_test_fixture.h"
#include "engine/image.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/texture_test_support.h"  // readTexture
#include "render/character/vesk_character.h"
#include "render/character/vesk_character_system.h"
#include "tools/motion_writer.h"
#include "tools/png_text_chunks.h"

namespace render {
namespace testing {

using engine::Color4B;
using engine::testing::Picture;

// One line of a part's "VESK_Atlas" text: layer id, x, y, w, h (design pixels), u, v (atlas pixels).
// Named apart from ObjectAtlasLine: both headers are linked into one test executable, where two types of one
// name would break the one-definition rule (the vector code of one would run on the other's elements).
struct CharacterAtlasLine {
    int id, x, y, w, h, u, v;
};

inline std::string atlasText(const std::vector<CharacterAtlasLine>& lines) {
    std::string text;
    for (const CharacterAtlasLine& l : lines) {
        if (!text.empty()) text += "\n";
        for (int value : {l.id, l.x, l.y, l.w, l.h, l.u, l.v}) text += std::to_string(value) + ",";
        text.pop_back();
    }
    return text;
}

// Where the character atlas places each slot's image (the node's fixed layout).
struct SlotPlace {
    int x, y;
};
constexpr SlotPlace kSlotPlaces[6] = {{384, 0}, {0, 256}, {0, 0}, {320, 0}, {256, 256}, {256, 368}};

// The standard body parts "body0".."body4": 16 x 16 pixels of one colour each, giving one layer at their
// slot's place in the atlas.
constexpr int kBodySize = 16;
const Color4B kSlotColours[5] = {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255},
                                 {200, 200, 0, 255}, {200, 0, 200, 255}};
constexpr int kBodyLayers[5] = {12, 34, 13, 41, 11};  // 1_body_upper, 1_head, 1_face, 1_pants, 1_body_pelvis
// Design position of every body layer: x0 = 75 - 75 = 0, y0 = 60 - 100 = -40.
constexpr int kBodyLayerX = 75, kBodyLayerY = 60;

// The standard effect image: 256 x 144 pixels of one colour (it fills the atlas from (256, 368) to the
// corner), with the shadow, the tray and the reserved food slot.
constexpr int kEffectWidth = 256, kEffectHeight = 144;
const Color4B kEffectColour(0, 120, 120, 255);
constexpr int kShadowLayer = 174, kTrayLayer = 170, kMenuLayer = 176;
// The shadow is 30 x 6 pixels scaled by 10/3: the quad spans (-50, -10) to (50, 10).
const CharacterAtlasLine kShadowLine{kShadowLayer, 0, 0, 30, 6, 260, 500};
const CharacterAtlasLine kTrayLine{kTrayLayer, 0, 0, 20, 10, 300, 460};
const CharacterAtlasLine kMenuLine{kMenuLayer, 0, 0, 36, 36, 400, 420};

// A picture whose every pixel tells its coordinates, so that a misplaced or turned copy shows.
inline Picture coordinatePicture(int w, int h, unsigned char blue = 200) {
    Picture picture(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            picture.at(x, y) = Color4B(static_cast<unsigned char>(x * 5 % 256), static_cast<unsigned char>(y * 2 % 256),
                                       blue, 255);
        }
    }
    return picture;
}

// Holds a Ref retained for the length of a scope (the object may be autoreleased as well).
template <typename T>
struct Retained {
    T* object;
    explicit Retained(T* o) : object(o) {
        if (object) object->retain();
    }
    ~Retained() {
        if (object) object->release();
    }
    Retained(const Retained&) = delete;
    Retained& operator=(const Retained&) = delete;
    T* operator->() const { return object; }
    T* get() const { return object; }
};

// The fixture's content: part images, motions and pictures written by code into a fresh folder that resource
// names resolve to while the content is installed. Shared with the character benchmark, which has no test
// around it.
class CharacterContent {
public:
    // Makes the resource folders, points the file utilities' resource names at the folder and writes the
    // standard effect image.
    void install() {
        for (const char* folder : {"charAtlas", "ani", "pieces"}) ::mkdir(path(folder).c_str(), 0700);
        const std::string root = m_folder.path();
        engine::FileUtils* files = engine::FileUtils::getInstance();
        files->setMakeFullPathCallback([root](const std::string& name, std::string& fullPath) {
            fullPath = root + "/" + name;
            return true;
        });
        files->setPopupNotify(false);
        writeEffect();
    }

    static void uninstall() {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        files->setMakeFullPathCallback(nullptr);
        files->setPopupNotify(true);
    }

    std::string path(const std::string& name) const { return m_folder.file(name); }

    // Writes the resource name as a PNG of the picture (straight colours) carrying the text chunks.
    void writePng(const std::string& name, const Picture& picture,
                  const std::vector<tools::PngTextChunk>& chunks = {}) {
        engine::testing::Owned<engine::Image> image(engine::testing::makeImage(picture, false));
        const std::string plain = path("plain.png");
        ASSERT_TRUE(image->saveToFile(plain));
        const std::string encoded = engine::testing::readFile(plain);
        std::vector<unsigned char> png(encoded.begin(), encoded.end()), out;
        std::string error;
        ASSERT_TRUE(tools::insertPngTextChunks(png, chunks, out, error)) << error;
        engine::testing::writeFile(path(name), std::string(out.begin(), out.end()));
    }

    // "charAtlas/<name>.png" with its atlas text; RGBA4444 asks the decoder for 16-bit pixels.
    void writePart(const std::string& name, const Picture& picture, const std::string& text,
                   engine::PixelFormat format = engine::PixelFormat::RGBA8888) {
        std::vector<tools::PngTextChunk> chunks{{"VESK_Atlas", text}};
        if (format == engine::PixelFormat::RGBA4444) chunks.push_back({"VESK_DesiredFormat", "RGBA4444"});
        writePng("charAtlas/" + name + ".png", picture, chunks);
    }

    void writeEffect(engine::PixelFormat format = engine::PixelFormat::RGBA8888) {
        writePart("effect", Picture(kEffectWidth, kEffectHeight, kEffectColour),
                  atlasText({kShadowLine, kTrayLine, kMenuLine}), format);
    }

    // "body0".."body4", each with one layer at its slot's place.
    void writeBodyParts(engine::PixelFormat format = engine::PixelFormat::RGBA8888) {
        for (int slot = 0; slot < 5; ++slot) {
            writePart("body" + std::to_string(slot), Picture(kBodySize, kBodySize, kSlotColours[slot]),
                      atlasText({{kBodyLayers[slot], kBodyLayerX, kBodyLayerY, kBodySize, kBodySize,
                                  kSlotPlaces[slot].x, kSlotPlaces[slot].y}}),
                      format);
        }
    }

    void writeMotion(const std::string& name, const tools::MotionDescription& motion) {
        std::vector<unsigned char> bytes;
        std::string error;
        ASSERT_TRUE(tools::writeDanceInfo(motion, bytes, error)) << error;
        engine::testing::writeFile(path("ani/" + name), std::string(bytes.begin(), bytes.end()));
    }

    // One frame per entry, each frame drawing the listed layers untransformed.
    static tools::MotionDescription framesOf(const std::vector<std::vector<std::string>>& frames) {
        tools::MotionDescription motion;
        for (const std::vector<std::string>& layers : frames) {
            motion.frames.emplace_back();
            for (const std::string& layer : layers) {
                tools::MotionPlacement placement;
                placement.layer = layer;
                motion.frames.back().push_back(placement);
            }
        }
        return motion;
    }

protected:
    engine::testing::TempFolder m_folder;
};

class CharacterTest : public engine::testing::GLTest, protected CharacterContent {
protected:
    static constexpr int kScreenSize = 256;

    void SetUp() override {
        SetUpContext(kScreenSize, kScreenSize);
        ASSERT_TRUE(engine::gl::hasFramebufferObjects());
        ASSERT_TRUE(VeskCharacter::liveCharacters().empty()) << "a character of an earlier test is alive";
        VeskCharacterSystem::destroyInstance();
        // Every test has a new GL context: textures cached in an earlier one (the transparent one too) are
        // gone.
        engine::TextureCache::destroyInstance();
        install();
        engine::gl::resetDrawCallCount();
    }

    void TearDown() override {
        // The scheduler holds the characters whose update is scheduled, as it holds any node until cleanup.
        const std::vector<VeskCharacter*> characters = VeskCharacter::liveCharacters();
        for (VeskCharacter* character : characters) character->cleanup();
        GLTest::TearDown();
        VeskCharacterSystem::destroyInstance();
        engine::TextureCache::destroyInstance();
        uninstall();
    }

    // A character at position with the standard body parts in slots 0-4 and its atlas composed.
    VeskCharacter* composedCharacter(const engine::Point& position = engine::Point()) {
        writeBodyParts();
        VeskCharacter* character = VeskCharacter::character(position);
        for (int slot = 0; slot < 5; ++slot) EXPECT_TRUE(character->setParts(slot, "body" + std::to_string(slot)));
        EXPECT_TRUE(character->createAtlas());
        return character;
    }

    // The atlas's pixels, row 0 its top row (the shared read-back, reachable from the fixture's tests).
    static std::vector<Color4B> readTexture(const engine::Texture2D* texture) {
        return engine::testing::readTexture(texture);
    }

    static Color4B atlasPixel(const std::vector<Color4B>& atlas, int x, int y) {
        return atlas[static_cast<size_t>(y) * VeskCharacterSystem::kAtlasSize + x];
    }

    // Checks the atlas pixels of the rectangle against expected(x, y), reporting the first few mismatches.
    template <typename Expected>
    static void expectAtlasRect(const std::vector<Color4B>& atlas, int left, int top, int w, int h,
                                Expected expected, int tolerance = 1) {
        int mismatches = 0;
        for (int y = top; y < top + h && mismatches < 5; ++y) {
            for (int x = left; x < left + w && mismatches < 5; ++x) {
                const Color4B want = expected(x, y), got = atlasPixel(atlas, x, y);
                if (!engine::testing::near(got, want, tolerance)) {
                    ADD_FAILURE() << "atlas pixel (" << x << "," << y << ") is " << engine::testing::describe(got)
                                  << ", expected " << engine::testing::describe(want);
                    ++mismatches;
                }
            }
        }
    }
};

}  // namespace testing
}  // namespace render
