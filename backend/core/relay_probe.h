// The relays' UDP ping request: one constant 416-byte datagram, the same for every
// probe. The program never looks into it nor into the answers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace talverin {

inline constexpr std::size_t kRelayProbeSize = 416;

// Built once, at compile time, and only read afterwards.
std::span<const std::uint8_t, kRelayProbeSize> relayProbePayload();

}  // namespace talverin
