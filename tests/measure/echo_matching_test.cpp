// Which echo replies count. A fake network stands in for the relays: every request it
// is sent is answered by the replies a table dictates (right or wrong source, identifier
// or sequence), and every open socket sees every reply, as raw sockets do.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/echo_ids.h"
#include "core/icmp_echo.h"
#include "core/ipv4.h"
#include "core/latency.h"
#include "core/lock_verify.h"
#include "measure/server_record.h"

namespace talverin {
namespace {

using namespace std::chrono_literals;

// How the fake relay at an address answers one request.
struct Reply {
    // The source the reply arrives from, and an identifier and sequence that may differ from the
    // request's.
    Ipv4Address from;
    std::uint16_t id;
    std::uint16_t sequence;
    std::vector<std::uint8_t> data;
};
using Responder = std::function<std::vector<Reply>(const Ipv4Address& to, const IcmpEcho& request)>;

// Needed ahead of FakeIcmpSocket, which holds a reference to the network and calls forget from its
// destructor.
class EchoNetwork;

// sendTo answers synchronously through the network, so the replies to a request are already queued
// before sendTo returns.
class FakeIcmpSocket final : public IcmpSocket {
public:
    FakeIcmpSocket(EchoNetwork& network, std::uint16_t identifier) : network_(network), identifier_(identifier) {}
    ~FakeIcmpSocket() override;

    bool sendTo(const Ipv4Address& to, std::span<const std::uint8_t> message) override;
    // Set under the mutex because receive reads it while waiting.
    void setReadDeadline(MonoTime deadline) override {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
    }
    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
        std::unique_lock lock(mutex_);
        // wait_until gives false when the deadline passes with nothing queued; a closed socket
        // also returns nullopt even with replies still queued. The default deadline waits until a
        // reply arrives or the socket is closed.
        if (!arrived_.wait_until(lock, deadline_, [&] { return closed_ || !queue_.empty(); }) || closed_) {
            return std::nullopt;
        }
        const auto [from, message] = queue_.front();
        queue_.pop_front();
        // Remembered for lastSource, which reports the source of the last message taken.
        source_ = from;
        // A short buffer receives only the first bytes; the copied length is returned.
        const std::size_t length = std::min(buffer.size(), message.size());
        std::copy_n(message.begin(), length, buffer.begin());
        return length;
    }
    std::optional<Ipv4Address> lastSource() const override { return source_; }
    // Wakes any receive blocked in wait_until so it returns nullopt.
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        arrived_.notify_all();
    }

    // Called by EchoNetwork::answer while that holds the network's mutex.
    void deliver(const Ipv4Address& from, std::vector<std::uint8_t> message) {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(from, std::move(message));
        arrived_.notify_all();
    }
    std::uint16_t identifier() const { return identifier_; }

private:
    EchoNetwork& network_;
    const std::uint16_t identifier_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<Ipv4Address, std::vector<std::uint8_t>>> queue_;
    std::optional<Ipv4Address> source_;
    bool closed_ = false;
    MonoTime deadline_ = MonoTime::max();
};

class EchoNetwork final : public Network {
public:
    explicit EchoNetwork(Responder responder) : responder_(std::move(responder)) {}

    // Registered before it is returned, so even the replies to its first request reach it; opened
    // keeps every identifier for the overlap test.
    std::unique_ptr<IcmpSocket> openIcmp(std::uint16_t identifier) override {
        auto socket = std::make_unique<FakeIcmpSocket>(*this, identifier);
        std::lock_guard lock(mutex_);
        open_.insert(socket.get());
        opened.push_back(identifier);
        return socket;
    }
    // No TCP and no UDP here, so measurement can only go the echo way.
    bool connectTcp(const std::string&, std::chrono::nanoseconds) override { return false; }
    std::unique_ptr<UdpSocket> openUdp(const IpAddress&, std::uint16_t) override { return nullptr; }
    // Only IPv4 literals parse; their four bytes fill the start of IpAddress's bytes.
    std::optional<IpAddress> parseAddress(std::string_view text) override {
        const auto v4 = parseIpv4(text);
        if (!v4) return std::nullopt;
        IpAddress address;
        std::copy(v4->begin(), v4->end(), address.bytes.begin());
        return address;
    }
    std::optional<Ipv4Address> resolveIp4(const std::string& host) override { return parseIpv4(host); }
    MonoTime now() override { return MonoClock::now(); }

    // Every open socket sees every reply.
    void answer(const Ipv4Address& to, const IcmpEcho& request) {
        // The responder is asked before the lock is taken; the lock then keeps the socket set
        // fixed while replies are delivered.
        const std::vector<Reply> replies = responder_(to, request);
        std::lock_guard lock(mutex_);
        for (const Reply& reply : replies) {
            const auto message = encodeEcho(kIcmpEchoReply, IcmpEcho{reply.id, reply.sequence, reply.data});
            // Delivered to every socket, other runs' included, so each caller must filter by
            // source, identifier and sequence.
            for (FakeIcmpSocket* socket : open_) socket->deliver(reply.from, message);
        }
    }
    // Called from the socket's destructor, so answer never delivers to a destroyed socket.
    void forget(FakeIcmpSocket* socket) {
        std::lock_guard lock(mutex_);
        open_.erase(socket);
    }

    std::vector<std::uint16_t> opened;  // the identifier of every socket, in order

private:
    Responder responder_;
    std::mutex mutex_;
    std::set<FakeIcmpSocket*> open_;
};

FakeIcmpSocket::~FakeIcmpSocket() { network_.forget(this); }

