// The raw ICMPv4 socket. The socket reports arriving data on an event object
// (WSAEventSelect, which also makes it non-blocking); a receive waits on that event
// and on a second one that close() sets, so a close from another thread ends it at
// once. The socket itself stays open until the object goes, so a send racing a close
// never reaches a recycled handle.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/network_text.h"
#include "platform/windows/network_parts.h"
#include "platform/windows/socket_handle.h"

namespace talverin::windows {

namespace {

class EventHandle {
public:
    EventHandle() : event_(::WSACreateEvent()) {}
    ~EventHandle() {
        if (event_ != WSA_INVALID_EVENT) ::WSACloseEvent(event_);
    }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    WSAEVENT get() const { return event_; }
    bool valid() const { return event_ != WSA_INVALID_EVENT; }

private:
    WSAEVENT event_;
};

class RawIcmpSocket final : public IcmpSocket {
public:
    explicit RawIcmpSocket(SocketHandle socket) : socket_(std::move(socket)) {}

    // Ties the socket to its data event; false when the system refuses.
    bool start() {
        return readable_.valid() && closed_.valid() &&
               ::WSAEventSelect(socket_.get(), readable_.get(), FD_READ) == 0;
    }

    bool sendTo(const Ipv4Address& to, std::span<const std::uint8_t> message) override {
        if (isClosed_.load()) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_addr, to.data(), 4);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int sent = ::sendto(socket_.get(), reinterpret_cast<const char*>(message.data()),
                                      static_cast<int>(message.size()), 0,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
            if (sent == static_cast<int>(message.size())) return true;
            if (sent != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
            waitWritable();  // a full send buffer drains quickly: one more try
        }
        return false;
    }

    void setReadDeadline(MonoTime deadline) override {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
    }

    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
        const MonoTime deadline = readDeadline();
        for (;;) {
            if (isClosed_.load()) return std::nullopt;
            // Data that is already queued is taken first; only an empty queue waits.
            sockaddr_in from{};
            int fromLength = sizeof from;
            const int got = ::recvfrom(socket_.get(), reinterpret_cast<char*>(buffer.data()),
                                       static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from),
                                       &fromLength);
            const int error = got >= 0 ? 0 : ::WSAGetLastError();
            if (got >= 0 || error == WSAEMSGSIZE) {
                Ipv4Address source{};
                std::memcpy(source.data(), &from.sin_addr, 4);
                lastSource_ = source;
            }
            if (got >= 0) return stripIpHeader(buffer, static_cast<std::size_t>(got));
            // A datagram longer than the buffer arrives cut to its size.
            if (error == WSAEMSGSIZE) return stripIpHeader(buffer, buffer.size());
            if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) return std::nullopt;
            if (!waitReadable(deadline)) return std::nullopt;
        }
    }

    std::optional<Ipv4Address> lastSource() const override { return lastSource_; }

    void close() override {
        if (isClosed_.exchange(true)) return;
        ::WSASetEvent(closed_.get());
    }

private:
    MonoTime readDeadline() {
        std::lock_guard lock(mutex_);
        return deadline_;
    }

    // True when data may be there; false at the deadline, on close or on failure.
    bool waitReadable(MonoTime deadline) {
        const WSAEVENT events[2] = {readable_.get(), closed_.get()};
        const DWORD which = ::WSAWaitForMultipleEvents(2, events, FALSE, waitMilliseconds(deadline), FALSE);
        if (which != WSA_WAIT_EVENT_0) return false;
        // The next recv records FD_READ anew when more data waits, so resetting
        // before it loses no wake-up.
        ::WSAResetEvent(readable_.get());
        return true;
    }

    void waitWritable() {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket_.get(), &writable);
        timeval second{1, 0};
        ::select(0, nullptr, &writable, nullptr, &second);
    }


    SocketHandle socket_;
    EventHandle readable_;
    EventHandle closed_;
    std::optional<Ipv4Address> lastSource_;  // only the receiving thread touches it
    std::atomic<bool> isClosed_{false};
    std::mutex mutex_;
    MonoTime deadline_ = MonoTime::max();
};

}  // namespace

std::unique_ptr<IcmpSocket> openIcmp() {
    if (!startWinsock()) return nullptr;
    SocketHandle socket = openSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (!socket.valid()) return nullptr;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return nullptr;
    auto icmp = std::make_unique<RawIcmpSocket>(std::move(socket));
    if (!icmp->start()) return nullptr;
    return icmp;
}

}  // namespace talverin::windows
