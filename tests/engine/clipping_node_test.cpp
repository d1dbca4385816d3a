// Scissor clipping: clipping nodes alone, nested, disjoint and partly off the screen, on the screen under the
// display modes and inside render targets, read back by pixels; and the scissor state a visit leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/clip_stack.h"
#include "engine/clipping_node.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/layer.h"
#include "engine/render_texture.h"
#include "engine/texture_cache.h"
#include "gl_test_fixture.h"
#include "sprite_test_support.h"

namespace engine {
namespace {

using testing::kBackground;
using testing::kBackgroundLevel;

const Color4B kOuter(255, 0, 0, 255);
const Color4B kInner(0, 255, 0, 255);
const Color4B kOther(0, 0, 255, 255);

// Every case draws into 64 x 32 units: design points on the screen, pixels in a render target.
constexpr int kUnitsWide = 64, kUnitsHigh = 32;

// A box in units, [x0, x1) × [y0, y1), painted in a colour.
struct Painted {
    int x0, y0, x1, y1;
    Color4B colour;
};

// A layer of the colour wide enough to cover every clip of the cases.
Node* cover(const Color4B& colour) {
    Node* layer = ColorLayer::create(colour, 200, 200);
    layer->setPosition(-50, -50);
    return layer;
}

ClippingNode* clip(float x, float y, float w, float h, Node* content) {
    ClippingNode* node = ClippingNode::create(Size(w, h));
    node->setPosition(x, y);
    node->addChild(content);
    return node;
}

struct Case {
    const char* name;
    std::function<Node*()> build;
    std::vector<Painted> expected;  // later boxes over earlier ones; the background elsewhere
};

std::vector<Case> cases() {
    return {
        {"one clip", [] { return clip(8, 6, 24, 16, cover(kOuter)); }, {{8, 6, 32, 22, kOuter}}},
        {"nested clips draw in the intersection",
         [] {
             Node* outer = clip(8, 6, 24, 16, cover(kOuter));
             // (20, 10) to (40, 30) in the world: cut at the outer's right and top edges.
             outer->addChild(clip(12, 4, 20, 20, cover(kInner)), 1);
             return outer;
         },
         {{8, 6, 32, 22, kOuter}, {20, 10, 32, 22, kInner}}},
        {"a clip outside its parent's draws nothing",
         [] {
             Node* outer = clip(8, 6, 24, 16, cover(kOuter));
             outer->addChild(clip(30, 0, 10, 10, cover(kInner)), 1);
             return outer;
         },
         {{8, 6, 32, 22, kOuter}}},
        {"disjoint siblings each clip to their own",
         [] {
             Node* root = Node::create();
             root->addChild(clip(2, 2, 10, 10, cover(kOuter)));
             root->addChild(clip(40, 20, 12, 8, cover(kOther)));
             return root;
         },
         {{2, 2, 12, 12, kOuter}, {40, 20, 52, 28, kOther}}},
        {"a clip partly off the left and the top",
         [] { return clip(-10, 20, 30, 30, cover(kOuter)); }, {{0, 20, 20, kUnitsHigh, kOuter}}},
        {"a clip origin moves the rectangle in the node's space",
         [] {
             ClippingNode* node = clip(8, 6, 10, 10, cover(kOuter));
             node->setClipOrigin(Point(4, -2));
             return node;
         },
         {{12, 4, 22, 14, kOuter}}},
        {"a scaled and mirrored parent scales the rectangle",
         [] {
             Node* parent = Node::create();
             parent->setScaleX(-2);
             parent->setScaleY(2);
             parent->setPosition(40, 0);
             parent->addChild(clip(4, 3, 6, 5, cover(kOuter)));
             return parent;  // x from 40 - 2 × 10 to 40 - 2 × 4, y from 6 to 16
         },
         {{20, 6, 32, 16, kOuter}}},
    };
}

const VeskDisplayMode kModes[] = {VeskDisplayMode_Normal, VeskDisplayMode_AutoHD, VeskDisplayMode_OnlyHD};

const char* modeName(VeskDisplayMode mode) {
    return mode == VeskDisplayMode_Normal ? "Normal" : mode == VeskDisplayMode_AutoHD ? "AutoHD" : "OnlyHD";
}

Color4B expectedAt(const std::vector<Painted>& painted, int ux, int uy) {
    Color4B colour = kBackground;
    for (const Painted& p : painted) {
        if (ux >= p.x0 && ux < p.x1 && uy >= p.y0 && uy < p.y1) colour = p.colour;
    }
    return colour;
}

class ClippingNodeTest : public testing::GLTest {
protected:
    void TearDown() override {
        Director* director = Director::getInstance();
        EXPECT_EQ(director->getClipStack().getDepth(), 0u);
        director->setDisplayMode(VeskDisplayMode_Normal);
        GLView::shared()->setContentScaleFactor(1);
        SetUpContext(64, 64);
        TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }

