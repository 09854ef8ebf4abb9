// Latency by TCP connection time, for when no ICMP socket can be opened.
#include "core/bounded_pool.h"
#include "core/latency.h"

namespace talverin {

std::int64_t tcpPing(Network& network, const std::string& address, std::chrono::nanoseconds timeout) {
    const bool ipv6 = address.find(':') != std::string::npos;
    for (const char* port : {"27015", "80", "443"}) {
        const std::string target = ipv6 ? "[" + address + "]:" + port : address + ":" + port;
        const MonoTime start = network.now();
        // connectTcp closes the connection itself: the close falls inside the time.
        if (network.connectTcp(target, timeout))
            return std::chrono::duration_cast<std::chrono::milliseconds>(network.now() - start).count();
    }
    return kLatencyNoAnswer;
}

std::vector<std::size_t> serversToProbe(ServerList& servers) {
    std::vector<std::size_t> toProbe;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (servers[i].IPs.empty()) servers[i].Latency = kLatencyNoAnswer;
        else toProbe.push_back(i);
    }
    return toProbe;
}

void measureLatencyTcp(Network& network, ServerList& servers, const LatencySettings& settings) {
    runBounded(serversToProbe(servers), settings.concurrency, [&](std::size_t i) {
        ServerInfo& server = servers[i];
        // Only the first two addresses are ever tried.
        server.Latency = tcpPing(network, server.IPs[0], settings.tcpTimeout);
        if (server.Latency == kLatencyNoAnswer && server.IPs.size() >= 2)
            server.Latency = tcpPing(network, server.IPs[1], settings.tcpTimeout);
    });
}

}  // namespace talverin
