// The character catalogue: the layer table and effect scales, part loading from atlas text, the part and
// motion caches, the food sheet and the tray image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "character_test_support.h"
#include "engine/sprite.h"

namespace render {
namespace {

using testing::CharacterAtlasLine;
using testing::atlasText;
using testing::CharacterTest;
using testing::Retained;

// Drives the shared character system through real files: a test writes PNGs with atlas text, or
// motion files, into the temporary folder and then asks the system for parts, motions or food
// sprites. Files have to be written before the first request for them, because the system caches
// what it finds by name, including what it fails to find. The base fixture destroys the system and
// the texture cache before each test and installs a standard effect image, so the caches start
// empty while the effect layers can already be loaded. Expected quads and rectangles are worked
// out by hand from the atlas lines.
class CharacterCatalogueTest : public CharacterTest {
protected:
    // Fetched on each call, because the base fixture destroys the instance during set-up and
    // tear-down.
    VeskCharacterSystem* system() { return VeskCharacterSystem::sharedSystem(); }

    // A part of one transparent pixel whose atlas text is text, loaded in category.
    VeskCharacterPart* partWithText(const std::string& name, const std::string& text, int category) {
        // The write must come before the lookup. A name already requested in the same test returns
        // its cached part, so the new text would go unread; give each call its own name.
        writePart(name, engine::testing::Picture(1, 1), text);
        return system()->getVeskCharacterPart(category, name);
    }

