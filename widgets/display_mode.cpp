// Display mode placeholder until screen adaptation lands: the director keeps its one mode.
#include "widgets/display_mode.h"

namespace widgets {

bool setDisplayMode(engine::Director*, VeskDisplayMode) { return false; }

}  // namespace widgets
