// Sprite quads: vertices, texture coordinates (plain and rotated frames), colour, batch membership and the draw call.
#include "engine/sprite.h"

#include <utility>

#include "engine/gl.h"
#include "engine/log.h"
#include "engine/sprite_batch_node.h"
#include "engine/sprite_frame.h"
#include "engine/sprite_frame_cache.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace engine {

// Keeps one textured quad in step with a sprite's state and draws it, alone or through a batch.
// The init() overloads lead to the one taking a texture and a rect, which resets the state and
// then sets texture and rect. Later setters store their value and rebuild just the parts of m_quad
// that depend on it: corners, texture coordinates or colours. Texture and frame changes are
// refused when they would break the rule that a batch has a single texture. Adding and removing
// children carries batch membership through the whole subtree of sprites.
Sprite* Sprite::create() { return createAutoreleased<Sprite>(); }

Sprite* Sprite::create(const std::string& path) { return createAutoreleased<Sprite>(path); }

Sprite* Sprite::createWithTexture(Texture2D* texture) { return createAutoreleased<Sprite>(texture); }

Sprite* Sprite::createWithTexture(Texture2D* texture, const Rect& rect) {
    return createAutoreleased<Sprite>(texture, rect);
}

Sprite* Sprite::createWithSpriteFrame(SpriteFrame* frame) { return createAutoreleased<Sprite>(frame); }

Sprite* Sprite::createWithSpriteFrameName(const std::string& name) {
    SpriteFrame* frame = SpriteFrameCache::getInstance()->spriteFrameByName(name);
    // An unknown name gives nullptr rather than an empty sprite, so callers must check the result.
    if (!frame) {
        log("Sprite: no sprite frame named '%s'", name.c_str());
        return nullptr;
    }
    return createWithSpriteFrame(frame);
}

Sprite::Sprite() = default;

Sprite::~Sprite() { releaseAndClear(m_texture); }

bool Sprite::init() { return init(static_cast<Texture2D*>(nullptr), Rect()); }

bool Sprite::init(const std::string& path) {
    Texture2D* texture = TextureCache::getInstance()->addImage(path);
    return texture && init(texture);
}

bool Sprite::init(Texture2D* texture) {
    // A null texture is refused here, although the overload with a rect accepts one and makes a
    // sprite that shows only its colour.
    if (!texture) return false;
    // Uses the content size, so the padding of a power-of-two texture stays outside the rect.
    const Size& size = texture->getContentSize();
    return init(texture, Rect(0, 0, size.width, size.height));
}

bool Sprite::init(Texture2D* texture, const Rect& rect) {
    if (!Node::init()) return false;
    setAnchorPoint(Point(0.5f, 0.5f));
    // Flips, offset, colour and opacity are reset before the texture and rect are set, because the
    // update methods those calls run read them.
    m_flipX = m_flipY = false;
    m_rectRotated = false;
    m_unflippedOffset = Point();
    m_color = Color3B();
    m_opacity = 255;
    m_quad = V3F_C4B_T2F_Quad();
    setTexture(texture);
    // setTexture() has just computed coordinates from whatever rect was there before; this call
    // replaces them and sets the corners and content size.
    setTextureRect(rect);
    return true;
}

bool Sprite::init(SpriteFrame* frame) {
    if (!frame || !init(frame->getTexture(), frame->getRect())) return false;
    // The first step knows only texture and rect. This one adds the frame's rotation, trim offset
    // and original size.
    setDisplayFrame(frame);
    return true;
}

void Sprite::setTexture(Texture2D* texture) {
    if (m_batchNode && texture != m_texture) {
        log("Sprite: a sprite in a batch can only use the batch's texture");
        return;
    }
    assignRetained(m_texture, texture);
    // Without a texture there are no colours to be premultiplied.
    const bool premultiplied = m_texture && m_texture->hasPremultipliedAlpha();
    // Chosen again on each call that gets this far, so a blend function or opacity flag set by
    // hand has to be set again after changing the texture.
    m_blendFunc = premultiplied ? kBlendPremultiplied : kBlendStraightAlpha;
    m_opacityModifyRGB = premultiplied;
    updateColor();
    // The rect stays the same in pixels, but its coordinates are fractions of the texture size,
    // which may have changed.
    updateTextureCoords();
}

void Sprite::setTextureRect(const Rect& rect) { setTextureRect(rect, false, rect.size); }

// For a rotated frame, rect.size is still the upright size of the picture; updateTextureCoords()
// swaps the sides when it looks up the region. untrimmedSize becomes the content size, so
// anchoring ignores how much was trimmed.
void Sprite::setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize) {
    m_rect = rect;
    m_rectRotated = rotated;
    m_untrimmedSize = untrimmedSize;
    setContentSize(untrimmedSize);
    updateVertices();
    updateTextureCoords();
}

