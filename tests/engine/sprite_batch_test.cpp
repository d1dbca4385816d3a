// Sprite batches: one draw call for many sprites, pixels equal to the same sprites drawn one by one (also after
// changes), membership rules, capacity and the sprites' life outside a batch.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/gl.h"
#include "engine/node.h"
#include "engine/sprite.h"
#include "engine/sprite_batch_node.h"
#include "engine/sprite_frame.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "file_test_support.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackgroundLevel;
using testing::LogRecorder;
using testing::Owned;
using testing::Picture;

constexpr int kView = 64;
// The size of the left-hand quadrant picture, not of the whole texture, which is 24 x 10.
constexpr int kTextureWide = 12, kTextureHigh = 10;

// The quadrant picture, and to its right the same 6 x 5 picture stored turned clockwise (5 columns, 6 rows).
Picture batchPicture() {
    Picture picture(24, 10);
    for (int y = 0; y < kTextureHigh; ++y) {
        for (int x = 0; x < kTextureWide; ++x) picture.at(x, y) = testing::quadrantColour(x, y, 12, 10);
    }
    for (int y = 0; y < 5; ++y) {
        // Turning clockwise sends pixel (x, y) to column 4 - y and row x, offset by 14. The
        // top-left pixel (0, 0) lands at (18, 0) and the bottom-left (0, 4) at (14, 0), so the
        // copy fills columns 14 to 18 and rows 0 to 5.
        for (int x = 0; x < 6; ++x) picture.at(14 + (5 - 1 - y), x) = testing::quadrantColour(x, y, 6, 5);
    }
    return picture;
}

class SpriteBatchTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        m_texture = testing::makeTexture(batchPicture());
        m_other = testing::makeTexture(testing::quadrantPicture(4, 4));
    }
    void TearDown() override {
        m_texture->release();
        m_other->release();
        GLTest::TearDown();
        TextureCache::getInstance()->removeAllTextures();
    }

    // Each frame starts from a cleared framebuffer and shows this node's tree alone, so two
    // results can be compared directly.
    std::vector<Color4B> render(Node* node) {
        clear();
        node->visit();
        return testing::readFramebuffer(kView, kView);
    }

    // Compares two frames pixel by pixel, reporting the first few differences.
    static void expectSameFrames(const std::vector<Color4B>& batched, const std::vector<Color4B>& single) {
        // The sizes are checked first because the comparison indexes `single` by pixel position.
        // The tolerance of 0 below demands identical pixels.
        ASSERT_EQ(batched.size(), single.size());
        testing::expectPixels(batched, kView, kView, [&](int x, int y) { return single[y * kView + x]; }, 0);
    }

    Sprite* sprite(const Rect& rect) { return Sprite::createWithTexture(m_texture, rect); }

    Texture2D* m_texture = nullptr;
    Texture2D* m_other = nullptr;
};

// Lays out count sprites of every kind under parent (a plain node or a batch) and returns them in order of
// creation; every third one gets a child sprite.
std::vector<Sprite*> populate(Node* parent, Texture2D* texture, int count) {
    // Everything below follows from the index i alone, so two calls with the same count build
    // identical trees. The tests rely on this to compare a plain parent with a batch, and to
    // address the same sprite in both by index.
    const Rect rects[] = {Rect(0, 0, 12, 10), Rect(6, 0, 6, 5), Rect(0, 5, 6, 5), Rect(3, 2, 6, 6)};
    // The rectangle has the size of the upright picture, 6 x 5, although the turned copy takes up
    // 5 columns and 6 rows in the texture.
    SpriteFrame* turned = SpriteFrame::create(texture, Rect(14, 0, 6, 5), true, Point(), Size(6, 5));
    std::vector<Sprite*> sprites;
    for (int i = 0; i < count; ++i) {
        Sprite* s = (i % 5 == 4) ? Sprite::createWithSpriteFrame(turned)
                                 : Sprite::createWithTexture(texture, rects[i % 4]);
        // Whole-pixel corners keep every sprite texel-exact in both drawing paths.
        s->setAnchorPoint(Point(0, 0));
        // Positions are scattered so that sprites overlap and drawing order matters; sprite 10,
        // for example, sits at (70 % 56, 110 % 54) = (14, 2).
        s->setPosition(static_cast<float>((i * 7) % 56), static_cast<float>((i * 11) % 54));
        if (i % 6 == 1) s->setFlipX(true);
        if (i % 7 == 2) s->setFlipY(true);
        // The sum stays between 60 and 209, so it fits the 8-bit opacity.
        if (i % 4 == 3) s->setOpacity(static_cast<uint8_t>(60 + i % 150));
        if (i % 9 == 5) s->setColor(Color3B(255, static_cast<uint8_t>(i), 40));
        if (i % 10 == 7) s->setScale(2);
        if (i % 11 == 3) s->setRotation(90);
        if (i % 13 == 6) s->setVisible(false);
        // The z order ranges from -2 to 2, so many siblings share a value and their order of
        // adding has to decide between them.
        parent->addChild(s, (i * 37) % 5 - 2);
        if (i % 3 == 0) {
            Sprite* child = Sprite::createWithTexture(texture, rects[(i + 1) % 4]);
            child->setAnchorPoint(Point(0, 0));
            child->setPosition(3, 2);
            child->setOpacity(200);
            // Children of even sprites lie behind their parent and those of odd ones in front, so
            // the batch has to place quads on both sides of the parent's.
            s->addChild(child, i % 2 == 0 ? -1 : 1);
        }
        sprites.push_back(s);
    }
    return sprites;
}

