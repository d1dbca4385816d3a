// The character node: part slots, atlas composition, the per-frame quad build and its one indexed draw, the
// playback clock, mirroring, the hit test and the registry of live characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "character_test_support.h"
#include "engine/gl.h"

namespace render {
namespace {

using engine::Color4B;
using engine::Point;
using engine::testing::Picture;
using testing::atlasText;
using testing::CharacterTest;
using testing::kBodyLayers;
using testing::kSlotColours;
using testing::kSlotPlaces;
using testing::Retained;

constexpr int kBodyUpper = 12;  // slot 0's layer in the standard body parts
constexpr int kHead = 34;       // slot 1's layer

// Compares raw bytes, so there is no rounding tolerance and even 0 and -0 differ. The expected
// texture coordinates are multiples of 1/512, which a float holds exactly.
bool sameQuad(const LayerQuad& a, const LayerQuad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Fills the scale factors a and d and the offset tx, ty; whatever else a placement holds keeps its
// default. With a = 10 and tx = -50 a layer reaching from x 0 to 16 is shown from -50 to 110.
tools::MotionPlacement placed(const std::string& layer, float a, float d, float tx, float ty) {
    tools::MotionPlacement placement;
    placement.layer = layer;
    placement.a = a;
    placement.d = d;
    placement.tx = tx;
    placement.ty = ty;
    return placement;
}

class CharacterNodeTest : public CharacterTest {
protected:
    // Draws the character as the engine would (its transform, then draw), counting the draw calls.
    void drawOnce(VeskCharacter* character) {
        // The counters are global to the GL wrapper, so they are cleared just before the visit;
        // what a test reads afterwards belongs to this one draw and not to composing the atlas.
        engine::gl::resetDrawCallCount();
        character->visit();
    }
};

TEST_F(CharacterNodeTest, SetPartsRejectsSlotsOutsideZeroToFive) {
    writeBodyParts();
    VeskCharacter* character = VeskCharacter::character(Point());
    // Slot 6 exists but belongs to the character itself: it holds the quads of pieces and food.
    // The pointer is kept to show that the refused calls neither replace the part nor add quads to
    // it.
    VeskCharacterPart* privatePart = character->getSlotPart(6);
    for (int slot : {-1, 6, 7}) {
        EXPECT_FALSE(character->setParts(slot, "body0")) << slot;
    }
    EXPECT_EQ(privatePart, character->getSlotPart(6));
    EXPECT_EQ(0u, privatePart->getQuads().size());
    // 5 is the highest slot a caller may set, so the limit is tested from both sides.
    EXPECT_TRUE(character->setParts(5, "effect"));
}

TEST_F(CharacterNodeTest, LayerQuadsAppearOnlyOnceSlotsZeroToFourAreSet) {
    writeBodyParts();
    VeskCharacter* character = VeskCharacter::character(Point());
    // Slots 0 to 3 alone are not enough: every layer id must still give null, also those whose
    // part is already loaded.
    for (int slot = 0; slot < 4; ++slot) character->setParts(slot, "body" + std::to_string(slot));
    for (int id = 0; id < VeskCharacterSystem::kLayerCount; ++id) {
        ASSERT_EQ(nullptr, character->getLayerQuad(id)) << id;
    }
    // With a slot empty there is no atlas to compose.
    EXPECT_FALSE(character->createAtlas());
    EXPECT_EQ(nullptr, character->getAtlas());

    // Filling the last of the five required slots makes the layers of all slots available at once,
    // each pointing at the quad inside its own part and not at a copy.
    character->setParts(4, "body4");
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(character->getSlotPart(slot)->quadForLayer(kBodyLayers[slot]),
                  character->getLayerQuad(kBodyLayers[slot]));
    }
    // The test has not set slot 5 itself, yet the shadow layer is served from it, so slots 0 to 4
    // are the ones a caller has to fill.
    EXPECT_EQ(character->getSlotPart(5)->quadForLayer(testing::kShadowLayer),
              character->getLayerQuad(testing::kShadowLayer));
}

TEST_F(CharacterNodeTest, SamePartAgainChangesNothing) {
    VeskCharacter* character = composedCharacter();
    VeskCharacterPart* part = character->getSlotPart(0);
    // An unchanged count shows that setting the same part again takes no extra reference, which
    // would keep the part alive for too long. The unchanged quad pointer below shows that the
    // layer table still refers to the same part.
    const unsigned references = part->referenceCount();
    const LayerQuad* quad = character->getLayerQuad(kBodyUpper);
    EXPECT_TRUE(character->setParts(0, "body0"));
    EXPECT_EQ(references, part->referenceCount());
    EXPECT_EQ(quad, character->getLayerQuad(kBodyUpper));
}

TEST_F(CharacterNodeTest, HigherSlotWinsTheSameLayerWhateverTheOrderSet) {
    writeBodyParts();
    // Both parts define the head layer, with different sizes and places, so the two quads can be
    // told apart.
    writePart("lowHead", Picture(1, 1), atlasText({{kHead, 75, 100, 4, 4, 0, 256}}));
    writePart("highHead", Picture(1, 1), atlasText({{kHead, 75, 100, 8, 8, 320, 0}}));
    VeskCharacter* character = VeskCharacter::character(Point());
    // The higher slot is set first on purpose: if the part set last won, the layer would come from
    // slot 1 and the check below would fail.
    character->setParts(3, "highHead");
    character->setParts(1, "lowHead");
    // The remaining required slots are filled too, because no layer has a quad while one of slots
    // 0 to 4 is empty.
    for (int slot : {0, 2, 4}) character->setParts(slot, "body" + std::to_string(slot));
    ASSERT_NE(nullptr, character->getLayerQuad(kHead));
    EXPECT_EQ(character->getSlotPart(3)->quadForLayer(kHead), character->getLayerQuad(kHead));
}

TEST_F(CharacterNodeTest, AtlasCopiesSlotImagesToTheirPlacesClippedAndInOrder) {
    writeBodyParts();
    // Slot 0 at (384, 0) is 200 wide: 128 columns fit. Slot 3 at (320, 0) is copied later and overlaps it.
    writePart("wide", testing::coordinatePicture(200, 20), "");
    writePart("bar", Picture(100, 10, kSlotColours[3]), "");
    // Slot 1 at (0, 256) is 300 high: 256 rows fit.
    writePart("tall", testing::coordinatePicture(16, 300, 50), "");
    VeskCharacter* character = VeskCharacter::character(Point());
    character->setParts(0, "wide");
    character->setParts(1, "tall");
    character->setParts(2, "body2");
    character->setParts(3, "bar");
    character->setParts(4, "body4");
    // Images that are too large for the space left do not make the composition fail; they are cut
    // at the atlas edge.
    ASSERT_TRUE(character->createAtlas());
    ASSERT_EQ(512, character->getAtlas()->getPixelsWide());
    ASSERT_EQ(512, character->getAtlas()->getPixelsHigh());
    const std::vector<Color4B> atlas = readTexture(character->getAtlas());

    // Made with the same arguments as the files written above, so each atlas pixel can be compared
    // with the source pixel it should come from.
    const Picture wide = testing::coordinatePicture(200, 20), tall = testing::coordinatePicture(16, 300, 50);
    // The bar of slot 3 covers columns 320 to 419 in rows 0 to 9. To its right the wide image
    // shows from column 420 to the edge: 512 - 420 = 92 columns.
    expectAtlasRect(atlas, 420, 0, 92, 20, [&](int x, int y) { return wide.at(x - 384, y); });
    // Below the bar the first 36 columns of the wide image, 384 to 419, are visible again in rows
    // 10 to 19.
    expectAtlasRect(atlas, 384, 10, 36, 10, [&](int x, int y) { return wide.at(x - 384, y); });
    // All 100 columns of the bar are present, including the 36 shared with slot 0. Copying in
    // another slot order would leave part of the wide image on top here.
    expectAtlasRect(atlas, 320, 0, 100, 10, [](int, int) { return kSlotColours[3]; });
    expectAtlasRect(atlas, 0, 256, 16, 256, [&](int x, int y) { return tall.at(x, y - 256); });
    expectAtlasRect(atlas, 0, 0, 16, 16, [](int, int) { return kSlotColours[2]; });
    expectAtlasRect(atlas, 256, 256, 16, 16, [](int, int) { return kSlotColours[4]; });
    // The effect image reaches the lower right corner of the atlas: 256 + 256 = 512 columns and
    // 368 + 144 = 512 rows. Pieces and food are later drawn over this area.
    expectAtlasRect(atlas, 256, 368, 256, 144, [](int, int) { return testing::kEffectColour; });
    // Untouched pixels stay transparent black.
    expectAtlasRect(atlas, 16, 16, 240, 240, [](int, int) { return Color4B(0, 0, 0, 0); });
    // Left of the wide image and below the bar, so neither copy may have spilled into it.
    expectAtlasRect(atlas, 320, 10, 64, 10, [](int, int) { return Color4B(0, 0, 0, 0); });
}

TEST_F(CharacterNodeTest, AtlasTakesThePixelFormatOfSlotZero) {
    // The effect image is written in the same format as the body parts, so that slot 2 is the one
    // image that does not match.
    writeEffect(engine::PixelFormat::RGBA4444);
    writeBodyParts(engine::PixelFormat::RGBA4444);
    // A 32-bit image among 16-bit ones has another pixel size: it contributes nothing.
    writePart("wideBody", Picture(16, 16, engine::testing::kWhite), "");
    VeskCharacter* character = VeskCharacter::character(Point());
    for (int slot = 0; slot < 5; ++slot) {
        character->setParts(slot, slot == 2 ? "wideBody" : "body" + std::to_string(slot));
    }
    // The mismatched image is skipped without failing the composition as a whole.
    ASSERT_TRUE(character->createAtlas());
    EXPECT_EQ(engine::PixelFormat::RGBA4444, character->getAtlas()->getPixelFormat());
    const std::vector<Color4B> atlas = readTexture(character->getAtlas());
    // 200 keeps its high nibble 0xC, read back as 0xCC.
    EXPECT_TRUE(engine::testing::near(Color4B(204, 0, 0, 255), atlasPixel(atlas, 390, 5), 1))
        << engine::testing::describe(atlasPixel(atlas, 390, 5));
    // (5, 5) lies in the place of slot 2, which the 32-bit picture would have made white if its
    // bytes had been copied.
    EXPECT_EQ(Color4B(0, 0, 0, 0), atlasPixel(atlas, 5, 5));
}

TEST_F(CharacterNodeTest, DrawBuildsTheFrameQuadsAndDrawsThemInOneIndexedCall) {
    VeskCharacter* character = composedCharacter(Point(128, 128));
    tools::MotionDescription pose;
    // The placement without a quad stands between two that have one, so the test also shows that
    // it leaves no gap in the built quads.
    pose.frames.push_back({placed("1_body_upper", 1, 1, 0, 0), placed("1_hair_T", 1, 1, 0, 0),
                           placed("1_head", 1, 1, 20, -30)});
    writeMotion("pose", pose);
    character->setMotion("pose");
    clear();
    drawOnce(character);

    // The shadow, then the two layers that have a quad (1_hair_T has none).
    EXPECT_EQ(1u, engine::gl::drawCallCount());
    // Each quad is drawn as two triangles, hence six indices.
    EXPECT_EQ(6u * 3, engine::gl::drawnIndexCount());
    const std::vector<LayerQuad>& quads = character->getQuads();
    ASSERT_EQ(3u, quads.size());
    // The shadow comes first in the list and so lies beneath the layers drawn after it. No
    // placement of the motion names it: the draw adds it by itself.
    const LayerQuad shadow{{{-50, -10, 260 / 512.f, 500 / 512.f}, {50, -10, 290 / 512.f, 500 / 512.f},
                            {-50, 10, 260 / 512.f, 506 / 512.f}, {50, 10, 290 / 512.f, 506 / 512.f}}};
    EXPECT_TRUE(sameQuad(shadow, quads[0]));
    // Design space (y down) to node space (y up): y' = -(y + ty).
    const LayerQuad body{{{0, 40, 384 / 512.f, 0}, {16, 40, 400 / 512.f, 0},
                          {0, 24, 384 / 512.f, 16 / 512.f}, {16, 24, 400 / 512.f, 16 / 512.f}}};
    EXPECT_TRUE(sameQuad(body, quads[1]));
    // The head has the same design rectangle as the body, x 0 to 16 and y -40 to -24. Moved by
    // (20, -30) it spans x 20 to 36, and its top edge becomes -(-40 - 30) = 70, its bottom edge
    // 54.
    EXPECT_EQ(20, quads[2].v[0].x);
    EXPECT_EQ(70, quads[2].v[0].y);
    EXPECT_EQ(36, quads[2].v[3].x);
    EXPECT_EQ(54, quads[2].v[3].y);

    // On screen, around the node's position.
    const struct {
        int x, y;
        Color4B colour;
    } pixels[] = {
        {128 + 8, 128 + 32, kSlotColours[0]},
        {128 + 28, 128 + 62, kSlotColours[1]},
        {128 + 40, 128, testing::kEffectColour},
        {128 - 60, 128, Color4B(0, 0, 0, 255)},
        {128 + 8, 128 + 80, Color4B(0, 0, 0, 255)},
    };
    for (const auto& p : pixels) {
        EXPECT_TRUE(engine::testing::near(p.colour, pixelAt(p.x, p.y), 2))
            << p.x << "," << p.y << ": " << engine::testing::describe(pixelAt(p.x, p.y));
    }
}

TEST_F(CharacterNodeTest, DrawLeavesTheEngineStateAsItFoundIt) {
    VeskCharacter* character = composedCharacter(Point(10, 10));
    writeMotion("pose", framesOf({{"1_body_upper"}}));
    character->setMotion("pose");
    GLfloat modelviewBefore[16], modelviewAfter[16], texture[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewBefore);
    // Deliberately not the source factor expected after the draw. The GL_ONE check below therefore
    // cannot pass merely because the blend function was left alone.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    drawOnce(character);
    GLint mode = 0, src = 0, dst = 0;
    // The mode has to be read before the switch to GL_TEXTURE further down, which would overwrite
    // the value being checked.
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewAfter);
    glMatrixMode(GL_TEXTURE);
    glGetFloatv(GL_TEXTURE_MATRIX, texture);
    glMatrixMode(GL_MODELVIEW);
    EXPECT_EQ(GL_MODELVIEW, mode);
    EXPECT_EQ(GL_ONE, src);
    EXPECT_EQ(GL_ONE_MINUS_SRC_ALPHA, dst);
    EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_EQ(0, std::memcmp(modelviewBefore, modelviewAfter, sizeof modelviewBefore));
    // The texture matrix is compared with the identity and not with an earlier reading, so the
    // draw must not leave a scale or offset of its own in it.
    const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(identity, texture, sizeof identity));
}

