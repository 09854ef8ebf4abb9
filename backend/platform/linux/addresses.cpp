// Literal addresses, read by the portable parser, and IPv4 name resolution.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/network_text.h"
#include "platform/linux/network_parts.h"

namespace talverin::linux_platform {

namespace {

// Takes only the first entry of the list that getaddrinfo returns.
std::optional<Ipv4Address> lookupIp4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // Asks for IPv4 results only; a failed lookup or an empty answer gives nullopt.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    Ipv4Address address{};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // Copies the first result's four address bytes as stored, in network order, before the list is
    // freed.
    std::memcpy(address.data(), &in->sin_addr, 4);
    freeaddrinfo(found);
    return address;
}

}  // namespace

std::optional<IpAddress> parseAddress(std::string_view text) { return parseIpLiteral(text); }

// The portable resolver is handed lookupIp4 as its way to look a name up.
std::optional<Ipv4Address> resolveIp4(const std::string& host) { return talverin::resolveIp4(host, lookupIp4); }

}  // namespace talverin::linux_platform
