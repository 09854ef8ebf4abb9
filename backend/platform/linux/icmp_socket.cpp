// The kernel's ICMPv4 sockets: a raw socket (needs CAP_NET_RAW) and a datagram
// ("ping") socket (allowed when net.ipv4.ping_group_range covers one of the process's
// groups). A datagram socket is bound to the run's identifier as its port: the kernel
// writes that port into every echo request it sends and hands the socket only the
// replies that carry it. It gives the message from its type byte on; a raw socket
// gives the whole datagram, whose IPv4 header is taken off here.
//
// A receive waits in poll() on the socket and on an eventfd that close() signals, so a
// close from another thread ends it at once; the socket's descriptor itself stays open
// until the object goes, so a send racing a close never reaches a recycled descriptor.
// The kernel stamps every packet as it arrives (SO_TIMESTAMPNS); that stamp, not the
// moment the reading thread got to run, is the packet's arrival time.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/linux/arrival_time.h"
#include "platform/linux/fd.h"
#include "platform/linux/icmp_route.h"
#include "platform/network_text.h"

namespace talverin::linux_platform {

namespace {

class KernelIcmpSocket final : public IcmpSocket {
public:
    KernelIcmpSocket(Fd socket, Fd wake, bool withIpHeader)
        : socket_(std::move(socket)), wake_(std::move(wake)), withIpHeader_(withIpHeader) {}

    bool sendTo(const Ipv4Address& to, std::span<const std::uint8_t> message) override {
        if (closed_.load()) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_addr, to.data(), 4);
        const ssize_t sent = ::sendto(socket_.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return sent == static_cast<ssize_t>(message.size());
    }

    void setReadDeadline(MonoTime deadline) override {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
    }

    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
        const MonoTime deadline = readDeadline();
        for (;;) {
            if (closed_.load()) return std::nullopt;
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, pollTimeout(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || closed_.load()) return std::nullopt;  // error, deadline or close
            const StampedDatagram datagram = receiveStamped(socket_.get(), buffer);
            if (datagram.got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return std::nullopt;
            }
            lastArrival_ = datagram.stamp ? std::optional(monotonicArrival(*datagram.stamp)) : std::nullopt;
            lastSource_ = datagram.from;
            const auto length = static_cast<std::size_t>(datagram.got);
            return withIpHeader_ ? stripIpHeader(buffer, length) : length;
        }
    }

    std::optional<MonoTime> lastArrival() const override { return lastArrival_; }
    std::optional<Ipv4Address> lastSource() const override { return lastSource_; }

    void close() override {
        if (closed_.exchange(true)) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }

private:
    MonoTime readDeadline() {
        std::lock_guard lock(mutex_);
        return deadline_;
    }

    Fd socket_;
    Fd wake_;
    const bool withIpHeader_;
    std::optional<MonoTime> lastArrival_;  // only the receiving thread touches these two
    std::optional<Ipv4Address> lastSource_;
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    MonoTime deadline_ = MonoTime::max();
};

std::unique_ptr<IcmpSocket> wrap(Fd socket, bool withIpHeader) {
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);  // without it: the time of reading
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return nullptr;
    return std::make_unique<KernelIcmpSocket>(std::move(socket), std::move(wake), withIpHeader);
}

bool bindAny(const Fd& socket, std::uint16_t port) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

}  // namespace

std::unique_ptr<IcmpSocket> openRawIcmp() {
    Fd socket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!socket.valid() || !bindAny(socket, 0)) return nullptr;
    return wrap(std::move(socket), true);
}

DatagramIcmp openDatagramIcmp(std::uint16_t identifier) {
    Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!socket.valid()) return {nullptr, false};
    if (!bindAny(socket, identifier)) return {nullptr, true};
    return {wrap(std::move(socket), false), true};
}

}  // namespace talverin::linux_platform
