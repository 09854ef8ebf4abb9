#include "platform/windows/socket_handle.h"

#include <algorithm>

namespace talverin::windows {

namespace {

// WSAStartup counts its callers; this one is held for the whole run and given back
// when the process ends.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data{};
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (started_) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

// A day: long enough for any wait of a measurement, and far from DWORD's limit.
constexpr std::chrono::milliseconds kLongestWait{24LL * 60 * 60 * 1000};

std::chrono::milliseconds timeLeft(MonoTime deadline) {
    const auto left = deadline - MonoClock::now();
    if (left <= MonoClock::duration::zero()) return std::chrono::milliseconds::zero();
    if (left >= kLongestWait) return kLongestWait;
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace

bool startWinsock() {
    static const WinsockSession session;
    return session.started();
}

bool setNonBlocking(SOCKET socket) {
    u_long on = 1;
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

DWORD waitMilliseconds(MonoTime deadline) {
    if (deadline == MonoTime::max()) return INFINITE;
    return static_cast<DWORD>(timeLeft(deadline).count());
}

timeval selectTimeout(MonoTime deadline) {
    const auto left = timeLeft(deadline);
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(left.count() / 1000);
    timeout.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
    return timeout;
}

}  // namespace talverin::windows
