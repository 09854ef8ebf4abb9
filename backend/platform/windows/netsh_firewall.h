// The firewall back end "netsh": the two block rules written by netsh advfirewall
// commands through the hidden command runner.
#pragma once

#include <memory>
#include <string>

#include "platform/firewall_backend.h"
#include "platform/windows/hidden_command.h"

namespace talverin::windows {

class NetshFirewall final : public FirewallBackend {
public:
    explicit NetshFirewall(std::shared_ptr<CommandRunner> runner) : runner_(std::move(runner)) {}

    std::string_view mode() const override { return "netsh"; }
    // testNetshMode: the tool starts and shows the profiles without error.
    bool probe() override;
    std::string_view addFailurePrefix() const override;
    // addRulesViaNetsh
    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) override;
    // removeRulesViaNetsh: deletes both rules by name; never fails.
    Status removeRules() override;
    // The two rules as netsh lists them (netsh_rule_reader.cpp).
    Result<RulesInForce> readRules() override;

private:
    std::shared_ptr<CommandRunner> runner_;
};

}  // namespace talverin::windows
