// AniNode: keyframe files (written from descriptions by the publishing tool's writer) built into sprites
// and sequences, stepped with a fixed dt; the Part's edge cases, what a broken file gives, and a read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/ani_node.h"
#include "engine/action.h"
#include "engine/file_test_support.h"
#include "engine/gl_test_fixture.h"
#include "engine/sprite.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "tools/keyframe_writer.h"

namespace effects {
namespace {

using engine::Color4B;
using engine::Sprite;
using namespace engine::testing;

class AniNodeTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        Owned<engine::Image> image(makeImage(Picture(8, 8, kRed)));
        m_image = m_folder.file("red.png");
        ASSERT_TRUE(image->saveToFile(m_image));
    }
    void TearDown() override {
        for (AniNode* node : m_nodes) node->release();
        engine::TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }

    // Writes the description's keyframe file; "IMAGE" in it stands for the test's red 8 x 8 image.
    std::string file(std::string json) {
        for (size_t at = json.find("IMAGE"); at != std::string::npos; at = json.find("IMAGE")) {
            json.replace(at, 5, m_image);
        }
        std::string xml, error;
        EXPECT_TRUE(tools::writeKeyframeFile(json, xml, error)) << error;
        const std::string path = m_folder.file("anim" + std::to_string(++m_files) + ".plist");
        writeFile(path, xml);
        return path;
    }
    // A node of the description, held by the test.
    AniNode* load(const std::string& json) {
        AniNode* node = AniNode::aniNodeFromFile(file(json));
        EXPECT_NE(node, nullptr);
        if (node) {
            node->retain();
            m_nodes.push_back(node);
        }
        return node;
    }

    TempFolder m_folder;
    std::string m_image;
    int m_files = 0;
    std::vector<AniNode*> m_nodes;
};

// The state of a sprite that a timing table checks.
struct Pose {
    float x, y, rotation, scaleX, scaleY;
    int opacity;
};

void expectPose(const Sprite* sprite, const Pose& want, float tolerance = 1e-3f) {
    ASSERT_NE(sprite, nullptr);
    EXPECT_NEAR(sprite->getPositionX(), want.x, tolerance);
    EXPECT_NEAR(sprite->getPositionY(), want.y, tolerance);
    EXPECT_NEAR(sprite->getRotation(), want.rotation, tolerance);
    EXPECT_NEAR(sprite->getScaleX(), want.scaleX, tolerance);
    EXPECT_NEAR(sprite->getScaleY(), want.scaleY, tolerance);
    EXPECT_NEAR(sprite->getOpacity(), want.opacity, 1);
}

TEST_F(AniNodeTest, StepsMoveTheSpriteThroughItsKeyframesWithAFixedDt) {
    AniNode* node = load(R"({"entries": [{"source": {"name": "walk", "sprite": "IMAGE", "x": 10, "y": 20,
        "rotation": 15, "scaleX": 1, "scaleY": 1, "skewX": 5, "transformationPointX": 0, "transformationPointY": 1},
        "keyframes": [{"duration": 1, "x": 110},
                      {"duration": 1, "y": 60, "rotation": 105},
                      {"duration": 0.5},
                      {"duration": 1, "scaleX": 3, "alpha": 0}]}]})");
    ASSERT_NE(node, nullptr);
    Sprite* sprite = node->getSprite("walk");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getParent(), node);
    // Loaded: the start state, before any step.
    expectPose(sprite, {10, 20, 15, 1, 1, 255});
    EXPECT_FLOAT_EQ(sprite->getSkewX(), 5);
    EXPECT_EQ(sprite->getAnchorPoint(), engine::Point(0, 1));

    const struct {
        float time;  // after this many seconds, in steps of 0.25
        Pose pose;
    } table[] = {
        {0.25f, {35, 20, 15, 1, 1, 255}},
        {1.0f, {110, 20, 15, 1, 1, 255}},
        // The move target keeps its x; the rotation goes to 105 degrees as given.
        {1.5f, {110, 40, 60, 1, 1, 255}},
        {2.0f, {110, 60, 105, 1, 1, 255}},
        // A step of only a duration waits.
        {2.5f, {110, 60, 105, 1, 1, 255}},
        // The scale target keeps its y.
        {3.0f, {110, 60, 105, 2, 1, 127}},
        {3.5f, {110, 60, 105, 3, 1, 0}},
        {5.0f, {110, 60, 105, 3, 1, 0}},
    };
    float time = 0;
    for (const auto& row : table) {
        while (time < row.time - 1e-4f) {
            node->step(0.25f);
            time += 0.25f;
        }
        SCOPED_TRACE("after " + std::to_string(row.time) + " s");
        expectPose(sprite, row.pose, 0.01f);
    }
    EXPECT_TRUE(node->getSequence("walk")->isDone());
}

