// What a window manager sends when the user closes a window, for tests of the runner's window (kept apart
// from the test code: Xlib's macros clash with GoogleTest's names).
#pragma once

#include <string>

namespace host_testing {

// Sends WM_DELETE_WINDOW to the window on the X display; false when the display cannot be opened.
bool sendDeleteWindow(const std::string& display, unsigned long window);

}  // namespace host_testing
