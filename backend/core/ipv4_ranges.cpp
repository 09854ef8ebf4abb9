/*
 * Treats IPv4 addresses as 32-bit numbers with the first byte highest, so numeric order is address
 * order. prefixRange gives the first and last number of a prefix. expandRanges walks ranges sorted
 * by start and writes each number once, up to a limit. commonAddresses intersects two ascending
 * lists of the results.
 */
#include "core/ipv4_ranges.h"

#include <algorithm>
#include <iterator>

namespace talverin {

std::uint32_t ipv4Number(const Ipv4Address& address) {
    return static_cast<std::uint32_t>(address[0]) << 24 | static_cast<std::uint32_t>(address[1]) << 16 |
           static_cast<std::uint32_t>(address[2]) << 8 | address[3];
}

Ipv4Address ipv4FromNumber(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
            static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

std::optional<Ipv4Range> prefixRange(const Ipv4Address& address, int length) {
    if (length < 0 || length > 32) return std::nullopt;
    const std::uint32_t hostBits = length == 0 ? 0xFFFFFFFFu : (length == 32 ? 0u : (1u << (32 - length)) - 1);
    const std::uint32_t first = ipv4Number(address) & ~hostBits;
    return Ipv4Range{first, first | hostBits};
}

Result<std::vector<Ipv4Address>> expandRanges(std::vector<Ipv4Range> ranges, std::size_t limit) {
    // Sorting by start lets the single mark `next` skip whatever earlier ranges already wrote, so
    // overlapping or repeated ranges yield each address once.
    std::sort(ranges.begin(), ranges.end(), [](const Ipv4Range& a, const Ipv4Range& b) { return a.first < b.first; });
    std::vector<Ipv4Address> addresses;
    std::uint64_t next = 0;  // the lowest address not yet written
    for (const auto& range : ranges) {
        // A 64-bit counter can step past 0xFFFFFFFF, so a range ending at the top address still
        // ends the loop instead of wrapping to 0.
        for (std::uint64_t n = std::max<std::uint64_t>(next, range.first); n <= range.last; ++n) {
            // The test comes before each push, so exactly `limit` addresses are allowed.
            if (addresses.size() == limit) {
                return Error{"防火墙规则阻止的地址超过 " + std::to_string(limit) + " 个，无法逐一读出"};
            }
            addresses.push_back(ipv4FromNumber(static_cast<std::uint32_t>(n)));
        }
        next = std::max<std::uint64_t>(next, static_cast<std::uint64_t>(range.last) + 1);
    }
    return addresses;
}

std::vector<Ipv4Address> commonAddresses(const std::vector<Ipv4Address>& a, const std::vector<Ipv4Address>& b) {
    std::vector<Ipv4Address> common;
    // std::set_intersection needs both lists ascending.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    return common;
}

}  // namespace talverin
