/*
 * Turns netsh's remote address text into a list of IPv4 addresses. readRemoteAddresses splits the
 * text at commas and skips IPv6 entries. rangeOf reads each remaining entry as a dash range, as an
 * address with a prefix length or mask, or as a single address, and turns it into an Ipv4Range.
 * expandRanges turns the ranges into addresses, and any entry rangeOf refuses fails the whole
 * read.
 */
#include "platform/windows/remote_addresses.h"

#include "core/ipv4_ranges.h"

namespace talverin::windows {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A prefix length "0".."32", or a contiguous dotted mask.
std::optional<int> prefixLength(std::string_view text) {
    if (const auto mask = parseIpv4(text)) {
        const std::uint32_t bits = ipv4Number(*mask);
        const std::uint32_t inverted = ~bits;
        if ((inverted & (inverted + 1)) != 0) return std::nullopt;  // ones, then zeros only
        int length = 0;
        for (std::uint32_t b = bits; b != 0; b <<= 1) ++length;
        return length;
    }
    // At most two digits are allowed, so "032" is refused while "32" passes.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int length = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + (c - '0');
    }
    return length <= 32 ? std::optional<int>(length) : std::nullopt;
}

Result<Ipv4Range> rangeOf(std::string_view entry) {
    const Error refused{"无法识别的远程地址: " + std::string(entry)};
    if (const auto dash = entry.find('-'); dash != std::string_view::npos) {
        const auto first = parseIpv4(trimmed(entry.substr(0, dash)));
        const auto last = parseIpv4(trimmed(entry.substr(dash + 1)));
        if (!first || !last || ipv4Number(*first) > ipv4Number(*last)) return refused;
        return Ipv4Range{ipv4Number(*first), ipv4Number(*last)};
    }
    const std::size_t slash = entry.find('/');
    // With no slash, substr with npos takes the whole entry as the address.
    const auto address = parseIpv4(entry.substr(0, slash));
    if (!address) return refused;
    if (slash == std::string_view::npos) return Ipv4Range{ipv4Number(*address), ipv4Number(*address)};
    const auto length = prefixLength(entry.substr(slash + 1));
    const auto range = length ? prefixRange(*address, *length) : std::nullopt;
    if (!range) return refused;
    return *range;
}

}  // namespace

Result<std::vector<Ipv4Address>> readRemoteAddresses(std::string_view text) {
    std::vector<Ipv4Range> ranges;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trimmed(text.substr(0, comma));
        if (entry.find(':') == std::string_view::npos) {  // an IPv6 entry holds a colon
            auto range = rangeOf(entry);
            if (!range) return range.error();
            ranges.push_back(range.value());
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return expandRanges(std::move(ranges));
}

}  // namespace talverin::windows
