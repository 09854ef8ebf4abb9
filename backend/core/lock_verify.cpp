#include "core/lock_verify.h"

#include <algorithm>
#include <random>
#include <thread>

#include "core/bounded_pool.h"
#include "core/echo_requests.h"
#include "core/relay_probe.h"

namespace talverin {

namespace {

constexpr std::size_t kAnswerBuffer = 1024;
// The reader stays until the run closes the socket; silence alone must not end it.
constexpr auto kReaderIdle = std::chrono::hours(1);

// The data of this run's echo requests. Replies are matched on identifier, sequence,
// source and data: another program's reply that happens to carry the same identifier
// and sequence is not taken for an answer either.
std::vector<std::uint8_t> runToken() {
    std::random_device random;
    std::vector<std::uint8_t> token{'T', 'L', 'V', 'F'};
    for (int i = 0; i < 4; ++i) token.push_back(static_cast<std::uint8_t>(random()));
    return token;
}

// The echo half of one relay's probe: sent at once, answered whenever the reader hands
// it a reply.
class EchoProbe {
public:
    EchoProbe(Network& network, IcmpSocket* socket, PendingEchoes& pending, const std::vector<std::uint8_t>& token,
              const Ipv4Address& to)
        : pending_(pending) {
        if (socket == nullptr) return;
        auto [tag, request] = pending.add(network, to);
        sequence_ = tag.sequence;
        registered_ = true;
        if (socket->sendTo(to, echoRequestMessage(tag, token))) request_ = std::move(request);
    }
    EchoProbe(const EchoProbe&) = delete;
    EchoProbe& operator=(const EchoProbe&) = delete;
    ~EchoProbe() {
        if (registered_) pending_.remove(sequence_);
    }

    bool sent() const { return request_ != nullptr; }
    // Waits at most `wait` for the reply.
    bool answered(std::chrono::nanoseconds wait = {}) { return request_ && request_->waitFor(wait).has_value(); }

private:
    PendingEchoes& pending_;
    bool registered_ = false;
    std::uint16_t sequence_ = 0;
    std::shared_ptr<EchoRequest> request_;  // null when nothing was sent
};

// The relay ping half: a socket of its own, the probe sent at once; null when it could
// not be sent.
std::unique_ptr<UdpSocket> sendRelayPing(Network& network, const IpAddress& to, std::uint16_t port, MonoTime deadline) {
    std::unique_ptr<UdpSocket> socket = network.openUdp(to, port);
    if (!socket) return nullptr;
    socket->setDeadline(deadline);
    if (!socket->send(relayProbePayload())) return nullptr;
    return socket;
}

// Both probes side by side: whichever answers first ends the wait. The ping's receive
// cannot be woken by an echo reply, so it waits in short slices.
bool relayAnswers(Network& network, EchoProbe& echo, UdpSocket* ping, MonoTime deadline) {
    constexpr auto kSlice = std::chrono::milliseconds(20);
    std::vector<std::uint8_t> buffer(kAnswerBuffer);
    for (;;) {
        if (echo.answered()) return true;
        const MonoTime now = network.now();
        if (now >= deadline) return false;
        if (ping == nullptr) return echo.sent() && echo.answered(deadline - now);
        ping->setDeadline(std::min<MonoTime>(deadline, now + kSlice));
        if (ping->receive(buffer)) return true;
    }
}

}  // namespace

std::vector<bool> relaysAnswer(Network& network, const std::vector<std::string>& addresses,
                               const VerifySettings& settings) {
    std::vector<char> answered(addresses.size(), 0);  // each job writes its own entry
    if (addresses.empty()) return {};
    EchoSocket run = openEchoSocket(network);
    std::shared_ptr<IcmpSocket> socket = std::move(run.socket);
    PendingEchoes pending(run.lease ? run.lease->id() : 0);
    const std::vector<std::uint8_t> token = runToken();
    std::jthread reader;
    if (socket) reader = std::jthread([&] { readEchoReplies(network, *socket, pending, kReaderIdle, &token); });

    std::vector<std::size_t> indices(addresses.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    runBounded(indices, settings.concurrency, [&](std::size_t i) {
        const auto to = network.parseAddress(addresses[i]);
        if (!to || to->family != IpAddress::Family::V4) return;
        const MonoTime deadline = network.now() + settings.wait;
        EchoProbe echo(network, socket.get(), pending, token, to->v4());
        const std::unique_ptr<UdpSocket> ping = sendRelayPing(network, *to, settings.port, deadline);
        answered[i] = relayAnswers(network, echo, ping.get(), deadline);
    });
    if (socket) socket->close();  // ends the reader
    return {answered.begin(), answered.end()};
}

LockVerification verifyLock(Network& network, const ServerList& servers, const std::vector<LockSide>& sides,
                            const VerifySettings& settings) {
    std::vector<std::string> targets;
    std::vector<bool> blocked;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (sides[i] == LockSide::New || servers[i].IPs.empty()) continue;
        targets.push_back(servers[i].IPs.front());
        blocked.push_back(sides[i] == LockSide::Blocked);
    }
    const std::vector<bool> answered = relaysAnswer(network, targets, settings);

    LockVerification result;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!blocked[i]) {
            ++result.keptProbed;
            if (answered[i]) ++result.keptAnswered;
            continue;
        }
        ++result.blockedProbed;
        const bool listed = std::find(result.blockedAnswered.begin(), result.blockedAnswered.end(), targets[i]) !=
                            result.blockedAnswered.end();
        if (answered[i] && !listed) result.blockedAnswered.push_back(targets[i]);
    }
    return result;
}

}  // namespace talverin
