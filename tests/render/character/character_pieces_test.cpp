// Drawing into a character's atlas: pieces at their fixed places, the food slot with its erase box and cup
// quads, the atlas pass and the GL state around it, and the rebuild of atlases after a lost context.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "character_test_support.h"
#include "engine/file_test_support.h"
#include "engine/gl.h"
#include "engine/render_texture.h"
#include "engine/sprite.h"

namespace render {
namespace {

using engine::Color4B;
using engine::Point;
using engine::testing::Picture;
using testing::CharacterTest;
using testing::coordinatePicture;
using testing::kEffectColour;

// Side of the atlas in pixels, used to turn a column or row into a texture coordinate: column 256
// gives 0.5.
constexpr float kAtlas = 512;
constexpr int kFrontLayer = 153, kCupLayer = 177, kCup2Layer = 178;
const Color4B kTransparent(0, 0, 0, 0);

// Takes the position in atlas pixels so that the tests can state places as they appear in the
// atlas; column 356 is compared as 356 / 512.
void expectTexCoord(const QuadVertex& vertex, float column, float row) {
    EXPECT_FLOAT_EQ(column / kAtlas, vertex.u);
    EXPECT_FLOAT_EQ(row / kAtlas, vertex.v);
}

// Fixes the order of the corners: vertices 0 and 1 share the edge at y0, vertices 2 and 3 the one
// at y1, with x0 before x1 on each. Vertices 0 and 3 are therefore opposite corners.
void expectPositions(const LayerQuad& quad, float x0, float y0, float x1, float y1) {
    const float expected[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(expected[i][0], quad.v[i].x) << "vertex " << i;
        EXPECT_FLOAT_EQ(expected[i][1], quad.v[i].y) << "vertex " << i;
    }
}

// The GL state an atlas pass must leave as it found it.
struct PassState {
    GLint framebuffer = 0, matrixMode = 0, viewport[4] = {};
    GLfloat projection[16] = {}, modelview[16] = {};

    // Take one snapshot before the operation under test and another after it, then compare the two
    // with expectSameAs.
    static PassState current() {
        PassState state;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &state.framebuffer);
        glGetIntegerv(GL_MATRIX_MODE, &state.matrixMode);
        glGetIntegerv(GL_VIEWPORT, state.viewport);
        glGetFloatv(GL_PROJECTION_MATRIX, state.projection);
        glGetFloatv(GL_MODELVIEW_MATRIX, state.modelview);
        return state;
    }
    void expectSameAs(const PassState& before) const {
        EXPECT_EQ(before.framebuffer, framebuffer);
        EXPECT_EQ(before.matrixMode, matrixMode);
        // The matrices and the viewport are compared byte for byte, so they must be put back
        // exactly and not recomputed to nearly the same values.
        EXPECT_EQ(0, std::memcmp(before.viewport, viewport, sizeof viewport));
        EXPECT_EQ(0, std::memcmp(before.projection, projection, sizeof projection));
        EXPECT_EQ(0, std::memcmp(before.modelview, modelview, sizeof modelview));
    }
};

class CharacterPiecesTest : public CharacterTest {
protected:
    // A food sheet whose pixels tell their coordinates; apple is 20 x 24 at (0, 0), cake 36 x 36 at (20, 0).
    void writeFoodSheet() {
        // The sheet's entries travel in a text chunk of the PNG, one food per line: name, two
        // numbers for the anchor, then x, y, width and height. The anchor of apple, (10, 12), is
        // the middle of its 20 x 24 pixels.
        writePng("charAtlas/food.png", coordinatePicture(64, 64, 90),
                 {{"VESK_Atlas", "apple,10,12,0,0,20,24\ncake,18,30,20,0,36,36"}});
    }