// An unparsable or non-echo message gets no answer and reports failure.
bool FakeIcmpSocket::sendTo(const Ipv4Address& to, std::span<const std::uint8_t> message) {
    const auto request = parseIcmp(message);
    if (!request || !request->echo) return false;
    EXPECT_EQ(request->echo->identifier, identifier_) << "a request with another identifier than its socket's";
    network_.answer(to, *request->echo);
    return true;
}

constexpr Ipv4Address kElsewhere{198, 51, 100, 9};

// What a relay sends back for one request, by the relay's last address byte.
std::vector<Reply> dictated(const Ipv4Address& to, const IcmpEcho& request) {
    const auto id = request.identifier;
    const auto sequence = request.sequence;
    switch (to[3]) {
        case 1: return {{to, id, sequence, request.data}};                     // a true reply
        case 2: return {{kElsewhere, id, sequence, request.data}};             // from another address
        // The cast wraps at the top: sequence 65535 becomes 0.
        case 3: return {{to, id, static_cast<std::uint16_t>(sequence + 1), request.data}};  // another sequence
        case 4: return {{to, static_cast<std::uint16_t>(id + 1), sequence, request.data}};  // another run's identifier
        case 5: return {{kElsewhere, id, sequence, request.data}, {to, id, sequence, request.data}};  // spoof, then true
        // Any other last byte gets no reply at all.
        default: return {};
    }
}

TEST(EchoMatching, OnlyAReplyFromTheProbedAddressWithItsIdentifierAndSequenceCounts) {
    EchoNetwork network(dictated);
    const struct {
        const char* code;
        std::vector<std::string> ips;
        bool answered;
    } cases[] = {
        {"true reply", {"10.0.0.1"}, true},
        {"from another address", {"10.0.0.2"}, false},
        {"another sequence", {"10.0.0.3"}, false},
        {"another run's identifier", {"10.0.0.4"}, false},
        {"spoof first, then the true reply", {"10.0.0.5"}, true},
        {"spoofed first address, true second", {"10.0.1.2", "10.0.1.1"}, true},
    };
    ServerList servers;
    for (const auto& c : cases) servers.push_back(server(c.code, c.ips));
    LatencySettings settings;
    settings.echoWait = 200ms;
    // Results are paired with cases by index in the loop below.
    const ServerList measured = measureLatency(network, servers, settings);
    for (std::size_t i = 0; i < measured.size(); ++i) {
        EXPECT_EQ(measured[i].Latency >= 0, cases[i].answered) << cases[i].code << ": " << measured[i].Latency;
    }

    for (const auto& c : cases) {
        // singleLatency takes one address, so the two-address case is left out.
        if (c.ips.size() != 1) continue;
        EXPECT_EQ(singleLatency(network, c.ips[0], 200ms) >= 0, c.answered) << "single: " << c.code;
    }

    VerifySettings verify;
    verify.wait = 200ms;
    // Expected in the order of the addresses given.
    const std::vector<bool> answered = relaysAnswer(network, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, verify);
    EXPECT_EQ(answered, (std::vector<bool>{true, false, false, false}));
}

TEST(EchoMatching, RunsThatOverlapHoldDifferentIdentifiersAndTakeOnlyTheirOwnReplies) {
    // Every relay answers; each run sees the other's replies on its own socket.
    EchoNetwork network([](const Ipv4Address& to, const IcmpEcho& request) {
        return std::vector<Reply>{{to, request.identifier, request.sequence, request.data}};
    });
    ServerList servers;
    for (int i = 1; i <= 40; ++i) servers.push_back(server("t" + std::to_string(i), {"10.0.2." + std::to_string(i)}));
    LatencySettings settings;
    settings.echoWait = 500ms;
    std::vector<ServerList> results(4);
    {
        std::vector<std::jthread> runs;
        // Four runs at once over the same network, each writing only its own element of results.
        for (auto& result : results) runs.emplace_back([&] { result = measureLatency(network, servers, settings); });
    }
    const std::set<std::uint16_t> distinct(network.opened.begin(), network.opened.end());
    // Equal sizes mean no identifier was opened twice over the whole test.
    EXPECT_EQ(distinct.size(), network.opened.size());
    for (const ServerList& result : results) {
        // Each run measured every relay although its socket also saw the other runs' replies.
        for (const ServerInfo& record : result) EXPECT_GE(record.Latency, 0) << record.Code;
    }
}

TEST(EchoIds, EveryHeldIdentifierIsDistinctUntilItIsGivenBack) {
    std::vector<EchoIdLease> leases;
    std::set<std::uint16_t> held;
    // Leases until leaseEchoId reports none left.
    while (auto lease = leaseEchoId()) {
        EXPECT_GE(lease->id(), kMinEchoIdentifier);
        EXPECT_LE(lease->id(), kMaxEchoIdentifier);
        EXPECT_TRUE(held.insert(lease->id()).second) << "handed out twice: " << lease->id();
        leases.push_back(std::move(*lease));
        // A guard above the 65536 possible identifiers, so a lease that never runs out still ends
        // the loop.
        if (leases.size() > 70000) break;
    }
    EXPECT_EQ(held.size(), std::size_t{kMaxEchoIdentifier - kMinEchoIdentifier + 1});  // none when all are held
    const std::uint16_t returned = leases[123].id();
    // Erasing destroys that lease and gives its identifier back; being the only free one, it must
    // be the next handed out.
    leases.erase(leases.begin() + 123);
    const auto again = leaseEchoId();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), returned);
}

}  // namespace
}  // namespace talverin
