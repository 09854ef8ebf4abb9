// The traffic watch's counts, per server: what the game sent to a server's relays since
// the watch began and what the lock dropped of it. Both platforms count per address;
// this turns their counts into the page's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ipv4.h"
#include "core/server_info.h"
#include "platform/firewall_backend.h"

namespace talverin {

struct RelayTraffic {
    std::string code;
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> dropped;  // none where the platform cannot count drops

    bool operator==(const RelayTraffic&) const = default;
};

// Every relay address of the catalogue once, ascending; an entry that is not a dotted
// IPv4 address is left out (it could not be written into a rule).
std::vector<Ipv4Address> watchedAddresses(const ServerList& servers);

// The counts summed over each server's relays, in catalogue order. An address that
// several servers list counts for each of them. A server with no packet and no drop is
// left out; its drops are none only when none of its counted addresses knows them.
std::vector<RelayTraffic> relayTraffic(const ServerList& servers, const std::vector<AddressTraffic>& counts);

}  // namespace talverin
