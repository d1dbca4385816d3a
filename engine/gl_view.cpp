// GL view: frame and design sizes, the centred viewport, and the headless surface.
#include "engine/gl_view.h"

#include <algorithm>
#include <cmath>

#include "engine/configuration.h"
#include "engine/egl_surface.h"
#include "engine/gl.h"

namespace engine {

// Maps design points to frame pixels and owns the EGL surface, which initContext makes on first
// use. setFrameSize and create may come in either order, since a new frame size repeats the
// calculation for a known design size. That calculation scales the design evenly and centres it,
// and the viewport and scissor setters use the resulting scale and origin.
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

void GLView::setX11Window(void* display, unsigned long window, unsigned long visualId) {
    if (!m_surface) m_surface = std::make_unique<EglSurface>();
    m_surface->setX11Window(display, window, visualId);
}

bool GLView::resizePbuffer(int width, int height) { return m_surface && m_surface->resizePbuffer(width, height); }

void GLView::destroyContext() {
    // The surface object itself stays, so a later initContext can create a context in it again.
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
    // A zero side would divide by zero below; the previous design size and viewport stay in force.
    if (designWidth == 0 || designHeight == 0) return;
    m_designSize = Size(designWidth, designHeight);
    m_designSizeSet = true;
    // The smaller ratio keeps the whole design visible. A 960x640 design in a 1280x720 frame gives
    // min(1.333, 1.125) = 1.125, so the viewport is 1080x720 with its origin at (100, 0).
    m_screenScaleFactor = std::min(m_frameSize.width / designWidth, m_frameSize.height / designHeight);
    // Cut to whole pixels, though the centred origin may still end in a half: 5 spare pixels give
    // 2.5.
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
    // The viewport origin is already in pixels, so it is added after scaling. With f = 1.125 and
    // an origin of 100, x = 100 gives 212.5, which the cast cuts to 212.
    glViewport(static_cast<GLint>(x * f + m_viewPort.origin.x), static_cast<GLint>(y * f + m_viewPort.origin.y),
               static_cast<GLsizei>(w * f), static_cast<GLsizei>(h * f));
}

void GLView::setScissorInPoints(float x, float y, float w, float h) {
    const float f = pointsToPixels();
    // Uses the same mapping and rounding as setViewPortInPoints, so equal arguments cover the same
    // pixels.
    glScissor(static_cast<GLint>(x * f + m_viewPort.origin.x), static_cast<GLint>(y * f + m_viewPort.origin.y),
              static_cast<GLsizei>(w * f), static_cast<GLsizei>(h * f));
}

void GLView::drawKeyboardArea() {
    const int height = static_cast<int>(std::lround(std::min(m_keyboardAreaHeight, m_frameSize.height)));
    if (height <= 0 || !isContextReady()) return;
    // A flat panel the colour of a keyboard, cleared in over the frame with the scissor so that no GL state
    // of the scene is touched but the scissor and the clear colour, both put back.
    GLboolean scissor = GL_FALSE;
    GLint box[4] = {};
    GLfloat clearColor[4] = {};
    glGetBooleanv(GL_SCISSOR_TEST, &scissor);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, static_cast<GLsizei>(m_frameSize.width), height);
    glClearColor(kKeyboardAreaGrey / 255.0f, kKeyboardAreaGrey / 255.0f, kKeyboardAreaGrey / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissor) glDisable(GL_SCISSOR_TEST);
}

}  // namespace engine
