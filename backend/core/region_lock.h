// The region lock: blocking the relay addresses of every server the player did not
// keep, and lifting that block again.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/firewall_mode.h"
#include "core/result.h"
#include "core/server_info.h"

namespace talverin {

// The addresses of every server whose code is not among `keptCodes` (compared as
// exact texts), in the order of `servers` and of each server's IPs. An address that
// several servers share stands in the list once for each of them.
std::vector<std::string> blockList(const ServerList& servers, const std::vector<std::string>& keptCodes);

// Writes and removes the block rules through whichever back end a fresh selection
// yields. One write or removal runs at a time: two that overlapped would interleave
// their steps, and the rules left behind would depend on that order.
class RegionLock {
public:
    RegionLock(FirewallMode& mode, std::function<void()> ensureFirewallServices);

    Status addRules(const std::vector<std::string>& addresses, const std::optional<LockRecord>& record = {});
    Status removeRules();
    // The rules in force, as the selected back end reads them.
    Result<RulesInForce> readRules();

    // The traffic watch of the selected back end, in the same order as the lock's steps.
    Status startTrafficWatch(const std::vector<Ipv4Address>& watched);
    Status stopTrafficWatch();
    Result<std::vector<AddressTraffic>> readTraffic();

private:
    FirewallMode& mode_;
    const std::function<void()> ensureFirewallServices_;
    std::mutex serial_;
    // The back end the watch was started on: its counts are read there without a new
    // selection, which would probe every back end once a second.
    std::shared_ptr<FirewallBackend> watching_;
};

}  // namespace talverin
