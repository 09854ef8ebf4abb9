/*
 * Holds the single probe datagram as a compile-time constant and hands out read-only views of it.
 */
#include "core/relay_probe.h"

namespace talverin {

namespace {

constexpr std::array<std::uint8_t, kRelayProbeSize> makePayload() {
    std::array<std::uint8_t, kRelayProbeSize> payload{};
    constexpr std::uint8_t head[] = {
        0x01, 0x00,
        's', 'd', 'p', 'i', 'n', 'g',
        0x6A, 0xD6, 0x43, 0x80,
        0xFC, 0x1F,
    };
    // A fixed head is copied to the front of the datagram; every remaining byte stays zero.
    for (std::size_t i = 0; i < sizeof head; ++i) payload[i] = head[i];
    return payload;  // the rest stays zero
}

constexpr std::array<std::uint8_t, kRelayProbeSize> kPayload = makePayload();

}  // namespace

// The span views static storage, so it stays valid for the whole run of the program.
std::span<const std::uint8_t, kRelayProbeSize> relayProbePayload() { return kPayload; }

}  // namespace talverin
