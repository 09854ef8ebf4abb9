// Reading the lock's two rules back through netsh's listing of each rule by name.
#include <algorithm>
#include <optional>

#include "core/ipv4_ranges.h"
#include "core/rule_set.h"
#include "platform/windows/netsh_firewall.h"
#include "platform/windows/netsh_listing.h"
#include "platform/windows/remote_addresses.h"

namespace talverin::windows {

namespace {

// Every rule of the name that blocks outbound traffic, together; nullopt when none
// does. netsh ends with a failing exit code when no rule has the name.
Result<std::optional<std::vector<Ipv4Address>>> blockedBy(CommandRunner& runner, std::string_view name) {
    using Blocked = std::optional<std::vector<Ipv4Address>>;
    auto listed = runner.capture("netsh advfirewall firewall show rule name=" + std::string(name));
    if (!listed) return Error::wrap("读取防火墙规则失败", listed.error());
    if (listed.value().exitCode != 0) return Blocked{};
    Blocked blocked;
    for (const auto& rule : readNetshRules(listed.value().text)) {
        if (rule.name != name || !rule.enabled || !rule.outbound || !rule.blocks) continue;
        auto addresses = readRemoteAddresses(rule.remoteAddresses);
        if (!addresses) return addresses.error();
        if (!blocked) blocked.emplace();
        blocked->insert(blocked->end(), addresses.value().begin(), addresses.value().end());
    }
    if (blocked) {
        std::sort(blocked->begin(), blocked->end());
        blocked->erase(std::unique(blocked->begin(), blocked->end()), blocked->end());
    }
    return blocked;
}

}  // namespace

Result<RulesInForce> NetshFirewall::readRules() {
    RulesInForce inForce;
    std::optional<std::vector<Ipv4Address>> blocked;
    for (const auto& [name, flag] : {std::pair{kUdpRuleName, &inForce.udpRule}, std::pair{kIcmpRuleName, &inForce.icmpRule}}) {
        auto addresses = blockedBy(*runner_, name);
        if (!addresses) return addresses.error();
        if (!addresses.value()) continue;
        *flag = true;
        // An address counts as blocked when every rule in force blocks it.
        blocked = blocked ? commonAddresses(*blocked, *addresses.value()) : std::move(*addresses.value());
    }
    inForce.blocked = blocked.value_or(std::vector<Ipv4Address>{});
    return inForce;
}

}  // namespace talverin::windows
