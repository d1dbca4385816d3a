// The stand-in SDK's process-wide state and its debug log output.
#include "sdk_state.h"

#include <cstdio>
#include <utility>

namespace VeskSDK {
namespace detail {

SdkState& SdkState::instance() {
    static SdkState* state = new SdkState();
    return *state;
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