TEST_F(CharacterNodeTest, QuadsAreRebuiltOnlyWhenTheShownFrameChanges) {
    VeskCharacter* character = composedCharacter();
    // Both frames hold the same placements, so a change in the number of quads can come only from
    // a rebuild and not from the frame's content.
    writeMotion("sit", framesOf({{"1_body_upper", "chair/front"}, {"1_body_upper", "chair/front"}}));
    writePng("pieces/front.png", testing::coordinatePicture(40, 100));
    character->setMotion("sit");
    drawOnce(character);
    // The shadow and the body; chair/front has no quad yet and is left out.
    ASSERT_EQ(2u, character->getQuads().size());

    // The chair gets a quad now, but frame 0 is still shown: the quads already built are drawn again.
    character->setImgPiece("chair/front", "pieces/front.png", 0, 0);
    drawOnce(character);
    EXPECT_EQ(2u, character->getQuads().size());
    EXPECT_EQ(6u * 2, engine::gl::drawnIndexCount());

    character->update(0.05f);  // frame position 1.2
    drawOnce(character);
    // At position 1.2 frame 1 is shown, a different frame from the one built, so the quads are
    // made anew and now include the chair.
    EXPECT_EQ(3u, character->getQuads().size());
}

TEST_F(CharacterNodeTest, SetMotionResetsTheClockAndTheBuiltFrame) {
    VeskCharacter* character = composedCharacter();
    writeMotion("a", framesOf({{"1_body_upper"}}));
    writeMotion("b", framesOf({{"1_head"}}));
    character->setMotion("a");
    drawOnce(character);
    // Entry 0 is the shadow, so entry 1 is the motion's layer. Its u tells which one: the body
    // image starts at atlas column 384, the head image at column 0.
    EXPECT_EQ(character->getLayerQuad(kBodyUpper)->v[0].u, character->getQuads()[1].v[0].u);

    // Both motions show frame 0: only the reset of the built frame makes the switch visible.
    character->setMotion("b");
    drawOnce(character);
    ASSERT_EQ(2u, character->getQuads().size());
    EXPECT_EQ(character->getLayerQuad(kHead)->v[0].u, character->getQuads()[1].v[0].u);

    character->update(1.0f);
    // One second is 24 frames, and the motion has a single frame, so it has been played 24 times.
    EXPECT_EQ(24, character->getMotionPlayedCount());
    character->setMotion("b");  // the same name: nothing changes
    EXPECT_EQ(24, character->getMotionPlayedCount());
    character->setMotion("a");
    EXPECT_EQ(0, character->getMotionPlayedCount());
    EXPECT_EQ("a", character->getMotionName());
}

