// A timed TCP connect: non-blocking connect() and select() until the deadline, trying
// the resolved addresses of the host one after the other within the one time limit.
// Winsock reports a failed connect in select()'s exception set, not as writable.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/network_text.h"
#include "platform/windows/network_parts.h"
#include "platform/windows/socket_handle.h"

namespace talverin::windows {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool connectOne(const addrinfo& address, MonoTime deadline) {
    SocketHandle socket = openSocket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (!socket.valid() || !setNonBlocking(socket.get())) return false;
    if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return true;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket.get(), &writable);
    FD_SET(socket.get(), &failed);
    timeval timeout = selectTimeout(deadline);
    if (::select(0, nullptr, &writable, &failed, &timeout) <= 0) return false;  // deadline or error
    if (FD_ISSET(socket.get(), &failed) || !FD_ISSET(socket.get(), &writable)) return false;
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
           error == 0;
}

}  // namespace

bool connectTcp(const std::string& target, std::chrono::nanoseconds timeout) {
    const MonoTime deadline = MonoClock::now() + timeout;
    std::string host, port;
    if (!splitTarget(target, host, port) || !startWinsock()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        if (MonoClock::now() >= deadline) return false;
        if (connectOne(*address, deadline)) return true;
    }
    return false;
}

}  // namespace talverin::windows
