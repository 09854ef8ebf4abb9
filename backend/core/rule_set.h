// The lock's rule set: two outbound block rules for one list of relay addresses. Every
// firewall back end writes these names, descriptions and ports; nothing else spells them.
#pragma once

#include <cstdint>
#include <string_view>

namespace talverin {

// UDP to the relays' remote ports.
inline constexpr std::string_view kUdpRuleName = "talverinudp";
inline constexpr std::string_view kUdpRuleDescription = "Talverin - Block UDP traffic";
// ICMPv4, so the relays also stop answering echo requests.
inline constexpr std::string_view kIcmpRuleName = "talverinicmp";
inline constexpr std::string_view kIcmpRuleDescription = "Talverin - Block ICMP traffic";

// The remote ports of the UDP rule, first and last included, and their text.
inline constexpr std::uint16_t kRelayPortFirst = 27015;
inline constexpr std::uint16_t kRelayPortLast = 27204;
inline constexpr std::string_view kRelayPortRange = "27015-27204";

}  // namespace talverin
