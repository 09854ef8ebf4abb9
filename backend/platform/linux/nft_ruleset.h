// The lock's rule set in nftables' own language: one table of the program's own
// (family inet) with the blocked addresses in a set and an output-hook chain holding
// the UDP rule and the ICMP rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ipv4.h"
#include "core/rule_set.h"

namespace talverin::linux_platform {

inline constexpr std::string_view kNftTable = "talverin";
inline constexpr std::string_view kNftFamily = "inet";

// One transaction that replaces the table, whether or not it exists, with one that
// drops UDP to the remote ports 27015-27204 and ICMPv4 to the given addresses. The
// addresses are printed here from their parsed form; no other text is spliced in.
std::string nftLockCommands(const std::vector<Ipv4Address>& blocked);

// One transaction that deletes the table; a table that is not there is no error.
std::string nftClearCommands();

}  // namespace talverin::linux_platform
