#include "core/region_lock.h"

#include <set>
#include <string>

#include "core/ipv4.h"

namespace talverin {

namespace {

constexpr const char* kNoFirewallMode = "无法使用任何防火墙操作模式";

}  // namespace

std::vector<std::string> blockList(const ServerList& servers, const std::vector<std::string>& keptCodes) {
    const std::set<std::string> kept(keptCodes.begin(), keptCodes.end());
    std::vector<std::string> blocked;
    for (const auto& server : servers) {
        if (kept.contains(server.Code)) continue;
        blocked.insert(blocked.end(), server.IPs.begin(), server.IPs.end());
    }
    return blocked;
}

RegionLock::RegionLock(FirewallMode& mode, std::function<void()> ensureFirewallServices)
    : mode_(mode), ensureFirewallServices_(std::move(ensureFirewallServices)) {}

// The list is parsed here, once, for every back end: an entry that is not a dotted IPv4
// address ("*", "LocalSubnet", "10.0.0", a range) could otherwise widen a rule to
// every address. Such a list starts no service; the refusal carries the prefix of the
// back end that would have written it.
Status RegionLock::addRules(const std::vector<std::string>& addresses, const std::optional<LockRecord>& record) {
    if (addresses.empty()) return Error{"没有指定要阻止的IP地址"};
    const auto blocked = parseAddresses(addresses);
    std::lock_guard serial(serial_);
    if (blocked) ensureFirewallServices_();
    const auto backend = mode_.select();
    if (!backend) return Error{kNoFirewallMode};
    if (!blocked) return Error::wrap(backend->addFailurePrefix(), blocked.error());
    return backend->addRules(blocked.value(), record);
}

Status RegionLock::removeRules() {
    std::lock_guard serial(serial_);
    const auto backend = mode_.select();  // no service is started before a removal
    if (!backend) return Error{kNoFirewallMode};
    return backend->removeRules();
}

Result<RulesInForce> RegionLock::readRules() {
    std::lock_guard serial(serial_);  // never half-way through a lock or a clear
    const auto backend = mode_.select();
    if (!backend) return Error{kNoFirewallMode};
    return backend->readRules();
}

Status RegionLock::startTrafficWatch(const std::vector<Ipv4Address>& watched) {
    std::lock_guard serial(serial_);
    const auto backend = mode_.select();
    if (!backend) return Error{kNoFirewallMode};
    auto started = backend->startTrafficWatch(watched);
    if (started && watching_ && watching_ != backend) (void)watching_->stopTrafficWatch();
    if (started) watching_ = backend;
    return started;
}

Status RegionLock::stopTrafficWatch() {
    std::lock_guard serial(serial_);
    const auto backend = watching_ ? watching_ : mode_.select();
    if (!backend) return Error{kNoFirewallMode};
    auto stopped = backend->stopTrafficWatch();
    if (stopped) watching_.reset();
    return stopped;
}

Result<std::vector<AddressTraffic>> RegionLock::readTraffic() {
    std::lock_guard serial(serial_);
    if (!watching_) return Error{std::string(kTrafficWatchOff)};
    return watching_->readTraffic();
}

}  // namespace talverin
