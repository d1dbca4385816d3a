// Objects from Lua: VeskObject and VeskSimpleObject built, drawn, framed and hit-tested by a script, their
// catalogues' objects as typed values, and the tracking of pushed objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/texture_cache.h"
#include "render/object/object_test_support.h"
#include "render/object/vesk_object.h"
#include "render/object/vesk_object_system.h"
#include "render/object/vesk_simple_object.h"
#include "render/object/vesk_simple_object_system.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

using engine::Color4B;
using engine::testing::Picture;
using render::VeskObject;
using render::VeskObjectSystem;
using render::VeskSimpleObject;
using render::VeskSimpleObjectSystem;
using render::testing::ObjectAtlasLine;
using render::testing::cleanUpLiveObjects;
using render::testing::freshCategory;
using render::testing::motionOf;
using render::testing::placed;
using render::testing::uniqueName;

const Color4B kBark(120, 60, 20, 255);
const Color4B kLeaves(0, 160, 0, 255);
const Color4B kShade(40, 40, 40, 255);

// A Lua string literal of text (names here hold no quote).
std::string luaString(const std::string& text) { return "'" + text + "'"; }

// The 64 x 64 view of the script tests, white behind everything (so that a silhouette shows) and a content
// folder for part images and motions. The catalogues live for the process: every test uses new names and a
// new layer category.
//
// The standard tree, in node space when placed untransformed: its trunk part holds the trunk (x 0-8, y 0-20)
// and the "shadow" under it (x 0-8, y -2-2); its leaves part the crown (x -4-12, y 20-36). Its motion "sway"
// has two frames, the second with the crown moved 10 to the right.
class ObjectScriptTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        m_category = freshCategory();
        m_trunk = uniqueName("trunk");
        m_leaves = uniqueName("leaves");
        m_sway = uniqueName("sway");
        Picture trunk(8, 24, kBark);
        for (int y = 20; y < 24; ++y) {
            for (int x = 0; x < 8; ++x) trunk.at(x, y) = kShade;
        }
        content.writePart(m_trunk, trunk,
                          std::vector<ObjectAtlasLine>{{"trunk", 128, 108, 8, 20, 0, 0},
                                                       {"shadow", 128, 126, 8, 4, 0, 20}});
        content.writePart(m_leaves, Picture(16, 16, kLeaves),
                          std::vector<ObjectAtlasLine>{{"leaves", 124, 92, 16, 16, 0, 0}});
        content.writeMotion(m_sway, motionOf({{placed("shadow"), placed("trunk"), placed("leaves")},
                                              {placed("shadow"), placed("trunk"), placed("leaves", 10)}}));
    }

    void TearDown() override {
        cleanUpLiveObjects();
        ScriptTest::TearDown();
        VeskObjectSystem::sharedSystem()->removeUnusedParts();
        VeskSimpleObjectSystem::getInstance()->removeUnusedParts();
        // The next test has a new GL context: no texture of this one may stay cached.
        engine::TextureCache::destroyInstance();
    }

    // `scene` running with a white layer at the back.
    void runScene() {
        ASSERT_EQ(run("scene = Scene:create()\n"
                      "scene:addChild(ColorLayer:create({r = 255, g = 255, b = 255, a = 255}), -1)\n"
                      "Director:getInstance():runWithScene(scene)"),
                  "");
    }

    // `o`, the standard tree at (20, 4) playing "sway" in the scene (tag 9), drawn once: in the world its trunk
    // lies at x 20-28, y 4-24, its crown at x 16-32, y 24-40.
    void runTree() {
        runScene();
        ASSERT_EQ(run("o = VeskObject:character({x = 20, y = 4})\n"
                      "o:setLayerCategory(" + std::to_string(m_category) + ")\n"
                      "o:setParts(" + luaString(m_trunk + "," + m_leaves) + ")\n"
                      "o:createAtlas()\n"
                      "o:setMotion(" + luaString(m_sway) + ")\n"
                      "scene:addChild(o, 0, 9)"),
                  "");
        frame(0);
        m_object = object<VeskObject>("o");
        ASSERT_NE(m_object, nullptr);
    }

    std::string hits(const std::string& node, int x, int y) {
        return truth(node + ":hitTest({x = " + std::to_string(x) + ", y = " + std::to_string(y) + "})") ? "hit"
                                                                                                        : "miss";
    }

    // The script's box of node as "x,y wxh".
    std::string box(const std::string& node) {
        return text("(function(b) return b.origin.x .. ',' .. b.origin.y .. ' ' .. b.size.width .. 'x' .. "
                    "b.size.height end)(" + node + ":getBoundingBox())");
    }

    // Colour only: a silhouette also clears the frame's alpha, which the screen does not show.
    void expectPixel(int x, int y, const Color4B& want, const std::string& what) {
        const Color4B got = pixelAt(x, y);
        EXPECT_TRUE(engine::testing::nearRGB(got, want, 2))
            << what << ": pixel (" << x << "," << y << ") is " << engine::testing::describe(got);
    }

    render::testing::ContentFolder content;
    int m_category = 0;
    std::string m_trunk, m_leaves, m_sway;
    VeskObject* m_object = nullptr;
};

