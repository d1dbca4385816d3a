// An EGL context: OpenGL ES 1.1 on a headless pbuffer, or on an X11 window (the desktop runner's window).
#pragma once

#include <EGL/egl.h>

namespace engine {

class EglSurface {
public:
    EglSurface() = default;
    ~EglSurface();
    EglSurface(const EglSurface&) = delete;
    EglSurface& operator=(const EglSurface&) = delete;

    // RGBA8 pbuffer (or window surface) with depth 16 and stencil 8, made current on the calling thread.
    bool create(int width, int height);
    // Later creates draw into this X11 window (an X Display*, its Window and the window's visual id) instead
    // of a pbuffer; the window's size is the surface's. A null display goes back to pbuffers, dropping the
    // context on the window and ending its EGL display.
    void setX11Window(void* display, unsigned long window, unsigned long visualId);
    void destroy();
    // A pbuffer of the new size on the same context (GL objects stay); false for a window surface, whose size
    // is its window's, or when EGL fails (the old pbuffer then stays).
    bool resizePbuffer(int width, int height);
    bool isValid() const { return m_context != EGL_NO_CONTEXT; }
    bool makeCurrent();
    void swapBuffers();
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    EGLConfig windowConfig(const EGLint* attributes) const;

    void* m_x11Display = nullptr;
    unsigned long m_x11Window = 0;
    unsigned long m_x11VisualId = 0;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
    EGLConfig m_config = nullptr;
    int m_width = 0, m_height = 0;
};

}  // namespace engine