TEST_F(SpriteBatchTest, ManySpritesInOneDrawCallLookTheSameAsDrawnOneByOne) {
    constexpr int kSprites = 200;
    Node* single = Node::create();
    populate(single, m_texture, kSprites);
    SpriteBatchNode* batch = SpriteBatchNode::createWithTexture(m_texture);
    ASSERT_NE(batch, nullptr);
    populate(batch, m_texture, kSprites);
    // Sprites 0, 3, ... 198 have a child each, which makes (200 + 2) / 3 = 67. The count of 267
    // shows that nested sprites are members too.
    EXPECT_EQ(batch->getSpriteCount(), kSprites + (kSprites + 2) / 3u);

    gl::resetDrawCallCount();
    const std::vector<Color4B> expected = render(single);
    // Of the 267 sprites, 15 are hidden and take 5 children with them. The remaining 247, drawn
    // one by one, still exceed 200.
    EXPECT_GT(gl::drawCallCount(), static_cast<unsigned>(kSprites));

    // The counter is global, so it is reset before each frame that is measured.
    gl::resetDrawCallCount();
    const std::vector<Color4B> batched = render(batch);
    EXPECT_EQ(gl::drawCallCount(), 1u);
    expectSameFrames(batched, expected);
}

TEST_F(SpriteBatchTest, ChangesReachTheAtlas) {
    constexpr int kSprites = 30;
    Node* single = Node::create();
    // A capacity of 4 is far below the 30 sprites and 10 children that follow, so the atlas has to
    // grow while it is being filled.
    SpriteBatchNode* batch = SpriteBatchNode::createWithTexture(m_texture, 4);
    std::vector<Sprite*> plain = populate(single, m_texture, kSprites);
    std::vector<Sprite*> batched = populate(batch, m_texture, kSprites);
    // Both trees have to match before any change; otherwise a later difference would say nothing
    // about the change.
    expectSameFrames(render(batch), render(single));

    // Each change is applied to both trees; a batch that misses one shows a stale quad.
    struct Change {
        const char* name;
        std::function<void(Node* root, std::vector<Sprite*>& sprites)> apply;
    };
    const Change changes[] = {
        {"move", [](Node*, std::vector<Sprite*>& s) { s[1]->setPosition(40, 40); }},
        {"move a parent: its child follows", [](Node*, std::vector<Sprite*>& s) { s[3]->setPosition(20, 30); }},
        {"scale and rotate", [](Node*, std::vector<Sprite*>& s) {
             // The first is an ordinary sprite, while index 4 uses the turned frame, so its
             // rotation adds to the one in the texture.
             s[2]->setScaleX(2);
             s[4]->setRotation(180);
         }},
        {"anchor", [](Node*, std::vector<Sprite*>& s) { s[5]->setAnchorPoint(Point(1, 1)); }},
        {"hide a parent: its child goes too", [](Node*, std::vector<Sprite*>& s) { s[3]->setVisible(false); }},
        {"show it again", [](Node*, std::vector<Sprite*>& s) { s[3]->setVisible(true); }},
        {"colour, opacity and flip", [](Node*, std::vector<Sprite*>& s) {
             s[7]->setColor(Color3B(0, 128, 255));
             s[8]->setOpacity(90);
             s[9]->setFlipX(!s[9]->isFlipX());
         }},
        {"texture rect", [](Node*, std::vector<Sprite*>& s) { s[10]->setTextureRect(Rect(0, 0, 5, 9)); }},
        {"stack two sprites", [](Node*, std::vector<Sprite*>& s) { s[11]->setPosition(s[14]->getPosition()); }},
        // s[11] lay below s[14] (lower z): only the new order shows it on top.
        {"bring to the front", [](Node*, std::vector<Sprite*>& s) { s[11]->setZOrder(10); }},
        {"lift a sprite with its child above all", [](Node*, std::vector<Sprite*>& s) {
             // This also prepares the next change. Parent and child are both 6 x 5, so the child
             // at (0, 0) hides its parent, and moving it behind is sure to be visible.
             s[9]->setZOrder(20);
             s[9]->setPosition(40, 4);
             // Its (blue) child now covers it whole.
             s[9]->getChildren()[0]->setPosition(0, 0);
         }},
        // s[9]'s child started in front of it (z 1).
        {"send a child behind its parent", [](Node*, std::vector<Sprite*>& s) {
             // A z order within one sprite's children still has to rearrange the quads of the
             // whole batch, because they are all drawn in a single call.
             s[9]->getChildren()[0]->setZOrder(-5);
         }},
        {"remove", [](Node* root, std::vector<Sprite*>& s) { root->removeChild(s[13]); }},
        {"remove a child of a sprite", [](Node*, std::vector<Sprite*>& s) {
             // Sprite 15 has a child because its index is divisible by 3. The step before removed
             // sprite 13, which may no longer exist, so neither this nor a later change may use
             // that index.
             s[15]->removeChild(s[15]->getChildren()[0]);
         }},
        {"add", [](Node* root, std::vector<Sprite*>& s) {
             // Taking the texture from an existing sprite gives the newcomer the one texture the
             // batch accepts.
             Sprite* added = Sprite::createWithTexture(s[0]->getTexture(), Rect(0, 0, 12, 10));
             added->setPosition(30, 10);
             root->addChild(added, 3);
             Sprite* grandchild = Sprite::createWithTexture(s[0]->getTexture(), Rect(6, 5, 6, 5));
             // The new sprite joins two levels below the batch, so it is accepted and given a quad
             // through its parent, not through the batch's own addChild.
             s[18]->getChildren()[0]->addChild(grandchild);
         }},
        // s[5] got the anchor (1, 1) above.
        {"ignore the anchor", [](Node*, std::vector<Sprite*>& s) { s[5]->setIgnoreAnchorPointForPosition(true); }},
    };
    std::vector<Color4B> previous = render(single);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Changes build on one another, so their order matters: several rely on positions or z
        // orders set by earlier ones.
        change.apply(single, plain);
        change.apply(batch, batched);
        gl::resetDrawCallCount();
        const std::vector<Color4B> fromBatch = render(batch);
        // A change may rewrite quads or reorder them, but it must not split the batch into more
        // draw calls.
        EXPECT_EQ(gl::drawCallCount(), 1u);
        const std::vector<Color4B> expected = render(single);
        // A change that shows nowhere would not tell a stale atlas from a good one.
        EXPECT_NE(expected, previous) << "the change is not visible";
        expectSameFrames(fromBatch, expected);
        previous = expected;
    }
    EXPECT_GE(batch->getCapacity(), batch->getSpriteCount());
}

