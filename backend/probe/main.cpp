// talverin-probe: sends ICMP echo requests for the program and hands back the replies
// that answer them. It is the only file that holds CAP_NET_RAW (a file capability given
// at install), so the program itself needs no right to measure latency. It opens its
// raw socket first thing and then gives up every capability for good; from then on it
// can do nothing but send echo requests that the program names and read replies.
// The protocol is in probe/probe_lines.h.
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "core/icmp_echo.h"
#include "platform/linux/arrival_time.h"
#include "probe/probe_lines.h"

namespace {

using namespace talverin;
using Clock = std::chrono::steady_clock;

// Requests are answered for this long after they were named, and at most this many
// wait at once: a program that names requests faster than they are answered cannot
// make the helper grow.
constexpr auto kAnswerWindow = std::chrono::seconds(30);
constexpr std::size_t kMaxPending = 4096;

bool writeLine(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Empty effective, permitted and inheritable sets: nothing is left to regain, and
// nothing started later (there is nothing) could gain rights either.
bool dropAllCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

using RequestKey = std::tuple<Ipv4Address, std::uint16_t, std::uint16_t>;  // to, id, sequence

class Prober {
public:
    explicit Prober(int socket) : socket_(socket) {}

    // One line from the program.
    bool order(std::string_view line) {
        const auto order = probe::parseOrder(line);
        if (!order) return writeLine("error refused");
        forgetExpired();
        if (pending_.size() >= kMaxPending) return writeLine("error busy");
        const auto message = encodeEcho(kIcmpEchoRequest, IcmpEcho{order->id, order->sequence, order->data});
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, order->to.data(), 4);
        const probe::Stamp sentAt = wallClock();
        const ssize_t sent = ::sendto(socket_, message.data(), message.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent != static_cast<ssize_t>(message.size())) return writeLine("error send");
        pending_[RequestKey{order->to, order->id, order->sequence}] = {Clock::now() + kAnswerWindow, sentAt};
        return true;
    }

    // One datagram from the raw socket; only an answer to a named request goes on.
    bool receive() {
        std::uint8_t buffer[1500];
        const linux_platform::StampedDatagram datagram = linux_platform::receiveStamped(socket_, buffer);
        const ssize_t got = datagram.got;
        if (got < 20) return true;
        const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
        if ((buffer[0] >> 4) != 4 || header < 20 || static_cast<std::size_t>(got) < header) return true;
        const std::span<const std::uint8_t> icmp(buffer + header, static_cast<std::size_t>(got) - header);
        const auto parsed = parseIcmp(icmp);
        if (!parsed || parsed->type != kIcmpEchoReply || !parsed->echo) return true;
        const Ipv4Address source = datagram.from;
        const auto found = pending_.find(RequestKey{source, parsed->echo->identifier, parsed->echo->sequence});
        if (found == pending_.end()) return true;
        const probe::Stamp sentAt = found->second.sent;
        pending_.erase(found);  // one answer per request
        const auto& stamp = datagram.stamp;
        const probe::Stamp received = stamp ? probe::Stamp{stamp->tv_sec, stamp->tv_nsec} : wallClock();
        return writeLine(probe::formatAnswer({source, sentAt, received, {icmp.begin(), icmp.end()}}));
    }

private:
    void forgetExpired() {
        const auto now = Clock::now();
        std::erase_if(pending_, [&](const auto& entry) { return entry.second.expires <= now; });
    }

    struct Pending {
        Clock::time_point expires;
        probe::Stamp sent;
    };

    static probe::Stamp wallClock() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return {now.tv_sec, now.tv_nsec};
    }

    int socket_;
    std::map<RequestKey, Pending> pending_;
};

// Reads the program's lines; a line longer than the limit is refused and skipped to its
// end. False at the end of input.
class LineReader {
public:
    template <typename Handle>
    bool readAvailable(Handle&& handle) {
        char chunk[8192];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0) return errno == EINTR || errno == EAGAIN;
        if (got == 0) return false;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                const bool keep = skipping_ ? true : handle(std::string_view(line_));
                skipping_ = false;
                line_.clear();
                if (!keep) return false;
            } else if (!skipping_) {
                if (line_.size() == probe::kMaxLine) {
                    skipping_ = true;
                    line_.clear();
                    if (!writeLine("error too-long")) return false;
                } else {
                    line_.push_back(c);
                }
            }
        }
        return true;
    }

private:
    std::string line_;
    bool skipping_ = false;
};

}  // namespace

int main() {
    ::clearenv();
    std::signal(SIGPIPE, SIG_IGN);  // a program that went away shows as a failed write
    ::syscall(SYS_close_range, 3U, ~0U, 0U);  // nothing the starter left open stays
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const bool dropped = dropAllCapabilities();
    if (raw < 0 || !dropped) {
        writeLine(raw < 0 ? "error no-raw-socket" : "error rights");
        return 1;
    }
    const int on = 1;
    ::setsockopt(raw, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (!writeLine("ready")) return 1;

    Prober prober(raw);
    LineReader lines;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {raw, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        // Replies first: their stamps are already taken, but the program waits on them.
        if ((fds[1].revents & POLLIN) != 0 && !prober.receive()) return 0;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            !lines.readAvailable([&](std::string_view line) { return prober.order(line); })) {
            return 0;
        }
    }
}
