/*
 * Gives Linux its network access: PosixNetwork passes each Network call on to the linux_platform
 * free functions of the same name, and makeNetwork hands one out as a shared pointer. pollTimeout
 * turns a monotonic deadline into a poll timeout.
 */
#include "platform/linux/posix_network.h"

#include <poll.h>

#include "platform/linux/fd.h"
#include "platform/linux/icmp_route.h"
#include "platform/linux/network_parts.h"

namespace talverin::linux_platform {

namespace {

class PosixNetwork final : public Network {
public:
    std::unique_ptr<IcmpSocket> openIcmp(std::uint16_t identifier) override {
        return linux_platform::openIcmp(identifier);
    }
    bool connectTcp(const std::string& target, std::chrono::nanoseconds timeout) override {
        return linux_platform::connectTcp(target, timeout);
    }
    std::unique_ptr<UdpSocket> openUdp(const IpAddress& to, std::uint16_t port) override {
        return linux_platform::openUdp(to, port);
    }
    std::optional<IpAddress> parseAddress(std::string_view text) override {
        return linux_platform::parseAddress(text);
    }
    std::optional<Ipv4Address> resolveIp4(const std::string& host) override {
        return linux_platform::resolveIp4(host);
    }
    MonoTime now() override { return MonoClock::now(); }
};

}  // namespace

int pollTimeout(MonoTime deadline) {
    const auto left = deadline - MonoClock::now();
    // A deadline already passed gives 0, so poll returns at once instead of waiting.
    if (left <= MonoClock::duration::zero()) return 0;
    // Rounding up keeps 0.4 ms left as 1 ms rather than 0, which would return before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Capped at one billion ms so the count fits an int.
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

std::shared_ptr<Network> makeNetwork() { return std::make_shared<PosixNetwork>(); }

}  // namespace talverin::linux_platform
