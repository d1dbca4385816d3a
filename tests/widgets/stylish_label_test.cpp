// StylishLabelTTF drawn into a headless framebuffer: the stroke offsets, one batch and one draw call, the
// stroke's reach at several widths, the stencil pass of translucent text, the opacity rules, the stroke
// following text changes and a lost GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/gl.h"
#include "engine/gl_test_fixture.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/render_texture.h"
#include "engine/sprite.h"
#include "engine/sprite_batch_node.h"
#include "engine/texture.h"
#include "widgets/stylish_label.h"

namespace widgets {
namespace {

using engine::Color3B;
using engine::Color4B;

// The framebuffer is larger than the text needs, and the origin is set in from its corner, so that
// even the 4 pixel stroke left of and below the text is not cut off at the edge.
constexpr int kWide = 256;
constexpr int kHigh = 128;
constexpr float kOriginX = 40;
constexpr float kOriginY = 30;
constexpr int kLit = 40;  // a channel above this is ink
const char* const kFont = "DejaVu Sans";
const Color3B kRed(255, 0, 0);

// The minima start very large and the maxima at -1, so the first matching pixel sets all four. An
// untouched box holds no usable coordinates, which is why empty() has to be asked before a
// position is derived from one.
struct Box {
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;  // max exclusive
    bool empty() const { return maxX < 0; }
};

// Labels are drawn alone on black and judged by their pixels, by the number of draw calls and by
// the batch that holds the stroke. label() gives each test a label at a fixed origin, render()
// draws it and records the draw calls in m_drawCalls, and boxOf() reduces a frame to the extent of
// the pixels a predicate accepts. A test often renders an unstroked label first and uses its box
// as the measure for the stroked one. The stencil threshold is shared by all labels, so TearDown
// puts it back to 0.
class StylishLabelTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        // The context is made directly with this file's own size, in place of the base class's
        // SetUp.
        SetUpContext(kWide, kHigh);
        glClearColor(0, 0, 0, 1);
    }
    void TearDown() override {
        StylishLabelTTF::setStencilThreshold(0);
        GLTest::TearDown();
    }

    static StylishLabelTTF* label(const char* text = "H", float size = 48) {
        StylishLabelTTF* l = StylishLabelTTF::labelWithString(text, kFont, size);
        // A failed creation is reported here without stopping the test, so the pointer is checked
        // before it is used.
        EXPECT_NE(l, nullptr);
        if (l) {
            l->setAnchorPoint(engine::Point(0, 0));
            l->setPosition(kOriginX, kOriginY);
        }
        return l;
    }

    // The label drawn alone on black; the draw calls it took are counted.
    std::vector<Color4B> render(engine::Node* node) {
        clear();
        // Marks left in the stencil buffer by an earlier label could otherwise mask parts of this
        // one.
        glClear(GL_STENCIL_BUFFER_BIT);
        // Resetting just before visit and reading just after it keeps clearing and read-back out
        // of the count.
        engine::gl::resetDrawCallCount();
        node->visit();
        m_drawCalls = engine::gl::drawCallCount();
        std::vector<Color4B> frame(kWide * kHigh);
        // Rows are packed without padding, so pixel (x, y) is element y * kWide + x. The read also
        // relies on Color4B being four bytes in the order r, g, b, a. Row 0 is the bottom row.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWide, kHigh, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        return frame;
    }
    static const Color4B& at(const std::vector<Color4B>& frame, int x, int y) { return frame[y * kWide + x]; }
    template <typename Lit>
    static Box boxOf(const std::vector<Color4B>& frame, Lit lit) {
        Box box;
        for (int y = 0; y < kHigh; ++y)
            for (int x = 0; x < kWide; ++x)
                if (lit(at(frame, x, y))) {
                    // The maxima are one past the pixel: a single lit pixel at (50, 40) gives x
                    // from 50 to 51 and y from 40 to 41, so max - min is the size.
                    box.minX = std::min(box.minX, x), box.maxX = std::max(box.maxX, x + 1);
                    box.minY = std::min(box.minY, y), box.maxY = std::max(box.maxY, y + 1);
                }
        return box;
    }
    static bool anyInk(const Color4B& c) { return c.r > kLit || c.g > kLit || c.b > kLit; }

