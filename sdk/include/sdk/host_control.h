// Host and test control of the publisher SDK stand-in: device values, logged-in user, clock, log sink.
//
// The desktop runner and the tests set what a real device would report. Each setter takes effect for
// every later call on any thread. Values not set keep the defaults below.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "sdk/sdk_export.h"

namespace VeskSDK {
namespace HostControl {

constexpr const char* kDefaultPackageName = "com.example.game";
constexpr const char* kDefaultOSName = "Android";
constexpr const char* kDefaultOSVersion = "4.4.2";
constexpr const char* kDefaultDeviceModel = "desktop";
// No device id by default: readers must cope with an empty one.
constexpr const char* kDefaultDeviceId = "";
constexpr int kDefaultLoggedInUserId = 0;

VESKSDK_API void setPackageName(const std::string& name);
VESKSDK_API void setOSName(const std::string& name);
VESKSDK_API void setOSVersion(const std::string& version);
VESKSDK_API void setDeviceModel(const std::string& model);
VESKSDK_API void setDeviceId(const std::string& id);
VESKSDK_API void setLoggedInUserId(int userId);

// Freezes getTimeOfDay at the given seconds (set it again to move time on); useSystemClock undoes it.
VESKSDK_API void setTimeOfDay(double seconds);
VESKSDK_API void useSystemClock();

// Receives each debugLog line without its newline. The sink is called under the log's own lock, so
// lines never interleave and no line reaches a sink after it was replaced; it must not call debugLog.
// An empty sink restores standard output. Returns the previous sink.
using DebugLogSink = std::function<void(const std::string& line)>;
VESKSDK_API DebugLogSink setDebugLogSink(DebugLogSink sink);

// Queues a callback as an asynchronous SDK operation would; it runs in the next updateCallbacks.
// Safe from any thread.
VESKSDK_API void postCallback(std::function<void()> callback);
VESKSDK_API size_t pendingCallbackCount();

// Back to the defaults: device values, user id, system clock, standard output; drops queued callbacks.
VESKSDK_API void reset();

}  // namespace HostControl
}  // namespace VeskSDK
