// Setters through which the host and the tests stand in for the device and the SDK's servers.
#include "sdk/host_control.h"

#include <utility>

#include "sdk_state.h"

namespace VeskSDK {
namespace HostControl {

using detail::DeviceInfo;
using detail::SdkState;

// Passes each host setting on to the one SdkState instance. Device values and the clock are edited
// by lambdas given to changeDevice; the player, friends, failures and journal are reached through
// withAccount. Deliveries copy the registered callback out of the account and queue a call to it,
// so nothing reaches the receiver until the queue is delivered.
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
    // The flag and the time are set in one changeDevice call, so they belong to a single edit.
    SdkState::instance().changeDevice([&](DeviceInfo& device) {
        device.clockFrozen = true;
        device.frozenTime = seconds;
    });
}

void useSystemClock() {
    SdkState::instance().changeDevice([](DeviceInfo& device) { device.clockFrozen = false; });
}

DebugLogSink setDebugLogSink(DebugLogSink sink) { return SdkState::instance().setLogSink(std::move(sink)); }

// An empty function is dropped by the queue's post and does not raise pendingCallbackCount.
void postCallback(std::function<void()> callback) { SdkState::instance().callbacks().post(std::move(callback)); }

size_t pendingCallbackCount() { return SdkState::instance().callbacks().pending(); }

void setPlayer(long long playerId, const std::string& name) {
    SdkState::instance().withAccount([&](detail::Account& account) {
        account.playerId = playerId;
        account.playerName = name;
    });
}

void setFriendsJson(const std::string& json) {
    SdkState::instance().withAccount([&](detail::Account& account) { account.friendsJson = json; });
}

void setCachedDir(const std::string& dir) {
    SdkState::instance().changeDevice([&](DeviceInfo& device) { device.cachedDir = dir; });
}

void setFailure(const std::string& operation, int code, const std::string& message) {
    // Failures are keyed by operation name, so a second call for "login" replaces its earlier code
    // and message.
    SdkState::instance().withAccount(
        [&](detail::Account& account) { account.failures[operation] = detail::Failure{code, message}; });
}

void clearFailures() {
    SdkState::instance().withAccount([](detail::Account& account) { account.failures.clear(); });
}

namespace {

// The member pointer picks which registration to use, so push and purchase share this path. The
// callback is copied out and called later, outside withAccount.
void deliverTo(PushCallback detail::Account::*registration, bool flag, const std::string& json) {
    PushCallback callback =
        SdkState::instance().withAccount([&](detail::Account& account) { return account.*registration; });
    // Without a registration the delivery is dropped, not kept for one made later.
    if (!callback) return;
    // Captured by value, because the call runs after this function has returned. The receiver is
    // fixed here: registering another one does not redirect a delivery already queued.
    postCallback([callback, flag, json] { callback(flag, JsonString{json}); });
}

}  // namespace

void deliverPush(bool fromLaunch, const std::string& json) { deliverTo(&detail::Account::pushArrived, fromLaunch, json); }

void deliverPurchase(bool ok, const std::string& json) { deliverTo(&detail::Account::purchaseCash, ok, json); }

void deliverChatMessage(const std::string& json) {
    // Follows the same steps as deliverTo, but the chat receiver takes no flag, so its type does
    // not fit that member pointer.
    JsonCallback receiver = SdkState::instance().withAccount([](detail::Account& account) { return account.chatReceiver; });
    if (!receiver) return;
    postCallback([receiver, json] { receiver(JsonString{json}); });
}

std::vector<std::string> callJournal() {
    return SdkState::instance().withAccount([](detail::Account& account) { return account.journal; });
}

void reset() {
    SdkState& state = SdkState::instance();
    state.resetDevice();
    state.resetAccount();
    state.setLogSink(nullptr);
    // Queued callbacks are destroyed without being run. Clearing comes last, so one queued during
    // the steps above is dropped too.
    state.callbacks().clear();
}

}  // namespace HostControl
}  // namespace VeskSDK