TEST_F(ObjectScriptTest, TheClassesHaveTheirMethodsAndBases) {
    const struct {
        const char* cls;
        std::vector<const char*> methods;
    } classes[] = {
        {"VeskObject",
         {"character", "setMotion", "getMotionPlayedCount", "setSilhouetteMode", "setParts", "createAtlas",
          "setAnimSpeed", "setFlip", "setOpacity", "getOpacity", "setColor", "getColor", "hitTest",
          "getBoundingBox", "getLayerCategory", "setLayerCategory", "setPaused", "getFrame", "setFrame",
          "setNotUseRegionLayer", "setNotIncludeShadowLayer",
          // An object is a node.
          "addChild", "setPosition", "getScaleX", "retain"}},
        {"VeskObjectSystem", {"sharedSystem", "getVeskObjectPart", "getDanceInfo", "GetIndexBuffer", "removeUnusedParts"}},
        {"VeskSimpleObject",
         {"character", "setMotion", "getMotionPlayedCount", "setSilhouetteMode", "setParts", "setAnimSpeed",
          "setFlip", "setOpacity", "getOpacity", "setColor", "getColor", "hitTest", "getBoundingBox", "setPaused",
          "getFrame", "setFrame", "setNotUseRegionLayer", "setNotIncludeShadowLayer", "addChild", "setPosition",
          "runAction"}},
        {"VeskSimpleObjectSystem", {"getInstance", "setTotalPartsCount", "removeUnusedParts"}},
        {"VeskObjectPart", {"retain", "getReferenceCount"}},
    };
    for (const auto& c : classes) {
        for (const char* method : c.methods) {
            const std::string name = std::string(c.cls) + "." + method;
            EXPECT_EQ(text("type(" + name + ")"), "function") << name;
        }
    }
    // Simple objects have no atlas and no layer category; the catalogues are no nodes; the shared native base
    // is not a script class.
    for (const char* absent : {"VeskSimpleObject.createAtlas", "VeskSimpleObject.setLayerCategory",
                               "VeskObjectSystem.addChild", "VeskSimpleObjectSystem.addChild", "LayeredMotionNode"}) {
        EXPECT_TRUE(truth(std::string(absent) + " == nil")) << absent;
    }
}