TEST_F(CharacterNodeTest, ClockShowsFramesAtTwentyFourPerSecondTimesTheSpeed) {
    VeskCharacter* character = composedCharacter();
    // Frame i draws i + 1 layers, so the quad count tells the frame shown.
    std::vector<std::vector<std::string>> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(std::vector<std::string>(static_cast<size_t>(i + 1), "1_head"));
    writeMotion("ten", framesOf(frames));
    character->setMotion("ten");
    const struct {
        float speed;
        size_t frameShown;
        int played;
    } cases[] = {{1.0f, 4, 2}, {0.5f, 2, 1}, {0.0f, 0, 0}, {2.0f, 8, 4}};
    // The clock is advanced once, by one second, in the first case; the later cases change only
    // the speed. The speed therefore applies to the whole time since the motion was set: at 0.5
    // the position is 12, which is frame 2 after one full round of ten, and at 2 it is 48, frame 8
    // after four rounds.
    for (const auto& c : cases) {
        character->setAnimSpeed(c.speed);
        if (c.speed == 1.0f) character->update(1.0f);
        drawOnce(character);
        // Frame i gives i + 1 layers, and the shadow adds one more.
        EXPECT_EQ(c.frameShown + 2, character->getQuads().size()) << c.speed;
        EXPECT_EQ(c.played, character->getMotionPlayedCount()) << c.speed;
    }
}