TEST_F(AniNodeTest, AStepWithOnlyXKeepsTheSourceY) {
    AniNode* node = load(R"({"entries": [{"source": {"sprite": "IMAGE", "x": 0, "y": 30},
        "keyframes": [{"duration": 1, "x": 40}, {"duration": 1, "x": 80}]}]})");
    ASSERT_NE(node, nullptr);
    Sprite* sprite = node->getSprite("");
    node->step(0.5f);
    expectPose(sprite, {20, 30, 0, 1, 1, 255});
    node->step(1.0f);
    expectPose(sprite, {60, 30, 0, 1, 1, 255});
}

TEST_F(AniNodeTest, EasingIsEaseInOrEaseOutAtTwiceItsSize) {
    const struct {
        const char* easing;
        float xAtHalf;  // of a move from 0 to 100 in 1 s
    } cases[] = {
        {"0", 50},
        {"-1.5", 12.5f},                           // ease-in, rate 3: 0.5^3
        {"2", 100 * std::pow(0.5f, 1 / 4.0f)},     // ease-out, rate 4: 0.5^(1/4)
        {"-0.5", 50},                              // rate 1 is linear
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.easing);
        AniNode* node = load(std::string(R"({"entries": [{"source": {"name": "e", "sprite": "IMAGE"},
            "keyframes": [{"duration": 1, "x": 100, "easing": )") + c.easing + "}]}]}");
        ASSERT_NE(node, nullptr);
        node->step(0.5f);
        EXPECT_NEAR(node->getSprite("e")->getPositionX(), c.xAtHalf, 0.01f);
        node->step(0.5f);
        EXPECT_NEAR(node->getSprite("e")->getPositionX(), 100, 0.01f);
    }
}

TEST_F(AniNodeTest, RepeatForeverStartsOverWithTheStartState) {
    AniNode* node = load(R"({"entries": [{"source": {"name": "loop", "sprite": "IMAGE", "x": 0},
        "keyframes": [{"duration": 1, "x": 100}], "repeatForever": true},
        {"source": {"name": "once", "sprite": "IMAGE", "x": 0},
        "keyframes": [{"duration": 1, "x": 100}], "repeatForever": false},
        {"source": {"name": "instant", "sprite": "IMAGE", "x": 0},
        "keyframes": [{"duration": 0, "x": 5}], "repeatForever": true}]})");
    ASSERT_NE(node, nullptr);
    for (int i = 0; i < 5; ++i) node->step(0.25f);  // 1.25 s
    EXPECT_NEAR(node->getSprite("loop")->getPositionX(), 25, 0.01f);
    EXPECT_NEAR(node->getSprite("once")->getPositionX(), 100, 0.01f);
    // A loop of no length plays once a step instead of spinning.
    EXPECT_FLOAT_EQ(node->getSprite("instant")->getPositionX(), 5);
    EXPECT_FALSE(node->getSequence("loop")->isDone());
}