    unsigned m_drawCalls = 0;
};

TEST_F(StylishLabelTest, TheStrokeOffsetsAreThreeRingsGoingClockwiseFromTheTop) {
    struct Ring {
        size_t first, count;
        float radius;
    };
    // Each ring starts where the one before it ends: 0, then 18, then 18 + 12 = 30, and the last 6
    // make up the 36 offsets.
    const Ring rings[] = {{0, 18, 1.0f}, {18, 12, 2.0f / 3}, {30, 6, 1.0f / 3}};
    const std::vector<engine::Point>& offsets = StylishLabelTTF::strokePositions();
    ASSERT_EQ(offsets.size(), 36u);
    for (const Ring& ring : rings) {
        SCOPED_TRACE(ring.first);
        EXPECT_NEAR(offsets[ring.first].x, 0, 1e-6);
        EXPECT_NEAR(offsets[ring.first].y, ring.radius, 1e-6);
        EXPECT_GT(offsets[ring.first + 1].x, 0) << "clockwise: the second point lies right of the top";
        for (size_t i = ring.first; i < ring.first + ring.count; ++i)
            EXPECT_NEAR(std::hypot(offsets[i].x, offsets[i].y), ring.radius, 1e-5) << i;
    }
}

TEST_F(StylishLabelTest, AnOpaqueStrokedLabelDraws37SpritesFromOneBatchInOneDrawCall) {
    StylishLabelTTF* l = label();
    l->addStroke(2, kRed);
    ASSERT_NE(l->getStrokeBatch(), nullptr);
    // One sprite for each of the 36 offsets, plus the copy of the text.
    EXPECT_EQ(l->getStrokeBatch()->getChildrenCount(), 37u);
    EXPECT_EQ(l->getStrokeBatch()->getChildren().back(), l->getMainCopy()) << "the text's copy is drawn last";
    EXPECT_EQ(l->getStrokeBatch()->getTexture(), l->getTexture());
    render(l);
    EXPECT_EQ(m_drawCalls, 1u) << "the batch only: the label skips its own draw";

    // Text opacity 128 lies below a threshold of 255, which selects the stencil path. With the
    // default of 0 no opacity can be below it.
    StylishLabelTTF::setStencilThreshold(255);
    l->setMainOpacity(128);
    render(l);
    EXPECT_EQ(m_drawCalls, 3u) << "the stencil path: the marking draw, the batch, the text";
}

TEST_F(StylishLabelTest, TheStrokeReachesItsWidthBeyondTheText) {
    // The same text without a stroke gives the reference box. The label has the same font, size
    // and origin, so any growth comes from the stroke.
    const std::vector<Color4B> plainFrame = render(label());
    const Box plain = boxOf(plainFrame, anyInk);
    ASSERT_FALSE(plain.empty());
    for (float width : {1.0f, 2.0f, 4.0f}) {
        SCOPED_TRACE(width);
        StylishLabelTTF* l = label();
        l->addStroke(width, kRed);
        const std::vector<Color4B> frame = render(l);
        const Box stroked = boxOf(frame, anyInk);
        // White text has green as high as red, so requiring low green leaves only the stroke.
        const Box red = boxOf(frame, [](const Color4B& c) { return c.r > kLit && c.g < kLit; });
        const int w = static_cast<int>(width);
        // Each side may be off by one pixel, because the glyph's soft edge can fall on either side
        // of the kLit limit.
        EXPECT_NEAR(stroked.minX, plain.minX - w, 1);
        EXPECT_NEAR(stroked.maxX, plain.maxX + w, 1);
        EXPECT_NEAR(stroked.minY, plain.minY - w, 1);
        EXPECT_NEAR(stroked.maxY, plain.maxY + w, 1);
        EXPECT_NEAR(red.minX, stroked.minX, 1) << "the outline is the stroke's colour";
        // The text itself stays white on top of its stroke.
        const int cx = (plain.minX + plain.maxX) / 2, cy = (plain.minY + plain.maxY) / 2;
        EXPECT_EQ(at(frame, cx, cy), at(plainFrame, cx, cy));
    }
}

