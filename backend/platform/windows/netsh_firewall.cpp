/*
 * Drives the two block rules through netsh commands run by the shared CommandRunner. probe shows
 * the profiles, and removeRules deletes each rule by name. addRules builds both add commands over
 * one address list and checks their length, then deletes the old rules and adds the UDP rule
 * before the ICMP rule.
 */
#include "platform/windows/netsh_firewall.h"

#include <initializer_list>
#include <string_view>

#include "core/rule_set.h"

namespace talverin::windows {

namespace {

constexpr std::string_view kAddFailure = "添加UDP规则失败";

}  // namespace

bool NetshFirewall::probe() {
    return runner_->run("netsh advfirewall show allprofiles").ok();
}

Status NetshFirewall::removeRules() {
    // Deleting a rule that is not there fails, but every result is dropped, so removal always
    // reports success.
    for (std::string_view name : {kUdpRuleName, kIcmpRuleName}) {
        (void)runner_->run("netsh advfirewall firewall delete rule name=" + std::string(name));
    }
    return {};
}

std::string_view NetshFirewall::addFailurePrefix() const { return kAddFailure; }

// The old rules go only once both new commands are known to fit cmd.exe's line: a
// command refused after the deletes would leave the firewall without either rule.
Status NetshFirewall::addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>&) {
    const std::string addressList = formatAddressList(blocked);
    const std::string udp = "netsh advfirewall firewall add rule name=" + std::string(kUdpRuleName) +
                            " dir=out action=block protocol=udp remoteport=" + std::string(kRelayPortRange) +
                            " remoteip=" + addressList;
    const std::string icmp = "netsh advfirewall firewall add rule name=" + std::string(kIcmpRuleName) +
                             " dir=out action=block protocol=ICMPv4 remoteip=" + addressList;
    for (const std::string* command : {&udp, &icmp}) {
        if (auto fits = checkCommandLength(*command); !fits) {
            return Error::wrap(kAddFailure, Error::wrap("地址列表过长", fits.error()));
        }
    }
    (void)removeRules();
    // A failed UDP add returns before the ICMP command runs; its error carries the same prefix
    // that addFailurePrefix reports.
    if (auto ran = runner_->run(udp); !ran) return Error::wrap(kAddFailure, ran.error());
    if (auto ran = runner_->run(icmp); !ran) return Error::wrap("添加ICMP规则失败", ran.error());
    return {};
}

}  // namespace talverin::windows
