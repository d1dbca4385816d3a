// Layer and colour layer.
#include "engine/layer.h"

#include <algorithm>

#include "engine/director.h"
#include "engine/gl.h"

namespace engine {

Layer* Layer::create() { return createAutoreleased<Layer>(); }

bool Layer::init() {
    setIgnoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(Director::getInstance()->getWinSize());
    return true;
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
    const bool blend = m_opacity != 255 || !(m_blendFunc == kBlendStraightAlpha);
    if (blend) glBlendFunc(m_blendFunc.src, m_blendFunc.dst);
    gl::drawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (blend) glBlendFunc(kBlendPremultiplied.src, kBlendPremultiplied.dst);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_TEXTURE_2D);
}

}  // namespace engine
