/*
 * Reads a UDP datagram along with the kernel's SO_TIMESTAMPNS receive stamp, then turns that
 * wall-clock stamp into a monotonic time point. receiveStamped gets the datagram and its sender,
 * and uses kernelStamp to find the stamp. monotonicArrival measures the stamp's age against a
 * wall/monotonic pair that clockPair reads as close together as it can.
 */
#include "platform/linux/arrival_time.h"

#include <netinet/in.h>

#include <cstring>
#include <utility>

namespace talverin::linux_platform {

namespace {

std::chrono::nanoseconds toDuration(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

std::chrono::nanoseconds wallClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return toDuration(now);
}

// The two clocks read as one pair: a thread preempted between the reads would
// otherwise age the stamp by the time it lost, so the wall clock is read on both sides
// of the monotonic one until the two wall readings are close.
std::pair<MonoTime, std::chrono::nanoseconds> clockPair() {
    constexpr auto kClose = std::chrono::microseconds(20);
    std::pair<MonoTime, std::chrono::nanoseconds> best{};
    auto bestGap = std::chrono::nanoseconds::max();
    // At most four tries, stopping early once one pair of wall readings lies within 20 µs; the
    // narrowest bracket seen is kept.
    for (int attempt = 0; attempt < 4 && bestGap > kClose; ++attempt) {
        const auto before = wallClock();
        const MonoTime mono = MonoClock::now();
        const auto after = wallClock();
        if (after - before < bestGap) {
            bestGap = after - before;
            // The wall time is the midpoint of the bracketing reads: before 1000 ns and after 1030
            // ns give 1015 ns, paired with the monotonic reading taken between them.
            best = {mono, before + (after - before) / 2};
        }
    }
    return best;
}

}  // namespace

std::optional<timespec> kernelStamp(msghdr& message) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        // Copied rather than cast, since control data need not be aligned for a timespec; the
        // first SCM_TIMESTAMPNS header found wins.
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        return stamp;
    }
    return std::nullopt;
}

StampedDatagram receiveStamped(int socket, std::span<std::uint8_t> buffer) {
    iovec data{buffer.data(), buffer.size()};
    // Room for one timespec control message, the only kind kernelStamp looks for.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    sockaddr_in from{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    StampedDatagram datagram;
    datagram.got = ::recvmsg(socket, &message, MSG_DONTWAIT);
    if (datagram.got < 0) return datagram;
    // The four address bytes are copied in the network order sin_addr holds them in.
    std::memcpy(datagram.from.data(), &from.sin_addr, 4);
    datagram.stamp = kernelStamp(message);
    return datagram;
}

MonoTime monotonicArrival(const timespec& stamp) {
    const auto [monoNow, wallNow] = clockPair();
    // For example, wallNow 10.000400 s minus a stamp of 10.000100 s gives an age of 300 µs, which
    // is then taken off monoNow.
    const auto age = wallNow - toDuration(stamp);
    if (age < std::chrono::nanoseconds::zero()) return monoNow;
    return monoNow - std::chrono::duration_cast<MonoClock::duration>(age);
}

}  // namespace talverin::linux_platform
