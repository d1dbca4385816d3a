// SdkState: the stand-in SDK's process-wide state (device values, user, clock, log sink, callbacks).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "callback_queue.h"
#include "sdk/host_control.h"
#include "sdk/vesk_sdk.h"

namespace VeskSDK {
namespace detail {

struct DeviceInfo {
    std::string packageName = HostControl::kDefaultPackageName;
    std::string osName = HostControl::kDefaultOSName;
    std::string osVersion = HostControl::kDefaultOSVersion;
    std::string deviceModel = HostControl::kDefaultDeviceModel;
    std::string deviceId = HostControl::kDefaultDeviceId;
    int loggedInUserId = HostControl::kDefaultLoggedInUserId;
    std::string marketAccount;
    std::string phoneNumber;
    std::string countryCode = HostControl::kDefaultCountryCode;
    std::string marketName = HostControl::kDefaultMarketName;
    std::string packageVersion = HostControl::kDefaultPackageVersion;
    std::string cachedDir;
    bool clockFrozen = false;
    double frozenTime = 0;
};

struct Failure {
    int code = 0;
    std::string message;
};

// What the stand-in's servers know and what the player has done, from the settings at reset.
struct Account {
    // Settings.
    long long playerId = HostControl::kDefaultPlayerId;
    std::string playerName = HostControl::kDefaultPlayerName;
    std::string friendsJson;
    std::map<std::string, Failure> failures;

    // State.
    bool loggedIn = false;
    bool autoLogin = false;
    VeskAuthType authType = VeskAuthType_None;
    std::string nickname;
    std::string guestAuthData;  // a secret: never logged or written out
    std::string sessionCookie;  // a secret: never logged or written out
    bool termsAgreed = false;
    bool pushEnabled = false;
    bool kakaoReady = false;
    std::string language = "en";
    PushCallback pushArrived;
    PushCallback purchaseCash;
    JsonCallback chatReceiver;
    std::vector<std::string> journal;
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

    // Change or read the account under the state's lock; the function must not call back into the SDK.
    template <typename Change>
    auto withAccount(Change change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return change(m_account);
    }
    // Back to the settings of the environment (sdk/host_control.h) and a logged-out player.
    void resetAccount();

    void writeLogLine(const std::string& line);
    HostControl::DebugLogSink setLogSink(HostControl::DebugLogSink sink);

    CallbackQueue& callbacks() { return m_callbacks; }

private:
    SdkState();

    mutable std::mutex m_mutex;
    DeviceInfo m_device;
    Account m_account;

    // Separate from m_mutex so a slow sink never holds up the device getters.
    std::mutex m_logMutex;
    HostControl::DebugLogSink m_logSink;

    CallbackQueue m_callbacks;
};

}  // namespace detail
}  // namespace VeskSDK
