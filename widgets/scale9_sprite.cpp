/*
 * Draws a nine-part image at any content size, and builds a percentage bar and its animations on
 * top of it. initWithFile cuts the texture with sliceTexture and puts the part sprites into one
 * batch; onContentSizeChanged later places them, either by scaling single edge and centre sprites
 * or by refilling the batch with tiles. Gauge owns no drawing of its own: setPercentage turns the
 * percentage into a width and sets it as the content size of its Scale9Sprite, which triggers that
 * layout. The two actions call setPercentage as they progress.
 */
#include "widgets/scale9_sprite.h"

#include <algorithm>

#include "engine/ref.h"
#include "engine/sprite.h"
#include "engine/sprite_batch_node.h"
#include "engine/texture.h"

namespace widgets {

using engine::Point;
using engine::Rect;
using engine::Size;

namespace {
constexpr int kCentreZ = 0;
constexpr int kEdgeZ = 1;
constexpr int kCornerZ = 2;
// Room for the nine parts of stretch mode; repeat mode grows the atlas as it needs.
constexpr size_t kBatchCapacity = 9;
}  // namespace

// --- Scale9Sprite ---

Scale9Sprite* Scale9Sprite::spriteWithFile(const std::string& file, float x, float y, float w, float h,
                                           bool stretch) {
    auto* sprite = new Scale9Sprite();
    if (!sprite->initWithFile(file, x, y, w, h, stretch)) {
        // The reference from new is still held here, so a failed init has to give it back; on
        // success autorelease takes it over.
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

bool Scale9Sprite::initWithFile(const std::string& file, float x, float y, float w, float h, bool stretch) {
    if (m_batch) {
        removeChild(m_batch, true);
        m_batch = nullptr;
    }
    // These point at children of the batch just removed, so they are cleared with it. If the load
    // below fails, the sprite is left without a batch and the layout returns at once.
    m_centre = m_top = m_bottom = m_left = m_right = nullptr;
    m_topLeft = m_topRight = m_bottomLeft = m_bottomRight = nullptr;
    m_stretch = stretch;
    engine::SpriteBatchNode* batch = engine::SpriteBatchNode::create(file, kBatchCapacity);
    if (!batch) return false;
    const Size& textureSize = batch->getTexture()->getContentSize();
    m_slice = sliceTexture(textureSize.width, textureSize.height, x, y, w, h);
    // Must be set before the first addPart, which takes both the texture and the parent from
    // m_batch.
    m_batch = batch;

    // In repeat mode the edge and centre pointers stay null; their tiles are made in
    // onContentSizeChanged, where the size is known.
    if (m_stretch) {
        m_centre = addPart(m_slice.centre, Point(0.5f, 0.5f), kCentreZ);
        m_top = addPart(m_slice.top, Point(0.5f, 1), kEdgeZ);
        m_bottom = addPart(m_slice.bottom, Point(0.5f, 0), kEdgeZ);
        m_left = addPart(m_slice.left, Point(0, 0.5f), kEdgeZ);
        m_right = addPart(m_slice.right, Point(1, 0.5f), kEdgeZ);
    }
    // Each corner is anchored at its own outer corner, so the layout can place it exactly on a
    // corner of the content box and cut its texture without moving the border.
    m_topLeft = addPart(m_slice.topLeft, Point(0, 1), kCornerZ);
    m_topRight = addPart(m_slice.topRight, Point(1, 1), kCornerZ);
    m_bottomLeft = addPart(m_slice.bottomLeft, Point(0, 0), kCornerZ);
    m_bottomRight = addPart(m_slice.bottomRight, Point(1, 0), kCornerZ);
    addChild(m_batch);
    applyGuidingColor();
    // The sprites are new, so an opacity set before this load has to be passed on to them.
    setOpacity(m_opacity);
    return true;
}

// Returns null if the sprite cannot be made; the callers either check the result or store it for
// the layout to check. The batch keeps the sprite alive as its child.
engine::Sprite* Scale9Sprite::addPart(const Rect& rect, const Point& anchor, int zOrder) {
    engine::Sprite* sprite = engine::Sprite::createWithTexture(m_batch->getTexture(), rect);
    if (!sprite) return nullptr;
    sprite->setAnchorPoint(anchor);
    m_batch->addChild(sprite, zOrder, 0);
    return sprite;
}

// Reports white whatever the guiding colours are. The value is static because a reference to it is
// returned.
const engine::Color3B& Scale9Sprite::getColor() const {
    static const engine::Color3B kWhite{255, 255, 255};
    return kWhite;
}

void Scale9Sprite::setOpacity(uint8_t opacity) {
    // Stored even without a batch, so that initWithFile and each finished layout can apply it to
    // sprites created later.
    m_opacity = opacity;
    if (!m_batch) return;
    for (engine::Node* child : m_batch->getChildren()) {
        if (auto* sprite = dynamic_cast<engine::Sprite*>(child)) sprite->setOpacity(opacity);
    }
}

void Scale9Sprite::setGuidingColor(bool guiding) {
    if (guiding == m_guiding) return;
    m_guiding = guiding;
    applyGuidingColor();
}

// Tints the corners red, green, blue and magenta while guiding is on and resets them to white when
// it is off. Edges and centre are not touched.
void Scale9Sprite::applyGuidingColor() {
    const engine::Color3B white{255, 255, 255};
    const struct {
        engine::Sprite* sprite;
        engine::Color3B colour;
    } corners[] = {{m_topLeft, {255, 0, 0}},
                   {m_topRight, {0, 255, 0}},
                   {m_bottomLeft, {0, 0, 255}},
                   {m_bottomRight, {255, 0, 255}}};
    for (const auto& corner : corners) {
        if (corner.sprite) corner.sprite->setColor(m_guiding ? corner.colour : white);
    }
}

// One missing part stops the whole layout, because the code below uses the parts without further
// checks. Edges and centre are required only in stretch mode.
void Scale9Sprite::onContentSizeChanged() {
    if (!m_batch || !m_topLeft || !m_topRight || !m_bottomLeft || !m_bottomRight) return;
    if (m_stretch && (!m_centre || !m_top || !m_bottom || !m_left || !m_right)) return;
    const float cw = getContentSize().width;
    const float ch = getContentSize().height;
    const NineSlice& s = m_slice;
    const float tw = s.tw, th = s.th;
    const CapSizes caps = capSizes(s, cw, ch);

    if (!m_stretch) {
        // Tiles are rebuilt at every size: clear the batch and put the corners back.
        engine::Sprite* corners[] = {m_topLeft, m_topRight, m_bottomLeft, m_bottomRight};
        // Clearing the batch drops its references to the corners. The extra reference keeps them
        // alive until addChild has taken them again.
        for (engine::Sprite* corner : corners) corner->retain();
        m_batch->removeAllChildrenWithCleanup(true);
        for (engine::Sprite* corner : corners) {
            m_batch->addChild(corner, kCornerZ, 0);
            corner->release();
        }
        for (const SliceTile& tile : repeatTiles(s, cw, ch)) {
            engine::Sprite* sprite = addPart(tile.texture, tile.anchor, tile.zOrder);
            if (sprite) sprite->setPosition(tile.position);
        }
    }

    m_topLeft->setPosition(Point(0, ch));
    m_topRight->setPosition(Point(cw, ch));
    m_bottomLeft->setPosition(Point(0, 0));
    m_bottomRight->setPosition(Point(cw, 0));
    // The visible piece is cut to the cap size and keeps the outer side of the texture: with tw 30
    // and a right cap shrunk from 10 to 5, the right corners start at 25.
    m_topLeft->setTextureRect(Rect(0, 0, caps.left, caps.top));
    m_topRight->setTextureRect(Rect(tw - caps.right, 0, caps.right, caps.top));
    m_bottomLeft->setTextureRect(Rect(0, th - caps.bottom, caps.left, caps.bottom));
    m_bottomRight->setTextureRect(Rect(tw - caps.right, th - caps.bottom, caps.right, caps.bottom));

    if (m_stretch) {
        const float X = s.centre.origin.x, Y = s.centre.origin.y;
        const float W = s.centre.size.width, H = s.centre.size.height;
        // Room left between the caps. With tw 30, W 10 and X 10, a width of 100 leaves 80, so sx
        // is 8 and cx is 50.
        const float innerW = cw - (tw - W);
        const float innerH = ch - (th - H);
        // A box too small for its caps gives a negative room; scale 0 then hides the stretched
        // parts instead of mirroring them.
        const float sx = innerW > 0 && W > 0 ? innerW / W : 0;
        const float sy = innerH > 0 && H > 0 ? innerH / H : 0;
        const float cx = X + innerW * 0.5f;
        // Node y counts up from the bottom, so the offset is the height of the bottom cap, not Y.
        const float cy = (th - Y - H) + innerH * 0.5f;
        m_top->setPosition(Point(cx, ch));
        m_top->setTextureRect(Rect(s.top.origin.x, s.top.origin.y, s.top.size.width, caps.top));
        // Scaled along its length only, so the border keeps its thickness; the left and right
        // edges do the same with sy.
        m_top->setScaleX(sx);
        m_left->setPosition(Point(0, cy));
        m_left->setTextureRect(Rect(s.left.origin.x, s.left.origin.y, caps.left, s.left.size.height));
        m_left->setScaleY(sy);
        m_centre->setPosition(Point(cx, cy));
        m_centre->setScaleX(sx);
        m_centre->setScaleY(sy);
        m_right->setPosition(Point(cw, cy));
        m_right->setTextureRect(Rect(tw - caps.right, s.right.origin.y, caps.right, s.right.size.height));
        m_right->setScaleY(sy);
        m_bottom->setPosition(Point(cx, 0));
        m_bottom->setTextureRect(Rect(s.bottom.origin.x, th - caps.bottom, s.bottom.size.width, caps.bottom));
        m_bottom->setScaleX(sx);
    }
    // Tiles made in this pass do not have the stored opacity yet.
    setOpacity(m_opacity);
}

// --- Gauge ---

Gauge* Gauge::create() { return engine::createAutoreleased<Gauge>(); }

Gauge* Gauge::gaugeWithFile(const std::string& file, float x, float y, float w, float h, bool stretch) {
    auto* gauge = new Gauge();
    if (!gauge->initWithFile(file, x, y, w, h, stretch)) {
        gauge->release();
        return nullptr;
    }
    gauge->autorelease();
    return gauge;
}

bool Gauge::initWithFile(const std::string& file, float x, float y, float w, float h, bool stretch) {
    // The old bar goes before the new one is loaded, so a failed load leaves the gauge without a
    // bar. The percentage stays stored.
    if (m_bar) {
        removeChild(m_bar, true);
        m_bar = nullptr;
    }
    Scale9Sprite* bar = Scale9Sprite::spriteWithFile(file, x, y, w, h, stretch);
    if (!bar) return false;
    m_bar = bar;
    addChild(m_bar);
    return true;
}

void Gauge::setPercentage(float percentage) {
    m_percentage = percentage;
    if (!m_bar) return;
    const Size& size = getContentSize();
    float width = 0;
    if (!(percentage == 0 && m_ignoreBaseWhenZero)) {
        // The base is the width at 0 percent and the rest grows from there: base 20 in a width of
        // 120 gives 70 at 50 percent. The result is clamped to the gauge, so values outside 0 to
        // 100 cannot overshoot it.
        width = m_basePixel + (size.width - m_basePixel) * percentage / 100;
        width = std::max(0.0f, std::min(width, size.width));
    }
    m_bar->setContentSize(Size(width, size.height));
}

void Gauge::setBasePixel(float base) {
    m_basePixel = base;
    // Runs the stored percentage through the width calculation again, so the change shows at once.
    setPercentage(m_percentage);
}

void Gauge::setIgnoreBaseWhenZero(bool ignore) {
    m_ignoreBaseWhenZero = ignore;
    setPercentage(m_percentage);
}

void Gauge::onContentSizeChanged() {
    // Without a relative size the bar keeps its width here until setPercentage runs again.
    if (getIsRelativeSize()) setPercentage(m_percentage);
}

// --- gauge actions ---

ActionGaugeTo* ActionGaugeTo::actionWithDuration(float duration, float percentage) {
    return engine::createAutoreleased<ActionGaugeTo>(duration, percentage);
}

bool ActionGaugeTo::init(float duration, float percentage) {
    m_to = percentage;
    return initWithDuration(duration);
}

void ActionGaugeTo::startWithTarget(engine::Node* target) {
    ActionInterval::startWithTarget(target);
    auto* gauge = dynamic_cast<Gauge*>(target);
    m_from = 0;
    // The start value is read when the action starts, not when it is created. A gauge at exactly
    // 100 starts from 0, so going to 30 fills up from empty instead of falling.
    if (gauge && gauge->getPercentage() != 100) m_from = gauge->getPercentage();
}

void ActionGaugeTo::update(float t) {
    if (auto* gauge = dynamic_cast<Gauge*>(m_target)) gauge->setPercentage(m_from + (m_to - m_from) * t);
}

// m_from is left out because startWithTarget sets it anew for the copy.
ActionGaugeTo* ActionGaugeTo::clone() const { return actionWithDuration(m_duration, m_to); }

ActionGaugeFromTo* ActionGaugeFromTo::actionWithDuration(float duration, float from, float to) {
    return engine::createAutoreleased<ActionGaugeFromTo>(duration, from, to);
}

bool ActionGaugeFromTo::init(float duration, float from, float to) {
    m_from = from;
    m_to = to;
    return initWithDuration(duration);
}

void ActionGaugeFromTo::update(float t) {
    // Both ends are fixed in advance, so the gauge's current value plays no part: from 20 to 80, t
    // 0.5 sets 50.
    if (auto* gauge = dynamic_cast<Gauge*>(m_target)) gauge->setPercentage(m_from + (m_to - m_from) * t);
}

ActionGaugeFromTo* ActionGaugeFromTo::clone() const { return actionWithDuration(m_duration, m_from, m_to); }

ActionGaugeFromTo* ActionGaugeFromTo::reverse() const { return actionWithDuration(m_duration, m_to, m_from); }

}  // namespace widgets
