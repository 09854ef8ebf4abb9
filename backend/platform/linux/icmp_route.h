// How this process sends and receives ICMP echoes. One place chooses, afresh for every
// socket: a raw socket when the process may open one (root); else a datagram ("ping")
// socket when the system allows them to the process's groups; else the probe helper
// (talverin-probe, holding CAP_NET_RAW alone) when it is installed and starts; else
// none, and the measurements go by TCP.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"

namespace talverin::linux_platform {

enum class IcmpRoute { None, Raw, Datagram, Helper };

// The echo socket by the first route that works; nullptr when none does, or when a
// datagram socket could be had but not with this identifier (another process holds it).
std::unique_ptr<IcmpSocket> openIcmp(std::uint16_t identifier);

// The route of the last openIcmp() of this process (None before the first). For tests
// and diagnostics; the user is never told.
IcmpRoute lastIcmpRoute();
const char* icmpRouteName(IcmpRoute route);

// The routes themselves.
std::unique_ptr<IcmpSocket> openRawIcmp();
struct DatagramIcmp {
    std::unique_ptr<IcmpSocket> socket;
    bool allowed = false;  // the system allows datagram sockets (the identifier may still be taken)
};
DatagramIcmp openDatagramIcmp(std::uint16_t identifier);
// Starts the probe helper at `path`; nullptr when it does not start or cannot open its
// raw socket.
std::unique_ptr<IcmpSocket> openHelperIcmp(const std::string& path);

}  // namespace talverin::linux_platform
