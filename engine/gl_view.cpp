// GL view: frame and design sizes, the centred viewport, and the headless surface.
#include "engine/gl_view.h"

#include <algorithm>

#include "engine/configuration.h"
#include "engine/egl_surface.h"
#include "engine/gl.h"

namespace engine {

GLView* GLView::shared() {
    static GLView view;
    return &view;
}

GLView::GLView() = default;
GLView::~GLView() = default;

bool GLView::initContext(int width, int height) {
    if (!m_surface) m_surface = std::make_unique<EglSurface>();
    if (!m_surface->create(width, height)) return false;
    // Each context, the first and every one after a loss, may bring other extensions and limits.
    Configuration::getInstance()->gatherGPUInfo();
    return true;
}

void GLView::destroyContext() {
    if (m_surface) m_surface->destroy();
}

bool GLView::isContextReady() const { return m_surface && m_surface->isValid(); }

void GLView::swapBuffers() {
    if (m_surface) m_surface->swapBuffers();
}

void GLView::setFrameSize(float width, float height) {
    m_frameSize = Size(width, height);
    if (m_designSizeSet) create(m_designSize.width, m_designSize.height);
}

void GLView::create(float designWidth, float designHeight) {
    if (designWidth == 0 || designHeight == 0) return;
    m_designSize = Size(designWidth, designHeight);
    m_designSizeSet = true;
    m_screenScaleFactor = std::min(m_frameSize.width / designWidth, m_frameSize.height / designHeight);
    const float width = static_cast<float>(static_cast<int>(designWidth * m_screenScaleFactor));
    const float height = static_cast<float>(static_cast<int>(designHeight * m_screenScaleFactor));
    m_viewPort = Rect((m_frameSize.width - width) * 0.5f, (m_frameSize.height - height) * 0.5f, width, height);
}

Size GLView::getSize() const { return m_designSizeSet ? m_designSize : m_frameSize; }

Rect GLView::getViewPort() const { return m_designSizeSet ? m_viewPort : Rect(); }

float GLView::getViewRatio() const {
    return m_frameSize.height != 0 ? m_frameSize.width / m_frameSize.height : 0;
}

// Callers pass sizes already multiplied by the internal content scale factor; dividing it out again
// and scaling by the screen factor maps design points onto the viewport's pixels.
float GLView::pointsToPixels() const { return m_screenScaleFactor / m_contentScaleFactor; }

void GLView::setViewPortInPoints(float x, float y, float w, float h) {
    const float f = pointsToPixels();
    glViewport(static_cast<GLint>(x * f + m_viewPort.origin.x), static_cast<GLint>(y * f + m_viewPort.origin.y),
               static_cast<GLsizei>(w * f), static_cast<GLsizei>(h * f));
}

void GLView::setScissorInPoints(float x, float y, float w, float h) {
    const float f = pointsToPixels();
    glScissor(static_cast<GLint>(x * f + m_viewPort.origin.x), static_cast<GLint>(y * f + m_viewPort.origin.y),
              static_cast<GLsizei>(w * f), static_cast<GLsizei>(h * f));
}

}  // namespace engine
