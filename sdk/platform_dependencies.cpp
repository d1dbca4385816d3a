// Device information read from the SDK state, the clock, and the printf-style debug log.
#include "sdk/platform_dependencies.h"

#include <chrono>
#include <cstdarg>

#include "format/printf_format.h"
#include "sdk_state.h"

namespace VeskSDK {
namespace PlatformDependencies {

using detail::SdkState;

// Answers from snapshots: each getter copies the whole DeviceInfo under the state's lock and
// returns one field of the copy, so two getters called in a row may fall on either side of a
// change by the host. debugLog renders its text without a lock and hands the finished line to
// SdkState, which serialises the output.
std::string getPackageName() { return SdkState::instance().device().packageName; }
std::string getOSName() { return SdkState::instance().device().osName; }
std::string getOSVersion() { return SdkState::instance().device().osVersion; }
std::string getDeviceModel() { return SdkState::instance().device().deviceModel; }
std::string getDeviceId() { return SdkState::instance().device().deviceId; }

bool isAndroid() { return getOSName() == "Android"; }
bool isIOS() { return getOSName() == "iOS"; }
bool isWindows() { return getOSName() == "Windows"; }

void switchOS(const std::string& osName) {
    SdkState::instance().changeDevice([&](detail::DeviceInfo& device) { device.osName = osName; });
}

std::string getMarketAccount() { return SdkState::instance().device().marketAccount; }
std::string getPhoneNumber() { return SdkState::instance().device().phoneNumber; }
std::string getCountryCode() { return SdkState::instance().device().countryCode; }
std::string getMarketName() { return SdkState::instance().device().marketName; }
std::string getPackageVersion() { return SdkState::instance().device().packageVersion; }
std::string getCachedDir() { return SdkState::instance().device().cachedDir; }

double getTimeOfDay() {
    // One copy supplies both the flag and the time, so the two belong together.
    const detail::DeviceInfo device = SdkState::instance().device();
    if (device.clockFrozen) return device.frozenTime;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count();
}

void debugLog(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    const std::string line = printf_format::vformat(format, args);
    va_end(args);
    SdkState::instance().writeLogLine(line);
}

}  // namespace PlatformDependencies
}  // namespace VeskSDK
