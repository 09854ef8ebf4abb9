// Echo requests in flight on one shared ICMP socket. A run holds one identifier of its
// own (core/echo_ids.h); each request registers under a sequence number that no other
// request of the run holds, and one reply reader hands every echo reply to the request
// it answers: the run's identifier, that request's sequence number, and sent from the
// address the request went to. The latency run and the lock's verification both probe
// this way. Matching by sequence within one identifier holds on raw sockets and on
// datagram ("ping") sockets alike: the latter carry their bound identifier, which is
// the run's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/echo_ids.h"
#include "platform/network.h"

namespace talverin {

inline constexpr std::size_t kEchoReceiveBuffer = 1500;

// An echo request awaiting its reply. `done` holds one value; later ones are dropped.
struct EchoRequest {
    MonoTime start;
    Ipv4Address to{};
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::int64_t> done;  // milliseconds

    void offer(std::int64_t milliseconds);
    std::optional<std::int64_t> waitFor(std::chrono::nanoseconds wait);
};

// The identifier and sequence number an echo message carries.
struct EchoTag {
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    bool operator==(const EchoTag&) const = default;
};

// The requests of one run under the run's identifier. One lock covers choosing a
// sequence number, inserting, removing and the reader's lookups.
class PendingEchoes {
public:
    explicit PendingEchoes(std::uint16_t id) : id_(id) {}

    // A new request to `to`, started now, under a sequence number no pending request holds.
    std::pair<EchoTag, std::shared_ptr<EchoRequest>> add(Network& network, const Ipv4Address& to);
    // The request that a reply with `tag` from `from` answers; null when there is none.
    std::shared_ptr<EchoRequest> find(const EchoTag& tag, const Ipv4Address& from);
    void remove(std::uint16_t sequence);

private:
    const std::uint16_t id_;
    std::mutex mutex_;
    std::uint16_t nextSequence_ = 1;
    std::unordered_map<std::uint16_t, std::shared_ptr<EchoRequest>> table_;
};

// A run's identifier and an echo socket for it; no socket when none can be opened.
struct EchoSocket {
    std::optional<EchoIdLease> lease;
    std::unique_ptr<IcmpSocket> socket;
};

// A socket may be refused one identifier (another program's datagram socket holds it),
// so a few are tried.
EchoSocket openEchoSocket(Network& network);

// An echo request message with this tag and `data`.
std::vector<std::uint8_t> echoRequestMessage(const EchoTag& tag, const std::vector<std::uint8_t>& data);

// The tag of an echo reply; nullopt for anything else. With `data`, only a reply
// carrying exactly that data counts.
std::optional<EchoTag> echoReplyTag(std::span<const std::uint8_t> bytes,
                                    const std::vector<std::uint8_t>* data = nullptr);

// Whole milliseconds from start to end, never below 0.
std::int64_t elapsedMs(MonoTime start, MonoTime end);

// The reply reader: hands each reply to the request it answers (see above). Receives until the socket is closed or nothing at all arrives for
// `idle`, then closes the socket, so every later send of the run fails at once. `data`
// as for echoReplyTag.
void readEchoReplies(Network& network, IcmpSocket& socket, PendingEchoes& pending, std::chrono::nanoseconds idle,
                     const std::vector<std::uint8_t>* data = nullptr);

}  // namespace talverin
