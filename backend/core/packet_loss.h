// Packet loss to the relays: bursts of the relays' own UDP ping probe, and the order
// by loss.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "core/server_info.h"
#include "platform/network.h"

namespace talverin {

struct PacketLossSettings {
    std::uint16_t port = 27015;
    int probes = 10;
    std::chrono::nanoseconds probeDeadline = std::chrono::milliseconds(1500);  // send and answer
    std::size_t concurrency = 20;  // regions at once
};

// The share of `count` probes to a literal IP `address` that drew no answer, in
// percent; 100 without a probe when the address is not a literal.
double testUDPPacketLoss(Network& network, const std::string& address, std::uint16_t port, int count,
                         std::chrono::nanoseconds timeout);

// Measures, in place, the records whose Code is in `codes`; the others keep their value.
void measurePacketLoss(Network& network, ServerList& servers, const std::set<std::string>& codes,
                       const PacketLossSettings& settings = {});

// Measured records by loss, smallest first and stable; the unmeasured ones (negative or
// not a number) after them in their incoming order.
ServerList SortServersByPacketLoss(const ServerList& servers);

}  // namespace talverin