void Sprite::setDisplayFrame(SpriteFrame* frame) {
    if (!frame) return;
    if (m_batchNode && frame->getTexture() != m_texture) {
        log("Sprite: a sprite in a batch cannot show a frame of another texture");
        return;
    }
    // Stored before setTextureRect(), whose updateVertices() call places the corners with it.
    m_unflippedOffset = frame->getOffset();
    if (frame->getTexture() != m_texture) setTexture(frame->getTexture());
    setTextureRect(frame->getRect(), frame->isRotated(), frame->getOriginalSize());
}

bool Sprite::isFrameDisplayed(const SpriteFrame* frame) const {
    // The original size is not compared, so two frames that differ only in that count as the same.
    return frame && frame->getTexture() == m_texture && frame->getRect() == m_rect &&
           frame->isRotated() == m_rectRotated && frame->getOffset() == m_unflippedOffset;
}

SpriteFrame* Sprite::displayFrame() const {
    // Describes the current state as a new frame. Flips, colour and opacity are not part of a
    // frame and are left out.
    return SpriteFrame::create(m_texture, m_rect, m_rectRotated, m_unflippedOffset, m_untrimmedSize);
}

void Sprite::setFlipX(bool flip) {
    if (flip == m_flipX) return;
    m_flipX = flip;
    // A trimmed frame's offset mirrors with the picture.
    updateVertices();
    updateTextureCoords();
}

void Sprite::setFlipY(bool flip) {
    if (flip == m_flipY) return;
    m_flipY = flip;
    updateVertices();
    updateTextureCoords();
}

void Sprite::setColor(const Color3B& color) {
    m_color = color;
    updateColor();
}

void Sprite::setOpacity(uint8_t opacity) {
    m_opacity = opacity;
    updateColor();
}

void Sprite::setOpacityModifyRGB(bool value) {
    m_opacityModifyRGB = value;
    updateColor();
}

// --- transform setters ---

void Sprite::setPosition(const Point& position) {
    Node::setPosition(position);
    // Node stores the value and markDirty() then records that the sprite has changed. The setters
    // below follow the same order, and a new transform setter needs both steps too.
    markDirty();
}

void Sprite::setAnchorPoint(const Point& anchor) {
    Node::setAnchorPoint(anchor);
    markDirty();
}

void Sprite::setContentSize(const Size& size) {
    Node::setContentSize(size);
    markDirty();
}

void Sprite::setScale(float scale) {
    Node::setScale(scale);
    markDirty();
}

void Sprite::setScaleX(float scaleX) {
    Node::setScaleX(scaleX);
    markDirty();
}

void Sprite::setScaleY(float scaleY) {
    Node::setScaleY(scaleY);
    markDirty();
}

void Sprite::setRotation(float degrees) {
    Node::setRotation(degrees);
    markDirty();
}

void Sprite::setSkewX(float degrees) {
    Node::setSkewX(degrees);
    markDirty();
}

void Sprite::setSkewY(float degrees) {
    Node::setSkewY(degrees);
    markDirty();
}

void Sprite::setVisible(bool visible) {
    // Visibility counts as a change like a move does, because a batched sprite is not drawn by its
    // own draw().
    Node::setVisible(visible);
    markDirty();
}

void Sprite::setIgnoreAnchorPointForPosition(bool ignore) {
    Node::setIgnoreAnchorPointForPosition(ignore);
    markDirty();
}

// --- children and batches ---

void Sprite::addChild(Node* child, int zOrder, int tag) {
    if (!child) return;
    Sprite* sprite = nullptr;
    if (m_batchNode) {
        sprite = dynamic_cast<Sprite*>(child);
        // Checks the child's whole subtree, since its descendants would enter the batch with it.
        if (!sprite || !sprite->canJoinBatch(m_batchNode->getTexture())) {
            log("Sprite: a child of a sprite in a batch must be a sprite of the batch's texture");
            return;
        }
        if (child->getParent()) {
            log("Sprite: the child already has a parent");
            return;
        }
        // Done before the child is attached, so a refusal leaves both the tree and the batch
        // unchanged.
        if (!m_batchNode->makeRoomFor(sprite)) return;
    }
    Node::addChild(child, zOrder, tag);
    // Membership is set only if Node really took the child. Outside a batch, sprite is still null
    // and any kind of node may be added.
    if (sprite && child->getParent() == this) sprite->setBatchNode(m_batchNode);
}

void Sprite::removeChild(Node* child, bool cleanup) {
    if (m_batchNode && child && child->getParent() == this) {
        // The child leaves the batch first, because Node::removeChild() may drop the last
        // reference to it.
        if (Sprite* sprite = dynamic_cast<Sprite*>(child)) sprite->setBatchNode(nullptr);
    }
    Node::removeChild(child, cleanup);
}

