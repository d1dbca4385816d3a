// The stand-in SDK's process-wide state and its debug log output.
#include "sdk_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace VeskSDK {
namespace detail {

SdkState& SdkState::instance() {
    static SdkState* state = new SdkState();
    return *state;
}

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "op" or "op=code", separated by commas.
std::map<std::string, Failure> failuresFromSetting(const std::string& setting) {
    std::map<std::string, Failure> failures;
    std::stringstream items(setting);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) continue;
        Failure failure{HostControl::kDefaultFailureCode, HostControl::kDefaultFailureMessage};
        const size_t equals = item.find('=');
        if (equals != std::string::npos) {
            failure.code = std::atoi(item.c_str() + equals + 1);
            item.resize(equals);
        }
        failures[item] = failure;
    }
    return failures;
}

}  // namespace

SdkState::SdkState() { resetAccount(); }

void SdkState::resetAccount() {
    Account account;
    const std::string id = environment(HostControl::kPlayerIdVariable);
    if (!id.empty()) {
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(id.c_str(), &end, 10);
        if (errno == 0 && *end == '\0' && value > 0) account.playerId = value;
    }
    const std::string name = environment(HostControl::kPlayerNameVariable);
    if (!name.empty()) account.playerName = name;
    account.friendsJson = environment(HostControl::kFriendsVariable);
    const std::string friendsFile = environment(HostControl::kFriendsFileVariable);
    if (!friendsFile.empty()) {
        std::ifstream in(friendsFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (in) account.friendsJson = text.str();
    }
    account.failures = failuresFromSetting(environment(HostControl::kFailVariable));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_account, account);
    }
    // The old account's callbacks go outside the lock.
}

DeviceInfo SdkState::device() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device;
}

void SdkState::resetDevice() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device = DeviceInfo();
}

void SdkState::writeLogLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_logSink) {
        m_logSink(line);
        return;
    }
    // One write per line so lines from other writers of standard output do not split it.
    std::string withNewline = line;
    withNewline += '\n';
    std::fwrite(withNewline.data(), 1, withNewline.size(), stdout);
}

HostControl::DebugLogSink SdkState::setLogSink(HostControl::DebugLogSink sink) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::swap(m_logSink, sink);
    return sink;
}

}  // namespace detail
}  // namespace VeskSDK