TEST_F(SpriteBatchTest, HiddenSpritesKeepTheirSlotWithoutArea) {
    SpriteBatchNode* batch = SpriteBatchNode::createWithTexture(m_texture);
    Sprite* shown = sprite(Rect(0, 0, 12, 10));
    Sprite* hidden = sprite(Rect(0, 0, 12, 10));
    shown->setPosition(10, 10);
    hidden->setPosition(30, 30);
    batch->addChild(shown);
    batch->addChild(hidden);
    hidden->setVisible(false);
    // Brings the quads up to date without drawing, so they can be read directly.
    batch->updateAtlas();
    ASSERT_EQ(batch->getQuads().size(), 2u);
    const V3F_C4B_T2F_Quad& quad = batch->getQuads()[static_cast<size_t>(hidden->getAtlasIndex())];
    // All four corners collapse to the origin, so the quad covers no pixels. It stays in the list,
    // which is why there are still two quads.
    for (const V3F_C4B_T2F* corner : {&quad.tl, &quad.bl, &quad.tr, &quad.br}) {
        EXPECT_EQ(corner->vertices.x, 0);
        EXPECT_EQ(corner->vertices.y, 0);
    }
    // The shown sprite's quad is in the batch's space: its position minus half its size.
    const V3F_C4B_T2F_Quad& visible = batch->getQuads()[static_cast<size_t>(shown->getAtlasIndex())];
    // The 12 x 10 sprite is centred on (10, 10), so it spans 10 - 6 = 4 to 16 across and 10 - 5 =
    // 5 to 15 upwards.
    EXPECT_FLOAT_EQ(visible.bl.vertices.x, 4);
    EXPECT_FLOAT_EQ(visible.bl.vertices.y, 5);
    EXPECT_FLOAT_EQ(visible.tr.vertices.x, 16);
    EXPECT_FLOAT_EQ(visible.tr.vertices.y, 15);
    // Updating the atlas also clears the sprite's dirty mark, so an unchanged sprite need not be
    // worked out again.
    EXPECT_FALSE(shown->isDirty());
}

