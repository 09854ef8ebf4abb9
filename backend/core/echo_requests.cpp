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

std::pair<std::uint16_t, std::shared_ptr<EchoRequest>> PendingEchoes::add(Network& network) {
    std::lock_guard lock(mutex_);
    std::uint16_t id = ids_.next();
    while (table_.contains(id)) id = ids_.next();
    auto request = std::make_shared<EchoRequest>();
    request->start = network.now();
    table_.emplace(id, request);
    return {id, std::move(request)};
}

std::shared_ptr<EchoRequest> PendingEchoes::find(std::uint16_t id) {
    std::lock_guard lock(mutex_);
    auto found = table_.find(id);
    return found == table_.end() ? nullptr : found->second;
}

void PendingEchoes::remove(std::uint16_t id) {
    std::lock_guard lock(mutex_);
    table_.erase(id);
}

std::vector<std::uint8_t> echoRequestMessage(std::uint16_t id, const std::vector<std::uint8_t>& data) {
    return encodeEcho(kIcmpEchoRequest, IcmpEcho{id, kEchoSequence, data});
}

std::optional<std::uint16_t> echoReplyId(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>* data) {
    const auto message = parseIcmp(bytes);
    if (!message || message->type != kIcmpEchoReply || !message->echo) return std::nullopt;
    if (data != nullptr && message->echo->data != *data) return std::nullopt;
    return message->echo->identifier;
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
        const auto id = echoReplyId(std::span(buffer).first(*length), data);
        if (!id) continue;
        if (auto request = pending.find(*id)) request->offer(elapsedMs(request->start, arrival));
    }
    socket.close();
}

}  // namespace talverin
