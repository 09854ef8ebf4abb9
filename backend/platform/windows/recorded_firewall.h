// A Windows back end with the lock's record beside its rules. The Windows Firewall has
// no room of the program's own on a rule, so the record lives in the registry and is
// written, replaced and removed here, with the rules, in the lock's one-at-a-time
// section (the region lock calls one back end method at a time).
#pragma once

#include <memory>

#include "core/traced_traffic.h"
#include "platform/firewall_backend.h"
#include "platform/windows/lock_record_store.h"

namespace talverin::windows {

class RecordedFirewall final : public FirewallBackend {
public:
    // `traffic`, shared by both back ends, is the kernel trace's watch: the firewall
    // itself counts nothing.
    RecordedFirewall(std::shared_ptr<FirewallBackend> rules, std::shared_ptr<LockRecordStore> store,
                     std::shared_ptr<TracedTrafficWatch> traffic = nullptr)
        : rules_(std::move(rules)), store_(std::move(store)), traffic_(std::move(traffic)) {}

    std::string_view mode() const override { return rules_->mode(); }
    std::string_view addFailurePrefix() const override { return rules_->addFailurePrefix(); }
    bool probe() override { return rules_->probe(); }
    // The old record goes before the old rules do; the new one is written once both new
    // rules stand.
    Status addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) override;
    Status removeRules() override;
    // The record counts only beside a rule of the lock's.
    Result<RulesInForce> readRules() override;

    Status startTrafficWatch(const std::vector<Ipv4Address>& watched) override {
        return traffic_ ? traffic_->start(watched) : FirewallBackend::startTrafficWatch(watched);
    }
    Status stopTrafficWatch() override { return traffic_ ? traffic_->stop() : FirewallBackend::stopTrafficWatch(); }
    Result<std::vector<AddressTraffic>> readTraffic() override {
        return traffic_ ? traffic_->read() : FirewallBackend::readTraffic();
    }

private:
    std::shared_ptr<FirewallBackend> rules_;
    std::shared_ptr<LockRecordStore> store_;
    std::shared_ptr<TracedTrafficWatch> traffic_;
};

}  // namespace talverin::windows