TEST_F(CharacterNodeTest, MotionWithoutFramesDrawsOnlyTheShadow) {
    VeskCharacter* character = composedCharacter();
    // A motion that cannot be found still counts as set: the shadow is drawn, whereas a character
    // without a motion draws nothing at all.
    character->setMotion("noSuchMotion");
    character->update(2.5f);
    drawOnce(character);
    EXPECT_EQ(1u, engine::gl::drawCallCount());
    EXPECT_EQ(6u, engine::gl::drawnIndexCount());
    EXPECT_EQ(1u, character->getQuads().size());
    // With no frames there is no length to divide the elapsed time by, so the count has to stay 0
    // even after 2.5 seconds.
    EXPECT_EQ(0, character->getMotionPlayedCount());
}

TEST_F(CharacterNodeTest, FrameOfMoreThanNinetyNinePlacementsDrawsTheFirstNinetyNine) {
    VeskCharacter* character = composedCharacter();
    tools::MotionDescription crowd;
    crowd.frames.emplace_back();
    // The x offset is the placement's index, so a quad's position tells which placement it came
    // from.
    for (int i = 0; i < 120; ++i) crowd.frames[0].push_back(placed("1_head", 1, 1, static_cast<float>(i), 0));
    writeMotion("crowd", crowd);
    character->setMotion("crowd");
    drawOnce(character);
    // The shadow takes one place besides the 99 placements. Quad 99 is thus placement 98, and 100
    // quads give 600 indices.
    ASSERT_EQ(100u, character->getQuads().size());
    EXPECT_EQ(600u, engine::gl::drawnIndexCount());
    EXPECT_EQ(98, character->getQuads()[99].v[0].x);  // placements 0..98
}

