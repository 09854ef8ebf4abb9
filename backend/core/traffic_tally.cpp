/*
 * Decodes kernel send events into UdpSend and counts them in a map keyed by watched address, under
 * a mutex shared by the trace thread's add and the reader's counts.
 */
#include "core/traffic_tally.h"

namespace talverin {

namespace {

constexpr std::uint16_t kFirstRelayPort = 27015;
constexpr std::uint16_t kLastRelayPort = 27204;
// PID, size, daddr, saddr, dport, sport.
constexpr std::size_t kUdpSendV4Bytes = 4 + 4 + 4 + 4 + 2 + 2;

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::optional<UdpSend> decodeUdpSendV4(const std::uint8_t* payload, std::size_t size) {
    if (!payload || size < kUdpSendV4Bytes) return std::nullopt;
    UdpSend send;
    send.size = littleEndian32(payload + 4);
    for (std::size_t i = 0; i < 4; ++i) send.destination[i] = payload[8 + i];
    // The port bytes are in network order: bytes 0x69 then 0x87 give 27015.
    send.port = static_cast<std::uint16_t>(payload[16] << 8 | payload[17]);
    return send;
}

void TrafficTally::start(const std::vector<Ipv4Address>& watched) {
    std::lock_guard lock(mutex_);
    counts_.clear();
    // Inserts zeroed counts for each address; a duplicate address shares one entry.
    for (const auto& address : watched) counts_[address];
}

void TrafficTally::add(const UdpSend& send) {
    // The port test needs no lock, so sends off the relay ports never wait on the reader.
    if (send.port < kFirstRelayPort || send.port > kLastRelayPort) return;
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(send.destination);
    // A send to an address that is not watched, or one that arrives before any start, is dropped.
    if (found == counts_.end()) return;
    ++found->second.packets;
    // As the firewall's counters count them: with the IPv4 and UDP headers.
    found->second.bytes += static_cast<std::uint64_t>(send.size) + 28;
}

std::vector<AddressTraffic> TrafficTally::counts() const {
    std::lock_guard lock(mutex_);
    std::vector<AddressTraffic> traffic;
    traffic.reserve(counts_.size());
    for (const auto& [address, counts] : counts_) traffic.push_back({address, counts.packets, counts.bytes, std::nullopt});
    return traffic;
}

}  // namespace talverin
