#include "platform/platform.h"

#include <linux/capability.h>

#include "platform/linux/helper_firewall.h"
#include "platform/linux/nftables_backend.h"
#include "platform/linux/posix_network.h"
#include "platform/linux/system_info.h"

namespace talverin {

namespace {

linux_platform::HelperLaunch helperLaunch() {
    return linux_platform::chooseHelperLaunch(linux_platform::realHelperSystem());
}

}  // namespace

// A process that holds CAP_NET_ADMIN itself (root) writes the firewall in process, as
// before; any other leaves it to talverin-firewall, the one file that may hold the right.
Platform makePlatform() {
    const bool privileged = linux_platform::hasEffectiveCapability(CAP_NET_ADMIN);
    Platform platform;
    platform.makeHttpClient = makeHttpClient;
    platform.makeNetwork = linux_platform::makeNetwork;
    platform.hostName = linux_platform::hostName;
    platform.isAdmin = [privileged] {
        return privileged || helperLaunch().way != linux_platform::HelperWay::None;
    };
    // Linux has no firewall service to start: nftables lives in the kernel.
    platform.ensureFirewallServices = [] {};
    platform.firewallBackends = {privileged ? linux_platform::makeNftablesBackend()
                                            : linux_platform::makeHelperFirewallBackend(helperLaunch)};
    return platform;
}

}  // namespace talverin
