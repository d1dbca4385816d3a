// A desktop window for the runner: an X11 window that the EGL surface draws into, and its input as plain events.
#pragma once

#include <string>

namespace engine {

// One input or window change, in window pixels from the top-left.
struct WindowEvent {
    enum Type { None = 0, ButtonDown = 1, ButtonUp = 2, PointerMove = 3, KeyDown = 4, Resize = 5, Close = 6 };
    Type type = None;
    int x = 0, y = 0;          // the pointer; for Resize the new width and height
    int button = 0;            // 1 left, 2 middle, 3 right (ButtonDown, ButtonUp)
    unsigned modifiers = 0;    // X11Window::kShift ... at the time of the event
    unsigned long keysym = 0;  // the X key symbol of a KeyDown, shift applied
    std::string text;          // the printable character a KeyDown types (UTF-8), "" for others
};

// Used on one thread only (the GL thread): Xlib is not initialised for threads.
class X11Window {
public:
    static constexpr unsigned kShift = 1, kControl = 2, kAlt = 4, kLeftButton = 8;

    X11Window() = default;
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Opens the display DISPLAY names and maps a window of the size with the title; false with the reason.
    bool open(int width, int height, const std::string& title, std::string& error);
    void close();
    bool isOpen() const { return m_display != nullptr; }
    // For the EGL surface: the X Display*, the Window and its visual's id.
    void* display() const { return m_display; }
    unsigned long window() const { return m_window; }
    unsigned long visualId() const { return m_visualId; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Asks for a new size; the notice of it that follows is not reported as a resize.
    void resize(int width, int height);
    // The next pending event, without waiting; false when there is none. Configure notices that do not
    // change the size (the window moved) are dropped here.
    bool nextEvent(WindowEvent& event);

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_visualId = 0;
    unsigned long m_colormap = 0;
    unsigned long m_deleteAtom = 0;
    int m_width = 0, m_height = 0;
};

}  // namespace engine
