// Clip and scroll layers.
#include "widgets/scroll_layers.h"

#include <cmath>

#include "engine/clip_stack.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/script_engine.h"
#include "engine/touch.h"

namespace widgets {

namespace {

engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

// Borders count as inside on all four sides: with x 0 and width 100, both 0 and 100 are hits.
bool inside(const engine::Point& p, float x, float y, float width, float height) {
    return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height;
}

}  // namespace

// --- ClipLayer ---

ClipLayer* ClipLayer::node() { return engine::createAutoreleased<ClipLayer>(); }

void ClipLayer::visit() {
    if (!isVisible()) return;
    // The clip stack turns the rectangle into pixels of the bound target itself (display modes, render
    // targets) and intersects it with any enclosing clip.
    const engine::Size& size = getContentSize();
    // This must stay a named local: the clip has to last until TouchNode::visit below has drawn
    // the children.
    engine::ScopedClip clip(*this, engine::Rect(m_origin.x, m_origin.y, size.width, size.height));
    // Nothing of the subtree could show, so its drawing is skipped altogether.
    if (clip.isEmpty()) return;
    TouchNode::visit();
}

bool ClipLayer::isTouchInMyRect(engine::Touch* touch) {
    if (!touch) return false;
    const engine::Point gl = engine::Director::getInstance()->convertToGL(touch->getLocationInView());
    const engine::Point local = convertToNodeSpace(gl);
    const engine::Point& corner = getAnchorPointInPoints();
    const engine::Size& size = getContentSize();
    return inside(local, corner.x, corner.y, size.width, size.height);
}

// --- ScrollLayer ---

ScrollLayer* ScrollLayer::nodeWithScroll(bool vertical) {
    ScrollLayer* layer = new ScrollLayer();
    if (!layer->initWithScroll(vertical)) {
        layer->release();
        return nullptr;
    }
    layer->autorelease();
    return layer;
}

bool ScrollLayer::initWithScroll(bool vertical) {
    if (!TouchNode::init()) return false;
    TouchNode* contents = TouchNode::touchNode();
    if (!contents) return false;
    contents->setRelContentSize(engine::RelSize(engine::Size(0, 0), engine::Size(1, 1)));
    addChild(contents);
    m_contents = contents;
    m_vertical = vertical;
    return true;
}

// Covers a layer destroyed without a preceding onExit. After an onExit the handler is already 0
// and this does nothing.
ScrollLayer::~ScrollLayer() { unregisterScrollHandler(); }

void ScrollLayer::onExit() {
    // The base class leaves first, while the handler is still registered. A layer that is entered
    // again needs a new registerScrollHandler call to report events.
    ClipLayer::onExit();
    unregisterScrollHandler();
}

void ScrollLayer::registerScrollHandler(int handler) {
    // The layer holds one handler at a time, and 0 stands for none, so the previous one is given
    // back first.
    unregisterScrollHandler();
    m_handler = handler;
}

void ScrollLayer::unregisterScrollHandler() {
    const int handler = m_handler;
    // Cleared before the script engine is called, so that a nested or later call finds 0 and
    // cannot remove the same handler twice.
    m_handler = 0;
    if (handler != 0)
        if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(handler);
}

void ScrollLayer::send(int event) {
    if (m_handler == 0) return;
    if (engine::ScriptEngine* engine = currentEngine()) engine->executeFunctionWithIntegerData(m_handler, event);
}

// The event goes out as a float next to its value, so a script gets scroll events as two floats
// but touch events as a single integer.
void ScrollLayer::send(int event, float value) {
    if (m_handler == 0) return;
    if (engine::ScriptEngine* engine = currentEngine())
        engine->executeFunctionWithTwoFloat(m_handler, static_cast<float>(event), value);
}

void ScrollLayer::setIsScrolling(bool scrolling) {
    // The script is told before the flag changes, so during the callback m_scrolling still has its
    // old value.
    send(scrolling ? kScrollBegan : kScrollEnded, 0);
    m_scrolling = scrolling;
}

void ScrollLayer::setScrollRect(float x, float y, float width, float height) {
    // From now on the touch test uses this rectangle, in the layer's own coordinates, in place of
    // the content size.
    m_hasScrollRect = true;
    m_scrollRect = engine::Rect(x, y, width, height);
}

bool ScrollLayer::isTouchInMyRect(engine::Touch* touch) {
    if (!touch) return false;
    // The hit test goes through convertToGL, while viewToNode keeps y pointing down. Points from
    // the two paths must not be compared with each other.
    const engine::Point gl = engine::Director::getInstance()->convertToGL(touch->getLocationInView());
    const engine::Point local = convertToNodeSpace(gl);
    if (m_hasScrollRect)
        return inside(local, m_scrollRect.origin.x, m_scrollRect.origin.y, m_scrollRect.size.width,
                      m_scrollRect.size.height);
    const engine::Size& size = getContentSize();
    return inside(local, 0, 0, size.width, size.height);
}

engine::Point ScrollLayer::viewToNode(const engine::Point& view) const {
    // View pixels become points (the viewport's origin and the screen scale taken out) but keep their
    // downward y, so a finger moving up still gives negative deltas; thresholds and deltas are then in
    // the same units as the layer's rectangle and the contents a script moves, under every display mode.
    engine::Point points = view;
    // Without a GL view the point is converted as it came.
    if (const engine::GLView* glView = engine::Director::getInstance()->getOpenGLView()) {
        const engine::Rect viewPort = glView->getViewPort();
        const float scale = glView->getScreenScaleFactor();
        // With a viewport origin of 40 and a scale of 2, view x 240 becomes 100. A scale of 0 or
        // less would make the division useless, so the point then stays in pixels.
        if (scale > 0)
            points = engine::Point((view.x - viewPort.origin.x) / scale, (view.y - viewPort.origin.y) / scale);
    }
    return convertToNodeSpace(points);
}

bool ScrollLayer::touchBegan(engine::Touch* touch) {
    if (!touch || !isTouchInMyRect(touch)) return false;
    // A handler may remove the layer; keep it for the rest of the call.
    retain();
    // Stored before the script hears of the touch; touchMoved measures the drag distance from
    // here.
    m_beginPoint = viewToNode(touch->getLocationInView());
    send(kTouchBegan);
    // The handler is looked up again because the callback just sent may have unregistered it. With
    // inertia on, scrolling starts at once and the children never see the touch; otherwise they
    // get it until the drag passes the threshold.
    if (m_handler != 0 && m_updateByInertia)
        setIsScrolling(true);
    else
        TouchNode::touchBegan(touch);
    release();
    return true;
}

bool ScrollLayer::touchMoved(engine::Touch* touch) {
    if (!touch) return false;
    retain();
    const engine::Point p = viewToNode(touch->getLocationInView());
    if (!m_scrolling) {
        // Distance from the first touch along the scroll axis only. With a threshold of 10, a
        // vertical drag from y 200 to 190 starts scrolling, while sideways movement has no effect.
        const float d = m_vertical ? m_beginPoint.y - p.y : m_beginPoint.x - p.x;
        if (std::fabs(d) >= static_cast<float>(m_threshold)) {
            // The children got the touch in touchBegan, so they must lose it before scrolling
            // starts; otherwise a drag could end as a press on one of them.
            TouchNode::touchCancelled(touch);
            setIsScrolling(true);
        }
    } else {
        // Sends the step since the previous touch position, not the total: 188 to 180 gives -8.
        // The move that crossed the threshold sent no step of its own.
        const engine::Point q = viewToNode(touch->getPreviousLocationInView());
        send(kScrollMoved, m_vertical ? p.y - q.y : p.x - q.x);
    }
    release();
    return true;
}

bool ScrollLayer::touchEnded(engine::Touch* touch) {
    retain();
    // Sent whether or not the layer was scrolling, and ahead of the scroll end event.
    send(kTouchEnded);
    if (m_scrolling)
        setIsScrolling(false);
    else
        TouchNode::touchEnded(touch);
    release();
    return true;
}

bool ScrollLayer::touchCancelled(engine::Touch* touch) {
    retain();
    // Scripts get no kTouchEnded for a cancelled touch, but a running scroll is still closed with
    // kScrollEnded.
    if (m_scrolling)
        setIsScrolling(false);
    else
        TouchNode::touchCancelled(touch);
    release();
    return true;
}

}  // namespace widgets
