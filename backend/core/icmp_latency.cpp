// The ICMP latency run. Server tasks register a request under a fresh identifier,
// send and wait; one reply reader receives everything on the shared socket and hands
// each echo reply to the request that carries its identifier.
#include <algorithm>
#include <thread>

#include "core/bounded_pool.h"
#include "core/echo_requests.h"
#include "core/latency.h"

namespace talverin {

namespace {

constexpr std::uint8_t kEchoData = 0x50;

std::vector<std::uint8_t> echoRequest(std::uint16_t id) { return echoRequestMessage(id, {kEchoData}); }

// True when the request was handed to the socket.
bool sendPing(Network& network, IcmpSocket& socket, const std::string& address, std::uint16_t id) {
    const auto to = network.resolveIp4(address);
    if (!to) return false;
    return socket.sendTo(*to, echoRequest(id));
}

void probeServer(Network& network, IcmpSocket& socket, PendingEchoes& pending, ServerInfo& server,
                 std::chrono::nanoseconds wait) {
    server.Latency = kLatencyNoAnswer;
    std::vector<std::uint16_t> registered;  // stay in the table until the server is done
    for (const std::string& address : server.IPs) {
        auto [id, request] = pending.add(network);
        registered.push_back(id);
        if (!sendPing(network, socket, address, id)) continue;
        if (const auto latency = request->waitFor(wait)) {
            server.Latency = *latency;
            break;
        }
    }
    for (const std::uint16_t id : registered) pending.remove(id);
}

}  // namespace

ServerList measureLatency(Network& network, const ServerList& servers, const LatencySettings& settings) {
    if (servers.empty()) return servers;
    ServerList measured = servers;
    std::shared_ptr<IcmpSocket> socket = network.openIcmp();
    if (!socket) {
        measureLatencyTcp(network, measured, settings);
        return measured;
    }
    PendingEchoes pending;
    std::jthread reader([&] { readEchoReplies(network, *socket, pending, settings.readerIdle); });

    runBounded(serversToProbe(measured), settings.concurrency, [&](std::size_t i) {
        probeServer(network, *socket, pending, measured[i], settings.echoWait);
    });
    socket->close();  // ends the reader if it still runs
    reader.join();
    return measured;
}

std::int64_t singleLatency(Network& network, const std::string& address, std::chrono::nanoseconds wait) {
    std::unique_ptr<IcmpSocket> socket = network.openIcmp();
    if (!socket) return tcpPing(network, address, wait);
    const std::uint16_t id = drawProcessEchoId();
    const std::vector<std::uint8_t> request = echoRequest(id);
    const MonoTime start = network.now();
    // Only a literal IPv4 address is probed: nothing is resolved here.
    const auto to = network.parseAddress(address);
    if (!to || to->family != IpAddress::Family::V4 || !socket->sendTo(to->v4(), request)) return kLatencyNoAnswer;
    std::vector<std::uint8_t> buffer(kEchoReceiveBuffer);
    socket->setReadDeadline(network.now() + wait);
    while (const auto length = socket->receive(buffer)) {
        const MonoTime arrival = socket->lastArrival().value_or(network.now());
        if (echoReplyId(std::span(buffer).first(*length)) == id) return elapsedMs(start, arrival);
    }
    return kLatencyNoAnswer;
}

void sortByLatency(ServerList& servers) {
    std::sort(servers.begin(), servers.end(), [](const ServerInfo& a, const ServerInfo& b) {
        return a.Latency != kLatencyNoAnswer && (b.Latency == kLatencyNoAnswer || a.Latency < b.Latency);
    });
}

}  // namespace talverin
