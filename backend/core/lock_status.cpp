/*
 * Compares the firewall's rules in force with the catalogue. lockSides puts each server on a side,
 * using the stored codes when there is a record and otherwise whether any of its addresses is
 * blocked. judgeLock copies the stored record and, only for a locked firewall and a given
 * catalogue, counts the comparisons from those sides. isBlocked relies on rules.blocked being in
 * ascending order for its binary search.
 */
#include "core/lock_status.h"

#include <algorithm>
#include <set>

#include "core/ipv4.h"

namespace talverin {

namespace {

// The addresses of a server that are dotted IPv4 addresses; no other text can be in a
// rule, so no other text can be blocked.
std::vector<Ipv4Address> parsedAddresses(const ServerInfo& server) {
    std::vector<Ipv4Address> addresses;
    for (const auto& text : server.IPs) {
        if (const auto address = parseIpv4(text)) addresses.push_back(*address);
    }
    return addresses;
}

bool isBlocked(const RulesInForce& rules, const Ipv4Address& address) {
    return std::binary_search(rules.blocked.begin(), rules.blocked.end(), address);
}

bool anyBlocked(const RulesInForce& rules, const std::vector<Ipv4Address>& addresses) {
    return std::any_of(addresses.begin(), addresses.end(),
                       [&](const Ipv4Address& address) { return isBlocked(rules, address); });
}

}  // namespace

std::vector<LockSide> lockSides(const ServerList& servers, const RulesInForce& rules) {
    std::set<std::string> kept;
    if (rules.record) kept.insert(rules.record->keptCodes.begin(), rules.record->keptCodes.end());
    std::vector<LockSide> sides;
    sides.reserve(servers.size());
    for (const auto& server : servers) {
        const auto addresses = parsedAddresses(server);
        const bool blocked = anyBlocked(rules, addresses);
        // Without a stored record the rules alone decide, and no server is ever new.
        if (!rules.record) {
            sides.push_back(blocked ? LockSide::Blocked : LockSide::Kept);
        } else if (kept.contains(server.Code)) {
            sides.push_back(LockSide::Kept);
        } else {
            // A server with no dotted address lands on Blocked here, though nothing of it is in
            // the rules.
            sides.push_back(!blocked && !addresses.empty() ? LockSide::New : LockSide::Blocked);
        }
    }
    return sides;
}

LockStatus judgeLock(const RulesInForce& rules, const ServerList* catalogue) {
    LockStatus status;
    // Locked needs both rules; with one alone the comparisons are skipped and their counts stay 0.
    status.locked = rules.udpRule && rules.icmpRule;
    status.blockedAddresses = static_cast<std::int64_t>(rules.blocked.size());
    if (rules.record) {
        status.keptCodes = rules.record->keptCodes;
        status.revision = rules.record->revision;
    }
    if (!status.locked || catalogue == nullptr) return status;

    const ServerList& servers = *catalogue;
    const auto sides = lockSides(servers, rules);
    // What a lock made now would block: every address of a server not kept. An address
    // that a kept server shares with one of those is blocked rightly.
    std::set<Ipv4Address> expected, missing, extra;
    std::set<std::string> newCodes;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (sides[i] == LockSide::Kept) continue;
        for (const auto& address : parsedAddresses(servers[i])) expected.insert(address);
        if (sides[i] == LockSide::New) newCodes.insert(servers[i].Code);
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        for (const auto& address : parsedAddresses(servers[i])) {
            const bool blocked = isBlocked(rules, address);
            // New servers are left out of missing; their unblocked addresses show only through
            // newCodes.
            if (sides[i] == LockSide::Blocked && !blocked) missing.insert(address);
            // An address that a kept server shares with a server not kept is in expected, so it is
            // not extra. The sets count an address once however many servers list it.
            if (sides[i] == LockSide::Kept && blocked && !expected.contains(address)) extra.insert(address);
        }
    }
    status.missing = static_cast<std::int64_t>(missing.size());
    status.extra = static_cast<std::int64_t>(extra.size());
    // The set yields the codes in ascending order.
    status.newCodes.assign(newCodes.begin(), newCodes.end());
    return status;
}

}  // namespace talverin
