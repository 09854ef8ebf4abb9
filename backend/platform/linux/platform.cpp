#include "platform/platform.h"

#include "platform/linux/posix_network.h"
#include "platform/linux/system_info.h"

namespace talverin {

Platform makePlatform() {
    Platform platform;
    platform.makeHttpClient = makeHttpClient;
    platform.makeNetwork = linux_platform::makeNetwork;
    platform.hostName = linux_platform::hostName;
    platform.isAdmin = linux_platform::hasNetworkCapabilities;
    // Linux has no firewall service to start: nftables lives in the kernel.
    platform.ensureFirewallServices = [] {};
    return platform;
}

}  // namespace talverin
