// The 24 constants scripts see as globals, with their values: one table for the tests that check them.
#pragma once

namespace bindings {
namespace testing {

struct ScriptConstant {
    const char* name;
    int value;
};

inline constexpr ScriptConstant kScriptConstants[] = {
    {"kTypeBackClicked", 1},       {"kTypeMenuClicked", 2},       {"kTypeCustom1Clicked", 3},
    {"kTypeCustom2Clicked", 4},    {"kTypeCustom3Clicked", 5},    {"kTypeCustom4Clicked", 6},
    {"kScrollBegan", 0},           {"kScrollMoved", 1},           {"kScrollEnded", 2},
    {"kScrollStopInertia", 3},     {"kTouchBegan", 4},            {"kTouchEnded", 5},
    {"kDragBegan", 0},             {"kDragMoved", 1},             {"kDragEnded", 2},
    {"kBeforeTextChange", 0},      {"kTextChanged", 1},           {"kKeyboardAttached", 2},
    {"kKeyboardDetached", 3},      {"VeskDisplayMode_Normal", 0}, {"VeskDisplayMode_AutoHD", 1},
    {"VeskDisplayMode_OnlyHD", 2}, {"kScreenshotSuccess", 1},     {"kScreenshotFailure", 0},
};

}  // namespace testing
}  // namespace bindings