// Steps are advanced in name order, and the first entry of a name keeps it.
TEST_F(AniNodeTest, OnlyTheFirstEntryOfANameIsKept) {
    // The writer refuses two entries of one name, so the file is written by hand.
    const std::string entry = "<dict><key>source</key><dict><key>name</key><string>walk</string>"
                              "<key>sprite</key><string>" + m_image + "</string><key>x</key><real>%X</real>"
                              "<key>scaleX</key><real>1</real><key>scaleY</key><real>1</real></dict>"
                              "<key>keyframes</key><array><dict><key>duration</key><real>1</real>"
                              "<key>y</key><real>100</real></dict></array></dict>";
    std::string first = entry, second = entry;
    first.replace(first.find("%X"), 2, "5");
    second.replace(second.find("%X"), 2, "7");
    const std::string path = m_folder.file("twice.plist");
    writeFile(path, "<plist><array>" + first + second + "</array></plist>");
    LogRecorder log;
    AniNode* node = AniNode::aniNodeFromFile(path);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getSequenceCount(), 1u);
    EXPECT_EQ(node->getChildrenCount(), 1u);
    EXPECT_FLOAT_EQ(node->getSprite("walk")->getPositionX(), 5);
    EXPECT_TRUE(log.contains("a second entry named \"walk\" is left out")) << log.joined();
    node->step(0.5f);
    EXPECT_NEAR(node->getSprite("walk")->getPositionY(), 50, 0.01f);
}

// Negative durations (keyframes out of order), zero durations and extreme easing: nothing runs backwards or
// turns into NaN.
TEST_F(AniNodeTest, DegenerateStepsStayFinite) {
    const std::string path = m_folder.file("odd.plist");
    writeFile(path, "<plist><array><dict><key>source</key><dict><key>name</key><string>odd</string>"
                    "<key>sprite</key><string>" + m_image + "</string>"
                    "<key>scaleX</key><real>1</real><key>scaleY</key><real>1</real></dict>"
                    "<key>keyframes</key><array>"
                    "<dict><key>duration</key><real>-1</real><key>x</key><real>50</real></dict>"
                    "<dict><key>duration</key><real>0</real><key>y</key><real>20</real>"
                    "<key>easing</key><real>1e-40</real></dict>"
                    "<dict><key>duration</key><real>1</real><key>x</key><real>150</real>"
                    "<key>easing</key><real>3e38</real></dict>"
                    "<dict><key>duration</key><real>1</real><key>x</key><real>50</real>"
                    "<key>easing</key><real>-3e38</real></dict>"
                    "</array></dict></array></plist>");
    AniNode* node = AniNode::aniNodeFromFile(path);
    ASSERT_NE(node, nullptr);
    Sprite* sprite = node->getSprite("odd");
    node->step(0.0f);
    node->step(0.01f);
    // The steps of no length are over at once, and an ease-out at the largest rate arrives at once.
    EXPECT_FLOAT_EQ(sprite->getPositionY(), 20);
    EXPECT_NEAR(sprite->getPositionX(), 150, 0.01f);
    for (int i = 0; i < 300; ++i) {
        node->step(0.01f);
        ASSERT_TRUE(std::isfinite(sprite->getPositionX())) << i;
        ASSERT_TRUE(std::isfinite(sprite->getPositionY())) << i;
        // An ease-in at the largest rate waits for the end of its step.
        if (i == 150) {
            EXPECT_NEAR(sprite->getPositionX(), 150, 0.01f);
        }
    }
    EXPECT_NEAR(sprite->getPositionX(), 50, 0.01f);
}

TEST_F(AniNodeTest, StepsThatAreNotForwardDoNothing) {
    AniNode* node = load(R"({"entries": [{"source": {"name": "a", "sprite": "IMAGE"},
        "keyframes": [{"duration": 1, "x": 100}]}]})");
    ASSERT_NE(node, nullptr);
    node->step(0.5f);
    for (float dt : {-1.0f, NAN, INFINITY, -INFINITY}) {
        node->step(dt);
        EXPECT_NEAR(node->getSprite("a")->getPositionX(), 50, 0.01f) << dt;
    }
}

