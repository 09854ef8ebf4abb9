// The firewall back end "Windows API": the two block rules written through the
// Windows Firewall COM objects, late-bound over IDispatch.
#pragma once

#include <memory>
#include <string>

#include "platform/firewall_backend.h"
#include "platform/windows/com_runtime.h"

namespace talverin::windows {

class ComFirewall final : public FirewallBackend {
public:
    explicit ComFirewall(std::shared_ptr<ComRuntime> runtime) : runtime_(std::move(runtime)) {}

    std::string_view mode() const override { return "Windows API"; }
    // testAPIMode: COM opens on this thread, the policy object can be created and its
    // rule collection tells how many rules it holds.
    bool probe() override;
    std::string_view addFailurePrefix() const override { return "创建UDP规则失败"; }
    // addRulesViaAPI
    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) override;
    // removeRulesViaAPI
    Status removeRules() override;
    // The two rules as the firewall lists them (com_rule_reader.cpp).
    Result<RulesInForce> readRules() override;

private:
    Status withRules(const std::string* addressList);

    std::shared_ptr<ComRuntime> runtime_;
};

}  // namespace talverin::windows
