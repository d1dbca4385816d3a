// Device information read from the SDK state, the clock, and the printf-style debug log.
#include "sdk/platform_dependencies.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "sdk_state.h"

namespace VeskSDK {
namespace PlatformDependencies {

using detail::SdkState;

std::string getPackageName() { return SdkState::instance().device().packageName; }
std::string getOSName() { return SdkState::instance().device().osName; }
std::string getOSVersion() { return SdkState::instance().device().osVersion; }
std::string getDeviceModel() { return SdkState::instance().device().deviceModel; }
std::string getDeviceId() { return SdkState::instance().device().deviceId; }

double getTimeOfDay() {
    const detail::DeviceInfo device = SdkState::instance().device();
    if (device.clockFrozen) return device.frozenTime;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count();
}

void debugLog(const char* format, ...) {
    if (!format) return;
    char stackBuffer[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    std::string line;
    if (needed < 0) {
        // A format the C library cannot render still says where the line came from.
        line = format;
    } else if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        line.assign(stackBuffer, static_cast<size_t>(needed));
    } else {
        line.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(&line[0], line.size(), format, copy);
        line.resize(static_cast<size_t>(needed));
    }
    va_end(copy);
    SdkState::instance().writeLogLine(line);
}

}  // namespace PlatformDependencies
}  // namespace VeskSDK
