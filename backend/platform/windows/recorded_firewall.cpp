#include "platform/windows/recorded_firewall.h"

#include "core/lock_record_text.h"

namespace talverin::windows {

// A record that cannot be removed could be read later beside other rules, so the lock
// does not go on; one that cannot be written leaves a lock that reads back without
// codes, which is still the truth about its rules.
Status RecordedFirewall::addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) {
    if (auto removed = store_->remove(); !removed) return removed;
    if (auto written = rules_->addRules(blocked, record); !written) return written;
    if (record) (void)store_->write(encodeLockRecord(*record));
    return {};
}

Status RecordedFirewall::removeRules() {
    if (auto removed = rules_->removeRules(); !removed) return removed;
    (void)store_->remove();  // without the rules a leftover record is never read
    return {};
}

Result<RulesInForce> RecordedFirewall::readRules() {
    auto rules = rules_->readRules();
    if (!rules || !(rules.value().udpRule || rules.value().icmpRule)) return rules;
    if (auto line = store_->read(); line && line.value()) rules.value().record = decodeLockRecord(*line.value());
    return rules;
}

}  // namespace talverin::windows
