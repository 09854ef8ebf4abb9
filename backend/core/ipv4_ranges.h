// Ranges of IPv4 addresses, as firewalls list what a rule matches (nftables' prefixes
// and intervals, Windows' "a-b" and "a/mask"), turned into the distinct addresses
// the lock compares with the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ipv4.h"
#include "core/result.h"

namespace talverin {

// First and last address, both included; first <= last.
struct Ipv4Range {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// A relay list holds hundreds of addresses; a rule that matches more than this was not
// written by a lock and is not read out address by address.
inline constexpr std::size_t kMaxAddressesReadBack = 65536;

std::uint32_t ipv4Number(const Ipv4Address& address);
Ipv4Address ipv4FromNumber(std::uint32_t number);

// The range of `length` leading bits of `address` (0 to 32); nullopt for another length.
std::optional<Ipv4Range> prefixRange(const Ipv4Address& address, int length);

// The distinct addresses of all ranges, ascending; an error when there are more than
// `limit`.
Result<std::vector<Ipv4Address>> expandRanges(std::vector<Ipv4Range> ranges, std::size_t limit = kMaxAddressesReadBack);

// The addresses found in both ascending lists.
std::vector<Ipv4Address> commonAddresses(const std::vector<Ipv4Address>& a, const std::vector<Ipv4Address>& b);

}  // namespace talverin
