/*
 * Tries the ICMP routes in a fixed order (raw, then datagram, then the probe helper) and keeps, in
 * a process-wide atomic, which one gave the last socket.
 */
#include "platform/linux/icmp_route.h"

#include <atomic>

#include "platform/linux/helper_path.h"

namespace talverin::linux_platform {

namespace {

std::atomic<IcmpRoute> lastRoute{IcmpRoute::None};

std::unique_ptr<IcmpSocket> chosen(IcmpRoute route, std::unique_ptr<IcmpSocket> socket) {
    // A route that gave no socket is recorded as None, so lastIcmpRoute reports None after a
    // failed openIcmp.
    lastRoute.store(socket ? route : IcmpRoute::None);
    return socket;
}

}  // namespace

std::unique_ptr<IcmpSocket> openIcmp(std::uint16_t identifier) {
    if (auto raw = openRawIcmp()) return chosen(IcmpRoute::Raw, std::move(raw));
    // Once datagram sockets are allowed, a failed bind of the identifier ends the search with
    // nullptr; the helper is tried only when they are not allowed.
    if (auto datagram = openDatagramIcmp(identifier); datagram.allowed) {
        return chosen(IcmpRoute::Datagram, std::move(datagram.socket));
    }
    const auto helper = findHelper("talverin-probe");
    return chosen(IcmpRoute::Helper, helper ? openHelperIcmp(*helper) : nullptr);
}

IcmpRoute lastIcmpRoute() { return lastRoute.load(); }

const char* icmpRouteName(IcmpRoute route) {
    switch (route) {
        case IcmpRoute::Raw: return "raw";
        case IcmpRoute::Datagram: return "datagram";
        case IcmpRoute::Helper: return "helper";
        case IcmpRoute::None: break;
    }
    return "none";
}

}  // namespace talverin::linux_platform