TEST_F(ObjectScriptTest, AScriptBuildsAnObjectThatDrawsAndAnswersItsBoxAndHitTests) {
    runTree();
    EXPECT_EQ(text("tolua.type(o)"), "VeskObject");
    EXPECT_TRUE(m_object->isRunning());
    ASSERT_NE(m_object->getAtlas(), nullptr);
    EXPECT_EQ(m_object->getPartCount(), 2u);
    EXPECT_EQ(number("o:getLayerCategory()"), m_category);
    EXPECT_EQ(m_object->getQuads().size(), 3u) << "shadow, trunk and crown of frame 0";
    expectPixel(24, 10, kBark, "trunk");
    expectPixel(24, 30, kLeaves, "crown");

    // The box of every shown layer, the shadow included, in the scene's space.
    EXPECT_EQ(box("o"), "16,2 16x38");
    const struct {
        int x, y;
        const char* expected;
    } cases[] = {
        {24, 10, "hit"}, {17, 30, "hit"}, {30, 10, "miss"} /* in the box, on no layer */, {40, 30, "miss"},
        {24, 41, "miss"},
    };
    for (const auto& c : cases) EXPECT_EQ(hits("o", c.x, c.y), c.expected) << c.x << "," << c.y;

    // Paused on frame 1 the crown stands 10 to the right; without the shadow the box starts at the trunk's foot.
    ASSERT_EQ(run("o:setPaused(true); o:setNotIncludeShadowLayer(true); o:setFrame(1)"), "");
    EXPECT_EQ(number("o:getFrame()"), 1);
    EXPECT_TRUE(m_object->isPaused());
    EXPECT_EQ(box("o"), "20,4 22x36");
    EXPECT_EQ(hits("o", 36, 30), "hit");
    EXPECT_EQ(hits("o", 17, 30), "miss");
    frame(1);
    EXPECT_EQ(number("o:getFrame()"), 1) << "paused, the clock stands";
    ASSERT_EQ(run("o:setPaused(false, true)"), "");
    EXPECT_EQ(number("o:getFrame()"), -1) << "a reset rebuilds frame 0 at the next draw";

    // Tint and opacity cross as a colour table and a number; the tint multiplies the drawn colour.
    ASSERT_EQ(run("o:setColor({r = 255, g = 0, b = 128}); o:setOpacity(200)"), "");
    EXPECT_EQ(text("(function(c) return c.r .. ',' .. c.g .. ',' .. c.b end)(o:getColor())"), "255,0,128");
    EXPECT_EQ(number("o:getOpacity()"), 200);
    ASSERT_EQ(run("o:setOpacity(255)"), "");
    frame(0);
    expectPixel(24, 10, Color4B(120, 0, 10, 255), "tinted trunk");

    // A silhouette darkens what lies behind by the object's alpha: black over the white layer.
    ASSERT_EQ(run("o:setSilhouetteMode(true)"), "");
    frame(0);
    expectPixel(24, 10, Color4B(0, 0, 0, 255), "silhouetted trunk");
    expectPixel(40, 10, Color4B(255, 255, 255, 255), "beside it");

    // Mirrored about its origin, the trunk lies left of it.
    ASSERT_EQ(run("o:setFlip(true)"), "");
    EXPECT_LT(number("o:getScaleX()"), 0);
    frame(0);
    EXPECT_EQ(hits("o", 16, 10), "hit");
    EXPECT_EQ(hits("o", 24, 10), "miss");
}

TEST_F(ObjectScriptTest, TheCatalogueAnswersScriptsAndPushedObjectsKeepTheirTrackingId) {
    runTree();
    const int id = m_object->scriptId();
    EXPECT_GT(id, 0);
    EXPECT_TRUE(truth("rawequal(scene:getChildByTag(9), o)"));
    EXPECT_EQ(text("tolua.type(scene:getChildByTag(9))"), "VeskObject");
    EXPECT_EQ(m_object->scriptId(), id);

    const std::string category = std::to_string(m_category);
    ASSERT_EQ(run("sys = VeskObjectSystem:sharedSystem()\n"
                  "part = sys:getVeskObjectPart(" + category + ", " + luaString(m_trunk) + ")\n"
                  "motion = sys:getDanceInfo(" + category + ", " + luaString(m_sway) + ")"),
              "");
    EXPECT_EQ(text("tolua.type(sys)"), "VeskObjectSystem");
    EXPECT_TRUE(truth("rawequal(sys, VeskObjectSystem:sharedSystem())"));
    EXPECT_EQ(text("tolua.type(part)"), "VeskObjectPart");
    EXPECT_EQ(text("tolua.type(motion)"), "MotionInfo");
    EXPECT_EQ(object<render::MotionInfo>("motion"), m_object->getMotion());
    EXPECT_TRUE(truth("sys:getVeskObjectPart(" + category + ", 'no such part') == nil"));
    EXPECT_TRUE(truth("sys:getDanceInfo(" + category + ", 'no such motion') == nil"));

    pushValueOf("sys:GetIndexBuffer()");
    EXPECT_TRUE(lua_islightuserdata(L, -1));
    EXPECT_EQ(lua_touserdata(L, -1), VeskObjectSystem::sharedSystem()->GetIndexBuffer());
    lua_pop(L, 1);

    // A part only the catalogue holds is dropped, and the script's value of it then finds no object; the
    // object's own parts stay.
    const std::string lonely = uniqueName("lonely");
    content.writePart(lonely, Picture(4, 4, kLeaves), std::vector<ObjectAtlasLine>{{"leaves", 128, 128, 4, 4, 0, 0}});
    ASSERT_EQ(run("lonely = sys:getVeskObjectPart(" + category + ", " + luaString(lonely) + ")"), "");
    EXPECT_EQ(text("tolua.type(lonely)"), "VeskObjectPart");
    ASSERT_EQ(run("sys:removeUnusedParts()"), "");
    EXPECT_EQ(object<render::VeskObjectPart>("lonely"), nullptr);
    EXPECT_EQ(text("tolua.type(sys:getVeskObjectPart(" + category + ", " + luaString(m_trunk) + "))"),
              "VeskObjectPart");
    EXPECT_TRUE(truth("rawequal(part, sys:getVeskObjectPart(" + category + ", " + luaString(m_trunk) + "))"));
}

