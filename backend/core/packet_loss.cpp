/*
 * Measures UDP packet loss to relays by sending bursts of the constant relay ping probe and
 * counting the probes that draw any reply. testUDPPacketLoss probes one address one probe at a
 * time. measurePacketLoss runs it on the first IP of every chosen server, with at most the
 * configured number of servers in parallel, and writes the results into the list in place.
 * SortServersByPacketLoss then orders the list by those results.
 */
#include "core/packet_loss.h"

#include <algorithm>

#include "core/bounded_pool.h"
#include "core/relay_probe.h"

namespace talverin {

namespace {

// Only whether a reply arrives matters; its bytes are never read.
constexpr std::size_t kAnswerBuffer = 1024;

// One probe on a socket of its own; true when anything came back before the deadline.
bool probeAnswered(Network& network, const IpAddress& to, std::uint16_t port, std::chrono::nanoseconds timeout,
                   std::span<std::uint8_t> buffer) {
    // A fresh socket for every probe, so a late reply to an earlier probe lands on a closed socket
    // and cannot count for this one. The deadline set below covers both the send and the wait.
    std::unique_ptr<UdpSocket> socket = network.openUdp(to, port);
    if (!socket) return false;
    socket->setDeadline(network.now() + timeout);
    if (!socket->send(relayProbePayload())) return false;
    return socket->receive(buffer).has_value();
}

}  // namespace

double testUDPPacketLoss(Network& network, const std::string& address, std::uint16_t port, int count,
                         std::chrono::nanoseconds timeout) {
    const auto to = network.parseAddress(address);
    // An address that does not parse counts as total loss, and nothing is sent to it.
    if (!to) return 100;
    std::vector<std::uint8_t> buffer(kAnswerBuffer);
    int answers = 0;
    for (int i = 0; i < count; ++i)
        if (probeAnswered(network, *to, port, timeout, buffer)) ++answers;
    // Worked example: count 10 with 7 answers gives 3 / 10 * 100 = 30. A count of 0 gives 0.0 /
    // 0.0, which is NaN, and SortServersByPacketLoss treats NaN as unmeasured.
    return static_cast<double>(count - answers) / static_cast<double>(count) * 100;
}

void measurePacketLoss(Network& network, ServerList& servers, const std::set<std::string>& codes,
                       const PacketLossSettings& settings) {
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < servers.size(); ++i)
        if (codes.contains(servers[i].Code)) chosen.push_back(i);
    // Every job writes its own record only.
    runBounded(chosen, settings.concurrency, [&](std::size_t i) {
        ServerInfo& server = servers[i];
        // Only the first IP is probed; a server without IPs gets 100.
        server.PacketLoss = server.IPs.empty() ? 100.0
                                               : testUDPPacketLoss(network, server.IPs.front(), settings.port,
                                                                   settings.probes, settings.probeDeadline);
    });
}

ServerList SortServersByPacketLoss(const ServerList& servers) {
    ServerList measured, others;
    // NaN fails the >= 0 test, so it lands among the unmeasured records.
    for (const ServerInfo& server : servers) (server.PacketLoss >= 0 ? measured : others).push_back(server);
    std::stable_sort(measured.begin(), measured.end(),
                     [](const ServerInfo& a, const ServerInfo& b) { return a.PacketLoss < b.PacketLoss; });
    measured.insert(measured.end(), others.begin(), others.end());
    return measured;
}

}  // namespace talverin