TEST_F(StylishLabelTest, OpacitiesOfTextAndStrokeAndTheStencilPassOfTranslucentText) {
    const std::vector<Color4B> plainFrame = render(label());
    const Box plain = boxOf(plainFrame, anyInk);
    // The middle of the H's bar: full coverage. Left of its left stem: only the stroke reaches there.
    const int coreX = (plain.minX + plain.maxX) / 2, coreY = (plain.minY + plain.maxY) / 2;
    // The expected values below assume full coverage at this point, so the test stops if the font
    // puts the bar elsewhere.
    ASSERT_EQ(at(plainFrame, coreX, coreY).r, 255);
    // Two pixels out is beyond the text but well inside the 4 pixel stroke.
    const int edgeX = plain.minX - 2, edgeY = coreY;

    struct Case {
        const char* name;
        uint8_t textOpacity, strokeOpacity, threshold;
        int coreRed, coreGreen;  // the text's middle, ±8
        int edgeRed;             // left of the text, -1: any above the faint case
    };
    // Over black, half-opaque white alone gives 128 in each channel. With the red stroke beneath
    // it, red becomes 128 + 255 × 127/255 = 255 while green stays at 128, so the red channel tells
    // the two paths apart. Invisible text takes its stroke with it, even though the stroke's own
    // opacity is 255.
    const Case cases[] = {
        {"opaque", 255, 255, 0, 255, 255, 255},
        {"faint stroke", 255, 30, 0, 255, 255, -1},
        {"no stroke opacity", 255, 0, 0, 255, 255, 0},
        // Below the threshold the stroke is kept from under the text: grey, no red through it.
        {"stencil", 128, 255, 255, 128, 128, 255},
        // At or above it the batch alone draws: the stroke shows through the translucent text.
        {"no stencil", 128, 255, 0, 255, 128, 255},
        {"invisible text", 0, 255, 255, 0, 0, 0},
    };
    int faintEdge = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StylishLabelTTF::setStencilThreshold(c.threshold);
        StylishLabelTTF* l = label();
        // The stroke opacity is set before a stroke exists and must still apply to the one that
        // addStroke builds.
        l->setStrokeOpacity(c.strokeOpacity);
        l->addStroke(4, kRed);
        // Only the text's opacity changes here; setOpacity would change the stroke's as well.
        l->setMainOpacity(c.textOpacity);
        const std::vector<Color4B> frame = render(l);
        EXPECT_NEAR(at(frame, coreX, coreY).r, c.coreRed, 8);
        EXPECT_NEAR(at(frame, coreX, coreY).g, c.coreGreen, 8);
        // No case may show green here, which confirms that the sample point holds stroke and no
        // text.
        EXPECT_EQ(at(frame, edgeX, edgeY).g, 0);
        if (c.edgeRed >= 0) {
            EXPECT_NEAR(at(frame, edgeX, edgeY).r, c.edgeRed, 8);
        } else {
            // Many faint copies overlap at this point and add up, so the result is only bounded:
            // visible, yet clearly short of a solid stroke.
            faintEdge = at(frame, edgeX, edgeY).r;
            EXPECT_GT(faintEdge, 0);
            EXPECT_LT(faintEdge, 200);
        }
        if (c.textOpacity == 0) {
            EXPECT_TRUE(boxOf(frame, anyInk).empty());
        }
    }
    // The initial -1 would remain if no row had taken the faint branch.
    EXPECT_GE(faintEdge, 0);
}

