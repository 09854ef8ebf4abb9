// The connected UDP socket. Windows reports an ICMP "port unreachable" for a UDP
// socket as WSAECONNRESET on the next call. The report is switched off where the
// system allows (SIO_UDP_CONNRESET); where it still comes, the error is consumed and
// the call goes on waiting until its deadline, so such a report never cuts a probe
// short.
//
// Wine (the program run on Linux through it) stops telling that such a socket is
// readable once a report came in, though recv still finds the datagrams; so a receive
// never sleeps longer than a short slice before it asks recv again.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/windows/network_parts.h"
#include "platform/windows/socket_handle.h"

// Not every MinGW-w64 release declares it: the vendor ioctl 12, written with a BOOL.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace talverin::windows {

namespace {

// The errors a connected UDP socket gives for an unreachable peer.
bool isUnreachableReport(int error) { return error == WSAECONNRESET || error == WSAECONNREFUSED; }

class ConnectedUdpSocket final : public UdpSocket {
public:
    explicit ConnectedUdpSocket(SocketHandle socket) : socket_(std::move(socket)) {}

    void setDeadline(MonoTime deadline) override { deadline_ = deadline; }

    bool send(std::span<const std::uint8_t> datagram) override {
        for (;;) {
            if (!waitFor(Ready::Writable)) return false;
            const int sent = ::send(socket_.get(), reinterpret_cast<const char*>(datagram.data()),
                                    static_cast<int>(datagram.size()), 0);
            if (sent == static_cast<int>(datagram.size())) return true;
            if (sent != SOCKET_ERROR) return false;
            const int error = ::WSAGetLastError();
            if (!isUnreachableReport(error) && error != WSAEWOULDBLOCK) return false;
        }
    }

    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
        for (;;) {
            const bool ready = waitFor(Ready::Readable);
            if (!ready && MonoClock::now() >= deadline_) return std::nullopt;
            const int got = ::recv(socket_.get(), reinterpret_cast<char*>(buffer.data()),
                                   static_cast<int>(buffer.size()), 0);
            if (got >= 0) return static_cast<std::size_t>(got);
            const int error = ::WSAGetLastError();
            if (error == WSAEMSGSIZE) return buffer.size();  // cut to the buffer's size
            if (!isUnreachableReport(error) && error != WSAEWOULDBLOCK) return std::nullopt;
        }
    }

private:
    enum class Ready { Readable, Writable };

    // The longest a receive sleeps before it asks recv again.
    static constexpr long kReadSliceMicroseconds = 50'000;

    // Waits until the socket is ready or has an error to report, or (for reading) one
    // slice has passed; false when it is not ready, the deadline may have passed.
    bool waitFor(Ready ready) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket_.get(), &set);
        timeval timeout = selectTimeout(deadline_);
        if (ready == Ready::Readable && (timeout.tv_sec > 0 || timeout.tv_usec > kReadSliceMicroseconds)) {
            timeout = {0, kReadSliceMicroseconds};
        }
        const bool forever = ready == Ready::Writable && deadline_ == MonoTime::max();
        const int count = ready == Ready::Readable
                              ? ::select(0, &set, nullptr, nullptr, &timeout)
                              : ::select(0, nullptr, &set, nullptr, forever ? nullptr : &timeout);
        return count > 0;
    }

    SocketHandle socket_;
    MonoTime deadline_ = MonoTime::max();
};

}  // namespace

std::unique_ptr<UdpSocket> openUdp(const IpAddress& to, std::uint16_t port) {
    if (to.family != IpAddress::Family::V4 || !startWinsock()) return nullptr;
    SocketHandle socket(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket.valid() || !setNonBlocking(socket.get())) return nullptr;
    BOOL report = FALSE;
    DWORD returned = 0;
    // Best effort: the receive loop copes with the report where this is not supported.
    ::WSAIoctl(socket.get(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, to.bytes.data(), 4);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return nullptr;
    return std::make_unique<ConnectedUdpSocket>(std::move(socket));
}

}  // namespace talverin::windows
