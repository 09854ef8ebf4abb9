#include "platform/network_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace talverin {

bool splitTarget(const std::string& target, std::string& host, std::string& port) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) return false;
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return !port.empty();
}

std::size_t stripIpHeader(std::span<std::uint8_t> buffer, std::size_t length) {
    if (length == 0) return 0;
    const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
    if (header > length) return 0;
    std::memmove(buffer.data(), buffer.data() + header, length - header);
    return length - header;
}

IpAddress fromIpv6Bytes(IpAddress address) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(std::begin(kMapped), std::end(kMapped), address.bytes.begin())) {
        std::copy_n(address.bytes.begin() + 12, 4, address.bytes.begin());
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        address.family = IpAddress::Family::V4;
        return address;
    }
    address.family = IpAddress::Family::V6;
    return address;
}

}  // namespace talverin
