// The ICMP latency run. The run holds one echo identifier; server tasks register a
// request under a fresh sequence number, send and wait; one reply reader receives
// everything on the shared socket and hands each echo reply to the request it answers.
#include <algorithm>
#include <thread>

#include "core/bounded_pool.h"
#include "core/echo_requests.h"
#include "core/latency.h"

namespace talverin {

namespace {

constexpr std::uint8_t kEchoData = 0x50;

std::vector<std::uint8_t> echoRequest(const EchoTag& tag) { return echoRequestMessage(tag, {kEchoData}); }

void probeServer(Network& network, IcmpSocket& socket, PendingEchoes& pending, ServerInfo& server,
                 std::chrono::nanoseconds wait) {
    server.Latency = kLatencyNoAnswer;
    std::vector<std::uint16_t> registered;  // stay in the table until the server is done
    for (const std::string& address : server.IPs) {
        // Resolved first: a reply counts only from the address the request went to.
        const auto to = network.resolveIp4(address);
        if (!to) continue;
        auto [tag, request] = pending.add(network, *to);
        registered.push_back(tag.sequence);
        if (!socket.sendTo(*to, echoRequest(tag))) continue;
        if (const auto latency = request->waitFor(wait)) {
            server.Latency = *latency;
            break;
        }
    }
    for (const std::uint16_t sequence : registered) pending.remove(sequence);
}


}  // namespace

ServerList measureLatency(Network& network, const ServerList& servers, const LatencySettings& settings) {
    if (servers.empty()) return servers;
    ServerList measured = servers;
    EchoSocket echo = openEchoSocket(network);
    if (!echo.socket) {
        measureLatencyTcp(network, measured, settings);
        return measured;
    }
    std::shared_ptr<IcmpSocket> socket = std::move(echo.socket);
    PendingEchoes pending(echo.lease->id());
    std::jthread reader([&] { readEchoReplies(network, *socket, pending, settings.readerIdle); });

    runBounded(serversToProbe(measured), settings.concurrency, [&](std::size_t i) {
        probeServer(network, *socket, pending, measured[i], settings.echoWait);
    });
    socket->close();  // ends the reader if it still runs
    reader.join();
    return measured;
}

std::int64_t singleLatency(Network& network, const std::string& address, std::chrono::nanoseconds wait) {
    const EchoSocket echo = openEchoSocket(network);
    if (!echo.socket) return tcpPing(network, address, wait);
    IcmpSocket& socket = *echo.socket;
    const EchoTag tag{echo.lease->id(), 1};
    const std::vector<std::uint8_t> request = echoRequest(tag);
    const MonoTime start = network.now();
    // Only a literal IPv4 address is probed: nothing is resolved here.
    const auto to = network.parseAddress(address);
    if (!to || to->family != IpAddress::Family::V4 || !socket.sendTo(to->v4(), request)) return kLatencyNoAnswer;
    std::vector<std::uint8_t> buffer(kEchoReceiveBuffer);
    socket.setReadDeadline(network.now() + wait);
    while (const auto length = socket.receive(buffer)) {
        const MonoTime arrival = socket.lastArrival().value_or(network.now());
        if (echoReplyTag(std::span(buffer).first(*length)) == tag && socket.lastSource() == to->v4()) {
            return elapsedMs(start, arrival);
        }
    }
    return kLatencyNoAnswer;
}

void sortByLatency(ServerList& servers) {
    std::sort(servers.begin(), servers.end(), [](const ServerInfo& a, const ServerInfo& b) {
        return a.Latency != kLatencyNoAnswer && (b.Latency == kLatencyNoAnswer || a.Latency < b.Latency);
    });
}

}  // namespace talverin
