// The connected UDP socket. Linux reports an ICMP "port unreachable" for a connected
// UDP socket as ECONNREFUSED on the next call; that error is consumed and the call
// goes on waiting until its deadline, so such a report never cuts a probe short.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/fd.h"
#include "platform/linux/network_parts.h"

namespace talverin::linux_platform {

namespace {

class ConnectedUdpSocket final : public UdpSocket {
public:
    explicit ConnectedUdpSocket(Fd socket) : socket_(std::move(socket)) {}

    void setDeadline(MonoTime deadline) override { deadline_ = deadline; }

    bool send(std::span<const std::uint8_t> datagram) override {
        for (;;) {
            if (!waitFor(POLLOUT)) return false;
            const ssize_t sent = ::send(socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(datagram.size())) return true;
            if (sent < 0 && (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR)) continue;
            return false;
        }
    }

    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
        for (;;) {
            if (!waitFor(POLLIN)) return std::nullopt;
            const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) continue;
            return std::nullopt;
        }
    }

private:
    // Waits until the socket is ready for `events` or reports an error; false once the
    // deadline has passed.
    bool waitFor(short events) {
        for (;;) {
            pollfd fd{socket_.get(), events, 0};
            const int ready = ::poll(&fd, 1, pollTimeout(deadline_));
            if (ready > 0) return true;
            if (ready == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    Fd socket_;
    MonoTime deadline_ = MonoTime::max();
};

}  // namespace

std::unique_ptr<UdpSocket> openUdp(const IpAddress& to, std::uint16_t port) {
    if (to.family != IpAddress::Family::V4) return nullptr;
    Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, to.bytes.data(), 4);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return nullptr;
    return std::make_unique<ConnectedUdpSocket>(std::move(socket));
}

}  // namespace talverin::linux_platform
