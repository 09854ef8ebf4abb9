#include "core/echo_requests.h"

#include <algorithm>

#include "core/icmp_echo.h"

namespace talverin {

void EchoRequest::offer(std::int64_t milliseconds) {
    {
        std::lock_guard lock(mutex);
        if (done) return;
        done = milliseconds;
    }
    arrived.notify_one();
}

std::optional<std::int64_t> EchoRequest::waitFor(std::chrono::nanoseconds wait) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, wait, [&] { return done.has_value(); });
    return done;
}

// Sequence numbers count up and wrap; one still pending is passed over. A run has at
// most its concurrency limit times the addresses of a server pending, far below the
// 65536 numbers there are.
std::pair<EchoTag, std::shared_ptr<EchoRequest>> PendingEchoes::add(Network& network, const Ipv4Address& to) {
    std::lock_guard lock(mutex_);
    std::uint16_t sequence = nextSequence_++;
    while (table_.contains(sequence)) sequence = nextSequence_++;
    auto request = std::make_shared<EchoRequest>();
    request->to = to;
    request->start = network.now();
    table_.emplace(sequence, request);
    return {EchoTag{id_, sequence}, std::move(request)};
}

std::shared_ptr<EchoRequest> PendingEchoes::find(const EchoTag& tag, const Ipv4Address& from) {
    if (tag.id != id_) return nullptr;
    std::lock_guard lock(mutex_);
    auto found = table_.find(tag.sequence);
    if (found == table_.end() || found->second->to != from) return nullptr;
    return found->second;
}

void PendingEchoes::remove(std::uint16_t sequence) {
    std::lock_guard lock(mutex_);
    table_.erase(sequence);
}

EchoSocket openEchoSocket(Network& network) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        EchoSocket echo{leaseEchoId(), nullptr};
        if (!echo.lease) break;
        echo.socket = network.openIcmp(echo.lease->id());
        if (echo.socket) return echo;
    }
    return {};
}

std::vector<std::uint8_t> echoRequestMessage(const EchoTag& tag, const std::vector<std::uint8_t>& data) {
    return encodeEcho(kIcmpEchoRequest, IcmpEcho{tag.id, tag.sequence, data});
}

std::optional<EchoTag> echoReplyTag(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>* data) {
    const auto message = parseIcmp(bytes);
    if (!message || message->type != kIcmpEchoReply || !message->echo) return std::nullopt;
    if (data != nullptr && message->echo->data != *data) return std::nullopt;
    return EchoTag{message->echo->identifier, message->echo->sequence};
}

// Never below 0: a kernel arrival stamp carried over from the wall clock could land
// before the start if the wall clock was set forward in between, and a negative value
// would read as "no answer".
std::int64_t elapsedMs(MonoTime start, MonoTime end) {
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

void readEchoReplies(Network& network, IcmpSocket& socket, PendingEchoes& pending, std::chrono::nanoseconds idle,
                     const std::vector<std::uint8_t>* data) {
    std::vector<std::uint8_t> buffer(kEchoReceiveBuffer);
    for (;;) {
        socket.setReadDeadline(network.now() + idle);
        const auto length = socket.receive(buffer);
        if (!length) break;
        // The time before parsing, or better the kernel's own stamp of the arrival.
        const MonoTime arrival = socket.lastArrival().value_or(network.now());
        const auto tag = echoReplyTag(std::span(buffer).first(*length), data);
        const auto from = socket.lastSource();
        if (!tag || !from) continue;
        if (auto request = pending.find(*tag, *from)) request->offer(elapsedMs(request->start, arrival));
    }
    socket.close();
}

}  // namespace talverin
