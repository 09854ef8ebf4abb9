// The ICMP latency run. Server tasks register a request under a fresh identifier,
// send and wait; one reply reader receives everything on the shared socket and hands
// each echo reply to the request that carries its identifier.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/bounded_pool.h"
#include "core/icmp_echo.h"
#include "core/latency.h"
#include "core/random_ids.h"

namespace talverin {

namespace {

constexpr std::uint16_t kEchoSequence = 1;
constexpr std::uint8_t kEchoData = 0x50;
constexpr std::size_t kReceiveBuffer = 1500;

// An echo request awaiting its reply. `done` holds one value; later ones are dropped.
struct Request {
    MonoTime start;
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::int64_t> done;

    void offer(std::int64_t milliseconds) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = milliseconds;
        }
        arrived.notify_one();
    }

    std::optional<std::int64_t> waitFor(std::chrono::nanoseconds wait) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, wait, [&] { return done.has_value(); });
        return done;
    }
};

// The pending-request table of one run, with the run's identifier generator. The one
// lock covers drawing, checking and inserting, and the reader's lookups.
class PendingRequests {
public:
    std::pair<std::uint16_t, std::shared_ptr<Request>> add(Network& network) {
        std::lock_guard lock(mutex_);
        std::uint16_t id = ids_.next();
        while (table_.contains(id)) id = ids_.next();
        auto request = std::make_shared<Request>();
        request->start = network.now();
        table_.emplace(id, request);
        return {id, std::move(request)};
    }

    std::shared_ptr<Request> find(std::uint16_t id) {
        std::lock_guard lock(mutex_);
        auto found = table_.find(id);
        return found == table_.end() ? nullptr : found->second;
    }

    void remove(std::uint16_t id) {
        std::lock_guard lock(mutex_);
        table_.erase(id);
    }

private:
    std::mutex mutex_;
    EchoIdGenerator ids_;
    std::unordered_map<std::uint16_t, std::shared_ptr<Request>> table_;
};

std::vector<std::uint8_t> echoRequest(std::uint16_t id) {
    return encodeEcho(kIcmpEchoRequest, IcmpEcho{id, kEchoSequence, {kEchoData}});
}

// True when the request was handed to the socket.
bool sendPing(Network& network, IcmpSocket& socket, const std::string& address, std::uint16_t id) {
    const auto to = network.resolveIp4(address);
    if (!to) return false;
    return socket.sendTo(*to, echoRequest(id));
}

// The identifier of an echo reply; nullopt for anything else.
std::optional<std::uint16_t> echoReplyId(std::span<const std::uint8_t> bytes) {
    const auto message = parseIcmp(bytes);
    if (!message || message->type != kIcmpEchoReply || !message->echo) return std::nullopt;
    return message->echo->identifier;
}

// Never below 0: a kernel arrival stamp carried over from the wall clock could land
// before the start if the wall clock was set forward in between, and a negative value
// would read as "no answer".
std::int64_t elapsedMs(MonoTime start, MonoTime end) {
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

void readReplies(Network& network, IcmpSocket& socket, PendingRequests& pending,
                 std::chrono::nanoseconds idle) {
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    for (;;) {
        socket.setReadDeadline(network.now() + idle);
        const auto length = socket.receive(buffer);
        if (!length) break;
        // The time before parsing, or better the kernel's own stamp of the arrival.
        const MonoTime arrival = socket.lastArrival().value_or(network.now());
        const auto id = echoReplyId(std::span(buffer).first(*length));
        if (!id) continue;
        if (auto request = pending.find(*id)) request->offer(elapsedMs(request->start, arrival));
    }
    socket.close();  // from now on every send of the run fails at once
}

void probeServer(Network& network, IcmpSocket& socket, PendingRequests& pending, ServerInfo& server,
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
    PendingRequests pending;
    std::jthread reader([&] { readReplies(network, *socket, pending, settings.readerIdle); });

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
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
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
