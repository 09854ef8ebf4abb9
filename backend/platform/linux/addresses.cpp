// Literal address parsing and IPv4 name resolution.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/network_text.h"
#include "platform/linux/network_parts.h"

namespace talverin::linux_platform {

std::optional<IpAddress> parseAddress(std::string_view text) {
    const std::string copy(text);  // inet_pton wants a terminated string
    IpAddress address;
    if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
    if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1) return std::nullopt;
    return fromIpv6Bytes(address);
}

std::optional<Ipv4Address> resolveIp4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    Ipv4Address address{};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(address.data(), &in->sin_addr, 4);
    freeaddrinfo(found);
    return address;
}

}  // namespace talverin::linux_platform