TEST_F(CharacterNodeTest, NothingIsDrawnWithoutAtlasOrMotion) {
    writeMotion("pose", framesOf({{"1_body_upper"}}));
    // This character has an atlas and the next one has a motion, so each lacks exactly one of the
    // two things a draw needs.
    VeskCharacter* composed = composedCharacter();
    drawOnce(composed);  // no motion
    EXPECT_EQ(0u, engine::gl::drawCallCount());

    VeskCharacter* uncomposed = VeskCharacter::character(Point());
    uncomposed->setMotion("pose");
    drawOnce(uncomposed);
    EXPECT_EQ(0u, engine::gl::drawCallCount());

    // Both conditions are met now, then the atlas is taken away again: the draw has to cope with
    // an atlas lost after composition.
    composed->setMotion("pose");
    composed->removeAtlasTexture();
    EXPECT_EQ(nullptr, composed->getAtlas());
    drawOnce(composed);
    EXPECT_EQ(0u, engine::gl::drawCallCount());
}

TEST_F(CharacterNodeTest, SetFlipMirrorsByTheSignOfTheXScale) {
    VeskCharacter* character = VeskCharacter::character(Point());
    const struct {
        float scaleBefore;
        bool flip;
        float scaleAfter;
    } cases[] = {{1, true, -1}, {-1, true, -1}, {2, false, 2}, {-2, false, 2}, {-0.5f, true, -0.5f}};
    for (const auto& c : cases) {
        character->setScaleX(c.scaleBefore);
        character->setFlip(c.flip);
        EXPECT_EQ(c.scaleAfter, character->getScaleX()) << c.scaleBefore << (c.flip ? " flip" : " unflip");
    }
}

