// Calls into the installed SDK stand-in through its public header.
#include <cstdio>

#include "sdk/host_control.h"
#include "sdk/platform_dependencies.h"

int main() {
    VeskSDK::HostControl::setOSName("ConsumerOS");
    std::printf("%s\n", VeskSDK::PlatformDependencies::getOSName().c_str());
    return VeskSDK::PlatformDependencies::getOSName() == "ConsumerOS" ? 0 : 1;
}
