// Literal addresses, read by the portable parser, and IPv4 name resolution.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/network_text.h"
#include "platform/windows/network_parts.h"
#include "platform/windows/socket_handle.h"

namespace talverin::windows {

namespace {

// Asks Winsock's resolver for IPv4 addresses only and keeps the first in its list; getaddrinfo
// needs Winsock started, hence startWinsock first.
std::optional<Ipv4Address> lookupIp4(const std::string& name) {
    if (!startWinsock()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    Ipv4Address address{};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(address.data(), &in->sin_addr, 4);
    ::freeaddrinfo(found);
    return address;
}

}  // namespace

std::optional<IpAddress> parseAddress(std::string_view text) { return parseIpLiteral(text); }

// Literals, empty names and names with a zero byte are settled by the portable resolveIp4; only a
// name reaches lookupIp4.
std::optional<Ipv4Address> resolveIp4(const std::string& host) { return talverin::resolveIp4(host, lookupIp4); }

}  // namespace talverin::windows