    // Expects the food's rect of the sheet at the food slot (400, 420), upright.
    void expectFoodAtSlot(const std::vector<Color4B>& atlas, int sheetX, int w, int h) {
        const Picture sheet = coordinatePicture(64, 64, 90);
        // Both foods start at row 0 of the sheet, so only the column needs an offset: for cake
        // atlas pixel (400, 420) comes from sheet pixel (20, 0).
        expectAtlasRect(atlas, 400, 420, w, h, [&](int x, int y) { return sheet.at(sheetX + x - 400, y - 420); });
    }
};

TEST_F(CharacterPiecesTest, PiecesLandAtTheirFixedPlaces) {
    const struct {
        const char* name;
        int w, h;
        int column;
        bool turned;
        int layer;
    } cases[] = {
        {"chair/front", 40, 100, 356, true, 153},
        {"chair/back1", 30, 20, 356, false, 151},
        {"chair/back2", 30, 20, 368, false, 152},
        {"stool", 30, 20, 256, false, 0},  // a name outside the layer table: column 256, layer 0
    };
    for (const auto& c : cases) {
        // Names the piece in each failure message, as all cases run through the same checks.
        SCOPED_TRACE(c.name);
        const std::string texture = "pieces/" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
        writePng(texture, coordinatePicture(c.w, c.h));
        // Each case needs its own character because the places overlap: chair/back1 covers columns
        // 356 to 385, while chair/back2 begins at 368.
        VeskCharacter* character = composedCharacter();
        character->setImgPiece(c.name, texture, 5, 7);
        const std::vector<Color4B> atlas = readTexture(character->getAtlas());
        const Picture picture = coordinatePicture(c.w, c.h);
        // A turned piece swaps its sides in the atlas: 40 x 100 pixels occupy 100 columns and 40
        // rows.
        const int columns = c.turned ? c.h : c.w, rows = c.turned ? c.w : c.h;
        expectAtlasRect(atlas, c.column, 368, columns, rows, [&](int x, int y) {
            // Inverse of the quarter turn. For the 40 x 100 picture atlas pixel (356, 368) shows
            // picture pixel (39, 0), the upper right corner, and (455, 407) shows (0, 99), the
            // lower left one.
            const int px = c.turned ? c.w - 1 - (y - 368) : x - c.column;
            const int py = c.turned ? x - c.column : y - 368;
            return picture.at(px, py);
        });
        // The effect image around it is untouched.
        EXPECT_EQ(kEffectColour, atlasPixel(atlas, c.column + columns, 368));
        EXPECT_EQ(kEffectColour, atlasPixel(atlas, c.column, 368 + rows));

        const LayerQuad* quad = character->getLayerQuad(c.layer);
        ASSERT_NE(nullptr, quad);
        // Pieces live in the private slot 6, and the layer table hands out that part's own quad.
        EXPECT_EQ(character->getSlotPart(6)->quadForLayer(c.layer), quad);
        // The last two arguments of setImgPiece are the anchor inside the picture, which becomes
        // the origin: with (5, 7) a 40 x 100 piece spans -5 to 35 and -7 to 93.
        expectPositions(*quad, -5, -7, static_cast<float>(c.w - 5), static_cast<float>(c.h - 7));
        if (c.turned) {
            // The texture coordinates undo the turn, so the piece appears upright on screen. The
            // picture's upper left corner was drawn at row 368 + 40 = 408, hence vertex 0 points
            // there and vertex 1 at row 368.
            expectTexCoord(quad->v[0], 356, 408);
            expectTexCoord(quad->v[1], 356, 368);
            expectTexCoord(quad->v[2], 456, 408);
            expectTexCoord(quad->v[3], 456, 368);
        } else {
            expectTexCoord(quad->v[0], c.column, 368);
            expectTexCoord(quad->v[3], c.column + c.w, 368 + c.h);
        }
        // The path is recorded under the piece's name; rebuilding a lost atlas depends on having
        // it.
        ASSERT_EQ(1u, character->getPieces().count(c.name));
        EXPECT_EQ(texture, character->getPieces().at(c.name).texturePath);
    }
}

TEST_F(CharacterPiecesTest, PiecesDrawIntoASixteenBitAtlas) {
    writeEffect(engine::PixelFormat::RGBA4444);
    writeBodyParts(engine::PixelFormat::RGBA4444);
    writePng("pieces/white.png", Picture(30, 20, engine::testing::kWhite));
    VeskCharacter* character = VeskCharacter::character(Point());
    // The parts are set by hand here because they must be the 16-bit ones written above: slot 0
    // decides the format of the atlas.
    for (int slot = 0; slot < 5; ++slot) character->setParts(slot, "body" + std::to_string(slot));
    ASSERT_TRUE(character->createAtlas());
    ASSERT_EQ(engine::PixelFormat::RGBA4444, character->getAtlas()->getPixelFormat());
    character->setImgPiece("chair/back2", "pieces/white.png", 0, 0);
    const std::vector<Color4B> atlas = readTexture(character->getAtlas());
    // White has every channel full, and 0xF read back from four bits is 0xFF again, so this
    // comparison needs no tolerance.
    expectAtlasRect(atlas, 368, 368, 30, 20, [](int, int) { return engine::testing::kWhite; });
    // 120 keeps its high nibble 7, read back as 0x77.
    EXPECT_TRUE(engine::testing::near(Color4B(0, 119, 119, 255), atlasPixel(atlas, 398, 368), 1))
        << engine::testing::describe(atlasPixel(atlas, 398, 368));
}

TEST_F(CharacterPiecesTest, SecondPieceOfANameRedrawsButKeepsTheFirstQuad) {
    writePng("pieces/big.png", coordinatePicture(40, 100));
    // Smaller than the first picture and of one colour, so that what remains of the first stays
    // recognisable.
    writePng("pieces/small.png", Picture(20, 50, engine::testing::kWhite));
    VeskCharacter* character = composedCharacter();
    character->setImgPiece("chair/front", "pieces/big.png", 5, 7);
    // A copy and not the pointer, since a change made by the second call would otherwise show up
    // in both sides of the comparison.
    const LayerQuad first = *character->getLayerQuad(kFrontLayer);
    character->setImgPiece("chair/front", "pieces/small.png", 1, 1);

    const std::vector<Color4B> atlas = readTexture(character->getAtlas());
    // Turned: the 20 x 50 texture covers 50 columns and 20 rows.
    expectAtlasRect(atlas, 356, 368, 50, 20, [](int, int) { return engine::testing::kWhite; });
    const Picture big = coordinatePicture(40, 100);
    // The new picture ends at column 405 and row 387. Beyond it the old one is still there, so a
    // piece is drawn over its predecessor without erasing it.
    EXPECT_EQ(big.at(0, 99), atlasPixel(atlas, 455, 407));
    EXPECT_EQ(0, std::memcmp(&first, character->getLayerQuad(kFrontLayer), sizeof first));
    expectPositions(first, -5, -7, 35, 93);
}

TEST_F(CharacterPiecesTest, PieceWhoseTextureDoesNotLoadDoesNothing) {
    VeskCharacter* character = composedCharacter();
    // The whole atlas is kept for comparison, so a stray draw anywhere in it would be noticed.
    const std::vector<Color4B> before = readTexture(character->getAtlas());
    engine::gl::resetDrawCallCount();
    character->setImgPiece("chair/front", "pieces/missing.png", 0, 0);
    EXPECT_EQ(0u, engine::gl::drawCallCount());
    EXPECT_EQ(nullptr, character->getLayerQuad(kFrontLayer));
    // A failed piece is not recorded either, so a later rebuild of the atlas will not try to load
    // it again.
    EXPECT_TRUE(character->getPieces().empty());
    EXPECT_TRUE(before == readTexture(character->getAtlas()));
}

TEST_F(CharacterPiecesTest, PieceWithoutAnAtlasStillGetsItsQuad) {
    writePng("pieces/front.png", coordinatePicture(40, 100));
    // No slot has been filled by the test and no atlas exists. Unlike the layers of ordinary
    // parts, a piece's quad does not wait for slots 0 to 4.
    VeskCharacter* character = VeskCharacter::character(Point());
    engine::gl::resetDrawCallCount();
    character->setImgPiece("chair/front", "pieces/front.png", 0, 0);
    EXPECT_EQ(0u, engine::gl::drawCallCount());
    EXPECT_NE(nullptr, character->getLayerQuad(kFrontLayer));
}

TEST_F(CharacterPiecesTest, FirstFoodIsDrawnWithoutErasingAndGivesTheCupQuads) {
    writeFoodSheet();
    VeskCharacter* character = composedCharacter();
    // The second argument forces a redraw; false lets the character skip a food it already shows.
    engine::Sprite* food = character->setFoodImg("apple", false);
    ASSERT_NE(nullptr, food);
    EXPECT_EQ(engine::Rect(0, 0, 20, 24), food->getTextureRect());
    EXPECT_EQ("apple", character->getFoodName());

    const std::vector<Color4B> atlas = readTexture(character->getAtlas());
    // The food is drawn with its first row at row 420 of the atlas, not turned upside down by the
    // render pass.
    expectFoodAtSlot(atlas, 0, 20, 24);
    // Inside the 36 x 36 box but outside the apple: the effect image as it was.
    EXPECT_EQ(kEffectColour, atlasPixel(atlas, 425, 425));
    EXPECT_EQ(kEffectColour, atlasPixel(atlas, 405, 450));

    const LayerQuad* cup = character->getLayerQuad(kCupLayer);
    const LayerQuad* cup2 = character->getLayerQuad(kCup2Layer);
    ASSERT_NE(nullptr, cup);
    ASSERT_NE(nullptr, cup2);
    // The cup quad is placed by the anchor from the sheet: (10, 12) in a 20 x 24 picture gives -10
    // to 10 and -12 to 12.
    expectPositions(*cup, -10, -12, 10, 12);
    expectTexCoord(cup->v[0], 400, 420);
    expectTexCoord(cup->v[1], 420, 420);
    expectTexCoord(cup->v[2], 400, 444);
    expectTexCoord(cup->v[3], 420, 444);
    // cup2 hangs the food by a point 9 pixels above its bottom.
    expectPositions(*cup2, -10, -15, 10, 9);
    expectTexCoord(cup2->v[3], 420, 444);
}

TEST_F(CharacterPiecesTest, LaterFoodOfAnotherNameErasesTheBoxFirst) {
    writeFoodSheet();
    VeskCharacter* character = composedCharacter();
    // The larger food goes first: cake fills the 36 x 36 box, so without the erase its pixels
    // would remain visible around the apple.
    ASSERT_NE(nullptr, character->setFoodImg("cake", false));
    ASSERT_NE(nullptr, character->setFoodImg("apple", false));
    const std::vector<Color4B> atlas = readTexture(character->getAtlas());
    expectFoodAtSlot(atlas, 0, 20, 24);
    // The strip to the right of the apple over the full height of the box, then the one below it:
    // 420 + 24 = 444, which leaves 12 rows up to 456.
    expectAtlasRect(atlas, 420, 420, 16, 36, [](int, int) { return kTransparent; });
    expectAtlasRect(atlas, 400, 444, 20, 12, [](int, int) { return kTransparent; });
    // The box ends at column 435 and row 455.
    EXPECT_EQ(kEffectColour, atlasPixel(atlas, 436, 430));
    EXPECT_EQ(kEffectColour, atlasPixel(atlas, 410, 456));
}

TEST_F(CharacterPiecesTest, SameFoodAgainDrawsNothingUnlessForced) {
    writeFoodSheet();
    VeskCharacter* character = composedCharacter();
    character->setFoodImg("apple", false);
    // Copied so that it can be compared after the forced call, when the name has changed to
    // another food.
    const LayerQuad cup = *character->getLayerQuad(kCupLayer);

    engine::gl::resetDrawCallCount();
    // Null here means that nothing had to be drawn, not that the food is unknown; callers cannot
    // tell the two apart from the return value alone.
    EXPECT_EQ(nullptr, character->setFoodImg("apple", false));
    EXPECT_EQ(0u, engine::gl::drawCallCount());

    // Forced: drawn again (here another food, over the apple without erasing), the cup quads kept.
    engine::Sprite* cake = character->setFoodImg("cake", true);
    ASSERT_NE(nullptr, cake);
    EXPECT_EQ(engine::Rect(20, 0, 36, 36), cake->getTextureRect());
    // The forced call changes the picture and the name but not the geometry: the cup quad still
    // has the apple's 20 x 24 size although the cake is 36 x 36.
    EXPECT_EQ(0, std::memcmp(&cup, character->getLayerQuad(kCupLayer), sizeof cup));
    EXPECT_EQ("cake", character->getFoodName());
    expectFoodAtSlot(readTexture(character->getAtlas()), 20, 36, 36);
}

TEST_F(CharacterPiecesTest, UnknownFoodMakesTheCupLayersDisappear) {
    writeFoodSheet();
    VeskCharacter* character = composedCharacter();
    character->setFoodImg("apple", false);
    EXPECT_EQ(nullptr, character->setFoodImg("pie", false));
    // The name is stored even though the sheet has no such food.
    EXPECT_EQ("pie", character->getFoodName());
    for (int layer : {kCupLayer, kCup2Layer}) {
        const LayerQuad* quad = character->getLayerQuad(layer);
        ASSERT_NE(nullptr, quad);
        // The layer keeps a quad, but its opposite corners coincide, so it covers no area. Code
        // that looks up the layer still gets a pointer and needs no special case.
        EXPECT_EQ(quad->v[0].x, quad->v[3].x) << layer;
        EXPECT_EQ(quad->v[0].y, quad->v[3].y) << layer;
    }
}

TEST_F(CharacterPiecesTest, RecreateAllAtlasRedrawsPiecesAndFoodAfterALostAtlas) {
    writeFoodSheet();
    writePng("pieces/back.png", coordinatePicture(30, 20));
    writePng("pieces/stool-red.png", Picture(40, 30, engine::testing::kRed));
    writePng("pieces/stool-blue.png", Picture(40, 30, engine::testing::kBlue));
    VeskCharacter* character = composedCharacter();
    character->setImgPiece("stool", "pieces/stool-red.png", 0, 0);
    character->setImgPiece("chair/back2", "pieces/back.png", 3, 4);
    // The latest texture of a piece is the one drawn again.
    character->setImgPiece("stool", "pieces/stool-blue.png", 0, 0);
    character->setFoodImg("apple", false);
    // Copied by value, because the rebuild works on the same part and a reference would compare
    // the map with itself.
    const std::map<int32_t, LayerQuad> quadsBefore = character->getSlotPart(6)->getQuads();
    const std::vector<Color4B> before = readTexture(character->getAtlas());
    // The stool's place begins at (256, 368), so this pixel belongs to it and confirms that blue
    // covered red before the atlas is dropped.
    EXPECT_EQ(engine::testing::kBlue, atlasPixel(before, 260, 370));

    // Never composed: skipped, it keeps having no atlas.
    writeBodyParts();
    VeskCharacter* partial = VeskCharacter::character(Point());
    // One slot out of five: recreateAllAtlas has to pass over a character that cannot be composed
    // and still handle the others.
    partial->setParts(0, "body0");

    VeskCharacter::removeAllAtlasTextures();
    ASSERT_EQ(nullptr, character->getAtlas());
    // Dropping and rebuilding are separate calls, and between them the characters keep their
    // parts, pieces and food name, from which the atlas is made again.
    VeskCharacter::recreateAllAtlas();
    ASSERT_NE(nullptr, character->getAtlas());
    EXPECT_EQ(nullptr, partial->getAtlas());
    // Equality of every pixel also covers the food box: the effect image still surrounds the
    // apple, so the redraw after a rebuild does not erase the box first.
    EXPECT_TRUE(before == readTexture(character->getAtlas()));
    // The pieces and the food were drawn again; their quads stayed as they were.
    const std::map<int32_t, LayerQuad>& quadsAfter = character->getSlotPart(6)->getQuads();
    ASSERT_EQ(quadsBefore.size(), quadsAfter.size());
    for (const auto& entry : quadsBefore) {
        ASSERT_EQ(1u, quadsAfter.count(entry.first));
        EXPECT_EQ(0, std::memcmp(&entry.second, &quadsAfter.at(entry.first), sizeof(LayerQuad))) << entry.first;
    }
}

TEST_F(CharacterPiecesTest, PassRestoresTheGLStateAndDrawsIntoTheAtlasInsideARenderTarget) {
    writePng("pieces/back.png", coordinatePicture(30, 20));
    VeskCharacter* character = composedCharacter();
    // The state outside any render target, needed twice: after the first piece and again once the
    // render target has been closed.
    const PassState screen = PassState::current();
    character->setImgPiece("chair/back1", "pieces/back.png", 0, 0);
    PassState::current().expectSameAs(screen);

    // Inside another render target, with its own framebuffer, viewport and projection.
    engine::RenderTexture* target = engine::RenderTexture::create(64, 32);
    ASSERT_NE(nullptr, target);
    target->begin();
    const PassState inside = PassState::current();
    character->setImgPiece("chair/back2", "pieces/back.png", 0, 0);
    // Going back to framebuffer 0 is not enough here: the pass must return to whichever
    // framebuffer was bound when it began.
    PassState::current().expectSameAs(inside);
    target->end();
    PassState::current().expectSameAs(screen);

    const std::vector<Color4B> atlas = readTexture(character->getAtlas());
    const Picture picture = coordinatePicture(30, 20);
    // The piece must have gone into the atlas and not into the render target that was open around
    // it.
    expectAtlasRect(atlas, 368, 368, 30, 20, [&](int x, int y) { return picture.at(x - 368, y - 368); });
}

TEST_F(CharacterPiecesTest, NestedDrawsShareTheOpenPass) {
    writePng("pieces/back.png", coordinatePicture(30, 20));
    VeskCharacter* character = composedCharacter();
    // Opens the pass by hand. It has to be closed with endRenderToTexture, after which the
    // previous framebuffer is bound again.
    ASSERT_TRUE(character->prepareRenderToTexture());
    GLint passFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &passFramebuffer);
    EXPECT_NE(0, passFramebuffer);
    // Both calls open a pass when used alone. Inside an open one they have to draw into it and
    // leave it open, otherwise the framebuffer would change before the outer end.
    character->setImgPiece("chair/back1", "pieces/back.png", 0, 0);
    character->eraseAtlas(engine::Rect(256, 368, 10, 10));
    GLint stillBound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &stillBound);
    EXPECT_EQ(passFramebuffer, stillBound);
    character->endRenderToTexture();
    GLint after = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &after);
    EXPECT_EQ(0, after);

    const std::vector<Color4B> atlas = readTexture(character->getAtlas());
    // The erase took effect within the shared pass and stopped at its rectangle: column 265 is the
    // last one cleared, 266 still shows the effect image.
    expectAtlasRect(atlas, 256, 368, 10, 10, [](int, int) { return kTransparent; });
    EXPECT_EQ(kEffectColour, atlasPixel(atlas, 266, 368));
    EXPECT_EQ(coordinatePicture(30, 20).at(0, 0), atlasPixel(atlas, 356, 368));
}