TEST_F(StylishLabelTest, OpacitiesAbove250CountAsOpaque) {
    struct Case {
        uint8_t set, expected;
    };
    // The limit lies between 250 and 251: 250 is kept as it is, while 251 is raised to 255.
    const Case cases[] = {{251, 255}, {255, 255}, {250, 250}, {0, 0}, {128, 128}};
    for (const Case& c : cases) {
        // A uint8_t would be printed as a character, so it is widened to show the number.
        SCOPED_TRACE(static_cast<int>(c.set));
        StylishLabelTTF* l = label();
        l->addStroke(2, kRed);
        l->setOpacity(c.set);
        EXPECT_EQ(l->getOpacity(), c.expected);
        EXPECT_EQ(l->getStrokeOpacity(), c.expected);
        EXPECT_EQ(l->getMainCopy()->getOpacity(), c.expected);
        // The text's copy is last in the batch, so the front child is one of the stroke's sprites.
        auto* first = static_cast<engine::Sprite*>(l->getStrokeBatch()->getChildren().front());
        EXPECT_EQ(first->getOpacity(), c.expected);
    }
}

TEST_F(StylishLabelTest, TheTextsColourReachesItsCopyAndTheStrokeKeepsItsOwn) {
    StylishLabelTTF* l = label();
    l->addStroke(2, kRed);
    l->setColor(Color3B(0, 0, 255));
    EXPECT_EQ(l->getMainCopy()->getColor(), Color3B(0, 0, 255));
    EXPECT_EQ(static_cast<engine::Sprite*>(l->getStrokeBatch()->getChildren().front())->getColor(), kRed);
    l->setString("HI");
    // The copy is fetched again after setString, because a change of text replaces the batch and
    // its sprites.
    EXPECT_EQ(l->getMainCopy()->getColor(), Color3B(0, 0, 255)) << "kept across a rebuild";
}

TEST_F(StylishLabelTest, TheStrokeFollowsTextAndBoxChangesAndComesBackAfterRemoval) {
    StylishLabelTTF* l = label("H");
    l->addStroke(2, kRed);
    // Kept only for comparing addresses: the same pointer later on means that the batch was not
    // rebuilt.
    engine::SpriteBatchNode* first = l->getStrokeBatch();
    l->setString("H");
    EXPECT_EQ(l->getStrokeBatch(), first) << "the same text changes nothing";
    l->setString(static_cast<const char*>(nullptr));
    EXPECT_EQ(l->getStrokeBatch(), first);
    l->setString("HH");
    ASSERT_NE(l->getStrokeBatch(), nullptr);
    EXPECT_EQ(l->getStrokeBatch()->getTexture(), l->getTexture());

    // Removal drops the batch and the text's copy but not the stroke's settings, so hasStroke()
    // stays true and a later rebuild can use them.
    l->removeStroke();
    EXPECT_EQ(l->getStrokeBatch(), nullptr);
    EXPECT_EQ(l->getMainCopy(), nullptr);
    EXPECT_TRUE(l->hasStroke());
    // The text has to differ from the current one, since setting the same text changes nothing and
    // would not bring the stroke back.
    l->setString("HHH");
    ASSERT_NE(l->getStrokeBatch(), nullptr) << "the next text brings the stroke back";
    EXPECT_EQ(l->getStrokeBatch()->getChildrenCount(), 37u);

    l->removeStroke();
    l->setDimensions(engine::Size(200, 60));
    ASSERT_NE(l->getStrokeBatch(), nullptr) << "and so does a new box";
    EXPECT_EQ(l->getStrokeBatch()->getTexture(), l->getTexture());

    l->setString("");
    EXPECT_EQ(l->getStrokeBatch(), nullptr) << "no stroke around a text that is gone";
    render(l);
    EXPECT_EQ(m_drawCalls, 0u);
}

