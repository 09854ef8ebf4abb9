#include "platform/platform.h"

#include "platform/windows/com_firewall.h"
#include "platform/windows/etw_session.h"
#include "platform/windows/hidden_command.h"
#include "platform/windows/lock_record_store.h"
#include "platform/windows/netsh_firewall.h"
#include "platform/windows/network_parts.h"
#include "platform/windows/recorded_firewall.h"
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
    // Both back ends keep the lock's record in the one registry value.
    auto records = std::make_shared<windows::RegistryLockRecordStore>();
    // One trace for whichever back end is selected; Windows counts no drops without the
    // firewall's audit, so they stay unknown.
    auto traffic = std::make_shared<TracedTrafficWatch>(windows::makeEtwTraceSession());
    platform.firewallBackends = {
        std::make_shared<windows::RecordedFirewall>(
            std::make_shared<windows::ComFirewall>(std::make_shared<windows::SystemComRuntime>()), records, traffic),
        std::make_shared<windows::RecordedFirewall>(std::make_shared<windows::NetshFirewall>(runner), records, traffic),
    };
    return platform;
}

}  // namespace talverin