void Sprite::removeAllChildrenWithCleanup(bool cleanup) {
    if (m_batchNode) {
        // Has to run while m_children is still filled; afterwards the sprites could no longer be
        // reached to leave the batch.
        for (Node* child : m_children) {
            if (Sprite* sprite = dynamic_cast<Sprite*>(child)) sprite->setBatchNode(nullptr);
        }
    }
    Node::removeAllChildrenWithCleanup(cleanup);
}

void Sprite::reorderChild(Node* child, int zOrder) {
    Node::reorderChild(child, zOrder);
    // The batch draws its sprites together, so a new z-order among the children changes the order
    // in the batch as well.
    if (m_batchNode) m_batchNode->m_orderDirty = true;
}

bool Sprite::canJoinBatch(const Texture2D* texture) const {
    if (!texture || m_texture != texture) return false;
    // One descendant that is not a sprite, or that uses another texture, keeps the whole subtree
    // out.
    for (const Node* child : m_children) {
        const Sprite* sprite = dynamic_cast<const Sprite*>(child);
        if (!sprite || !sprite->canJoinBatch(texture)) return false;
    }
    return true;
}

void Sprite::setBatchNode(SpriteBatchNode* batch) {
    // Leaving comes before joining, so each batch is told once per sprite. Passing the current
    // batch again counts as leaving and rejoining it.
    if (m_batchNode) m_batchNode->spriteLeft();
    m_batchNode = batch;
    // An index from the old batch means nothing in the new one, and the dirty flag makes the
    // sprite count as changed there.
    m_atlasIndex = -1;
    m_dirty = true;
    if (m_batchNode) m_batchNode->spriteJoined();
    for (Node* child : m_children) {
        if (Sprite* sprite = dynamic_cast<Sprite*>(child)) sprite->setBatchNode(batch);
    }
}

// --- quad ---

void Sprite::updateVertices() {
    // Flips negate only a local copy of the offset, so flipping twice returns exactly to the
    // start.
    Point offset = m_unflippedOffset;
    if (m_flipX) offset.x = -offset.x;
    if (m_flipY) offset.y = -offset.y;
    const float w = m_rect.size.width, h = m_rect.size.height;
    // A trimmed rect sits centred in the untrimmed content, moved by the frame's offset.
    const float x1 = offset.x + (m_untrimmedSize.width - w) * 0.5f;
    // For a 40x20 rect in 50x30 content with offset (3, -2), the corners run from (8, 3) to (48,
    // 23). With flipX the offset becomes -3 and x runs from 2 to 42, the mirror image within 50.
    const float y1 = offset.y + (m_untrimmedSize.height - h) * 0.5f;
    const float x2 = x1 + w, y2 = y1 + h;
    m_quad.bl.vertices = {x1, y1, 0};
    m_quad.br.vertices = {x2, y1, 0};
    m_quad.tl.vertices = {x1, y2, 0};
    m_quad.tr.vertices = {x2, y2, 0};
    markDirty();
}

void Sprite::updateTextureCoords() {
    // With no texture size to divide by, the old coordinates stay as they are.
    if (!m_texture || m_texture->getPixelsWide() == 0 || m_texture->getPixelsHigh() == 0) return;
    const float potWide = static_cast<float>(m_texture->getPixelsWide());
    const float potHigh = static_cast<float>(m_texture->getPixelsHigh());
    markDirty();
    if (m_rectRotated) {
        // Stored turned clockwise: the picture's left column runs along the region's top row and its top
        // row down the region's right column.
        float left = m_rect.minX() / potWide;
        // Height and width change places because the region lies on its side. A 40x20 picture
        // stored at (10, 20) in a 128x64 texture covers x 10 to 30 and y 20 to 60, so s runs from
        // 10/128 to 30/128 and t from 20/64 to 60/64.
        float right = (m_rect.minX() + m_rect.size.height) / potWide;
        float top = m_rect.minY() / potHigh;
        float bottom = (m_rect.minY() + m_rect.size.width) / potHigh;
        // In a turned region the picture's horizontal axis runs along t, so flipX swaps top and
        // bottom and flipY swaps left and right.
        if (m_flipX) std::swap(top, bottom);
        if (m_flipY) std::swap(left, right);
        m_quad.bl.texCoords = {left, top};
        m_quad.br.texCoords = {left, bottom};
        m_quad.tl.texCoords = {right, top};
        m_quad.tr.texCoords = {right, bottom};
        return;
    }
    float left = m_rect.minX() / potWide;
    // The same 40x20 rect at (10, 20), stored upright in a 128x64 texture, gives s from 10/128 to
    // 50/128 and t from 20/64 to 40/64.
    float right = m_rect.maxX() / potWide;
    // Texture rows run top first, so the top of the picture has the smaller t.
    float top = m_rect.minY() / potHigh;
    float bottom = m_rect.maxY() / potHigh;
    if (m_flipX) std::swap(left, right);
    if (m_flipY) std::swap(top, bottom);
    m_quad.tl.texCoords = {left, top};
    m_quad.bl.texCoords = {left, bottom};
    m_quad.tr.texCoords = {right, top};
    m_quad.br.texCoords = {right, bottom};
}