TEST_F(StylishLabelTest, ALabelWithoutTextDrawsNothingUntilItsText) {
    StylishLabelTTF* l = StylishLabelTTF::labelWithoutString(engine::Size(120, 60), 1, kFont, 32);
    ASSERT_NE(l, nullptr);
    l->setAnchorPoint(engine::Point(0, 0));
    l->setPosition(kOriginX, kOriginY);
    EXPECT_EQ(l->getContentSize(), engine::Size(120, 60));
    // Width and colour are remembered although there is no text yet; the batch is built by the
    // setString below.
    l->addStroke(2, kRed);
    EXPECT_EQ(l->getStrokeBatch(), nullptr) << "the stroke waits for a text";
    EXPECT_TRUE(boxOf(render(l), anyInk).empty());
    EXPECT_EQ(m_drawCalls, 0u);

    l->setString("Hi");
    ASSERT_NE(l->getStrokeBatch(), nullptr);
    const std::vector<Color4B> frame = render(l);
    EXPECT_FALSE(boxOf(frame, [](const Color4B& c) { return c.r > kLit && c.g < kLit; }).empty());
    EXPECT_EQ(m_drawCalls, 1u);

    // Failure is reported by a null label: here for a font path that does not exist, and below for
    // an empty box with a font size of 0.
    EXPECT_EQ(StylishLabelTTF::labelWithString("H", "/no/such/font.ttf", 20), nullptr);
    EXPECT_EQ(StylishLabelTTF::labelWithoutString(engine::Size(), 0, kFont, 0), nullptr);
}

TEST_F(StylishLabelTest, AfterALostContextTheStrokeIsDrawnAsBefore) {
    StylishLabelTTF* l = label();
    l->addStroke(3, kRed);
    // The test's own reference keeps the label alive while the context is replaced. It is given
    // back at the end.
    l->retain();
    const std::vector<Color4B> before = render(l);
    engine::GLView::shared()->destroyContext();
    SetUpContext(kWide, kHigh);
    // The clear colour is part of the context's state, so the new context needs it set again.
    glClearColor(0, 0, 0, 1);
    const std::vector<Color4B> after = render(l);
    // The frames must match exactly, with no tolerance, since the same text is drawn with the same
    // settings.
    EXPECT_EQ(after, before);
    EXPECT_EQ(l->getStrokeBatch()->getTexture(), l->getTexture()) << "rebuilt over the new texture";
    EXPECT_EQ(m_drawCalls, 1u);
    l->release();
}

// Drawn into a render target: with a stencil attachment the stencil pass works there as on screen; without
// one the label falls back to the batch alone rather than letting its marking draw through at full opacity.
TEST_F(StylishLabelTest, InARenderTargetTheStencilPassNeedsAStencilAttachment) {
    // The sample point comes from a label drawn on screen. It holds for the target too, which has
    // the same size and shows the label at the same origin.
    const Box plain = boxOf(render(label()), anyInk);
    const int coreX = (plain.minX + plain.maxX) / 2, coreY = (plain.minY + plain.maxY) / 2;
    struct Case {
        const char* name;
        GLenum depthStencil;
        int coreRed, coreGreen;
    };
    const Case cases[] = {
        {"with stencil", GL_DEPTH24_STENCIL8_OES, 128, 128},
        {"without", 0, 255, 128},
    };
    // A threshold of 255 asks for the stencil pass in both cases, so only the attachment decides
    // which path is taken.
    StylishLabelTTF::setStencilThreshold(255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::RenderTexture* target =
            engine::RenderTexture::create(kWide, kHigh, engine::PixelFormat::RGBA8888, c.depthStencil);
        ASSERT_NE(target, nullptr);
        StylishLabelTTF* l = label();
        l->addStroke(4, kRed);
        l->setMainOpacity(128);
        // Clearing to opaque black gives the same blending sums as on screen.
        target->beginWithClear(0, 0, 0, 1);
        l->visit();
        target->end();
        engine::Image* image = target->newImage();
        ASSERT_NE(image, nullptr);
        // Rows top first in the image.
        const unsigned char* p = image->getData() + ((kHigh - 1 - coreY) * kWide + coreX) * 4;
        EXPECT_NEAR(p[0], c.coreRed, 8);
        EXPECT_NEAR(p[1], c.coreGreen, 8);
        // newImage hands its reference to the caller, so each round releases its own image.
        image->release();
    }
}

}  // namespace
}  // namespace widgets