TEST_F(SpriteBatchTest, RefusesWhatItCannotDraw) {
    SpriteBatchNode* batch = SpriteBatchNode::createWithTexture(m_texture);
    Sprite* member = sprite(Rect(0, 0, 6, 5));
    batch->addChild(member);
    Sprite* mixed = sprite(Rect(0, 0, 6, 5));
    // The sprite itself has the right texture and only its child does not, so the batch has to
    // look through the whole subtree before accepting it.
    mixed->addChild(Sprite::createWithTexture(m_other));
    struct Case {
        const char* name;
        std::function<void()> attempt;
    };
    const Case cases[] = {
        {"a plain node", [&] { batch->addChild(Node::create()); }},
        {"a sprite of another texture", [&] { batch->addChild(Sprite::createWithTexture(m_other)); }},
        {"a sprite without texture", [&] { batch->addChild(Sprite::create()); }},
        {"a sprite with a child of another texture", [&] { batch->addChild(mixed); }},
        {"a plain node under a member", [&] { member->addChild(Node::create()); }},
        {"another texture under a member", [&] { member->addChild(Sprite::createWithTexture(m_other)); }},
        {"a member's texture swapped", [&] { member->setTexture(m_other); }},
    };
    // The cases share one batch and one member, so every refusal has to leave both exactly as they
    // were or the following cases fail too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case ties the logged lines to this attempt.
        LogRecorder logs;
        c.attempt();
        EXPECT_FALSE(logs.lines().empty());
        EXPECT_EQ(batch->getSpriteCount(), 1u);
        EXPECT_EQ(batch->getChildrenCount(), 1u);
        EXPECT_EQ(member->getChildrenCount(), 0u);
        EXPECT_EQ(member->getTexture(), m_texture);
    }
    // The refused sprite must not be left half attached, with a parent or a batch it does not
    // belong to.
    EXPECT_EQ(mixed->getParent(), nullptr);
    EXPECT_EQ(mixed->getBatchNode(), nullptr);
}

TEST_F(SpriteBatchTest, CapacityGrowsAsSpritesArrive) {
    // Two slots for 40 sprites force the batch to grow more than once or by a lot; the check in
    // the loop holds after every single addition.
    SpriteBatchNode* batch = SpriteBatchNode::createWithTexture(m_texture, 2);
    EXPECT_EQ(batch->getCapacity(), 2u);
    for (int i = 0; i < 40; ++i) {
        Sprite* s = sprite(Rect(0, 0, 2, 2));
        s->setAnchorPoint(Point(0, 0));
        s->setPosition(static_cast<float>(i), 0);
        batch->addChild(s);
        ASSERT_GE(batch->getCapacity(), batch->getSpriteCount());
    }
    EXPECT_EQ(batch->getSpriteCount(), 40u);
    gl::resetDrawCallCount();
    render(batch);
    EXPECT_EQ(gl::drawCallCount(), 1u);
    // Red top-left texels: each 2 x 2 sprite shows red; together a 41-pixel-wide strip (one grows the other).
    EXPECT_TRUE(testing::near(pixelAt(0, 0), testing::kRed, 1));
    // The last sprite starts at x = 39 and is two pixels wide, so column 40 is still red and
    // column 42 is background.
    EXPECT_TRUE(testing::near(pixelAt(40, 1), testing::kRed, 1));
    EXPECT_TRUE(testing::near(pixelAt(42, 1), testing::kBackground, 1));
}

