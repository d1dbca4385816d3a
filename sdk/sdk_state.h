// SdkState: the stand-in SDK's process-wide state (device values, user, clock, log sink, callbacks).
#pragma once

#include <mutex>
#include <string>

#include "callback_queue.h"
#include "sdk/host_control.h"

namespace VeskSDK {
namespace detail {

struct DeviceInfo {
    std::string packageName = HostControl::kDefaultPackageName;
    std::string osName = HostControl::kDefaultOSName;
    std::string osVersion = HostControl::kDefaultOSVersion;
    std::string deviceModel = HostControl::kDefaultDeviceModel;
    std::string deviceId = HostControl::kDefaultDeviceId;
    int loggedInUserId = HostControl::kDefaultLoggedInUserId;
    bool clockFrozen = false;
    double frozenTime = 0;
};

class SdkState {
public:
    // Never destroyed: the patch thread may still ask for device values while the process exits.
    static SdkState& instance();

    // Copy out or change the device values under the state's lock.
    DeviceInfo device() const;
    template <typename Change>
    void changeDevice(Change change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_device);
    }
    void resetDevice();

    void writeLogLine(const std::string& line);
    HostControl::DebugLogSink setLogSink(HostControl::DebugLogSink sink);

    CallbackQueue& callbacks() { return m_callbacks; }

private:
    SdkState() = default;

    mutable std::mutex m_mutex;
    DeviceInfo m_device;

    // Separate from m_mutex so a slow sink never holds up the device getters.
    std::mutex m_logMutex;
    HostControl::DebugLogSink m_logSink;

    CallbackQueue m_callbacks;
};

}  // namespace detail
}  // namespace VeskSDK
