// Winsock plumbing shared by the network pieces: a socket that closes itself, the
// library's start-up, and waits with a deadline.
#pragma once

#include <winsock2.h>

#include <utility>

#include "platform/network.h"

namespace talverin::windows {

class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(SOCKET socket) : socket_(socket) {}
    SocketHandle(SocketHandle&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.socket_, INVALID_SOCKET));
        return *this;
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { reset(); }

    SOCKET get() const { return socket_; }
    bool valid() const { return socket_ != INVALID_SOCKET; }
    void reset(SOCKET socket = INVALID_SOCKET) {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = socket;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// Starts Winsock (version 2.2) once for the process; false when it cannot start.
bool startWinsock();

// Puts the socket in non-blocking mode.
bool setNonBlocking(SOCKET socket);

// Milliseconds from now until `deadline`, rounded up so that a wait never ends before
// its deadline; 0 once it has passed, INFINITE for a deadline that never comes.
DWORD waitMilliseconds(MonoTime deadline);

// The same span for select().
timeval selectTimeout(MonoTime deadline);

}  // namespace talverin::windows