TEST_F(CharacterPiecesTest, IncompleteFramebufferIsLoggedAndDrawsNothing) {
    writePng("pieces/front.png", coordinatePicture(40, 100));
    VeskCharacter* character = composedCharacter();
    // An atlas whose GL texture is gone, as after a lost context: nothing can be attached.
    engine::Texture2D* atlas = character->getAtlas();
    // The name is read first because the texture object gives it up on the next line, and GL still
    // needs it to delete the texture.
    const GLuint name = atlas->getName();
    atlas->forgetGLName();
    engine::gl::deleteTexture(name);

    // Must exist before the call whose message it is to catch.
    engine::testing::LogRecorder log;
    engine::gl::resetDrawCallCount();
    character->setImgPiece("chair/front", "pieces/front.png", 0, 0);
    // The status is logged as a decimal number, hence the conversion of the GL constant.
    EXPECT_TRUE(log.contains("ccglCheckFramebufferStatus: " +
                             std::to_string(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_OES)))
        << log.joined();
    EXPECT_EQ(0u, engine::gl::drawCallCount());
    // Starts at -1 so that a query which wrote nothing could not be mistaken for framebuffer 0.
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
    EXPECT_EQ(0, bound);
    // A pass that cannot start reports false, and the binding has already been shown to be back at
    // 0, so there is nothing for the caller to end.
    EXPECT_FALSE(character->prepareRenderToTexture());
    // The quad is given all the same.
    EXPECT_NE(nullptr, character->getLayerQuad(kFrontLayer));
}

}  // namespace
}  // namespace render
