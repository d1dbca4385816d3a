// Layer with its touch handling, and colour layer.
#include "engine/layer.h"

#include <algorithm>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/script_engine.h"
#include "engine/touch_dispatcher.h"

namespace engine {

// Keeps a layer registered for touches only while touches are enabled and the layer is running,
// and passes them on to a script handler known by number. A non-null m_touchDispatcher means the
// layer is registered there and holds a reference to it; a handler number of 0 means none. The
// colour layer adds a plain quad, drawn from vertex and colour arrays that its setters refresh.
Layer* Layer::create() { return createAutoreleased<Layer>(); }

bool Layer::init() {
    setIgnoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(Director::getInstance()->getWinSize());
    return true;
}

// Both steps remove pointers to this layer held elsewhere: the forwarder in the dispatcher and the
// observer that captures this.
Layer::~Layer() {
    stopListening();
    dropScriptTouchHandler(true);
}

void Layer::onEnter() {
    Node::onEnter();
    updateTouchRegistration();
}

// The enabled flag is left alone, so entering again restores the registration.
void Layer::onExit() {
    stopListening();
    Node::onExit();
}

void Layer::setTouchEnabled(bool enabled) {
    m_touchEnabled = enabled;
    updateTouchRegistration();
}

void Layer::setTouchPriority(int priority) {
    m_touchPriority = priority;
    // Without a registration the stored priority waits for the next one.
    if (m_touchDispatcher) m_touchDispatcher->setPriority(priority, &m_touchForwarder);
}

void Layer::updateTouchRegistration() {
    if (!m_touchEnabled || !isRunning()) {
        stopListening();
        return;
    }
    if (m_touchDispatcher) return;
    TouchDispatcher* dispatcher = Director::getInstance()->getTouchDispatcher();
    if (!dispatcher) return;
    dispatcher->addTargetedDelegate(&m_touchForwarder, m_touchPriority, m_swallowsTouches);
    // Holding the dispatcher makes sure stopListening removes the forwarder from the same object
    // it was added to.
    assignRetained(m_touchDispatcher, dispatcher);
}

void Layer::stopListening() {
    // Removal comes before the release, which may drop the last reference. Calling this twice is
    // harmless.
    if (m_touchDispatcher) m_touchDispatcher->removeDelegate(&m_touchForwarder);
    releaseAndClear(m_touchDispatcher);
}

// The handler may remove and destroy this layer: nothing here touches the layer after the call.
bool Layer::touchBegan(Touch* touch) {
    if (m_scriptTouchHandler == 0) return false;
    // The script's result is not used: having a handler is enough to claim the touch.
    callScriptTouchHandler(kTouchBegan, touch);
    return true;
}

void Layer::touchMoved(Touch* touch) { callScriptTouchHandler(kTouchMoved, touch); }
void Layer::touchEnded(Touch* touch) { callScriptTouchHandler(kTouchEnded, touch); }
void Layer::touchCancelled(Touch* touch) { callScriptTouchHandler(kTouchCancelled, touch); }

void Layer::callScriptTouchHandler(int eventType, Touch* touch) {
    if (m_scriptTouchHandler == 0) return;
    if (ScriptEngine* engine = ScriptEngineManager::shared().currentEngine()) {
        engine->executeTouchEvent(m_scriptTouchHandler, eventType, touch);
    }
}

// Drops the previous handler and its observer first. Passing 0 therefore only unregisters, and
// leaves touches enabled.
void Layer::registerScriptTouchHandler(int handler) {
    dropScriptTouchHandler(true);
    if (handler == 0) return;
    m_scriptTouchHandler = handler;
    // Runs with the next engine already current: the old engine's state frees the handler itself.
    m_engineReplacedObserver =
        ScriptEngineManager::shared().addReplacedObserver([this] { dropScriptTouchHandler(false); });
    setTouchEnabled(true);
}

void Layer::unregisterScriptTouchHandler() { dropScriptTouchHandler(true); }

// Pass false when the number belongs to an engine that has been replaced, since the current engine
// could use the same number for another handler.
void Layer::dropScriptTouchHandler(bool release) {
    if (m_engineReplacedObserver != 0) ScriptEngineManager::shared().removeReplacedObserver(m_engineReplacedObserver);
    m_engineReplacedObserver = 0;
    const int handler = m_scriptTouchHandler;
    // Cleared before the engine is called, so a nested call finds nothing to release twice.
    m_scriptTouchHandler = 0;
    if (!release || handler == 0) return;
    if (ScriptEngine* engine = ScriptEngineManager::shared().currentEngine()) engine->removeLuaHandler(handler);
}

ColorLayer* ColorLayer::create(const Color4B& color) {
    const Size win = Director::getInstance()->getWinSize();
    return create(color, win.width, win.height);
}

ColorLayer* ColorLayer::create(const Color4B& color, float width, float height) {
    return createAutoreleased<ColorLayer>(color, width, height);
}

bool ColorLayer::init(const Color4B& color, float width, float height) {
    Layer::init();
    m_color = Color3B(color.r, color.g, color.b);
    m_opacity = color.a;
    // Layer::init has set the window size, so the requested size must come after it; this also
    // refills the vertices.
    setContentSize(Size(width, height));
    updateColors();
    return true;
}

void ColorLayer::setContentSize(const Size& size) {
    Layer::setContentSize(size);
    updateVertices();
}

void ColorLayer::updateVertices() {
    const Size& s = getContentSize();
    // Strip order is bottom left, bottom right, top left, top right. Going round the edge instead
    // would leave part of the rectangle uncovered.
    const GLfloat v[8] = {0, 0, s.width, 0, 0, s.height, s.width, s.height};
    std::copy(v, v + 8, m_vertices);
}

void ColorLayer::setColor(const Color3B& color) {
    m_color = color;
    updateColors();
}

void ColorLayer::setOpacity(uint8_t opacity) {
    m_opacity = opacity;
    updateColors();
}

void ColorLayer::updateColors() {
    for (Color4B& c : m_colors) c = Color4B(m_color.r, m_color.g, m_color.b, m_opacity);
}

void ColorLayer::draw() {
    // Untextured: switch texturing and the texture-coordinate array off for this draw only.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
    glVertexPointer(2, GL_FLOAT, 0, m_vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, m_colors);
    // At full opacity straight and premultiplied blending give the same result, so the blend
    // function can stay as it is.
    const bool blend = m_opacity != 255 || !(m_blendFunc == kBlendStraightAlpha);
    if (blend) glBlendFunc(m_blendFunc.src, m_blendFunc.dst);
    gl::drawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Puts back the premultiplied function that draws without their own setting depend on.
    if (blend) glBlendFunc(kBlendPremultiplied.src, kBlendPremultiplied.dst);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_TEXTURE_2D);
}

}  // namespace engine
