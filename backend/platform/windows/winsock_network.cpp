#include <winsock2.h>

#include "platform/windows/network_parts.h"
#include "platform/windows/socket_handle.h"

namespace talverin::windows {

namespace {

class WinsockNetwork final : public Network {
public:
    // A raw socket sends the identifier the core wrote into each request.
    std::unique_ptr<IcmpSocket> openIcmp(std::uint16_t) override { return windows::openIcmp(); }
    bool connectTcp(const std::string& target, std::chrono::nanoseconds timeout) override {
        return windows::connectTcp(target, timeout);
    }
    std::unique_ptr<UdpSocket> openUdp(const IpAddress& to, std::uint16_t port) override {
        return windows::openUdp(to, port);
    }
    std::optional<IpAddress> parseAddress(std::string_view text) override { return windows::parseAddress(text); }
    std::optional<Ipv4Address> resolveIp4(const std::string& host) override { return windows::resolveIp4(host); }
    MonoTime now() override { return MonoClock::now(); }
};

}  // namespace

std::shared_ptr<Network> makeNetwork() {
    // Without Winsock every socket fails to open and every lookup finds nothing, which
    // the measurements already handle; the Network itself is still handed out.
    startWinsock();
    return std::make_shared<WinsockNetwork>();
}

}  // namespace talverin::windows