    // The screen of the mode, letterboxed: a 64 x 32 point design in a frame a quarter taller than the
    // design's pixels, so the viewport starts above the frame's bottom row. One pixel a point in Normal, two
    // in the HD modes. Gives the pixels a point covers.
    int useScreen(VeskDisplayMode mode) {
        const int scale = mode == VeskDisplayMode_Normal ? 1 : 2;
        SetUpContext(kUnitsWide * scale, (kUnitsHigh + 8) * scale);
        Director* director = Director::getInstance();
        EXPECT_TRUE(director->setDisplayMode(mode));
        GLView::shared()->create(kUnitsWide, kUnitsHigh);
        director->setProjection2D();
        EXPECT_EQ(GLView::shared()->getViewPort(), Rect(0, 4.0f * scale, 64.0f * scale, 32.0f * scale));
        glClearColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
        return scale;
    }

    // Compares the bound target's pixels with the boxes, a unit covering scale × scale pixels from the
    // pixel (left, bottom).
    void expectFrame(const std::vector<Painted>& painted, int scale, int left, int bottom) {
        const int w = kUnitsWide * scale, h = kUnitsHigh * scale;
        const std::vector<Color4B> frame = testing::readFramebuffer(left + w, bottom + h);
        int mismatches = 0;
        for (int y = 0; y < h && mismatches < 5; ++y) {
            for (int x = 0; x < w && mismatches < 5; ++x) {
                const Color4B want = expectedAt(painted, x / scale, y / scale);
                const Color4B got = frame[static_cast<size_t>(y + bottom) * (left + w) + x + left];
                if (!testing::near(got, want, 1)) {
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << testing::describe(got)
                                  << ", expected " << testing::describe(want);
                    ++mismatches;
                }
            }
        }
    }
};

TEST_F(ClippingNodeTest, ClipsOnTheScreenUnderEachDisplayMode) {
    for (VeskDisplayMode mode : kModes) {
        const int scale = useScreen(mode);
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + ", " + modeName(mode));
            clear();
            c.build()->visit();
            EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
            expectFrame(c.expected, scale, 0, 4 * scale);
        }
        AutoreleasePool::shared().drain();
    }
}

// The target has its own viewport and pixel projection, and the screen's clip in force around it does not
// reach into it; after end() the screen's clip is back.
TEST_F(ClippingNodeTest, ClipsInsideARenderTargetUnderEachDisplayMode) {
    for (VeskDisplayMode mode : kModes) {
        useScreen(mode);
        RenderTexture* target = RenderTexture::create(kUnitsWide, kUnitsHigh);
        ASSERT_NE(target, nullptr);
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + ", " + modeName(mode));
            ClipStack& stack = Director::getInstance()->getClipStack();
            ASSERT_TRUE(stack.pushPixels(1, 1, 3, 2));
            target->beginWithClear(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel, 1);
            c.build()->visit();
            expectFrame(c.expected, 1, 0, 0);
            target->end();
            GLint box[4] = {};
            glGetIntegerv(GL_SCISSOR_BOX, box);
            EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
            EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{1, 1, 2, 1}));
            stack.pop();
        }
        AutoreleasePool::shared().drain();
    }
}

TEST_F(ClippingNodeTest, AVisitLeavesTheScissorStateAsItFoundIt) {
    struct StateCase {
        const char* name;
        bool enabledBefore;
        std::function<Node*()> build;
    };
    const StateCase stateCases[] = {
        {"a clip", false, [] { return clip(8, 6, 24, 16, cover(kOuter)); }},
        {"an empty clip", false, [] { return clip(8, 6, 0, 16, cover(kOuter)); }},
        {"nested, the inner one empty", false,
         [] {
             Node* outer = clip(8, 6, 24, 16, cover(kOuter));
             outer->addChild(clip(30, 0, 10, 10, cover(kInner)));
             return outer;
         }},
        {"inside the caller's own scissor box", true, [] { return clip(8, 6, 24, 16, cover(kOuter)); }},
    };
    for (const StateCase& c : stateCases) {
        SCOPED_TRACE(c.name);
        clear();
        glScissor(5, 6, 50, 40);
        if (c.enabledBefore) glEnable(GL_SCISSOR_TEST);
        c.build()->visit();
        EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), c.enabledBefore ? GL_TRUE : GL_FALSE);
        GLint box[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{5, 6, 50, 40}));
        glDisable(GL_SCISSOR_TEST);
        EXPECT_EQ(Director::getInstance()->getClipStack().getDepth(), 0u);
    }
    // What is drawn after a clipped visit is not clipped.
    clear();
    clip(8, 6, 24, 16, cover(kOuter))->visit();
    cover(kOther)->visit();
    testing::expectPixels(testing::readFramebuffer(m_width, m_height), m_width, m_height,
                          [](int, int) { return kOther; });
}

TEST_F(ClippingNodeTest, AnInvisibleClipDrawsNothingAndPopWithoutPushIsIgnored) {
    clear();
    ClippingNode* node = clip(8, 6, 24, 16, cover(kOuter));
    node->setVisible(false);
    node->visit();
    testing::expectPixels(testing::readFramebuffer(m_width, m_height), m_width, m_height,
                          [](int, int) { return Color4B(0, 0, 0, 255); });
    ClipStack& stack = Director::getInstance()->getClipStack();
    stack.pop();
    EXPECT_EQ(stack.getDepth(), 0u);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

}  // namespace
}  // namespace engine
