// Latency of every server of a list: one ICMP echo request per address on a socket
// shared by the whole run, or TCP connection time when no ICMP socket can be opened.
// Values: whole milliseconds (truncated), kLatencyNoAnswer when nothing answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/server_info.h"
#include "platform/network.h"

namespace talverin {

struct LatencySettings {
    std::size_t concurrency = 50;                      // servers probing at once
    std::chrono::nanoseconds echoWait = std::chrono::seconds(2);  // per address
    std::chrono::nanoseconds readerIdle = std::chrono::seconds(7);  // the reply reader gives up
    std::chrono::nanoseconds tcpTimeout = std::chrono::seconds(2);  // per port
};

// A measured copy of `servers`, in the same order. Never fails.
ServerList measureLatency(Network& network, const ServerList& servers, const LatencySettings& settings = {});

// Measures every record of `servers` in place by TCP connection time.
void measureLatencyTcp(Network& network, ServerList& servers, const LatencySettings& settings = {});

// The time to connect to `address` on 27015, then 80, then 443; the first port that
// accepts gives the result, -1 when none does.
std::int64_t tcpPing(Network& network, const std::string& address, std::chrono::nanoseconds timeout);

// One echo request to a literal IPv4 address on a socket of its own; tcpPing when no
// ICMP socket can be opened.
std::int64_t singleLatency(Network& network, const std::string& address,
                           std::chrono::nanoseconds wait = std::chrono::seconds(2));

// Gives every record without addresses kLatencyNoAnswer (such a record takes no slot
// of the run) and returns the positions of the others.
std::vector<std::size_t> serversToProbe(ServerList& servers);

// The order of a latency run: measured values smallest first, no answer last.
void sortByLatency(ServerList& servers);

}  // namespace talverin