// Entries that give no sprite keep their name but have nothing to move; a broken file gives no node.
TEST_F(AniNodeTest, EntriesWithoutASpriteAndFilesThatCannotBeRead) {
    LogRecorder log;
    AniNode* node = load(R"({"entries": [{"source": {"name": "bare"}, "keyframes": [{"duration": 1, "x": 1}]},
        {"source": {"name": "lost", "sprite": "/nonexistent/lost.png"}, "keyframes": [{"duration": 1}]},
        {"source": {"name": "shown", "sprite": "IMAGE"}, "keyframes": [{"duration": 1, "x": 10}]}]})");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getSequenceCount(), 3u);
    EXPECT_EQ(node->getChildrenCount(), 1u);
    EXPECT_EQ(node->getSprite("bare"), nullptr);
    EXPECT_EQ(node->getSprite("lost"), nullptr);
    EXPECT_TRUE(log.contains("cannot load the image /nonexistent/lost.png of \"lost\"")) << log.joined();
    node->step(1);
    EXPECT_NEAR(node->getSprite("shown")->getPositionX(), 10, 0.01f);

    const std::string broken = m_folder.file("broken.plist");
    writeFile(broken, "<plist><array><dict>");
    EXPECT_EQ(AniNode::aniNodeFromFile(broken), nullptr);
    EXPECT_EQ(AniNode::aniNodeFromFile(m_folder.file("missing.plist")), nullptr);
    // A failed load empties a node that played something.
    EXPECT_EQ(node->initAniNodeFromFile(broken), nullptr);
    EXPECT_EQ(node->getSequenceCount(), 0u);
    EXPECT_EQ(node->getChildrenCount(), 0u);
    EXPECT_TRUE(log.contains("AniNode: " + broken + ": not a valid property list")) << log.joined();
}

// A script may take the sprites away (or the node may be reloaded) while the sequences are mid-way.
TEST_F(AniNodeTest, RemovedSpritesAndReloadsAreSafe) {
    const std::string json = R"({"entries": [{"source": {"name": "a", "sprite": "IMAGE"},
        "keyframes": [{"duration": 1, "x": 100}]}]})";
    AniNode* node = load(json);
    ASSERT_NE(node, nullptr);
    Sprite* sprite = node->getSprite("a");
    node->step(0.25f);
    node->removeAllChildrenWithCleanup(true);
    engine::AutoreleasePool::shared().drain();
    node->step(0.25f);
    EXPECT_NEAR(sprite->getPositionX(), 50, 0.01f);
    // Reloading replaces the sprites and sequences.
    ASSERT_EQ(node->initAniNodeFromFile(file(json)), node);
    EXPECT_EQ(node->getChildrenCount(), 1u);
    EXPECT_NE(node->getSprite("a"), nullptr);
    EXPECT_FLOAT_EQ(node->getSprite("a")->getPositionX(), 0);
}

TEST_F(AniNodeTest, TheDrawnSpriteFollowsItsKeyframes) {
    glClearColor(kBackground.r / 255.0f, kBackground.g / 255.0f, kBackground.b / 255.0f, 1);
    // An 8 x 8 red square anchored at its bottom-left corner, moving from (4, 4) to (44, 24) over 1 s and
    // fading to half.
    AniNode* node = load(R"({"entries": [{"source": {"name": "a", "sprite": "IMAGE", "x": 4, "y": 4,
        "transformationPointX": 0, "transformationPointY": 0},
        "keyframes": [{"duration": 1, "x": 44, "y": 24}, {"duration": 1, "alpha": 0.5}]}]})");
    ASSERT_NE(node, nullptr);
    const struct {
        float dt;
        int left, bottom;
        Color4B colour;
    } table[] = {
        {0, 4, 4, kRed},
        {0.5f, 24, 14, kRed},
        {0.5f, 44, 24, kRed},
        {1.0f, 44, 24, Color4B(153, 25, 25, 255)},  // red at half over the background (51)
    };
    for (const auto& row : table) {
        node->step(row.dt);
        SCOPED_TRACE("square at " + std::to_string(row.left) + ", " + std::to_string(row.bottom));
        clear();
        node->visit();
        expectPixels(readFramebuffer(m_width, m_height), m_width, m_height,
                     pictureAt(row.left, row.bottom, 8, 8, [&](int, int) { return row.colour; }), 2);
    }
}

}  // namespace
}  // namespace effects
