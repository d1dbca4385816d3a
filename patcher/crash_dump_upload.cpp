// VeskPatcher::SendCrashDump, called by the patch thread once the router has answered (placeholder until
// crash reporting lands: nothing is packed or posted, and the dump folder is left as it is).
#include "patcher/vesk_patcher.h"

namespace patcher {

int VeskPatcher::SendCrashDump() { return 0; }

}  // namespace patcher
