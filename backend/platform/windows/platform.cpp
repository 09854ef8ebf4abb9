#include "platform/platform.h"

#include "platform/windows/com_firewall.h"
#include "platform/windows/hidden_command.h"
#include "platform/windows/netsh_firewall.h"
#include "platform/windows/network_parts.h"
#include "platform/windows/system_info.h"

namespace talverin {

Platform makePlatform() {
    auto runner = std::make_shared<windows::HiddenCommandRunner>();
    Platform platform;
    platform.makeHttpClient = makeHttpClient;
    platform.makeNetwork = windows::makeNetwork;
    platform.hostName = windows::hostName;
    platform.isAdmin = windows::isAdmin;
    platform.ensureFirewallServices = [runner] { windows::ensureFirewallServices(*runner); };
    platform.firewallBackends = {
        std::make_shared<windows::ComFirewall>(std::make_shared<windows::SystemComRuntime>()),
        std::make_shared<windows::NetshFirewall>(runner),
    };
    return platform;
}

}  // namespace talverin
