// The event codes and display modes that scripts see as global numbers.
#pragma once

#include "engine/director.h"

namespace bindings {
namespace script_constants {

// Keypad relay keys.
enum KeypadCode {
    kTypeBackClicked = 1,
    kTypeMenuClicked = 2,
    kTypeCustom1Clicked = 3,
    kTypeCustom2Clicked = 4,
    kTypeCustom3Clicked = 5,
    kTypeCustom4Clicked = 6,
};

// Scroll layer events, including the touches it passes on.
enum ScrollEvent {
    kScrollBegan = 0,
    kScrollMoved = 1,
    kScrollEnded = 2,
    kScrollStopInertia = 3,
    kTouchBegan = 4,
    kTouchEnded = 5,
};

enum DragEvent {
    kDragBegan = 0,
    kDragMoved = 1,
    kDragEnded = 2,
};

// Text field events.
enum TextEvent {
    kBeforeTextChange = 0,
    kTextChanged = 1,
    kKeyboardAttached = 2,
    kKeyboardDetached = 3,
};

enum DisplayMode {
    VeskDisplayMode_Normal = engine::VeskDisplayMode_Normal,
    VeskDisplayMode_AutoHD = engine::VeskDisplayMode_AutoHD,
    VeskDisplayMode_OnlyHD = engine::VeskDisplayMode_OnlyHD,
};

// What a screenshot handler is called with.
enum ScreenshotResult {
    kScreenshotSuccess = engine::kScreenshotSuccess,
    kScreenshotFailure = engine::kScreenshotFailure,
};

}  // namespace script_constants
}  // namespace bindings
