// The parts of the network facility that are the same on every OS: taking a target
// apart, the IPv4 header in front of a raw socket's message, and IPv4 addresses
// written in their IPv6-mapped form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/network.h"

namespace talverin {

// "host:port" or "[v6 host]:port" into its two parts; false when it is neither.
bool splitTarget(const std::string& target, std::string& host, std::string& port);

// A raw IPv4 socket hands over the whole datagram; the caller wants the ICMP message,
// which starts after the header's length in 32-bit words. Moves the message to the
// front of `buffer` and returns its length (0 when `length` is shorter than the header).
std::size_t stripIpHeader(std::span<std::uint8_t> buffer, std::size_t length);

// An IPv6 address of the form ::ffff:a.b.c.d becomes the IPv4 address a.b.c.d; any
// other IPv6 address is marked V6. `address` holds the 16 bytes inet_pton gave.
IpAddress fromIpv6Bytes(IpAddress address);

}  // namespace talverin
