// A timed TCP connect: non-blocking connect() and poll() until the deadline, trying
// the resolved addresses of the host one after the other within the one time limit.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/network_text.h"
#include "platform/linux/fd.h"
#include "platform/linux/network_parts.h"

namespace talverin::linux_platform {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Tries one resolved address against the deadline shared by every address of the host.
bool connectOne(const addrinfo& address, MonoTime deadline) {
    Fd socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (!socket.valid()) return false;
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
    // EINPROGRESS means the handshake goes on in the background; the socket becomes writable when
    // it ends, whether it succeeded or failed.
    if (errno != EINPROGRESS) return false;
    for (;;) {
        pollfd fd{socket.get(), POLLOUT, 0};
        const int ready = ::poll(&fd, 1, pollTimeout(deadline));
        // A signal interrupted poll; it is asked again with pollTimeout of the same deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the handshake, zero only when the connection was made.
        return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

}  // namespace

bool connectTcp(const std::string& target, std::chrono::nanoseconds timeout) {
    // The deadline is fixed before the name is resolved, so the time resolution takes counts
    // against the timeout too.
    const MonoTime deadline = MonoClock::now() + timeout;
    std::string host, port;
    if (!splitTarget(target, host, port)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICSERV the port must be a number; a service name such as "http" does not
    // resolve.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        // Addresses are tried in the resolver's order; once the deadline has passed, the rest are
        // skipped.
        if (MonoClock::now() >= deadline) return false;
        if (connectOne(*address, deadline)) return true;
    }
    return false;
}

}  // namespace talverin::linux_platform