void Sprite::updateColor() {
    Color4B color(m_color.r, m_color.g, m_color.b, m_opacity);
    if (m_opacityModifyRGB) {
        // Adding 127 rounds to the nearest value: 150 at opacity 129 is 19350 / 255 = 75.9, which
        // gives 76 instead of 75. m_color keeps the plain colour, so repeated fades do not add up
        // rounding errors.
        color.r = static_cast<uint8_t>((color.r * m_opacity + 127) / 255);
        color.g = static_cast<uint8_t>((color.g * m_opacity + 127) / 255);
        color.b = static_cast<uint8_t>((color.b * m_opacity + 127) / 255);
    }
    m_quad.tl.colors = m_quad.bl.colors = m_quad.tr.colors = m_quad.br.colors = color;
    markDirty();
}

namespace {

// Luminance weights (Rec. 601).
constexpr float kLumaR = 0.299f, kLumaG = 0.587f, kLumaB = 0.114f;

// Texture combiners that turn the texture colour into grey. Unit 0 gives (texture + 1) / 2 and the texture
// alpha times the vertex alpha; unit 1 takes the dot product of that with 0.5 + weight / 2 per channel,
// which is 4 × sum((texture / 2) × (weight / 2)) = sum(texture × weight). The vertex colour is folded into
// the weights (it is the same at every corner), so tint and premultiplied opacity still apply.
void beginGrayscale(GLuint texture, const Color4B& vertexColour) {
    // GL_INTERPOLATE gives texture * a + constant * (1 - a). With a constant of 1 and a = 0.5 from
    // its alpha, a texel of 0.4 becomes 0.7.
    const GLfloat half[4] = {1, 1, 1, 0.5f};
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, half);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC2_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);

    // Unit 1 runs only with a complete texture enabled: the same one, which its combiner does not read.
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL_DOT3_RGB subtracts 0.5 from both inputs, hence the offset. For a white vertex colour the
    // weights are 0.6495, 0.7935 and 0.557, and a white texel comes out as 4 * 0.5 * (0.1495 +
    // 0.2935 + 0.057) = 1.
    const GLfloat weights[4] = {0.5f + kLumaR * vertexColour.r / 255.0f / 2,
                                0.5f + kLumaG * vertexColour.g / 255.0f / 2,
                                0.5f + kLumaB * vertexColour.b / 255.0f / 2, 1};
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, weights);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_DOT3_RGB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    // Passes on the alpha from unit 0, where the vertex alpha has already been multiplied in.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    // The texture binds and coordinate pointers that follow are meant for unit 0.
    glActiveTexture(GL_TEXTURE0);
}

// Back to the director's defaults: unit 1 off, unit 0 modulating.
void endGrayscale() {
    glActiveTexture(GL_TEXTURE1);
    // The combiner sources and operands set earlier can stay, since GL_MODULATE ignores them.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

}  // namespace

void Sprite::draw() {
    // The batch draws the quad with all the others.
    if (m_batchNode) return;
    // Name 0 is the default texture, incomplete in ES 1: the quad then shows its vertex colour.
    const GLuint name = m_texture ? m_texture->getName() : 0;
    gl::bindTexture2D(name);
    // The grey combiners read the texture, so a sprite without one keeps its plain colour.
    const bool grey = m_grayscale && name != 0;
    // One corner is enough, because updateColor() gives all four the same colour.
    if (grey) beginGrayscale(name, m_quad.tl.colors);
    // The premultiplied function is already the current one, so GL is touched only for a different
    // function, which is put back after the draw.
    const bool customBlend = !(m_blendFunc == kBlendPremultiplied);
    if (customBlend) glBlendFunc(m_blendFunc.src, m_blendFunc.dst);
    constexpr GLsizei stride = sizeof(V3F_C4B_T2F);
    // GL reads these addresses when the draw call runs, so m_quad must not move or change before
    // then.
    glVertexPointer(3, GL_FLOAT, stride, &m_quad.tl.vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, &m_quad.tl.colors);
    glTexCoordPointer(2, GL_FLOAT, stride, &m_quad.tl.texCoords);
    // The corners are stored tl, bl, tr, br: one triangle strip.
    gl::drawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (customBlend) glBlendFunc(kBlendPremultiplied.src, kBlendPremultiplied.dst);
    if (grey) endGrayscale();
}

}  // namespace engine
