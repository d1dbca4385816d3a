// Glow: the node's white silhouette drawn into one render target, copies of it in rings drawn through a
// sprite batch into a second, wider target, whose texture the glow shows.
#include "effects/glow.h"

#include <algorithm>
#include <cmath>

#include "effects/vfx.h"
#include "engine/gl.h"
#include "engine/layer.h"
#include "engine/log.h"
#include "engine/render_texture.h"
#include "engine/sprite_batch_node.h"
#include "engine/texture.h"
#include "render/object/layered_motion_node.h"

namespace effects {

using engine::Node;
using engine::Point;
using engine::Rect;

namespace {

// Per-degree factor of the ring angles.
constexpr float kRadiansPerDegree = 0.017453292f;
// Render targets above this side are refused before any conversion to whole pixels.
constexpr float kMaxTargetSide = 16384;

// Gives a box in the node's own space, so childBox must return each child's box already mapped
// into that space. The recursive callers pass themselves as childBox, which is how whole subtrees
// get measured. A 10x10 content with a child box at (-5, 0) of the same size gives (-5, 0, 15,
// 10): the origin may turn negative.
Rect contentAndChildren(Node* node, Rect (*childBox)(Node*)) {
    const engine::Size& size = node->getContentSize();
    Rect box(0, 0, size.width, size.height);
    for (Node* child : node->getChildren()) box = unionRect(box, childBox(child));
    return box;
}

// Silhouette drawing: every pixel's colour is the constant white, its alpha texture alpha times vertex alpha.
void beginWhiteSilhouette() {
    // This texture environment is global GL state. Whoever calls this must set the mode back to
    // GL_MODULATE after drawing, or later sprites come out white too; the combine settings left
    // behind have no effect in that mode.
    const GLfloat white[4] = {1, 1, 1, 1};
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, white);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
}

// The alpha test as it was before a file glow's hard-edged capture.
struct AlphaTestState {
    GLboolean enabled = GL_FALSE;
    GLint function = GL_ALWAYS;
    GLfloat reference = 0;

