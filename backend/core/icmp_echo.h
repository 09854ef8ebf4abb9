// ICMPv4 messages as the latency probe sends and reads them: encoding of an echo
// request with its Internet checksum, and parsing of a received message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace talverin {

inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;

struct IcmpEcho {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> data;
};

struct IcmpMessage {
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint16_t checksum = 0;
    std::optional<IcmpEcho> echo;  // set for echo requests and replies with a whole echo body
};

// The Internet checksum (one's complement of the one's-complement sum of 16-bit words).
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

// An echo message of `type` with its checksum filled in.
std::vector<std::uint8_t> encodeEcho(std::uint8_t type, const IcmpEcho& echo);

// nullopt when `bytes` is too short to be an ICMP message.
std::optional<IcmpMessage> parseIcmp(std::span<const std::uint8_t> bytes);

}  // namespace talverin
