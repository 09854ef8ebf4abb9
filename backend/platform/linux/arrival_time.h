// The kernel's receive stamp (SO_TIMESTAMPNS) of a packet, turned into a reading of the
// monotonic clock. The stamp is taken as the packet arrives, so it does not age while
// the reading thread waits to run; the probe helper passes it on unchanged.
#pragma once

#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <span>

#include "platform/network.h"

namespace talverin::linux_platform {

// The SCM_TIMESTAMPNS stamp among a received message's control data.
std::optional<timespec> kernelStamp(msghdr& message);

// One datagram read without waiting, with its sender and the kernel's stamp. `got` is
// what recvmsg returned (below 0 with errno set when nothing was read).
struct StampedDatagram {
    ssize_t got = -1;
    Ipv4Address from{};
    std::optional<timespec> stamp;
};
StampedDatagram receiveStamped(int socket, std::span<std::uint8_t> buffer);

// The monotonic time of a wall-clock stamp: its distance from the wall clock now,
// taken back from the monotonic clock now. A stamp ahead of the wall clock (the clock
// was set back) is now.
MonoTime monotonicArrival(const timespec& stamp);

}  // namespace talverin::linux_platform
