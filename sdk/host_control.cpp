// Setters through which the host and the tests stand in for the device and the SDK's servers.
#include "sdk/host_control.h"

#include <utility>

#include "sdk_state.h"

namespace VeskSDK {
namespace HostControl {

using detail::DeviceInfo;
using detail::SdkState;

void setPackageName(const std::string& name) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) { device.packageName = name; });
}

void setOSName(const std::string& name) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) { device.osName = name; });
}

void setOSVersion(const std::string& version) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) { device.osVersion = version; });
}

void setDeviceModel(const std::string& model) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) { device.deviceModel = model; });
}

void setDeviceId(const std::string& id) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) { device.deviceId = id; });
}

void setLoggedInUserId(int userId) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) { device.loggedInUserId = userId; });
}

void setTimeOfDay(double seconds) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) {
        device.clockFrozen = true;
        device.frozenTime = seconds;
    });
}

void useSystemClock() {
    SdkState::instance().changeDevice([](DeviceInfo& device) { device.clockFrozen = false; });
}

DebugLogSink setDebugLogSink(DebugLogSink sink) { return SdkState::instance().setLogSink(std::move(sink)); }

void postCallback(std::function<void()> callback) { SdkState::instance().callbacks().post(std::move(callback)); }

size_t pendingCallbackCount() { return SdkState::instance().callbacks().pending(); }

void reset() {
    SdkState& state = SdkState::instance();
    state.resetDevice();
    state.setLogSink(nullptr);
    state.callbacks().clear();
}

}  // namespace HostControl
}  // namespace VeskSDK
