// The pieces of the Linux network facility, one file each.
#pragma once

#include "platform/network.h"

namespace talverin::linux_platform {

bool connectTcp(const std::string& target, std::chrono::nanoseconds timeout);
std::unique_ptr<UdpSocket> openUdp(const IpAddress& to, std::uint16_t port);
std::optional<IpAddress> parseAddress(std::string_view text);
std::optional<Ipv4Address> resolveIp4(const std::string& host);

}  // namespace talverin::linux_platform