    static AlphaTestState save() {
        AlphaTestState state;
        state.enabled = glIsEnabled(GL_ALPHA_TEST);
        glGetIntegerv(GL_ALPHA_TEST_FUNC, &state.function);
        glGetFloatv(GL_ALPHA_TEST_REF, &state.reference);
        return state;
    }
    void restore() const {
        glAlphaFunc(static_cast<GLenum>(function), reference);
        if (enabled) {
            glEnable(GL_ALPHA_TEST);
        } else {
            glDisable(GL_ALPHA_TEST);
        }
    }
};

// Opacity of a ring's copies: 255 / n² (integer division) for the outer rings of each kind.
uint8_t ringOpacity(Glow::Kind kind, int n) {
    // Kind kRing gets 28, 63 and 255 for n = 3, 2, 1. Kind kFile gets 15, 28, 255 and 255 for n =
    // 4 to 1, so its two inner rings are solid.
    if (kind == Glow::kFile && n <= 2) return 255;
    return static_cast<uint8_t>(255 / (n * n));
}

// The halo copies of the silhouette, in drawing order.
bool fillHalo(engine::SpriteBatchNode* batch, engine::Texture2D* silhouette, Glow::Kind kind, float size,
              bool opaqueCopies) {
    auto addCopy = [&](float x, float y, uint8_t opacity) {
        engine::Sprite* copy = engine::Sprite::createWithTexture(silhouette);
        if (!copy) return false;
        copy->setAnchorPoint(Point(0, 0));
        copy->setFlipY(true);
        copy->setPosition(x, y);
        if (!opaqueCopies) copy->setOpacity(opacity);
        batch->addChild(copy);
        return true;
    };
    // The cover is one unshifted copy. coloredCover passes size 0, so the second target has no
    // margin and matches the silhouette.
    if (kind == Glow::kColoredCover) return addCopy(0, 0, 255);
    // The spread times the outermost n equals size for both kinds (3 * size / 3 and 4 * size / 4),
    // so the widest ring just fills the margin that initialize leaves around the silhouette.
    const int outer = kind == Glow::kRing ? 3 : 4;
    const float spread = kind == Glow::kRing ? size / 3 : size * 0.25f;
    for (int n = outer; n >= 1; --n) {
        // Ring n holds 6n copies: n = 3 steps by 20 degrees for 18 copies, n = 4 by 15 degrees for
        // 24. In total that is 36 copies for kRing and 60 for kFile, both within the 64 given to
        // the batch. The step stays a whole number only while n divides 60.
        const int step = 60 / n;
        for (int degrees = 0; degrees < 360; degrees += step) {
            const float a = static_cast<float>(degrees) * kRadiansPerDegree;
            // Offsets run from 0 to 2 * size, centred on (size, size), so no copy starts left of
            // or below the target's corner when size is positive. Outer rings are added first and
            // the stronger inner ones lie over them.
            if (!addCopy(size + std::sin(a) * spread * static_cast<float>(n),
                         size + std::cos(a) * spread * static_cast<float>(n), ringOpacity(kind, n))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

const engine::Color4B Glow::kWarmWhite(255, 249, 236, 255);

// An empty rectangle is not skipped: its origin still counts. (0, 0, 10, 10) joined with a
// zero-sized box at (20, 5) gives (0, 0, 20, 10).
Rect unionRect(const Rect& a, const Rect& b) {
    const float left = std::min(a.origin.x, b.origin.x);
    const float bottom = std::min(a.origin.y, b.origin.y);
    const float right = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const float top = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return Rect(left, bottom, right - left, top - bottom);
}

// The result is in the parent's space, unlike that of makeCaptureBox, which stays in the node's
// own.
Rect makeBoundingBox(Node* node) {
    return node->nodeToParentTransform().applyToRect(contentAndChildren(node, makeBoundingBox));
}

Rect makeObjectAwareBoundingBox(Node* node) {
    const Rect box = contentAndChildren(node, makeObjectAwareBoundingBox);
    if (auto* motionNode = dynamic_cast<render::LayeredMotionNode*>(node)) {
        return unionRect(box, motionNode->getBoundingBox());
    }
    return node->nodeToParentTransform().applyToRect(box);
}

// Covers the node itself as well as its descendants. Only nodes that were visible are recorded, so
// makeVfxVisible does not reveal one that was already hidden. The list holds plain pointers: the
// nodes must stay alive until it is used, and each exit after this call has to pass it on.
void makeVfxInvisible(Node* node, std::vector<Node*>& hidden) {
    for (Node* child : node->getChildren()) makeVfxInvisible(child, hidden);
    if (dynamic_cast<VeskVfx*>(node) && node->isVisible()) {
        node->setVisible(false);
        hidden.push_back(node);
    }
}

void makeVfxVisible(const std::vector<Node*>& hidden) {
    for (Node* node : hidden) node->setVisible(true);
}

Rect makeCaptureBox(Node* node, bool objectAware) {
    auto* motionNode = objectAware ? dynamic_cast<render::LayeredMotionNode*>(node) : nullptr;
    if (!motionNode) return contentAndChildren(node, objectAware ? makeObjectAwareBoundingBox : makeBoundingBox);
    // An object draws its frame's shown box, which lies around its origin rather than above and right of it.
    const Point& origin = motionNode->getBoundsOrigin();
    const engine::Size& size = motionNode->getContentSize();
    Rect box(origin.x, origin.y, size.width, size.height);
    for (Node* child : node->getChildren()) box = unionRect(box, makeObjectAwareBoundingBox(child));
    return box;
}

// visit applies the node's own transform, so its inverse is multiplied in first and cancels it;
// the shift by origin then puts the capture box's lower left corner at (0, 0). With a box origin
// of (-5, -3), the node's point (-5, -3) lands on the target's corner. The matrix is laid out by
// columns, with the translation last.
void captureNode(Node* node, const Point& origin) {
    const engine::AffineTransform t = node->nodeToParentTransform().translate(origin.x, origin.y).invert();
    const GLfloat m[16] = {t.a, t.b, 0, 0, t.c, t.d, 0, 0, 0, 0, 1, 0, t.tx, t.ty, 0, 1};
    glMultMatrixf(m);
    node->visit();
}

engine::RenderTexture* makeCaptureTarget(float width, float height, const char* who) {
    // Compared before truncating: NaN and sides in (0, 1) fail here rather than as a zero-sized target.
    if (!(width >= 1 && height >= 1 && width <= kMaxTargetSide && height <= kMaxTargetSide)) {
        engine::log("%s: a render target of %gx%g is not possible", who, static_cast<double>(width),
                    static_cast<double>(height));
        return nullptr;
    }
    // Fractions are dropped: 100.7 by 50.2 becomes 100 by 50. Callers should therefore take the
    // real size from the target's texture, as initialize does for the halo.
    engine::RenderTexture* target =
        engine::RenderTexture::create(static_cast<int>(width), static_cast<int>(height));
    if (!target) engine::log("%s: no render target of %gx%g", who, static_cast<double>(width),
                             static_cast<double>(height));
    return target;
}

Glow::~Glow() { engine::releaseAndClear(m_target); }

Glow* Glow::glowWithSize(Node* node, float size, bool opaqueCopies) {
    return engine::createAutoreleased<Glow>(kRing, node, nullptr, size, opaqueCopies);
}

Glow* Glow::glowWithSizeAndFile(Node* node, const char* coverFile, float size, bool opaqueCopies) {
    return engine::createAutoreleased<Glow>(kFile, node, coverFile, size, opaqueCopies);
}

Glow* Glow::coloredCover(Node* node) { return engine::createAutoreleased<Glow>(kColoredCover, node, nullptr, 0.0f, false); }

bool Glow::init(Kind kind, Node* node, const char* coverFile, float size, bool opaqueCopies) {
    return Sprite::init() && initialize(kind, node, coverFile, size, opaqueCopies);
}

// Works in two passes: the node into the silhouette target, then the ring copies of that texture,
// plus a cover for kFile, into the halo target. Everything that can fail between hiding the
// effects and the second pass must show them again before returning. The sprite gets its texture,
// position and kept pixels only at the end.
bool Glow::initialize(Kind kind, Node* node, const char* coverFile, float size, bool opaqueCopies) {
    if (!node) {
        engine::log("Glow: no node");
        return false;
    }
    if (!std::isfinite(size)) {
        engine::log("Glow: size %g is no number of points", static_cast<double>(size));
        return false;
    }
    // Captured in the node's own space, where the glow is placed (as a child of the node).
    const Rect box = makeCaptureBox(node, true);
    // Written as a negated comparison so that a NaN side is refused as well.
    if (!(box.size.width > 0 && box.size.height > 0)) {
        engine::log("Glow: the node's box is empty");
        return false;
    }
    if (box.size.width > kMaxBoxSide && box.size.height > kMaxBoxSide) {
        engine::log("Glow: the node's box %gx%g is too large", static_cast<double>(box.size.width),
                    static_cast<double>(box.size.height));
        return false;
    }
    engine::RenderTexture* silhouette = makeCaptureTarget(box.size.width, box.size.height, "Glow");
    if (!silhouette) return false;
    const Point origin = box.origin;

    std::vector<Node*> hidden;
    makeVfxInvisible(node, hidden);

    AlphaTestState alphaTest;
    // Drops pixels at or below the threshold, which gives the silhouette a hard edge. The saved
    // state is put back before the second pass, so the ring copies are not cut by it.
    if (kind == kFile) {
        alphaTest = AlphaTestState::save();
        glAlphaFunc(GL_GREATER, kFileAlphaThreshold);
        glEnable(GL_ALPHA_TEST);
    }
    silhouette->beginWithClear(1, 1, 1, 0);
    beginWhiteSilhouette();
    captureNode(node, origin);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    silhouette->end();
    if (kind == kFile) alphaTest.restore();

    engine::Texture2D* texture = silhouette->getTexture();
    const engine::Size silhouetteSize = texture->getContentSize();
    engine::SpriteBatchNode* batch = engine::SpriteBatchNode::createWithTexture(texture, 64);
    if (!batch || !fillHalo(batch, texture, kind, size, opaqueCopies)) {
        engine::log("Glow: the halo copies cannot be made");
        makeVfxVisible(hidden);
        return false;
    }
    batch->setBlendFunc(engine::kBlendPremultiplied);

    // The margin is size on every side. A 100x50 silhouette with size 12 needs 124x74: a ring copy
    // shifted furthest right starts at 24 and ends at 124.
    const float haloWidth = silhouetteSize.width + 2 * size;
    const float haloHeight = silhouetteSize.height + 2 * size;
    engine::RenderTexture* halo = makeCaptureTarget(haloWidth, haloHeight, "Glow");
    if (!halo) {
        makeVfxVisible(hidden);
        return false;
    }

    Node* cover = nullptr;
    if (kind == kFile) {
        if (coverFile && *coverFile) {
            engine::Sprite* image = engine::Sprite::create(coverFile);
            // The cover's colour and alpha are multiplied by the alpha already in the target and
            // replace what was there, so it takes on the halo's shape. This works only when it is
            // drawn after the batch.
            if (image) image->setBlendFunc({GL_DST_ALPHA, GL_ZERO});
            cover = image;
        } else {
            engine::ColorLayer* layer = engine::ColorLayer::create(kWarmWhite, static_cast<float>(halo->getPixelsWide()),
                                                                   static_cast<float>(halo->getPixelsHigh()));
            if (layer) layer->setBlendFunc({GL_DST_ALPHA, GL_ZERO});
            cover = layer;
        }
        if (!cover) {
            engine::log("Glow: the cover %s cannot be made", coverFile && *coverFile ? coverFile : "colour");
            makeVfxVisible(hidden);
            return false;
        }
        cover->setAnchorPoint(Point(0, 0));
        cover->setPosition(0, 0);
    }

    halo->beginWithClear(1, 1, 1, 0);
    batch->visit();
    if (cover) cover->visit();
    halo->end();
    makeVfxVisible(hidden);

    if (!Sprite::init(halo->getTexture())) return false;
    // The hold keeps the target for the glow's lifetime, because restorePixels must rebuild it. It
    // has to be in place before keepPixels, which reads through m_target.
    engine::assignRetained(m_target, halo);
    keepPixels();
    setFlipY(true);
    setBlendFunc(engine::kBlendStraightAlpha);
    setAnchorPoint(Point(0, 0));
    // Moves back by the margin so that the silhouette inside the halo lies exactly over the node's
    // drawing. A box origin of (-5, 0) with size 12 gives (-17, -12).
    setPosition(origin.x - size, origin.y - size);
    return true;
}

void Glow::keepPixels() {
    engine::Texture2D* texture = m_target->getTexture();
    const int w = texture->getPixelsWide(), h = texture->getPixelsHigh();
    // Four bytes per pixel, so 124x74 takes 36704. The factors are widened before multiplying to
    // keep the product out of int range limits.
    m_pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    m_target->begin();
    // Rows must be packed tightly to fit the buffer. Under an alignment of 8, a 123 pixel row of
    // 492 bytes would be padded to 496 and the read would run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
    m_target->end();
    m_generation = engine::gl::contextGeneration();
}

void Glow::restorePixels() {
    // Stamped before anything can fail, so a failed rebuild is tried once per lost context and not
    // again on every draw.
    m_generation = engine::gl::contextGeneration();
    engine::Texture2D* texture = m_target->getTexture();
    const int w = texture->getPixelsWide(), h = texture->getPixelsHigh();
    if (!m_target->recreate()) {
        engine::log("Glow: the halo cannot be made again after the lost context");
        return;
    }
    // The kept rows drawn back unchanged: a copy texture of the same layout, flipped as the target's own is.
    engine::Texture2D* copy = new engine::Texture2D();
    if (copy->initWithData(m_pixels.data(), engine::PixelFormat::RGBA8888, w, h, texture->getContentSize())) {
        engine::Sprite* sprite = engine::Sprite::createWithTexture(copy);
        if (sprite) {
            sprite->setAnchorPoint(Point(0, 0));
            sprite->setFlipY(true);
            // Overwrites colour and alpha without mixing, so the target gets the kept values
            // whatever it held after being recreated.
            sprite->setBlendFunc({GL_ONE, GL_ZERO});
            m_target->begin();
            sprite->visit();
            m_target->end();
        }
    }
    // Gives back the reference from new, whether or not the upload worked.
    copy->release();
}

void Glow::draw() {
    // The check comes before the sprite draws, so the first frame after a lost context already
    // shows the refilled texture. m_target is null until initialize has got that far.
    if (m_target && m_generation != engine::gl::contextGeneration()) restorePixels();
    Sprite::draw();
}

}  // namespace effects
