// The director's display modes (placeholder until screen adaptation lands: no mode can be set).
#pragma once

namespace engine {
class Director;
}

namespace widgets {

enum VeskDisplayMode { VeskDisplayMode_Normal = 0, VeskDisplayMode_AutoHD = 1, VeskDisplayMode_OnlyHD = 2 };

// Switches the director to the mode; false when the mode was not set.
bool setDisplayMode(engine::Director* director, VeskDisplayMode mode);

}  // namespace widgets
