// The parts of the network facility that are the same on every OS: reading literal
// addresses, taking a target apart, and the IPv4 header in front of a raw socket's
// message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/network.h"

namespace talverin {

// Network::parseAddress for every OS. A literal IPv4 address is four decimal numbers
// as core/ipv4 reads them (no leading zeros); an IPv6 address is the text form of
// RFC 4291 (groups of one to four hex digits, one "::" for one or more zero groups,
// an IPv4 address in place of the last two groups) without brackets or a zone.
// Nothing before, between or after, a zero byte included: the systems' own parsers
// stop at one, and differ in what else they accept.
std::optional<IpAddress> parseIpLiteral(std::string_view text);

// Network::resolveIp4 for every OS around its resolver: a dotted IPv4 address is
// itself; an IPv6 literal (the mapped form of an IPv4 address too) has none, nor has
// an empty text or one with a zero byte, which a resolver would read only in part;
// only a name reaches `lookupName`.
using Ip4Lookup = std::function<std::optional<Ipv4Address>(const std::string&)>;
std::optional<Ipv4Address> resolveIp4(std::string_view host, const Ip4Lookup& lookupName);

// "host:port" or "[v6 host]:port" into its two parts; false when it is neither.
bool splitTarget(const std::string& target, std::string& host, std::string& port);

// A raw IPv4 socket hands over the whole datagram; the caller wants the ICMP message,
// which starts after the header's length in 32-bit words. Moves the message to the
// front of `buffer` and returns its length (0 when `length` is shorter than the header).
std::size_t stripIpHeader(std::span<std::uint8_t> buffer, std::size_t length);

}  // namespace talverin
