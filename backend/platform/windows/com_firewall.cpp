#include "platform/windows/com_firewall.h"

#include <oleauto.h>

#include <initializer_list>
#include <vector>

#include "core/rule_set.h"
#include "platform/windows/dispatch.h"
#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

constexpr const wchar_t* kRuleProgId = L"HNetCfg.FWRule";
constexpr LONG kProtocolUdp = 17;
constexpr LONG kProtocolIcmpV4 = 1;
constexpr LONG kDirectionOut = 2;      // NET_FW_RULE_DIR_OUT
constexpr LONG kActionBlock = 0;       // NET_FW_ACTION_BLOCK
constexpr LONG kAllProfiles = 0x7FFFFFFF;  // NET_FW_PROFILE2_ALL
// Windows keeps every rule added under one name and Remove takes one per call; this
// bounds the removals of one name, should Remove report success and remove nothing.
constexpr int kMaxRulesOfOneName = 64;

struct RuleFields {
    std::string_view name;
    std::string_view description;
    LONG protocol;
    const std::string* ports;  // not set when null
    const std::string& addresses;
};

// One property of a new rule. A rule that did not take its protocol, direction,
// action, ports or addresses keeps Windows' default for it (any protocol, inbound,
// allow, any port, any address), so it would block far more than asked or nothing at
// all; one that was not enabled blocks nothing while the lock reports success: such
// a rule is never added. The other properties may be refused.
struct Assignment {
    const wchar_t* property;
    Variant value;
    bool required;
};

std::vector<Assignment> assignments(const RuleFields& fields) {
    std::vector<Assignment> list;
    list.push_back({L"Name", Variant(widen(fields.name)), false});
    list.push_back({L"Description", Variant(widen(fields.description)), false});
    list.push_back({L"Protocol", Variant(fields.protocol), true});
    list.push_back({L"Direction", Variant(kDirectionOut), true});
    list.push_back({L"Action", Variant(kActionBlock), true});
    list.push_back({L"Enabled", Variant(true), true});
    if (fields.ports != nullptr) list.push_back({L"RemotePorts", Variant(widen(*fields.ports)), true});
    list.push_back({L"RemoteAddresses", Variant(widen(fields.addresses)), true});
    list.push_back({L"Profiles", Variant(kAllProfiles), false});
    return list;
}

// createRule / createICMPRule: a new rule object with the fields assigned in order,
// added to the collection unless a field it cannot go without was refused.
Status addRule(ComRuntime& runtime, IDispatch* rules, const RuleFields& fields) {
    ComPtr<IUnknown> rule;
    if (HRESULT created = runtime.create(kRuleProgId, rule.put()); FAILED(created)) {
        return ComFailure{created, {}}.error();
    }
    ComPtr<IDispatch> dispatch;
    if (auto asked = queryDispatch(rule.get(), dispatch); asked.failed()) return asked.error();

    for (Assignment& assignment : assignments(fields)) {
        const ComFailure assigned = put(dispatch.get(), assignment.property, std::move(assignment.value));
        if (assignment.required && assigned.failed()) return assigned.error();
    }
    const ComFailure added = call(rules, L"Add", Variant::borrowed(dispatch.get()));
    dispatch.reset();  // the rule's IDispatch, then the rule object
    rule.reset();
    if (added.failed()) return added.error();
    return {};
}

// Whether the collection still holds a rule of this name (Item fails when none).
bool holdsRule(IDispatch* rules, std::string_view name) {
    Variant found;
    Variant argument(widen(name));
    return !invoke(rules, L"Item", DISPATCH_METHOD, &argument, &found.value).failed();
}

// Removes every rule of the name. A refused Remove ends it: the removal step never
// fails an operation, and what it could not remove stays.
void removeAllOfName(IDispatch* rules, std::string_view name) {
    for (int removed = 0; removed < kMaxRulesOfOneName; ++removed) {
        if (call(rules, L"Remove", Variant(widen(name))).failed() || !holdsRule(rules, name)) return;
    }
}

}  // namespace

// Creating the policy object succeeds even while the firewall service is stopped;
// only reading its rules shows that the firewall answers.
bool ComFirewall::probe() {
    ComSession session(*runtime_);
    if (!session.accepted()) return false;
    FirewallRules opened;
    if (!openRules(*runtime_, opened)) return false;
    Variant count;
    return !get(opened.rules.get(), L"Count", count).failed();
}

Status ComFirewall::addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>&) {
    const std::string addressList = formatAddressList(blocked);
    return withRules(&addressList);
}

Status ComFirewall::removeRules() { return withRules(nullptr); }

// Reaches the rule collection, removes both rules and, given an address list, writes
// them anew. The session is declared before the objects, so its one CoUninitialize
// comes after they are released.
Status ComFirewall::withRules(const std::string* addressList) {
    ComSession session(*runtime_);
    if (!session.accepted()) return Error::wrap("COM初始化失败", ComFailure{session.result(), {}}.error());
    FirewallRules opened;
    if (auto ready = openRules(*runtime_, opened); !ready) return ready;
    IDispatch* rules = opened.rules.get();

    for (std::string_view name : {kUdpRuleName, kIcmpRuleName}) removeAllOfName(rules, name);
    if (addressList == nullptr) return {};

    const std::string ports(kRelayPortRange);
    if (auto udp = addRule(*runtime_, rules, {kUdpRuleName, kUdpRuleDescription, kProtocolUdp, &ports, *addressList});
        !udp) {
        return Error::wrap(addFailurePrefix(), udp.error());
    }
    if (auto icmp = addRule(*runtime_, rules,
                            {kIcmpRuleName, kIcmpRuleDescription, kProtocolIcmpV4, nullptr, *addressList});
        !icmp) {
        return Error::wrap("创建ICMP规则失败", icmp.error());
    }
    return {};
}

}  // namespace talverin::windows
