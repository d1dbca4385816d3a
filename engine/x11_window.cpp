// The runner's X11 window: created with a visual EGL can draw into, its input read without waiting.
#include "engine/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <ctime>
#include <cstdlib>

#include "engine/log.h"
#include "engine/utf8.h"

namespace engine {

namespace {

// Opens a window on the display named by DISPLAY, turns its X events into WindowEvents and tears
// it down again. After open succeeds, the caller drains input by calling nextEvent until it
// returns false. m_display is the mark of an open window: close, resize and nextEvent do nothing
// while it is null. m_width and m_height are shared by open, resize and nextEvent, and decide
// which configure events count as a change of size.
Display* asDisplay(void* display) { return static_cast<Display*>(display); }

// Xlib's own handler ends the process on any protocol error; one is logged and the run goes on.
int logXError(Display*, XErrorEvent* error) {
    log("window: X error %d (request %d.%d)", static_cast<int>(error->error_code),
        static_cast<int>(error->request_code), static_cast<int>(error->minor_code));
    return 0;
}

// X gives the state from just before the event, so a left press arrives without kLeftButton and
// its release arrives with it.
unsigned modifiersOf(unsigned state) {
    unsigned modifiers = 0;
    if (state & ShiftMask) modifiers |= X11Window::kShift;
    if (state & ControlMask) modifiers |= X11Window::kControl;
    if (state & Mod1Mask) modifiers |= X11Window::kAlt;
    if (state & Button1Mask) modifiers |= X11Window::kLeftButton;
    return modifiers;
}

// The character a key symbol types: Latin-1 symbols are their own code points, Unicode symbols carry theirs.
// Control characters and surrogates type nothing.
std::string typedText(unsigned long keysym) {
    unsigned long c = 0;
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        c = keysym;
    } else if ((keysym & 0xFF000000UL) == 0x01000000UL) {
        // For example 0x010020AC has the top byte 0x01 and gives 0x20AC, the euro sign; Return,
        // 0xFF0D, matches neither range and types nothing.
        c = keysym & 0x00FFFFFFUL;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0;
    }
    std::string text;
    if (c) utf8::append(text, static_cast<char32_t>(c));
    return text;
}

}  // namespace

X11Window::~X11Window() { close(); }

bool X11Window::open(int width, int height, const std::string& title, std::string& error) {
    close();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        error = "DISPLAY is not set";
        return false;
    }
    // The handler is global to the process, not tied to this display, and stays installed after
    // close.
    XSetErrorHandler(logXError);
    Display* display = XOpenDisplay(name);
    if (!display) {
        error = std::string("cannot open the X display ") + name;
        return false;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    // A 32-bit visual matches EGL's RGBA8 configurations (the same as the headless surface's); the default
    // visual otherwise.
    XVisualInfo info{};
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    if (XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
        visual = info.visual;
        depth = info.depth;
    }
    // Stored before the window is created, so that close can free the colormap and the connection
    // if creation fails.
    m_display = display;
    m_colormap = XCreateColormap(display, root, visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = m_colormap;
    attributes.background_pixel = 0;
    // A window whose visual or depth differs from its parent's needs its own colormap and border
    // pixel; with the inherited ones the server answers BadMatch.
    attributes.border_pixel = 0;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            StructureNotifyMask | ExposureMask;
    m_window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             depth, InputOutput, visual,
                             CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (!m_window) {
        error = "cannot create a window";
        close();
        return false;
    }
    m_visualId = XVisualIDFromVisual(visual);
    XStoreName(display, m_window, title.c_str());
    XClassHint hint{};
    // The hint's fields are not const, but XSetClassHint only reads them.
    hint.res_name = const_cast<char*>(title.c_str());
    hint.res_class = const_cast<char*>(title.c_str());
    XSetClassHint(display, m_window, &hint);
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With this protocol set, the window manager asks for a close with a ClientMessage, which
    // nextEvent reports as Close, instead of cutting the connection.
    XSetWMProtocols(display, m_window, &deleteAtom, 1);
    m_deleteAtom = deleteAtom;
    XMapWindow(display, m_window);
    // Mapped before the EGL surface is made on it, so the first frame already shows.
    for (int i = 0; i < 200; ++i) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, m_window, MapNotify, &event)) break;
        XSync(display, False);
        if (i > 0) {
            timespec pause{0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    m_width = width;
    m_height = height;
    return true;
}

// The connection goes last because the other two calls need it. Clearing the fields makes a second
// call harmless, as when the destructor follows an explicit close.
void X11Window::close() {
    Display* display = asDisplay(m_display);
    if (!display) return;
    if (m_window) XDestroyWindow(display, m_window);
    if (m_colormap) XFreeColormap(display, m_colormap);
    XCloseDisplay(display);
    m_display = nullptr;
    m_window = m_colormap = m_visualId = m_deleteAtom = 0;
    m_width = m_height = 0;
}

void X11Window::resize(int width, int height) {
    Display* display = asDisplay(m_display);
    if (!display || width <= 0 || height <= 0) return;
    // Recorded before the request is sent, so the ConfigureNotify that confirms this size is not
    // reported as a Resize. If another size is granted, nextEvent reports that one.
    m_width = width;
    m_height = height;
    XResizeWindow(display, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
}

bool X11Window::nextEvent(WindowEvent& out) {
    Display* display = asDisplay(m_display);
    if (!display) return false;
    // XNextEvent blocks on an empty queue, so it is called only when XPending has counted an
    // event. Events that mean nothing here are skipped in the same call.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        out = WindowEvent();
        switch (event.type) {
            case ButtonPress:
            case ButtonRelease:
                out.type = event.type == ButtonPress ? WindowEvent::ButtonDown : WindowEvent::ButtonUp;
                out.x = event.xbutton.x;
                out.y = event.xbutton.y;
                out.button = static_cast<int>(event.xbutton.button);
                out.modifiers = modifiersOf(event.xbutton.state);
                return true;
            case MotionNotify:
                out.type = WindowEvent::PointerMove;
                out.x = event.xmotion.x;
                out.y = event.xmotion.y;
                out.modifiers = modifiersOf(event.xmotion.state);
                return true;
            case KeyPress: {
                char bytes[16];
                KeySym keysym = NoSymbol;
                // Only the key symbol is used, with Shift already applied; the text is built from
                // it and not from these bytes.
                XLookupString(&event.xkey, bytes, sizeof bytes, &keysym, nullptr);
                out.type = WindowEvent::KeyDown;
                out.keysym = keysym;
                out.modifiers = modifiersOf(event.xkey.state);
                // A shortcut such as Ctrl+C reports its key symbol but types no text.
                if (!(event.xkey.state & (ControlMask | Mod1Mask))) out.text = typedText(keysym);
                return true;
            }
            case ConfigureNotify:
                // Moving the window also sends this event with the size unchanged. The break
                // leaves the switch only, and the loop reads on.
                if (event.xconfigure.width == m_width && event.xconfigure.height == m_height) break;
                m_width = event.xconfigure.width;
                m_height = event.xconfigure.height;
                out.type = WindowEvent::Resize;
                out.x = m_width;
                out.y = m_height;
                return true;
            case ClientMessage:
                if (static_cast<unsigned long>(event.xclient.data.l[0]) != m_deleteAtom) break;
                out.type = WindowEvent::Close;
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace engine
