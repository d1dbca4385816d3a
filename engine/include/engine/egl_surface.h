// A headless EGL context: an OpenGL ES 1.1 context on a pbuffer, with no display or window.
#pragma once

#include <EGL/egl.h>

namespace engine {

class EglSurface {
public:
    EglSurface() = default;
    ~EglSurface();
    EglSurface(const EglSurface&) = delete;
    EglSurface& operator=(const EglSurface&) = delete;

    // RGBA8 pbuffer with depth 16 and stencil 8, made current on the calling thread.
    bool create(int width, int height);
    void destroy();
    bool isValid() const { return m_context != EGL_NO_CONTEXT; }
    bool makeCurrent();
    void swapBuffers();
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
    int m_width = 0, m_height = 0;
};

}  // namespace engine
