// The raw ICMPv4 socket. A receive waits in poll() on the socket and on an eventfd
// that close() signals, so a close from another thread ends it at once; the socket's
// descriptor itself stays open until the object goes, so a send racing a close never
// reaches a recycled descriptor. The kernel stamps every packet as it arrives
// (SO_TIMESTAMPNS); that stamp, not the moment the reading thread got to run, is the
// packet's arrival time.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/network_text.h"
#include "platform/linux/fd.h"
#include "platform/linux/network_parts.h"

namespace talverin::linux_platform {

namespace {

class RawIcmpSocket final : public IcmpSocket {
public:
    RawIcmpSocket(Fd socket, Fd wake) : socket_(std::move(socket)), wake_(std::move(wake)) {}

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
            iovec data{buffer.data(), buffer.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return std::nullopt;
            }
            lastArrival_ = kernelArrival(message);
            return stripIpHeader(buffer, static_cast<std::size_t>(got));
        }
    }

    std::optional<MonoTime> lastArrival() const override { return lastArrival_; }

    void close() override {
        if (closed_.exchange(true)) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }

private:
    // The kernel's stamp is on the wall clock; its distance from now carries over to the
    // monotonic clock. The two clocks are read as one pair: a thread preempted between
    // the reads would otherwise age the stamp by the time it lost, so the wall clock is
    // read on both sides of the monotonic one until the two wall readings are close.
    static std::optional<MonoTime> kernelArrival(msghdr& message) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
            const auto [monoNow, wallNow] = clockPair();
            const auto age = wallNow - toDuration(stamp);
            if (age < std::chrono::nanoseconds::zero()) return monoNow;  // the wall clock was set back
            return monoNow - std::chrono::duration_cast<MonoClock::duration>(age);
        }
        return std::nullopt;
    }

    static std::chrono::nanoseconds toDuration(const timespec& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    }

    static std::chrono::nanoseconds wallClock() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return toDuration(now);
    }

    static std::pair<MonoTime, std::chrono::nanoseconds> clockPair() {
        constexpr auto kClose = std::chrono::microseconds(20);
        std::pair<MonoTime, std::chrono::nanoseconds> best{};
        auto bestGap = std::chrono::nanoseconds::max();
        for (int attempt = 0; attempt < 4 && bestGap > kClose; ++attempt) {
            const auto before = wallClock();
            const MonoTime mono = MonoClock::now();
            const auto after = wallClock();
            if (after - before < bestGap) {
                bestGap = after - before;
                best = {mono, before + (after - before) / 2};
            }
        }
        return best;
    }

    MonoTime readDeadline() {
        std::lock_guard lock(mutex_);
        return deadline_;
    }


    Fd socket_;
    Fd wake_;
    std::optional<MonoTime> lastArrival_;  // only the receiving thread touches it
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    MonoTime deadline_ = MonoTime::max();
};

}  // namespace

std::unique_ptr<IcmpSocket> openIcmp() {
    Fd socket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!socket.valid()) return nullptr;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return nullptr;
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);  // without it: the time of reading
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return nullptr;
    return std::make_unique<RawIcmpSocket>(std::move(socket), std::move(wake));
}

}  // namespace talverin::linux_platform
