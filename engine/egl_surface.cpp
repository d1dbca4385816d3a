// EGL set-up: headless on Mesa's surfaceless platform when available (else the default display), or on an X11
// window through EGL's X11 platform.
#include "engine/egl_surface.h"

#include <EGL/eglext.h>

#include "engine/gl.h"
#include "engine/log.h"

namespace engine {

namespace {
EGLDisplay openDisplay(void* x11Display) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (x11Display) {
        if (!getPlatformDisplay) return EGL_NO_DISPLAY;
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_X11_KHR, x11Display, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
        return EGL_NO_DISPLAY;
    }
    if (getPlatformDisplay) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
    return EGL_NO_DISPLAY;
}
}  // namespace

EglSurface::~EglSurface() { destroy(); }

bool EglSurface::create(int width, int height) {
    destroy();
    if (width <= 0 || height <= 0) return false;
    m_display = openDisplay(m_x11Display);
    if (m_display == EGL_NO_DISPLAY) {
        log("EGL: no display (error 0x%x)", eglGetError());
        return false;
    }
    const bool onWindow = m_x11Display != nullptr;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, onWindow ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_DEPTH_SIZE, 16, EGL_STENCIL_SIZE, 8, EGL_NONE};
    EGLConfig config = onWindow ? windowConfig(configAttributes) : nullptr;
    EGLint count = 0;
    if (!config && (!eglChooseConfig(m_display, configAttributes, &config, 1, &count) || count < 1)) {
        log("EGL: no RGBA8 %s config for OpenGL ES 1 (error 0x%x)", onWindow ? "window" : "pbuffer", eglGetError());
        destroy();
        return false;
    }
    m_config = config;
    if (onWindow) {
        auto createWindowSurface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
            eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
        unsigned long window = m_x11Window;
        if (createWindowSurface) m_surface = createWindowSurface(m_display, config, &window, nullptr);
    } else {
        const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        m_surface = eglCreatePbufferSurface(m_display, config, surfaceAttributes);
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, contextAttributes);
    if (m_surface == EGL_NO_SURFACE || m_context == EGL_NO_CONTEXT || !makeCurrent()) {
        log("EGL: cannot create a %dx%d OpenGL ES 1 context (error 0x%x)", width, height, eglGetError());
        destroy();
        return false;
    }
    // Frames are paced by the runner, not by the display.
    if (onWindow) eglSwapInterval(m_display, 0);
    m_width = width;
    m_height = height;
    gl::advanceContextGeneration();
    gl::invalidateState();
    if (!gl::loadExtensions()) log("EGL: framebuffer-object entry points missing");
    return true;
}

void EglSurface::destroy() {
    if (m_display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context != EGL_NO_CONTEXT) eglDestroyContext(m_display, m_context);
    if (m_surface != EGL_NO_SURFACE) eglDestroySurface(m_display, m_surface);
    // The display stays initialised: EGL displays are process-wide and other surfaces may share it.
    m_context = EGL_NO_CONTEXT;
    m_surface = EGL_NO_SURFACE;
    m_display = EGL_NO_DISPLAY;
    m_config = nullptr;
    m_width = m_height = 0;
    gl::advanceContextGeneration();
    gl::invalidateState();
}

void EglSurface::setX11Window(void* display, unsigned long window, unsigned long visualId) {
    if (m_x11Display && m_x11Display != display) {
        // The EGL display of a window's X connection ends here, before the connection closes.
        const EGLDisplay windowDisplay = m_display;
        destroy();
        if (windowDisplay != EGL_NO_DISPLAY) eglTerminate(windowDisplay);
    }
    m_x11Display = display;
    m_x11Window = window;
    m_x11VisualId = visualId;
}

// The first configuration of the window's visual: a window takes only configurations of its own visual.
EGLConfig EglSurface::windowConfig(const EGLint* attributes) const {
    EGLConfig configs[64];
    EGLint count = 0;
    if (!eglChooseConfig(m_display, attributes, configs, 64, &count)) return nullptr;
    for (EGLint i = 0; i < count; ++i) {
        EGLint visual = 0;
        if (eglGetConfigAttrib(m_display, configs[i], EGL_NATIVE_VISUAL_ID, &visual) &&
            static_cast<unsigned long>(visual) == m_x11VisualId) {
            return configs[i];
        }
    }
    return nullptr;
}

bool EglSurface::resizePbuffer(int width, int height) {
    if (!isValid() || m_x11Display || width <= 0 || height <= 0) return false;
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(m_display, m_config, attributes);
    if (surface == EGL_NO_SURFACE || !eglMakeCurrent(m_display, surface, surface, m_context)) {
        log("EGL: cannot resize the pbuffer to %dx%d (error 0x%x)", width, height, eglGetError());
        if (surface != EGL_NO_SURFACE) eglDestroySurface(m_display, surface);
        makeCurrent();
        return false;
    }
    eglDestroySurface(m_display, m_surface);
    m_surface = surface;
    m_width = width;
    m_height = height;
    return true;
}

bool EglSurface::makeCurrent() {
    return eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
}

void EglSurface::swapBuffers() {
    if (isValid()) eglSwapBuffers(m_display, m_surface);
}

}  // namespace engine
