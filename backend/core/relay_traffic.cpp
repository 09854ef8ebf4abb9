/*
 * Maps the per-address traffic counters from the firewall back onto servers. Sorted,
 * duplicate-free IPv4 addresses go to the watch, and the counts read back are summed per server
 * code.
 */
#include "core/relay_traffic.h"

#include <algorithm>
#include <unordered_map>

#include "core/ipv4_ranges.h"

namespace talverin {

std::vector<Ipv4Address> watchedAddresses(const ServerList& servers) {
    std::vector<Ipv4Address> addresses;
    for (const auto& server : servers) {
        for (const auto& ip : server.IPs) {
            // Texts that are not IPv4 addresses are skipped without an error.
            if (const auto address = parseIpv4(ip)) addresses.push_back(*address);
        }
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

std::vector<RelayTraffic> relayTraffic(const ServerList& servers, const std::vector<AddressTraffic>& counts) {
    std::unordered_map<std::uint32_t, const AddressTraffic*> byAddress;
    byAddress.reserve(counts.size());
    // If counts lists one address twice, the later entry overwrites the earlier one.
    for (const auto& entry : counts) byAddress[ipv4Number(entry.address)] = &entry;
    std::vector<RelayTraffic> rows;
    for (const auto& server : servers) {
        // An address shared by two servers adds its counts to both rows.
        RelayTraffic row{server.Code, 0, 0, std::nullopt};
        for (const auto& ip : server.IPs) {
            const auto address = parseIpv4(ip);
            const auto found = address ? byAddress.find(ipv4Number(*address)) : byAddress.end();
            if (found == byAddress.end()) continue;
            row.packets += found->second->packets;
            row.bytes += found->second->bytes;
            // dropped stays nullopt unless at least one matched address reported drops.
            if (found->second->dropped) row.dropped = row.dropped.value_or(0) + *found->second->dropped;
        }
        // Servers with neither packets nor drops are left out entirely.
        if (row.packets > 0 || row.dropped.value_or(0) > 0) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace talverin
