#include "platform/windows/netsh_firewall.h"

#include <string_view>

namespace talverin::windows {

namespace {

constexpr std::string_view kUdpRule = "talverinudp";
constexpr std::string_view kIcmpRule = "talverinicmp";

// Four decimal numbers from 0 to 255 joined by dots and nothing else: the only
// text that reaches a command line from the address list.
bool isDottedIpv4(std::string_view text) {
    int numbers = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        text.remove_prefix(digits);
        if (++numbers == 4) return text.empty();
        if (text.empty() || text.front() != '.') return false;
        text.remove_prefix(1);
    }
}

Status checkAddressList(std::string_view list) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string_view piece = list.substr(start, comma - start);
        if (!isDottedIpv4(piece)) {
            return Error{"\"" + std::string(piece) + "\" 不是点分十进制的IPv4地址"};
        }
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
}

}  // namespace

bool NetshFirewall::probe() {
    return runner_->run("netsh advfirewall show allprofiles").ok();
}

Status NetshFirewall::removeRules() {
    for (std::string_view name : {kUdpRule, kIcmpRule}) {
        (void)runner_->run("netsh advfirewall firewall delete rule name=" + std::string(name));
    }
    return {};
}

Status NetshFirewall::addRules(const std::string& addressList) {
    if (auto checked = checkAddressList(addressList); !checked) {
        return Error::wrap("添加UDP规则失败", checked.error());
    }
    (void)removeRules();
    const std::string udp = "netsh advfirewall firewall add rule name=" + std::string(kUdpRule) +
                            " dir=out action=block protocol=udp remoteport=27015-27204 remoteip=" +
                            addressList;
    if (auto ran = runner_->run(udp); !ran) return Error::wrap("添加UDP规则失败", ran.error());
    const std::string icmp = "netsh advfirewall firewall add rule name=" + std::string(kIcmpRule) +
                             " dir=out action=block protocol=ICMPv4 remoteip=" + addressList;
    if (auto ran = runner_->run(icmp); !ran) return Error::wrap("添加ICMP规则失败", ran.error());
    return {};
}

}  // namespace talverin::windows
