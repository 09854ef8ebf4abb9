// Literal address parsing and IPv4 name resolution.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/network_text.h"
#include "platform/windows/network_parts.h"
#include "platform/windows/socket_handle.h"

namespace talverin::windows {

std::optional<IpAddress> parseAddress(std::string_view text) {
    // Winsock's parser reads nothing past a terminating zero, so a text with one inside
    // would be cut short: such a text is no address.
    if (text.find('\0') != std::string_view::npos || !startWinsock()) return std::nullopt;
    const std::string copy(text);
    IpAddress address;
    if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
    if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1) return std::nullopt;
    return fromIpv6Bytes(address);
}

std::optional<Ipv4Address> resolveIp4(const std::string& host) {
    if (host.empty() || host.find('\0') != std::string::npos || !startWinsock()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    Ipv4Address address{};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(address.data(), &in->sin_addr, 4);
    ::freeaddrinfo(found);
    return address;
}

}  // namespace talverin::windows