    // A line of the sheet's text reads name, anchor x, anchor y, then x, y, width and height of
    // the food. The largest extent used in these tests is 20 + 36 = 56, inside the 64 pixel
    // picture.
    void writeFoodSheet(const std::string& text) {
        writePng("charAtlas/food.png", engine::testing::Picture(64, 64, engine::testing::kRed),
                 {{"VESK_Atlas", text}});
    }
};

// Corners run left to right along the y0 edge and then along the y1 edge, with u following x and v
// following y. Swapped vertices therefore fail even when the rectangle itself is right.
void expectQuad(const LayerQuad& quad, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                float v1) {
    const float positions[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    const float coords[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        EXPECT_FLOAT_EQ(positions[i][0], quad.v[i].x);
        EXPECT_FLOAT_EQ(positions[i][1], quad.v[i].y);
        EXPECT_FLOAT_EQ(coords[i][0], quad.v[i].u);
        EXPECT_FLOAT_EQ(coords[i][1], quad.v[i].v);
    }
}

TEST_F(CharacterCatalogueTest, LayerTableKeepsItsFixedOrder) {
    // Valid ids are 0 to 181. Id 0 is the empty name and also the answer for an unknown one, so a
    // caller cannot tell the two apart.
    EXPECT_EQ(182, system()->getLayerSize());
    const struct {
        const char* name;
        int id;
    } cases[] = {
        {"", 0},
        {"1_arm_L_hand", 1},
        {"1_arm_L_hand3", 3},
        {"1_face", 13},
        {"1_pants", 41},
        {"2_arm_L_hand", 42},
        {"2_pants_sit", 81},
        {"3_arm_L_hand", 82},
        {"3_pants_sit", 106},
        {"4_arm_L_hand", 107},
        {"4_hair_B_1", 117},
        {"4_pants", 129},
        {"5_arm_L_hand", 130},
        {"5_pants", 150},
        {"chair/back1", 151},
        {"chair/front", 153},
        {"effect/Z", 154},
        {"effect/tray", 170},
        {"effect/shadow", 174},
        {"effect/reserved_Menu", 176},
        {"replace/cup", 177},
        {"replace/cup2", 178},
        {"effect/star", 179},
        {"effect/mop2", 181},
        {"not a layer", 0},
        {"1_Face", 0},  // names are compared exactly
    };
    for (const auto& c : cases) EXPECT_EQ(c.id, system()->getLayerIdFromName(c.name)) << c.name;

    // Every name of the table is distinct and maps back to its own index.
    for (int id = 1; id < system()->getLayerSize(); ++id) {
        // If two entries shared a name, the lookup could return only one of their ids and the
        // other would fail here. The loop starts at 1 because a result of 0 would also come from a
        // failed lookup.
        EXPECT_EQ(id, system()->getLayerIdFromName(VeskCharacterSystem::getLayerName(id))) << id;
    }
    // 182 is one past the last entry and -1 lies before the first; both must give an empty name
    // instead of reading outside the table.
    EXPECT_EQ("", VeskCharacterSystem::getLayerName(182));
    EXPECT_EQ("", VeskCharacterSystem::getLayerName(-1));
}

TEST_F(CharacterCatalogueTest, EffectScalesByLayerName) {
    // The fractions are 10/3, 10/7 and 4/3 as floats. Of these layers only effect/mop2 scales its
    // two axes differently, and the last three show the default of 1.
    const struct {
        const char* name;
        float sx, sy;
    } cases[] = {
        {"effect/Z", 3.3333333f, 3.3333333f},
        {"effect/shadow", 3.3333333f, 3.3333333f},
        {"effect/heung", 2.5f, 2.5f},
        {"effect/speechbubble", 2.0f, 2.0f},
        {"effect/fork", 1.4285715f, 1.4285715f},
        {"effect/fork1", 1.4285715f, 1.4285715f},
        {"effect/notebook_back", 1.4285715f, 1.4285715f},
        {"effect/notebook_front", 1.4285715f, 1.4285715f},
        {"effect/annoyed", 1.4285715f, 1.4285715f},
        {"effect/suggestion", 1.3333334f, 1.3333334f},
        {"effect/mop2", 16.0f, 1.0f},
        {"effect/mop1", 1.0f, 1.0f},
        {"effect/cup", 1.0f, 1.0f},
        {"1_head", 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        // The name goes through the id lookup first, so a name misspelt in the table above would
        // silently test layer 0.
        const engine::Point scale = VeskCharacterSystem::getEffectScale(system()->getLayerIdFromName(c.name));
        EXPECT_FLOAT_EQ(c.sx, scale.x) << c.name;
        EXPECT_FLOAT_EQ(c.sy, scale.y) << c.name;
    }
}

TEST_F(CharacterCatalogueTest, AtlasLineGivesLayerQuadByCategory) {
    // The same line is loaded under two part names because the cache ignores the category: a
    // second request for one name would return the quad built for the first.
    const std::string line = "154,0,0,30,20,300,400";
    // The effect category centres the layer and scales it (effect/Z: 10/3).
    const LayerQuad* effect = partWithText("lineInEffect", line, 5)->quadForLayer(154);
    ASSERT_NE(nullptr, effect);
    // Half the scaled size is 30 * 10/3 / 2 = 50 by 20 * 10/3 / 2 = 33.3. Texture coordinates
    // ignore the scale: u runs from 300 to 300 + 30 over the atlas side of 512.
    expectQuad(*effect, -50, -100.0f / 3, 50, 100.0f / 3, 300 / 512.f, 400 / 512.f, 330 / 512.f, 420 / 512.f);
    // Body categories place it relative to the character origin at (75, 100).
    const LayerQuad* body = partWithText("lineInBody", line, 0)->quadForLayer(154);
    ASSERT_NE(nullptr, body);
    // 0 - 75 = -75 and 0 - 100 = -100, then plus 30 and 20 for the far corner. The size stays 30 x
    // 20, so the layer's effect scale is not applied in a body category.
    expectQuad(*body, -75, -100, -45, -80, 300 / 512.f, 400 / 512.f, 330 / 512.f, 420 / 512.f);
}

TEST_F(CharacterCatalogueTest, AtlasTextLinesThatCannotPlaceALayerAreSkipped) {
    const std::string text =
        "12,80,110,10,10,0,0\n"     // kept
        "12,0,0,99,99,99,99\n"      // the same id again: the first line counts
        "13,1,2,3\n"                // too few fields
        "182,0,0,5,5,0,0\n"         // outside the layer table
        "-1,0,0,5,5,0,0\n"          // likewise
        "14,,7,4,2,16,32,extra\n"   // an empty field reads 0; fields past the seventh are ignored
        "\n";                       // the empty last line of a text ending in "\n"
    VeskCharacterPart* part = partWithText("mixedLines", text, 0);
    // Of the seven lines, counting the empty last one, only the first for layer 12 and the one for
    // layer 14 give a quad.
    ASSERT_EQ(2u, part->getQuads().size());
    // 80 - 75 = 5 and 110 - 100 = 10; the repeated line would have given a 99 x 99 quad at (-75,
    // -100).
    expectQuad(*part->quadForLayer(12), 5, 10, 15, 20, 0, 0, 10 / 512.f, 10 / 512.f);
    // The empty x reads as 0, giving 0 - 75 = -75, while y is 7 - 100 = -93. The fields after the
    // gap keep their places: size 4 x 2, atlas position (16, 32).
    expectQuad(*part->quadForLayer(14), -75, -93, -71, -91, 16 / 512.f, 32 / 512.f, 20 / 512.f, 34 / 512.f);
}

TEST_F(CharacterCatalogueTest, PartsAreCachedByNameWhateverTheCategory) {
    VeskCharacterPart* first = partWithText("shared", "154,0,0,30,20,300,400", 5);
    EXPECT_EQ(first, system()->getVeskCharacterPart(0, "shared"));
    // The one reference is the cache's own. Lookups hand out a borrowed pointer, so a caller that
    // keeps a part must retain it.
    EXPECT_EQ(1u, first->referenceCount());

    // A missing image still gives a part, cached like any other.
    VeskCharacterPart* missing = system()->getVeskCharacterPart(0, "noSuchPart");
    ASSERT_NE(nullptr, missing);
    EXPECT_TRUE(missing->getQuads().empty());
    // The image object exists even without a file; a width of 0 is what shows that nothing was
    // loaded.
    EXPECT_EQ(0, missing->getImage()->getWidth());
    EXPECT_EQ(missing, system()->getVeskCharacterPart(0, "noSuchPart"));
}

TEST_F(CharacterCatalogueTest, RemoveUnusedPartsKeepsWhatOthersHold) {
    VeskCharacterPart* held = partWithText("held", "", 0);
    // Raises the count to 2, the cache's reference and this one, which is what spares the part
    // from the purge below.
    held->retain();
    partWithText("dropped", "", 0);
    writeMotion("heldMotion", framesOf({{"1_head"}}));
    MotionInfo* heldMotion = system()->getDanceInfo("heldMotion");
    heldMotion->retain();
    // The result is not retained, so the cache is the only holder and the purge may drop the
    // motion.
    system()->getDanceInfo("droppedMotion");
    ASSERT_EQ(2u, system()->partCount());
    ASSERT_EQ(2u, system()->motionCount());

    system()->removeUnusedParts();
    EXPECT_EQ(1u, system()->partCount());
    EXPECT_EQ(1u, system()->motionCount());
    // The retained part is still alive, so a reloaded one would have a different address; equal
    // pointers prove that the cache entry survived.
    EXPECT_EQ(held, system()->getVeskCharacterPart(0, "held"));
    EXPECT_EQ(heldMotion, system()->getDanceInfo("heldMotion"));
    EXPECT_EQ(2u, held->referenceCount());

    // Leaves only the cache's reference. After the next purge both pointers dangle and must not be
    // used.
    held->release();
    heldMotion->release();
    system()->removeUnusedParts();
    EXPECT_EQ(0u, system()->partCount());
    EXPECT_EQ(0u, system()->motionCount());
}

TEST_F(CharacterCatalogueTest, MotionsResolveNamesThroughTheLayerTable) {
    writeMotion("walk", framesOf({{"1_head", "chair/front"}, {"no such layer", "effect/mop2"}}));
    MotionInfo* motion = system()->getDanceInfo("walk");
    ASSERT_EQ(2u, motion->frameCount());
    ASSERT_EQ(2u, motion->frames()[0].size());
    EXPECT_EQ(34, motion->frames()[0][0].layer);
    EXPECT_EQ(153, motion->frames()[0][1].layer);
    // An unknown name keeps its place in the frame as layer 0 rather than being dropped, so the
    // placement after it is still at index 1.
    EXPECT_EQ(0, motion->frames()[1][0].layer);
    EXPECT_EQ(181, motion->frames()[1][1].layer);
    // Cached: the same object, not read again.
    EXPECT_EQ(motion, system()->getDanceInfo("walk"));
    // The unknown name was remembered as layer 0; looking it up still gives 0.
    EXPECT_EQ(0, system()->getLayerIdFromName("no such layer"));

    // A motion without a file is empty, and cached too.
    MotionInfo* missing = system()->getDanceInfo("noSuchMotion");
    ASSERT_NE(nullptr, missing);
    EXPECT_EQ(0u, missing->frameCount());
    EXPECT_EQ(missing, system()->getDanceInfo("noSuchMotion"));
}

TEST_F(CharacterCatalogueTest, StandAloneFoodOfAnUnknownNameDoesNotLoadTheSheet) {
    writeFoodSheet("apple,10,12,0,0,20,24");
    EXPECT_EQ(nullptr, system()->getStandAloneFoodImage("pie"));
    // The name is checked against the sheet's text before any texture is made, so a miss costs no
    // texture memory.
    EXPECT_FALSE(system()->isFoodSheetLoaded());
    EXPECT_EQ(nullptr, engine::TextureCache::getInstance()->textureForKey("charAtlas/food.png"));
}

TEST_F(CharacterCatalogueTest, SharedFoodSpriteSitsAtTheReservedSlot) {
    writeFoodSheet("apple,10,12,0,0,20,24\napple,1,1,40,40,8,8\ncake,18,30,20,0,36,36\nshort,1,2\n");
    // No character exists: the food slot comes from the effect part, loaded for it.
    ASSERT_EQ(0u, system()->partCount());
    FoodImageInfo info;
    engine::Sprite* sprite = system()->getSharedFoodImage("apple", &info);
    ASSERT_NE(nullptr, sprite);
    // The one part is the effect part, loaded to find where the food slot lies.
    EXPECT_EQ(1u, system()->partCount());
    EXPECT_NE(nullptr, engine::TextureCache::getInstance()->textureForKey("charAtlas/food.png"));
    // The position is the atlas position of the reserved menu layer in the standard effect image,
    // not a value from the food sheet.
    EXPECT_EQ(engine::Point(400, 420), sprite->getPosition());
    EXPECT_EQ(engine::Point(0, 0), sprite->getAnchorPoint());
    EXPECT_TRUE(sprite->isFlipY());
    // The first line of a repeated name counts.
    EXPECT_EQ(engine::Rect(0, 0, 20, 24), sprite->getTextureRect());
    EXPECT_EQ(10, info.anchorX);
    EXPECT_EQ(12, info.anchorY);
    EXPECT_EQ(engine::Rect(0, 0, 20, 24), info.rect);

    // The same sprite every time; an unknown name leaves it and info as they were.
    EXPECT_EQ(sprite, system()->getSharedFoodImage("cake", nullptr));
    // Each request re-points the one shared sprite, so the apple obtained above now shows the
    // cake. Use the sprite before asking for another food.
    EXPECT_EQ(engine::Rect(20, 0, 36, 36), sprite->getTextureRect());
    FoodImageInfo untouched;
    // A marker unlike the 1 that the line for "short" would supply, so accepting that incomplete
    // line would show.
    untouched.anchorX = 7;
    EXPECT_EQ(sprite, system()->getSharedFoodImage("short", &untouched));
    EXPECT_EQ(engine::Rect(20, 0, 36, 36), sprite->getTextureRect());
    EXPECT_EQ(7, untouched.anchorX);
}

TEST_F(CharacterCatalogueTest, StandAloneFoodIsANewSpriteAnchoredAtTheFood) {
    writeFoodSheet("cake,18,30,20,0,36,36");
    engine::Sprite* shared = system()->getSharedFoodImage("cake", nullptr);
    engine::Sprite* food = system()->getStandAloneFoodImage("cake");
    ASSERT_NE(nullptr, food);
    EXPECT_NE(shared, food);
    EXPECT_EQ(shared->getTexture(), food->getTexture());
    EXPECT_EQ(engine::Rect(20, 0, 36, 36), food->getTextureRect());
    EXPECT_FLOAT_EQ(0.5f, food->getAnchorPoint().x);
    // The food's anchor is 30 pixels down from the top of a 36 pixel image, whereas sprite anchors
    // count up from the bottom: 1 - 30/36 = 1/6. Across, 18/36 = 0.5.
    EXPECT_FLOAT_EQ(1 - 30.0f / 36, food->getAnchorPoint().y);
    EXPECT_FALSE(food->isFlipY());
    EXPECT_EQ(nullptr, system()->getStandAloneFoodImage("pie"));
}

TEST_F(CharacterCatalogueTest, MissingFoodSheetKnowsNoFood) {
    FoodImageInfo info;
    engine::Sprite* sprite = system()->getSharedFoodImage("apple", &info);
    ASSERT_NE(nullptr, sprite);
    // Even without a sheet the shared sprite is returned, so callers must tell a missing food by
    // the empty rectangle, not by a null pointer.
    EXPECT_EQ(0, info.rect.size.width);
    EXPECT_EQ(nullptr, system()->getStandAloneFoodImage("apple"));
}

TEST_F(CharacterCatalogueTest, TrayImageAddressesTheTrayInsideTheEffectImage) {
    engine::Sprite* tray = system()->getTrayImage();
    ASSERT_NE(nullptr, tray);
    // Keeps the first sprite alive, so the second cannot be allocated at the same address and the
    // comparison of pointers stays meaningful.
    Retained<engine::Sprite> first(tray);
    // effect/tray sits at atlas (300, 460), the effect image at (256, 368).
    EXPECT_EQ(engine::Rect(44, 92, 20, 10), tray->getTextureRect());
    EXPECT_EQ(engine::TextureCache::getInstance()->textureForKey("charAtlas/effect.png"), tray->getTexture());
    engine::Sprite* again = system()->getTrayImage();
    EXPECT_NE(tray, again);
    EXPECT_EQ(tray->getTexture(), again->getTexture());
    EXPECT_EQ(tray->getTextureRect(), again->getTextureRect());
}

}  // namespace
}  // namespace render
