// Dotted IPv4 addresses and the comma-joined address list of a lock.
//
// Every address that goes into a firewall rule is parsed here and printed anew by
// formatIpv4, so nothing from the catalogue or the page reaches a rule unparsed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace talverin {

// The four numbers in order; the same type as the network facility's address.
using Ipv4Address = std::array<std::uint8_t, 4>;

// Four decimal numbers from 0 to 255 joined by dots, nothing before, between or after.
// A number has one to three digits and no leading zero ("010" could be read as
// octal elsewhere), so every accepted text prints back exactly as it was given.
std::optional<Ipv4Address> parseIpv4(std::string_view text);

// "a.b.c.d" in decimal.
std::string formatIpv4(const Ipv4Address& address);

// The parsed addresses printed and joined by "," with no blanks: the address list a
// writer puts into its rules.
std::string formatAddressList(const std::vector<Ipv4Address>& addresses);

// Parses every address of a lock's block list, in order. The first entry that is not a
// dotted IPv4 address fails the whole list; the error's text names it, for a writer to
// put after its own prefix.
Result<std::vector<Ipv4Address>> parseAddresses(const std::vector<std::string>& addresses);

}  // namespace talverin