TEST_F(SpriteBatchTest, SpritesLeavingTheBatchDrawThemselvesAgain) {
    SpriteBatchNode* batch = SpriteBatchNode::createWithTexture(m_texture);
    Sprite* s = sprite(Rect(0, 0, 12, 10));
    Sprite* child = sprite(Rect(6, 0, 6, 5));
    // The child is attached before its parent joins, so adding the parent has to bring its whole
    // subtree into the batch, and removing it has to take both out.
    s->addChild(child);
    batch->addChild(s);
    EXPECT_EQ(s->getBatchNode(), batch);
    EXPECT_EQ(child->getBatchNode(), batch);
    // Keeps the sprite alive once the batch gives up its reference, since it is drawn on its own
    // below.
    s->retain();
    batch->removeChild(s);
    EXPECT_EQ(s->getBatchNode(), nullptr);
    EXPECT_EQ(child->getBatchNode(), nullptr);
    EXPECT_EQ(batch->getSpriteCount(), 0u);

    s->setAnchorPoint(Point(0, 0));
    s->setPosition(20, 20);
    child->setAnchorPoint(Point(0, 0));
    gl::resetDrawCallCount();
    const std::vector<Color4B> frame = render(s);
    // One call for the sprite and one for its child: outside a batch each draws itself again.
    EXPECT_EQ(gl::drawCallCount(), 2u);
    testing::expectPixels(frame, kView, kView, [](int x, int y) {
        // The child (green) covers the parent's bottom-left 6 x 5 corner.
        if (x >= 20 && x < 26 && y >= 20 && y < 25) return testing::kGreen;
        return testing::pictureAt(20, 20, 12, 10, [](int px, int py) {
            return testing::quadrantColour(px, py, 12, 10);
        })(x, y);
    });
    s->release();

    // A batch that goes away first leaves no sprite pointing at it.
    SpriteBatchNode* doomed = new SpriteBatchNode();
    ASSERT_TRUE(doomed->init(m_texture, 4));
    Sprite* survivor = sprite(Rect(0, 0, 4, 4));
    // The test's own reference lets the sprite outlive its batch, so its pointers can be inspected
    // afterwards.
    survivor->retain();
    doomed->addChild(survivor);
    doomed->release();
    EXPECT_EQ(survivor->getBatchNode(), nullptr);
    EXPECT_EQ(survivor->getParent(), nullptr);
    survivor->release();
}

TEST_F(SpriteBatchTest, FromAFile) {
    testing::TempFolder folder;
    Owned<Image> image(testing::makeImage(batchPicture()));
    const std::string path = folder.file("batch.png");
    ASSERT_TRUE(image->saveToFile(path));
    SpriteBatchNode* batch = SpriteBatchNode::create(path, 9);
    ASSERT_NE(batch, nullptr);
    // The batch uses the very texture cached under this path, so sprites made from the same file
    // share it and can be added.
    EXPECT_EQ(batch->getTexture(), TextureCache::getInstance()->textureForKey(path));
    EXPECT_EQ(batch->getCapacity(), 9u);
    EXPECT_EQ(batch->getBlendFunc(), kBlendPremultiplied);
    // Recording starts only after the successful load, so the lines checked below come from the
    // missing file.
    LogRecorder logs;
    EXPECT_EQ(SpriteBatchNode::create(folder.file("missing.png")), nullptr);
    EXPECT_FALSE(logs.lines().empty());
    // Without a texture there is no batch at all, so callers have to check the result.
    EXPECT_EQ(SpriteBatchNode::createWithTexture(nullptr), nullptr);
}

TEST_F(SpriteBatchTest, BlendFuncAppliesToTheWholeBatch) {
    SpriteBatchNode* batch = SpriteBatchNode::createWithTexture(m_texture);
    Sprite* s = sprite(Rect(0, 0, 6, 5));
    s->setAnchorPoint(Point(0, 0));
    s->setPosition(8, 8);
    s->setOpacity(128);
    batch->addChild(s);
    // Additive: the background shows through and gains the (premultiplied) half red.
    batch->setBlendFunc(BlendFunc{GL_ONE, GL_ONE});
    render(batch);
    // Opacity 128 makes the premultiplied red about 128. Added to the background's 51 it gives
    // 179, while green and blue stay at 51 and alpha is capped at 255.
    EXPECT_TRUE(testing::near(pixelAt(10, 10), Color4B(51 + 128, 51, 51, 255), 2))
        << testing::describe(pixelAt(10, 10));
    // The default blend func is back for whatever draws next.
    GLint src = 0, dst = 0;
    // Blending is global GL state, so a batch that kept its own setting would change how later
    // nodes are drawn.
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace
}  // namespace engine
