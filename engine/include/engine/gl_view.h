// The GL view: the physical frame, the design size with its centred viewport, and the EGL surface it draws to.
#pragma once

#include <memory>
#include <string>

#include "engine/geometry.h"

namespace engine {

class EglSurface;

class GLView {
public:
    static GLView* shared();

    // Creates the headless EGL context and pbuffer of the frame size and gathers the Configuration from it;
    // false when EGL fails.
    bool initContext(int width, int height);
    // Contexts made after this draw into the X11 window (see EglSurface::setX11Window) instead of a pbuffer.
    void setX11Window(void* display, unsigned long window, unsigned long visualId);
    // A headless surface of the new size on the same context (see EglSurface::resizePbuffer).
    bool resizePbuffer(int width, int height);
    // Drops the context (as when the device loses its GL surface); every GL object is gone.
    void destroyContext();
    bool isContextReady() const;
    void swapBuffers();

    void setFrameSize(float width, float height);
    const Size& getFrameSize() const { return m_frameSize; }
    // Sets the design size and computes the scale and the centred viewport; ignored when either is 0.
    void create(float designWidth, float designHeight);
    // The design size once set, else the frame size.
    Size getSize() const;
    bool isDesignSizeSet() const { return m_designSizeSet; }
    float getScreenScaleFactor() const { return m_screenScaleFactor; }
    // Viewport in frame pixels; (0, 0, 0, 0) before a design size is set.
    Rect getViewPort() const;
    float getViewRatio() const;

    // The GL view can take a content scale factor (as on devices that render at a higher density); the
    // platform says when it cannot.
    bool canSetContentScaleFactor() const { return m_canSetContentScaleFactor; }
    void setCanSetContentScaleFactor(bool can) { m_canSetContentScaleFactor = can; }
    void setContentScaleFactor(float factor) { m_contentScaleFactor = factor; }
    float getContentScaleFactor() const { return m_contentScaleFactor; }

    // Points of the design → pixels of the frame, offset by the viewport origin.
    void setViewPortInPoints(float x, float y, float w, float h);
    void setScissorInPoints(float x, float y, float w, float h);

    // Text shown by the system keyboard; recorded for the host.
    void setIMEText(const std::string& text) { m_imeText = text; }
    const std::string& getIMEText() const { return m_imeText; }
    void setIMEKeyboardState(bool open) { m_imeOpen = open; }
    bool isIMEKeyboardOpen() const { return m_imeOpen; }
    // The lower part of the frame, in pixels, that the platform's keyboard covers while it shows (0 when it
    // is hidden). The host's keyboard has no window of its own: drawKeyboardArea paints it over the frame.
    static constexpr int kKeyboardAreaGrey = 96;
    void setKeyboardAreaHeight(float pixels) { m_keyboardAreaHeight = pixels; }
    float getKeyboardAreaHeight() const { return m_keyboardAreaHeight; }
    void drawKeyboardArea();

    virtual ~GLView();

private:
    GLView();
    float pointsToPixels() const;

    std::unique_ptr<EglSurface> m_surface;
    Size m_frameSize;
    Size m_designSize;
    bool m_designSizeSet = false;
    float m_screenScaleFactor = 1.0f;
    Rect m_viewPort;
    float m_contentScaleFactor = 1.0f;
    bool m_canSetContentScaleFactor = true;
    std::string m_imeText;
    bool m_imeOpen = false;
    float m_keyboardAreaHeight = 0;
};

}  // namespace engine
