// Device information of the publisher SDK: package, operating system, device, clock and its debug log.
#pragma once

#include <string>

#include "sdk/sdk_export.h"

namespace VeskSDK {
namespace PlatformDependencies {

// Every function here may be called from the GL thread and the patch thread at once; texts are
// returned as copies. Their values come from the host (sdk/host_control.h) or the defaults there.
VESKSDK_API std::string getPackageName();
VESKSDK_API std::string getOSName();
VESKSDK_API std::string getOSVersion();
VESKSDK_API std::string getDeviceModel();
// May be empty (a device that gives no id).
VESKSDK_API std::string getDeviceId();
// Seconds since the epoch, with sub-second precision.
VESKSDK_API double getTimeOfDay();

// Operating system tests (by the OS name) and switch (sets the OS name).
VESKSDK_API bool isAndroid();
VESKSDK_API bool isIOS();
VESKSDK_API bool isWindows();
VESKSDK_API void switchOS(const std::string& osName);
// The store account and the phone number are personal data: the SDK never logs them.
VESKSDK_API std::string getMarketAccount();
VESKSDK_API std::string getPhoneNumber();
VESKSDK_API std::string getCountryCode();
VESKSDK_API std::string getMarketName();
VESKSDK_API std::string getPackageVersion();
VESKSDK_API std::string getCachedDir();

// Writes one printf-style diagnostic line (a newline is added) to the debug log sink: standard output
// unless the host set another (HostControl::setDebugLogSink).
VESKSDK_API void debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace PlatformDependencies
}  // namespace VeskSDK
