// The traffic watch where the system hands over one event per datagram sent (the
// Windows kernel's network trace) instead of keeping counters itself: the events are
// decoded here and tallied per watched address, to the same counts the firewall's own
// counters give elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/ipv4.h"
#include "platform/firewall_backend.h"

namespace talverin {

// One UDP datagram sent over IPv4: where to and how many payload bytes.
struct UdpSend {
    Ipv4Address destination{};
    std::uint16_t port = 0;
    std::uint32_t size = 0;

    bool operator==(const UdpSend&) const = default;
};

// The payload of the kernel network provider's "UDP datagram sent, IPv4" event:
// PID, size, daddr, saddr (4 bytes each), dport, sport (2 bytes each), then more that is
// not read. The numbers are little-endian, the addresses and ports in network order.
// Nullopt when the payload is too short for that layout.
std::optional<UdpSend> decodeUdpSendV4(const std::uint8_t* payload, std::size_t size);

// The game's datagrams counted per watched address: a send to the relay ports
// 27015-27204 of a watched address counts, every other send is passed over. Events
// arrive on the trace's thread while the counts are read on another.
class TrafficTally {
public:
    // Starts counting anew over `watched`.
    void start(const std::vector<Ipv4Address>& watched);
    void add(const UdpSend& send);
    // The counts since start, one entry per watched address, ascending. The trace sees
    // what is sent, not what the firewall drops: `dropped` is none.
    std::vector<AddressTraffic> counts() const;

private:
    struct Counts {
        std::uint64_t packets = 0;
        std::uint64_t bytes = 0;
    };
    mutable std::mutex mutex_;
    std::map<Ipv4Address, Counts> counts_;
};

}  // namespace talverin