TEST_F(CharacterNodeTest, HitTestChecksTheRectangleThenTheDrawnQuads) {
    const Point position(100, 50);
    VeskCharacter* character = composedCharacter(position);
    // 1_body_upper stretched ten times: it covers x -50..110, y 60..220 in node space.
    tools::MotionDescription big;
    // The layer's design rectangle is y -40 to -24. Times 10 and moved by 180 it becomes -220 to
    // -60, which is 60 to 220 with y up, so the quad extends beyond the tested rectangle.
    big.frames.push_back({placed("1_body_upper", 10, 10, -50, 180)});
    writeMotion("big", big);
    writeMotion("pose", framesOf({{"1_body_upper"}}));
    // offset: the world point relative to the node's position.
    const struct {
        const char* motion;
        Point offset;
        bool flip;
        bool hit;
    } cases[] = {
        {"pose", {8, 32}, false, true},     // inside the body layer
        {"pose", {0, 0}, false, true},      // inside the shadow, tested first
        {"pose", {60, 150}, false, false},  // inside the rectangle, on no quad
        {"pose", {-8, 32}, true, true},     // mirrored: the layer lies left of the position
        {"pose", {8, 32}, true, false},
        {"big", {75, 200}, false, true},    // the rectangle's corner is included
        {"big", {76, 100}, false, false},   // outside the rectangle whatever the quads
        {"big", {60, 200.5f}, false, false},
    };
    for (const auto& c : cases) {
        // One character serves all cases, so motion and flip are both set each time and nothing
        // carries over from the case before.
        character->setMotion(c.motion);
        character->setFlip(c.flip);
        // Needed before the hit test, which looks at the quads built by the last draw; without it
        // the quads would still be those of the previous motion.
        drawOnce(character);
        EXPECT_EQ(c.hit, character->hitTest(position + c.offset))
            << c.motion << " (" << c.offset.x << "," << c.offset.y << ")" << (c.flip ? " flipped" : "");
    }
}

TEST_F(CharacterNodeTest, LiveCharactersAreKeptInCreationOrder) {
    // Created with new and not through the factory, so the test holds the reference and each
    // release below ends a character's life at a known moment.
    VeskCharacter* first = new VeskCharacter();
    VeskCharacter* second = new VeskCharacter();
    VeskCharacter* third = new VeskCharacter();
    for (VeskCharacter* character : {first, second, third}) ASSERT_TRUE(character->init());
    EXPECT_EQ((std::vector<VeskCharacter*>{first, second, third}), VeskCharacter::liveCharacters());
    // Removing the middle one shows that the others keep their order.
    second->release();
    EXPECT_EQ((std::vector<VeskCharacter*>{first, third}), VeskCharacter::liveCharacters());
    first->release();
    third->release();
    // This holds only if no character made elsewhere is still alive, so a character leaked by
    // another test would show up here.
    EXPECT_TRUE(VeskCharacter::liveCharacters().empty());
}

TEST_F(CharacterNodeTest, RemoveAllAtlasTexturesDropsEveryAtlas) {
    VeskCharacter* first = composedCharacter();
    VeskCharacter* second = composedCharacter();
    // The extra reference keeps the texture object alive after its character lets go, so that its
    // count can still be read.
    Retained<engine::Texture2D> atlas(first->getAtlas());
    EXPECT_EQ(2u, atlas->referenceCount());
    VeskCharacter::removeAllAtlasTextures();
    EXPECT_EQ(nullptr, first->getAtlas());
    EXPECT_EQ(nullptr, second->getAtlas());
    // Just the test's own reference remains: the character released the atlas and did not merely
    // forget the pointer.
    EXPECT_EQ(1u, atlas->referenceCount());
}

}  // namespace
}  // namespace render