// A simple object's image: three 16 x 16 variants of one layer side by side (red, green, blue), and a parts
// map that gives part 1 the blue variant 2. Placed untransformed the layer covers node x 0-16, y 0-16.
TEST_F(ObjectScriptTest, AScriptPicksASimpleObjectsVariantsAndItKeepsItsTrackingId) {
    const std::string image = uniqueName("lantern"), layer = uniqueName("glow"), motion = uniqueName("flicker");
    Picture picture(48, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 48; ++x) {
            picture.at(x, y) = x < 16 ? engine::testing::kRed : x < 32 ? engine::testing::kGreen : engine::testing::kBlue;
        }
    }
    std::vector<ObjectAtlasLine> lines;
    for (int variant = 0; variant < 3; ++variant) {
        lines.push_back({layer + "_" + std::to_string(variant), 128, 112, 16, 16, 16 * variant, 0});
    }
    content.writePart(image, picture, lines, {render::testing::partsMapChunk("{\"1\": {\"" + layer + "\": \"2\"}}")});
    content.writeMotion(motion, motionOf({{placed(layer)}}));

    runScene();
    ASSERT_EQ(run("VeskSimpleObjectSystem:getInstance():setTotalPartsCount(10)\n"
                  "s = VeskSimpleObject:character({x = 40, y = 4})\n"
                  "s:setParts(" + luaString(image + ",1") + ", true)\n"
                  "s:setMotion(" + luaString(motion) + ")\n"
                  "scene:addChild(s, 0, 5)"),
              "");
    EXPECT_EQ(VeskSimpleObjectSystem::getInstance()->getTotalPartsCount(), 10);
    frame(0);
    VeskSimpleObject* node = object<VeskSimpleObject>("s");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(text("tolua.type(s)"), "VeskSimpleObject");
    EXPECT_TRUE(truth("rawequal(VeskSimpleObjectSystem:getInstance(), VeskSimpleObjectSystem:getInstance())"));
    expectPixel(48, 12, engine::testing::kBlue, "part 1 by the parts map");
    EXPECT_EQ(box("s"), "40,4 16x16");
    EXPECT_EQ(hits("s", 48, 12), "hit");
    EXPECT_EQ(hits("s", 30, 12), "miss");

    // Without variants part 1 is the layer's own variant 1.
    ASSERT_EQ(run("s:setParts(" + luaString(image + ",1") + ")"), "");
    frame(0);
    expectPixel(48, 12, engine::testing::kGreen, "part 1 by its number");

    const int id = node->scriptId();
    EXPECT_GT(id, 0);
    EXPECT_TRUE(truth("rawequal(scene:getChildByTag(5), s)"));
    EXPECT_EQ(text("tolua.type(scene:getChildByTag(5))"), "VeskSimpleObject");
    EXPECT_EQ(node->scriptId(), id);
}

}  // namespace
}  // namespace testing
}  // namespace bindings
