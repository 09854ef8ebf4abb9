// Echo requests in flight on one shared ICMP socket: each registers under a fresh
// identifier, and one reply reader hands every echo reply to the request that carries
// its identifier. The latency run and the lock's verification both probe this way.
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

#include "core/random_ids.h"
#include "platform/network.h"

namespace talverin {

inline constexpr std::uint16_t kEchoSequence = 1;
inline constexpr std::size_t kEchoReceiveBuffer = 1500;

// An echo request awaiting its reply. `done` holds one value; later ones are dropped.
struct EchoRequest {
    MonoTime start;
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::int64_t> done;  // milliseconds

    void offer(std::int64_t milliseconds);
    std::optional<std::int64_t> waitFor(std::chrono::nanoseconds wait);
};

// The requests of one run, with the run's identifier generator. The one lock covers
// drawing, checking and inserting, and the reader's lookups.
class PendingEchoes {
public:
    std::pair<std::uint16_t, std::shared_ptr<EchoRequest>> add(Network& network);
    std::shared_ptr<EchoRequest> find(std::uint16_t id);
    void remove(std::uint16_t id);

private:
    std::mutex mutex_;
    EchoIdGenerator ids_;
    std::unordered_map<std::uint16_t, std::shared_ptr<EchoRequest>> table_;
};

// An echo request message with this identifier, sequence 1 and `data`.
std::vector<std::uint8_t> echoRequestMessage(std::uint16_t id, const std::vector<std::uint8_t>& data);

// The identifier of an echo reply; nullopt for anything else. With `data`, only a
// reply carrying exactly that data counts.
std::optional<std::uint16_t> echoReplyId(std::span<const std::uint8_t> bytes,
                                         const std::vector<std::uint8_t>* data = nullptr);

// Whole milliseconds from start to end, never below 0.
std::int64_t elapsedMs(MonoTime start, MonoTime end);

// The reply reader: receives until the socket is closed or nothing at all arrives for
// `idle`, then closes the socket, so every later send of the run fails at once. `data`
// as for echoReplyId.
void readEchoReplies(Network& network, IcmpSocket& socket, PendingEchoes& pending, std::chrono::nanoseconds idle,
                     const std::vector<std::uint8_t>* data = nullptr);

}  // namespace talverin
